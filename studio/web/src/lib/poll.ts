// A request asked again a fixed time after each answer: never two at once, and nothing more
// once stopped (its screen went away). A late answer after stop is ignored by the caller's check.
export interface Poller {
    kick(): void;
    stop(): void;
    readonly stopped: boolean;
}

type Schedule = (fn: () => void, ms: number) => unknown;
type Cancel = (handle: unknown) => void;

export function pollAfterAnswer(
    ask: () => Promise<unknown>,
    ms: number,
    schedule: Schedule = (fn, t) => setTimeout(fn, t),
    cancel: Cancel = (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
): Poller {
    let running = false;
    let stopped = false;
    let timer: unknown = null;
    const clear = () => {
        if (timer !== null) cancel(timer);
        timer = null;
    };
    async function run() {
        clear();
        if (stopped || running) return;
        running = true;
        try {
            await ask();
        } catch {
            // the caller's ask keeps its own failure state
        } finally {
            running = false;
        }
        if (!stopped) timer = schedule(run, ms);
    }
    return {
        kick: () => void run(),
        stop() {
            stopped = true;
            clear();
        },
        get stopped() {
            return stopped;
        },
    };
}
