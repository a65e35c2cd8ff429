// One event stream per browser. A browser keeps at most six HTTP/1.1 connections to one host,
// and an event stream holds one for as long as its tab is open: with a stream per tab, the sixth
// tab left no connection for any command of any tab. So the tabs of one browser on one served
// instance share one stream: the tab that holds the Web Lock named for the instance opens it and
// relays every event over a BroadcastChannel of the same name to the other tabs; when that tab
// closes, its lock goes to the tab that asked next, which opens the stream in its turn. The tabs
// tell the holder which events they listen for, and the holder tells them whether its stream is
// following the program's live changes. A browser without Web Locks or BroadcastChannel gives each
// tab its own stream, as before.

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
}

// What the tab's transport does for the share.
export interface ShareHooks {
    // Opens this tab's own stream: it holds the browser's stream now.
    open(): void;
    // Makes this tab's stream listen for an event another tab listens for.
    listenFor(name: string): void;
    // An event another tab's stream received, as its data text.
    deliver(name: string, data: string): void;
    // Whether the stream that this tab follows is following the program's live changes.
    following(live: boolean): void;
}

export interface EventShare {
    // Whether this tab holds the browser's stream.
    readonly holding: boolean;
    // This tab listens for the event: the tab holding the stream is told.
    listen(name: string): void;
    // The holder relays an event its stream received to the other tabs.
    relay(name: string, data: string): void;
    // The holder tells the other tabs whether its stream follows live changes.
    state(live: boolean): void;
    // The holder's stream closed: the stream goes to the next tab that asks (another tab's may
    // work where this one's failed: a tab of an earlier instance at the same address, say), and
    // this tab asks again.
    pass(): void;
}

type Message = { kind: "event"; name: string; data: string } | { kind: "names"; names: string[] } | { kind: "state"; live: boolean } | { kind: "who" };

function message(data: unknown): Message | null {
    if (data === null || typeof data !== "object") return null;
    const m = data as Record<string, unknown>;
    if (m.kind === "event" && typeof m.name === "string" && typeof m.data === "string") return { kind: "event", name: m.name, data: m.data };
    if (m.kind === "names" && Array.isArray(m.names)) return { kind: "names", names: m.names.filter((n): n is string => typeof n === "string") };
    if (m.kind === "state" && typeof m.live === "boolean") return { kind: "state", live: m.live };
    if (m.kind === "who") return { kind: "who" };
    return null;
}

// The channel's and the lock's name. Both belong to the page's origin, so the tabs of one
// address share: a tab opened from the printed address holds the token, one opened by hand later
// has only the cookie, and both talk to the same instance.
export const SHARE_NAME = "tavix-studio-events";

// The share of this tab, or none when the browser lacks what it needs (each tab then opens its own
// stream). Asks for the lock at once: the first tab of a browser opens the stream straight away.
export function shareEvents(env: Partial<ShareEnv> | undefined, name: string, hooks: ShareHooks): EventShare | null {
    if (!env?.channel || !env.locks) return null;
    let channel: ChannelLike;
    try {
        channel = env.channel(name);
    } catch {
        return null;
    }
    let holding = false;
    // Holding a stream of its own without the lock: no other tab listens to this one.
    let alone = false;
    let live = true;
    const mine = new Set<string>();
    const carried = new Set<string>();
    const post = (m: Message) => {
        try {
            channel.postMessage(m);
        } catch {
            // a closing page's channel: nobody left to tell
        }
    };
    const carry = (names: string[]) => {
        for (const n of names) {
            if (carried.has(n)) continue;
            carried.add(n);
            hooks.listenFor(n);
        }
    };
    channel.addEventListener("message", (e) => {
        const m = message(e.data);
        if (!m || alone) return;
        if (holding) {
            if (m.kind === "names") {
                carry(m.names);
                post({ kind: "state", live });
            }
            return;
        }
        if (m.kind === "event") hooks.deliver(m.name, m.data);
        else if (m.kind === "state") hooks.following(m.live);
        else if (m.kind === "who") post({ kind: "names", names: [...mine] });
    });
    const share: EventShare = {
        get holding() {
            return holding;
        },
        listen(n) {
            if (mine.has(n)) return;
            mine.add(n);
            if (holding) carry([n]);
            else post({ kind: "names", names: [n] });
        },
        relay(n, data) {
            if (holding && !alone) post({ kind: "event", name: n, data });
        },
        state(now) {
            live = now;
            if (holding && !alone) post({ kind: "state", live: now });
        },
        pass: () => {},
    };
    // Held until the tab closes (the browser lets it go then) or its stream closes (`pass`).
    let release: (() => void) | null = null;
    const ask = () =>
        env
            .locks!.request(name, () => {
                holding = true;
                carry([...mine]);
                hooks.open();
                post({ kind: "who" });
                return new Promise<void>((done) => (release = done));
            })
            .catch(() => {
                // No lock after all (a page without its storage): a stream of its own, shared with none.
                alone = true;
                holding = true;
                hooks.open();
            });
    share.pass = () => {
        if (!holding || alone) {
            if (alone) hooks.open();
            return;
        }
        holding = false;
        const done = release;
        release = null;
        done?.();
        void ask();
    };
    void ask();
    return share;
}

// The browser's own channel and locks, when it has both.
export function browserShare(): Partial<ShareEnv> | undefined {
    if (typeof window === "undefined") return undefined;
    const w = window as unknown as { BroadcastChannel?: new (name: string) => ChannelLike; navigator?: { locks?: LocksLike } };
    const Channel = w.BroadcastChannel;
    const locks = w.navigator?.locks;
    if (!Channel || !locks) return undefined;
    return { channel: (n) => new Channel(n), locks };
}
