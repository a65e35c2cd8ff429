// How the page reaches the program. Decided once when the script loads:
// - window: the desktop shell's bridge (window.__TAVIX__) carries commands and events;
// - attached window: a desktop window showing a served instance; commands and events go over
//   HTTP like a browser's, only the zoom goes through the bridge;
// - browser: HTTP POST /api/invoke/<name> and the event stream /api/events.
import { browserShare, sharedStream, type ShareEnv } from "./eventShare";
import { openEventStream, type EventStreamLike, type PageStream, type StreamState } from "./eventStream";
import { parseExactJson } from "./exactJson";
import { API_COMMANDS, WORKSPACE_COMMANDS } from "./generated/client";
import type { CommandArgs, CommandName } from "./generated/commands";

export type Mode = "window" | "attached" | "browser";

export class InvokeError extends Error {
    override readonly name = "InvokeError";
    readonly command: string;
    readonly failureClass?: string;

    constructor(command: string, message: string, failureClass?: string) {
        super(message);
        this.command = command;
        if (failureClass !== undefined) this.failureClass = failureClass;
    }

    override toString(): string {
        return this.message;
    }
}

// Any failure, as the one error type views see.
export function toInvokeError(command: string, error: unknown): InvokeError {
    if (error instanceof InvokeError) return error;
    if (error !== null && typeof error === "object" && typeof (error as { error?: unknown }).error === "string") {
        const e = error as { error: string; failureClass?: unknown };
        return new InvokeError(command, e.error, typeof e.failureClass === "string" ? e.failureClass : undefined);
    }
    if (error instanceof Error) return new InvokeError(command, error.message);
    return new InvokeError(command, String(error));
}

// The bridge the desktop shell places in its pages.
export interface Bridge {
    invoke(cmd: string, args?: unknown): Promise<unknown>;
    listen(name: string, cb: (e: { event: string; payload?: unknown }) => void): () => void;
}

export type { EventStreamLike, StreamState };

// What the transport needs of the page; tests hand in fakes.
export interface TransportEnv {
    location: { pathname: string; search: string; hash: string };
    history: { replaceState(state: unknown, title: string, url: string): void; state?: unknown };
    bridge?: Bridge | undefined;
    attached?: boolean;
    fetch: (
        url: string,
        init: { method: string; headers: Record<string, string>; body: string },
    ) => Promise<{
        status: number;
        ok: boolean;
        text(): Promise<string>;
    }>;
    EventSource?: new (url: string) => EventStreamLike;
    // How the tabs of one browser share one event stream (eventShare.ts); without it each opens its own.
    share?: Partial<ShareEnv>;
    setTimeout: (fn: () => void, ms: number) => unknown;
    warn: (text: string) => void;
}

export { RECONNECT_MS } from "./eventStream";

export interface Transport {
    readonly mode: Mode;
    readonly insideDesktop: boolean;
    // Only for tests and diagnostics; never stored or logged.
    hasToken(): boolean;
    invokeCommand(name: string, args?: Record<string, unknown>): Promise<unknown>;
    onEvent(name: string, handler: (payload: unknown) => void): () => void;
    // Whether the page follows the program's events: the stream's state over HTTP (told at
    // once and on each change), always "live" in the window, whose events come by the bridge.
    onStreamState(cb: (state: StreamState) => void): () => void;
    setZoom(level: number): Promise<void>;
}

// Reads the token once and takes it out of the address, so it shows neither in the address
// bar nor in the history.
export function takeToken(env: Pick<TransportEnv, "location" | "history">): string | null {
    const params = new URLSearchParams(env.location.search);
    const token = params.get("token");
    if (token === null) return null;
    params.delete("token");
    const rest = params.toString();
    const url = env.location.pathname + (rest ? "?" + rest : "") + env.location.hash;
    env.history.replaceState(env.history.state ?? null, "", url);
    return token;
}

function parseJson(text: string): unknown {
    if (text === "") return null;
    try {
        return parseExactJson(text);
    } catch {
        return null;
    }
}

