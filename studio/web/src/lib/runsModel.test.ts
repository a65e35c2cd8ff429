import { describe, expect, it } from "vitest";
import {
    callsShown,
    countsText,
    endedAtText,
    failureBannerHtml,
    failureNote,
    headRun,
    isLatestOfKind,
    othersText,
    pillState,
    runFailureBanners,
    runMark,
    runsLabel,
    showsFilter,
    shownFolders,
    signInHint,
    toggleLabel,
    toggleShown,
    tryAgainLabel,
    tryAgainTitle,
} from "./runsModel";
import type { Task } from "./tasks";
import { taskRecord } from "../testing/fakes";

const t = (id: number, status: Task["status"], kind = "triage", startedAt = id): Task => taskRecord({ id, status, kind, startedAt });

describe("the runs menu", () => {
    it("one live and two finished runs: Runs: 1 running · 2 finished and +2", () => {
        const runs = [t(1, "done"), t(2, "stopped"), t(3, "running")];
        expect(runsLabel(runs)).toBe("Runs: 1 running · 2 finished");
        expect(othersText(runs)).toBe("+2");
        expect(headRun(runs)?.id).toBe(3);
        expect(pillState(runs)).toBe("live");
    });

    it.each([
        [[t(1, "done")], "1 finished", 1, ""],
        [[t(1, "error"), t(2, "done")], "1 failed · 1 finished", 1, "failed"],
        [[t(1, "done"), t(2, "done")], "2 finished", 2, ""],
        [[t(1, "running"), t(2, "error"), t(3, "running")], "2 running · 1 failed", 1, "live"],
    ])("counts %#", (runs, counts, head, pill) => {
        expect(countsText(runs)).toBe(counts);
        expect(headRun(runs)?.id).toBe(head);
        expect(pillState(runs)).toBe(pill);
    });

    it("two failed runs of the same kind: only the latest offers Try again", () => {
        const runs = [t(1, "error", "triage"), t(2, "error", "triage"), t(3, "error", "fixing")];
        expect(runs.map((r) => isLatestOfKind(runs, r))).toEqual([false, true, true]);
    });

    it.each([
        ["done", "✓"],
        ["error", "✕"],
        ["stopped", ""],
        ["running", ""],
    ] as const)("a %s run's mark is %j", (status, mark) => expect(runMark(t(1, status))).toBe(mark));
});

describe("the sign-in hint and the failure note", () => {
    it.each([
        ["anthropic's sign-in has expired", "expired", "The sign-in to anthropic has expired. ", "Sign in again in Settings"],
        ["run failed: the provider is not signed in", "none", "No AI provider is signed in. ", "Sign one in in Settings"],
        ["openai: sign-in has expired", "none", "No AI provider is signed in. ", "Sign one in in Settings"],
    ])("%j", (message, kind, lead, link) => {
        const h = signInHint(message) as any;
        expect(h.kind).toBe(kind);
        expect(h.lead).toBe(lead);
        expect(h.link).toBe(link);
        expect(h.href).toBe("#settings/models");
    });

    it("other messages are plain text", () => expect(signInHint("boom")).toEqual({ kind: "plain", text: "boom" }));

    it("a sign-in failure shows no preformatted output", () => {
        expect(failureNote("anthropic's sign-in has expired\nstack line")).toEqual({
            signIn: true,
            prose: "anthropic's sign-in has expired",
            rest: "",
        });
        expect(failureNote("build failed\n\n  error: x\n")).toEqual({ signIn: false, prose: "build failed", rest: "  error: x" });
        expect(failureNote("  ")).toBeNull();
    });
});

