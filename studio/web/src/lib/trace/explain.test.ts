import { describe, expect, it } from "vitest";
import {
    blameMarks,
    bindingText,
    callFrames,
    emptyExplainerState,
    errorKeys,
    evaluationIndex,
    explanationProblem,
    iteration,
    iterationArrowsDisabled,
    iterationCount,
    iterationStep,
    laneCells,
    pick,
    selectedRun,
    sourceOf,
    toggleAll,
    toggleCall,
    togglePin,
    type ENode,
    type Explanation,
    type Segment,
} from "./explain";

// "xs.forall(x => x > 0)" over xs = {1, -2, 3, -4, 5}: false, decided by -2 and -4.
const FORALL_TEXT = "xs.forall(x => x > 0)";
function forallExplanation(): Explanation {
    const values: unknown[] = [false, true, { "#set": [1, -2, 3, -4, 5] }, 1, -2, 3, -4, 5, 0];
    const run = (b: number, ok: boolean) => ({
        b: [b],
        v: ok ? 1 : 0,
        n: {
            id: 5,
            op: ">",
            v: ok ? 1 : 0,
            c: [
                { id: 6, op: "var", v: b },
                { id: 7, op: "lit", v: 8 },
            ],
        },
    });
    const forall: ENode = {
        id: 1,
        op: "forall",
        v: 0,
        c: [
            { id: 2, op: "var", v: 2 },
            { id: 3, op: "lambda", params: [4], runs: [run(3, true), run(4, false), run(5, true), run(6, false), run(7, true)] },
        ],
    };
    const root: ENode = { id: 0, op: "allPositive", def: "p", v: 0, runs: [{ b: [], n: forall, v: 0 }] };
    return {
        states: [root],
        values,
        defs: {
            p: { name: "allPositive", text: FORALL_TEXT, spans: { 1: [0, 21], 2: [0, 2], 3: [10, 20], 4: [10, 11], 5: [15, 20], 6: [15, 16], 7: [19, 20] } },
        },
        spellOperators: [],
    };
}

// "pos(a) and pos(b)" with pos(x) = "x > 0": the second call is false.
function callExplanation(states = 1, spell: string[] = []): Explanation {
    const call = (id: number, ok: boolean): ENode => ({
        id,
        op: "pos",
        def: "pos",
        v: ok ? 1 : 0,
        runs: [{ b: [], v: ok ? 1 : 0, n: { id: 10, op: ">", v: ok ? 1 : 0 } }],
    });
    const root = (): ENode => ({ id: 0, def: "q", v: 0, runs: [{ b: [], v: 0, n: { id: 1, op: "and", v: 0, c: [call(2, true), call(3, false)] } }] });
    return {
        states: Array.from({ length: states }, root),
        values: [false, true],
        defs: {
            q: { name: "bothPositive", text: "pos(a) and pos(b)", spans: { 1: [0, 17], 2: [0, 6], 3: [11, 17] } },
            pos: { name: "pos", text: "x > 0", spans: { 10: [0, 5] } },
        },
        spellOperators: spell,
    };
}

const flat = (segs: Segment[]): string[] =>
    segs.flatMap((s) => {
        if (s.kind === "text") return [JSON.stringify(s.text)];
        if (s.kind === "node") return [`<${s.key}>`, ...flat(s.children), `</${s.key}>`];
        if (s.kind === "param") return [`param ${s.name}=${s.value}${s.pattern ? " pattern" : ""}`];
        if (s.kind === "truth") return [`truth ${s.truth}`];
        if (s.kind === "iter") return [`iter ${s.key}`];
        return [`call ${s.name} ${s.open ? "open" : "closed"}`];
    });

