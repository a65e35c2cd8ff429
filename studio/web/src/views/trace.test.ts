import { fireEvent, render, screen, within } from "@testing-library/svelte";
import { describe, expect, it } from "vitest";
import type { RuleDetail } from "../lib/report";
import type { Change } from "../lib/trace/values";
import { fakeProgram, flush } from "../testing/fakes";
import ChangeList from "./trace/ChangeList.svelte";
import TraceDialog from "./trace/TraceDialog.svelte";
import TraceExplorer from "./trace/TraceExplorer.svelte";
import TransitionInspector from "./trace/TransitionInspector.svelte";

const transition = (k: string) => screen.getByRole("region", { name: "Transition" }).textContent?.replace(/\s+/g, " ").includes(k);

describe("TraceExplorer", () => {
    it("a two-state trace opens the full explorer at state 1", () => {
        render(TraceExplorer, { trace: { states: [{ x: 1 }, { x: 2, "mbt::actionTaken": "bump" }] } });
        expect(transition("state 0 → 1")).toBe(true);
        expect(transition("Transition: bump")).toBe(true);
        expect(screen.getByRole("group", { name: "States" }).querySelector('[aria-current="step"]')?.textContent).toContain("1");
    });

    it("a one-state trace opens at state 0 with the sentence that it starts the trace", () => {
        render(TraceExplorer, { trace: { states: [{ x: 1 }] } });
        expect(transition("State 0 starts the trace. There is no state before it to compare with.")).toBe(true);
    });

    it("an empty trace says it has no states", () => {
        render(TraceExplorer, { trace: { states: [] } });
        expect(screen.getByText("This trace has no states.")).toBeTruthy();
    });

    it("a state equal to the one before reads Nothing, and Shift+Right skips unchanged states", async () => {
        const states = [{ x: 1 }, { x: 2 }, { x: 3 }, { x: 3 }, { x: 3 }, { x: 4 }];
        render(TraceExplorer, { trace: { states } });
        await fireEvent.keyDown(window, { key: "ArrowRight" });
        await fireEvent.keyDown(window, { key: "ArrowRight" });
        expect(transition("Nothing. State 3 repeats state 2.")).toBe(true);
        await fireEvent.keyDown(window, { key: "ArrowRight", shiftKey: true });
        expect(transition("state 4 → 5")).toBe(true);
        await fireEvent.keyDown(window, { key: "ArrowLeft", shiftKey: true });
        expect(transition("state 1 → 2")).toBe(true);
        const quiet = screen.getByRole("group", { name: "States" }).querySelectorAll("button.quiet");
        expect([...quiet].map((b) => b.getAttribute("title"))).toEqual(["State 3: nothing changed", "State 4: nothing changed"]);
    });

    it("a compact explorer opens at the first state where the property is false", () => {
        const node = (v: number) => ({ id: 0, v });
        const explanation = { states: [node(1), node(1), node(0), node(0)], values: [false, true], defs: {} };
        render(TraceExplorer, {
            trace: { states: [{ x: 1 }, { x: 2 }, { x: 3 }, { x: 4 }] },
            inspection: { phase: "ready", explanation },
            compact: true,
        });
        const behavior = screen.getByRole("region", { name: "Behavior" });
        expect(behavior.textContent).toContain("4 states; the property fails at state 2");
        expect(screen.getByRole("region", { name: "Property" }).textContent).toContain("at state 2");
        expect(screen.getByRole("group", { name: "Counterexample" })).toBeTruthy();
    });

    it("shows a big integer of the trace as its digits in the changes", () => {
        render(TraceExplorer, { trace: { states: [{ n: 1 }, { n: { "#bigint": "9007199254740993" } }] } });
        expect(transition("1 → 9007199254740993")).toBe(true);
    });

    it("escapes markup in values", () => {
        const { container } = render(TraceExplorer, { trace: { states: [{ s: "a" }, { s: "<img src=x onerror=alert(1)>" }] } });
        expect(container.querySelector("img")).toBeNull();
        expect(transition("<img src=x onerror=alert(1)>")).toBe(true);
    });
});

