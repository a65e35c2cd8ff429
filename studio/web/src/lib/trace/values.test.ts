import { describe, expect, it } from "vitest";
import {
    actionTitle,
    changedStates,
    clipText,
    collapsedSummary,
    mergeMemberChanges,
    nondetPicks,
    pathText,
    prettyValue,
    ruleOfState,
    shortLabels,
    stateChanges,
    summaryText,
    toggleLine,
    traceVariables,
    valueText,
    valueTree,
    type Trace,
} from "./values";

const big = { "#bigint": "123456789012345678901234567890" };
const set = (...m: unknown[]) => ({ "#set": m });
const tup = (...m: unknown[]) => ({ "#tup": m });
const map = (...e: unknown[]) => ({ "#map": e });
const some = (value: unknown) => ({ tag: "Some", value });
const two = (a: Record<string, unknown>, b: Record<string, unknown>): Trace => ({ states: [a, b] });

describe("valueText", () => {
    it.each([
        [null, "null"],
        [true, "true"],
        [42, "42"],
        ['say "hi"', '"say \\"hi\\""'],
        [big, "123456789012345678901234567890"],
        [{ tag: "None", value: tup() }, "None"],
        [{ tag: "None", value: {} }, "None"],
        [some(3), "Some(3)"],
        [[1, 2], "[1, 2]"],
        [set(1, "a"), 'Set(1, "a")'],
        [tup(1, true), "(1, true)"],
        [map([1, "x"], [2, "y"]), 'Map(1 -> "x", 2 -> "y")'],
        [map([1, "x"], 7), 'Map(1 -> "x", 7)'],
        [{ b: 2, a: 1 }, "{ a: 1, b: 2 }"],
        [{ a: 1, "#meta": { x: 1 } }, "{ a: 1 }"],
        [[], "[]"],
        [set(), "Set()"],
        [tup(), "()"],
        [map(), "Map()"],
        [{}, "{}"],
        [{ tag: "Ok", value: { n: 1 } }, "Ok({ n: 1 })"],
        [{ tag: 1, value: 2 }, "{ tag: 1, value: 2 }"],
        [{ tag: "T", value: 2, other: 3 }, '{ other: 3, tag: "T", value: 2 }'],
    ])("%j prints as %s", (v, text) => {
        expect(valueText(v)).toBe(text);
    });

    it("clips to n characters with the last replaced by an ellipsis", () => {
        expect([clipText([1, 2, 3], 5), clipText([1, 2, 3], 9), clipText("abcdef", 4)]).toEqual(["[1, …", "[1, 2, 3]", '"ab…']);
    });
});

describe("prettyValue", () => {
    it.each([
        [[1, 2, 3], 80, "[1, 2, 3]"],
        [[1, 2, 3], 5, "[\n  1,\n  2,\n  3\n]"],
        [{ alpha: [1, 2], beta: "x" }, 15, '{\n  alpha: [1, 2],\n  beta: "x"\n}'],
        [map(["k", [10, 20]]), 12, 'Map(\n  "k" -> [\n    10,\n    20\n  ]\n)'],
        [some([1000, 2000]), 10, "Some([\n  1000,\n  2000\n])"],
        [big, 3, "123456789012345678901234567890"],
        [[], 1, "[]"],
    ])("%j at width %i", (v, width, text) => {
        expect(prettyValue(v, width)).toBe(text);
    });
});

describe("collapsed summaries", () => {
    it.each([
        [[1, 2], { open: "[", size: "2 items", close: "]" }, "[2 items]"],
        [[1], { open: "[", size: "1 item", close: "]" }, "[1 item]"],
        [set(1, 2, 3), { open: "Set(", size: "3 items", close: ")" }, "Set(3 items)"],
        [map([1, 2]), { open: "Map(", size: "1 entry", close: ")" }, "Map(1 entry)"],
        [map([1, 2], [3, 4]), { open: "Map(", size: "2 entries", close: ")" }, "Map(2 entries)"],
        [{ a: 1 }, { open: "{", size: "1 field", close: "}" }, "{1 field}"],
        [some([1, 2]), { open: "Some([", size: "2 items", close: "])" }, "Some([2 items])"],
        [some(5), null, "Some(5)"],
        [[], null, "[]"],
        [7, null, "7"],
    ])("%j", (v, summary, text) => {
        expect(collapsedSummary(v)).toEqual(summary);
        expect(summaryText(v)).toBe(text);
    });
});

