import { describe, expect, it, vi } from "vitest";
import { createTransport, InvokeError, toInvokeError, type EventStreamLike, type TransportEnv } from "./transport";
import { readOnly } from "./api";
import { fakeProgram } from "../testing/fakes";

interface Sent {
    url: string;
    headers: Record<string, string>;
    body: string;
}

function httpEnv(search: string, hash: string, reply: (url: string) => { status: number; body: string } | Error) {
    const sent: Sent[] = [];
    const replaced: string[] = [];
    const streams: FakeStream[] = [];
    const timers: Array<() => void> = [];
    const delays: number[] = [];
    const warnings: string[] = [];
    class FakeStream implements EventStreamLike {
        readyState = 1;
        onerror: ((e: unknown) => void) | null = null;
        onopen: ((e: unknown) => void) | null = null;
        listeners = new Map<string, Array<(e: { data?: unknown }) => void>>();
        closed = false;
        constructor(readonly url: string) {
            streams.push(this);
        }
        addEventListener(name: string, cb: (e: { data?: unknown }) => void) {
            this.listeners.set(name, [...(this.listeners.get(name) ?? []), cb]);
        }
        close() {
            this.closed = true;
        }
        send(name: string, data: string) {
            for (const cb of this.listeners.get(name) ?? []) cb({ data });
        }
    }
    const env: TransportEnv = {
        location: { pathname: "/", search, hash },
        history: { replaceState: (_s, _t, url) => void replaced.push(url) },
        fetch: async (url, init) => {
            sent.push({ url, headers: init.headers, body: init.body });
            const r = reply(url);
            if (r instanceof Error) throw r;
            return { status: r.status, ok: r.status >= 200 && r.status < 300, text: async () => r.body };
        },
        EventSource: FakeStream,
        setTimeout: (fn, ms) => {
            timers.push(fn);
            delays.push(ms);
        },
        warn: (t) => void warnings.push(t),
    };
    return { env, sent, replaced, streams, timers, delays, warnings };
}

describe("the access token", () => {
    it.each([
        ["?token=s3cret", "#project", "/#project"],
        ["?a=1&token=s3cret&b=2", "#component/x", "/?a=1&b=2#component/x"],
        ["?token=s3cret", "", "/"],
    ])("is read from %s and the address keeps the rest (%s)", async (search, hash, after) => {
        const h = httpEnv(search, hash, () => ({ status: 200, body: "{}" }));
        const t = createTransport(h.env);
        expect(h.replaced).toEqual([after]);
        expect(t.hasToken()).toBe(true);
        await t.invokeCommand("features");
        expect(h.sent[0].headers.authorization).toBe("Bearer s3cret");
        expect(h.sent[0].url).toBe("/api/invoke/features");
        expect(h.sent[0].headers["content-type"]).toBe("application/json");
    });

    it("without one, the address stays and no authorization header is sent", async () => {
        const h = httpEnv("?x=1", "#project", () => ({ status: 200, body: "null" }));
        const t = createTransport(h.env);
        expect(h.replaced).toEqual([]);
        await t.invokeCommand("tasks_get");
        expect(h.sent[0].headers.authorization).toBeUndefined();
        expect(h.sent[0].body).toBe("{}");
    });

    it("is not read in the desktop window", () => {
        const h = httpEnv("?token=s3cret", "", () => ({ status: 200, body: "" }));
        createTransport({ ...h.env, bridge: { invoke: async () => null, listen: () => () => {} } });
        expect(h.replaced).toEqual([]);
    });
});

