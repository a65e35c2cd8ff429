import { describe, expect, it } from "vitest";
import {
    commonFolders,
    discoveryRun,
    discoveryState,
    discoveryTexts,
    driftChips,
    driftShown,
    entryText,
    groupDrift,
    operationsOf,
    operationsSummary,
    pathItems,
    plainRefs,
    risksMeta,
    rowsOf,
    scanNotes,
} from "./driftModel";
import { componentRecord } from "../testing/fakes";

describe("model drift", () => {
    it("a drift with only inputsMoved is quiet and has no chips", () => {
        const g = groupDrift({ items: [], specEdits: [], specGaps: [], inputsMoved: true });
        expect(g.quiet).toBe(true);
        expect(driftChips(g)).toEqual([]);
        expect(driftShown({ inputsMoved: true }, g)).toBe(true);
        expect(driftShown({ inputsMoved: false }, groupDrift({ inputsMoved: false }))).toBe(false);
    });

    it("two owed items with the same kind and text but different operations are one entry listing both", () => {
        const g = groupDrift({
            items: [
                { itemKind: "intent", what: "Totals add up", owed: true, operation: "checkout(cart)" },
                { itemKind: "intent", what: "Totals add up", owed: true, operation: "refund (order) " },
                { itemKind: "intent", what: "Totals add up", owed: true, operation: "checkout(x)" },
            ],
        });
        expect(g.owed).toEqual([
            {
                kind: "intent",
                name: "statement",
                entries: [{ id: "intent Totals add up", kind: "intent", what: "Totals add up", notes: [], operations: ["checkout", "refund"] }],
            },
        ]);
        expect(entryText(g.owed[0].entries[0])).toEqual(["Totals add up", "for checkout, refund"]);
    });

    it("the same diff reported by two items appears once", () => {
        const diff = { path: "src/a.rs", kind: "patch", patch: "@@ -1 +1 @@\n-a\n+b" };
        const g = groupDrift({
            items: [
                { itemKind: "file", what: "a", reasons: ["uncovered"], diffs: [diff] },
                { itemKind: "operation", what: "b", notes: ["moved"], item: "op", diffs: [{ ...diff }, { path: "src/b.rs", kind: "now", now: "x" }] },
                {
                    itemKind: "threat",
                    what: "c",
                    notes: ["n"],
                    item: "t",
                    diffs: [
                        { path: "src/b.rs", kind: "now", now: "x" },
                        { path: "src/b.rs", kind: "now", now: "y" },
                    ],
                },
            ],
        });
        expect(g.code.map((d) => [d.path, d.now ?? null])).toEqual([
            ["src/a.rs", null],
            ["src/b.rs", "x"],
            ["src/b.rs", "y"],
        ]);
        expect(driftChips(g).map((c) => c.label)).toEqual(["3 files", "1 new", "2 changed"]);
    });

    it("groups follow the item kinds in order, an unknown kind after them", () => {
        const g = groupDrift({
            items: [
                { itemKind: "gadget", what: "g", reasons: ["uncovered"] },
                { itemKind: "threat", what: "t", reasons: ["uncovered"] },
                { itemKind: "file", what: "f", reasons: ["uncovered"] },
                { itemKind: "intent", what: "plain" },
            ],
            specGaps: [{ detail: "What about refunds?" }],
            specEdits: [{ path: "spec.tvx", kind: "patch", patch: "x" }],
        });
        expect(rowsOf(g.unrecorded).map((r) => [r.kind, r.entry.what])).toEqual([
            ["file", "f"],
            ["threat", "t"],
            ["gadget", "g"],
        ]);
        expect(g.moved).toEqual([]);
        expect(driftChips(g).map((c) => c.label)).toEqual(["1 file", "3 new", "1 open"]);
    });
});

describe("the model server's drift report, read as it came", () => {
    it("a member of another kind reads as none", () => {
        const g = groupDrift({
            items: [null, "x", { itemKind: "file", what: "a", reasons: ["uncovered"], diffs: [{ path: "a.rs", kind: "patch", patch: 7 }] }],
            specEdits: "none",
            specGaps: [{ detail: 3 }],
        });
        expect(g.code).toEqual([{ path: "a.rs", kind: "patch", patch: null, now: null }]);
        expect(g.specEdits).toEqual([]);
        expect(g.specGaps).toEqual([{ detail: "3" }]);
        expect(rowsOf(g.unrecorded).map((r) => r.entry.what)).toEqual(["a"]);
        for (const report of [null, "drift", [], 4]) expect(driftShown(report, groupDrift(report))).toBe(false);
    });
});

