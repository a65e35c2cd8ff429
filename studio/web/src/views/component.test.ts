import { fireEvent, render, screen, within } from "@testing-library/svelte";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { analytics } from "../lib/analytics";
import { mcpPlan } from "../lib/agents";
import {
    activeComponentKey,
    mapLoaded,
    mapMeta,
    mappedComponents,
    projectComponents,
    projectComponentsMeta,
    scopeKey,
    scopeProject,
    scopeReport,
    scopeReportError,
    unexpectedByComponent,
    unexpectedFixedByComponent,
} from "../lib/components";
import { useGuardClient } from "../lib/guards";
import { CONNECT_FIRST } from "../lib/handoff";
import { buildComponentReport } from "../lib/report";
import { pipelines, tasks, type Task } from "../lib/tasks";
import { useTransport } from "../lib/transport";
import { checkouts, pausedSetups } from "../lib/viewStores";
import { focusedProject } from "../lib/workspace";
import { componentRecord, deferred, fakeProgram, fakeTransport, flush } from "../testing/fakes";
import AgentHandoffDialog from "./component/AgentHandoffDialog.svelte";
import ComponentPage from "./component/ComponentPage.svelte";
import FindingsFileView from "./component/FindingsFileView.svelte";
import MisbehaviorPanel from "./component/misbehavior/MisbehaviorPanel.svelte";
import MisbehaviorTab from "./component/misbehavior/MisbehaviorTab.svelte";
import RunsMenu from "./component/runs/RunsMenu.svelte";
import SkippedFolders from "./component/runs/SkippedFolders.svelte";

// A component with a reproduced bug that has a proposed fix, and a violated property; every text
// the program sends carries markup that must stay inert.
const HOSTILE = {
    declaredProperties: ["total_matches"],
    propertyDocs: { total_matches: { description: "The total <img src=x onerror=alert(1)> matches", definition: "always total == sum" } },
    invariants: [{ name: "total_matches", verdict: "violated", seed: 7, samples: 100, maxSteps: 20 }],
    suggestions: [
        {
            id: "s1",
            subjectKey: "k1",
            subject: { kind: "path", name: "checkout()" },
            triage: { verdict: "product-bug", summary: "Drops <script>alert(1)</script> items [see](javascript:alert(1))" },
            explanation: {
                headline: "<img src=x onerror=alert(2)>",
                steps: [{ action: "<b onmouseover=alert(5)>add</b>", changes: [], note: "" }],
                breaks: "",
            },
            outcome: "bug-reproduced",
            proof: { name: "test_drop", file: "tests/t.rs", code: "fn test_drop() { <script>x</script> }" },
        },
    ],
    fixDiagnoses: {
        diagnoses: [
            {
                id: "d1",
                bugs: ["k1"],
                explanation: "Use <img src=x onerror=alert(3)> [here](javascript:alert(6))",
                patch: "--- a/src/cart.rs\n+++ b/src/cart.rs\n@@ -1 +1 @@\n-<script>a</script>\n+<img src=x onerror=alert(4)>\n",
            },
        ],
    },
    coverage: { mapped: false },
};

const report = () => buildComponentReport(structuredClone(HOSTILE))!;

const cart = componentRecord({
    key: "cart",
    name: "Cart",
    description: "Keeps the cart.  It also totals.",
    role: "central",
    paths: ["src/cart"],
    specified: true,
    modelMissing: false,
    stage: "ready",
    setup: { state: "ready" },
    spec: "cart/main.tvx",
});

function table(extra: Record<string, unknown> = {}) {
    return fakeProgram({
        project_checkout: { branch: "main", sha: "abc" },
        loops_checked: { checkedAt: 1, error: null, checking: false, waiting: null },
        unexpected_findings: { components: [] },
        usage_report: { limit: null, report: null },
        mcp_plan: { connected: true, agents: [] },
        ...extra,
    });
}

function useProgram(p: ReturnType<typeof fakeProgram>) {
    useTransport(fakeTransport(p));
    useGuardClient(p.invoke);
}

// Every element attribute that could run script or navigate to it.
function liveMarkup(root: Element): string[] {
    const found: string[] = [];
    root.querySelectorAll("script").forEach(() => found.push("<script>"));
    root.querySelectorAll("*").forEach((el) => {
        for (const a of [...el.attributes]) {
            if (a.name.startsWith("on")) found.push(`${el.tagName} ${a.name}`);
            if ((a.name === "href" || a.name === "src") && /^\s*javascript:/i.test(a.value)) found.push(`${el.tagName} ${a.name}=${a.value}`);
        }
    });
    return found;
}

