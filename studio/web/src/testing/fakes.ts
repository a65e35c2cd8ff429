// Test doubles: a command table answering by name, and helpers to wait for the page's promises.
import { createApi, createWorkspacesApi, type PageActions } from "../lib/api";
import type { ComponentPipeline, ComponentRecord, ProjectRow, TaskRecord, TaskTodo } from "../lib/generated/command_answers";
import type { ComponentReport } from "../lib/report";
import { toInvokeError } from "../lib/transport";
import unmodelledComponent from "./component_record.json";

export type Answer = unknown | ((args: any) => unknown);

export interface Call {
    name: string;
    args: Record<string, unknown>;
}

export function fakeProgram(table: Record<string, Answer> = {}) {
    const calls: Call[] = [];
    const invoke = async (name: string, args: Record<string, unknown> = {}) => {
        calls.push({ name, args });
        if (!(name in table)) throw { error: `command ${name} not found` };
        const a = table[name];
        try {
            return typeof a === "function" ? await (a as (x: any) => unknown)(args) : a;
        } catch (e) {
            // as the real transport does: every failure reaches callers as one error type
            throw toInvokeError(name, e);
        }
    };
    const page: PageActions & { picks: unknown[]; confirms: string[]; opened: string[] } = {
        picks: [],
        confirms: [],
        opened: [],
        pick: async (o) => {
            page.picks.push(o);
            return "/picked";
        },
        confirm: async (m) => {
            page.confirms.push(m);
            return true;
        },
        openWindow: (u) => void page.opened.push(u),
    };
    const api = createApi(invoke, page);
    const ws = createWorkspacesApi(invoke);
    return { calls, invoke, api, ws, page, table, names: () => calls.map((c) => c.name) };
}

// A workspace's project row as the program lists it: an existing folder named after its last
// component, with what the test gives.
export function projectRow(dir: string, given: Partial<ProjectRow> = {}): ProjectRow {
    return { dir, name: dir.split("/").pop() || dir, missing: false, projectKey: `key:${dir}`, ...given };
}

// A task as the program sends it: a running loops task of no stage, with what the test gives.
export function taskRecord(given: Partial<TaskRecord> & { id: number }): TaskRecord {
    return {
        activity: [],
        code: null,
        command: "",
        component: null,
        contextHash: "",
        kind: "task",
        owned: false,
        parentId: null,
        repoDir: "",
        result: null,
        returnHash: "",
        stage: null,
        startedAt: 0,
        status: "running",
        title: "",
        todos: [],
        tool: "loops",
        ...given,
    };
}

// A component as the program lists it: an unmodelled, untouched scan row
// (component_record.json, which the browser tests' fake studio reads too), with what the test
// gives.
export function componentRecord(given: Partial<ComponentRecord> & { key: string }): ComponentRecord {
    return { ...(structuredClone(unmodelledComponent) as Omit<ComponentRecord, "key">), ...given };
}

// One step of a task's checklist, pending unless the test says otherwise.
export function todo(given: Partial<TaskTodo>): TaskTodo {
    return { activeForm: "", id: "0", loop: "", stage: "", status: "pending", subject: "", ...given };
}

export const flush = () => new Promise((r) => setTimeout(r, 0));

export function deferred<T>() {
    let resolve!: (v: T) => void;
    let reject!: (e: unknown) => void;
    const promise = new Promise<T>((a, b) => {
        resolve = a;
        reject = b;
    });
    return { promise, resolve, reject };
}

// A transport over the fake program, for views that use the page's own clients.
export function fakeTransport(program: ReturnType<typeof fakeProgram>) {
    return {
        mode: "browser" as const,
        insideDesktop: false,
        hasToken: () => false,
        invokeCommand: program.invoke,
        onEvent: () => () => {},
        onStreamState: () => () => {},
        setZoom: async () => {},
    };
}

// A component's pipeline as the program answers it: the component's record, in no folder and
// owned by no task, with what the test gives.
export function componentPipeline(given: Partial<ComponentPipeline> & { key: string }): ComponentPipeline {
    return {
        ...componentRecord({ key: given.key }),
        kind: "component",
        repoDir: "",
        steps: ["generate", "ready"],
        ownerTaskId: null,
        navigate: null,
        ...given,
    };
}

// The few members every component report has, and what a test gives it.
export const componentReport = (over: Record<string, unknown> = {}): ComponentReport =>
    ({
        bugs: [],
        transitionRules: null,
        correctness: { invariants: [], budget: { samples: 1000, maxSteps: 20 } },
        showCoverage: false,
        ruleDetail: { rules: {} },
        ...over,
    }) as ComponentReport;
