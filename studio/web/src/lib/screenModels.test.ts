// @vitest-environment node
/// <reference types="node" />
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { fakeProgram, taskRecord } from "../testing/fakes";
import { answerQuestion } from "./notices";
import { latestTestingTaskFor } from "./viewStores";
import type { Task } from "./tasks";
import type { AgentQuestion, UsageLimit } from "./generated/command_answers";
import type { PermissionAnswer } from "./generated/wire";
import { code, currentKeys, kebabKey, migratePrompt, moduleName, startFreshPrompt, toolCommands } from "./legacyPrompt";
import { accountAlerts, answersFor, currentQuestions, keepPlaces, moreWaiting, providerNoticeText, raiseProposal, usageNoticeLines } from "./noticesModel";
import { dashboardCards, discoveryTag, gitInitCommand, OLDER_SERVER_TEXT, reloadAfterDrift, shellQuote, syncMessage, welcomeStates } from "./projectModel";
import { draftDiffers, draftOf, gb, memoryStep, resourceWarning, sectionOf } from "./settingsModel";
import { resendText } from "./signIn";
import {
    addChange,
    changeText,
    checkState,
    CHOOSING_FOR_YOU,
    discoveryStrip,
    folderTree,
    isSelected,
    readScope,
    rowCount,
    scopeChip,
    setRule,
    stripFiles,
    withChanges,
} from "./scanModel";

// An agent's folder question as the program lists it.
const agentQuestion = (requestId: string, choices: PermissionAnswer[] = ["once"]): AgentQuestion => ({
    requestId,
    repoDir: "/p",
    question: { tool: "bash", written: "ls /data", folder: "/data", choices, loop: "checker", scope: "auth" },
});

const root = mkdtempSync(join(tmpdir(), "tavix-quote-"));
afterAll(() => rmSync(root, { recursive: true, force: true }));
const NASTY = ["it's", "two words", "$HOME", "back`tick`", "all 'of' $(them) `x`"];

describe("shell-quoted folders and launchers", () => {
    it.each(NASTY)("the git command for a folder named %s runs in that folder", (name) => {
        const dir = join(root, name);
        mkdirSync(dir, { recursive: true });
        execFileSync("bash", ["-c", gitInitCommand(dir)], { stdio: "ignore" });
        expect(existsSync(join(dir, ".git"))).toBe(true);
    });

    it.each(NASTY)("the prompts' tool commands for a launcher in %s pass each path as one argument", (name) => {
        const dir = join(root, "bin", name);
        mkdirSync(dir, { recursive: true });
        const launcher = join(dir, "studio");
        writeFileSync(launcher, '#!/bin/sh\nfor a in "$@"; do printf "%s\\n" "$a"; done\n');
        chmodSync(launcher, 0o755);
        const state = { legacy: true, lockTracked: false, repo: join(root, name), launcher, archive: join(root, name, "archive") + "/", store: "/s" };
        const prompt = migratePrompt(state);
        const cmd = toolCommands(state);
        for (const c of [cmd.providers, cmd.scan, cmd.setup, cmd.adopt("<key>"), cmd.decisions]) expect(prompt).toContain(c);
        expect(execFileSync("bash", ["-c", cmd.providers]).toString()).toBe("auth\nproviders\n");
        expect(execFileSync("bash", ["-c", cmd.scan]).toString()).toBe(`${state.repo}\nscan\n--seed\n${join(root, name, "archive")}/work/seed.json\n`);
        expect(execFileSync("bash", ["-c", cmd.adopt("cart")]).toString()).toBe(
            `${state.repo}\nmodeling\ncart\n--adopt\n${join(root, name, "archive")}/work/specs/cart.tvx\n`,
        );
        expect(startFreshPrompt(state)).toContain("(step 5)");
    });

    it("a code span holds text with backticks", () => {
        expect([code("a"), code("x `y` z")]).toEqual(["`a`", "`` x `y` z ``"]);
    });

    it("the migrate prompt opens with its task and reports at step 10", () => {
        const p = migratePrompt({ legacy: true, lockTracked: false, repo: "/r", launcher: "/l", archive: "/a/", store: "/s/" });
        expect(p.startsWith("You are helping me move a project that an earlier Tavix Studio set up into the current Tavix Studio.")).toBe(true);
        expect(p).toContain("(step 10)");
        expect(p).toContain("## When something goes wrong");
        expect(p).toContain("'/a/work/seed.json'");
    });

    it.each([
        ["OrderBook", "order-book"],
        ["order_book", "order-book"],
        ["HTTPServer", "http-server"],
        ["__", "component"],
    ])("legacy key %s becomes %s", (k, v) => expect(kebabKey(k)).toBe(v));

    it("kebab keys stay; taken ones get -2 in sorted order; module names", () => {
        expect(currentKeys(["order-book", "OrderBook", "order_book"])).toEqual({
            "order-book": "order-book",
            OrderBook: "order-book-2",
            order_book: "order-book-3",
        });
        expect(moduleName("order-book")).toBe("order_book");
    });
});

