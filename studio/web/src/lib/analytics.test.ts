import { describe, expect, it } from "vitest";
import { createAnalytics, deferredClient, type AnalyticsClient } from "./analytics";
import { chainFromElements, cleanChain, DROPPED_ADDRESS_PROPERTIES, rewriteEvent } from "./analyticsRewrite";
import { createApi } from "./api";
import type { TelemetryConfig } from "./generated/command_answers";
import { deferred, flush } from "../testing/fakes";

const TOKEN_URL = "http://127.0.0.1:4545/?token=s3cret#component/cart";
const state = { sessionId: "sess", scope: { project: "h1" }, tags: { build: "t" }, screen: "component" };

describe("the rewrite", () => {
    it("no property carries a served address with its token, $set included", () => {
        const props: Record<string, unknown> = { $current_url: TOKEN_URL, $set: { $browser: "Chrome", $current_url: TOKEN_URL, $referrer: TOKEN_URL } };
        for (const k of DROPPED_ADDRESS_PROPERTIES) props[k] = TOKEN_URL;
        const out = rewriteEvent(
            {
                event: "$autocapture",
                properties: props,
                $set: { $os: "Linux", $current_url: TOKEN_URL, $initial_referrer: TOKEN_URL, $initial_os: "Linux" },
                $set_once: { $initial_current_url: TOKEN_URL, $initial_browser: "Chrome" },
            },
            state,
        );
        expect(JSON.stringify(out)).not.toContain("token=");
        expect(JSON.stringify(out)).not.toContain("127.0.0.1");
        expect(out.properties!.$current_url).toBe("app://studio/component");
        expect(out.properties!.$set).toEqual({ $browser: "Chrome" });
        expect(out.$set).toEqual({ $os: "Linux", $initial_os: "Linux" });
        expect(out.$set_once).toEqual({ $initial_browser: "Chrome" });
        expect(out.properties).toMatchObject({ $session_id: "sess", project: "h1", build: "t", route: "component" });
    });

    it("tags win over scope properties", () => {
        const out = rewriteEvent({ properties: {} as Record<string, unknown> }, { ...state, scope: { build: "scope" } });
        expect(out.properties!.build).toBe("t");
    });

    it("an element list keeps lower-case tags, safe classes and positions", () => {
        expect(
            chainFromElements([
                { tag_name: "DIV", attr__class: ["btn"], nth_child: 1, nth_of_type: 1 },
                { tag_name: "button", attr__class: ["btn", "svelte-1x2y3z", "9bad", "a b"], nth_child: 2, nth_of_type: 1e7, $el_text: "secret" },
            ]),
        ).toBe('button.btn:nth-child="2"nth-of-type="0"');
        const out = rewriteEvent({ properties: { $elements: [{ tag_name: "a", attr__href: TOKEN_URL, nth_child: 1, nth_of_type: 1 }] } }, state);
        expect(out.properties).toEqual(expect.objectContaining({ $elements_chain: 'a:nth-child="1"nth-of-type="1"' }));
        expect("$elements" in out.properties!).toBe(false);
    });

    it.each([
        ['button.btn:text="Pay"nth-child="2"nth-of-type="1"', 'button.btn:nth-child="2"nth-of-type="1"'],
        [
            'a:href="http://x/?token=1"nth-child="1"nth-of-type="1";div:nth-child="3"nth-of-type="2"',
            'a:nth-child="1"nth-of-type="1";div:nth-child="3"nth-of-type="2"',
        ],
        ['div:id="x"nth-child="1"nth-of-type="1"', ""],
        ['span:nth-child="1"nth-of-type="1";div:id="order-42"nth-child="1"nth-of-type="1"', ""],
        ['div:attr_id="ok"nth-child="1"nth-of-type="1"', 'div:nth-child="1"nth-of-type="1"'],
        ['div:nth-child="1"', ""],
        ['DIV:nth-child="1"nth-of-type="1"', ""],
        ['div:nth-child="1"nth-of-type="1";span:nth-child="2', 'div:nth-child="1"nth-of-type="1"'],
        ['span:nth-child="2;div:nth-child="1"nth-of-type="1"', ""],
        ['p:text="a;b\\"c"nth-child="4"nth-of-type="1"', 'p:nth-child="4"nth-of-type="1"'],
    ])("cleaning %s", (chain, clean) => expect(cleanChain(chain)).toBe(clean));
});

