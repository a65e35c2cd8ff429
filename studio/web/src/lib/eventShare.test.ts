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
    const waits: number[] = [];
    class Stream implements EventStreamLike {
        readyState = 1;
        onerror: ((e: unknown) => void) | null = null;
        onopen: ((e: unknown) => void) | null = null;
        closed = false;
        listeners = new Map<string, Array<(e: { data?: unknown }) => void>>();
        tab = -1;
        constructor(readonly url: string) {
            streams.push(this);
        }
        addEventListener(name: string, cb: (e: { data?: unknown }) => void) {
            this.listeners.set(name, [...(this.listeners.get(name) ?? []), cb]);
        }
        close() {
            this.closed = true;
        }
        opened() {
            this.onopen?.({});
        }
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
    const tabs: Array<{ closed: boolean; got: string[]; states: string[] }> = [];
    function open(token = "tok") {
        const tab = tabs.length;
        const me = { closed: false, got: [] as string[], states: [] as string[] };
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
            share: {
                channel,
                locks,
                setTimeout: (fn, ms) => {
                    waits.push(ms);
                    timers.push(fn);
                },
            },
            setTimeout: (fn) => void timers.push(fn),
            warn: () => {},
        };
        const t = createTransport(env);
        return {
            listen(name: string) {
                t.onEvent(name, (p) => me.got.push(`${name} ${JSON.stringify(p)}`));
            },
            follow() {
                t.onStreamState((state) => void me.states.push(state));
            },
            close() {
                me.closed = true;
                for (const m of [...members]) if (m.tab === tab) members.delete(m);
                for (const [name, owner] of held) if (owner === tab) held.delete(name);
                for (const w of [...waiting]) if (w.tab === tab) waiting.splice(waiting.indexOf(w), 1);
                grant();
            },
            got: me.got,
            states: me.states,
        };
    }
    const live = () => streams.filter((s) => !tabs[s.tab].closed && !s.closed && s.readyState !== 2);
    const later = () => timers.splice(0).forEach((fn) => fn());
    return { open, streams, live, later, waits };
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

    it("a refused stream is said in every tab, goes to the next tab after its back-off, and its return is said too", async () => {
        const b = browser();
        const [holder, other] = [b.open(), b.open()];
        for (const t of [holder, other]) {
            t.listen("lock-changed");
            t.follow();
        }
        await settle();
        b.streams[0].opened();
        await settle();
        b.streams[0].fail();
        await settle();
        expect(holder.states).toEqual(["connecting", "live", "refused"]);
        expect(other.states).toEqual(["connecting", "live", "refused"]);
        expect(b.live()).toEqual([]);
        b.later(); // the back-off: the next tab holds the stream
        await settle();
        expect(b.live().map((s) => s.tab)).toEqual([1]);
        b.live()[0].opened();
        b.live()[0].send("lock-changed", '{"repoDir":"/p","synced":[]}');
        await settle();
        expect(holder.states.at(-1)).toBe("live");
        expect(other.states.at(-1)).toBe("live");
        expect(holder.got).toEqual(['lock-changed {"repoDir":"/p","synced":[]}']);
    });

    it("a lone tab refused again and again waits longer each time before it asks again", async () => {
        const b = browser();
        const only = b.open();
        only.listen("lock-changed");
        await settle();
        for (let round = 1; round <= 3; round++) {
            b.live()[0].fail();
            await settle();
            expect(b.waits.at(-1)).toBe(1000 * 2 ** (round - 1));
            b.later();
            await settle();
        }
        expect(b.streams).toHaveLength(4);
        expect(b.live()).toHaveLength(1);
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
