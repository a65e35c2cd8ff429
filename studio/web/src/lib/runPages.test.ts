import { describe, expect, it } from "vitest";
import { attempts } from "./progress";
import { componentPipeline, taskRecord, todo } from "../testing/fakes";
import {
    attemptSpan,
    attemptTag,
    attemptTitle,
    batchOf,
    landedCount,
    offersStartOver,
    setupBack,
    setupKey,
    setupRun,
    setupState,
    statusWord,
    taskBack,
    taskComponent,
    taskStatusTag,
    usesSavedNote,
    writtenNote,
} from "./runPages";
import type { Task } from "./tasks";

const task = (extra: Partial<Task> = {}): Task => taskRecord({ id: 1, tool: "loops", status: "running", ...extra });

describe("the setup page", () => {
    it.each([
        ["setup/bank", "bank"],
        ["#setup/a%20b", "a b"],
        ["setup/", ""],
        ["new", ""],
        ["#setup", ""],
    ])("the key of %s is %j", (hash, key) => expect(setupKey(hash)).toBe(key));

    it.each([
        ["#component/x", "#project/p", "bank", "#component/x"],
        [null, "#project/p", "bank", "#project/p"],
        [null, "", "bank", "#component/bank"],
        [null, "", "", "#project/proj"],
    ])("back %j, came from %j, key %j goes to %j", (back, came, key, out) => expect(setupBack(back, came, key, "/w/proj")).toBe(out));

    it("follows the pipeline's owner, else the component's latest agent run in the folder", () => {
        const tasks = [
            task({ id: 1, component: "bank", startedAt: 5, repoDir: "/p" }),
            task({ id: 2, component: "bank", startedAt: 9, repoDir: "/p" }),
            task({ id: 3, component: "bank", startedAt: 20, repoDir: "/other" }),
            task({ id: 4, component: "bank", startedAt: 30, tool: "tavix", repoDir: "/p" }),
        ];
        expect(setupRun(componentPipeline({ key: "bank", ownerTaskId: 1 }), tasks, "/p", "bank")?.id).toBe(1);
        expect(setupRun(componentPipeline({ key: "bank", ownerTaskId: 99 }), tasks, "/p", "bank")?.id).toBe(2);
        expect(setupRun(null, [], "/p", "bank")).toBeNull();
    });

    it.each([
        [{ setup: { state: "ready" } }, "ready"],
        [{ setup: { state: "in_progress" } }, "in_progress"],
        [{ setup: { state: "pending" } }, "none"],
        [null, "none"],
    ])("setup state of %j", (pipe, state) => expect(setupState(pipe as any)).toBe(state));

    it("a failed setup with saved progress uses it and offers to start over", () => {
        const t = task({
            status: "error",
            todos: [
                todo({ id: "1", subject: "Capture intents", status: "completed", loop: "intent" }),
                todo({ id: "2", subject: "Model", status: "in_progress", loop: "modeling" }),
            ],
        });
        expect(usesSavedNote(t)).toBe("Uses saved progress");
        expect(offersStartOver(t)).toBe(true);
        expect(usesSavedNote({ ...t, status: "stopped" })).toBe("");
        expect(offersStartOver(task({ status: "error", todos: [] }))).toBe(false);
    });

    it("a scan stopped in its intent loop does not offer to start over", () => {
        const t = task({
            kind: "survey",
            status: "stopped",
            todos: [
                todo({ id: "1", subject: "Scan", status: "completed", loop: "scan" }),
                todo({ id: "2", subject: "Intents", status: "in_progress", loop: "intent" }),
            ],
        });
        expect(offersStartOver(t)).toBe(false);
    });
});