describe("stateChanges", () => {
    const kinds = (t: Trace, i = 1) => stateChanges(t, i).map((c) => [c.kind, c.variable + pathText(c.steps), c.before, c.after]);

    it.each([
        ["one changed item in the middle", { xs: [1, 2, 3] }, { xs: [1, 9, 3] }, [["changed", "xs[1]", 2, 9]]],
        ["an added last item", { xs: [1, 2] }, { xs: [1, 2, 3] }, [["added", "xs[2]", undefined, 3]]],
        ["a removed middle item", { xs: [1, 2, 3] }, { xs: [1, 3] }, [["removed", "xs[1]", 2, undefined]]],
        ["an inserted middle item", { xs: [1, 3] }, { xs: [1, 2, 3] }, [["added", "xs[1]", undefined, 2]]],
        ["a tuple item", { t: tup(1, 2) }, { t: tup(1, 5) }, [["changed", "t[1]", 2, 5]]],
        [
            "record fields in sorted order",
            { r: { b: 1, a: 1 } },
            { r: { b: 2, c: 3 } },
            [
                ["removed", "r.a", 1, undefined],
                ["changed", "r.b", 1, 2],
                ["added", "r.c", undefined, 3],
            ],
        ],
        ["a variant's value", { v: some({ n: 1 }) }, { v: some({ n: 2 }) }, [["changed", "v.Some.n", 1, 2]]],
        ["a variant with a simple value", { v: some(1) }, { v: some(2) }, [["changed", "v", some(1), some(2)]]],
        [
            "a variant whose tag changed",
            { v: some({ n: 1 }) },
            { v: { tag: "None", value: tup() } },
            [["changed", "v", some({ n: 1 }), { tag: "None", value: tup() }]],
        ],
        [
            "map entries",
            { m: map(["a", 1], ["b", 2]) },
            { m: map(["a", 5], ["c", 3]) },
            [
                ["changed", 'm["a"]', 1, 5],
                ["added", 'm["c"]', undefined, 3],
                ["removed", 'm["b"]', 2, undefined],
            ],
        ],
        [
            "set members",
            { s: set(1, 2) },
            { s: set(2, 3) },
            [
                ["added", "s", undefined, 3],
                ["removed", "s", 1, undefined],
            ],
        ],
        ["a variable appears", {}, { x: 1 }, [["added", "x", undefined, 1]]],
        ["a variable disappears", { x: 1 }, {}, [["removed", "x", 1, undefined]]],
        ["a list becomes a number", { x: [1] }, { x: 1 }, [["changed", "x", [1], 1]]],
        ["nothing changes", { x: [1, { a: 2 }] }, { x: [1, { a: 2 }] }, []],
        ["meta keys are left out", { x: 1, "mbt::actionTaken": "a" }, { x: 1, "mbt::actionTaken": "b" }, []],
    ])("%s", (_name, a, b, expected) => {
        expect(kinds(two(a, b))).toEqual(expected);
    });

    it("has nothing before the first state or past the last", () => {
        const t = two({ x: 1 }, { x: 2 });
        expect([stateChanges(t, 0), stateChanges(t, 2), stateChanges(t, -1)]).toEqual([[], [], []]);
    });

    it("gives equal changes equal ids and keeps added values in the id", () => {
        const a = stateChanges(two({ s: set(1) }, { s: set(1, 2) }), 1);
        const b = stateChanges(two({ s: set(1) }, { s: set(1, 2) }), 1);
        const c = stateChanges(two({ s: set(1) }, { s: set(1, 3) }), 1);
        expect(a[0].id).toBe(b[0].id);
        expect(a[0].id).not.toBe(c[0].id);
        expect(a[0].inSet).toBe(true);
    });

    it("compares big integers by their digits", () => {
        const before = { n: { "#bigint": "9007199254740993" } };
        const after = { n: { "#bigint": "9007199254740992" } };
        expect(kinds(two(before, after))).toEqual([["changed", "n", before.n, after.n]]);
    });
});