describe("project figures and sync", () => {
    const props = { total: 0, holds: 0, violated: 0, pending: 0 };
    it("three components with 5 found and 2 fixed: 3 of 5 open, 2 fixed, 5 blocks", () => {
        const [mis] = dashboardCards({
            keys: ["a", "b", "c"],
            found: { a: 3, b: 1, c: 1 },
            fixed: { a: 1, b: 1, c: 0 },
            properties: {},
            coverage: {},
            modelled: 0,
            inSetup: 0,
            drift: 0,
        });
        expect([mis.figure, mis.of, mis.unit, mis.captions[0].text, mis.blocks, mis.alarm]).toEqual([3, 5, "open", "2 fixed", true, true]);
    });

    it("30 findings draw segments, not blocks; fixed never counts above found", () => {
        const [mis] = dashboardCards({ keys: ["a"], found: { a: 30 }, fixed: { a: 40 }, properties: {}, coverage: {}, modelled: 0, inSetup: 0, drift: 0 });
        expect([mis.blocks, mis.figure, mis.segments]).toEqual([false, 0, [{ key: "fixed", count: 30 }]]);
    });

    it("no coverage measured shows the number of transitions and to test", () => {
        const cards = dashboardCards({
            keys: ["a"],
            found: {},
            fixed: {},
            properties: { a: { ...props, total: 3, holds: 2, violated: 1 } },
            coverage: { a: { total: 7, tested: 0, measured: false } },
            modelled: 1,
            inSetup: 0,
            drift: 1,
        });
        expect([cards[2].figure, cards[2].of, cards[2].captions[0].text]).toEqual([7, null, "to test"]);
        expect(cards[1].captions[0]).toEqual({ text: "1 broken", alarm: true });
        expect(cards[3].captions.map((c) => c.text)).toEqual(["1 drift"]);
    });

    it.each([
        [{ outcome: "imported" }, "Project synced with the latest snapshot from the model server."],
        [{ outcome: "no-server", reason: "no remote" }, "This project names no model server: no remote"],
        [{ outcome: "no-server" }, "This project names no model server"],
        [{ outcome: "weird" }, "Project sync failed: weird"],
    ])("sync %o reads %s", (answer, text) => expect(syncMessage(answer)?.text).toBe(text));

    it("local-work asks instead of showing a message", () => expect(syncMessage({ outcome: "local-work" })).toBeNull());

    const older = `${OLDER_SERVER_TEXT} Wait for its active runs to finish, then retry.`;
    const protocol = "Studio's background process speaks protocol 5, and this Studio speaks 6";
    it.each([
        // the drift's failure (null: it answered), the map's error, whether the list and map are read again
        [older, false, true],
        [older, "Couldn't read the lock file", true],
        [older, older, false],
        ["timed out", false, false],
        [null, false, false],
        [null, older, true],
        [null, "Couldn't read the lock file", false],
        // The first refusal once the older process holds the project names its protocol: the
        // map is read then, and again once the refusal says what holds it.
        [protocol, false, true],
        [protocol, "Couldn't read the lock file", true],
        [protocol, protocol, false],
        [older, protocol, true],
        [null, protocol, true],
    ])("a drift answer %j over the map error %j reads the project again: %s", (failure, mapError, want) =>
        expect(reloadAfterDrift(failure, mapError)).toBe(want),
    );
});

