import { describe, expect, it } from "vitest";
import { buildComponentReport, filterTried } from "./report";

const transition = (fp: string, action: string, tests: string[], extra: Record<string, unknown> = {}) => ({
    rule: { fingerprint: fp, action, guard: extra.guard ?? "", ...((extra.rule as object) ?? {}) },
    name: extra.name ?? {},
    tests: tests.map((t) => ({ test: t, file: "t.rs" })),
});

const productCard = (id: string, subjectKey: string, extra: Record<string, unknown> = {}) => ({
    id,
    subjectKey,
    subject: { kind: "path", name: `card ${subjectKey}` },
    triage: { verdict: "product-bug" },
    ...extra,
});

describe("transition coverage", () => {
    it("a bundle without coverage transitions gives no rules and unmeasured coverage", () => {
        const r = buildComponentReport({ coverage: { transitions: [] } })!;
        expect(r.transitionRules).toBeNull();
        expect(r.coverageUnmeasured).toBe(true);
        expect(r.showCoverage).toBe(false);
    });

    it("a transition with 70 tests lists 50 and moreTests 20", () => {
        const names = Array.from({ length: 70 }, (_, i) => `t${String(i).padStart(2, "0")}`);
        const r = buildComponentReport({ coverage: { mapped: true, transitions: [transition("f1", "add", names)] } })!;
        const e = r.transitionRules!.actions[0].entries[0];
        expect([e.tests.length, e.moreTests, e.testCount, e.status]).toEqual([50, 20, 70, "covered"]);
        expect(r.showCoverage).toBe(true);
    });

    it("groups with a gap come first; untouched entries lead inside a group", () => {
        const r = buildComponentReport({
            coverage: {
                transitions: [transition("a1", "alpha", ["x"]), transition("b1", "beta", ["x"]), transition("b2", "beta", [])],
            },
        })!;
        const rules = r.transitionRules!;
        expect(rules.actions.map((g) => [g.name, g.hasGap])).toEqual([
            ["beta", true],
            ["alpha", false],
        ]);
        expect(rules.actions[0].entries.map((e) => e.id)).toEqual(["b2", "b1"]);
        expect([rules.total, rules.tested, rules.untouched]).toEqual([3, 2, 1]);
    });

    it.each([
        ["no request", undefined, { transition: "f" }, null],
        ["a queued request", { fingerprint: "f" }, null, { state: "queued" }],
        ["a removed request", { fingerprint: "f", removed: true }, { transition: "f" }, null],
        [
            "a written answer waiting for delivery",
            { fingerprint: "f", answer: { kind: "written" }, delivery: "waiting" },
            { transition: "f" },
            { kind: "written", state: "written", answeredAt: null, changedSince: null, waiting: true },
        ],
    ])("the ask of %s", (_, request, gen, ask) => {
        const r = buildComponentReport({ coverage: { transitions: [transition("f", "a", [])], requests: request ? [request] : [] } })!;
        const e = r.transitionRules!.actions[0].entries[0];
        expect(e.gen).toEqual(gen);
        expect(e.ask).toEqual(ask);
    });

    it("tried-unchanged entries are summarised by reason in first-seen order, and filter by part", () => {
        const req = (fp: string, answer: object) => ({ fingerprint: fp, answer, changedSince: false });
        const r = buildComponentReport({
            coverage: {
                transitions: [transition("a", "x", []), transition("b", "x", []), transition("c", "x", []), transition("d", "x", [])],
                requests: [
                    req("a", { kind: "skipped", obstacle: "unreachable" }),
                    req("b", { kind: "failing" }),
                    req("c", { kind: "skipped", obstacle: "unreachable" }),
                    { fingerprint: "d", answer: { kind: "skipped" }, changedSince: true },
                ],
            },
        })!;
        const rules = r.transitionRules!;
        expect(rules.tried).toEqual({
            total: 3,
            parts: [
                { label: "not reachable", count: 2, advice: "check the model" },
                { label: "its test fails", count: 1, advice: null },
            ],
        });
        expect(
            filterTried(rules, "not reachable")
                .map((e) => e.id)
                .sort(),
        ).toEqual(["a", "c"]);
        expect(filterTried(rules, "nonsense")).toHaveLength(4);
    });

    it("labels: then text, a lone action, action and guard when shared, listed again under an own id", () => {
        const r = buildComponentReport({
            coverage: {
                transitions: [
                    transition("f1", "pay", [], { name: { then: "  charges the card " } }),
                    transition("f2", "ship", [], { guard: "paid", rule: { id: "ship-paid" } }),
                    transition("f3", "ship", [], { guard: "unpaid" }),
                    transition("f4", "cancel", []),
                ],
            },
        })!;
        const rules = r.ruleDetail as { rules: Record<string, any> };
        expect(["f1", "f2", "f3", "f4"].map((id) => rules.rules[id].label)).toEqual(["charges the card", "ship: paid", "ship: unpaid", "cancel"]);
        expect(rules.rules["ship-paid"].id).toBe("ship-paid");
        const moved = buildComponentReport({
            coverage: { transitions: [transition("f2", "ship", [], { rule: { id: "ship-paid" } })] },
            coverageOutdated: { specMoved: true },
        })!;
        expect((moved.ruleDetail as any).rules["ship-paid"]).toBeUndefined();
    });
});