describe("folders the run skipped", () => {
    const folders = (n: number) => Array.from({ length: n }, (_, i) => ({ folder: `/srv/f${i}`, calls: [] as string[] }));

    it("9 folders show the filter; 8 do not", () => {
        expect(showsFilter(folders(9))).toBe(true);
        expect(showsFilter(folders(8))).toBe(false);
    });

    it("a folder with 5 calls shows 3 and +2 more", () => {
        expect(callsShown({ folder: "/x", calls: ["a", "b", "c", "d", "e"] })).toEqual({ shown: ["a", "b", "c"], more: "+2 more" });
        expect(callsShown({ folder: "/x", calls: ["a"] })).toEqual({ shown: ["a"], more: "" });
    });

    it("the filter is a trimmed case-insensitive substring", () => {
        const list = [{ folder: "/srv/Shared" }, { folder: "/home/me" }];
        expect(shownFolders(list, "  shared ").map((u) => u.folder)).toEqual(["/srv/Shared"]);
        expect(shownFolders(list, "")).toHaveLength(2);
    });

    it("the toggle checks every shown folder, or unchecks them all", () => {
        const shown = [{ folder: "a" }, { folder: "b" }];
        expect(toggleLabel(shown, new Set(["a"]), "")).toBe("Check all");
        expect(toggleLabel(shown, new Set(["a", "b"]), "x")).toBe("Uncheck all 2 shown");
        expect([...toggleShown(shown, new Set(["a"]))].sort()).toEqual(["a", "b"]);
        expect([...toggleShown(shown, new Set(["a", "b", "c"]))]).toEqual(["c"]);
    });

    it.each([
        [0, false, "Try again", "Check at least one folder"],
        [1, false, "Try again with 1 folder", "Unchecked folders stay declined for that run"],
        [3, false, "Try again with 3 folders", "Unchecked folders stay declined for that run"],
        [3, true, "Starting…", "Unchecked folders stay declined for that run"],
    ])("%i checked, busy %s", (n, busy, label, title) => {
        expect(tryAgainLabel(n, busy)).toBe(label);
        expect(tryAgainTitle(n)).toBe(title);
    });
});

describe("run-failure banners", () => {
    const now = new Date(2031, 4, 14, 16, 0).getTime();

    it("a run failure from today shows only the time; one from yesterday the date before it", () => {
        const today = endedAtText(new Date(2031, 4, 14, 9, 5).getTime(), now);
        const yesterday = endedAtText(new Date(2031, 4, 13, 9, 5).getTime(), now);
        const date = new Date(2031, 4, 13).toLocaleDateString(undefined, { month: "short", day: "numeric" });
        expect(today).toMatch(/^ at \d/);
        expect(yesterday).toBe(` at ${date}, ${today.slice(4)}`);
    });

    it("banners follow the named loops in order, none in read-only mode", () => {
        const report = {
            runFailures: {
                fixing: { task: 7, title: "Propose fixes", error: "one\ntwo\nthree", endedAt: now },
                triage: { task: null, title: "Reproduce", stopped: true, error: "", endedAt: now },
            },
        };
        const html = runFailureBanners(report, ["triage", "fixing", "coverage"], false, now);
        const div = document.createElement("div");
        div.innerHTML = html;
        const banners = [...div.querySelectorAll("[role=alert]")];
        expect(banners.map((b) => b.className)).toEqual(["run-failed stopped", "run-failed"]);
        expect(banners[0].textContent).toContain("Reproduce: last run was stopped at");
        expect(banners[0].textContent).toContain("Studio gave no reason.");
        expect(banners[0].querySelector("a")).toBeNull();
        expect(banners[1].getAttribute("data-run-failed")).toBe("7");
        expect(banners[1].querySelector("summary")?.textContent).toBe("2 more lines");
        expect(banners[1].querySelector("a")?.getAttribute("href")).toBe("#task/7");
        expect(runFailureBanners(report, ["triage"], true, now)).toBe("");
        expect(runFailureBanners(null, ["triage"], false, now)).toBe("");
    });

    it("a paused run reads was paused; its texts are escaped", () => {
        const html = failureBannerHtml({ title: "<b>x</b>", paused: "quit", error: "<img src=x onerror=alert(1)>", endedAt: now }, now);
        expect(html).toContain("&lt;b&gt;x&lt;/b&gt;: last run was paused at");
        expect(html).not.toContain("<img");
        expect(html).toContain('class="run-failed stopped"');
    });
});
