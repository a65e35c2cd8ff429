import { describe, expect, it, vi } from "vitest";
import {
    explains,
    guardText,
    loadExplanation,
    loadTrace,
    openingState,
    pathColumn,
    splitByUpdate,
    stateName,
    stepState,
    storedTrace,
    updateSource,
} from "./explorer";
import { stateChanges } from "./values";

const trace = { states: [{ x: 1 }, { x: 2 }] };

function client(answers: Record<string, unknown | Error>) {
    const calls: string[] = [];
    const call =
        (name: string) =>
        async (...args: unknown[]) => {
            calls.push(`${name} ${JSON.stringify(args)}`);
            const a = answers[name];
            if (a instanceof Error) throw a;
            return a;
        };
    return {
        calls,
        api: {
            invariantTrace: call("invariant_trace"),
            captureInvariantTrace: call("capture_invariant_trace"),
            explainInvariantTrace: call("explain_invariant_trace"),
            explainObservationTrace: call("explain_observation_trace"),
        },
    };
}

const base = { dir: "/p", componentKey: "bank", property: "noOverdraft", seed: "42" };

describe("loadTrace", () => {
    it("uses the stored entry in read-only mode, for an observation and when it holds a trace", async () => {
        for (const extra of [{ readOnly: true }, { observation: true }, {}]) {
            const c = client({});
            const got = await loadTrace({ ...base, api: c.api, stored: { trace }, ...extra });
            expect(got.phase).toBe("ready");
            expect(c.calls).toEqual([]);
        }
    });

    it("asks for the saved trace, and captures it once when none is saved and capturing is allowed", async () => {
        const c = client({ invariant_trace: null, capture_invariant_trace: { trace } });
        const onCapturing = vi.fn();
        const got = await loadTrace({ ...base, api: c.api, capture: true, samples: 1000, steps: 20, onCapturing });
        expect(got).toEqual({ phase: "ready", entry: { trace } });
        expect(onCapturing).toHaveBeenCalledOnce();
        expect(c.calls).toEqual(['invariant_trace ["/p","bank","noOverdraft","42"]', 'capture_invariant_trace ["/p","bank","noOverdraft","42",1000,20]']);
    });

    it.each([
        ["no trace saved and no capture", { invariant_trace: null }, false, { phase: "missing" }],
        ["the seed no longer reproduces it", { invariant_trace: null, capture_invariant_trace: null }, true, { phase: "missing" }],
        ["a trace without states", { invariant_trace: { trace: { "#meta": {} } } }, false, { phase: "error", error: "the saved trace has no states list" }],
        ["a trace that is not an object", { invariant_trace: { trace: "garbage" } }, false, { phase: "error", error: "the saved trace has no states list" }],
        [
            "states that are not a list",
            { invariant_trace: { trace: { states: { 0: {} } } } },
            false,
            { phase: "error", error: "the saved trace has no states list" },
        ],
        ["a failed call", { invariant_trace: new Error("Error: trace file is truncated") }, false, { phase: "error", error: "trace file is truncated" }],
    ])("%s", async (_n, answers, capture, expected) => {
        expect(await loadTrace({ ...base, api: client(answers).api, capture })).toEqual(expected);
    });

    it("a stored observation without a trace is missing", async () => {
        expect(await loadTrace({ ...base, api: client({}).api, observation: true, stored: null })).toEqual({ phase: "missing" });
    });
});

describe("loadExplanation", () => {
    const good = { states: [{ id: 0 }, { id: 0 }], values: [], defs: {} };
    it.each([
        ["an invariant", false, { explain_invariant_trace: good }, 2, "ready", 'explain_invariant_trace ["/p","bank","noOverdraft","42"]'],
        ["an observation", true, { explain_observation_trace: good }, 2, "ready", 'explain_observation_trace ["/p","bank","noOverdraft"]'],
        ["a count that differs", false, { explain_invariant_trace: good }, 3, "the property evaluation has 2 states for a 3-state trace", null],
        ["no answer", false, { explain_invariant_trace: null }, 2, "no trace is saved", null],
        ["a failure", false, { explain_invariant_trace: new Error("tavix explain failed (2): boom") }, 2, "tavix explain failed (2): boom", null],
    ])("%s", async (_n, observation, answers, stateCount, outcome, call) => {
        const c = client(answers);
        const got = await loadExplanation({ ...base, api: c.api, observation, stateCount });
        expect(got.phase === "error" ? got.error : got.phase).toBe(outcome);
        if (call) expect(c.calls).toEqual([call]);
    });
});