describe("PropertyExplainer inside the explorer", () => {
    // "xs.forall(x => x > 0)" false at both states, decided by -2 and -4.
    const state = () => ({
        id: 0,
        def: "p",
        v: 0,
        runs: [
            {
                b: [],
                v: 0,
                n: {
                    id: 1,
                    op: "forall",
                    v: 0,
                    c: [
                        { id: 2, v: 2 },
                        {
                            id: 3,
                            params: [4],
                            runs: [3, 4, 5, 6, 7].map((b) => ({
                                b: [b],
                                v: b % 2 ? 1 : 0,
                                n: {
                                    id: 5,
                                    op: ">",
                                    v: b % 2 ? 1 : 0,
                                    c: [
                                        { id: 6, v: b },
                                        { id: 7, v: 8 },
                                    ],
                                },
                            })),
                        },
                    ],
                },
            },
        ],
    });
    const explanation = {
        states: [state(), state()],
        values: [false, true, { "#set": [1, -2, 3, -4, 5] }, 1, -2, 3, -4, 5, 0],
        defs: {
            p: {
                name: "allPositive",
                text: "xs.forall(x => x > 0)",
                spans: { 1: [0, 21], 2: [0, 2], 3: [10, 20], 4: [10, 11], 5: [15, 20], 6: [15, 16], 7: [19, 20] },
            },
        },
    };
    const setup = () => render(TraceExplorer, { trace: { states: [{ xs: 1 }, { xs: 2 }] }, inspection: { phase: "ready", explanation: explanation as any } });

    it("marks the failing sub-expression and offers All 5 of the iterations", async () => {
        const { container } = setup();
        expect(container.querySelector(".pe-node.leaf")?.textContent).toBe("x > 0");
        await fireEvent.click(screen.getByRole("button", { name: "1/2" }));
        const list = screen.getByRole("listbox", { name: "Iterations" });
        expect(
            within(list)
                .getAllByRole("option")
                .map((o) => o.textContent),
        ).toEqual(["-2", "-4"]);
        await fireEvent.click(within(list).getByRole("button", { name: "All 5" }));
        expect(within(screen.getByRole("listbox", { name: "Iterations" })).getAllByRole("option")).toHaveLength(5);
    });

    it("pinning a sub-expression adds a lane to the state strip and a pinned value", async () => {
        const { container } = setup();
        const strip = screen.getByRole("group", { name: "States" });
        expect(strip.querySelectorAll(".ss-bar")).toHaveLength(2);
        await fireEvent.click(container.querySelector(".pe-node.leaf")!);
        expect(strip.querySelectorAll(".ss-bar")).toHaveLength(4);
        const pinned = screen.getByRole("list", { name: "Pinned values" });
        expect(pinned.textContent).toContain("x > 0");
        await fireEvent.click(within(pinned).getByRole("button", { name: "Unpin x > 0" }));
        expect(strip.querySelectorAll(".ss-bar")).toHaveLength(2);
    });
});