beforeEach(() => {
    focusedProject.set("/p");
    mapLoaded.set(true);
    mapMeta.set({ exists: true, error: false });
    mappedComponents.set([cart]);
    projectComponents.set([componentRecord({ key: "cart", modelMissing: false, stage: "ready" })]);
    projectComponentsMeta.set({ loaded: true, error: false });
    scopeKey.set("cart");
    activeComponentKey.set("cart");
    scopeReport.set(report());
    scopeReportError.set(null);
    unexpectedByComponent.set({ cart: 3 });
    unexpectedFixedByComponent.set({ cart: 1 });
    tasks.set([]);
    pipelines.set({});
    pausedSetups.set([]);
    checkouts.set({});
    location.hash = "#component/cart";
});

afterEach(() => {
    useTransport(null);
    focusedProject.set(null);
    mcpPlan.set(null);
    useGuardClient(async (name) => {
        if (name === "usage_report") return { limit: null, report: null };
        throw { error: `command ${name} not found` };
    });
});

describe("the component page", () => {
    it("before the map loads only three skeleton lines show", () => {
        useProgram(table());
        mapLoaded.set(false);
        const { container } = render(ComponentPage, { componentKey: "cart" });
        const lines = [...container.querySelectorAll(".sk")] as HTMLElement[];
        expect(lines.map((l) => [l.style.width, l.style.height])).toEqual([
            ["320px", "11px"],
            ["100%", "13px"],
            ["72%", "13px"],
        ]);
        expect(container.querySelector("h1, h2")).toBeNull();
    });

    it("a mapped component waits for the project's rows: skeletons, never the set-up button, then a failure with a retry", async () => {
        const p = table({ components_list: { components: [], projectDir: "/p", projectKey: "k" }, component_map: { exists: true, components: [cart] } });
        useProgram(p);
        projectComponents.set([]);
        projectComponentsMeta.set({ loaded: false, error: false });
        // A pipeline read before the rows does not decide the phase alone.
        pipelines.set({ cart: { stage: "ready" } as never });
        const { container } = render(ComponentPage, { componentKey: "cart" });
        await flush();
        expect(container.querySelectorAll(".sk").length).toBe(3);
        expect(screen.queryByRole("button", { name: "Set up the Tavix model" })).toBeNull();
        expect(screen.queryByText("Execution Logs")).toBeNull();
        projectComponentsMeta.set({ loaded: false, error: "An older Studio's background process is still running for this project." });
        await flush();
        expect(screen.getByRole("alert").textContent).toContain("An older Studio's background process is still running");
        expect(screen.queryByRole("button", { name: "Set up the Tavix model" })).toBeNull();
        await fireEvent.click(screen.getByRole("button", { name: "Retry" }));
        await flush();
        expect(p.names()).toEqual(expect.arrayContaining(["components_list", "component_map"]));
    });

    it("a key not on the loaded map says so and links to the project", () => {
        useProgram(table());
        render(ComponentPage, { componentKey: "gone" });
        expect(screen.getByRole("heading", { name: "This component isn't on the map" })).toBeTruthy();
        expect(screen.getByText(/is in the component map\. The link may be stale, or the entry renamed\./).textContent).toBe(
            "Nothing named gone is in the component map. The link may be stale, or the entry renamed.",
        );
        expect(screen.getByRole("link", { name: "Open the project →" }).getAttribute("href")).toBe("#project/p");
    });

    it("a map that could not be read offers a retry that reloads the list and the map", async () => {
        const p = table({ components_list: { components: [], projectDir: "/p", projectKey: "k" }, component_map: { exists: true, components: [] } });
        useProgram(p);
        mapMeta.set({ exists: false, error: "lock file unreadable" });
        mappedComponents.set([]);
        render(ComponentPage, { componentKey: "cart" });
        expect(screen.getByRole("alert").textContent).toContain("lock file unreadable");
        await fireEvent.click(screen.getByRole("button", { name: "Retry" }));
        await flush();
        expect(p.names()).toEqual(expect.arrayContaining(["components_list", "component_map"]));
    });

    it("a modelled component shows its head, tags, actions and tabs with the open count", async () => {
        useProgram(table());
        const { container } = render(ComponentPage, { componentKey: "cart" });
        await flush();
        expect(screen.getByRole("heading", { level: 1, name: "Cart" })).toBeTruthy();
        expect(container.querySelector(".ch-lede")?.textContent).toBe("Keeps the cart.");
        expect(container.querySelector(".ch-lede")?.getAttribute("title")).toBe("Keeps the cart. It also totals.");
        expect([...container.querySelectorAll(".ch-tags .tag")].map((t) => t.textContent)).toEqual(["central", "modeled"]);
        const actions = screen.getByRole("group", { name: "Component actions" });
        expect(
            within(actions)
                .getByRole("link", { name: /Tavix model/ })
                .getAttribute("href"),
        ).toBe("#component/cart/model");
        expect(within(actions).getByRole("button", { name: "Export component report" })).toBeTruthy();
        expect(within(actions).getByRole("button", { name: "Delete component" })).toBeTruthy();
        expect(within(actions).getByRole("button", { name: "Discard component" })).toBeTruthy();
        const nav = screen.getByRole("navigation", { name: "Component sections" });
        const tabs = within(nav).getAllByRole("link");
        expect(tabs.map((t) => [t.textContent?.replace(/\s+/g, " ").trim(), t.getAttribute("href"), t.getAttribute("data-capture")])).toEqual([
            ["Dashboard", "#component/cart", "report-tab:dashboard"],
            ["Misbehavior 2", "#component/cart/misbehavior", "report-tab:misbehavior"],
            ["Correctness", "#component/cart/correctness", "report-tab:correctness"],
            ["Coverage !", "#component/cart/coverage", "report-tab:coverage"],
        ]);
        expect(tabs[0].getAttribute("aria-current")).toBe("page");
        expect(screen.getByText("!").getAttribute("title")).toBe("Work waiting");
        await flush();
        expect(screen.getByText("main")).toBeTruthy();
    });

    it("an outdated model shows the drift badge and an update that waits for its start", async () => {
        const start = deferred<unknown>();
        const p = table({ component_remodel: () => start.promise });
        useProgram(p);
        projectComponents.set([componentRecord({ key: "cart", modelMissing: false, modelOutdated: true, stage: "ready" })]);
        const { container } = render(ComponentPage, { componentKey: "cart" });
        expect(container.querySelector(".ch-tags .tag.warn")?.textContent).toBe("outdated model");
        expect(container.querySelector(".ch-tags .cm-info-tip")?.textContent).toContain("The code or intent this model describes has changed.");
        const update = screen.getByRole("button", { name: /^Update model: The code or intent/ });
        await fireEvent.click(update);
        await fireEvent.click(update);
        await flush();
        expect(p.names().filter((n) => n === "component_remodel")).toHaveLength(1);
        expect(screen.getByRole("button", { name: /Starting…/ }).hasAttribute("disabled")).toBe(true);
        start.resolve(null);
    });

    it("a component whose setup reached its check shows the sections without export, delete or drift", () => {
        useProgram(table());
        projectComponents.set([componentRecord({ key: "cart", modelMissing: false, modelOutdated: true, stage: "verify" })]);
        const check: Task = {
            id: "r1",
            tool: "loops",
            component: "cart",
            status: "running",
            startedAt: 1,
            todos: [
                { subject: "Model", status: "completed" },
                { subject: "Check the properties", status: "in_progress" },
            ],
        } as never;
        tasks.set([check]);
        const { container } = render(ComponentPage, { componentKey: "cart" });
        expect(screen.getByRole("navigation", { name: "Component sections" })).toBeTruthy();
        expect(screen.queryByRole("button", { name: "Export component report" })).toBeNull();
        expect(screen.queryByRole("button", { name: "Delete component" })).toBeNull();
        expect(container.querySelector(".ch-tags")?.textContent).not.toContain("outdated model");
        expect(container.querySelector(".ch-tags")?.textContent).not.toContain("modeled");
    });

    it("deleting asks first, sends one command however often it is pressed, and returns to the project", async () => {
        const removed = deferred<unknown>();
        const p = table({ component_remove: () => removed.promise, components_list: { components: [], projectDir: "/p", projectKey: "k" } });
        useProgram(p);
        render(ComponentPage, { componentKey: "cart" });
        await fireEvent.click(screen.getByRole("button", { name: "Delete component" }));
        expect(screen.getByText(/Delete the model of “Cart”, its findings and its coverage\?/)).toBeTruthy();
        const confirm = screen.getAllByRole("button", { name: "Delete component" }).at(-1)!;
        await fireEvent.click(confirm);
        await fireEvent.click(confirm);
        expect(p.names().filter((n) => n === "component_remove")).toHaveLength(1);
        removed.resolve(null);
        await flush();
        await flush();
        expect(p.calls.find((c) => c.name === "component_remove")?.args).toEqual({ repoDir: "/p", key: "cart" });
        expect(p.names()).toContain("components_list");
        expect(location.hash).toBe("#project/p");
    });

    it("a failed discard says so and leaves the page as it was", async () => {
        const p = table({ component_discard: () => Promise.reject({ error: "the lock file is busy" }) });
        useProgram(p);
        render(ComponentPage, { componentKey: "cart" });
        await fireEvent.click(screen.getByRole("button", { name: "Discard component" }));
        expect(screen.getByText("You can restore it from Discarded components.")).toBeTruthy();
        await fireEvent.click(screen.getAllByRole("button", { name: "Discard component" }).at(-1)!);
        await flush();
        expect(screen.getByText("Could not discard: the lock file is busy")).toBeTruthy();
        expect(location.hash).toBe("#component/cart");
    });

    it("a failed discard reads the component and the map again, whatever it says", async () => {
        const p = table({
            component_discard: () => Promise.reject({ error: "the lock file is busy" }),
            component_map: { exists: true, components: [cart] },
            components_list: { components: [] },
            load_component_report: HOSTILE,
        });
        useProgram(p);
        scopeProject.set("/p");
        render(ComponentPage, { componentKey: "cart" });
        await fireEvent.click(screen.getByRole("button", { name: "Discard component" }));
        const before = p.names().length;
        await fireEvent.click(screen.getAllByRole("button", { name: "Discard component" }).at(-1)!);
        await flush();
        expect(p.names().slice(before)).toEqual(expect.arrayContaining(["component_map", "components_list", "load_component_report"]));
        scopeProject.set(null);
    });

    it("Escape takes the confirm strip back, and so does another tab", async () => {
        useProgram(table());
        const page = render(ComponentPage, { componentKey: "cart" });
        await fireEvent.click(screen.getByRole("button", { name: "Discard component" }));
        expect(screen.getByRole("alertdialog", { name: "Discard Cart?" })).toBeTruthy();
        await fireEvent.keyDown(window, { key: "Escape" });
        expect(screen.queryByRole("alertdialog")).toBeNull();
        await fireEvent.click(screen.getByRole("button", { name: "Delete component" }));
        expect(screen.getByRole("alertdialog", { name: "Delete Cart?" })).toBeTruthy();
        await page.rerender({ componentKey: "cart", tab: "misbehavior" });
        expect(screen.queryByRole("alertdialog")).toBeNull();
    });

    it("export shows where the report was saved", async () => {
        const p = table({ component_export_dialog: "/home/u/findings-cart.json" });
        useProgram(p);
        render(ComponentPage, { componentKey: "cart" });
        await fireEvent.click(screen.getByRole("button", { name: "Export component report" }));
        await flush();
        expect(screen.getByText("Saved to /home/u/findings-cart.json")).toBeTruthy();
    });

    it("a user component still being chosen shows its discovery and no runs menu", () => {
        useProgram(table());
        mappedComponents.set([componentRecord({ key: "mine", name: "Mine", origin: "user", paths: [], definition: "the retry queue" })]);
        projectComponents.set([]);
        tasks.set([{ id: "d", kind: "discovery", component: "mine", status: "running", startedAt: 1 } as never]);
        render(ComponentPage, { componentKey: "mine" });
        expect(screen.getByText("Custom component")).toBeTruthy();
        expect(screen.queryByRole("button", { name: /run/i, expanded: false })).toBeNull();
        expect(document.querySelector(".rx")).toBeNull();
    });

    it("a mapped component without a model shows its scan notes and the set-up button", () => {
        useProgram(table());
        mappedComponents.set([{ ...cart, specified: false, state: "Items and their counts." }]);
        projectComponents.set([]);
        render(ComponentPage, { componentKey: "cart" });
        expect(screen.getByRole("link", { name: /Component map/ }).getAttribute("href")).toBe("#project/p");
        expect(screen.getByRole("button", { name: /Set up the Tavix model/ })).toBeTruthy();
        expect(screen.getByRole("button", { name: "Discard component" })).toBeTruthy();
    });

    it("the model section links back and shows the model source", async () => {
        useProgram(table());
        scopeReport.set(buildComponentReport({ ...structuredClone(HOSTILE), spec: { path: "tavix-specs/cart.tvx", source: "state items: Set<Item>" } }));
        render(ComponentPage, { componentKey: "cart", tab: "model" });
        expect(screen.getByRole("link", { name: /Back/ }).getAttribute("href")).toBe("#component/cart");
        expect(screen.getByText("tavix-specs/cart.tvx")).toBeTruthy();
        expect(document.querySelector(".spec-src")?.textContent).toBe("state items: Set<Item>");
    });

    it("while the report is not read the section says so, and a failure gives its reason", () => {
        useProgram(table());
        scopeReport.set(null);
        const { unmount } = render(ComponentPage, { componentKey: "cart" });
        expect(screen.getByText("Reading this component's run…")).toBeTruthy();
        unmount();
        scopeReportError.set("bundle unreadable");
        render(ComponentPage, { componentKey: "cart" });
        expect(screen.getByText("This component's run could not be read: bundle unreadable")).toBeTruthy();
    });

    it("each section shown is recorded once as report_section", async () => {
        useProgram(table());
        const capture = vi.spyOn(analytics, "capture");
        const { rerender } = render(ComponentPage, { componentKey: "cart", tab: "" });
        await rerender({ componentKey: "cart", tab: "misbehavior" });
        await rerender({ componentKey: "cart", tab: "misbehavior" });
        await rerender({ componentKey: "cart", tab: "model" });
        const sections = capture.mock.calls.filter((c) => c[0] === "report_section").map((c) => c[1]);
        expect(sections).toEqual([{ section: "dashboard" }, { section: "misbehavior" }, { section: "model" }]);
        capture.mockRestore();
    });

    it("program texts stay inert on every section", async () => {
        useProgram(table());
        for (const tab of ["", "misbehavior", "correctness", "coverage", "model"]) {
            const { container, unmount } = render(ComponentPage, { componentKey: "cart", tab });
            await flush();
            await flush();
            expect([tab, liveMarkup(container)]).toEqual([tab, []]);
            unmount();
        }
    });
});