describe("scan scope", () => {
    const folders = [
        { path: "src", files: 3 },
        { path: "src/a", files: 5 },
        { path: "src/b", files: 2 },
        { path: "docs", files: 4 },
    ];

    it("the longest rule decides; setting a folder drops the rules below it", () => {
        const rules = { src: true, "src/a": false };
        expect([isSelected(rules, "src/a/x"), isSelected(rules, "src/b"), isSelected(rules, "docs")]).toEqual([false, true, false]);
        expect(setRule(rules, "src", false)).toEqual({ src: false });
    });

    it("unchecking a folder whose parent is checked and checking it again during a scan leaves no change", () => {
        const rules = { src: true };
        const paths = folders.map((f) => f.path);
        const one = addChange(rules, [], paths, { path: "src/a", selected: false });
        expect(one).toEqual([{ path: "src/a", selected: false }]);
        expect(addChange(rules, one, paths, { path: "src/a", selected: true })).toEqual([]);
    });

    it("the tree counts own, total and selected files; a folder is on, mixed or off", () => {
        const tree = folderTree(folders, { src: true, "src/b": false }, "shop");
        const src = tree.children.find((c) => c.name === "src")!;
        expect([tree.total, src.total, src.selected, checkState(src), checkState(tree)]).toEqual([14, 10, 8, "mixed", "mixed"]);
        expect(rowCount(src, undefined, false)).toBe("8/10");
    });

    it("removing the folder that holds a found component's only paths: stops now · 1 found leaves", () => {
        const before = { "": true };
        const change = { path: "src/a", selected: false };
        const after = withChanges(before, [change]);
        const tree = folderTree(folders, after, "shop");
        const comps = [
            { key: "cart", paths: ["src/a/cart.ts"] },
            { key: "docs", paths: ["docs/x.md"] },
        ];
        expect(changeText(change, before, after, tree, comps, ["cart", "docs"])).toBe("stops now · 1 found leaves");
        const add = { path: "docs", selected: true };
        const from = { src: true };
        expect(changeText(add, from, withChanges(from, [add]), tree, comps, [])).toBe("next pass · 4 files");
    });

    it("an answer without run is refused with the scope text", () => {
        expect(() => readScope({ folders: [], areas: [], rules: {} })).toThrow("Studio could not read the project’s scan scope.");
        expect(readScope({ folders: [], areas: [], rules: {}, run: {} }).folders).toEqual([]);
    });

    it("strip texts", () => {
        expect(stripFiles(1234, 5000, "2m 05s")).toBe("1,234 of 5,000 files · 2m 05s");
        expect([scopeChip({ "": true }), scopeChip({ src: true, docs: true, "src/a": false })]).toEqual(["Whole repository", "2 folders"]);
    });
});

describe("a custom component's discovery tag", () => {
    // The run ended (as the page saw it) at 100; the map the stores hold was read from 50 (before
    // the end) or from 150 (after it).
    const ended = (status: string) => ({ status, finishedAt: 100 });
    it.each([
        // run, the row has paths, the map read after the end, the tag
        ["running", false, false, "finding…"],
        ["running", true, false, null],
        ["done", false, false, "finding…"],
        ["done", false, true, "failed"],
        ["done", true, false, null],
        ["done", true, true, null],
        ["stopped", false, false, "stopped"],
        ["stopped", false, true, "stopped"],
        ["stopped", true, true, null],
        ["error", false, false, "failed"],
        ["error", false, true, "failed"],
        ["error", true, true, null],
    ])("a run %s, paths %s, map read after its end %s: %s", (status, paths, after, tag) => {
        const run = status === "running" ? { status } : ended(status);
        expect(discoveryTag(run, paths, after ? 150 : 50)).toBe(tag);
    });

    it("without a run known it is being found; a map read in the millisecond of the end waits for the next", () => {
        expect(discoveryTag(undefined, false, 150)).toBe("finding…");
        expect(discoveryTag(ended("done"), false, 100)).toBe("finding…");
        expect(discoveryTag({ status: "done" }, false, 150)).toBe("finding…");
    });
});

