// Page analytics: the page's own events and page views, through the analytics service's browser
// client, only with the user's consent and only after the rewrite strips what could identify
// the user's code or machine. Nothing here throws into the page.
import { rewriteEvent, screenOfHash, type CaptureLike } from "./analyticsRewrite";
import { api, type Api } from "./api";
import type { TelemetryConfig, TelemetryScope } from "./generated/command_answers";

export interface AnalyticsClient {
    init(key: string, options: Record<string, unknown>): unknown;
    capture(event: string, properties?: Record<string, unknown>, options?: Record<string, unknown>): unknown;
    identify(id: string): unknown;
    opt_out_capturing(): unknown;
    opt_in_capturing(): unknown;
}

export const CONSENT_TEXTS = [
    "Studio sends usage analytics to help us understand what's working and what isn't, including which screens you open and how scans, setups and loop runs go.",
    "Usage analytics may be associated with your Tavix account. Your source code, file paths, and test output never leave the app, and project and component names are sent only as one-way hashes.",
    "You can turn off telemetry at any time in Settings.",
];

const currentScreen = () => (typeof location === "undefined" ? "project" : screenOfHash(location.hash));

// One wrapper per page; tests make their own with a stand-in client.
export function createAnalytics(
    client: AnalyticsClient,
    config: () => TelemetryConfig | null | undefined,
    commands: Pick<Api, "telemetryScope"> = api,
    screen: () => string = currentScreen,
) {
    let started = false;
    let userId: string | null = null;
    let sessionId: string | null = null;
    let tags: Record<string, unknown> = {};
    let scope: Record<string, unknown> = {};
    let scopeRequests = 0;
    let optedOut = false;
    let consentKnown = false;

    const safe = (fn: () => void) => {
        try {
            fn();
        } catch {
            // analytics never breaks the page
        }
    };

    function start(): void {
        if (started) return;
        const cfg = config() ?? null;
        if (!consentKnown) {
            consentKnown = true;
            optedOut = cfg?.optOut === true;
        }
        if (optedOut || !cfg || !cfg.enabled || !cfg.key || !cfg.distinctId) return;
        safe(() => {
            client.init(cfg.key, {
                api_host: cfg.host,
                autocapture: true,
                capture_pageview: false,
                capture_pageleave: false,
                mask_all_text: true,
                mask_all_element_attributes: false,
                disable_session_recording: true,
                enable_heatmaps: false,
                capture_dead_clicks: false,
                advanced_disable_feature_flags: true,
                capture_exceptions: false,
                person_profiles: "identified_only",
                persistence: "memory",
                bootstrap: { distinctID: cfg.distinctId },
                before_send: (event: CaptureLike) => rewriteEvent(event, { sessionId, scope, tags, screen: screen() }),
            });
            started = true;
            sessionId = cfg.sessionId;
            tags = { ...cfg.tags };
            if (userId) client.identify(userId);
            if (wanted[0]) void setScope(wanted[0], wanted[1]);
            capture("$pageview");
        });
    }

    function identify(uid: string): void {
        if (!uid || uid === userId) return;
        userId = uid;
        if (started && !optedOut) safe(() => client.identify(uid));
    }

    function capture(event: string, properties: Record<string, unknown> = {}, now = false): void {
        if (!started || optedOut) return;
        safe(() => client.capture(event, { ...properties, route: screen() }, now ? { send_instantly: true } : undefined));
    }

    function setConsent(out: boolean): void {
        if (consentKnown && out === optedOut && (started || optedOut)) return;
        consentKnown = true;
        optedOut = out;
        if (out) {
            if (started) safe(() => client.opt_out_capturing());
            return;
        }
        if (!started) start();
        else
            safe(() => {
                client.opt_in_capturing();
                if (userId) client.identify(userId);
            });
    }

    // The scope is only asked for while events can be sent; the last one asked is kept for start.
    let wanted: [string | null, string | null] = [null, null];
    async function setScope(dir: string | null, key: string | null): Promise<void> {
        const mine = ++scopeRequests;
        wanted = [dir, key];
        if (!dir || !started || optedOut) {
            scope = {};
            return;
        }
        let answer: TelemetryScope | null = null;
        try {
            answer = await commands.telemetryScope(dir, key ?? null);
        } catch {
            answer = null;
        }
        if (mine !== scopeRequests) return;
        scope = answer ? { ...answer } : {};
    }

    return {
        start,
        identify,
        capture,
        setConsent,
        setScope,
        pageView: () => capture("$pageview"),
        state: () => ({ started, optedOut, consentKnown, scope }),
    };
}

declare global {
    interface Window {
        __TAVIX_TELEMETRY__?: TelemetryConfig;
    }
}

// The analytics client is a third of the page's script: it is fetched only once analytics
// starts (consent given and the instance configured), and calls made while it loads run in
// order when it arrives. A client that cannot be fetched leaves analytics off.
export function deferredClient(load: () => Promise<AnalyticsClient>): AnalyticsClient {
    let client: AnalyticsClient | null = null;
    let loading: Promise<void> | null = null;
    let failed = false;
    const waiting: Array<(c: AnalyticsClient) => void> = [];
    const run = (call: (c: AnalyticsClient) => void) => {
        if (client) return void call(client);
        if (failed) return;
        waiting.push(call);
        loading ??= load()
            .then((loaded) => {
                client = loaded;
                for (const waited of waiting.splice(0)) {
                    try {
                        waited(loaded);
                    } catch {
                        // analytics never breaks the page
                    }
                }
            })
            .catch(() => {
                failed = true;
                waiting.length = 0;
            });
    };
    return {
        init: (key, options) => run((c) => c.init(key, options)),
        capture: (event, properties, options) => run((c) => c.capture(event, properties, options)),
        identify: (id) => run((c) => c.identify(id)),
        opt_out_capturing: () => run((c) => c.opt_out_capturing()),
        opt_in_capturing: () => run((c) => c.opt_in_capturing()),
    };
}

export const analytics = createAnalytics(
    deferredClient(async () => (await import("posthog-js")).default as unknown as AnalyticsClient),
    () => (typeof window === "undefined" ? null : window.__TAVIX_TELEMETRY__),
);