function fakeClient() {
    const calls: Array<[string, ...unknown[]]> = [];
    const client: AnalyticsClient & { calls: typeof calls } = {
        calls,
        init: (key, options) => void calls.push(["init", key, options]),
        capture: (e, p, o) => void calls.push(["capture", e, p, o]),
        identify: (id) => void calls.push(["identify", id]),
        opt_out_capturing: () => void calls.push(["opt_out"]),
        opt_in_capturing: () => void calls.push(["opt_in"]),
    };
    return client;
}
const config: TelemetryConfig = {
    enabled: true,
    key: "k",
    host: "http://127.0.0.1:9",
    distinctId: "d",
    sessionId: "s",
    tags: { $geoip_disable: true, app_version: "1.0.0", os: "linux", surface: "desktop" },
    optOut: false,
};

describe("the wrapper", () => {
    it("starts the client with memory persistence, no page views of its own and the rewrite as before-send", () => {
        const c = fakeClient();
        const a = createAnalytics(
            c,
            () => config,
            createApi(async () => ({})),
            () => "scan",
        );
        a.identify("u1");
        a.start();
        const [, key, options] = c.calls[0] as [string, string, any];
        expect(key).toBe("k");
        expect(options).toMatchObject({
            persistence: "memory",
            capture_pageview: false,
            capture_pageleave: false,
            mask_all_text: true,
            person_profiles: "identified_only",
            bootstrap: { distinctID: "d" },
            disable_session_recording: true,
        });
        const sent = options.before_send({ event: "x", properties: { $current_url: TOKEN_URL } });
        expect(sent.properties.$current_url).toBe("app://studio/scan");
        expect(c.calls.slice(1)).toEqual([
            ["identify", "u1"],
            ["capture", "$pageview", { route: "scan" }, undefined],
        ]);
    });

    it("opting out before analytics started sends nothing and starts nothing; opting in starts it", () => {
        const c = fakeClient();
        const a = createAnalytics(
            c,
            () => config,
            createApi(async () => ({})),
        );
        a.setConsent(true);
        a.start();
        a.capture("update_offered", { from: "1", to: "2" });
        expect(c.calls).toEqual([]);
        a.setConsent(false);
        expect(c.calls[0][0]).toBe("init");
    });

    it("without a key or when the configuration opts out, the client is never set up", () => {
        for (const cfg of [{ ...config, key: "" }, { ...config, optOut: true }, null]) {
            const c = fakeClient();
            createAnalytics(
                c,
                () => cfg,
                createApi(async () => ({})),
            ).start();
            expect(c.calls).toEqual([]);
        }
    });

    it("two quick scope changes apply only the second answer", async () => {
        const answers = [deferred<unknown>(), deferred<unknown>()];
        let n = 0;
        const a = createAnalytics(
            fakeClient(),
            () => config,
            createApi(() => answers[n++].promise),
        );
        a.start();
        const first = a.setScope("/a", null);
        const second = a.setScope("/b", "k");
        answers[1].resolve({ project_id: "b", component_id: "bk" });
        await second;
        answers[0].resolve({ project_id: "a" });
        await first;
        await flush();
        expect(a.state().scope).toEqual({ project_id: "b", component_id: "bk" });
    });
});

describe("the deferred client", () => {
    const recording = (calls: string[]): AnalyticsClient => ({
        init: (key) => calls.push(`init ${key}`),
        capture: (event) => calls.push(`capture ${event}`),
        identify: (id) => calls.push(`identify ${id}`),
        opt_out_capturing: () => calls.push("out"),
        opt_in_capturing: () => calls.push("in"),
    });

    it("fetches nothing until a call, once, and runs the calls made meanwhile in order", async () => {
        const calls: string[] = [];
        const load = deferred<AnalyticsClient>();
        let loads = 0;
        const client = deferredClient(() => {
            loads++;
            return load.promise;
        });
        expect(loads).toBe(0);
        client.init("k", {});
        client.identify("u");
        client.capture("first");
        expect(loads).toBe(1);
        expect(calls).toEqual([]);
        load.resolve(recording(calls));
        await flush();
        client.capture("second");
        expect(calls).toEqual(["init k", "identify u", "capture first", "capture second"]);
        expect(loads).toBe(1);
    });

    it("a client that cannot be fetched drops the calls and throws nothing into the page", async () => {
        const load = deferred<AnalyticsClient>();
        const client = deferredClient(() => load.promise);
        client.init("k", {});
        load.reject(new Error("offline"));
        await flush();
        expect(() => client.capture("later")).not.toThrow();
        await flush();
    });
});
