import { describe, expect, it } from "vitest";
import type { ComponentReport } from "./report";
import {
    correctnessCard,
    coverageCard,
    coverageNote,
    figureBar,
    findingName,
    findingSummary,
    firstSentence,
    misbehaviorCard,
    modelCard,
    modelSummary,
    nextStepFor,
    pageView,
    roleTag,
    sectionEmpty,
    sectionTabList,
    componentRoute,
} from "./sectionModel";

// Findings and checks in part: the cards read only a few of their members.
const report = (over: Record<string, unknown> = {}): ComponentReport =>
    ({
        bugs: [],
        transitionRules: null,
        correctness: { invariants: [], budget: { samples: 1000, maxSteps: 20 } },
        showCoverage: false,
        coverageUnmeasured: true,
        triageDue: 0,
        unfixedBugs: 0,
        proofsDue: 0,
        runFailures: {},
        ...over,
    }) as unknown as ComponentReport;
const inv = (name: string, state: string) => ({ name, state, verdict: state === "unchecked" ? null : state });

describe("the next step", () => {
    it("triageDue 0, unfixedBugs 2 and proofsDue 1 offer Propose fixes; while fix runs, nothing", () => {
        const r = report({ unfixedBugs: 2, proofsDue: 1 });
        expect(nextStepFor("misbehavior", r, new Set())).toEqual({ label: "Propose fixes", step: "fix" });
        expect(nextStepFor("misbehavior", r, new Set(["fix"]))).toBeNull();
    });

    it.each([
        ["misbehavior", { triageDue: 3 }, [], { label: "Reproduce", step: "reproduce" }],
        ["misbehavior", { triageDue: 3 }, ["reproduce"], null],
        ["misbehavior", { proofsDue: 1 }, [], { label: "Reproduce", step: "proofs", stale: "The code changed since these bugs were reproduced" }],
        ["misbehavior", {}, [], null],
        ["correctness", { correctness: { invariants: [inv("a", "holds")] } }, [], null],
        ["correctness", { correctness: { invariants: [inv("a", "unchecked")] } }, [], { label: "Check", step: "check" }],
        ["correctness", { correctness: { invariants: [inv("a", "unchecked")] } }, ["check"], null],
        ["coverage", { coverageUnmeasured: true }, [], { label: "Measure coverage", step: "coverage" }],
        ["coverage", { coverageUnmeasured: true }, ["coverage"], null],
        [
            "coverage",
            { coverageUnmeasured: false, coverageOutdated: { changedTests: ["a.ts", "b.ts"] } },
            [],
            { label: "Measure coverage", step: "coverage", stale: "2 test files changed since coverage was mapped" },
        ],
        ["coverage", { coverageUnmeasured: false, coverageOutdated: null }, [], null],
        ["dashboard", { triageDue: 1 }, [], null],
    ])("%s %j running %j", (section, over, running, want) => expect(nextStepFor(section, report(over as any), new Set(running as string[]))).toEqual(want));

    it("there is none without a report", () => expect(nextStepFor("misbehavior", null, new Set())).toBeNull());
});

describe("coverageNote", () => {
    it.each([
        [null, false, null],
        [{ changedTests: [] }, true, "This component's tests are not mapped yet."],
        [{ changedTests: ["a"] }, false, "1 test file changed since coverage was mapped."],
        [{ changedTests: 3 }, false, "3 test files changed since coverage was mapped."],
        [{ changedTests: [], specMoved: true }, false, "The model changed since coverage was mapped."],
        [{ changedTests: [], specMoved: false }, false, null],
    ])("%j unmapped %s", (outdated, unmapped, want) => expect(coverageNote(outdated, unmapped)).toBe(want));
});

