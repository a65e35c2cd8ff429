import { describe, expect, it } from "vitest";
import type { ChannelLike } from "./eventShare";
import { createTransport, type EventStreamLike, type TransportEnv } from "./transport";

// A browser's tabs: one BroadcastChannel hub and one lock manager (each lock granted to its askers
// in turn), each tab's transport with its own event streams. Closing a tab closes its channels and
// lets its locks go, as the browser does.
function browser() {
    interface Member {
        tab: number;
        name: string;
        listeners: Array<(e: { data: unknown }) => void>;
    }
    const members = new Set<Member>();
    const waiting: Array<{ tab: number; name: string; granted: () => Promise<unknown> }> = [];
    const held = new Map<string, number>();
    const streams: Stream[] = [];
    const timers: Array<() => void> = [];
    class Stream implements EventStreamLike {
        readyState = 1;
        onerror: ((e: unknown) => void) | null = null;
        listeners = new Map<string, Array<(e: { data?: unknown }) => void>>();
        tab = -1;
        constructor(readonly url: string) {
            streams.push(this);
        }
        addEventListener(name: string, cb: (e: { data?: unknown }) => void) {
            this.listeners.set(name, [...(this.listeners.get(name) ?? []), cb]);
        }
        close() {}
        send(name: string, data: string) {
            for (const cb of this.listeners.get(name) ?? []) cb({ data });
        }
        fail() {
            this.readyState = 2;
            this.onerror?.({});
        }
    }
    const grant = () => {
        for (const w of [...waiting]) {
            if (held.has(w.name)) continue;
            waiting.splice(waiting.indexOf(w), 1);
            held.set(w.name, w.tab);
            void w.granted().then(() => {
                if (held.get(w.name) === w.tab) held.delete(w.name);
                grant();
            });
        }
    };
    const tabs: Array<{ closed: boolean; got: string[]; live: boolean[] }> = [];
    function open(token = "tok") {
        const tab = tabs.length;
        const me = { closed: false, got: [] as string[], live: [] as boolean[] };
        tabs.push(me);
        const channel = (name: string): ChannelLike => {
            const member: Member = { tab, name, listeners: [] };
            members.add(member);
            return {
                postMessage(m) {
                    for (const other of members)
                        if (other !== member && other.name === name) {
                            const data = structuredClone(m);
                            queueMicrotask(() => other.listeners.forEach((l) => l({ data })));
                        }
                },
                addEventListener: (_type, l) => void member.listeners.push(l),
                close: () => void members.delete(member),
            };
        };
        const locks = {
            request(name: string, granted: () => Promise<unknown>) {
                waiting.push({ tab, name, granted });
                queueMicrotask(grant);
                return new Promise(() => {});
            },
        };
        const env: TransportEnv = {
            location: { pathname: "/", search: `?token=${token}`, hash: "" },
            history: { replaceState: () => {} },
            fetch: async () => ({ status: 200, ok: true, text: async () => "null" }),
            EventSource: class extends Stream {
                constructor(url: string) {
                    super(url);
                    this.tab = tab;
                }
            },
            share: { channel, locks },
            following: (live) => void me.live.push(live),
            setTimeout: (fn) => void timers.push(fn),
            warn: () => {},
        };
        const t = createTransport(env);
        return {
            listen(name: string) {
                t.onEvent(name, (p) => me.got.push(`${name} ${JSON.stringify(p)}`));
            },
            close() {
                me.closed = true;
                for (const m of [...members]) if (m.tab === tab) members.delete(m);
                for (const [name, owner] of held) if (owner === tab) held.delete(name);
                for (const w of [...waiting]) if (w.tab === tab) waiting.splice(waiting.indexOf(w), 1);
                grant();
            },
            got: me.got,
            live: me.live,
        };
    }
    const live = () => streams.filter((s) => !tabs[s.tab].closed);
    const later = () => timers.splice(0).forEach((fn) => fn());
    return { open, streams, live, later };
}

