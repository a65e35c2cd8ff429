import { afterEach, describe, expect, it } from "vitest";
import { get } from "svelte/store";
import {
    checkReady,
    expiredProvider,
    finishModelPrompt,
    formatUsd,
    guardedStart,
    isSignInFailure,
    modelsReady,
    pendingSignIn,
    periodText,
    providersReady,
    saveUsageLimit,
    shortCount,
    useGuardClient,
    useReadyCheck,
    usageLevel,
    whenModelsReady,
} from "./guards";
import type { ProviderStatus } from "./generated/command_answers";

afterEach(() => {
    useReadyCheck(async () => true);
    useGuardClient(async (name) => {
        if (name === "usage_report") return { limit: null, report: null };
        throw { error: `command ${name} not found` };
    });
    pendingSignIn.set(null);
});

describe("usage arithmetic", () => {
    it.each([
        [7.99, { amountUsd: 10, period: "week" }, "ok"],
        [8.0, { amountUsd: 10, period: "week" }, "warning"],
        [10.0, { amountUsd: 10, period: "week" }, "limit"],
        [12, { amountUsd: 10, period: "week" }, "limit"],
        [5, { amountUsd: 10, period: "week", warnAtPercent: 50 }, "warning"],
    ])("$%s of %o is %s", (spent, limit, level) => {
        expect(usageLevel(spent, limit).level).toBe(level);
    });

    it("percent is at most 100 and what is left never below 0", () => {
        expect(usageLevel(12, { amountUsd: 10 })).toMatchObject({ percent: 100, leftUsd: 0 });
    });

    it.each([
        [0.004, "< $0.01"],
        [0, "$0.00"],
        [0.005, "$0.01"],
        [17, "$17.00"],
    ])("formatUsd(%s) is %s", (x, t) => expect(formatUsd(x)).toBe(t));

    it.each([
        [999, "999"],
        [1500, "1.5k"],
        [2_300_000, "2.3M"],
    ])("shortCount(%s) is %s", (n, t) => expect(shortCount(n)).toBe(t));

    it.each([
        ["day", "day"],
        ["week", "week (from Monday)"],
        ["month", "month (from the 1st)"],
        ["fortnight", "fortnight"],
    ])("periodText(%s)", (p, t) => expect(periodText(p)).toBe(t));

    it("removing a limit sends all three as null; saving fills the warn percent", async () => {
        const sent: any[] = [];
        useGuardClient(async (name, args) => void sent.push([name, args]));
        await saveUsageLimit(null);
        await saveUsageLimit({ amountUsd: 5, period: "day" });
        expect(sent).toEqual([
            ["usage_limit_set", { amountUsd: null, period: null, warnAtPercent: null }],
            ["usage_limit_set", { amountUsd: 5, period: "day", warnAtPercent: 80 }],
        ]);
    });
});

describe("readiness", () => {
    const models = (chosen: object, available = ["a/cheap", "a/big"]) => ({
        available: available.map((model) => ({ model, name: model })),
        chosen,
        recommended: { cheap: "a/cheap", complex: "a/big" },
    });

    it.each([
        ["the recommendation, all available", {}, true],
        ["a chosen model that is available", { cheap: "a/big" }, true],
        ["a chosen cheap model no longer available (the choice wins)", { cheap: "gone/x" }, false],
    ])("models: %s", (_, chosen, ready) => expect(modelsReady(models(chosen))).toBe(ready));

    const signedIn: ProviderStatus = { id: "a", name: "A", authTypes: ["oauth"], configured: true };
    it.each([
        [{ store: null, providers: [signedIn] }, false],
        [{ store: "pi-cli", providers: [{ ...signedIn, expired: true }] }, false],
        [{ store: "pi-cli", providers: [signedIn] }, true],
    ])("providers %o ready: %s", (list, ready) => expect(providersReady(list)).toBe(ready));

    it("a failing provider query counts as not ready", async () => {
        useGuardClient(async () => {
            throw new Error("not built");
        });
        await expect(checkReady()).resolves.toBe(false);
    });
});

describe("guards", () => {
    it("at $10.00 of a $10 weekly limit a guarded start fails with the limit text and sends nothing", async () => {
        const sent: string[] = [];
        useGuardClient(async (name) => {
            sent.push(name);
            if (name === "usage_report") return { limit: { amountUsd: 10, period: "week" }, report: { spentUsd: 10 } };
        });
        let ran = false;
        await expect(guardedStart(["/p"], async () => (ran = true))).rejects.toThrow(
            "Still at the usage limit: $10.00 of $10.00 this week (from Monday). Raise it in Settings › Usage, then try again.",
        );
        expect([ran, sent]).toEqual([false, ["usage_report"]]);
    });

    it("two guarded actions while not ready: the first settles with nothing when the second is parked", async () => {
        useReadyCheck(async () => false);
        const first = whenModelsReady(async () => "one");
        await Promise.resolve();
        await Promise.resolve();
        const second = whenModelsReady(async () => "two");
        await expect(first).resolves.toBeUndefined();
        finishModelPrompt(true);
        await expect(second).resolves.toBe("two");
        expect(get(pendingSignIn)).toBeNull();
    });

    it("dismissing the prompt settles with nothing", async () => {
        useReadyCheck(async () => false);
        const p = whenModelsReady(async () => "x");
        await new Promise((r) => setTimeout(r, 0));
        expect(get(pendingSignIn)).not.toBeNull();
        finishModelPrompt(false);
        await expect(p).resolves.toBeUndefined();
    });
});

describe("failure texts", () => {
    it.each([
        ["anthropic's sign-in has expired", true, "anthropic"],
        ["the provider is not signed in", true, null],
        ["disk full", false, null],
    ])("%s", (t, signIn, provider) => {
        expect(isSignInFailure(t)).toBe(signIn);
        expect(expiredProvider(t)).toBe(provider);
    });
});
