// Live and finished tasks and the component pipelines of the open workspace.
import { derived, get, writable } from "svelte/store";
import { api as defaultApi, type Api } from "./api";
import { onAgentTask, onLockChanged, onPipelineUpdate, onTaskDismissed, onTaskUpdate } from "./events";
import { oneReadAtATime } from "./reads";
import { currentWorkspace, focusedProject } from "./workspace";
import type { ComponentPipeline, NewComponentPipeline, PipelineState, TaskRecord } from "./generated/command_answers";

// A task as the program sends it, with what the page adds: when it saw it end, and its output.
export interface Task extends TaskRecord {
    // Opaque on purpose: each step of a run merges members of its own into it.
    result: any;
    finishedAt?: number;
    lines?: Array<{ text: string; stream: string }>;
}

// A component pipeline's state, as pipeline_get answers it and "pipeline-update" carries it.
export type Pipeline = PipelineState;
// A state that read: the component's record, or the new component's stage.
export type ReadPipeline = ComponentPipeline | NewComponentPipeline;
export const readPipeline = (p: Pipeline | null | undefined): ReadPipeline | undefined => (p && !("error" in p) ? p : undefined);
// The component's name, empty when the state has none.
export const pipelineName = (p: Pipeline | null | undefined): string => (p && "name" in p ? p.name : "");

export const FINISHED = new Set<string>(["done", "error", "stopped"]);
export const isLive = (t: { status?: string } | null | undefined) => t?.status === "running";

export const tasks = writable<Task[]>([]);
export const pipelines = writable<Record<string, Pipeline>>({});
export const pipelinesByRef = writable<Record<string, Pipeline>>({});

let client: Api = defaultApi;
export function useTaskClient(api: Api): void {
    client = api;
}

// A component's pipeline is read again on every task list and every lock that changes: one read
// of each at a time.
const pipelineReads = oneReadAtATime<Pipeline>();
const readPipelineOf = (dir: string, key: string) => pipelineReads(JSON.stringify([dir, key]), () => client.pipelineGet(dir, key));

// The member folders: the workspace's projects plus the focused project.
export const memberFolders = derived([currentWorkspace, focusedProject], ([w, focus]) => {
    const set = new Set<string>((w?.projects ?? []).map((p) => p.dir));
    if (focus) set.add(focus);
    return set;
});

function belongs(folder: string | null | undefined): boolean {
    if (!folder) return true;
    if (!get(focusedProject)) return true;
    return get(memberFolders).has(folder);
}

export const refOf = (dir: string, key: string) => `${dir}#${key}`;

const dismissed = new Set<number>();
// Pipeline keys of the focused project seen so far, with the last stage of each.
const rememberedStages = new Map<string, string | null>();
const endWaiters = new Map<number, Array<(t: Task) => void>>();
// Called when the focused project's components must be read again (set by the component stores).
let reloadFocusedComponents: () => void = () => {};
export function onFocusedStageChange(fn: () => void): void {
    reloadFocusedComponents = fn;
}

function stamp(task: Task): Task {
    if (task.status && FINISHED.has(task.status) && task.finishedAt === undefined) return { ...task, finishedAt: Date.now() };
    return task;
}

function settleWaiters(task: Task) {
    if (!task.status || !FINISHED.has(task.status)) return;
    const waiting = endWaiters.get(task.id);
    if (!waiting) return;
    endWaiters.delete(task.id);
    for (const w of waiting) w(task);
}

export function upsertTask(task: TaskRecord): void {
    const id = task.id;
    if (dismissed.has(id)) return;
    if (!belongs(task.repoDir)) return;
    let stored: Task | undefined;
    tasks.update((list) => {
        const at = list.findIndex((t) => t.id === id);
        if (at < 0) {
            stored = stamp({ ...task, lines: [] });
            return [stored, ...list];
        }
        stored = stamp({ ...list[at], ...task });
        const next = list.slice();
        next[at] = stored;
        return next;
    });
    if (stored) settleWaiters(stored);
}

export async function stopTask(id: number): Promise<void> {
    try {
        await client.taskStop(id);
    } catch {
        return;
    }
    tasks.update((list) => list.map((t) => (t.id === id ? { ...t, status: "stopped", finishedAt: t.finishedAt ?? Date.now() } : t)));
    const t = get(tasks).find((x) => x.id === id);
    if (t) settleWaiters(t);
}

export function dismissTask(id: number): void {
    const gone = get(tasks).filter((t) => (t.id === id || t.parentId === id) && t.status !== "running");
    const ids = new Set(gone.map((t) => t.id));
    for (const x of ids) dismissed.add(x);
    tasks.update((list) => list.filter((t) => !ids.has(t.id)));
    for (const x of ids) client.taskDismiss(x).catch(() => {});
}

export function awaitTaskEnd(id: number): Promise<Task> {
    const held = get(tasks).find((t) => t.id === id);
    if (held?.status && FINISHED.has(held.status)) return Promise.resolve(held);
    return new Promise((resolve) => {
        const list = endWaiters.get(id) ?? [];
        list.push(resolve);
        endWaiters.set(id, list);
    });
}

export function putPipeline(record: Pipeline | null | undefined): void {
    if (!record || typeof record.key !== "string" || !record.key) return;
    pipelines.update((m) => ({ ...m, [record.key]: record }));
}

let reloadCounter = 0;