describe("HTTP answers", () => {
    const cases: Array<[string, { status: number; body: string } | Error, unknown, string?, string?]> = [
        ["a success with a JSON body", { status: 200, body: '{"a":[1]}' }, { a: [1] }],
        ["a success with an empty body", { status: 200, body: "" }, null],
        ["an integer beyond a double's exact range", { status: 200, body: '{"n":9007199254740993}' }, { n: { "#bigint": "9007199254740993" } }],
        ["a success that is not JSON", { status: 200, body: "<html>" }, null],
        ["a failure with an error and class", { status: 500, body: '{"error":"boom","failureClass":"internal"}' }, undefined, "boom", "internal"],
        ["a failure with an HTML body", { status: 502, body: "<html>bad gateway</html>" }, undefined, "HTTP 502"],
        ["a missing token", { status: 401, body: "" }, undefined, "This Studio needs the access token from the URL it printed.", "missing"],
        ["a refused connection", new TypeError("Failed to fetch"), undefined, "Tavix Studio is unreachable (Failed to fetch)", "unavailable"],
        ["a failure without a class", { status: 404, body: '{"error":"no such project"}' }, undefined, "no such project"],
    ];
    it.each(cases)("%s", async (_name, reply, value, message, failureClass) => {
        const h = httpEnv("", "", () => reply);
        const t = createTransport(h.env);
        const got = t.invokeCommand("pick folder/x", { a: 1 });
        if (message === undefined) {
            await expect(got).resolves.toEqual(value);
        } else {
            const e = (await got.catch((x) => x)) as InvokeError;
            expect(e).toBeInstanceOf(InvokeError);
            expect(e.name).toBe("InvokeError");
            expect(e.command).toBe("pick folder/x");
            expect(e.message).toBe(message);
            expect(e.failureClass).toBe(failureClass);
            expect(String(e)).toBe(message);
        }
        expect(h.sent[0].url).toBe("/api/invoke/pick%20folder%2Fx");
    });
});

describe("failures become InvokeError", () => {
    it.each([
        ["an InvokeError stays", new InvokeError("c", "m", "k"), "m", "k"],
        ["an object with a string error", { error: "sign in required", failureClass: "missing" }, "sign in required", "missing"],
        ["an object whose class is not text", { error: "x", failureClass: 3 }, "x", undefined],
        ["an Error", new Error("broke"), "broke", undefined],
        ["a plain text", "command x not found", "command x not found", undefined],
        ["an object without error", { nope: 1 }, "[object Object]", undefined],
    ])("%s", (_n, input, message, cls) => {
        const e = toInvokeError("cmd", input);
        expect(e.message).toBe(message);
        expect(e.failureClass).toBe(cls);
    });
});

describe("the desktop window", () => {
    function windowTransport(answer: (cmd: string, args: unknown) => Promise<unknown>, attached = false) {
        const listened: Array<[string, (e: any) => void]> = [];
        const invoked: Array<[string, unknown]> = [];
        const h = httpEnv("?token=t", "", () => ({ status: 200, body: '"over http"' }));
        const t = createTransport({
            ...h.env,
            attached,
            bridge: {
                invoke: (cmd, args) => {
                    invoked.push([cmd, args]);
                    return answer(cmd, args);
                },
                listen: (name, cb) => {
                    listened.push([name, cb]);
                    return () => {};
                },
            },
        });
        return { t, listened, invoked, h };
    }

    it("sends commands through the bridge and converts its rejections", async () => {
        const w = windowTransport(async (cmd) => {
            if (cmd === "workspaces_list") throw { error: "sign in required", failureClass: "missing" };
            if (cmd === "nope") throw "command nope not found";
            return { ok: cmd };
        });
        expect(w.t.mode).toBe("window");
        await expect(w.t.invokeCommand("features")).resolves.toEqual({ ok: "features" });
        const e1 = (await w.t.invokeCommand("workspaces_list").catch((x) => x)) as InvokeError;
        expect([e1.message, e1.failureClass]).toEqual(["sign in required", "missing"]);
        const e2 = (await w.t.invokeCommand("nope").catch((x) => x)) as InvokeError;
        expect(e2).toBeInstanceOf(InvokeError);
        expect(e2.message).toBe("command nope not found");
        expect(w.h.sent).toEqual([]);
    });

    it("hands listeners the event's payload", () => {
        const w = windowTransport(async () => null);
        const got: unknown[] = [];
        w.t.onEvent("lock-changed", (p) => got.push(p));
        w.listened[0][1]({ event: "lock-changed", payload: { repoDir: "/a" } });
        expect(got).toEqual([{ repoDir: "/a" }]);
    });

    it("sets the zoom by command in the window and through the framework when attached", async () => {
        const w = windowTransport(async () => null);
        await w.t.setZoom(1.5);
        expect(w.invoked).toEqual([["set_zoom", { level: 1.5 }]]);
        const a = windowTransport(async () => null, true);
        expect(a.t.mode).toBe("attached");
        await a.t.setZoom(1.2);
        expect(a.invoked).toEqual([["plugin:webview|set_webview_zoom", { value: 1.2 }]]);
        // The attached window's commands go over HTTP with the token.
        await expect(a.t.invokeCommand("features")).resolves.toBe("over http");
        expect(a.h.sent[0].headers.authorization).toBe("Bearer t");
    });
});

