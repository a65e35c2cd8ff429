// The parts of the task and setup progress model that the shell's project tree reads:
// component phase and state, the setup step, the latest and running scan and open counts.
import { isLive, type Pipeline, type Task } from "./tasks";

export interface RegisteredRow {
    key: string;
    name?: string;
    stage?: string | null;
    modelMissing?: boolean;
    modelOutdated?: boolean;
    modelIncomplete?: boolean;
    setupCompleted?: boolean;
    inSetup?: boolean;
    [k: string]: unknown;
}

export type Phase = "modelled" | "in-setup" | "none";

const modelled = (row: RegisteredRow | undefined) => row?.modelMissing === false;

export function componentPhase(key: string, rows: RegisteredRow[], pipelines: Record<string, Pipeline>): Phase {
    const row = rows.find((r) => r.key === key);
    const pipeline = pipelines[key];
    const stage = pipeline?.stage ?? row?.stage ?? "";
    const completed = (pipeline && "setupCompleted" in pipeline ? pipeline.setupCompleted : row?.setupCompleted) === true;
    if (modelled(row) && (!stage || stage === "ready" || completed)) return "modelled";
    if (pipeline || row) return "in-setup";
    return "none";
}

export function componentState(
    key: string,
    rows: RegisteredRow[],
    pipelines: Record<string, Pipeline>,
    tasks: Task[],
): Phase {
    const phase = componentPhase(key, rows, pipelines);
    if (phase !== "in-setup") return phase;
    const pipeline = pipelines[key];
    const ownerId = pipeline?.ownerTaskId && !pipeline.agentError ? pipeline.ownerTaskId : null;
    const owner = ownerId ? tasks.find((t) => t.id === ownerId) : undefined;
    if (owner && isLive(owner)) return "in-setup";
    return modelled(rows.find((r) => r.key === key)) ? "modelled" : "none";
}

export function setupStep(
    key: string,
    rows: RegisteredRow[],
    pipelines: Record<string, Pipeline>,
    tasks: Task[],
): { title: string; step: number | null; of: number | null } {
    const pipeline = pipelines[key];
    const owner = pipeline?.ownerTaskId ? tasks.find((t) => t.id === pipeline.ownerTaskId) : undefined;
    const todos = owner?.todos ?? [];
    const at = todos.findIndex((t) => t.status === "in_progress" || t.status === "in-progress");
    if (owner && at >= 0) return { title: todos[at].subject ?? "", step: at + 1, of: todos.length };
    const stage = pipeline?.stage ?? rows.find((r) => r.key === key)?.stage ?? "";
    return { title: String(stage).replace(/[-_]/g, " "), step: null, of: null };
}

export function latestTask(tasks: Task[], folder: string | null, test: (t: Task) => boolean): Task | null {
    let best: Task | null = null;
    for (const t of tasks) {
        if (!test(t) || (t.repoDir && t.repoDir !== folder)) continue;
        if (!best || (t.startedAt ?? 0) > (best.startedAt ?? 0)) best = t;
    }
    return best;
}

export const isScanTask = (t: Task) => t.kind === "scan";

export function runningScan(tasks: Task[], folder: string | null): Task | null {
    const latest = latestTask(tasks, folder, isScanTask);
    return latest && isLive(latest) ? latest : null;
}

export function openCount(found: unknown, fixed: unknown): number {
    const f = typeof found === "number" ? Math.max(0, found) : 0;
    const x = typeof fixed === "number" ? Math.max(0, fixed) : 0;
    return Math.max(0, f - x);
}