describe("the discovery strip", () => {
    // A live discovery run: registered without a component, its key in the route it returns to.
    const run = (id: number, key = "user-1") => taskRecord({ id, kind: "discovery", status: "running", startedAt: 1, returnHash: `#component/${key}` });
    const entry = (definition: string | null) => ({ key: "user-1", definition });
    it.each([
        // case, map entries, kept definitions, what the strip names
        ["a mapped entry with a definition", [entry("the refund")], {}, "Finding “the refund”"],
        ["a mapped entry left blank", [entry("  ")], {}, CHOOSING_FOR_YOU],
        ["a mapped entry without a definition", [entry(null)], {}, CHOOSING_FOR_YOU],
        ["the entry's definition over the kept one", [entry("the refund")], { "7": "the return" }, "Finding “the refund”"],
        ["not mapped yet, this page's definition kept", [], { "7": "  the refund " }, "Finding “the refund”"],
        ["not mapped yet, left blank on this page", [], { "7": "" }, CHOOSING_FOR_YOU],
        ["not mapped yet, started elsewhere", [], {}, null],
        ["not mapped yet, started elsewhere, the run's own definition", [], {}, "Finding “the refund”", "the refund"],
        ["not mapped yet, started elsewhere blank", [], {}, CHOOSING_FOR_YOU, ""],
        ["the entry's definition over the run's", [entry("the refund")], {}, "Finding “the refund”", "the return"],
        ["not mapped yet, another run's definition kept", [{ key: "other", definition: "x" }], { "8": "the refund" }, null],
    ])("%s", (_case, mapped, kept, text, carried?: string) => {
        const live = carried === undefined ? run(7) : { ...run(7), result: { definition: carried } };
        const strip = discoveryStrip([live], mapped, kept as Record<string, string>, "");
        expect(strip?.named?.text ?? null).toBe(text);
        expect([strip?.count, strip?.key, strip?.open]).toEqual([1, "user-1", true]);
    });

    it.each([
        // case, kept definitions, definitions sent without an answer yet, what the strip names
        ["sent, its answer not come yet", {}, ["the refund"], "Finding “the refund”"],
        ["sent blank, its answer not come yet", {}, [""], CHOOSING_FOR_YOU],
        ["two sent, the oldest first", {}, ["the refund", "the return"], "Finding “the refund”"],
        ["the run's kept definition over one sent since", { "7": "the return" }, ["the refund"], "Finding “the return”"],
    ])("not mapped yet, %s", (_case, kept, pending, text) => {
        expect(discoveryStrip([run(7)], [], kept as Record<string, string>, "", pending)?.named?.text ?? null).toBe(text);
    });

    it("a run whose key is not mapped yet never reads Choosing a component for you, kept definition or not", () => {
        for (const kept of [{ "7": "the refund" }, {}] as Array<Record<string, string>>)
            expect(discoveryStrip([run(7)], [], kept, "")?.named?.text).not.toBe(CHOOSING_FOR_YOU);
    });

    it("no run gives no strip; on the run's own page it offers no Open; several runs are counted", () => {
        expect(discoveryStrip([], [], {}, "")).toBeNull();
        expect(discoveryStrip([run(7)], [], {}, "user-1")?.open).toBe(false);
        expect(discoveryStrip([run(7), run(8, "user-2")], [], {}, "")?.count).toBe(2);
    });
});