describe("the Misbehavior section", () => {
    it("pages one finding as 1 / 1 and dismissing asks once and sends one decision", async () => {
        const decide = deferred<unknown>();
        const p = table({
            suggestion_decide: () => decide.promise,
            reproduction_decide: () => decide.promise,
            load_component_report: HOSTILE,
        });
        useProgram(p);
        const data = buildComponentReport(structuredClone({ ...HOSTILE, invariants: [], declaredProperties: [] }))!;
        render(MisbehaviorPanel, { data, componentKey: "cart" });
        expect(screen.getByRole("group", { name: "Findings" }).textContent?.replace(/\s+/g, "")).toContain("1/1");
        await fireEvent.click(screen.getByRole("button", { name: /^Dismiss/ }));
        const dialog = await screen.findByRole("dialog", { name: "Dismiss this bug?" });
        expect(document.activeElement).toBe(within(dialog).getByRole("textbox", { name: "Why it is not a bug" }));
        const go = within(dialog).getByRole("button", { name: "Dismiss" });
        await fireEvent.click(go);
        await fireEvent.click(go);
        await flush();
        const decisions = p.names().filter((n) => n === "suggestion_decide" || n === "reproduction_decide");
        expect(decisions).toHaveLength(1);
        decide.resolve(null);
        await flush();
    });

    it("a refused decision shows why in a dialog", async () => {
        const p = table({
            suggestion_decide: () => Promise.reject({ error: "the run moved on" }),
            reproduction_decide: () => Promise.reject({ error: "the run moved on" }),
        });
        useProgram(p);
        const data = buildComponentReport(structuredClone({ ...HOSTILE, invariants: [], declaredProperties: [] }))!;
        render(MisbehaviorPanel, { data, componentKey: "cart" });
        await fireEvent.click(screen.getByRole("button", { name: /^Dismiss/ }));
        await fireEvent.click(within(await screen.findByRole("dialog", { name: "Dismiss this bug?" })).getByRole("button", { name: "Dismiss" }));
        await flush();
        expect(await screen.findByRole("dialog", { name: "Couldn't record your verdict" })).toBeTruthy();
        expect(screen.getByText(/the run moved on/)).toBeTruthy();
    });
});