describe("findings", () => {
    it("a property violated with a seed but cleared as benign on its card gives no property finding", () => {
        const bundle = (verdict: string) => ({
            invariants: [{ name: "NoLoss", verdict: "violated", seed: 7 }],
            suggestions: [{ id: "s", subjectKey: "property:NoLoss", subject: { kind: "property", property: "NoLoss" }, triage: { verdict }, decision: "kept" }],
        });
        expect(buildComponentReport(bundle("benign"))!.bugs).toEqual([]);
        const kept = buildComponentReport(bundle("inconclusive"))!;
        expect(kept.bugs.map((b) => [b.id, b.title])).toEqual([["property:NoLoss", "NoLoss does not hold"]]);
        expect(kept.awaitingTriage).toBe(1);
    });

    it("two product-bug cards sharing a cause merge; the reproduced one survives and names the other", () => {
        const r = buildComponentReport({
            suggestions: [
                productCard("s1", "a", { causes: ["race"] }),
                productCard("s2", "b", { causes: ["race"], outcome: "bug-reproduced", proof: { name: "t_b", file: "b.rs" } }),
            ],
        })!;
        expect(r.bugs).toHaveLength(1);
        const f = r.bugs[0];
        expect([f.subjectKey, f.status]).toEqual(["b", "reproduced"]);
        expect(f.alsoFoundAs).toEqual([{ key: "a", title: "card a" }]);
        expect(f.covers).toEqual(["a"]);
        expect(f.tests).toEqual([{ name: "t_b", file: "b.rs" }]);
    });

    it("a reversal stays apart from a product-bug card of the same group", () => {
        const r = buildComponentReport({
            suggestions: [productCard("s1", "a"), { id: "s2", subjectKey: "a", subject: { kind: "path", name: "again" }, reversal: { proposed: "benign" } }],
        })!;
        expect(r.bugs.map((b) => (b.reversal ? "reversal" : b.kind))).toEqual(["product-bug", "reversal"]);
        expect(r.bugs[1].reversal?.issue).toBe("s2");
    });

    it("a fixed record for a subject no card names still appears; a closed fix leaves bugs", () => {
        const r = buildComponentReport({
            suggestions: [productCard("s1", "a", { skip: "needs a database" })],
            fixedFindings: [
                { subjectKey: "a", via: "pr", closed: true },
                { subjectKey: "z", title: "Old crash", testName: "t_z", file: "z.rs" },
            ],
        })!;
        expect(r.bugs.map((b) => [b.id, b.status])).toEqual([["fixed:z", "fixed"]]);
        expect(r.bugs[0].test).toEqual({ name: "t_z", file: "z.rs", generated: true });
        const open = buildComponentReport({ suggestions: [productCard("s1", "a", { skip: "needs a database" })], fixedFindings: [{ subjectKey: "a" }] })!;
        expect([open.bugs[0].status, open.bugs[0].provenBy, open.bugs[0].fixed?.closed]).toEqual(["fixed", "blocked", false]);
    });

    it("a card with the verdict inconclusive awaits triage and yields no finding", () => {
        const r = buildComponentReport({ suggestions: [{ id: "s", subjectKey: "k", triage: { verdict: "inconclusive" } }] })!;
        expect([r.bugs.length, r.awaitingTriage]).toEqual([0, 1]);
    });

    it("order: reproduced, blocked, test-pending, fixed; rejected decisions are dropped", () => {
        const r = buildComponentReport({
            suggestions: [
                productCard("s1", "p"),
                productCard("s2", "b", { skip: "x" }),
                productCard("s3", "r", { outcome: "bug-reproduced" }),
                productCard("s4", "x", { decision: "rejected" }),
            ],
            fixedFindings: [{ subjectKey: "f" }],
        })!;
        expect(r.bugs.map((b) => b.status)).toEqual(["reproduced", "blocked", "test-pending", "fixed"]);
        expect(r.bugs[1].blocker).toEqual({ id: "b", summary: "x", obstacle: null, options: [], transition: null });
    });
});

