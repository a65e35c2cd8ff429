import { describe, expect, it } from "vitest";
import { componentRecord } from "../testing/fakes";
import {
    attempts,
    componentStages,
    componentState,
    componentStatus,
    countText,
    driftBadge,
    elapsedText,
    failureParts,
    intentExtraction,
    openCount,
    quietFor,
    resumesSaved,
    runView,
    runningScan,
    savedProgress,
    savedRows,
    setupStep,
    testingHeadline,
    testingSteps,
    todoSteps,
} from "./progress";
import type { Task } from "./tasks";
import { taskRecord, todo } from "../testing/fakes";

// A task as the program sends it, with the members a test gives.
const T = (o: Partial<Task> = {}): Task => taskRecord({ id: 1, ...o });

const scanTodo = todo({ id: "1", subject: "Read the code", status: "in_progress", loop: "scan" });
const stoppedScan = (notes: string[], extra: Partial<Task> = {}): Task =>
    T({
        status: "stopped",
        todos: [scanTodo],
        activity: notes.map((note, i) => ({ at: i, note })),
        ...extra,
    });

describe("saved progress", () => {
    it.each([
        [["Read the code: 3 of 10 files finished, 1 failed"], [{ name: "File", detail: "2 of 10 files", state: "part", pill: "2 saved, 8 left" }]],
        [["reused 4 of 4 files from an unfinished scan"], [{ name: "File", detail: "4 of 4 files", state: "saved", pill: "Saved" }]],
        [["saved the reader stage"], [{ name: "Reading the code", detail: "Done", state: "saved", pill: "Saved" }]],
        [
            ["reused the cut of the code into 12 areas from an unfinished scan"],
            [{ name: "Cutting the code into areas", detail: "12 areas", state: "saved", pill: "Saved" }],
        ],
        [["1 of 1 file finished"], [{ name: "File", detail: "1 of 1 file", state: "saved", pill: "Saved" }]],
        [
            ["2 of 5 files finished", "Read the code started", "1 of 5 files finished"],
            [{ name: "File", detail: "1 of 5 files", state: "part", pill: "1 saved, 4 left" }],
        ],
        [["0 of 5 files finished"], null],
    ])("notes %o give %o", (notes, rows) => {
        expect(savedProgress(stoppedScan(notes))?.rows ?? null).toEqual(rows);
    });

    it("a stopped scan with keptScan and no counted note gives one row and the point Scan work saved", () => {
        expect(savedProgress(stoppedScan(["looking around"], { result: { keptScan: true } }))).toEqual({
            step: "Read the code",
            at: "Scan work saved",
            rows: [{ name: "Work of an unfinished scan", detail: "", state: "saved", pill: "Saved" }],
        });
    });

    it("a running task has no saved progress and no saved rows, whatever its notes say", () => {
        const t = stoppedScan(["3 of 10 files finished"], { status: "running" });
        expect([savedProgress(t), savedRows(t)]).toEqual([null, []]);
    });

    it("a modeling run that kept its spec saves a draft model; completed to-dos lead the rows", () => {
        const t: Task = T({
            status: "error",
            kind: "generate",
            todos: [
                todo({ id: "0", subject: "Extract intents", status: "completed", loop: "intent" }),
                todo({ id: "1", subject: "Write the model", status: "in_progress", loop: "modeling" }),
            ],
            activity: [],
            result: { keptSpec: "Write the model" },
        });
        expect(savedRows(t)).toEqual([
            { name: "Extract intents", detail: "Completed", state: "saved", pill: "Saved" },
            { name: "Draft model", detail: "", state: "saved", pill: "Saved" },
        ]);
        expect(savedProgress(t)?.at).toBe("Draft model saved");
        expect(todoSteps(t).steps.map((s) => s.state)).toEqual(["done", "saved"]);
        expect(resumesSaved(t)).toBe(true);
        expect(resumesSaved({ ...t, kind: "survey", todos: [todo({ subject: "Write the model", status: "in_progress", loop: "intent" })] })).toBe(false);
    });
});

