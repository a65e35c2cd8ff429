// Claude Code loads nothing from outside its plug-in folder, so claude/hooks/tavix.ts holds a
// copy of the shared rules (written by studio/typegen) over its own record names. This keeps
// the two answering alike over the same records. (Not
// installed anywhere: it belongs to this npm project only.)
import assert from "node:assert/strict";
import { test } from "node:test";
import * as claude from "./claude/hooks/tavix.ts";
import * as folders from "./shared/folders.ts";
import * as model from "./shared/model.ts";
import { component, run, scope } from "./shared/test-fixtures.ts";
import type { Overview, Run } from "./claude/types/index.d.ts";

const reversal = {
  id: "i3",
  kind: "invariant",
  summary: "",
  property: "P",
  needsDecision: { proposed: { verdict: "model" as const, summary: "the model" }, objection: "", earlier: { issue: "i0", summary: "was a bug" } },
};
const components = [
  component("cart", {
    model: { main: "cart.tvx", checked: true, standing: "outdated" },
    properties: [
      { name: "P", description: "", state: "holds" },
      { name: "Q", description: "", state: "violated" },
      { name: "R", description: "", state: "unchecked" },
    ],
    issues: [
      { id: "i1", kind: "invariant", summary: "s1", property: "P", verdict: "product-bug" },
      { id: "i2", kind: "deadlock", summary: "", verdict: "product-bug" },
      reversal,
    ],
    coverage: { mapped: true, current: false, transitions: 4, tested: 1, untested: [{ fingerprint: "f", title: "T" }] },
    fixedBugs: 2,
  }),
  component("auth", { model: null }),
  component("pay", {
    coverage: {
      mapped: true,
      current: true,
      transitions: 2,
      tested: 0,
      untested: [
        { fingerprint: "a", title: "A" },
        { fingerprint: "b", title: "B" },
      ],
    },
  }),
  component("ship", {
    model: { main: "s.tvx", checked: true, standing: "incomplete" },
    coverage: { mapped: false, current: false, transitions: 0, tested: 0, untested: [] },
  }),
];
const asOverview = (c: (typeof components)[number]) => c as unknown as Overview;

test("status, summaries, to-dos and reversals read alike", () => {
  for (const c of components) {
    assert.equal(claude.statusLine(claude.statusOf(asOverview(c))), model.statusLine(model.statusOf(c)), c.component.key);
    assert.deepEqual(claude.statusOf(asOverview(c)), model.statusOf(c));
    assert.equal(claude.coverageState(asOverview(c)), model.coverageState(c));
    assert.deepEqual(claude.componentSummaries(asOverview(c)), model.componentSummaries(c));
    for (const continuing of [false, true]) assert.deepEqual(claude.componentTodos(asOverview(c), continuing), model.componentTodos(c, continuing));
  }
  assert.deepEqual(claude.projectSummaries(components.map(asOverview)), model.projectSummaries(components));
  assert.deepEqual(claude.widgetTodos(components.map(asOverview), new Set(["pay"])), model.widgetTodos(components, new Set(["pay"])));
  assert.equal(claude.reversalLine(reversal), model.reversalLine(reversal));
  for (const [value, total] of [
    [0, 0],
    [1, 3],
    [5, 4],
    [2, 8],
  ] as const)
    assert.deepEqual(claude.barSegments(value, total), model.barSegments(value, total));
});

test("the folder checklist reads alike", () => {
  const list = Array.from({ length: 6 }, (_, i) => ({ folder: `/Srv/F${i}`, calls: [`/Srv/F${i}`, "a", "b", "c", "d"], steps: [] }));
  const runs: Run[] = [
    run({ runId: "old", createdAt: 1, unanswered: list }),
    run({ runId: "paused", status: "paused", createdAt: 3, unanswered: list }),
    run({ runId: "retried", createdAt: 2, unanswered: list, retriedBy: "x" }),
  ] as unknown as Run[];
  assert.deepEqual(claude.latestSkipped(runs), folders.latestSkipped(runs as never));
  for (const n of [1, 6]) {
    assert.equal(claude.skippedLine(list.slice(0, n)), folders.skippedLine(list.slice(0, n)));
    assert.equal(claude.retryToast(n, 6), folders.retryToast(n, 6));
  }
  for (const n of [0, 1, 3]) assert.equal(claude.retryLabel(n), folders.retryLabel(n));
  assert.deepEqual(claude.callsShown(list[0]!), folders.callsShown(list[0]!));
  assert.deepEqual(claude.matching(list, "f2"), folders.matching(list, "f2"));
  for (const top of [0, 2]) assert.equal(claude.positionLine(top, 6, 1), folders.positionLine(top, 6, 1));
  assert.equal(claude.positionLine(0, 4, 0), folders.positionLine(0, 4, 0));
  const shown = ["/Srv/F1", "/Srv/F2"];
  for (const checked of [[], ["/Srv/F2"], shown]) assert.deepEqual(claude.toggledAll(checked, shown), folders.toggledAll(checked, shown));
  assert.deepEqual(claude.pickedIn(list, ["/Srv/F3", "/Srv/F0"]), folders.pickedIn(list, ["/Srv/F3", "/Srv/F0"]));
  for (const choices of [["reject", "once"], ["run"]]) assert.deepEqual(claude.answersFor(choices), folders.answersFor(choices));
  assert.equal(claude.DECLINED_NOTE, folders.DECLINED_NOTE);
});

test("joined pages read alike", () => {
  const first = { components: [components[0]!], runs: [], unmatchedPaths: [], nextCursor: "1" };
  const second = {
    components: [{ ...components[0]!, properties: [{ name: "Z", description: "", state: "holds" as const }] }, components[1]!],
    runs: [],
    unmatchedPaths: [],
  };
  assert.deepEqual(claude.joinDashboards(first as never, second as never), model.joinDashboards(first, second));
  const a = run({ components: [{ component: "cart", status: "completed", message: "", resultText: '{"a":' }], nextCursor: "1" } as never);
  const b = run({
    components: [scope({ component: "cart", status: "completed", resultText: "1}" })],
    unanswered: [{ folder: "/x", calls: [], steps: [] }],
    continueWith: { tool: "run_stage" },
  });
  assert.deepEqual(claude.finishedRun(claude.joinRunPages(a as never, b as never)), model.finishedRun(model.joinRunPages(a, b)));
});