describe("correctness and fixes", () => {
    it("declared properties in order, unchecked without a result, triage of a reversal", () => {
        const r = buildComponentReport({
            declaredProperties: ["A", "B"],
            propertyDocs: { A: { description: "a desc", definition: "val A = true" } },
            invariants: [{ name: "A", verdict: "holds", samples: 1000, maxSteps: 20, seed: 1, reversal: { proposed: "benign" } }],
        })!;
        expect(r.correctness.invariants.map((i) => [i.name, i.state])).toEqual([
            ["A", "holds"],
            ["B", "unchecked"],
        ]);
        expect(r.correctness.invariants[0].triage?.summary).toBe(
            "Triage judged this a bug in the code before, and now says: benign, not a code bug. Decide which is right on the Misbehavior tab.",
        );
        expect(r.correctness.budget).toEqual({ samples: 1000, maxSteps: 20 });
    });

    it("a diagnosis groups its findings by test name", () => {
        const r = buildComponentReport({
            suggestions: [productCard("s1", "a", { proof: { name: "t", file: "a.rs" }, outcome: "bug-reproduced" })],
            fixDiagnoses: [{ id: "d1", patch: "diff", bugs: ["a"] }],
        })!;
        const d = (r.fixDiagnoses as any[])[0];
        expect(d.tests.map((t: any) => [t.name, t.findings.map((f: any) => f.subjectKey)])).toEqual([["t", ["a"]]]);
        expect(d.verdict).toEqual({ properties: [], subjects: ["a"], decided: null, reason: null });
        expect(buildComponentReport({})!.fixDiagnoses).toBeNull();
    });

    it("reads the diagnoses the program sends inside {diagnoses}, with their location", () => {
        const r = buildComponentReport({
            suggestions: [productCard("s1", "a", { outcome: "bug-reproduced" })],
            fixDiagnoses: { diagnoses: [{ id: "d1", patch: "diff", bugs: ["a"], location: { file: "a.rs", line: 3 } }] },
        })!;
        expect((r.fixDiagnoses as any[]).map((d) => [d.id, d.location])).toEqual([["d1", { file: "a.rs", line: 3 }]]);
    });

    it("reads the property results from the invariants document the program sends", () => {
        const r = buildComponentReport({
            declaredProperties: ["noOverdraft", "ownerSet"],
            invariants: {
                format: "tavix-invariants",
                version: 1,
                invariants: { noOverdraft: { verdict: "violated", samples: 100, maxSteps: 20, seed: "7" } },
            },
        })!;
        expect(r.correctness.invariants.map((i) => [i.name, i.state, i.seed])).toEqual([
            ["noOverdraft", "violated", "7"],
            ["ownerSet", "unchecked", null],
        ]);
        expect(r.bugs.map((f) => f.id)).toEqual(["property:noOverdraft"]);
    });

    it("defaults of an empty bundle", () => {
        const r = buildComponentReport({})!;
        expect([r.system, r.unfixedBugs, r.proposingFixes, r.runFailures, "description" in r]).toEqual(["spec", 0, false, {}, false]);
        expect(buildComponentReport("nope")).toBeNull();
    });
});