const settle = async () => {
    for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
};

describe("one event stream per browser", () => {
    it("ten tabs hold one stream; every tab gets each event it listens for, also one the holder does not", async () => {
        const b = browser();
        const tabs = Array.from({ length: 10 }, () => b.open());
        for (const t of tabs) t.listen("lock-changed");
        tabs[9].listen("task-update");
        await settle();
        expect(b.streams.map((s) => s.tab)).toEqual([0]);
        b.streams[0].send("lock-changed", '{"repoDir":"/p","synced":[]}');
        b.streams[0].send("task-update", '{"id":7}');
        await settle();
        for (const t of tabs) expect(t.got[0]).toBe('lock-changed {"repoDir":"/p","synced":[]}');
        expect(tabs[9].got).toEqual(['lock-changed {"repoDir":"/p","synced":[]}', 'task-update {"id":7}']);
        expect(tabs[0].got).toHaveLength(1);
    });

    it("the tab that holds it closes: the next one opens it, with every name still listened for", async () => {
        const b = browser();
        const [first, second, third] = [b.open(), b.open(), b.open()];
        first.listen("lock-changed");
        second.listen("lock-changed");
        third.listen("pipeline-update");
        await settle();
        first.close();
        await settle();
        expect(b.live().map((s) => s.tab)).toEqual([1]);
        const now = b.live()[0];
        now.send("pipeline-update", '{"key":"cart"}');
        now.send("lock-changed", '{"repoDir":"/p","synced":["cart"]}');
        await settle();
        expect(third.got).toEqual(['pipeline-update {"key":"cart"}']);
        expect(second.got).toEqual(['lock-changed {"repoDir":"/p","synced":["cart"]}']);
        expect(first.got).toEqual([]);
    });

    it("a refused stream is said in every tab, and so is its return", async () => {
        const b = browser();
        const [holder, other] = [b.open(), b.open()];
        holder.listen("lock-changed");
        other.listen("lock-changed");
        await settle();
        b.streams[0].fail();
        await settle();
        expect(holder.live).toEqual([false]);
        expect(other.live).toEqual([false]);
        b.later(); // a second later the next tab holds the stream
        await settle();
        expect(b.streams.map((s) => s.tab)).toEqual([0, 1]);
        b.streams[1].send("open", "");
        await settle();
        expect(holder.live).toEqual([false, true]);
        expect(other.live).toEqual([false, true]);
    });

    it("a holder whose stream fails passes it on: a tab whose stream works keeps it", async () => {
        const b = browser();
        const [stale, fresh] = [b.open("old"), b.open("new")];
        stale.listen("lock-changed");
        fresh.listen("lock-changed");
        await settle();
        expect(b.streams.map((s) => s.tab)).toEqual([0]);
        b.streams[0].fail();
        b.later();
        await settle();
        expect(b.streams.map((s) => s.tab)).toEqual([0, 1]);
        b.streams[1].send("open", "");
        b.streams[1].send("lock-changed", '{"repoDir":"/p","synced":[]}');
        await settle();
        expect(stale.got).toEqual(['lock-changed {"repoDir":"/p","synced":[]}']);
        expect(stale.live).toEqual([false, true]);
        expect(b.streams).toHaveLength(2);
    });

    it("a browser without locks or channels gives each tab its own stream", async () => {
        const streams: string[] = [];
        for (const share of [undefined, { channel: undefined }, {}]) {
            const t = createTransport({
                location: { pathname: "/", search: "", hash: "" },
                history: { replaceState: () => {} },
                fetch: async () => ({ status: 200, ok: true, text: async () => "null" }),
                EventSource: class {
                    readyState = 1;
                    onerror = null;
                    constructor(url: string) {
                        streams.push(url);
                    }
                    addEventListener() {}
                    close() {}
                },
                share,
                setTimeout: () => {},
                warn: () => {},
            });
            t.onEvent("lock-changed", () => {});
        }
        expect(streams).toHaveLength(3);
    });
});