describe("the Misbehavior tab read again from elsewhere", () => {
    it("keeps the open dismiss dialog and its text when another tab dismissed the only finding", async () => {
        useProgram(table({ suggestion_decide: null, reproduction_decide: null, load_component_report: HOSTILE }));
        scopeReport.set(buildComponentReport(structuredClone({ ...HOSTILE, invariants: [], declaredProperties: [] })));
        render(MisbehaviorTab, { component: "cart" });
        await fireEvent.click(screen.getByRole("button", { name: /^Dismiss/ }));
        const dialog = await screen.findByRole("dialog", { name: "Dismiss this bug?" });
        const why = within(dialog).getByRole("textbox", { name: "Why it is not a bug" }) as HTMLTextAreaElement;
        await fireEvent.input(why, { target: { value: "the caller retries" } });
        scopeReport.set(buildComponentReport({ ...structuredClone(HOSTILE), suggestions: [], fixDiagnoses: null, invariants: [], declaredProperties: [] }));
        await flush();
        expect(screen.getByRole("dialog", { name: "Dismiss this bug?" })).toBe(dialog);
        expect(why.value).toBe("the caller retries");
        expect(document.activeElement).toBe(why);
        await fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
        await flush();
        expect(screen.getByText("No unexpected behavior yet for this component")).toBeTruthy();
    });
});

