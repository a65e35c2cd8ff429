import { describe, expect, it } from "vitest";
import {
    checkDefinition,
    checkRun,
    observationsOf,
    observationStatus,
    observationsTag,
    propertiesTag,
    propertyStatus,
    reproductions,
    summaryOf,
    uncheckedLine,
} from "./correctness";
import type { Task } from "./tasks";
import { taskRecord } from "../testing/fakes";

const inv = (state: string, extra: Record<string, unknown> = {}) => ({ name: state + Math.random(), state, ...extra });

describe("the properties' tag", () => {
    it.each([
        [["holds", "violated"], { label: "1/2 violated", tone: "bad" }],
        [["holds", "unchecked"], { label: "1/2 not checked", tone: "mute" }],
        [["holds", "weird"], { label: "1/2 not checked", tone: "mute" }],
        [["holds"], { label: "holds", tone: "ok" }],
        [["holds", "holds", "holds"], { label: "all 3 hold", tone: "ok" }],
        [[], null],
    ])("%j", (states, tag) => {
        expect(propertiesTag(states.map((s) => inv(s)))).toEqual(tag);
    });

    it.each([
        [["unchecked"], "1 property has no verdict yet"],
        [["unchecked", "x", "holds"], "2 properties have no verdict yet"],
        [["holds"], ""],
    ])("%j: %s", (states, line) => {
        expect(uncheckedLine(states.map((s) => inv(s)))).toBe(line);
    });
});

describe("a property's status", () => {
    it.each([
        [
            { state: "holds", samples: 12000, maxSteps: 20 },
            { label: "holds", tone: "ok", meta: "in 12,000 samples of up to 20 steps" },
        ],
        [
            { state: "holds", samples: 0, maxSteps: 20 },
            { label: "holds", tone: "ok", meta: "in runs of up to 20 steps" },
        ],
        [
            { state: "holds", samples: null, maxSteps: null },
            { label: "holds", tone: "ok", meta: "" },
        ],
        [{ state: "violated" }, { label: "violated", tone: "bad", meta: "" }],
        [{ state: "unchecked" }, { label: "not checked yet", tone: "pale", meta: "" }],
    ])("%j", (row, status) => {
        expect(propertyStatus(row)).toEqual(status);
    });

    it("summarises the first nine words, or says it is not documented", () => {
        expect(summaryOf({ description: "one two three four five six seven eight nine ten" }, "x")).toBe("one two three four five six seven eight nine…");
        expect(summaryOf({ description: "  " }, "Declared property, not documented yet.")).toBe("Declared property, not documented yet.");
    });
});

describe("the check that runs", () => {
    const verify: Task = taskRecord({ id: 1, kind: "verify", status: "running", component: "bank", repoDir: "/p" });
    it.each([
        ["nothing", null, [], { running: false, whole: false, name: null }],
        ["a whole check from the page", { dir: "/p", key: "bank", name: null }, [], { running: true, whole: true, name: null }],
        ["a check of one property", { dir: "/p", key: "bank", name: "inv" }, [], { running: true, whole: false, name: "inv" }],
        ["another component's check", { dir: "/p", key: "other", name: null }, [], { running: false, whole: false, name: null }],
        ["a live verify run", null, [verify], { running: true, whole: true, name: null }],
        ["a finished verify run", null, [{ ...verify, status: "done" }], { running: false, whole: false, name: null }],
        ["a verify run beside a property check", { dir: "/p", key: "bank", name: "inv" }, [verify], { running: true, whole: true, name: "inv" }],
    ])("%s", (_n, running, tasks, expected) => {
        expect(checkRun(running as any, tasks as Task[], "/p", "bank")).toEqual(expected);
    });
});

describe("the definition form", () => {
    it.each([
        ["invariant noOverdraft = balance >= 0", { ok: true, name: "noOverdraft" }],
        ["  observation reachesZero = balance == 0", { ok: true, name: "reachesZero" }],
        ["balance >= 0", { ok: false, error: "Write the definition as `invariant <Name> = …`." }],
        ["   ", { ok: false, error: null }],
    ])("%s", (definition, result) => {
        expect(checkDefinition(definition, "invariant")).toEqual(result);
    });
});

describe("observations", () => {
    const docs = { format: "tavix-observations", observations: { a: { description: "A happens", definition: ["observation a = x"] }, b: {} } };
    it.each([
        ["the oracle config's list", { oracleConfig: { raw: { observations: ["b", "c"] } }, observations: docs }, ["b", "c"]],
        ["the list as JSON text", { oracleConfig: { raw: '{"observations":["a"]}' }, observations: docs }, ["a"]],
        ["text that does not parse counts as empty", { oracleConfig: { raw: "{nope" }, observations: docs }, ["a", "b"]],
        ["the map's keys without a config", { observations: docs }, ["a", "b"]],
        ["nothing", {}, []],
    ])("%s", (_n, report, names) => {
        expect(observationsOf(report).map((o) => o.name)).toEqual(names);
    });

    it("takes the definition and the witness", () => {
        const [a] = observationsOf({ observations: docs, observationTraces: { a: { states: [] } } });
        expect(a).toEqual({ name: "a", description: "A happens", definition: "observation a = x", witness: { states: [] } });
    });

    it.each([
        [[true, false], 0, { label: "1/2 not observed", tone: "warn" }],
        [[true], 0, { label: "observed", tone: "ok" }],
        [[true, true], 0, { label: "all 2 observed", tone: "ok" }],
        [[true], 1, { label: "1/2 not observed", tone: "warn" }],
        [[], 0, null],
    ])("witnesses %j with %i pending", (witnesses, pending, tag) => {
        const list = witnesses.map((w, i) => ({ name: String(i), description: null, definition: "", witness: w ? {} : null }));
        expect(observationsTag(list, pending)).toEqual(tag);
    });

    it.each([
        [null, true, "applies on next run"],
        [{ witness: {} }, false, "observed"],
        [{ witness: null }, false, "not observed yet"],
    ])("status of %j pending %s", (o, pending, label) => {
        expect(observationStatus(o as any, pending).label).toBe(label);
    });
});

describe("findings a property reproduces", () => {
    const report: any = {
        bugs: [
            { id: "f1", property: "inv", status: "reproduced", test: { name: "test_overdraft" }, subjectKey: "s1", title: "Overdraft" },
            { id: "f2", properties: ["inv"], status: "test-pending", subjectKey: "s2" },
            { id: "f3", properties: ["other"], status: "reproduced", test: { name: "t3" }, subjectKey: "s3" },
            { id: "f4", properties: ["inv"], status: "reproduced", tests: [{ name: "t4" }], subjectKey: "s4" },
        ],
        fixDiagnoses: [
            { id: "d1", bugs: ["s1"], location: { symbol: "withdraw", file: "src/bank.rs", line: 12 } },
            { id: "d2", bugs: ["s4"], location: {} },
        ],
    };
    it("lists those with a test, with the fix that covers each", () => {
        expect(reproductions(report, "inv").map((r) => [r.finding.id, r.test, r.title, r.fix])).toEqual([
            ["f1", "test_overdraft", "Overdraft", { label: "withdraw", where: "src/bank.rs:12" }],
            ["f4", "t4", "Unexpected behavior", { label: "open", where: "" }],
        ]);
    });
});