describe("what the component page shows", () => {
    const base = { mapLoaded: true, mapped: true, mapError: false, rowsLoaded: true, rowsError: false, phase: "modelled" as const, checkStarted: false };
    it.each([
        [{ mapLoaded: false }, "skeleton"],
        [{ mapped: false, mapError: "Could not read this project" }, "read-state"],
        [{ mapped: false }, "not-on-map"],
        // Until the rows answer, no phase is known: neither the scan notes' set-up button nor
        // the setup a pipeline read first would show.
        [{ rowsLoaded: false, phase: "none" }, "skeleton"],
        [{ rowsLoaded: false, phase: "in-setup" }, "skeleton"],
        [{ rowsLoaded: false, rowsError: "busy", phase: "none" }, "read-state"],
        [{ mapped: false, rowsLoaded: false }, "not-on-map"],
        [{ phase: "in-setup" }, "setup"],
        [{ phase: "in-setup", checkStarted: true }, "component"],
        [{ phase: "none" }, "not-modelled"],
        [{}, "component"],
    ])("%j", (over, want) => expect(pageView({ ...base, ...(over as any) })).toBe(want));

    it.each([
        ["Holds the cart.  It  reserves stock.", "Holds the cart."],
        ["Version 1.2 holds it! Then more.", "Version 1.2 holds it!"],
        ["No stop at all", "No stop at all"],
        ["Ends here?", "Ends here?"],
    ])("the lede of %j", (d, want) => expect(firstSentence(d)).toBe(want));

    it.each([
        ["central", "central"],
        ["user", "yours"],
        ["edge", "edge"],
        [null, ""],
    ])("role %j reads %j", (role, want) => expect(roleTag(role)).toBe(want));
});

describe("the section tabs", () => {
    it("badges the Misbehavior count and marks waiting sections", () => {
        const tabs = sectionTabList(componentRoute("a/b"), { misbehavior: 2, correctnessWaiting: true, coverageWaiting: false });
        expect(tabs.map((t) => [t.id, t.href, t.badge])).toEqual([
            ["dashboard", "#component/a%2Fb", ""],
            ["misbehavior", "#component/a%2Fb/misbehavior", "2"],
            ["correctness", "#component/a%2Fb/correctness", "!"],
            ["coverage", "#component/a%2Fb/coverage", ""],
        ]);
        expect(tabs[2].badgeLabel).toBe("Work waiting");
        expect(sectionTabList(componentRoute("x"), { misbehavior: 0, correctnessWaiting: false, coverageWaiting: false })[1].badge).toBe("");
    });

    it.each([
        ["misbehavior", {}, true],
        ["misbehavior", { bugs: [{ id: "x" }] }, false],
        ["correctness", {}, true],
        ["coverage", { coverageUnmeasured: false, transitionRules: { total: 0 } }, true],
        ["coverage", { coverageUnmeasured: false, transitionRules: { total: 2 } }, false],
    ])("%s of %j is empty: %s", (section, over, empty) => expect(sectionEmpty(section, report(over as any))).toBe(empty));
});

