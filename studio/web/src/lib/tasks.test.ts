import { get } from "svelte/store";
import { beforeEach, describe, expect, it } from "vitest";
import { componentPipeline, componentRecord, deferred, fakeProgram, flush, projectRow, taskRecord, todo } from "../testing/fakes";
import { buses } from "./events";
import {
    KEPT_TASK_LINES,
    installTaskStores,
    pipelines,
    pipelinesByRef,
    readPipeline,
    resetTaskStores,
    tasks,
    upsertTask,
    useFrameScheduler,
    useTaskClient,
    awaitTaskEnd,
    stopTask,
    dismissTask,
    onFocusedStageChange,
} from "./tasks";
import { stateMayHaveChanged } from "./transport";
import { currentWorkspace, focusedProject } from "./workspace";
import { navRows } from "./shellModel";

describe("agent task lines", () => {
    let frames: Array<() => void>;
    beforeEach(() => {
        resetTaskStores();
        installTaskStores();
        focusedProject.set(null);
        frames = [];
        useFrameScheduler((fn) => frames.push(fn));
    });

    it("collects lines per frame and keeps the newest 600 past 800", () => {
        upsertTask(taskRecord({ id: 1, status: "running" }));
        for (let i = 0; i < 801; i++) buses["agent-task"].dispatch({ id: 1, kind: i % 2 ? "stderr" : "line", line: `l${i}` });
        expect(get(tasks)[0].lines).toEqual([]);
        expect(frames).toHaveLength(1);
        frames[0]();
        const lines = get(tasks)[0].lines!;
        expect(lines).toHaveLength(KEPT_TASK_LINES);
        expect(lines.at(-1)).toEqual({ text: "l800", stream: "line" });
        expect(lines[0].text).toBe("l201");
    });

    it("another kind delivers the collected lines at once", () => {
        upsertTask(taskRecord({ id: 1, status: "running" }));
        buses["agent-task"].dispatch({ id: 1, kind: "line", line: "a" });
        buses["agent-task"].dispatch({ id: 1, kind: "done" });
        expect(get(tasks)[0].lines).toEqual([{ text: "a", stream: "line" }]);
    });
});

describe("pipelines", () => {
    beforeEach(() => {
        resetTaskStores();
        installTaskStores();
    });

    it("stopping and dismissing a task send its id as the integer the program gave", async () => {
        // The program reads a task id as an integer and refuses the same digits as text.
        const p = fakeProgram({ task_stop: null, task_dismiss: null });
        useTaskClient(p.api);
        upsertTask(taskRecord({ id: 7, status: "running" }));
        await stopTask(7);
        dismissTask(7);
        await flush();
        expect(p.calls).toEqual([
            { name: "task_stop", args: { id: 7 } },
            { name: "task_dismiss", args: { id: 7 } },
        ]);
    });

    it("a new stage of the focused project's pipeline reloads its components; a lock-changed fetches the keys again", async () => {
        const p = fakeProgram({ tasks_get: [], pipeline_get: (a: any) => componentPipeline({ key: a.key, repoDir: a.repoDir, stage: "fetched" }) });
        useTaskClient(p.api);
        let reloads = 0;
        onFocusedStageChange(() => reloads++);
        currentWorkspace.set({ id: "w", name: "w", projects: [projectRow("/a"), projectRow("/b")], focus: "/a" });
        focusedProject.set("/a");
        await flush();
        buses["pipeline-update"].dispatch(componentPipeline({ key: "cart", repoDir: "/a", stage: "survey" }));
        buses["pipeline-update"].dispatch(componentPipeline({ key: "cart", repoDir: "/a", stage: "survey" }));
        buses["pipeline-update"].dispatch(componentPipeline({ key: "cart", repoDir: "/a", stage: "generate" }));
        buses["pipeline-update"].dispatch(componentPipeline({ key: "other", repoDir: "/b", stage: "x" }));
        expect(reloads).toBe(2);
        expect(Object.keys(get(pipelines))).toEqual(["cart"]);
        expect(Object.keys(get(pipelinesByRef)).sort()).toEqual(["/a#cart", "/b#other"]);
        buses["lock-changed"].dispatch({ repoDir: "/a", synced: [] });
        await flush();
        expect(p.calls.filter((c) => c.name === "pipeline_get").map((c) => c.args)).toEqual([{ repoDir: "/a", key: "cart" }]);
        expect(readPipeline(get(pipelines).cart)?.stage).toBe("fetched");
        // Changing the focused project forgets its pipelines.
        focusedProject.set("/b");
        await flush();
        expect(get(pipelines)).toEqual({});
    });

    it("lock changes in a burst read a pipeline once more after the read on its way, whose answer is kept; a failed read keeps it", async () => {
        const sent: Array<ReturnType<typeof deferred<unknown>>> = [];
        const p = fakeProgram({
            tasks_get: [],
            pipeline_get: () => {
                const answer = deferred<unknown>();
                sent.push(answer);
                return answer.promise;
            },
        });
        useTaskClient(p.api);
        currentWorkspace.set({ id: "w", name: "w", projects: [projectRow("/a")], focus: "/a" });
        focusedProject.set("/a");
        await flush();
        buses["pipeline-update"].dispatch(componentPipeline({ key: "cart", repoDir: "/a", stage: "survey" }));
        // The event, as the transport passes it on: the program's state may have changed.
        const lock = () => {
            stateMayHaveChanged();
            buses["lock-changed"].dispatch({ repoDir: "/a", synced: [] });
        };
        const stage = () => readPipeline(get(pipelines).cart)?.stage;
        lock();
        await flush();
        lock();
        lock();
        lock();
        await flush();
        expect(sent).toHaveLength(1);
        sent[0].resolve(componentPipeline({ key: "cart", repoDir: "/a", stage: "fetched" }));
        await flush();
        // The first ask has the first read's answer; the asks after it, the read after it.
        expect(sent).toHaveLength(2);
        expect(stage()).toBe("fetched");
        sent[1].resolve(componentPipeline({ key: "cart", repoDir: "/a", stage: "generate" }));
        await flush();
        expect(stage()).toBe("generate");
        lock();
        await flush();
        sent[2].reject(new Error("gone"));
        await flush();
        expect(stage()).toBe("generate");
        lock();
        await flush();
        expect(sent).toHaveLength(4);
        expect(p.calls.filter((c) => c.name === "pipeline_get").map((c) => c.args)).toEqual(Array(4).fill({ repoDir: "/a", key: "cart" }));
        sent[3].resolve(componentPipeline({ key: "cart", repoDir: "/a", stage: "done" }));
        await flush();
        expect(stage()).toBe("done");
        focusedProject.set(null);
    });

    it("awaitTaskEnd resolves the first time the task is finished", async () => {
        focusedProject.set(null);
        upsertTask(taskRecord({ id: 3, status: "running" }));
        let ended: unknown = null;
        void awaitTaskEnd(3).then((t) => (ended = t.status));
        upsertTask(taskRecord({ id: 3, status: "running" }));
        await flush();
        expect(ended).toBeNull();
        upsertTask(taskRecord({ id: 3, status: "error" }));
        await flush();
        expect(ended).toBe("error");
    });
});

