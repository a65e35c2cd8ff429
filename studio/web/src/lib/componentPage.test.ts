import { describe, expect, it } from "vitest";
import { backOf, canUpdateModel, modelledPaths, modelUpdateRun, normalPath, openInFile, retryPlan, sectionOf, stopPlan, tabFigures } from "./componentPage";
import type { Task } from "./tasks";
import { componentReport, taskRecord } from "../testing/fakes";

const task = (o: Partial<Task>): Task => taskRecord({ id: 9, kind: "triage", status: "done", startedAt: 1, ...o });
const report = (o: Record<string, unknown> = {}) =>
    componentReport({ correctness: { invariants: [], budget: { samples: 1, maxSteps: 1 } }, showCoverage: true, ...o });

describe("the model update run", () => {
    const tasks = [
        task({ id: 1, kind: "remodel", returnHash: "#component/cart", startedAt: 1, status: "done" }),
        task({ id: 2, kind: "remodel", returnHash: "#component/cart", startedAt: 5, status: "running" }),
        task({ id: 3, kind: "remodel", returnHash: "#component/other", startedAt: 9, status: "running" }),
        task({ id: 4, kind: "remodel", returnHash: "#component/cart/misbehavior", startedAt: 12, status: "running" }),
        task({ id: 5, kind: "remodel", returnHash: "#component/cart", startedAt: 20, status: "running", repoDir: "/elsewhere" }),
    ];
    it.each([
        ["the latest on the component route, in the project", "/p", "cart", 2],
        ["another component's", "/p", "other", 3],
        ["none", "/p", "nope", null],
    ])("%s", (_, folder, key, id) => {
        expect(modelUpdateRun(tasks, folder, key)?.id ?? null).toBe(id);
    });
    it.each([
        [null, null, false],
        [{ tone: "warn" }, null, true],
        [{ tone: "pale" }, task({ kind: "remodel", status: "done" }), true],
        [{ tone: "warn" }, task({ kind: "remodel", status: "running" }), false],
    ])("may update with drift %j and run %j: %s", (drift, run, can) => {
        expect(canUpdateModel(drift, run)).toBe(can);
    });
});

describe("retrying and stopping a run", () => {
    const update = task({ id: 21, kind: "remodel" });
    it.each([
        ["the update run repeats the update", task({ id: 21, kind: "remodel" }), update, { kind: "update" }],
        ["a model run without an update run", task({ id: 22, kind: "remodel" }), null, { kind: "update" }],
        ["a discovery restarts its task", task({ id: 23, kind: "discovery" }), update, { kind: "restart", id: 23 }],
        ["generate starts setup", task({ kind: "generate" }), null, { kind: "step", step: "setup" }],
        ["verify starts the check", task({ kind: "verify" }), null, { kind: "step", step: "check" }],
        ["triage reproduces", task({ kind: "triage" }), null, { kind: "step", step: "reproduce" }],
        ["proof writes proofs", task({ kind: "proof" }), null, { kind: "step", step: "proofs" }],
        ["fixing proposes fixes", task({ kind: "fixing" }), null, { kind: "step", step: "fix" }],
        ["coverage measures coverage", task({ kind: "coverage" }), null, { kind: "step", step: "coverage" }],
        ["ready does nothing", task({ kind: "ready" }), null, null],
        ["testing does nothing", task({ kind: "testing" }), null, null],
    ])("%s", (_, run, upd, plan) => {
        expect(retryPlan(run, upd)).toEqual(plan);
    });
    it.each([
        ["the update run as a task", task({ id: 21, kind: "remodel", component: "cart" }), update, "task"],
        ["another component's run as a task", task({ id: 24, kind: "triage", component: "other" }), null, "task"],
        ["the component's own run through its pipeline", task({ id: 24, kind: "triage", component: "cart" }), null, "pipeline"],
        ["a run without a component through the pipeline", task({ id: 24, kind: "verify" }), null, "pipeline"],
    ])("stops %s", (_, run, upd, plan) => {
        expect(stopPlan(run, "cart", upd)).toBe(plan);
    });
});

describe("the section tabs' figures", () => {
    it("never counts below zero and marks waiting sections", () => {
        const r = report({ correctness: { invariants: [{ name: "p", state: "unchecked" }], budget: {} }, coverageUnmeasured: true });
        expect(tabFigures(r, -2, new Set())).toEqual({ misbehavior: 0, correctnessWaiting: true, coverageWaiting: true });
        expect(tabFigures(r, 3, new Set(["check", "coverage"]))).toEqual({ misbehavior: 3, correctnessWaiting: false, coverageWaiting: false });
        expect(tabFigures(null, 1, new Set())).toEqual({ misbehavior: 1, correctnessWaiting: false, coverageWaiting: false });
    });
    it("counts the findings of a file that are not fixed", () => {
        expect(openInFile(report({ bugs: [{ status: "fixed" }, { status: "confirmed" }, {}] }))).toBe(2);
        expect(openInFile(null)).toBe(0);
    });
    it.each([
        ["", ""],
        ["misbehavior", "misbehavior"],
        ["correctness", "correctness"],
        ["coverage", "coverage"],
        ["model", ""],
        ["nonsense", ""],
        [undefined, ""],
    ])("the tab %j is the section %j", (tab, section) => {
        expect(sectionOf(tab)).toBe(section);
    });
});

describe("the Back link of the model", () => {
    it.each([
        ["no section remembered", null, { href: "#component/cart", history: false }],
        ["the Dashboard remembered", { key: "cart", tab: "" }, { href: "#component/cart", history: true }],
        ["a section remembered", { key: "cart", tab: "coverage" }, { href: "#component/cart/coverage", history: true }],
        ["another component's section", { key: "other", tab: "coverage" }, { href: "#component/cart", history: false }],
    ])("%s", (_, last, back) => {
        expect(backOf("cart", last)).toEqual(back);
    });
});

describe("modelled paths", () => {
    it.each([
        ["  ./src\\cart/ ", "src/cart"],
        ["/src/cart.ts", "src/cart.ts"],
        ["././a", "a"],
        ["tavix-specs/cart.tvx", ""],
        ["tavix-specs", ""],
        [".tavix/", ""],
        [".tavixish/x", ".tavixish/x"],
        ["", ""],
        [42, ""],
    ])("%j becomes %j", (raw, path) => {
        expect(normalPath(raw)).toBe(path);
    });
    it.each([
        ["modelledPaths when a list", { modelledPaths: ["a/", "tavix-specs/x"], paths: ["b"], specified: true }, ["a"]],
        ["paths when specified", { paths: ["b", ""], specified: true }, ["b"]],
        ["none when not specified", { paths: ["b"] }, []],
        ["none without a row", null, []],
    ])("%s", (_, row, paths) => {
        expect(modelledPaths(row)).toEqual(paths);
    });
});