describe("a findings file", () => {
    const ALLOWED = new Set(["pipeline_get", "components_list", "open_url", "invariant_trace", "mcp_plan"]);

    it("shows the component read-only with its open findings counted", () => {
        useProgram(table());
        render(FindingsFileView, { data: report(), name: "findings-cart.json", component: { key: "cart", name: "Cart", description: "Keeps the cart." } });
        expect(screen.getByRole("heading", { level: 1, name: "Cart" })).toBeTruthy();
        expect(screen.getByText("imported").className).toContain("pale");
        const tabs = within(screen.getByRole("navigation", { name: "Component sections" })).getAllByRole("link");
        expect(tabs.map((t) => t.getAttribute("href"))).toEqual([
            "#findings/findings-cart.json",
            "#findings/findings-cart.json/misbehavior",
            "#findings/findings-cart.json/correctness",
            "#findings/findings-cart.json/coverage",
        ]);
        expect(tabs[1].textContent?.replace(/\s+/g, " ").trim()).toBe("Misbehavior 2");
    });

    it("pressing every button on every section sends no command that acts", async () => {
        const p = table();
        useProgram(p);
        let pressedTotal = 0;
        for (const tab of ["", "misbehavior", "correctness", "coverage"]) {
            const data = buildComponentReport({ ...structuredClone(HOSTILE), triageDue: 1 })!;
            const { container, unmount } = render(FindingsFileView, { data, name: "f.json", component: { key: "cart" }, tab });
            const pressed = new Set<Element>();
            for (let round = 0; round < 6; round++) {
                const fresh = [...document.body.querySelectorAll("button")].filter((b) => !pressed.has(b) && !b.disabled);
                if (fresh.length === 0) break;
                for (const b of fresh) {
                    pressed.add(b);
                    if (!b.isConnected) continue;
                    await fireEvent.click(b);
                    await flush();
                }
            }
            expect([tab, liveMarkup(container)]).toEqual([tab, []]);
            pressedTotal += pressed.size;
            unmount();
        }
        // the pager, the replay, Reproduce and Measure coverage, and the dialogs they open
        expect(pressedTotal).toBeGreaterThanOrEqual(5);
        expect(p.names().filter((n) => !ALLOWED.has(n))).toEqual([]);
    });

    it("an acting button shows the read-only message instead of calling the program", async () => {
        const p = table();
        useProgram(p);
        const data = buildComponentReport({ ...structuredClone(HOSTILE), triageDue: 2 })!;
        render(FindingsFileView, { data, name: "f.json", component: { key: "cart" }, tab: "misbehavior" });
        await fireEvent.click(screen.getByRole("button", { name: "Reproduce" }));
        await flush();
        expect(screen.getByRole("alert").textContent).toMatch(/is not available while viewing a findings file because it is a snapshot of another run\./);
        expect(p.calls).toEqual([]);
    });
});

