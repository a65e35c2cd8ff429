import { describe, expect, it } from "vitest";
import {
    askAgainMessage,
    askLine,
    checkColumn,
    cutGuard,
    effectsOf,
    figure,
    forgetMessage,
    foundNotes,
    isPickable,
    rowTag,
    rowTitle,
    selectAll,
    sentence,
    sharedRule,
    sourceStory,
    type Located,
    transitionCard,
    triedParts,
} from "./coverage";
import type { TransitionEntry } from "./report";

const entry = (over: Partial<TransitionEntry> & Record<string, unknown> = {}): TransitionEntry =>
    ({
        id: "f1",
        status: "untouched",
        gen: { transition: "f1" },
        ask: null,
        triedUnchanged: false,
        testCount: 0,
        tests: [],
        moreTests: 0,
        ...over,
    }) as TransitionEntry;

describe("a transition row", () => {
    it("cuts a guard of 200 characters to 179 and an ellipsis, keeping the full guard", () => {
        const guard = "g".repeat(200);
        expect(cutGuard(guard)).toEqual({ text: "g".repeat(179) + "…", cut: true });
        expect(cutGuard("g".repeat(180))).toEqual({ text: "g".repeat(180), cut: false });
        expect(sentence({ guard, description: "pays" })).toEqual({ kind: "guard", guard: "g".repeat(179) + "…", full: guard, cut: true, then: "pays" });
    });

    it.each([
        [
            { title: "Pay", description: "pays", action: "pay" },
            { text: "Pay", code: false },
        ],
        [
            { description: "pays", action: "pay" },
            { text: "pays", code: false },
        ],
        [{ action: "pay" }, { text: "pay", code: true }],
        [{}, { text: "step", code: true }],
    ])("titles %j", (e, t) => {
        expect(rowTitle(e)).toEqual(t);
    });

    it.each([
        [
            { whenDescription: "the cart is full", action: "pay" },
            { kind: "when", when: "the cart is full", then: "pay" },
        ],
        [
            { guard: "true", description: "pays" },
            { kind: "any", then: "pays" },
        ],
        [{ guard: "" }, { kind: "any", then: "step" }],
        [
            { guard: "n > 0", action: "pay" },
            { kind: "guard", guard: "n > 0", full: "n > 0", cut: false, then: "pay" },
        ],
    ])("sentence of %j", (e, s) => {
        expect(sentence(e)).toEqual(s);
    });

    it.each([
        [["pay"], ""],
        [["pay", "refund"], "The same rule in pay and refund"],
        [["a", "b", "c"], "The same rule in a, b and c"],
    ])("actions %j", (actions, line) => {
        expect(sharedRule({ actions })).toBe(line);
    });

    const march3 = new Date(2030, 2, 3, 12).toISOString();
    it.each([
        [{ ask: { state: "queued" } }, "Test being written"],
        [{ ask: { state: "skipped", changedSince: true, answeredAt: march3 } }, "Tried before · the code or model changed since"],
        [{ ask: { state: "skipped", changedSince: false, answeredAt: march3, obstacle: "unreachable" } }, /^Tried 3 \S+ · not reachable$/],
        [{ ask: { state: "failing", changedSince: false, answeredAt: march3 } }, /^Tried 3 \S+ · its test fails$/],
        [{ ask: { state: "skipped", changedSince: false, answeredAt: null } }, null],
        [{ status: "covered", ask: { state: "failing", changedSince: true } }, null],
        [{ ask: { state: "written" } }, null],
    ])("tag of %j", (e, label) => {
        const tag = rowTag(e);
        if (label instanceof RegExp) expect(tag?.label).toMatch(label);
        else expect(tag?.label ?? null).toBe(label);
    });

    it.each([
        [{ state: "written", test: "t1", applyError: "merge conflict" }, "Written, not applied: t1. merge conflict"],
        [{ state: "written", test: "t1", waiting: true }, "Test written, waiting to be applied: t1"],
        [{ state: "written", test: "t1" }, "Test written: t1"],
        [{ state: "failing", why: "assert fails" }, "The test failed, so it was left out: assert fails"],
        [{ state: "skipped", why: "no hook" }, "No test can drive it: no hook"],
        [{ state: "queued" }, ""],
        [null, ""],
    ])("ask line of %j", (ask, line) => {
        expect(askLine({ status: "untouched", ask })).toBe(line);
    });
});

describe("picking", () => {
    it.each([
        ["an untouched entry with gen", entry(), true, true, true, "checkbox"],
        ["a queued entry", entry({ gen: null, ask: { state: "queued" } }), true, true, false, "queued"],
        ["a covered entry", entry({ status: "covered", gen: null }), true, true, false, "tested"],
        ["without verdicts", entry(), true, false, false, "checkbox"],
        ["without writing", entry(), false, true, false, "checkbox"],
        ["without gen", entry({ gen: null }), true, true, false, "empty"],
    ])("%s", (_n, e, writing, verdicts, pickable, column) => {
        expect(isPickable(e, writing, verdicts)).toBe(pickable);
        if (pickable || column !== "checkbox") expect(checkColumn(e, pickable)).toBe(column);
    });

    it("Select all picks what was not tried unchanged, and clears when those are all picked", () => {
        const list = [entry({ id: "a" }), entry({ id: "b", triedUnchanged: true }), entry({ id: "c" })];
        expect([...selectAll(list, new Set())]).toEqual(["a", "c"]);
        expect([...selectAll(list, new Set(["a"]))]).toEqual(["a", "c"]);
        expect([...selectAll(list, new Set(["a", "c"]))]).toEqual([]);
        expect([...selectAll(list, new Set(["a", "b", "c"]))]).toEqual([]);
    });

    it.each([
        [1, "Forget the tests asked for on 1 transition? They stay untested until you ask again."],
        [3, "Forget the tests asked for on 3 transitions? They stay untested until you ask again."],
    ])("forget %i", (n, text) => expect(forgetMessage(n)).toBe(text));

    it.each([
        [1, "1 picked transition was tried with the code and model as they stand, and would likely come out the same. Ask again anyway?"],
        [2, "2 picked transitions were tried with the code and model as they stand, and would likely come out the same. Ask again anyway?"],
    ])("ask again %i", (n, text) => expect(askAgainMessage(n)).toBe(text));
});