export function createTransport(env: TransportEnv): Transport {
    const bridge = env.bridge;
    const mode: Mode = bridge ? (env.attached === true ? "attached" : "window") : "browser";
    const token = mode === "window" ? null : takeToken(env);

    async function invokeHttp(name: string, args: Record<string, unknown> | undefined): Promise<unknown> {
        const headers: Record<string, string> = { "content-type": "application/json" };
        if (token !== null) headers.authorization = "Bearer " + token;
        let response;
        try {
            response = await env.fetch("/api/invoke/" + encodeURIComponent(name), {
                method: "POST",
                headers,
                body: JSON.stringify(args ?? {}),
            });
        } catch (e) {
            const why = e instanceof Error ? e.message : String(e);
            throw new InvokeError(name, `Tavix Studio is unreachable (${why})`, "unavailable");
        }
        if (response.status === 401) {
            throw new InvokeError(name, "This Studio needs the access token from the URL it printed.", "missing");
        }
        let body: unknown = null;
        try {
            body = parseJson(await response.text());
        } catch {
            body = null;
        }
        if (!response.ok) {
            if (body !== null && typeof body === "object" && typeof (body as { error?: unknown }).error === "string") {
                throw toInvokeError(name, body);
            }
            throw new InvokeError(name, `HTTP ${response.status}`);
        }
        return body;
    }

    async function invokeCommand(name: string, args?: Record<string, unknown>): Promise<unknown> {
        if (mode === "window") {
            try {
                return await bridge!.invoke(name, args ?? {});
            } catch (e) {
                throw toInvokeError(name, e);
            }
        }
        return invokeHttp(name, args);
    }

    // One shared event stream for the page (eventStream.ts), opened by the first handler.
    const handlers = new Map<string, Array<(payload: unknown) => void>>();
    let stream: PageStream | null = null;

    function deliver(name: string, data: unknown) {
        if (typeof data !== "string") return;
        let payload: unknown;
        try {
            payload = parseExactJson(data);
        } catch {
            return; // not JSON: dropped
        }
        for (const h of (handlers.get(name) ?? []).slice()) h(payload);
    }

    function pageStream(): PageStream {
        if (!stream) {
            const url = "/api/events" + (token !== null ? "?token=" + encodeURIComponent(token) : "");
            const own = (to: (name: string, data: unknown) => void) => openEventStream(env, url, to);
            stream = sharedStream(env.share, own, deliver) ?? own(deliver);
        }
        return stream;
    }

    function onEvent(name: string, handler: (payload: unknown) => void): () => void {
        if (mode === "window") {
            return bridge!.listen(name, (e) => {
                handler(e !== null && typeof e === "object" && "payload" in e ? e.payload : e);
            });
        }
        let list = handlers.get(name);
        if (!list) {
            list = [];
            handlers.set(name, list);
        }
        list.push(handler);
        pageStream().listen(name);
        return () => {
            const now = handlers.get(name);
            const at = now ? now.indexOf(handler) : -1;
            if (now && at >= 0) now.splice(at, 1);
        };
    }

    function onStreamState(cb: (state: StreamState) => void): () => void {
        if (mode === "window") {
            cb("live");
            return () => {};
        }
        const s = pageStream();
        cb(s.state());
        return s.onState(cb);
    }

    async function setZoom(level: number): Promise<void> {
        if (mode === "attached") {
            await bridge!.invoke("plugin:webview|set_webview_zoom", { value: level });
            return;
        }
        // The zoom is the transport's own call, below the client; its arguments are still the command's.
        await invokeCommand("set_zoom" satisfies CommandName, { level } satisfies CommandArgs["set_zoom"]);
    }

    return {
        mode,
        insideDesktop: mode !== "browser",
        hasToken: () => token !== null,
        invokeCommand,
        onEvent,
        onStreamState,
        setZoom,
    };
}

// The page's transport, made from the real window on first use; tests put in their own.
let current: Transport | null = null;