describe("runs", () => {
    const live: Task = { id: "t1", kind: "triage", component: "cart", status: "running", startedAt: Date.now() - 5000 } as never;

    it("stopping a run twice sends one stop", async () => {
        const stop = deferred<unknown>();
        let calls = 0;
        render(RunsMenu, {
            runs: [live],
            onStop: () => {
                calls++;
                return stop.promise;
            },
        });
        await fireEvent.click(screen.getByRole("button", { expanded: false }));
        const button = screen.getByRole("button", { name: "Stop Reproduce issues" });
        await fireEvent.click(button);
        await fireEvent.click(button);
        expect(calls).toBe(1);
        stop.resolve(null);
    });

    it("Escape closes the popover and gives the focus back to its pill; a click outside only closes it", async () => {
        render(RunsMenu, { runs: [live], onStop: () => null });
        const pill = screen.getByRole("button", { expanded: false });
        await fireEvent.click(pill);
        screen.getByRole("button", { name: "Stop Reproduce issues" }).focus();
        await fireEvent.keyDown(document.activeElement!, { key: "Escape" });
        expect(screen.queryByRole("dialog", { name: "Runs" })).toBeNull();
        expect(document.activeElement).toBe(pill);
        await fireEvent.click(pill);
        pill.blur();
        await fireEvent.click(document.body);
        expect(screen.queryByRole("dialog", { name: "Runs" })).toBeNull();
        expect(document.activeElement).toBe(document.body);
    });

    it("retrying a failed run twice sends one retry", async () => {
        const again = deferred<unknown>();
        let calls = 0;
        const failed = { ...live, status: "error", error: "the agent quit" } as Task;
        render(RunsMenu, { runs: [failed], onRetry: () => (calls++, again.promise) });
        await fireEvent.click(screen.getByRole("button", { expanded: false }));
        const retry = screen.getByRole("button", { name: /again|Retry|Try/i });
        await fireEvent.click(retry);
        await fireEvent.click(retry);
        expect(calls).toBe(1);
        again.resolve(null);
    });

    it.each([
        [8, false],
        [9, true],
    ])("with %i skipped folders the filter shows: %s", (n, shown) => {
        const unanswered = Array.from({ length: n }, (_, i) => ({ folder: `/f${i}`, calls: ["read"] }));
        render(SkippedFolders, { unanswered, onTryAgain: () => {} });
        expect(!!screen.queryByRole("searchbox", { name: "Filter folders" })).toBe(shown);
    });
});