describe("times", () => {
    it.each([
        [59_600, "1m 00s"],
        [5_000, "5s"],
        [-3_000, "0s"],
        [125_000, "2m 05s"],
    ])("elapsedText over %s ms is %s", (ms, text) => expect(elapsedText(0, ms)).toBe(text));

    it.each([
        [60_000, ""],
        [120_000, "quiet for 2m"],
    ])("a live run silent for %s ms reads %o", (ms, text) => {
        expect(quietFor(T({ status: "running", startedAt: 0, activity: [{ at: 0, note: "x" }] }), ms)).toBe(text);
    });
});

describe("attempts and test writing", () => {
    it("notes a, a, b in one attempt give two lines, b first; attempts 1 and 2 give two groups, 2 first", () => {
        const one = attempts([
            { at: 1, note: "a" },
            { at: 2, note: "a" },
            { at: 3, note: "b" },
        ]);
        expect(one).toHaveLength(1);
        expect(one[0].lines.map((l) => [l.note, l.times])).toEqual([
            ["b", [3]],
            ["a", [1, 2]],
        ]);
        const two = attempts([
            { at: 1, note: "x", attempt: 1 },
            { at: 2, note: "y", attempt: 2, of: 3 },
        ]);
        expect(two.map((g) => [g.attempt, g.of])).toEqual([
            [2, 3],
            [1, null],
        ]);
    });

    it("a third attempt whose last marker is run_test: Write done, Run tests active with its attempt", () => {
        const t: Task = T({
            kind: "testing",
            status: "running",
            activity: [
                { at: 1, attempt: 3, of: 4, note: "go", by: "write-tests" },
                { at: 2, attempt: 3, note: "run", by: "run_test" },
            ],
        });
        const { steps, current } = testingSteps(t);
        expect(steps.map((s) => s.state)).toEqual(["done", "active", "todo", "todo", "todo"]);
        expect([steps[1].caption, current]).toEqual(["attempt 3 of 4", 1]);
    });

    it.each([
        [{ status: "done" }, undefined, "Landed"],
        [{ status: "done" }, 1, "1 test added"],
        [
            {
                status: "error",
                activity: [
                    { at: 1, note: "a", attempt: 1 },
                    { at: 2, note: "b", attempt: 2 },
                ],
            },
            undefined,
            "Stopped after 2 attempts",
        ],
        [{ status: "error" }, undefined, "Failed"],
        [{ status: "running", result: { transitions: ["a", "b"] } }, undefined, "Writing 2 tests as one batch"],
    ])("headline of %o", (t, added, text) => expect(testingHeadline(T(t as Partial<Task>), added)).toBe(text));

    it("failure text: first line is prose, the rest the output", () => {
        expect(failureParts("  boom\n\n  at x\n")).toEqual({ prose: "boom", output: "  at x" });
        expect(failureParts("one line")).toEqual({ prose: "one line", output: "" });
    });
});

describe("run view", () => {
    it("a live run that asks is waiting; the now line is the in-progress to-do's active form", () => {
        const v = runView(
            T({
                status: "running",
                todos: [todo({ id: "1", subject: "Scan", status: "in_progress", activeForm: "Scanning" })],
                activity: [
                    { at: 1, note: "n" },
                    { at: 1, note: "n" },
                ],
                result: { asking: [{ requestId: "q" }] },
            }),
        );
        expect([v.status, v.nowLine, v.again, v.asking.length]).toEqual(["waiting", "Scanning", "", 1]);
        expect(v.activity.map((a) => a.key)).toEqual(["1\u0000n\u00001", "1\u0000n\u00000"]);
    });

    it("a finished run: again label, error text, and a done note hidden", () => {
        const failed = runView(T({ status: "error", result: { error: "bad", limited: true } }));
        expect([failed.status, failed.again, failed.error, failed.limited]).toEqual(["failed", "Try again", "bad", true]);
        const done = runView(T({ status: "done", activity: [{ at: 1, note: "Scan: done" }] }));
        expect([done.nowLine, done.again]).toEqual(["", ""]);
    });
});