export function browserEnv(): TransportEnv {
    const w = window as unknown as {
        __TAVIX__?: Bridge;
        __TAVIX_ATTACHED__?: unknown;
        EventSource?: new (url: string) => EventStreamLike;
    };
    return {
        location: window.location,
        history: window.history,
        bridge: w.__TAVIX__,
        attached: w.__TAVIX_ATTACHED__ === true,
        fetch: (url, init) => window.fetch(url, { ...init, credentials: "same-origin" }),
        EventSource: w.EventSource,
        share: browserShare(),
        setTimeout: (fn, ms) => window.setTimeout(fn, ms),
        warn: (text) => console.warn(text),
    };
}

export function transport(): Transport {
    if (!current) current = createTransport(browserEnv());
    return current;
}

export function useTransport(t: Transport | null): void {
    current = t;
    readsInFlight.clear();
    keptAnswers.clear();
}

// Commands that only read (the `read` mark of the clients' table). Concurrent asks of one of them
// with the same arguments share one request: the page's stores ask the same things from several
// places at once, most of all on first load. Every other command is an action and always sends
// its own request.
export const READ_COMMANDS: ReadonlySet<string> = new Set(
    [...Object.values(API_COMMANDS), ...Object.values(WORKSPACE_COMMANDS)].filter((row) => row.read).map((row) => row.command),
);

// A read asked again within this long of its answer, with nothing between that could have changed
// it, gets that answer: the stores' triggers on first load ask the same reads one after another.
export const KEEP_ANSWER_MS = 1000;

// What may have changed the program's state: every action sent, every program event the page
// receives and every press or key of the user. A read asked after one of them never shares a
// request or an answer from before it, so "send the command, then read again" sees the new state.
let changes = 0;
const readsInFlight = new Map<string, { after: number; answer: Promise<unknown> }>();
const keptAnswers = new Map<string, { after: number; at: number; answer: unknown }>();

// How many such changes the page has seen: a read sent at one count answers for every ask made
// while the count is the same.
export const changesSeen = (): number => changes;

export function stateMayHaveChanged(): void {
    changes++;
    keptAnswers.clear();
}

let gesturesWatched = false;
function watchGestures() {
    if (gesturesWatched || typeof document === "undefined") return;
    gesturesWatched = true;
    // Capture phase: before any of the page's handlers asks for anything.
    for (const name of ["pointerdown", "keydown"]) document.addEventListener(name, stateMayHaveChanged, true);
}

export function invokeCommand(name: string, args?: Record<string, unknown>): Promise<unknown> {
    watchGestures();
    if (!READ_COMMANDS.has(name)) {
        stateMayHaveChanged();
        return transport().invokeCommand(name, args);
    }
    const key = `${name}\u0000${JSON.stringify(args ?? {})}`;
    const kept = keptAnswers.get(key);
    if (kept && kept.after === changes && Date.now() - kept.at <= KEEP_ANSWER_MS) return Promise.resolve(kept.answer);
    keptAnswers.delete(key);
    const open = readsInFlight.get(key);
    if (open && open.after === changes) return open.answer;
    const entry = { after: changes, answer: transport().invokeCommand(name, args) };
    readsInFlight.set(key, entry);
    const done = () => {
        if (readsInFlight.get(key) === entry) readsInFlight.delete(key);
    };
    entry.answer.then((answer) => {
        done();
        // Kept only when nothing happened while it was on its way: it may predate that.
        if (entry.after === changes) keptAnswers.set(key, { after: changes, at: Date.now(), answer });
    }, done);
    return entry.answer;
}

export function onEvent(name: string, handler: (payload: unknown) => void): () => void {
    return transport().onEvent(name, (payload) => {
        stateMayHaveChanged();
        handler(payload);
    });
}

export function onStreamState(cb: (state: StreamState) => void): () => void {
    return transport().onStreamState(cb);
}

export function setZoom(level: number): Promise<void> {
    return transport().setZoom(level);
}