describe("the event stream", () => {
    it("is shared: a second handler of a name adds no listener, and both receive each event once", () => {
        const h = httpEnv("?token=a b", "", () => ({ status: 200, body: "" }));
        const t = createTransport(h.env);
        const got: Array<[string, unknown]> = [];
        t.onEvent("task-update", (p) => got.push(["first", p]));
        t.onEvent("task-update", (p) => got.push(["second", p]));
        t.onEvent("lock-changed", (p) => got.push(["lock", p]));
        expect(h.streams).toHaveLength(1);
        expect(h.streams[0].url).toBe("/api/events?token=a%20b");
        expect(h.streams[0].listeners.get("task-update")).toHaveLength(1);
        h.streams[0].send("task-update", '{"id":7}');
        h.streams[0].send("task-update", "not json");
        h.streams[0].send("lock-changed", '{"repoDir":"/r"}');
        expect(got).toEqual([
            ["first", { id: 7 }],
            ["second", { id: 7 }],
            ["lock", { repoDir: "/r" }],
        ]);
    });

    it("reopens a second after it closes, with every name, and ignores errors while reconnecting", () => {
        const h = httpEnv("", "", () => ({ status: 200, body: "" }));
        const t = createTransport(h.env);
        const got: unknown[] = [];
        t.onEvent("a", (p) => got.push(p));
        t.onEvent("b", (p) => got.push(p));
        const first = h.streams[0];
        first.readyState = 0; // reconnecting by itself
        first.onerror?.({});
        expect(h.warnings).toEqual([]);
        first.readyState = 2;
        first.onerror?.({});
        expect(h.warnings).toEqual(["[tavix-studio] event stream closed; reconnecting"]);
        expect(h.timers).toHaveLength(1);
        h.timers[0]();
        expect(h.streams).toHaveLength(2);
        expect(h.streams[1].url).toBe("/api/events");
        h.streams[1].send("b", "2");
        expect(got).toEqual([2]);
    });
});

describe("a refused event stream", () => {
    it("is opened again after a second, then twice as long each time, and the tab says it does not follow meanwhile", () => {
        const h = httpEnv("", "", () => ({ status: 200, body: "" }));
        const t = createTransport(h.env);
        const states: string[] = [];
        t.onEvent("task-update", () => {});
        t.onStreamState((s) => states.push(s));
        const refuse = (n: number) => {
            const s = h.streams[n];
            s.readyState = 2; // the program answered 503: the browser gives the stream up
            s.onerror?.({});
        };
        for (let i = 0; i < 7; i++) {
            refuse(i);
            h.timers[i]();
        }
        expect(h.delays).toEqual([1000, 2000, 4000, 8000, 16000, 30000, 30000]);
        expect(states).toEqual(["connecting", "refused"]);
        // Taken at last: the tab follows again, and a later refusal starts from a second.
        h.streams[7].onopen?.({});
        expect(states).toEqual(["connecting", "refused", "live"]);
        refuse(7);
        expect(h.delays.at(-1)).toBe(1000);
        expect(states).toEqual(["connecting", "refused", "live", "refused"]);
        // Every stream opened carries the page's listeners.
        h.timers[7]();
        expect(h.streams[8].listeners.has("task-update")).toBe(true);
    });

    it("does not concern the desktop window, whose events come by the bridge", () => {
        const h = httpEnv("", "", () => ({ status: 200, body: "" }));
        const t = createTransport({ ...h.env, bridge: { invoke: async () => null, listen: () => () => {} } });
        const states: string[] = [];
        t.onStreamState((s) => states.push(s));
        expect(states).toEqual(["live"]);
        expect(h.streams).toHaveLength(0);
    });
});

