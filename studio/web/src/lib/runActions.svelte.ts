// The stop, retry and dismissal buttons of a list of runs: the ids whose action is in flight
// (their buttons wait for the answer, and a second press does nothing) and the message of the
// last action that failed, cleared when the next one starts.
import { messageOf } from "./signIn";

export interface RunActions {
    readonly pending: ReadonlySet<number>;
    error: string;
    // Runs `fn` for the run of that id unless an action of it is in flight.
    act(id: number, fn: () => unknown): Promise<void>;
}

export function runActions(): RunActions {
    let pending = $state(new Set<number>());
    let error = $state("");
    return {
        get pending() {
            return pending;
        },
        get error() {
            return error;
        },
        set error(text: string) {
            error = text;
        },
        async act(id, fn) {
            if (pending.has(id)) return;
            error = "";
            pending = new Set([...pending, id]);
            try {
                await fn();
            } catch (e) {
                error = messageOf(e);
            } finally {
                const next = new Set(pending);
                next.delete(id);
                pending = next;
            }
        },
    };
}
