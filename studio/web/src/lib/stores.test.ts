import { get } from "svelte/store";
import { beforeEach, describe, expect, it } from "vitest";
import { createApi } from "./api";
import { deferred, fakeProgram, flush, projectRow, taskRecord } from "../testing/fakes";
import { applyAuthStatus, authScreen, authUser, initials, telemetryAsk } from "./auth";
import { buses } from "./events";
import { confirmLeavingRuns, leavingMessage } from "./leaving";
import { tasks, upsertTask, useTaskClient, dismissTask, installTaskStores, resetTaskStores } from "./tasks";
import {
    addProjectToWorkspace,
    currentWorkspace,
    focusedProject,
    installWorkspaceEvents,
    openProjectFolder,
    pendingWorkspaceTrust,
    trustAndOpen,
    useWorkspaceClients,
} from "./workspace";
import { clampPercent, createZoom, startPercent, zoomKey, zoomRange } from "./zoom";

describe("zoom", () => {
    it.each([
        [1.5, 34, 200],
        [1.0, 50, 300],
        [2.0, 25, 150],
        [0.4, 100, 750],
        [6.0, 9, 100],
    ])("a base of %f gives %i..%i percent", (base, min, max) => expect(zoomRange(base)).toEqual({ min, max }));

    it.each([
        [undefined, 1.5, 100],
        ["150", 1.0, 150],
        [" ", 1.0, 100],
        [-5, 1.0, 100],
        [Infinity, 1.0, 100],
        [400, 1.5, 200],
        [10, 1.5, 34],
        [123.6, 1.0, 124],
    ])("start %s with base %f is %i%%", (value, base, percent) => expect(startPercent(value, base)).toBe(percent));

    it("steps by ten, resets to 100 and sends the absolute zoom and the percent", async () => {
        const sent: unknown[] = [];
        const z = createZoom(1.5, 100, {
            setZoom: async (level) => void sent.push(["zoom", level]),
            client: createApi(async (name, args) => void sent.push([name, args])),
        });
        const heard: number[] = [];
        z.onZoom((s) => heard.push(s.percent));
        for (let i = 0; i < 12; i++) z.zoomBy(1);
        expect(z.zoomState()).toEqual({ percent: 200, atMin: false, atMax: true });
        z.zoomReset();
        expect(sent.slice(-2)).toEqual([
            ["zoom", 1.5],
            ["set_zoom_percent", { percent: 100 }],
        ]);
        z.setPercent(33);
        expect(sent.at(-2)).toEqual(["zoom", 0.51]);
        expect(heard.at(-1)).toBe(34);
        expect(clampPercent(1e9, 1.5)).toBe(200);
    });

    it.each([
        [{ ctrlKey: true, metaKey: false, key: "=" }, "in"],
        [{ ctrlKey: false, metaKey: true, key: "+" }, "in"],
        [{ ctrlKey: true, metaKey: false, key: "_" }, "out"],
        [{ ctrlKey: true, metaKey: false, key: "0" }, "reset"],
        [{ ctrlKey: false, metaKey: false, key: "0" }, null],
        [{ ctrlKey: true, metaKey: false, key: "a" }, null],
    ])("key %o asks %s", (e, what) => expect(zoomKey(e)).toBe(what));
});

describe("sign-in state", () => {
    const TERMS = "https://example.com/terms";
    it("applies a status", () => {
        expect(get(authScreen)).toBe("none");
        applyAuthStatus({ state: "ok", email: "ada@example.com", name: "Ada Lovelace", telemetryAsk: true, telemetryOptOut: false, termsUrl: TERMS });
        expect(get(authScreen)).toBe("shell");
        expect(get(authUser)).toEqual({ email: "ada@example.com", name: "Ada Lovelace", picture: null });
        expect(get(telemetryAsk)).toBe(true);
        applyAuthStatus({ state: "logged_out", termsUrl: TERMS });
        expect(get(authScreen)).toBe("login");
        expect(get(authUser)).toBeNull();
        expect(get(telemetryAsk)).toBe(false);
    });

    it.each([
        [{ name: "Ada Lovelace" }, "AL"],
        [{ name: "Ada King Lovelace" }, "AL"],
        [{ name: "ada" }, "AD"],
        [{ email: "kim@example.com" }, "KI"],
        [{ name: "", email: "" }, "?"],
        [null, "?"],
    ])("initials of %o are %s", (user, text) => expect(initials(user)).toBe(text));
});

