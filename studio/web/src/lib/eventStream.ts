// The page's event stream over HTTP: one EventSource for the page, listeners for every event
// name the page registers, and what happens when it fails. A stream that breaks reconnects by
// itself (the browser's own retry, with Last-Event-ID). One that the program refuses (a status
// other than 200: every stream it may hold is taken, or the token is wrong) is closed for good
// by the browser: it is opened again here, first after RECONNECT_MS and then after twice as long
// each time it is refused again, up to MAX_RECONNECT_MS, and meanwhile its state is "refused",
// which the page shows as a tab not following live changes.
//
// Kept apart from the transport so that a layer which shares one stream between the tabs of a
// browser can open it in one tab and hand its events to the others.

export interface EventStreamLike {
    readonly readyState: number;
    addEventListener(name: string, cb: (e: { data?: unknown }) => void): void;
    close(): void;
    onerror: ((e: unknown) => void) | null;
    onopen?: ((e: unknown) => void) | null;
}

export interface EventStreamEnv {
    EventSource?: new (url: string) => EventStreamLike;
    setTimeout: (fn: () => void, ms: number) => unknown;
    warn: (text: string) => void;
}

// "connecting" until the first stream opens; "live" while one is open; "refused" from a refusal
// until a stream opens again.
export type StreamState = "connecting" | "live" | "refused";

export const RECONNECT_MS = 1000;
export const MAX_RECONNECT_MS = 30_000;
const CLOSED = 2; // EventSource.CLOSED

export interface PageStream {
    // Adds a listener for the name to the open stream and to every later one.
    listen(name: string): void;
    state(): StreamState;
    // `cb` is told every change of state; the returned function stops it.
    onState(cb: (state: StreamState) => void): () => void;
    // Closes the stream for good, with no retry after it: the tab hands the stream to another.
    close(): void;
}

// Opens the stream at `url` (the token already in it) and hands each event's name and data to
// `deliver`. Without EventSource nothing opens and the state stays "connecting".
export function openEventStream(env: EventStreamEnv, url: string, deliver: (name: string, data: unknown) => void): PageStream {
    const names = new Set<string>();
    const watchers = new Set<(state: StreamState) => void>();
    let stream: EventStreamLike | null = null;
    let state: StreamState = "connecting";
    let refusals = 0;
    let closed = false;

    function setState(next: StreamState) {
        if (next === state) return;
        state = next;
        for (const cb of [...watchers]) cb(next);
    }

    function listenOn(s: EventStreamLike, name: string) {
        s.addEventListener(name, (e) => deliver(name, e.data));
    }

    function open() {
        if (!env.EventSource || closed) return;
        const s = new env.EventSource(url);
        stream = s;
        for (const name of names) listenOn(s, name);
        s.onopen = () => {
            if (stream !== s) return;
            refusals = 0;
            setState("live");
        };
        s.onerror = () => {
            if (s.readyState !== CLOSED || stream !== s) return; // reconnecting by itself
            env.warn("[tavix-studio] event stream closed; reconnecting");
            stream = null;
            setState("refused");
            const wait = Math.min(RECONNECT_MS * 2 ** refusals, MAX_RECONNECT_MS);
            refusals++;
            env.setTimeout(() => {
                if (stream === null && !closed) open();
            }, wait);
        };
    }

    open();
    return {
        listen(name) {
            if (names.has(name)) return;
            names.add(name);
            if (stream) listenOn(stream, name);
        },
        state: () => state,
        onState(cb) {
            watchers.add(cb);
            return () => void watchers.delete(cb);
        },
        close() {
            closed = true;
            stream?.close();
            stream = null;
        },
    };
}
