// The event buses: one subscriber list per program event; one handler per event is
// registered with the transport when the page boots. Each bus carries the payload the
// program's list of events names (generated/events.ts).
import type { LoopsCheckedEvent, ProgramEvents } from "./generated/events";
import { onEvent } from "./transport";

export type { LoopsCheckedEvent };

// The events the page listens for: the program's, and three it names although nothing in the
// program sends them (their payloads have no description, so the page reads them as unknown).
export type PageEvents = ProgramEvents & {
    "agent-task": unknown;
    "setups-paused": unknown;
    "snapshot-available": unknown;
};

export interface Bus<T> {
    subscribe(fn: (payload: T) => void): () => void;
    dispatch(payload: T): void;
}

export function createBus<T>(): Bus<T> {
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

const bus = <K extends keyof PageEvents>() => createBus<PageEvents[K]>();

export const buses = {
    "task-update": bus<"task-update">(),
    "task-dismissed": bus<"task-dismissed">(),
    "pipeline-update": bus<"pipeline-update">(),
    "workspace-changed": bus<"workspace-changed">(),
    "lock-changed": bus<"lock-changed">(),
    "loops-login": bus<"loops-login">(),
    "loops-checked": bus<"loops-checked">(),
    "usage-warning": bus<"usage-warning">(),
    "agent-asking": bus<"agent-asking">(),
    "agent-task": bus<"agent-task">(),
    "setups-paused": bus<"setups-paused">(),
    "snapshot-available": bus<"snapshot-available">(),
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

// A handler of one of the page's events, given the payload as the program's list types it.
export function onPageEvent<K extends keyof PageEvents>(name: K, handler: (payload: PageEvents[K]) => void, listen: typeof onEvent = onEvent): () => void {
    // The program writes each event's payload from the description its list names.
    return listen(name, (payload) => handler(payload as PageEvents[K]));
}

export function installBuses(listen: typeof onEvent = onEvent): void {
    if (installed) return;
    installed = true;
    for (const name of Object.keys(buses) as BusName[]) {
        const target: Bus<unknown> = buses[name];
        onPageEvent(name, (payload) => target.dispatch(payload), listen);
    }
}