describe("figure and tried summary", () => {
    it("counts tested and not tested in percent of both", () => {
        const rules = { actions: [{ entries: [entry({ status: "covered" }), entry(), entry(), entry({ status: "covered" })] }] };
        expect(figure(rules)).toEqual({ total: 4, tested: 2, untested: 2, testedPct: 50, untestedPct: 50 });
        expect(figure(null)).toEqual({ total: 0, tested: 0, untested: 0, testedPct: 0, untestedPct: 0 });
    });

    it("says how many were tried and why, with advice", () => {
        const s = triedParts({
            total: 3,
            parts: [
                { label: "not reachable", count: 2, advice: "check the model" },
                { label: "no test", count: 1, advice: null },
            ],
        });
        expect(s?.lead).toBe("3 were tried and cannot be tested as the code and model stand: ");
        expect(s?.parts.map((p) => p.text + p.advice)).toEqual(["2 not reachable (check the model)", "1 no test"]);
        expect(triedParts({ total: 1, parts: [{ label: "no test", count: 1, advice: null }] })?.lead).toBe(
            "1 was tried and cannot be tested as the code and model stand: ",
        );
        expect(triedParts(null)).toBeNull();
    });
});

describe("the transition card", () => {
    const detail = {
        rules: {
            r1: {
                action: "pay",
                description: "pays the order",
                whenDescription: "the cart holds items",
                conjuncts: [
                    { text: "items > 0", negated: false },
                    { text: "locked", negated: true },
                ],
                pathConds: [],
                updates: [
                    { target: "paid", value: "true" },
                    { target: "items", value: "items" },
                ],
            },
            r2: { action: "ship", description: null, updates: [] },
        },
    };
    it("one rule: its setup, its action and effects, and the tests that drive it", () => {
        const c = transitionCard({ ruleIdPath: ["r1"], path: ["pay"], tests: ["t_pay"] }, detail);
        expect(c.head).toBe("Transition");
        expect(c.title).toBe("pays the order");
        expect(c.from).toBe("From a state where the cart holds items, ");
        expect(c.setup).toEqual({ when: "the cart holds items", facts: ["items > 0", "not (locked)"] });
        expect(c.steps).toEqual([
            { number: 2, label: "Action", action: "pay", unknown: false, id: "r1", facts: [], effects: ["paid: true", "keeps items unchanged"] },
        ]);
        expect(c.drivenBy).toBe("Driven by");
    });

    it("a sequence names its steps, and an unknown rule is marked so", () => {
        const c = transitionCard({ ruleIdPath: ["r2", "gone"], path: ["ship it", "return"], tests: [] }, detail);
        expect([c.head, c.title, c.setup]).toEqual(["Transition sequence", "ship it → return", null]);
        expect(c.steps.map((s) => [s.number, s.label, s.unknown, s.effects])).toEqual([
            [1, "ship it", false, ["no state change"]],
            [2, "return", true, []],
        ]);
        expect(transitionCard({ ruleIdPath: ["a", "b"], tests: ["x", "y"] }, null).drivenBy).toBe("Driven by 2 tests");
    });

    it("shows an update whose shown target is set", () => {
        expect(effectsOf({ updates: [{ target: "m", shownTarget: "m[k]", value: "m" }] })).toEqual(["m[k]: m"]);
    });
});

describe("test sources", () => {
    it.each<[Located["state"], string | null, string]>([
        ["removed", "src/a.test.ts", "This test is no longer in src/a.test.ts"],
        ["file-gone", "src/a.test.ts", "src/a.test.ts is no longer in the project"],
        ["outside", "../x.test.ts", "../x.test.ts is outside this project"],
        ["not-found", null, "Nothing in this project declares “pays”"],
    ])("%s", (state, file, title) => {
        expect(sourceStory({ state, file }, "pays", null)?.title).toBe(title);
    });

    it("an unsearchable project without a recorded file ends after is still there.", () => {
        expect(sourceStory({ state: "unsearchable" }, "pays", null)?.text).toBe(
            "The search over the project directory could not run, so Studio does not know whether “pays” is still there.",
        );
        expect(sourceStory({ state: "unsearchable" }, "pays", "t.rs")?.text.endsWith(" It last recorded the test in t.rs.")).toBe(true);
    });

    it("notes a moved test and a window of lines", () => {
        expect(foundNotes({ state: "found", file: "b.rs", movedFrom: "a.rs", window: true }, null)).toEqual([
            "Studio recorded this test in a.rs. It is in b.rs now. The record is stale, but the test still exists.",
            "Studio could not tell where this test ends in b.rs, so this is the block of lines from its declaration on, not the whole test.",
        ]);
    });
});
