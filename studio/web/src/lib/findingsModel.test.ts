// The Misbehavior section's grouping and labels, and the story card's rules.
import { describe, expect, it } from "vitest";
import {
    asksWhy,
    clearedViolationsLine,
    findingQueue,
    findingStatus,
    groupFindings,
    noTrace,
    notReproducedSentence,
    pager,
    resolvedLane,
} from "./misbehaviorModel";
import { componentReport } from "../testing/fakes";
import {
    agentCase,
    alsoCovers,
    archivableIssue,
    canApply,
    canDismiss,
    cardTitle,
    chips,
    decisionSubject,
    decisionTaken,
    dismissTitle,
    findingTitle,
    locationText,
    reproducedHead,
    story,
    storyTests,
    summaryHtml,
    violationNote,
} from "./storyModel";

const report = componentReport;

describe("finding status labels", () => {
    it.each([
        [{ status: "test-pending", reversal: { issue: "x" } }, "Needs your decision", "unfixable"],
        [{ status: "reproduced", unfixable: "too deep" }, "Not fixable", "unfixable"],
        [{ status: "reproduced", disputed: "wrong" }, "Fix rejected", "unfixable"],
        [{ status: "blocked", blocker: { obstacle: "not-run" } }, "Test not run", "unfixable"],
        [{ status: "blocked", blocker: { obstacle: "untestable" } }, "Not testable as written", "unfixable"],
        [{ status: "blocked", blocker: { obstacle: "not-reproduced" } }, "Unconfirmed", "unfixable"],
        [{ status: "blocked", blocker: { obstacle: "needs-edits" } }, "Needs a code change to test", "unfixable"],
        [{ status: "blocked", blocker: { obstacle: "other" } }, "Not reproducible", "unfixable"],
        [{ status: "test-pending", evidence: { failure: "no runner" } }, "Test not run", ""],
        [{ status: "reproduced" }, "Confirmed", "bug"],
        [{ status: "test-pending" }, "No test yet", ""],
        [{ status: "fixed" }, "Fixed", "fixed"],
        [{ status: "odd" }, "No test yet", ""],
    ])("%j", (f, label, tone) => expect(findingStatus(f)).toEqual({ label, tone }));

    it("the not-reproduced-yet sentence depends on a recorded failure", () => {
        expect(notReproducedSentence({ status: "test-pending", evidence: { failure: "x" } })).toBe(
            "Studio wrote a test, but can't run your project's tests yet.",
        );
        expect(notReproducedSentence({ status: "test-pending" })).toBe("No test pins this yet. Reproduce writes one.");
    });
});

describe("grouping findings", () => {
    const bugs = [
        { id: "a", subjectKey: "k1", status: "reproduced" },
        { id: "b", subjectKey: "k2", status: "reproduced" },
        { id: "c", subjectKey: "k3", status: "blocked" },
        { id: "d", subjectKey: "k4", status: "test-pending" },
        { id: "e", subjectKey: "k5", status: "fixed" },
        { id: "f", subjectKey: "k6", status: "reproduced", disputed: "no" },
        { id: "g", subjectKey: "k7", status: "reproduced" },
    ];

    it("a fix diagnosis covering two findings appears once in the queue; when applied it moves to the resolved lane", () => {
        const diag = { id: "fx", bugs: ["k1", "k2"], applied: false };
        const g = groupFindings(report({ bugs, fixDiagnoses: [diag, { id: "none", bugs: ["zz"] }] }));
        expect(findingQueue(g).map((e) => e.id)).toEqual(["row:c", "row:f", "fix:fx", "row:g", "row:d"]);
        expect(findingQueue(g)[2].rows.map((r) => r.id)).toEqual(["a", "b"]);
        expect(resolvedLane(g).map((e) => e.id)).toEqual(["row:e"]);
        const applied = groupFindings(report({ bugs, fixDiagnoses: [{ ...diag, applied: true }] }));
        expect(findingQueue(applied).map((e) => e.id)).toEqual(["row:c", "row:f", "row:g", "row:d"]);
        expect(resolvedLane(applied).map((e) => e.id)).toEqual(["fix:fx", "row:e"]);
    });

    it("a diagnosis whose tests all pass is fixed; one covering through `covers` gathers the finding", () => {
        const g = groupFindings(
            report({
                bugs: [{ id: "a", subjectKey: "x", covers: ["k9"], status: "reproduced" }],
                fixDiagnoses: [{ id: "d", bugs: ["k9"], tests: [{ passing: true }] }],
            }),
        );
        expect(resolvedLane(g).map((e) => e.id)).toEqual(["fix:d"]);
    });

    it("counts the properties without a verdict and knows an empty report", () => {
        const g = groupFindings(
            report({
                correctness: {
                    invariants: [
                        { name: "a", state: "unchecked", verdict: null },
                        { name: "b", state: "holds", verdict: "holds" },
                    ],
                },
            }),
        );
        expect([g.unverdicted, g.empty]).toEqual([1, true]);
    });

    it("the pager is disabled at both ends; one entry reads 1 / 1", () => {
        expect(pager(0, 1)).toEqual({ prevDisabled: true, nextDisabled: true, text: "1 / 1" });
        expect(pager(0, 3)).toEqual({ prevDisabled: true, nextDisabled: false, text: "1 / 3" });
        expect(pager(2, 3)).toEqual({ prevDisabled: false, nextDisabled: true, text: "3 / 3" });
        expect(pager(9, 3).text).toBe("3 / 3");
    });
});