describe("refusals of the program's HTTP layer", () => {
    it.each([
        [
            408,
            '{"error":"the body arrived at 300 bytes a second; at that rate its 1 MiB would take 58 s, and a request has 30 s to arrive","failureClass":"timed_out"}',
            "the body arrived at 300 bytes a second; at that rate its 1 MiB would take 58 s, and a request has 30 s to arrive",
            "timed_out",
        ],
        [413, '{"error":"request bodies are limited to 4 MiB","failureClass":"oversized"}', "request bodies are limited to 4 MiB", "oversized"],
        [503, '{"error":"the server is busy; try again","failureClass":"unavailable"}', "the server is busy; try again", "unavailable"],
        [503, "server busy\n", "HTTP 503", undefined],
    ])("%i shows the refusal's words (%s)", async (status, body, message, failureClass) => {
        const h = httpEnv("", "", () => ({ status, body }));
        const e = await createTransport(h.env)
            .invokeCommand("bug_report")
            .catch((x: unknown) => x);
        expect(e).toBeInstanceOf(InvokeError);
        expect((e as InvokeError).message).toBe(message);
        expect((e as InvokeError).failureClass).toBe(failureClass);
    });
});

describe("the command client", () => {
    it("sends exactly the keys shown, with their defaults", async () => {
        const p = fakeProgram({
            suggestion_decide: null,
            pipeline_stop: null,
            unexpected_findings: { components: [] },
            workspace_trust_status: null,
            loops_task_restart: null,
        });
        await p.api.suggestionDecide("/r", "k", "s1", "accept");
        await p.api.pipelineStop("/r", "k");
        await p.api.unexpectedFindings("/r");
        await p.api.workspaceTrustStatus();
        await p.api.loopsTaskRestart(41);
        expect(p.calls).toEqual([
            { name: "suggestion_decide", args: { repoDir: "/r", key: "k", suggestionId: "s1", decision: "accept", reason: null } },
            { name: "pipeline_stop", args: { repoDir: "/r", key: "k", pause: true } },
            { name: "unexpected_findings", args: { repoDir: "/r", key: null } },
            { name: "workspace_trust_status", args: {} },
            { name: "loops_task_restart", args: { id: 41 } },
        ]);
    });

    it("a delegate answer opens the page's own dialog; another answer is the result", async () => {
        const p = fakeProgram({
            pick_folder: { delegate: true },
            confirm_dialog: true,
            imports_add_dialog: { delegate: true },
            imports_add: (a: any) => ({ component: null, exportedAt: null, name: "picked.json", path: a.path, studioVersion: null }),
            component_export_dialog: { delegate: true },
            component_export: (a: any) => a.dest,
            open_url: { delegate: true, url: "https://example.com/x" },
        });
        await expect(p.api.pickFolder()).resolves.toBe("/picked");
        await expect(p.api.confirmDialog("Sure?")).resolves.toBe(true);
        expect(p.page.confirms).toEqual([]);
        await expect(p.api.importsAddDialog("/r")).resolves.toEqual({
            component: null,
            exportedAt: null,
            name: "picked.json",
            path: "/picked",
            studioVersion: null,
        });
        await p.api.componentExportDialog("/r", "cart");
        await expect(p.api.openUrl("https://example.com/x")).resolves.toBeNull();
        expect(p.page.picks).toEqual([
            { form: "folder", title: "Choose a folder" },
            { form: "file", title: "Import component report", extensions: ["json"] },
            { form: "save", title: "Export component report", proposed: "findings-cart.json", extensions: ["json"] },
        ]);
        expect(p.page.opened).toEqual(["https://example.com/x"]);
        expect(p.names()).toContain("component_export");
    });

    it("the read-only client refuses changes without sending them", async () => {
        const gone = { key: "k", error: "Studio has no component named k" };
        const p = fakeProgram({ pipeline_get: gone });
        const ro = readOnly(p.api);
        const e = await ro.componentRemove("/r", "k").catch((x: unknown) => x);
        expect(e).toBeInstanceOf(InvokeError);
        expect((e as Error).message).toBe(
            '"componentRemove" is not available while viewing a findings file because it is a snapshot of another run. Open the component in its own project to act on it.',
        );
        await expect(ro.pipelineGet("/r", "k")).resolves.toEqual(gone);
        expect(p.names()).toEqual(["pipeline_get"]);
    });
});

