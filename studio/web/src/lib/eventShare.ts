// One event stream per browser. A browser keeps at most six HTTP/1.1 connections to one host,
// and an event stream holds one for as long as its tab is open: with a stream per tab, the sixth
// tab left no connection for any command of any tab. So the tabs of one browser share one stream:
// the tab that holds the Web Lock SHARE_NAME opens it (eventStream.ts) and relays every event over
// the BroadcastChannel of that name to the other tabs; when that tab closes, the lock goes to the
// tab that asked next, which opens the stream in its turn. The tabs tell the holder which events
// they listen for, and the holder tells them the stream's state. A stream the program refuses is
// closed and, after the back-off of its refusals so far, handed to the next tab: a tab of an earlier
// instance at the same address, whose token the program refuses, never keeps the others from a
// stream that would work. A browser without Web Locks or BroadcastChannel gives each tab its own
// stream, as before.
import { MAX_RECONNECT_MS, RECONNECT_MS, type PageStream, type StreamState } from "./eventStream";

// The channel's and the lock's name. Both belong to the page's origin, so the tabs of one address
// share: a tab opened from the printed address holds the token, one opened by hand later has only
// the cookie, and both talk to the same instance.
export const SHARE_NAME = "tavix-studio-events";

// The parts of BroadcastChannel and of navigator.locks used here; tests hand in fakes.
export interface ChannelLike {
    postMessage(message: unknown): void;
    addEventListener(type: "message", listener: (e: { data: unknown }) => void): void;
    close(): void;
}
export interface LocksLike {
    request(name: string, granted: () => Promise<unknown>): Promise<unknown>;
}
export interface ShareEnv {
    channel: (name: string) => ChannelLike;
    locks: LocksLike;
    setTimeout: (fn: () => void, ms: number) => unknown;
}

type Message =
    | { kind: "event"; name: string; data: string }
    | { kind: "names"; names: string[] }
    | { kind: "state"; state: StreamState; refusals: number }
    | { kind: "who" };

const STATES: ReadonlySet<string> = new Set(["connecting", "live", "refused"]);

function message(data: unknown): Message | null {
    if (data === null || typeof data !== "object") return null;
    const m = data as Record<string, unknown>;
    if (m.kind === "event" && typeof m.name === "string" && typeof m.data === "string") return { kind: "event", name: m.name, data: m.data };
    if (m.kind === "names" && Array.isArray(m.names)) return { kind: "names", names: m.names.filter((n): n is string => typeof n === "string") };
    if (m.kind === "state" && typeof m.state === "string" && STATES.has(m.state) && typeof m.refusals === "number")
        return { kind: "state", state: m.state as StreamState, refusals: m.refusals };
    if (m.kind === "who") return { kind: "who" };
    return null;
}

// The page's stream as this tab sees it: the browser's shared stream, or none when the browser
// lacks what sharing needs (the caller then opens a stream of its own). `open` opens this tab's
// own stream, handing each event to the function it is given; `deliver` takes the events another
// tab relays. Asks for the lock at once: the first tab of a browser opens the stream straight away.
export function sharedStream(
    env: Partial<ShareEnv> | undefined,
    open: (deliver: (name: string, data: unknown) => void) => PageStream,
    deliver: (name: string, data: unknown) => void,
): PageStream | null {
    if (!env?.channel || !env.locks || !env.setTimeout) return null;
    const { locks, setTimeout } = env;
    let channel: ChannelLike;
    try {
        channel = env.channel(SHARE_NAME);
    } catch {
        return null;
    }
    const mine = new Set<string>();
    const carried = new Set<string>(); // every tab's names, while this tab holds the stream
    const watchers = new Set<(state: StreamState) => void>();
    let state: StreamState = "connecting";
    let refusals = 0; // of the browser's stream in a row, whichever tab held it
    let own: PageStream | null = null;
    let release: (() => void) | null = null;
    let alone = false; // a stream of its own without the lock: no tab relays to or from it

    const post = (m: Message) => {
        try {
            channel.postMessage(m);
        } catch {
            // a closing page's channel: nobody left to tell
        }
    };
    const setState = (next: StreamState) => {
        if (next === state) return;
        state = next;
        for (const cb of [...watchers]) cb(next);
    };
    const carry = (names: Iterable<string>) => {
        for (const n of names) {
            if (carried.has(n)) continue;
            carried.add(n);
            own?.listen(n);
        }
    };

    channel.addEventListener("message", (e) => {
        const m = message(e.data);
        if (!m || alone) return;
        if (own) {
            if (m.kind === "names") {
                carry(m.names);
                post({ kind: "state", state, refusals });
            }
            return;
        }
        if (m.kind === "event") deliver(m.name, m.data);
        else if (m.kind === "state") {
            refusals = m.refusals;
            setState(m.state);
        } else if (m.kind === "who") post({ kind: "names", names: [...mine] });
    });

    // This tab's own stream: its events go to this tab and to the others, its state to all.
    function hold() {
        const stream = open((name, data) => {
            deliver(name, data);
            if (typeof data === "string" && !alone) post({ kind: "event", name, data });
        });
        own = stream;
        for (const n of mine) carried.add(n);
        for (const n of carried) stream.listen(n);
        stream.onState((now) => {
            if (own !== stream) return;
            if (now === "live") refusals = 0;
            if (now === "refused") refusals++;
            setState(now);
            if (alone) return;
            post({ kind: "state", state: now, refusals });
            if (now === "refused") pass(stream);
        });
        if (!alone) post({ kind: "who" });
    }

    // Refused: the stream goes, and after the back-off the lock goes to the next tab that asked
    // (this one again when it is the only one).
    function pass(stream: PageStream) {
        stream.close();
        own = null;
        const wait = Math.min(RECONNECT_MS * 2 ** (refusals - 1), MAX_RECONNECT_MS);
        setTimeout(() => {
            const done = release;
            release = null;
            done?.();
            ask();
        }, wait);
    }

    function ask() {
        locks
            .request(SHARE_NAME, () => {
                hold();
                // Held until the tab closes (the browser lets it go then) or its stream is refused.
                return new Promise<void>((done) => (release = done));
            })
            .catch(() => {
                // No lock after all (a page without its storage): a stream of its own, shared with none.
                if (own) return;
                alone = true;
                hold();
            });
    }
    ask();

    return {
        listen(name) {
            if (mine.has(name)) return;
            mine.add(name);
            if (own) carry([name]);
            else if (!alone) post({ kind: "names", names: [name] });
        },
        state: () => state,
        onState(cb) {
            watchers.add(cb);
            return () => void watchers.delete(cb);
        },
        close() {
            own?.close();
            own = null;
            channel.close();
        },
    };
}

// The browser's own channel and locks, when it has both.
export function browserShare(): Partial<ShareEnv> | undefined {
    if (typeof window === "undefined") return undefined;
    const w = window as unknown as { BroadcastChannel?: new (name: string) => ChannelLike; navigator?: { locks?: LocksLike } };
    const Channel = w.BroadcastChannel;
    const locks = w.navigator?.locks;
    if (!Channel || !locks) return undefined;
    return { channel: (n) => new Channel(n), locks, setTimeout: (fn, ms) => window.setTimeout(fn, ms) };
}