describe("the project tree", () => {
    const base = {
        dir: "/a/shop",
        focused: true,
        imports: [{ name: "old.json" }],
        found: { cart: 3, pay: 1 },
        fixed: { cart: 1, pay: 1 },
    };
    it("rows carry setup steps, open counts and imports, sorted by name in byte order", () => {
        const rows = navRows(
            {
                ...base,
                components: [
                    { key: "pay", name: "Payments" },
                    { key: "cart", name: "Cart" },
                    { key: "inv", name: "Inventory" },
                    { key: "ghost", name: "Ghost" },
                ],
                registered: [
                    componentRecord({ key: "cart", modelMissing: false }),
                    componentRecord({ key: "pay", modelMissing: false }),
                    componentRecord({ key: "inv", modelMissing: true, stage: "write-model" }),
                ],
                pipelines: { inv: componentPipeline({ key: "inv", stage: "write-model", ownerTaskId: 1 }) },
            },
            [
                taskRecord({
                    id: 1,
                    status: "running",
                    todos: [todo({ subject: "Survey", status: "completed" }), todo({ subject: "Model", status: "in_progress" }), todo({ subject: "Check" })],
                }),
            ],
            { screen: "component", seg1: "cart" },
        );
        expect(rows.map((r) => [r.name, r.href, r.active, r.badge?.text ?? null, r.badge?.title ?? null])).toEqual([
            ["Cart", "#component/cart", true, "2", "2 open misbehaviors"],
            ["Inventory", "#setup/inv", false, "SETUP 2/3", "Setting up: Model"],
            ["Payments", "#component/pay", false, null, null],
            ["old.json", "#findings/old.json", false, "Imported", "Imported component report · read-only"],
        ]);
    });

    it("a setup without a live owner and without a model shows no row", () => {
        const rows = navRows(
            {
                ...base,
                imports: [],
                components: [{ key: "inv", name: "Inventory" }],
                registered: [componentRecord({ key: "inv", modelMissing: true, stage: "write_model" })],
                pipelines: { inv: componentPipeline({ key: "inv", stage: "write_model", ownerTaskId: 99 }) },
            },
            [],
            { screen: "project", seg1: "" },
        );
        expect(rows).toEqual([]);
    });
});
