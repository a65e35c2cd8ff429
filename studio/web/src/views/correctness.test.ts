import { fireEvent, render, screen, within } from "@testing-library/svelte";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { buildComponentReport } from "../lib/report";
import { useComponentClient } from "../lib/components";
import { resetTaskStores, tasks } from "../lib/tasks";
import { runningCheck } from "../lib/viewStores";
import { focusedProject } from "../lib/workspace";
import { fakeProgram, flush, taskRecord } from "../testing/fakes";
import CorrectnessTab from "./correctness/CorrectnessTab.svelte";

const bundle = {
    declaredProperties: ["noOverdraft", "ownerSet"],
    propertyDocs: { noOverdraft: { description: "Balances never go below zero", definition: ["invariant noOverdraft = balance >= 0"] } },
    invariants: {
        invariants: { noOverdraft: { verdict: "violated", samples: 100, maxSteps: 20, seed: "7" }, ownerSet: { verdict: "holds", samples: 100, maxSteps: 20 } },
    },
    invariantTraces: { invariants: { noOverdraft: { "7": { trace: { states: [{ balance: 0 }, { balance: -5 }] } } } } },
    oracleConfig: { raw: { observations: ["reachesZero"] } },
    observations: { observations: { reachesZero: { description: "The balance reaches zero", definition: ["observation reachesZero = balance == 0"] } } },
    observationTraces: {},
};

function setup(extra: { readOnly?: boolean; table?: Record<string, unknown> } = {}) {
    const p = fakeProgram({
        load_component_report: bundle,
        property_add: { task: 11 },
        property_remove: { task: 12 },
        observation_add: { task: 13 },
        run_invariants: { task: 14 },
        ...extra.table,
    });
    useComponentClient(p.api);
    render(CorrectnessTab, { data: buildComponentReport(bundle), componentKey: "bank", readOnly: extra.readOnly ?? false, api: p.api });
    return p;
}

beforeEach(() => {
    focusedProject.set("/p");
    resetTaskStores();
    runningCheck.set(null);
});
afterEach(() => vi.restoreAllMocks());

describe("CorrectnessTab", () => {
    it("tags one of two properties violated", () => {
        setup();
        const card = screen.getByRole("region", { name: "Correctness properties" });
        expect(card.querySelector(".tag")?.textContent).toBe("1/2 violated");
    });

    it("while a verify run of the component is live every check is disabled and Check all is busy", () => {
        setup();
        tasks.set([taskRecord({ id: 9, kind: "verify", status: "running", component: "bank", repoDir: "/p" })]);
        return flush().then(() => {
            const checks = screen.getAllByRole("button", { name: /^Check/ });
            expect(checks.length).toBeGreaterThan(2);
            expect(checks.every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
            expect(screen.getByRole("button", { name: "Checking properties" }).textContent?.trim()).toBe("Checking…");
        });
    });

    it("a check of one property disables the others and leaves Check all without its busy label", async () => {
        setup();
        runningCheck.set({ dir: "/p", key: "bank", name: "ownerSet" });
        await flush();
        const all = screen.getByRole("button", { name: /Check all/ }) as HTMLButtonElement;
        expect([all.disabled, all.textContent?.trim()]).toEqual([true, "Check all"]);
    });

    it("saves a definition with its declared name, and hints at the form of one without", async () => {
        const p = setup();
        await fireEvent.click(screen.getByRole("button", { name: "Add property" }));
        const form = screen.getByRole("group", { name: "Add property" });
        const area = within(form).getByRole("textbox", { name: "Definition" });
        await fireEvent.input(area, { target: { value: "balance >= 0" } });
        await fireEvent.click(within(form).getByRole("button", { name: "Add property" }));
        expect(within(form).getByRole("alert").textContent).toBe("Write the definition as `invariant <Name> = …`.");
        await fireEvent.input(area, { target: { value: "invariant noOverdraft = balance >= 0" } });
        await fireEvent.click(within(form).getByRole("button", { name: "Add property" }));
        await flush();
        expect(p.calls.find((c) => c.name === "property_add")?.args).toEqual({
            repoDir: "/p",
            key: "bank",
            name: "noOverdraft",
            description: "",
            definition: "invariant noOverdraft = balance >= 0",
        });
        expect(p.names()).toContain("load_component_report");
    });

    it("asks before removing a property and not before removing an observation", async () => {
        const confirm = vi.spyOn(window, "confirm").mockReturnValue(false);
        const p = setup();
        await fireEvent.click(screen.getAllByRole("button", { name: "Property menu" })[0]);
        await fireEvent.click(screen.getByRole("menuitem", { name: "Remove" }));
        expect(confirm).toHaveBeenCalledWith("Remove property 'noOverdraft'?");
        expect(p.names()).not.toContain("property_remove");
        await fireEvent.click(screen.getByRole("button", { name: "Observation menu" }));
        await fireEvent.click(screen.getByRole("menuitem", { name: "Remove" }));
        await flush();
        expect(confirm).toHaveBeenCalledTimes(1);
        expect(p.calls.find((c) => c.name === "property_remove")?.args).toEqual({ repoDir: "/p", key: "bank", name: "reachesZero" });
    });

    it("offers Chat about violation only in a read-only findings file", async () => {
        setup();
        await fireEvent.click(screen.getByRole("button", { name: "Details of noOverdraft" }));
        expect(screen.queryByRole("button", { name: "Chat about violation" })).toBeNull();
    });

    it.each([[true], [false]])("read-only %s shows Chat about violation accordingly", async (readOnly) => {
        setup({ readOnly });
        await fireEvent.click(screen.getByRole("button", { name: "Details of noOverdraft" }));
        expect(screen.queryByRole("button", { name: "Chat about violation" }) !== null).toBe(readOnly);
    });

    it("replays a violation from its saved trace", async () => {
        const p = setup({ table: { explain_invariant_trace: null } });
        await fireEvent.click(screen.getByRole("button", { name: /Replay/ }));
        await flush();
        const dialog = screen.getByRole("dialog", { name: "Counterexample trace" });
        expect(within(dialog).getByRole("region", { name: "Transition" }).textContent).toContain("0 → -5");
        expect(p.names()).not.toContain("invariant_trace");
    });
});