describe("scan notes", () => {
    it.each([
        [["src/a/x.rs", "src/a/y.rs"], "src/a"],
        [["src/a/x.rs"], ""],
        [["src/a/x.rs", "src/b/y.rs"], "src"],
        [["src/a", "src/a/y.rs"], "src"],
        [["x.rs", "y.rs"], ""],
    ])("%j share %j", (paths, want) => expect(commonFolders(paths)).toBe(want));

    it("the paths follow the prefix without it", () => {
        expect(pathItems(["src/a/x.rs", "src/a/y.rs"])).toEqual({ prefix: "src/a/", rest: ["x.rs", "y.rs"] });
        expect(pathItems(["src/a/x.rs"])).toEqual({ prefix: "", rest: ["src/a/x.rs"] });
    });

    it("operations: duplicates dropped, changes first, then reads", () => {
        const ops = operationsOf({
            operations: [
                { signature: "list()", kind: "query" },
                { signature: "add(x)", kind: "mutates" },
                { signature: "list()", kind: "mutates" },
                { signature: "get()", kind: "query" },
                { signature: "add(x)", kind: "query" },
                { signature: "sync()", kind: "mutates" },
            ],
        });
        expect(ops.map((o) => o.signature)).toEqual(["add(x)", "sync()", "list()", "get()"]);
        expect(operationsSummary(ops)).toBe("2 change state, 2 read it");
        expect(operationsSummary(ops.slice(0, 3))).toBe("2 change state, 1 reads it");
        expect(operationsSummary(operationsOf({ operations: [{ signature: "a", kind: "mutates" }] }))).toBe("1 changes state");
        expect(
            operationsSummary(
                operationsOf({
                    operations: [
                        { signature: "a", kind: "query" },
                        { signature: "b", kind: "query" },
                    ],
                }),
            ),
        ).toBe("2 read it");
        expect(operationsSummary([{ kind: "" }])).toBe("1 operation");
        expect(operationsSummary([{ kind: "" }, { kind: "other" }])).toBe("2 operations");
        expect([risksMeta(1), risksMeta(2)]).toEqual(["1 guess from reading the code", "2 guesses from reading the code"]);
    });

    it("a row with no state, no hints and no lists shows only the set-up block", () => {
        expect(scanNotes(componentRecord({ key: "k", paths: ["a.rs"], tests: 3 })).shown).toBe(false);
        expect(scanNotes(componentRecord({ key: "k", dependencies: ["b"] })).shown).toBe(true);
        expect(scanNotes(componentRecord({ key: "k", testPaths: ["t.ts", " "] })).tests).toEqual(["t.ts"]);
        expect(scanNotes(null).shown).toBe(false);
    });

    it("a file reference with a line number reads as a plain reference", () => {
        expect(plainRefs("see <code>src/cart.rs:12</code> and <code>reserve()</code>")).toBe(
            'see <span class="ref">src/cart.rs:12</span> and <code>reserve()</code>',
        );
    });
});

describe("the discovery page", () => {
    it.each([
        [
            { status: "running" },
            "Holds the cart",
            "live",
            "Discovering your component…",
            "Studio is reading your code. The component appears here when its files are found.",
            "Reading your code…",
        ],
        [
            { status: "error" },
            "",
            "error",
            "Discovering your component failed",
            "Try again starts the run over, and Studio chooses a component afresh.",
            "Needs your attention",
        ],
        [
            { status: "stopped" },
            "x",
            "stopped",
            "Discovering your component stopped",
            "Continue picks the run up with the same description.",
            "Needs your attention",
        ],
        [null, "x", "none", "Waiting for its files", "No run is finding this component’s files right now.", ""],
    ])("%j", (run, definition, state, title, text, aside) => {
        const s = discoveryState(run ? ({ id: "1", kind: "discovery", ...run } as any) : null);
        expect(s).toBe(state);
        expect(discoveryTexts(s, definition)).toEqual({ title, text, aside });
    });
});

describe("the discovery run", () => {
    it("is the latest discovery of the component's runs, whatever its project folder", () => {
        const runs = [
            { id: "a", kind: "discovery", repoDir: "/p", startedAt: 1 },
            { id: "b", kind: "triage", repoDir: "/p", startedAt: 9 },
            { id: "c", kind: "discovery", repoDir: "/p", startedAt: 5 },
            { id: "d", kind: "discovery", startedAt: 3 },
        ] as any[];
        expect(discoveryRun(runs)?.id).toBe("c");
        expect(discoveryRun(runs.filter((r) => r.kind !== "discovery"))).toBeNull();
    });
});