describe("mergeMemberChanges", () => {
    const merged = (a: Record<string, unknown>, b: Record<string, unknown>) =>
        mergeMemberChanges(stateChanges(two(a, b), 1)).map((c) => [c.kind, c.variable + pathText(c.steps), c.kind === "removed" ? c.before : c.after]);

    it.each([
        ["two added set members", { s: set(1) }, { s: set(1, 2, 3) }, [["added", "s", set(2, 3)]]],
        ["two added list items", { xs: [1] }, { xs: [1, 2, 3] }, [["added", "xs", [2, 3]]]],
        ["two removed map entries", { m: map(["a", 1], ["b", 2], ["c", 3]) }, { m: map(["a", 1]) }, [["removed", "m", map(["b", 2], ["c", 3])]]],
        ["one added item stays as it is", { xs: [1] }, { xs: [1, 2] }, [["added", "xs[1]", 2]]],
        [
            "added and removed members stay apart",
            { s: set(1, 2) },
            { s: set(3, 4) },
            [
                ["added", "s", set(3, 4)],
                ["removed", "s", set(1, 2)],
            ],
        ],
        [
            "changes of different collections stay apart",
            { a: set(), b: set() },
            { a: set(1, 2), b: set(3) },
            [
                ["added", "a", set(1, 2)],
                ["added", "b", 3],
            ],
        ],
        [
            "changed items are not merged",
            { xs: [1, 2] },
            { xs: [3, 4] },
            [
                ["changed", "xs[0]", 3],
                ["changed", "xs[1]", 4],
            ],
        ],
    ])("%s", (_n, a, b, expected) => {
        expect(merged(a, b)).toEqual(expected);
    });
});

describe("paths, variables and labels", () => {
    it("writes each kind of step", () => {
        expect(pathText([{ field: "a" }, { index: 2 }, { key: "k" }, { tag: "Some" }])).toBe('.a[2]["k"].Some');
        expect(pathText([{ key: "x".repeat(60) }])).toBe(`["${"x".repeat(38)}…]`);
    });

    it.each([
        ["listed variables without repeats or meta keys", { vars: ["b", "a", "b", "#meta"], states: [{ z: 1 }] }, ["b", "a"]],
        ["the sorted union of the states' keys", { states: [{ b: 1, "#meta": {} }, { a: 2 }] }, ["a", "b"]],
        ["an empty vars list falls back to the states", { vars: [], states: [{ c: 1 }] }, ["c"]],
        ["no states", {}, []],
    ])("%s", (_n, trace, vars) => {
        expect(traceVariables(trace as Trace)).toEqual(vars);
    });

    it("labels a name by its last part unless another name shares it", () => {
        expect(shortLabels(["bank::balance", "bank::owner", "audit::owner", "plain"])).toEqual({
            "bank::balance": "balance",
            "bank::owner": "bank::owner",
            "audit::owner": "audit::owner",
            plain: "plain",
        });
    });

    it("finds the states that differ from the one before", () => {
        const t = { states: [{ x: 1 }, { x: 1, "mbt::actionTaken": "a" }, { x: 2 }, { x: 2 }, { x: 3 }] };
        expect([...changedStates(t)]).toEqual([2, 4]);
    });
});

describe("rules and picks", () => {
    const detail = { rules: { r1: { title: "Withdraw", description: "takes money" }, r2: { description: "deposits" }, r3: {} } };
    it.each([
        [{ "mbt::transitionRuleId": "r1", "mbt::actionTaken": "withdraw" }, "Withdraw"],
        [{ "mbt::transitionRuleId": "r2", "mbt::actionTaken": "deposit" }, "deposits"],
        [{ "mbt::transitionRuleId": "r3", "mbt::actionTaken": "close" }, "close"],
        [{ "mbt::transitionRuleId": "nope" }, ""],
        [{}, ""],
    ])("%j is titled %s", (state, title) => {
        expect(actionTitle(state, ruleOfState(state, detail))).toBe(title);
    });

    it("takes the picks that are Some", () => {
        const state = { "mbt::nondetPicks": { amount: some(5), who: { tag: "None", value: tup() }, to: some({ "#bigint": "99999999999999999999" }) } };
        expect(nondetPicks(state)).toEqual([
            { name: "amount", value: 5 },
            { name: "to", value: { "#bigint": "99999999999999999999" } },
        ]);
        expect(nondetPicks({})).toEqual([]);
    });
});