describe("the cleared-violations line", () => {
    const invs = (...verdicts: string[]) =>
        report({
            correctness: {
                invariants: verdicts.map((v, i) => ({ name: `p${i}`, state: "violated", triage: { verdict: v, cleared: v !== "product-bug" } })),
            },
        });
    it.each([
        [["benign", "model"], "2 violations were triaged as not a code bug; see Correctness."],
        [["model"], "1 violation was triaged as a model fault; see Correctness."],
        [["harness", "harness"], "2 violations were triaged as a test harness fault; see Correctness."],
        [["out-of-scope"], "1 violation was triaged as out of scope; see Correctness."],
        [["product-bug"], null],
    ])("%j", (verdicts, want) => expect(clearedViolationsLine(invs(...verdicts))).toBe(want));
});

describe("traces and dismissals", () => {
    it("noTrace asks for a saved trace by property and seed, not in read-only mode", () => {
        const r = report({ invariantTraces: { invariants: { P: { "42": { trace: { states: [] } } } } } });
        expect(noTrace(r, false, "P", 42)).toBeNull();
        expect(noTrace(r, false, "P", 7)).toBe("No trace to show: Studio kept only the seed of this violation.");
        expect(noTrace(r, true, "P", 7)).toBeNull();
    });

    it.each([
        [{ kind: "suggestion", id: "s" }, "rejected", true],
        [{ kind: "group", properties: [], subjects: ["k"] }, "rejected", true],
        [{ kind: "group", properties: ["P"], subjects: [] }, "rejected", false],
        [{ kind: "property", names: ["P"] }, "rejected", false],
        [{ kind: "suggestion", id: "s" }, "accepted", false],
    ])("a %j %s asks why: %s", (subject, decision, want) => expect(asksWhy(subject as any, decision)).toBe(want));
});