describe("the Dashboard", () => {
    it("a bar of 41 units draws proportional segments; 40 draw 40 blocks", () => {
        const forty = figureBar([
            { n: 30, colour: "a" },
            { n: 10, colour: "b" },
            { n: 0, colour: "c" },
        ]);
        expect(forty.mode).toBe("blocks");
        expect(forty.blocks).toHaveLength(40);
        const more = figureBar([
            { n: 31, colour: "a" },
            { n: 10, colour: "b" },
        ]);
        expect(more.mode).toBe("segments");
        expect(more.parts.map((p) => [p.colour, p.n])).toEqual([
            ["a", 31],
            ["b", 10],
        ]);
        expect(more.parts[0].share).toBeCloseTo(31 / 41);
        expect(figureBar([{ n: 0, colour: "a" }]).blocks).toEqual([]);
    });

    it("a Correctness card with 1 holding, 1 violated and 1 unchecked shows 1/3 and 1 needs a check", () => {
        const c = correctnessCard(report({ correctness: { invariants: [inv("A", "holds"), inv("B", "violated"), inv("C", "unchecked")], budget: {} as any } }));
        expect([c.n, c.of]).toEqual([1, 3]);
        expect(c.stats.map((s) => `${s.n} ${s.label}`)).toEqual(["1 hold", "1 violated", "1 needs a check"]);
        expect(c.violated).toEqual(["B"]);
    });

    it("four violated properties list three and one more", () => {
        const c = correctnessCard(
            report({ correctness: { invariants: ["a", "b", "c", "d", "e"].map((n) => inv(n, n === "e" ? "unchecked" : "violated")), budget: {} as any } }),
        );
        expect(c.violated).toEqual(["a", "b", "c"]);
        expect(c.more).toBe("and 1 more.");
        expect(c.stats[2].label).toBe("needs a check");
    });

    it("the Misbehavior card counts open findings and names the demonstrated ones", () => {
        const bugs = [
            { id: "1", status: "reproduced", properties: ["P", "Q", "R"], title: "t1" },
            { id: "2", status: "reproduced", subjectKey: "path:lost-item", decision: "accepted" },
            { id: "3", status: "reproduced", evidence: { testName: "keeps" }, decision: "rejected-later" },
            { id: "4", status: "reproduced" },
            { id: "5", status: "test-pending" },
            { id: "6", status: "blocked" },
            { id: "7", status: "fixed" },
        ];
        const c = misbehaviorCard(report({ bugs }));
        expect(c.n).toBe(6);
        expect(c.stats.map((s) => `${s.n} ${s.label}`)).toEqual(["4 demonstrated", "2 under investigation"]);
        expect(c.rows.map((r) => [r.name, r.more, r.chip.label])).toEqual([
            ["P", "+2", "Confirmed"],
            ["lost-item", "", "Marked as bug"],
            ["keeps", "", "Dismissed"],
        ]);
        expect(c.more).toBe("and 1 more.");
        expect(c.cta?.label).toBe("Fix problems");
    });

    it("without findings the Misbehavior card tells how many properties have no verdict", () => {
        expect(misbehaviorCard(report({ correctness: { invariants: [inv("a", "unchecked")], budget: {} as any } })).noVerdict).toBe(
            "1 property has no verdict yet.",
        );
        expect(misbehaviorCard(report({ correctness: { invariants: [inv("a", "unchecked"), inv("b", "unchecked")], budget: {} as any } })).noVerdict).toBe(
            "2 properties have no verdict yet.",
        );
        expect(misbehaviorCard(report()).cta).toBeNull();
    });

    it("a fix diagnosis that is applied counts its findings as fixed", () => {
        const s = findingSummary(
            report({ bugs: [{ id: "a", subjectKey: "k", status: "reproduced" }], fixDiagnoses: [{ id: "d", bugs: ["k"], applied: true }] }),
        );
        expect([s.fixed, s.outstanding, s.demonstrated]).toEqual([1, 0, 0]);
    });

    it.each([
        [{ coverageUnmeasured: true }, true, true],
        [{ coverageUnmeasured: false, showCoverage: true, transitionRules: { total: 4, tested: 3, actions: [{}] } }, true, false],
        [{ coverageUnmeasured: false, showCoverage: true, transitionRules: { total: 0, tested: 0, actions: [] } }, false, false],
    ])("the Coverage card of %j: shown %s, ghost %s", (over, shown, ghost) => {
        const c = coverageCard(report(over as any));
        expect([c.shown, c.ghost]).toEqual([shown, ghost]);
    });

    it("the model card names the model file, the code files and the track", () => {
        const m = modelSummary({ codeFiles: ["src/cart.rs", "src/stock.rs", "src/x.rs"], drift: { title: "Code changed", tone: "warn" }, updating: false });
        expect(m).toMatchObject({ state: "out-of-sync", canUpdate: true, improves: false, why: "Code changed" });
        const card = modelCard(report({ spec: { path: "tavix-specs/cart/cart.tvx" } }), m, false);
        expect([card.fileName, card.code, card.label, card.update?.text, card.update?.aria]).toEqual([
            "cart.tvx",
            "cart.rs + 2 files",
            "Code changed",
            "Update the model",
            "Update the model: Code changed",
        ]);
        expect(modelCard(report(), m, true).update).toBeNull();
        const pale = modelSummary({ codeFiles: [], drift: { title: "unrecorded", tone: "pale" }, updating: false });
        expect([pale.state, modelCard(report(), pale, false).update?.text, modelCard(report(), pale, false).code]).toEqual([
            "in-sync",
            "Improve the model",
            "—",
        ]);
        expect(modelSummary({ codeFiles: [], drift: { title: "x", tone: "warn" }, updating: true })).toMatchObject({ state: "updating", canUpdate: false });
        expect(modelCard(report({ model: "m.tvx" }), null, false).fileName).toBe("m.tvx");
    });

    it.each([
        [{ properties: ["P"] }, "P"],
        [{ subjectKey: "path:lost-item" }, "lost-item"],
        [{ subjectKey: "Path:x" }, "Path:x"],
        [{ evidence: { testName: "t" } }, "t"],
        [{}, "unexpected"],
    ])("finding name of %j", (f, want) => expect(findingName(f)).toBe(want));
});