describe("notices and the dock", () => {
    const t = (id: number, startedAt: number, status: Task["status"], result: object = {}) => taskRecord({ id, startedAt, status, result });

    it("a sign-in expiry after the last good run shows; a later good run hides it", () => {
        const failed = t(2, 2, "error", { error: "anthropic's sign-in has expired" });
        const alerts = accountAlerts([t(1, 1, "done"), failed], new Set());
        expect(alerts.map(providerNoticeText)).toEqual(["The sign-in to anthropic has expired. 1 run stopped."]);
        expect(accountAlerts([failed, t(3, 3, "done")], new Set())).toEqual([]);
        expect(accountAlerts([failed], new Set(["2@2"]))).toEqual([]);
    });

    it("a usage warning at 85% of $20 a month", () => {
        const lines = usageNoticeLines({ spentUsd: 17, amountUsd: 20, period: "month", warnAtPercent: null, level: "warning" });
        expect(lines).toEqual({ percent: 85, spent: "$17.00 of $20.00 spent this month.", rest: "$3.00 left before tasks stop." });
        expect(raiseProposal(20)).toBe(30);
    });

    it("two agents asking: the first asked shows first, and places are kept as questions come and go", () => {
        const ask = (id: string) => agentQuestion(id, ["once", "reject"]);
        const first = keepPlaces([], currentQuestions([], [ask("a"), ask("b")]));
        expect(first.questions.map((q) => q.requestId)).toEqual(["a", "b"]);
        expect(moreWaiting(first.questions.length - 1)).toBe("1 more question waiting after this one");
        const later = keepPlaces(first.order, currentQuestions([], [ask("c"), ask("b")]));
        expect(later.questions.map((q) => q.requestId)).toEqual(["b", "c"]);
        expect(answersFor(first.questions[0]).map((a) => a.label)).toEqual(["Allow this folder for this session", "Decline this folder for this session"]);
    });

    it("live tasks' questions come first, oldest task first", () => {
        const qs = currentQuestions(
            [
                taskRecord({ id: 2, status: "running", startedAt: 5, result: { asking: [{ requestId: "n" }] } }),
                taskRecord({ id: 1, status: "running", startedAt: 1, result: { asking: [{ requestId: "o" }] } }),
                taskRecord({ id: 3, status: "done", startedAt: 0, result: { asking: [{ requestId: "d" }] } }),
            ],
            [agentQuestion("agent")],
        );
        expect(qs.map((q) => q.requestId)).toEqual(["o", "n", "agent"]);
    });

    it("tasks started in the same millisecond keep the order of their ids, 9 before 10", () => {
        const asking = (id: number) => taskRecord({ id, status: "running", startedAt: 1, result: { asking: [{ requestId: `q${id}` }] } });
        expect(currentQuestions([asking(10), asking(9)], []).map((q) => q.requestId)).toEqual(["q9", "q10"]);
        const testing = (id: number) =>
            taskRecord({ id, kind: "testing", startedAt: 1, returnHash: "#component/cart/coverage", result: { transitions: ["pay"] } });
        expect(latestTestingTaskFor([testing(10), testing(9)], "cart", "pay")?.id).toBe(10);
    });

    it("an answer to a run's question carries the task's id as the integer the program gave", async () => {
        const p = fakeProgram({ loops_permission_answer: null, agent_permission_answer: null });
        const run = taskRecord({ id: 7, status: "running", startedAt: 1, result: { asking: [{ requestId: "q1" }] } });
        const [fromRun, fromAgent] = currentQuestions([run], [agentQuestion("a1")]);
        await answerQuestion(fromRun, "once", p.api);
        await answerQuestion(fromAgent, "reject", p.api);
        expect(p.calls).toEqual([
            { name: "loops_permission_answer", args: { id: 7, requestId: "q1", answer: "once" } },
            { name: "agent_permission_answer", args: { requestId: "a1", answer: "reject" } },
        ]);
    });
});

describe("settings rules", () => {
    it.each([
        [{ cpu: "kernel", memory: "kernel" }, null],
        [{ cpu: "none", memory: "kernel", reason: "no cgroups" }, "Studio can't cap CPU use on this machine (no cgroups). Run one scan or setup at a time."],
        [{ cpu: "none", memory: "none" }, "Studio can't cap CPU or memory use on this machine (unknown reason). Run one scan or setup at a time."],
    ])("resource warning for %o", (s, text) => expect(resourceWarning(s)).toBe(text));

    it("1536 MB shows 1.5 GB; Less memory goes to 1024 and no lower", () => {
        expect(gb(1536)).toBe("1.5");
        expect(memoryStep(1536, -1, 8192)).toBe(1024);
        expect(memoryStep(1024, -1, 8192)).toBe(1024);
        expect(memoryStep(1536, 1, 8192)).toBe(2048);
    });

    it("changing only the warn percent shows Save; changing it back hides it", () => {
        const stored: UsageLimit = { amountUsd: 10, period: "week", warnAtPercent: 80 };
        const d = draftOf(stored);
        expect(draftDiffers({ ...d, warn: 70 }, stored)).toBe(true);
        expect(draftDiffers({ ...d, warn: 80 }, stored)).toBe(false);
        expect(draftDiffers({ ...draftOf(null), amount: 99 }, null)).toBe(false);
    });

    it("an unknown section key shows Account", () => {
        expect(sectionOf("nope").label).toBe("Account");
        expect(sectionOf("usage").label).toBe("Usage");
    });

    it("the resend countdown never shows above 1:59", () => {
        expect([resendText(120), resendText(61), resendText(0)]).toEqual(["Send a new code in 1:59", "Send a new code in 1:01", "Send a new code"]);
    });
});

describe("the welcome page's steps", () => {
    it.each([
        // models ready, a usage limit, an agent connected
        [false, false, false, ["active", "todo", "todo", "todo"]],
        [true, false, false, ["done", "active", "todo", "todo"]],
        [true, true, false, ["done", "done", "active", "todo"]],
        [true, true, true, ["done", "done", "done", "todo"]],
        [false, true, true, ["active", "done", "done", "todo"]],
    ])("ready %s, limit %s, connected %s", (ready, limit, connected, want) => {
        expect(welcomeStates(ready, limit, connected)).toEqual(want);
    });
});