export async function reloadTasks(): Promise<void> {
    const mine = ++reloadCounter;
    let list: TaskRecord[];
    try {
        list = await client.tasksGet();
    } catch {
        return;
    }
    if (mine !== reloadCounter) return;
    for (const t of list) upsertTask(t);
    const focus = get(focusedProject);
    const members = get(memberFolders);
    const seen = new Set<string>();
    const fetches: Promise<void>[] = [];
    for (const t of get(tasks)) {
        if (!t.component) continue;
        const dir = t.repoDir || focus;
        if (!dir) continue;
        const ref = refOf(dir, t.component);
        if (seen.has(ref)) continue;
        seen.add(ref);
        const key = t.component;
        fetches.push(
            readPipelineOf(dir, key).then(
                (p: Pipeline) => {
                    if (!p || typeof p !== "object") return;
                    if (members.has(dir)) pipelinesByRef.update((m) => ({ ...m, [ref]: p }));
                    if (dir === get(focusedProject)) {
                        putPipeline({ ...p, key: p.key || key });
                        rememberedStages.set(key, readPipeline(p)?.stage ?? null);
                    }
                },
                () => {},
            ),
        );
    }
    await Promise.all(fetches);
}

function onPipeline(record: Pipeline | null | undefined) {
    if (!record || typeof record.key !== "string" || !record.key) return;
    const dir = readPipeline(record)?.repoDir;
    if (dir && get(memberFolders).has(dir)) pipelinesByRef.update((m) => ({ ...m, [refOf(dir, record.key)]: record }));
    const focus = get(focusedProject);
    if (!dir || dir === focus) {
        putPipeline(record);
        const before = rememberedStages.has(record.key) ? rememberedStages.get(record.key) : undefined;
        const stage = readPipeline(record)?.stage ?? null;
        rememberedStages.set(record.key, stage);
        if (before !== stage) reloadFocusedComponents();
    }
}

async function onLock(event: { repoDir?: string | null } | null) {
    const dir = event?.repoDir;
    const focus = get(focusedProject);
    if (dir && dir !== focus) return;
    if (!focus) return;
    for (const key of [...rememberedStages.keys()]) {
        readPipelineOf(focus, key).then(
            (p: Pipeline) => {
                if (p && typeof p === "object" && get(focusedProject) === focus) putPipeline({ ...p, key: p.key || key });
            },
            () => {},
        );
    }
}

// ---- output lines of agent tasks ----------------------------------------------------------

// A task keeps its newest lines once it holds too many, so a chatty run cannot grow the page.
export const MAX_TASK_LINES = 800;
export const KEPT_TASK_LINES = 600;

const pendingLines = new Map<number, Array<{ text: string; stream: string }>>();
let lineFrame: unknown = null;
let scheduleFrame: (fn: () => void) => unknown = (fn) => (typeof requestAnimationFrame === "function" ? requestAnimationFrame(fn) : setTimeout(fn, 16));
export function useFrameScheduler(fn: (cb: () => void) => unknown): void {
    scheduleFrame = fn;
}

export function flushTaskLines(): void {
    lineFrame = null;
    if (pendingLines.size === 0) return;
    const batch = new Map(pendingLines);
    pendingLines.clear();
    tasks.update((list) =>
        list.map((t) => {
            const more = batch.get(t.id);
            if (!more) return t;
            let lines = [...(t.lines ?? []), ...more];
            if (lines.length > MAX_TASK_LINES) lines = lines.slice(-KEPT_TASK_LINES);
            return { ...t, lines };
        }),
    );
}

// Nothing in the program sends "agent-task": its payload is read member by member.
export function onAgentTaskEvent(payload: unknown): void {
    if (payload === null || typeof payload !== "object") return;
    const e = payload as { id?: unknown; kind?: unknown; line?: unknown };
    if (e.id === undefined || e.id === null) return;
    const id = Number(e.id);
    if (e.kind === "line" || e.kind === "stderr") {
        const list = pendingLines.get(id) ?? [];
        list.push({ text: String(e.line ?? ""), stream: e.kind });
        pendingLines.set(id, list);
        if (lineFrame === null) lineFrame = scheduleFrame(flushTaskLines);
        return;
    }
    // Any other kind delivers what was collected at once.
    flushTaskLines();
}

// A new fragment: finished tasks opened from it are dropped, except those of task pages.
export function dropTasksOf(hash: string): void {
    tasks.update((list) => list.filter((t) => !(t.status && FINISHED.has(t.status) && t.contextHash === hash && !String(hash).startsWith("#task/"))));
}

let installed = false;

export function installTaskStores(): void {
    if (installed) return;
    installed = true;
    onTaskUpdate((t) => upsertTask(t));
    onTaskDismissed((e) => {
        dismissed.add(e.id);
        tasks.update((list) => list.filter((t) => t.id !== e.id));
    });
    onPipelineUpdate((p) => onPipeline(p));
    onAgentTask((e) => onAgentTaskEvent(e));
    onLockChanged((e) => void onLock(e));

    let lastMembers = "";
    let lastFocus: string | null | undefined;
    memberFolders.subscribe((members) => {
        const focus = get(focusedProject);
        const key = [...members].sort().join("\n");
        const focusChanged = focus !== lastFocus;
        if (focusChanged) {
            lastFocus = focus;
            pipelines.set({});
            rememberedStages.clear();
        }
        if (key === lastMembers && !focusChanged) return;
        lastMembers = key;
        tasks.update((list) => list.filter((t) => belongs(t.repoDir)));
        pipelinesByRef.update((m) => {
            const out: Record<string, Pipeline> = {};
            for (const [ref, p] of Object.entries(m)) {
                if ([...members].some((dir) => ref.startsWith(dir + "#"))) out[ref] = p;
            }
            return out;
        });
        void reloadTasks();
    });
}

// For tests: forget what the module remembers between pages.
export function resetTaskStores(): void {
    tasks.set([]);
    pipelines.set({});
    pipelinesByRef.set({});
    dismissed.clear();
    rememberedStages.clear();
    endWaiters.clear();
    pendingLines.clear();
    lineFrame = null;
}
