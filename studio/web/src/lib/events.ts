// The event buses: one subscriber list per program event; one handler per event is
// registered with the transport when the page boots.
import { onEvent } from "./transport";
import type { AgentQuestion, LoopsChecked, TaskRecord } from "./generated/command_answers";

// "loops-checked": the project's check record with its folder.
export type LoopsCheckedEvent = LoopsChecked & { repoDir: string };

export interface Bus<T = any> {
    subscribe(fn: (payload: T) => void): () => void;
    dispatch(payload: T): void;
}

export function createBus<T = any>(): Bus<T> {
    const subscribers: Array<(payload: T) => void> = [];
    return {
        subscribe(fn) {
            subscribers.push(fn);
            return () => {
                const at = subscribers.indexOf(fn);
                if (at >= 0) subscribers.splice(at, 1);
            };
        },
        dispatch(payload) {
            for (const fn of subscribers.slice()) {
                try {
                    fn(payload);
                } catch (e) {
                    console.error("[tavix-studio]", e);
                }
            }
        },
    };
}

export const buses = {
    "task-update": createBus<TaskRecord>(),
    "task-dismissed": createBus<{ id: number }>(),
    "pipeline-update": createBus(),
    "workspace-changed": createBus(),
    "lock-changed": createBus(),
    "loops-login": createBus(),
    "loops-checked": createBus<LoopsCheckedEvent>(),
    "usage-warning": createBus(),
    "agent-asking": createBus<AgentQuestion[]>(),
    // Named by the page although nothing emits them yet.
    "agent-task": createBus(),
    "setups-paused": createBus(),
    "snapshot-available": createBus(),
} as const;

export type BusName = keyof typeof buses;

export const onTaskUpdate = buses["task-update"].subscribe;
export const onTaskDismissed = buses["task-dismissed"].subscribe;
export const onPipelineUpdate = buses["pipeline-update"].subscribe;
export const onWorkspaceChanged = buses["workspace-changed"].subscribe;
export const onLockChanged = buses["lock-changed"].subscribe;
export const onLoopsLogin = buses["loops-login"].subscribe;
export const onLoopsChecked = buses["loops-checked"].subscribe;
export const onUsageWarning = buses["usage-warning"].subscribe;
export const onAgentAsking = buses["agent-asking"].subscribe;
export const onAgentTask = buses["agent-task"].subscribe;
export const onSetupsPaused = buses["setups-paused"].subscribe;
export const onSnapshotAvailable = buses["snapshot-available"].subscribe;

let installed = false;

export function installBuses(listen: typeof onEvent = onEvent): void {
    if (installed) return;
    installed = true;
    for (const [name, bus] of Object.entries(buses)) listen(name, (payload) => bus.dispatch(payload));
}