describe("quantifier iterations", () => {
    const x = forallExplanation();
    const ui = emptyExplainerState();
    const index = evaluationIndex(x, 0, ui);
    const body = index.get("r@.1")!;

    it("a false forall opens on its first failing iteration", () => {
        expect(selectedRun(x, ui, "r@.1", body.node, body.parent)?.b).toEqual([4]);
        expect(index.get("r@.1@4")?.node.op).toBe(">");
    });

    it("lists the deciding runs, offering all 5 when 2 decide", () => {
        const seg = findIter(callFrames(x, 0, ui, blameMarks(x, 0, ui))[0].segments)!;
        const it = iteration(seg);
        expect([it.listed.map((r) => r.key), it.someNotDeciding, seg.runs.length]).toEqual([["4", "6"], true, 5]);
        expect(iterationCount(seg)).toBe("1/2");
        expect(iterationCount({ ...seg, all: true })).toBe("2/5");
        expect(iterationCount({ ...seg, selected: "3" })).toBe("–/2");
        expect(iterationCount({ ...seg, more: 3 })).toBe("1/2+");
    });

    it("the arrows cycle through the listed runs, and the first's previous is the last", () => {
        const seg = findIter(callFrames(x, 0, ui, blameMarks(x, 0, ui))[0].segments)!;
        expect([iterationStep(seg, false), iterationStep(seg, true)]).toEqual(["6", "6"]);
        expect(iterationStep({ ...seg, selected: "6" }, true)).toBe("4");
        expect([iterationStep({ ...seg, selected: "3" }, true), iterationStep({ ...seg, selected: "3" }, false)]).toEqual(["4", "6"]);
        expect(iterationArrowsDisabled(seg)).toBe(false);
        expect(iterationArrowsDisabled({ ...seg, runs: seg.runs.slice(0, 2), selected: "4" })).toBe(true);
    });

    it("a picked run is the selected one and moves the index", () => {
        const picked = pick(ui, "r@.1", "5");
        const idx = evaluationIndex(x, 0, picked);
        expect([idx.has("r@.1@5"), idx.has("r@.1@4")]).toEqual([true, false]);
    });

    it("a true forall lists every run as deciding", () => {
        const y = forallExplanation();
        y.states[0].runs![0].n!.v = 1;
        const seg = findIter(callFrames(y, 0, ui, blameMarks(y, 0, ui))[0].segments)!;
        expect(iteration(seg).listed.length).toBe(5);
    });

    it("binds the parameter and shows bindings clipped", () => {
        const frames = callFrames(x, 0, ui, blameMarks(x, 0, ui));
        expect(flat(frames[0].segments)).toEqual([
            "<r@>",
            "<r@.0>",
            '"xs"',
            "</r@.0>",
            '".forall("',
            "<r@.1>",
            "param x=4",
            '" => "',
            "<r@.1@4>",
            "<r@.1@4.0>",
            '"x"',
            "</r@.1@4.0>",
            '" > "',
            "<r@.1@4.1>",
            '"0"',
            "</r@.1@4.1>",
            "</r@.1@4>",
            "</r@.1>",
            "iter r@.1",
            '")"',
            "</r@>",
        ]);
        const long = { ...x, values: [...x.values, "y".repeat(40)] };
        expect(bindingText(long, { b: [9, null] })).toBe(`"${"y".repeat(26)}…, …`);
    });

    it("cuts a parameter's span where the body starts and marks it a pattern", () => {
        const y = forallExplanation();
        y.defs.p.spans![4] = [10, 17];
        const params = flat(callFrames(y, 0, ui, blameMarks(y, 0, ui))[0].segments).filter((s) => s.startsWith("param"));
        expect(params).toEqual(["param x => =4 pattern"]);
    });
});

describe("blame", () => {
    it("follows the failing iteration of a false forall down to its leaf", () => {
        const x = forallExplanation();
        expect(Object.fromEntries(blameMarks(x, 0, emptyExplainerState()))).toEqual({
            r: "path",
            "r@": "path",
            "r@.1": "path",
            "r@.1@4": "leaf",
        });
    });

    it.each([
        ["and false: only the false children", "and", false, [true, false, false], ["r.1", "r.2"]],
        ["and true: every child", "and", true, [true, true], []],
        ["or false: every child", "or", false, [false, false], ["r.0", "r.1"]],
        ["or true: only the true children", "or", true, [false, true], []],
    ])("%s", (_n, op, value, kids, leaves) => {
        const values = [false, true];
        const root: ENode = { id: 0, op, v: value ? 1 : 0, c: kids.map((k, i) => ({ id: i + 1, op: "lit", v: k ? 1 : 0 })) };
        const marks = blameMarks({ states: [root], values, defs: {} }, 0, emptyExplainerState());
        expect([...marks].filter(([, m]) => m === "leaf").map(([k]) => k)).toEqual(value ? [] : leaves);
    });

    it.each([
        ["a false implication blames its consequent", [false, true, false], { r: "path", "r.1": "leaf" }],
        ["a true implication with a false antecedent is no blame of a false root", [true, false, true], {}],
    ])("%s", (_n, [imp, ante, cons], expected) => {
        const values = [false, true];
        const root: ENode = {
            id: 0,
            op: "implies",
            v: imp ? 1 : 0,
            c: [
                { id: 1, v: ante ? 1 : 0 },
                { id: 2, v: cons ? 1 : 0 },
            ],
        };
        expect(Object.fromEntries(blameMarks({ states: [root], values, defs: {} }, 0, emptyExplainerState()))).toEqual(expected);
    });

    it("not inverts, and a skipped node stops the walk", () => {
        const values = [false, true];
        const root: ENode = {
            id: 0,
            op: "not",
            v: 0,
            c: [
                {
                    id: 1,
                    op: "or",
                    v: 1,
                    c: [
                        { id: 2, v: 1 },
                        { id: 3, v: 1, skip: true },
                    ],
                },
            ],
        };
        expect(Object.fromEntries(blameMarks({ states: [root], values, defs: {} }, 0, emptyExplainerState()))).toEqual({
            r: "path",
            "r.0": "path",
            "r.0.0": "leaf",
        });
    });

    it("a true root has no blame", () => {
        const x = forallExplanation();
        x.states[0].v = 1;
        expect(blameMarks(x, 0, emptyExplainerState()).size).toBe(0);
    });
});