describe("TraceDialog", () => {
    const trace = { states: [{ x: 1 }, { x: 2 }, { x: 3 }, { x: 4 }, { x: 5 }] };

    it("an evaluation of 4 states for a 5-state trace shows the error with the counts", async () => {
        const p = fakeProgram({
            invariant_trace: { trace },
            explain_invariant_trace: { states: [{}, {}, {}, {}], values: [], defs: {} },
        });
        render(TraceDialog, { api: p.api, dir: "/p", componentKey: "bank", property: "inv", seed: "9", onclose: () => {} });
        await flush();
        await flush();
        expect(screen.getByRole("alert").textContent).toBe("Could not evaluate the property: the property evaluation has 4 states for a 5-state trace");
        expect(p.names()).toEqual(["invariant_trace", "explain_invariant_trace"]);
    });

    it.each([
        ["a trace without a states list", { invariant_trace: { trace: { "#meta": {} } } }, "Could not load the trace: the saved trace has no states list"],
        [
            "a failed read",
            { invariant_trace: () => Promise.reject({ error: "unexpected end of the trace file" }) },
            "Could not load the trace: unexpected end of the trace file",
        ],
    ])("%s shows an error line in the dialog", async (_n, table, line) => {
        render(TraceDialog, { api: fakeProgram(table).api, dir: "/p", componentKey: "bank", property: "inv", seed: "9", onclose: () => {} });
        await flush();
        await flush();
        expect(within(screen.getByRole("dialog", { name: "Counterexample trace" })).getByRole("alert").textContent).toBe(line);
    });

    it.each([
        ["observation", false, "No observed behavior was saved with this report."],
        ["property", true, "No trace was saved with this report."],
        ["property", false, "The seed no longer reproduces this violation, so there is no trace to show."],
    ])("a missing %s trace (read-only %s) says %s", async (kind, readOnly, text) => {
        const p = fakeProgram({ invariant_trace: null, capture_invariant_trace: null });
        render(TraceDialog, { api: p.api, dir: "/p", componentKey: "bank", property: "inv", seed: "9", kind: kind as any, readOnly, onclose: () => {} });
        await flush();
        await flush();
        expect(screen.getByText(text)).toBeTruthy();
    });

    it("replays the seed once when nothing is saved, and closes on Escape", async () => {
        let closed = 0;
        const p = fakeProgram({ invariant_trace: null, capture_invariant_trace: { trace }, explain_invariant_trace: null });
        render(TraceDialog, { api: p.api, dir: "/p", componentKey: "bank", property: "inv", seed: "9", samples: 10, steps: 5, onclose: () => closed++ });
        await flush();
        await flush();
        expect(p.calls[1]).toEqual({ name: "capture_invariant_trace", args: { repoDir: "/p", key: "bank", name: "inv", seed: "9", samples: 10, maxSteps: 5 } });
        expect(screen.getByRole("group", { name: "Trace explorer" })).toBeTruthy();
        await fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
        expect(closed).toBe(1);
    });
});

// A list of 40 integers: past the length at which a row folds its value.
const long = Array.from({ length: 40 }, (_, i) => 1000 + i);
const changes: Change[] = [
    { id: "a", kind: "changed", variable: "xs", steps: [], before: [1], after: long },
    { id: "b", kind: "added", variable: "n", steps: [], after: 7 },
];
const rule: RuleDetail = {
    id: "r",
    action: "fill",
    label: "fill",
    description: null,
    title: null,
    whenDescription: null,
    guard: null,
    guardTree: null,
    conjuncts: [],
    pathConds: [],
    updates: [{ target: "xs", value: "range(1000, 1040)" }],
};
const rowText = (el: Element) => el.textContent?.replace(/\s+/g, " ").trim() ?? "";

// The change list and the transition inspector show a state's changes in the same rows.
describe.each([
    ["the change list", () => render(ChangeList, { changes })],
    ["the transition inspector", () => render(TransitionInspector, { rule, changes })],
])("the rows of %s", (_name, show) => {
    it("fold a long value into its summary and open it as the value before and after", async () => {
        const { container } = show();
        const toggle = screen.getByRole("button", { expanded: false });
        expect(rowText(toggle)).toBe("▸ [1 item] → [40 items]");
        await fireEvent.click(toggle);
        expect(toggle.getAttribute("aria-expanded")).toBe("true");
        expect([...container.querySelectorAll(".vb-label")].map(rowText)).toEqual(["before", "after"]);
        expect(container.querySelector(".vb-pre")?.textContent).toContain("1");
        expect(container.textContent).toContain("1039");
    });

    it("mark an added variable and show a short value whole", () => {
        const { container } = show();
        const added = container.querySelector(".cr-row.added")!;
        expect(rowText(added)).toBe("+ n 7");
    });
});

describe("the transition inspector's rows", () => {
    it("name the argument a long value was called with instead of folding it", async () => {
        const { container } = render(TransitionInspector, { rule, changes, picks: [{ name: "items", value: long }] });
        const called = screen.getByRole("button", { name: "items as called" });
        expect(container.querySelector(".vb-label")).toBeNull();
        await fireEvent.click(called);
        expect(screen.getByRole("button", { name: /Called with items/ }).getAttribute("aria-expanded")).toBe("true");
    });
});