describe("workspace stores", () => {
    let program: ReturnType<typeof fakeProgram>;
    beforeEach(() => {
        program = fakeProgram({
            workspaces_current: () => get(currentWorkspace),
            workspaces_list: { last: null, workspaces: [] },
        });
        useWorkspaceClients(program.api, program.ws);
        installWorkspaceEvents(null);
    });

    it("a workspace-changed whose focus is unchanged does not notify the focused-project subscribers", async () => {
        const heard: Array<string | null> = [];
        const stop = focusedProject.subscribe((f) => heard.push(f));
        const w = { id: "w1", name: "app", projects: [projectRow("/a", { opened: true })], focus: "/a" };
        buses["workspace-changed"].dispatch(w);
        buses["workspace-changed"].dispatch({ ...w, name: "renamed" });
        await flush();
        stop();
        expect(heard).toEqual([null, "/a"]);
        expect(get(currentWorkspace)?.name).toBe("renamed");
    });

    it("adding a folder that needs trust asks, and trusting adds it without asking again", async () => {
        let trusted = false;
        Object.assign(program.table, {
            workspaces_add_project: (a: any) =>
                trusted ? { id: "w1", name: "w", projects: [{ dir: a.dir }] } : { dir: "/real/b", name: "b", trustRequired: true },
            workspace_trust: () => {
                trusted = true;
                return null;
            },
        });
        await expect(addProjectToWorkspace("w1", "/b")).resolves.toBe("trust");
        expect(get(pendingWorkspaceTrust)).toEqual({ dir: "/real/b", name: "b", trusted: false });
        await expect(trustAndOpen()).resolves.toBe(true);
        expect(get(pendingWorkspaceTrust)).toBeNull();
        expect(program.names().filter((n) => n !== "workspaces_current" && n !== "workspaces_list")).toEqual([
            "workspaces_add_project",
            "workspace_trust",
            "workspaces_add_project",
        ]);
        expect(program.calls.find((c) => c.name === "workspace_trust")?.args).toEqual({ dir: "/real/b" });
    });

    it("trusting a folder closes the question asked again about it meanwhile, not one about another folder", async () => {
        for (const [again, open] of [
            ["/new", false],
            ["/other", true],
        ] as const) {
            const opening = deferred<unknown>();
            Object.assign(program.table, {
                workspace_trust_status: (a: any) => ({ dir: a.dir, name: "x", trusted: false }),
                workspace_trust: () => null,
                workspaces_open_folder: () => opening.promise,
            });
            await expect(openProjectFolder("/new")).resolves.toBe(false);
            const trusting = trustAndOpen();
            await flush();
            await openProjectFolder(again);
            opening.resolve({ id: "w2", name: "x", projects: [], focus: "/new" });
            await expect(trusting).resolves.toBe(true);
            expect(get(pendingWorkspaceTrust)?.dir ?? null).toBe(open ? again : null);
            pendingWorkspaceTrust.set(null);
        }
    });

    it("opening an untrusted folder puts up the question; a trusted one opens", async () => {
        Object.assign(program.table, {
            workspace_trust_status: (a: any) => ({ dir: a.dir, name: "x", trusted: a.dir === "/ok" }),
            workspaces_open_folder: (a: any) => ({ id: "w2", name: "x", projects: [], focus: a.dir }),
        });
        await expect(openProjectFolder("/new")).resolves.toBe(false);
        expect(get(pendingWorkspaceTrust)?.dir).toBe("/new");
        await expect(openProjectFolder("/ok")).resolves.toBe(true);
        expect(get(focusedProject)).toBe("/ok");
        await expect(openProjectFolder("")).resolves.toBe(false);
        expect(get(focusedProject)).toBeNull();
    });
});

describe("leaving runs", () => {
    beforeEach(() => resetTaskStores());

    it("one live task and no agent runs asks the tasks paragraph, then Switch anyway?", async () => {
        const p = fakeProgram({ agent_runs_live: [], confirm_dialog: true });
        useTaskClient(p.api);
        currentWorkspace.set(null);
        upsertTask(taskRecord({ id: 1, status: "running", repoDir: "/leaving" }));
        upsertTask(taskRecord({ id: 2, status: "running", repoDir: "/kept" }));
        upsertTask(taskRecord({ id: 3, status: "done", repoDir: "/leaving" }));
        await expect(confirmLeavingRuns(["/kept"], "switch", 0, p.api)).resolves.toBe(true);
        expect(p.calls.at(-1)).toEqual({
            name: "confirm_dialog",
            args: {
                message:
                    "Switching workspaces pauses 1 running task in the projects you are leaving. What they landed is kept, and Resume picks up from there.\n\nSwitch anyway?",
            },
        });
    });

    it("with nothing running and no decisions, it does not ask", async () => {
        const p = fakeProgram({ agent_runs_live: () => Promise.reject(new Error("down")) });
        await expect(confirmLeavingRuns([], "remove", 0, p.api)).resolves.toBe(true);
        expect(p.names()).toEqual(["agent_runs_live"]);
    });

    it.each([
        [
            "one agent run on a component",
            "remove",
            [{ loop: "testing", component: "cart" }],
            0,
            3,
            "An agent is running testing on cart in this workspace. Removing the project pauses it; what landed is kept, and the agent can continue it later.\n\nRemoving the project deletes 3 decisions the model server never took (no push rights).\n\nRemove anyway?",
        ],
        [
            "two runs, one without a loop",
            "switch",
            [{ loop: "scan" }, {}],
            2,
            0,
            "Agents are running scan on the whole project, a run in this workspace. Switching pauses them; what landed is kept, and the agent can continue them later.\n\nSwitching workspaces pauses 2 running tasks in the projects you are leaving. What they landed is kept, and Resume picks up from there.\n\nSwitch anyway?",
        ],
    ] as const)("%s", (_n, mode, runs, taskCount, decisions, text) => {
        expect(leavingMessage(mode, [...runs], taskCount, decisions)).toBe(text);
    });
});