describe("stored traces in a report", () => {
    const report = {
        invariantTraces: { invariants: { noOverdraft: { "42": { trace } } } },
        observationTraces: { reachesZero: trace },
    };
    it.each([
        ["noOverdraft", "42", false, { trace }],
        ["noOverdraft", 42, false, { trace }],
        ["noOverdraft", "7", false, null],
        ["other", "42", false, null],
        ["reachesZero", null, true, { trace }],
        ["nothing", null, true, null],
    ])("%s %s", (name, seed, observation, entry) => {
        expect(storedTrace(report, name, seed, observation)).toEqual(entry);
    });
});

describe("moving through states", () => {
    it.each([
        [5, true, 3, 3],
        [5, true, null, 4],
        [2, false, null, 1],
        [1, false, null, 0],
        [0, false, null, 0],
    ])("%i states, compact %s, failing %s opens at %i", (n, compact, failing, at) => {
        expect(openingState(n, compact, failing)).toBe(at);
    });

    const changed = new Set([1, 4, 6]);
    it.each([
        [2, "ArrowRight", false, 3],
        [2, "ArrowLeft", false, 1],
        [0, "ArrowLeft", false, 0],
        [7, "ArrowRight", false, 7],
        [1, "ArrowRight", true, 4],
        [4, "ArrowRight", true, 6],
        [6, "ArrowRight", true, 6],
        [6, "ArrowLeft", true, 4],
        [1, "ArrowLeft", true, 1],
        [3, "Enter", false, 3],
    ])("from %i, %s with shift %s goes to %i", (from, key, shift, to) => {
        expect(stepState(from, 8, key, shift, changed)).toBe(to);
    });

    it("names states by their rule, else Unknown transition", () => {
        const t = { states: [{}, { "mbt::transitionRuleId": "r" }, { "mbt::actionTaken": "deposit" }, {}] };
        const detail = { rules: { r: { title: "Withdraw" } } };
        expect([0, 1, 2, 3].map((i) => stateName(t, i, detail))).toEqual(["Initial state", "Withdraw", "deposit", "Unknown transition"]);
    });
});

describe("the transition inspector", () => {
    it.each([
        [{ guard: "true" }, null],
        [{ guard: " TRUE " }, null],
        [{ guard: "balance > 0" }, "balance > 0"],
        [{ guard: "balance > 0", whenDescription: "the account has money" }, "the account has money"],
        [{}, null],
    ])("the guard of %j is %s", (rule, shown) => {
        expect(guardText(rule)).toBe(shown);
    });

    it("re-indents an update's continuation lines by two blanks", () => {
        expect(updateSource({ target: "x", value: "if c then\n        1\n      else\n        2" })).toBe("if c then\n    1\n  else\n    2");
        expect(updateSource({ target: "x" })).toBe("x");
    });

    const change = (variable: string, steps: any[] = []) => ({ id: "", kind: "changed" as const, variable, steps });
    it.each([
        ["balance", change("balance"), true],
        ["balance.owner", change("balance", [{ field: "owner" }]), true],
        ["balance[x]", change("balance"), true],
        ["balance", change("bank::balance"), true],
        ["balances", change("balance"), false],
        ['accounts["a"]', change("accounts", [{ key: "a" }]), true],
        ["", change("x"), false],
    ])("the target %s explains %j: %s", (target, c, yes) => {
        expect(explains({ target }, c)).toBe(yes);
    });

    it("splits changes between the updates that explain them and the others", () => {
        const t = {
            states: [
                { a: 1, b: 1, c: 1 },
                { a: 2, b: 2, c: 2 },
            ],
        };
        const { explained, others } = splitByUpdate([{ target: "a" }, { target: "a" }, { target: "b" }], stateChanges(t, 1));
        expect(explained.map((l) => l.map((c) => c.variable))).toEqual([["a"], [], ["b"]]);
        expect(others.map((c) => c.variable)).toEqual(["c"]);
    });

    it("sizes the path column within 6 and 44 plus one", () => {
        expect([pathColumn(["ab"]), pathColumn(["x".repeat(20)]), pathColumn(["x".repeat(80)]), pathColumn([])]).toEqual([7, 21, 45, 7]);
    });
});