describe("in-page dialogs", () => {
    it("a delegate answer in a browser opens the folder picker, which lists and chooses", async () => {
        const { pickInPage, openDialog, PickerModel } = await import("./dialogs");
        const { get } = await import("svelte/store");
        const p = fakeProgram({ pick_folder: { delegate: true } });
        const { createApi } = await import("./api");
        const api = createApi(p.invoke);
        const chosen = api.pickFolder();
        await vi.waitFor(() => expect(get(openDialog)?.kind).toBe("picker"));
        const d = get(openDialog)!;
        expect(d.kind === "picker" && d.options.title).toBe("Choose a folder");
        if (d.kind === "picker") d.settle("/home/me/app");
        await expect(chosen).resolves.toBe("/home/me/app");
        expect(get(openDialog)).toBeNull();
        expect(typeof pickInPage).toBe("function");

        const fs = fakeProgram({
            list_dir: (a: any) =>
                a.path === null
                    ? { path: "/home", parent: "/", entries: [{ name: "me", path: "/home/me", isDir: true }] }
                    : Promise.reject(new Error("permission denied")),
            stat_path: (a: any) => ({ path: a.path, isDir: a.path === "/home" }),
        });
        const m = new PickerModel({ form: "save", proposed: "f.json" }, fs.api);
        await m.list(null);
        expect(get(m.state).field).toBe("/home");
        await m.list("/root");
        expect(get(m.state).error).toBe("permission denied");
        expect(get(m.state).listing?.path).toBe("/home");
        m.state.update((s) => ({ ...s, field: "/etc/passwd" }));
        await m.enter();
        expect(get(m.state).error).toBe("/etc/passwd is not a directory on the server.");
        expect(m.primary()).toEqual({ path: "/home/f.json" });
        m.state.update((s) => ({ ...s, fileName: "  " }));
        expect(m.primary()).toEqual({ error: "Give the file a name." });
    });

    it.each([
        ["componentExportDialog", ["/p", "cart"]],
        ["importsAddDialog", ["/p"]],
        ["confirmDialog", ["Leave?"]],
        ["pickFolder", []],
    ] as const)("%s's own dialog returns the focus to the control that asked, taken before the program answered", async (method, args) => {
        const { createApi } = await import("./api");
        const { openDialog, dismissDialog } = await import("./dialogs");
        const { get } = await import("svelte/store");
        const button = document.createElement("button");
        document.body.append(button);
        button.focus();
        const api = createApi(async () => ({ delegate: true }));
        const asked = (api[method] as (...a: unknown[]) => Promise<unknown>)(...args);
        // The control waits for the answer disabled, and Chromium moves the focus to the body.
        button.disabled = true;
        button.blur();
        await vi.waitFor(() => expect(get(openDialog)).not.toBeNull());
        expect(get(openDialog)?.returnTo).toBe(button);
        dismissDialog();
        await asked;
        button.remove();
    });

    it("a path typed while the first listing is on its way is kept, and Enter lists it", async () => {
        const { PickerModel } = await import("./dialogs");
        const { get } = await import("svelte/store");
        const { deferred } = await import("../testing/fakes");
        const first = deferred<unknown>();
        const fs = fakeProgram({
            list_dir: (a: any) => (a.path === null ? first.promise : { path: a.path, parent: "/", entries: [] }),
            stat_path: (a: any) => ({ path: a.path, isDir: true }),
        });
        const m = new PickerModel({ form: "save", proposed: "f.json" }, fs.api);
        const opening = m.list(null);
        m.state.update((s) => ({ ...s, field: "/srv/out" }));
        first.resolve({ path: "/home/me", parent: "/home", entries: [] });
        await opening;
        expect(get(m.state).field).toBe("/srv/out");
        expect(get(m.state).listing?.path).toBe("/home/me");
        await m.enter();
        expect(m.primary()).toEqual({ path: "/srv/out/f.json" });
    });

    it.each([
        [{ name: "a", path: "/a", isDir: true }, "folder", [], true],
        [{ name: "a.json", path: "/a.json", isDir: false }, "folder", [], false],
        [{ name: "a.json", path: "/a.json", isDir: false }, "save", [], false],
        [{ name: "A.JSON", path: "/A.JSON", isDir: false }, "file", ["json"], true],
        [{ name: "a.txt", path: "/a.txt", isDir: false }, "file", ["json"], false],
        [{ name: "a.txt", path: "/a.txt", isDir: false }, "file", [], true],
    ] as const)("entry %o in the %s form with %o is enabled: %s", async (entry, form, exts, enabled) => {
        const { entryEnabled } = await import("./dialogs");
        expect(entryEnabled(entry, form, [...exts])).toBe(enabled);
    });
});