describe("task store", () => {
    beforeEach(() => {
        resetTaskStores();
        installTaskStores();
    });

    it("a task-update for a folder outside the workspace is ignored until the folder joins", async () => {
        const p = fakeProgram({ tasks_get: () => [taskRecord({ id: 4, status: "running", repoDir: "/other" })], pipeline_get: null });
        useTaskClient(p.api);
        currentWorkspace.set({ id: "w", name: "w", projects: [projectRow("/a")], focus: "/a" });
        focusedProject.set("/a");
        await flush();
        buses["task-update"].dispatch(taskRecord({ id: 4, status: "running", repoDir: "/other" }));
        expect(get(tasks).map((t) => t.id)).toEqual([]);
        currentWorkspace.set({ id: "w", name: "w", projects: [projectRow("/a"), projectRow("/other")], focus: "/a" });
        await flush();
        expect(get(tasks).map((t) => t.id)).toEqual([4]);
    });

    it("dismissing a parent removes its finished children but keeps a running one", () => {
        const p = fakeProgram({ task_dismiss: null });
        useTaskClient(p.api);
        focusedProject.set(null);
        upsertTask(taskRecord({ id: 1, status: "done" }));
        upsertTask(taskRecord({ id: 2, parentId: 1, status: "error" }));
        upsertTask(taskRecord({ id: 3, parentId: 1, status: "running" }));
        dismissTask(1);
        expect(get(tasks).map((t) => t.id)).toEqual([3]);
        upsertTask(taskRecord({ id: 2, status: "done" }));
        expect(get(tasks).map((t) => t.id)).toEqual([3]);
        const sent = p.calls.filter((c) => c.name === "task_dismiss").map((c) => c.args.id);
        expect(sent.sort()).toEqual([1, 2]);
    });

    it("stamps finishedAt once and merges updates", () => {
        focusedProject.set(null);
        upsertTask(taskRecord({ id: 1, status: "running", kind: "survey" }));
        upsertTask(taskRecord({ id: 1, status: "done", kind: "survey" }));
        const first = get(tasks)[0].finishedAt;
        expect(first).toBeTypeOf("number");
        upsertTask(taskRecord({ id: 1, status: "done", kind: "survey", stage: "survey" }));
        expect(get(tasks)[0]).toMatchObject({ kind: "survey", stage: "survey", finishedAt: first });
        expect(get(tasks)).toHaveLength(1);
    });
});

describe("late answers", () => {
    it("of components_list are dropped when a later request was made", async () => {
        const { loadProjectComponents, projectComponents, useComponentClient } = await import("./components");
        const slow = deferred<unknown>();
        const fast = deferred<unknown>();
        const p = fakeProgram({ components_list: (a: any) => (a.repoDir === "/slow" ? slow.promise : fast.promise) });
        useComponentClient(p.api);
        const first = loadProjectComponents("/slow");
        const second = loadProjectComponents("/fast");
        fast.resolve({ components: [{ key: "new" }] });
        await second;
        slow.resolve({ components: [{ key: "old" }] });
        await first;
        expect(get(projectComponents).map((c) => c.key)).toEqual(["new"]);
    });

    it("of components_list mark the focused project's rows read; a failure with no rows kept is shown, one after them is not", async () => {
        const { loadProjectComponents, projectComponentsMeta, setScopeProject, useComponentClient } = await import("./components");
        let answer: () => unknown = () => Promise.reject(new Error("An older Studio's background process is still running for this project."));
        const p = fakeProgram({ components_list: () => answer(), component_map: { exists: true, components: [] } });
        useComponentClient(p.api);
        setScopeProject("/rows");
        expect(get(projectComponentsMeta)).toEqual({ loaded: false, error: false });
        await loadProjectComponents("/rows");
        expect(get(projectComponentsMeta)).toEqual({ loaded: false, error: "An older Studio's background process is still running for this project." });
        answer = () => ({ components: [{ key: "cart" }] });
        await loadProjectComponents("/rows");
        expect(get(projectComponentsMeta)).toEqual({ loaded: true, error: false });
        answer = () => Promise.reject(new Error("busy"));
        await loadProjectComponents("/rows");
        expect(get(projectComponentsMeta)).toEqual({ loaded: true, error: false });
        setScopeProject("/other");
        expect(get(projectComponentsMeta)).toEqual({ loaded: false, error: false });
    });
});