describe("calls and frames", () => {
    it("a call on the blame path opens on its own", () => {
        const x = callExplanation();
        const ui = emptyExplainerState();
        const frames = callFrames(x, 0, ui, blameMarks(x, 0, ui));
        expect(frames.map((f) => [f.name, f.key, f.callKey])).toEqual([
            ["bothPositive", "r@", null],
            ["pos", "r@.1@", "r@.1"],
        ]);
        expect(flat(frames[0].segments)).toEqual([
            "<r@>",
            "<r@.0>",
            '"pos(a)"',
            "</r@.0>",
            "call pos closed",
            "truth true",
            '" and "',
            "<r@.1>",
            '"pos(b)"',
            "</r@.1>",
            "call pos open",
            "truth false",
            "</r@>",
        ]);
    });

    it("closing it by hand keeps it closed in every state; opening another adds its frame", () => {
        const x = callExplanation(3);
        const ui0 = emptyExplainerState();
        const closed = toggleCall(ui0, blameMarks(x, 0, ui0), "r@.1");
        for (let s = 0; s < 3; s++) expect(callFrames(x, s, closed, blameMarks(x, s, closed)).length).toBe(1);
        const other = toggleCall(closed, blameMarks(x, 0, closed), "r@.0");
        expect(callFrames(x, 0, other, blameMarks(x, 0, other)).map((f) => f.callKey)).toEqual([null, "r@.0"]);
    });

    it("a built-in library operator gets no call control", () => {
        const x = callExplanation(1, ["pos"]);
        const ui = emptyExplainerState();
        const frames = callFrames(x, 0, ui, blameMarks(x, 0, ui));
        expect(frames.length).toBe(1);
        expect(flat(frames[0].segments).some((s) => s.startsWith("call"))).toBe(false);
    });

    it("a call's body belongs to the called definition", () => {
        const x = callExplanation();
        const index = evaluationIndex(x, 0, emptyExplainerState());
        expect([index.get("r@.1")?.def, index.get("r@.1@")?.def]).toEqual(["q", "pos"]);
        expect(sourceOf(x, "pos", index.get("r@.1@")!.node)).toBe("x > 0");
        expect(sourceOf(x, "q", index.get("r@.1")!.node)).toBe("pos(b)");
    });
});

describe("errors, lanes and pins", () => {
    it("an error inside an error of the same definition marks only the outer one", () => {
        const x = callExplanation();
        const root = x.states[0];
        const and = root.runs![0].n!;
        and.e = "division by zero";
        and.c![1].e = "division by zero";
        and.c![1].runs![0].n!.e = "division by zero";
        expect([...errorKeys(evaluationIndex(x, 0, emptyExplainerState()))].sort()).toEqual(["r@", "r@.1@"]);
    });

    it("gives one cell per state; a key not evaluated in a state is none", () => {
        const values = [false, true, 5, 6];
        const st = (v: number | null, skip = false): ENode => ({ id: 0, op: "and", v: 1, c: v === null ? [] : [{ id: 1, v, skip }] });
        const x: Explanation = { states: [st(2), st(2), st(3), st(null), st(3, true), st(1)], values, defs: {} };
        const ui = togglePin(emptyExplainerState(), "r.0");
        const indexes = x.states.map((_, s) => evaluationIndex(x, s, ui));
        expect(laneCells(x, indexes, "r.0")).toEqual(["same", "same", "changed", "none", "none", "true"]);
        expect(laneCells(x, indexes, "r")).toEqual(Array(6).fill("true"));
        expect(togglePin(ui, "r.0").pins).toEqual([]);
        expect(toggleAll(toggleAll(ui, "k"), "k").all).toEqual([]);
    });
});

describe("loading an explanation", () => {
    it.each([
        [null, 2, "no trace is saved"],
        [{ states: [], values: [] }, 0, "the property evaluation is malformed"],
        [{ states: {}, values: [], defs: {} }, 0, "the property evaluation is malformed"],
        [{ states: [{}, {}, {}, {}], values: [], defs: {} }, 5, "the property evaluation has 4 states for a 5-state trace"],
        [{ states: [{}], values: [], defs: {} }, 1, null],
    ])("%j for %i states: %s", (answer, n, problem) => {
        expect(explanationProblem(answer, n)).toBe(problem);
    });
});

function findIter(segs: Segment[]): Extract<Segment, { kind: "iter" }> | null {
    for (const s of segs) {
        if (s.kind === "iter") return s;
        if (s.kind === "node") {
            const inner = findIter(s.children);
            if (inner) return inner;
        }
    }
    return null;
}