describe("the task page", () => {
    it.each([
        [null, "gone", "pale"],
        [task({ tool: "agent", status: "done", code: 0 }), "finished (exit 0)", "ok"],
        [task({ tool: "agent", status: "done" }), "finished", "ok"],
        [task({ kind: "testing", status: "done" }), "landed", "ok"],
        [task({ tool: "agent", status: "error", code: 2 }), "failed (exit 2)", "bad"],
        [task({ status: "stopped" }), "stopped", "pale"],
        [task({ status: "running" }), "running", "rec"],
    ])("the status tag of %j", (t, label, tone) => expect(taskStatusTag(t as Task | null)).toEqual({ label, tone }));

    it.each([
        [task({ component: "bank" }), "bank"],
        [task({ returnHash: "#component/a%2Fb/coverage" }), "a/b"],
        [task({ returnHash: "#setup/bank" }), "bank"],
        [task({ returnHash: "#project/p" }), ""],
        [null, ""],
    ])("the component of %j", (t, key) => expect(taskComponent(t as Task | null)).toBe(key));

    it("back: where the user came from, else the task's return route, else the project", () => {
        expect(taskBack("#scan", task({ returnHash: "#component/x" }), "/p")).toBe("#scan");
        expect(taskBack("", task({ returnHash: "#component/x" }), "/p")).toBe("#component/x");
        expect(taskBack("", null, "/w/p")).toBe("#project/p");
    });

    const entry = (state: string | null, extra: Record<string, unknown> = {}) => ({ status: "untouched", ask: state ? { state, ...extra } : null });

    it("a finished run whose three entries were all skipped: no tests written, 0 of 3 written", () => {
        const t = task({ kind: "testing", status: "done" });
        const es = [entry("skipped"), entry("skipped"), entry("skipped")];
        expect(attemptTag(0, t, es)).toEqual({ label: "no tests written", tone: "pale" });
        expect(writtenNote(t, es)).toBe("0 of 3 tests written; each row says why.");
    });

    it.each([
        ["an older attempt", 1, task({ status: "done" }), [], "refused"],
        ["a live run", 0, task({ status: "running" }), [], "in progress"],
        ["a done run with one not applied", 0, task({ status: "done" }), [entry("written"), entry("written", { applyError: "conflict" })], "not applied"],
        ["a done run", 0, task({ status: "done" }), [entry("written")], "landed"],
        ["a done run before its batch is known", 0, task({ status: "done" }), [], "landed"],
        ["a failed run", 0, task({ status: "error" }), [], "failed"],
        ["a stopped run", 0, task({ status: "stopped" }), [], "stopped"],
    ])("the attempt tag of %s", (_, i, t, es, label) => expect(attemptTag(i, t, es).label).toBe(label));

    it("the written note is quiet while live and when all were written", () => {
        expect(writtenNote(task({ status: "running" }), [entry("skipped")])).toBe("");
        expect(writtenNote(task({ status: "done" }), [entry("written")])).toBe("");
        expect(writtenNote(task({ status: "done" }), [])).toBe("");
    });

    it("counts the entries covered or written", () => {
        expect(landedCount([{ status: "covered" }, entry("written"), entry("skipped")])).toBe(2);
    });

    it("titles and spans of attempts", () => {
        const groups = attempts([
            { at: 1000, note: "a", attempt: 1, of: 3 },
            { at: 66000, note: "b", attempt: 1 },
            { at: 70000, note: "c", attempt: 2 },
        ]);
        expect(groups.map(attemptTitle)).toEqual(["Attempt 2", "Attempt 1 of 3"]);
        expect(attemptSpan(groups[1])).toMatch(/ – .* · 1m 05s$/);
        expect(attemptSpan(groups[0])).not.toContain("–");
    });

    it("the batch of a test-writing run, in order", () => {
        expect(batchOf(task({ result: { transitions: ["f2", "f1", "f3"] } }))).toEqual(["f2", "f1", "f3"]);
        expect(batchOf(null)).toEqual([]);
    });

    it.each([
        ["running", "Running"],
        ["waiting", "Waiting for you"],
        ["failed", "Failed"],
        ["stopped", "Stopped"],
        ["done", "Done"],
        ["odd", "Running"],
    ])("the status word of %s", (s, word) => expect(statusWord(s).word).toBe(word));
});