describe("the hand-off dialog", () => {
    it("asks to connect an agent first, then offers the prompt", async () => {
        let connected = false;
        const agents = () => [
            { kind: "claude", name: "Claude Code", connected, found: true, state: connected ? "connected" : "not connected", path: ".mcp.json", entry: {} },
        ];
        const p = table({
            mcp_plan: () => ({ connected, agents: agents() }),
            mcp_apply: () => {
                connected = true;
                return { connected, agents: agents() };
            },
        });
        useProgram(p);
        render(AgentHandoffDialog, { prompt: "Fix the cart", subject: "checkout()", kind: "bug", onclose: () => {} });
        await flush();
        expect(screen.getByText(CONNECT_FIRST)).toBeTruthy();
        expect(screen.queryByRole("button", { name: "Copy prompt" })).toBeNull();
        await fireEvent.click(screen.getByRole("button", { name: "Connect Claude Code" }));
        await flush();
        await flush();
        expect(screen.getByRole("button", { name: "Copy prompt" })).toBeTruthy();
        expect(screen.queryByText(CONNECT_FIRST)).toBeNull();
    });

    it("a plan that cannot be read counts as not connected", async () => {
        useProgram(table({ mcp_plan: () => Promise.reject({ error: "no" }) }));
        render(AgentHandoffDialog, { prompt: "x", subject: "y", kind: "bug", onclose: () => {} });
        await flush();
        expect(screen.getByText(CONNECT_FIRST)).toBeTruthy();
    });
});