describe("reads asked together share one request", () => {
    // A transport whose answers wait until released, so asks overlap as they do on first load.
    function held() {
        const sent: string[] = [];
        const waiting: Array<() => void> = [];
        const t = {
            mode: "browser" as const,
            insideDesktop: false,
            hasToken: () => false,
            invokeCommand: (name: string, args?: Record<string, unknown>) => {
                sent.push(`${name} ${JSON.stringify(args ?? {})}`);
                return new Promise((resolve) => waiting.push(() => resolve({ name, n: sent.length })));
            },
            onEvent: () => () => {},
            onStreamState: () => () => {},
            setZoom: async () => {},
        };
        return { t, sent, release: () => waiting.splice(0).forEach((go) => go()) };
    }
    const r = (name: string, args: Record<string, unknown> = { repoDir: "/p" }) => ({ name, args });

    it.each([
        ["the same read twice", [r("project_checkout"), r("project_checkout")], 1],
        ["the same read with other arguments", [r("project_checkout"), r("project_checkout", { repoDir: "/q" })], 2],
        ["two different reads", [r("component_map"), r("components_list")], 2],
        ["an action twice", [r("pipeline_generate", { repoDir: "/p", key: "k" }), r("pipeline_generate", { repoDir: "/p", key: "k" })], 2],
        ["a read, an action, the read again", [r("components_list"), r("component_discard", { repoDir: "/p", key: "k" }), r("components_list")], 3],
        ["the read four times around nothing else", [r("loops_scan_drift"), r("loops_scan_drift"), r("loops_scan_drift"), r("loops_scan_drift")], 1],
    ])("%s: %i request(s)", async (_, asks, requests) => {
        const h = held();
        const transport = await import("./transport");
        transport.useTransport(h.t);
        const answers = asks.map((a) => transport.invokeCommand(a.name, a.args));
        expect(h.sent.length).toBe(requests);
        h.release();
        const got = await Promise.all(answers);
        // Sharers get the answer of the one request.
        if (requests === 1) expect(new Set(got).size).toBe(1);
        transport.useTransport(null);
    });

    // Asks spaced in time: each step is an ask, a wait (ms), an action, a program event or a
    // press of the user, and the answers come back at once.
    type Step = { ask: string } | { wait: number } | { act: true } | { event: true } | { press: true };
    const ask = (name: string): Step => ({ ask: name });
    const wait = (ms: number): Step => ({ wait: ms });
    it.each<[string, Step[], number]>([
        ["a read asked again at once after its answer", [ask("tasks_get"), ask("tasks_get")], 1],
        ["a read asked again 1 s after its answer", [ask("tasks_get"), wait(1000), ask("tasks_get")], 1],
        ["a read asked again later than 1 s after its answer", [ask("tasks_get"), wait(1001), ask("tasks_get")], 2],
        ["a read asked again after an action", [ask("components_list"), { act: true }, ask("components_list")], 2],
        ["a read asked again after a program event", [ask("project_checkout"), { event: true }, ask("project_checkout")], 2],
        ["a read asked again after a press of the user", [ask("components_list"), { press: true }, ask("components_list")], 2],
        ["an answer kept is not kept past 1 s of the first answer", [ask("tasks_get"), wait(600), ask("tasks_get"), wait(600), ask("tasks_get")], 2],
        ["two reads each asked twice", [ask("tasks_get"), ask("mcp_plan"), ask("mcp_plan"), ask("tasks_get")], 2],
    ])("%s: %i request(s)", async (_, steps, requests) => {
        vi.useFakeTimers();
        const sent: string[] = [];
        const listeners: Array<(p: unknown) => void> = [];
        const t = {
            mode: "browser" as const,
            insideDesktop: false,
            hasToken: () => false,
            invokeCommand: async (name: string) => (sent.push(name), { name, n: sent.length }),
            onEvent: (_n: string, h: (p: unknown) => void) => (listeners.push(h), () => {}),
            onStreamState: () => () => {},
            setZoom: async () => {},
        };
        const transport = await import("./transport");
        transport.useTransport(t);
        transport.onEvent("lock-changed", () => {});
        for (const step of steps) {
            if ("ask" in step) await transport.invokeCommand(step.ask, {});
            else if ("wait" in step) await vi.advanceTimersByTimeAsync(step.wait);
            else if ("act" in step) await transport.invokeCommand("component_discard", { repoDir: "/p", key: "k" });
            else if ("event" in step) listeners.forEach((h) => h({ repoDir: "/p" }));
            else document.body.dispatchEvent(new Event("pointerdown", { bubbles: true }));
        }
        expect(sent.filter((n) => n !== "component_discard").length).toBe(requests);
        transport.useTransport(null);
        vi.useRealTimers();
    });

    it("an answer that comes back after a program event is not kept: it may predate the event", async () => {
        const h = held();
        const listeners: Array<(p: unknown) => void> = [];
        const transport = await import("./transport");
        transport.useTransport({ ...h.t, onEvent: (_n: string, f: (p: unknown) => void) => (listeners.push(f), () => {}) });
        transport.onEvent("task-update", () => {});
        const first = transport.invokeCommand("tasks_get");
        listeners.forEach((f) => f({ id: 1 }));
        // Asked after the event: it does not join the request from before it either.
        const second = transport.invokeCommand("tasks_get");
        expect(h.sent).toEqual(["tasks_get {}", "tasks_get {}"]);
        h.release();
        const [before, after] = await Promise.all([first, second]);
        const third = transport.invokeCommand("tasks_get");
        expect(h.sent.length).toBe(2);
        expect(await third).toBe(after);
        expect(after).not.toBe(before);
        transport.useTransport(null);
    });
});