describe("scans and stages", () => {
    const scan = (id: number, status: Task["status"], startedAt: number, todos: Task["todos"] = []): Task =>
        T({ id, status, startedAt, component: "__new__", stage: "survey", tool: "loops", todos });

    it("an older live scan behind a newer finished one does not count as scanning", () => {
        expect(runningScan([scan(1, "running", 1), scan(2, "done", 2)], "/p")).toBeNull();
        expect(runningScan([scan(2, "running", 2)], "/p")?.id).toBe(2);
        expect(runningScan([{ ...scan(3, "running", 2), tool: "agent" }], "/p")).toBeNull();
    });

    it("intent extraction in progress reads extracting while live, failed otherwise", () => {
        const todos = [todo({ subject: "Extract intents", status: "in_progress" })];
        expect(intentExtraction([scan(1, "running", 1, todos)], "/p")).toBe("extracting");
        expect(intentExtraction([scan(1, "error", 1, todos)], "/p")).toBe("failed");
        expect(intentExtraction([scan(1, "error", 1)], "/p")).toBeNull();
    });

    it("with tasks only of the fix or coverage stages, none live, the strip shows all four done", () => {
        const strip = componentStages([T({ id: 1, kind: "fixing", status: "done" }), T({ id: 2, kind: "coverage", status: "done" })]);
        expect(strip.map((s) => s.state)).toEqual(["done", "done", "done", "done"]);
    });

    it("a remodel task titles the model stage Update; stages before the first with a state are done", () => {
        const strip = componentStages([T({ id: 1, kind: "remodel", status: "running" })]);
        expect(strip.map((s) => [s.title, s.state])).toEqual([
            ["Extract intents", "done"],
            ["Update", "active"],
            ["Check", "todo"],
            ["Reproduce", "todo"],
        ]);
    });
});

describe("component state", () => {
    const rows = [componentRecord({ key: "c", stage: "model", modelMissing: true })];
    const pipelines = { c: { key: "c", stage: "model", ownerTaskId: 7 } };

    it("in setup whose owner ended and not modelled: state none, status started or paused", () => {
        const tasks: Task[] = [T({ id: 7, status: "stopped" })];
        expect(componentState("c", rows, pipelines, tasks)).toBe("none");
        expect(componentStatus("c", {}, rows, pipelines, tasks)).toBe("started");
        expect(componentStatus("c", { unfinished: { paused: "quit" } }, rows, pipelines, tasks)).toBe("paused");
        expect(componentStatus("c", {}, rows, pipelines, [T({ id: 7, status: "running" })])).toBe("running");
    });

    it("the demo's setup is in setup at its step", () => {
        // As the program reports it: no registered row yet, the pipeline naming its owner.
        const pipes = { return: { key: "return", stage: "generate", ownerTaskId: 3 } };
        const todos = [
            todo({ subject: "Extract intents", status: "completed" }),
            todo({ subject: "Model", status: "in_progress" }),
            todo({ subject: "Check", status: "pending" }),
        ];
        const running: Task[] = [T({ id: 3, status: "running", todos })];
        expect(componentState("return", [], pipes, running)).toBe("in-setup");
        expect(setupStep("return", [], pipes, running)).toEqual({ title: "Model", step: 2, of: 3 });
    });

    it("a pipeline record with an error counts as absent", () => {
        expect(componentState("x", [], { x: { key: "x", error: "gone" } }, [])).toBe("none");
    });

    it.each([
        [{ modelOutdated: true }, "outdated model"],
        [{ modelIncomplete: true }, "incomplete model"],
        [{}, null],
    ])("drift badge of %o", (row, label) => expect(driftBadge(componentRecord({ key: "k", ...row }))?.label ?? null).toBe(label));

    it("open counts never go below zero, by key too; counts read in words", () => {
        expect(openCount({ a: 2 }, { a: 5 }, "a")).toBe(0);
        expect(openCount(5, 2)).toBe(3);
        expect([countText(1, "run"), countText(3, "run")]).toEqual(["1 run", "3 runs"]);
    });
});