describe("the story card", () => {
    it("a finding with two properties is titled One counterexample breaks 2 declared properties", () => {
        expect(findingTitle({ properties: ["A", "B"], title: "t" })).toBe("One counterexample breaks 2 declared properties");
        expect(findingTitle({ properties: ["A"], title: "t" })).toBe("t");
        expect(findingTitle({})).toBe("Untitled finding");
    });

    it("a fix group of three findings: the chip, the dismiss title, the group subject", () => {
        const rows = [
            { id: "1", subjectKey: "k1", status: "reproduced", properties: ["P"] },
            { id: "2", subjectKey: "k2", status: "reproduced" },
            { id: "3", subjectKey: "k3", status: "reproduced" },
        ];
        const s = story(rows, { id: "d", bugs: ["k1", "k2", "k3"], explanation: "Reserve `stock` first", patch: "" }, false);
        expect(chips(s)).toEqual([
            { label: "Fix proposed", tone: "proposed" },
            { label: "3 findings, one cause", tone: "kind" },
        ]);
        expect(cardTitle(s)).toBe("Reserve stock first");
        // k1 is named too: its card carries the verdict of its own key.
        expect(decisionSubject(s)).toEqual({ kind: "group", properties: ["P"], subjects: ["k1", "k2", "k3"] });
        expect(canDismiss(s)).toBe(true);
        expect(dismissTitle(s)).toBe("Not a bug: all 3 findings leave the list.");
    });

    it.each([
        ["no verdict yet", undefined],
        ["a verdict naming the property only", { properties: ["received_event_only_on_receipt"] }],
    ])("the demo's fix group over return-1 (%s) is dismissed under return-1's own key too", (_, verdict) => {
        const rows = [{ id: "return-1", subjectKey: "return-1", status: "reproduced", property: "received_event_only_on_receipt", suggestionId: "return-1" }];
        const s = story(rows, { id: "d1", bugs: ["return-1"], explanation: "Only announce a receipt", patch: "", verdict }, false);
        expect(decisionSubject(s)).toEqual({ kind: "group", properties: ["received_event_only_on_receipt"], subjects: ["return-1"] });
    });

    it("an applied diagnosis is fixed, cannot be applied again and counts as accepted", () => {
        const patch = "--- a/src/x.rs\n+++ b/src/x.rs\n@@ -1 +1 @@\n-a\n+b\n";
        const d = { id: "d", bugs: ["k"], patch, applied: true };
        const s = story([{ id: "1", subjectKey: "k", status: "reproduced" }], d, false);
        expect(chips(s)[0]).toEqual({ label: "Fixed", tone: "fixed" });
        expect(canApply(s)).toBe(false);
        expect(canApply(story(s.rows, { ...d, applied: false }, false))).toBe(true);
        expect(canApply(story(s.rows, { ...d, applied: false }, true))).toBe(false);
        expect(decisionTaken(s)).toBe("accepted");
        expect(dismissTitle(s)).toBe("Changed your mind: not a bug after all.");
        expect(locationText(d)).toBe("src/x.rs");
        expect(locationText({ location: { file: "a.rs", line: 3 } })).toBe("a.rs:3");
    });

    it("who can dismiss a single finding", () => {
        const base = { id: "1", suggestionId: "s1", status: "reproduced" };
        expect(canDismiss(story([base], null, false))).toBe(true);
        expect(canDismiss(story([base], null, true))).toBe(false);
        expect(canDismiss(story([{ ...base, status: "test-pending" }], null, false))).toBe(false);
        expect(canDismiss(story([{ ...base, decision: "rejected" }], null, false))).toBe(false);
        expect(canDismiss(story([{ id: "x", status: "reproduced" }], null, false))).toBe(false);
        expect(dismissTitle(story([base], null, false))).toBe("Not a bug: it leaves the list.");
    });

    it.each([
        [{ status: "reproduced", unfixable: "deep" }, "unfixable"],
        [{ status: "reproduced", disputed: "wrong" }, "disputed"],
        [{ status: "blocked" }, "blocked"],
        [{ status: "reproduced" }, null],
        [{ status: "test-pending", reversal: { issue: "i" } }, null],
    ])("the agent case of %j is %j", (f, want) => expect(agentCase(story([{ id: "1", ...f }], null, false))).toBe(want));

    it.each([
        [0, 20, "violated in a run of up to 20 steps"],
        [1000, 20, `violated in ${(1000).toLocaleString()} samples of up to 20 steps`],
        [5, null, ""],
    ])("violation note of %s samples and %s steps", (samples, steps, want) => expect(violationNote(samples, steps)).toBe(want));

    it("also covers leaves out its own properties and what it was also found as", () => {
        expect(alsoCovers({ properties: ["P"], covers: ["property:P", "k2", "k3"], alsoFoundAs: [{ key: "k2", title: "t" }] })).toEqual(["k3"]);
    });

    it("tests come from the diagnosis, else from the rows without repeats", () => {
        const rows = [
            { id: "1", tests: [{ name: "t1", file: "a.ts", code: "x" }], evidence: { failure: "boom" } },
            { id: "2", test: { name: "t1" } },
            { id: "3", test: { file: "b.ts" }, evidence: { testName: "named" } },
        ];
        const tests = storyTests(story(rows, null, false));
        expect(tests.map((t) => [t.name, t.output, t.failing])).toEqual([
            ["t1", "boom", true],
            ["named", null, false],
        ]);
        expect(reproducedHead(tests)).toBe("Reproduced by 2 tests");
        expect(reproducedHead(tests.slice(1))).toBe("Reproduced by a test");
        expect(reproducedHead([])).toBe("Reproduced");
        expect(storyTests(story(rows, { tests: [{ name: "dt", passing: true }] }, false)).map((t) => t.name)).toEqual(["dt"]);
    });

    it("an archivable issue needs a single fixed finding with an issue", () => {
        expect(archivableIssue(story([{ id: "1", status: "fixed", fixed: { issue: "i9" } }], null, false))).toBe("i9");
        expect(archivableIssue(story([{ id: "1", status: "fixed", fixed: { issue: "i9" } }], null, true))).toBeNull();
        expect(archivableIssue(story([{ id: "1", status: "fixed", fixed: {} }], null, false))).toBeNull();
    });

    it("the summary is escaped mini Markdown", () => {
        const html = summaryHtml(story([{ id: "1", summary: "`x` <script>alert(1)</script> <img src=x onerror=alert(2)>" }], null, false));
        expect(html).toContain('<code class="md-code">x</code>');
        expect(html).not.toContain("<script");
        expect(html).not.toContain("<img");
    });
});
