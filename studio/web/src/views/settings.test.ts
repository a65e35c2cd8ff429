// Settings: the headings of Account and the Usage tables; in Resources, what the CPU card says
// matches what the machine can do.
import { render, screen } from "@testing-library/svelte";
import { get } from "svelte/store";
import { afterEach, describe, expect, it } from "vitest";
import { authUser } from "../lib/auth";
import { parseRoute, route } from "../lib/router";
import { useTransport } from "../lib/transport";
import { fakeProgram, fakeTransport, flush } from "../testing/fakes";
import { fireEvent } from "@testing-library/svelte";
import { useGuardClient } from "../lib/guards";
import { modelList, reloadProviders } from "../lib/providers";
import { deferred } from "../testing/fakes";
import ModelsChoice from "./models/ModelsChoice.svelte";
import Resources from "./settings/Resources.svelte";
import SettingsScreen from "./settings/SettingsScreen.svelte";

afterEach(() => {
    useTransport(null);
    authUser.set(null);
    route.set(parseRoute(""));
});

describe("the settings sections' headings", () => {
    const usage = { calls: 3, input: 1200, output: 300, cacheRead: 0, cacheWrite: 0, costUsd: 0.4 };
    const program = () =>
        fakeProgram({
            usage_report: {
                limit: null,
                report: {
                    period: "month",
                    start: 0,
                    end: 86400000,
                    spentUsd: 0.4,
                    unpricedCalls: 0,
                    byModel: [{ key: "anthropic/haiku", usage }],
                    byRepo: [{ key: "/srv/shop", usage }],
                    byLoop: [{ key: "modeling", usage }],
                    runs: [],
                },
            },
            usage_limit_get: null,
        });
    const user = { email: "ada@example.com", name: "Ada", picture: null };

    it.each([
        ["signed in", user],
        ["without a sign-in", null],
    ])("Account %s has one Account heading", async (_case, who) => {
        useTransport(fakeTransport(program()));
        authUser.set(who);
        route.set(parseRoute("#settings"));
        render(SettingsScreen);
        await flush();
        expect(screen.getAllByRole("heading", { name: "Account" })).toHaveLength(1);
    });

    it("every Usage table names its key column for screen readers", async () => {
        useTransport(fakeTransport(program()));
        route.set(parseRoute("#settings/usage"));
        render(SettingsScreen);
        const tables = await screen.findAllByRole("table");
        expect(tables.map((t) => [...t.querySelectorAll("th")].map((th) => th.textContent?.trim())[0])).toEqual(["Model", "Project", "Loop"]);
        for (const th of document.querySelectorAll("th")) expect(th.textContent?.trim()).not.toBe("");
    });
});

const status = (cpu: string, cpuCores: number | null) => ({
    cpu,
    memory: "kernel",
    reason: cpu === "none" ? "cgroup v1" : null,
    cores: 8,
    memTotalMb: 16384,
    swapTotalMb: 0,
    caps: { cpuCores, memMb: null, swapMb: null, pressureGuard: false },
    defaults: { cpuCores: 4, memMb: 8192, swapMb: 1024 },
});

describe("the CPU cap switch", () => {
    it.each([
        // support, stored cap, switch on, switch disabled
        ["none", 4, false, true],
        ["none", null, false, true],
        ["kernel", 4, true, false],
        ["kernel", null, false, false],
        ["priority", 2, true, false],
    ])("with %s support and a stored cap of %s cores: on %s, disabled %s", async (cpu, cores, on, disabled) => {
        useTransport(fakeTransport(fakeProgram({ resource_caps_status: status(cpu as string, cores as number | null) })));
        render(Resources);
        await flush();
        const sw = await screen.findByRole("switch", { name: "CPU cap" });
        expect(sw.getAttribute("aria-checked")).toBe(String(on));
        expect(sw.textContent).toBe(on ? "On" : "Off");
        expect((sw as HTMLButtonElement).disabled).toBe(disabled);
    });
});

describe("the models choice", () => {
    afterEach(() =>
        useGuardClient(async (name) => {
            if (name === "usage_report") return { limit: null, report: null };
            throw { error: `command ${name} not found` };
        }),
    );

    it("a second tier chosen before the first pick's answer keeps the first", async () => {
        const chosen: Record<string, string | null> = { cheap: null, complex: null };
        const answers: Array<ReturnType<typeof deferred<null>>> = [];
        const p = fakeProgram({
            loops_providers: { store: "pi-cli", providers: [{ id: "anthropic", name: "Anthropic", configured: true, authTypes: ["api_key"] }] },
            loops_models: () => ({
                available: [
                    { model: "anthropic/haiku", name: "Haiku" },
                    { model: "anthropic/opus", name: "Opus" },
                ],
                chosen: { ...chosen },
                recommended: {},
            }),
            loops_models_set: (a: any) => {
                const d = deferred<null>();
                answers.push(d);
                return d.promise.then(() => {
                    Object.assign(chosen, { cheap: a.cheap, complex: a.complex });
                    return null;
                });
            },
        });
        useGuardClient(p.invoke);
        await reloadProviders();
        render(ModelsChoice);
        await fireEvent.change(screen.getByRole("combobox", { name: "Cheap tasks" }), { target: { value: "anthropic/haiku" } });
        await fireEvent.change(screen.getByRole("combobox", { name: "Complex tasks" }), { target: { value: "anthropic/opus" } });
        for (const d of answers) d.resolve(null);
        await flush();
        await flush();
        expect(p.calls.filter((c) => c.name === "loops_models_set").map((c) => c.args)).toEqual([
            { cheap: "anthropic/haiku", complex: null },
            { cheap: "anthropic/haiku", complex: "anthropic/opus" },
        ]);
        expect(get(modelList)?.chosen).toEqual({ cheap: "anthropic/haiku", complex: "anthropic/opus" });
    });
});