describe("valueTree", () => {
    const texts = (t: Trace, i: number, ui = {}, labels = {}) => valueTree(t, i, ui, labels).lines.map((l) => [l.text, l.diff]);

    it("shows an unchanged state's lines all unchanged", () => {
        const t = {
            states: [
                { a: 1, b: [1, 2] },
                { a: 1, b: [1, 2] },
            ],
        };
        expect(texts(t, 1)).toEqual([
            ["a: 1", "unchanged"],
            ["b: [1, 2]", "unchanged"],
        ]);
    });

    it("marks added and modified paths and the collections that hold them", () => {
        const t = { states: [{ r: { xs: [{ n: 1 }], k: 1 } }, { r: { xs: [{ n: 2 }, { n: 3 }], k: 1 } }] };
        expect(texts(t, 1)).toEqual([
            ["r: ▾ {2 fields}", "modified"],
            ["  k: 1", "unchanged"],
            ["  xs: ▾ [2 items]", "modified"],
            ["    [0]: { n: 2 }", "modified"],
            ["    [1]: { n: 3 }", "added"],
        ]);
    });

    it("writes each form of line", () => {
        const t = {
            states: [
                {
                    e: [],
                    m: map(["a", 1], ["b", some(2)], ["c", [{ x: 1 }, { y: 2 }]]),
                    n: { tag: "None", value: tup() },
                    o: some(7),
                    v: { tag: "Ok", value: [[1], [2]] },
                    w: {},
                    z: undefined,
                },
            ],
        };
        expect(texts(t, 0, {}, { m: "theMap" })).toEqual([
            ["e: []", "unchanged"],
            ["theMap: ▾ Map(3 entries)", "unchanged"],
            ['  "a" -> 1', "unchanged"],
            ['  "b" -> Some(2)', "unchanged"],
            ['  ▾ "c" -> [{ x: 1 }, { y: 2 }]', "unchanged"],
            ["    [0]: { x: 1 }", "unchanged"],
            ["    [1]: { y: 2 }", "unchanged"],
            ["n: None", "unchanged"],
            ["o: Some(7)", "unchanged"],
            ["v: ▾ Ok([[1], [2]])", "unchanged"],
            ["  value: ▾ [2 items]", "unchanged"],
            ["    [0]: [1]", "unchanged"],
            ["    [1]: [2]", "unchanged"],
            ["w: { }", "unchanged"],
            ["z: <?>", "unchanged"],
        ]);
    });

    it("collapses unchanged runs around a changed item when the lines do not fit", () => {
        const before = Array.from({ length: 30 }, (_, i) => ({ id: i, tags: [i, "x".repeat(120)] }));
        const after = before.map((x, i) => (i === 10 ? { id: 10, tags: [10, "changed"] } : x));
        const lines = texts({ states: [{ xs: before }, { xs: after }] }, 1);
        expect(lines.slice(0, 4)).toEqual([
            ["xs: ▾ [30 items]", "modified"],
            ["  ▸ ... ([0..9] 10 unchanged)", "unchanged"],
            ["  [10]: ▾ {2 fields}", "modified"],
            ["    id: 10", "unchanged"],
        ]);
        expect(lines[lines.length - 1]).toEqual(["  ▸ ... ([11..29] 19 unchanged)", "unchanged"]);
    });

    it("shows a run's items once the user expands it", () => {
        const before = Array.from({ length: 30 }, (_, i) => ({ id: i, pad: "y".repeat(130) }));
        const after = before.map((x, i) => (i === 29 ? { id: 29, pad: "z" } : x));
        const t = { states: [{ xs: before }, { xs: after }] };
        const tree = valueTree(t, 1);
        const run = tree.lines.find((l) => l.text.includes("unchanged"))!;
        const opened = valueTree(t, 1, toggleLine({}, JSON.stringify(run.path), false));
        expect(opened.lines.some((l) => l.text.includes("unchanged"))).toBe(false);
        expect(opened.lines.length).toBeGreaterThan(30);
    });

    it("keeps a line the user closed closed, though a change lies below it", () => {
        const t = { states: [{ r: { a: [1, { b: 1 }] } }, { r: { a: [1, { b: 2 }] } }] };
        const open = valueTree(t, 1);
        expect(open.lines[0].text).toBe("r: ▾ {1 field}");
        const closed = valueTree(t, 1, toggleLine({}, JSON.stringify(["r"]), true));
        expect(closed.lines.map((l) => l.text)).toEqual(["r: ▸ {1 field}"]);
    });

    it("opens a level at a time only while the window has room", () => {
        const wide = Object.fromEntries(Array.from({ length: 30 }, (_, i) => [`f${String(i).padStart(2, "0")}`, [{ deep: [i, [i]] }]]));
        const t = { states: [{ big: wide }] };
        const tree = valueTree(t, 0);
        expect(tree.lines[0].text).toBe("big: ▾ {30 fields}");
        expect(tree.lines.length).toBe(31);
        expect(tree.lines[1].expandable && !tree.lines[1].open).toBe(true);
    });

    it("prints a big integer's digits, never a rounded number", () => {
        const t = { states: [{ n: { "#bigint": "18446744073709551617" } }] };
        expect(texts(t, 0)).toEqual([["n: 18446744073709551617", "unchanged"]]);
    });
});
