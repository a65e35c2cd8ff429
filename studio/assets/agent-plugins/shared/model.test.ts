import assert from "node:assert/strict";
import { test } from "node:test";
import {
  barSegments,
  componentTodos,
  continuationKeys,
  projectSummaries,
  readAllDashboard,
  readAllRunPages,
  readAllRuns,
  reversals,
  runStatus,
  statusLine,
  statusOf,
  widgetTodos,
  fitted,
  initialPane,
  paneKey,
  paneLines,
  type Dashboard,
  type PaneData,
  type PaneState,
  type Issue,
  type RunPage,
} from "./model.ts";
import { attempt, component, run, scope } from "./test-fixtures.ts";

const pages =
  <P>(list: P[]) =>
  async (cursor?: string) =>
    list[cursor === undefined ? 0 : Number(cursor)]!;

test("a component split over two dashboard pages comes back whole", async () => {
  const first: Dashboard = {
    components: [
      component("a", {
        properties: [{ name: "p1", description: "", state: "holds" }],
        coverage: { mapped: true, current: true, transitions: 3, tested: 1, untested: [{ fingerprint: "t1", title: "T1" }] },
      }),
    ],
    runs: [{ name: "x" }],
    unmatchedPaths: ["u"],
    nextCursor: "1",
  };
  const second: Dashboard = {
    components: [
      component("a", {
        properties: [{ name: "p2", description: "", state: "violated" }],
        coverage: { mapped: false, current: false, transitions: 9, tested: 9, untested: [{ fingerprint: "t2", title: "T2" }] },
      }),
      component("b"),
    ],
    runs: [],
    unmatchedPaths: [],
  };
  const joined = await readAllDashboard(pages([first, second]));
  assert.equal(joined.nextCursor, undefined);
  assert.deepEqual(
    joined.components.map((c) => c.component.key),
    ["a", "b"],
  );
  assert.deepEqual(
    joined.components[0]!.properties.map((p) => p.name),
    ["p1", "p2"],
  );
  assert.deepEqual(
    joined.components[0]!.coverage.untested.map((t) => t.fingerprint),
    ["t1", "t2"],
  );
  assert.equal(joined.components[0]!.coverage.transitions, 3);
  assert.deepEqual(joined.runs, [{ name: "x" }]);
  assert.deepEqual(joined.unmatchedPaths, ["u"]);
});

test("a scope cut into three result texts is parsed from their concatenation", async () => {
  // The first piece is the scope with the start of its result's text; later pages hold slices.
  const list: RunPage[] = [
    { ...run({ components: [scope({ component: "a", status: "completed", message: "done", resultText: '{"ans' })] }), nextCursor: "1" },
    {
      ...run({ status: "failed", unanswered: [{ folder: "/x", calls: [], steps: [] }] }),
      components: [{ component: "a", resultText: 'wer": ' }],
      nextCursor: "2",
    },
    { ...run({ unanswered: [{ folder: "/y", calls: [], steps: [] }] }), components: [{ component: "a", resultText: "42}" }] },
  ];
  const joined = await readAllRunPages(pages(list));
  assert.equal(joined.status, "completed");
  assert.deepEqual(joined.components[0]!.result, { answer: 42 });
  assert.equal(joined.components[0]!.resultText, undefined);
  assert.deepEqual(
    joined.unanswered?.map((u) => u.folder),
    ["/x", "/y"],
  );
});

test("a paused run's continuation, on its last page, stays in the joined run", async () => {
  const continueWith = { tool: "run_workflow", arguments: { components: ["ship"] } };
  const joined = await readAllRunPages(
    pages([
      { ...run({ status: "paused", components: [scope({ component: "ship", status: "paused" })] }), nextCursor: "1" },
      { ...run({ status: "paused", unanswered: [{ folder: "/x", calls: [], steps: [] }] }), continueWith },
    ]),
  );
  assert.deepEqual(joined.continueWith, continueWith);
});

test("run lists are joined by run id in the operator's order", async () => {
  const runs = await readAllRuns(
    pages([
      {
        runs: [run({ runId: "new", components: [scope({ component: "a", status: "running", errorText: '"bo' })] }), run({ runId: "old" })],
        nextCursor: "1",
      },
      { runs: [{ ...run({ runId: "new" }), components: [{ component: "a", errorText: 'om"' }] }] },
    ]),
  );
  assert.deepEqual(
    runs.map((r) => r.runId),
    ["new", "old"],
  );
  assert.equal(runs[0]!.components[0]!.error, "boom");
});

const reversal = (id: string, fields: Partial<Issue> = {}): Issue => ({
  id,
  kind: "invariant",
  summary: "s",
  property: "P",
  needsDecision: { proposed: { verdict: "model", summary: "model wrong" }, objection: "", earlier: { issue: "old", summary: "was a bug" } },
  ...fields,
});

test("what counts as a reversal", () => {
  const cases: Array<[string, Issue, boolean]> = [
    ["no verdict, earlier bug, proposal", reversal("r"), true],
    ["its own verdict", reversal("r", { verdict: "model" }), false],
    ["null proposal", reversal("r", { needsDecision: { proposed: null, objection: "", earlier: { issue: "o", summary: "" } } }), false],
  ];
  for (const [name, issue, want] of cases) assert.equal(reversals(component("a", { issues: [issue] })).length, want ? 1 : 0, name);
});

test("to-dos of a component with bugs, a reversal and an outdated model", () => {
  const c = component("a", {
    model: { main: "a.tvx", checked: true, standing: "outdated" },
    issues: [
      { id: "b1", kind: "k", summary: "s1", property: "P1", verdict: "product-bug" },
      { id: "b2", kind: "k2", summary: "s2", verdict: "product-bug" },
      reversal("r1"),
    ],
  });
  assert.deepEqual(
    componentTodos(c, false).map((t) => [t.action, t.detail]),
    [
      ["decide", "? P: keep the bug or accept model"],
      ["fix", "✗ P1 fails  found before the latest edits"],
      ["fix", "✗ k2 fails  found before the latest edits"],
      ["update", "Model is outdated"],
    ],
  );
  assert.equal(statusLine(statusOf(c)), "a outdated  ✓ 0/0  tested 0/0  3 bugs");
});

test("to-dos by standing, continuation and coverage", () => {
  const untested = { mapped: true, current: true, transitions: 2, tested: 1, untested: [{ fingerprint: "t", title: "T" }] };
  const cases: Array<[string, ReturnType<typeof component>, boolean, string[]]> = [
    ["not modeled", component("a", { model: null }), false, ["Not modeled"]],
    ["continuing", component("a", { coverage: untested }), true, ["Resume update"]],
    ["untested", component("a", { coverage: untested }), false, ["1 transition untested"]],
    ["stale coverage", component("a", { coverage: { ...untested, current: false } }), false, []],
  ];
  for (const [name, c, continuing, want] of cases)
    assert.deepEqual(
      componentTodos(c, continuing).map((t) => t.detail),
      want,
      name,
    );
});

test("widget to-dos rank fixes and views before models and tests", () => {
  const a = component("a", {
    properties: [{ name: "Q", description: "", state: "violated" }],
    coverage: { mapped: true, current: true, transitions: 1, tested: 0, untested: [{ fingerprint: "t", title: "T" }] },
  });
  const b = component("b", { model: null, issues: [{ id: "x", kind: "k", summary: "", verdict: "product-bug" }] });
  assert.deepEqual(
    widgetTodos([a, b], new Set()).map((t) => [t.component, t.action, t.detail]),
    [
      ["a", null, "✗ a broken"],
      ["b", "fix", "✗ k"],
      ["b", "model", "Not modeled"],
      ["a", "tests", "1 transition untested"],
    ],
  );
});

test("project summaries and bars", () => {
  const a = component("a", {
    properties: [
      { name: "p", description: "", state: "holds" },
      { name: "q", description: "", state: "violated" },
    ],
    fixedBugs: 2,
    coverage: { mapped: true, current: false, transitions: 4, tested: 1, untested: [] },
  });
  const b = component("b", { model: null });
  assert.deepEqual(
    projectSummaries([a, b]).map((s) => [s.label, s.value, s.total, s.detail]),
    [
      ["Misbehavior", 0, 2, "0 open issues  2 fixed"],
      ["Correctness", 1, 2, "1/2  1 broken"],
      ["Coverage", 1, 4, "1/4 tested  1 outdated"],
      ["Modeled", 1, 2, "1/2"],
    ],
  );
  assert.deepEqual(barSegments(1, 3), { filled: 4, empty: 8 });
  assert.deepEqual(barSegments(5, 0), { filled: 0, empty: 12 });
  assert.deepEqual(
    [
      ...continuationKeys({
        sensors: [
          { loop: "checker", scope: { kind: "component", key: "a" }, state: "due" },
          { loop: "model", scope: { kind: "component", key: "b" }, state: "due" },
          { loop: "triage", scope: { kind: "component", key: "c" }, state: "quiet" },
        ],
      }),
    ],
    ["a"],
  );
});

test("the run status line, first rule that applies", () => {
  const now = 200_000;
  const cases: Array<[string, ReturnType<typeof run>[], string | undefined]> = [
    ["nothing", [], undefined],
    ["failed", [run({ components: [scope({ component: "a", status: "failed", message: "broke" })] })], "error a  Failed  broke"],
    [
      "running, started last wins",
      [
        run({
          status: "running",
          components: [
            scope({ component: "a", status: "running", message: "Checking", startedAt: 10_000, step: attempt(2, 3) }),
            scope({ component: "b", status: "running", message: "Modeling", startedAt: 75_000 }),
          ],
        }),
        run({ runId: "r2", status: "running", project: scope({ status: "queued", message: "Queued" }) }),
      ],
      "running b  Modeling  2m05s  +2",
    ],
    // The wire sends startedAt as null until the scope starts: no time is counted from 1970.
    [
      "queued, not started",
      [run({ status: "running", project: scope({ status: "queued", message: "Waiting", startedAt: null }) })],
      "running Project  Waiting",
    ],
    ["completed", [run({ project: scope({ status: "completed" }) })], "success Project  Completed"],
  ];
  for (const [name, runs, want] of cases) {
    const line = runStatus(runs, now);
    assert.equal(line ? `${line.tone} ${line.text}` : undefined, want, name);
  }
});

// ---- the shared dashboard pane ------------------------------------------------------------

const paneData = (fields: Partial<PaneData> = {}): PaneData => ({
  dashboard: {
    components: [
      component("cart", {
        properties: Array.from({ length: 10 }, (_, i) => ({ name: `P${i}-${"x".repeat(90)}`, description: "", state: "holds" as const })),
        coverage: { mapped: true, current: true, transitions: 1, tested: 0, untested: [{ fingerprint: "t1", title: "Add item" }] },
      }),
      component("auth", { model: null }),
    ],
    runs: [],
    unmatchedPaths: [],
  },
  activeKeys: ["cart", "auth"],
  base: "origin/main",
  runs: [],
  continuing: [],
  now: 125_000,
  ...fields,
});
const texts = (data: PaneData, state: PaneState, width = 100, host: "pi" | "opencode" = "pi") =>
  paneLines(data, state, width, host).map((line) => line.map((s) => s.text).join(""));

test("the pane lists running scopes: the project's on the tabs, a component's selectable with x to cancel", () => {
  const running = run({
    runId: "r9",
    status: "running",
    project: scope({ status: "running", message: "Scanning", step: attempt(2, 3), startedAt: 0 }),
    components: [scope({ component: "cart", status: "running", message: "Modeling", startedAt: 60_000 })],
  });
  const data = paneData({ runs: [running] });
  const tabs = texts(data, initialPane());
  assert.equal(tabs[2], "Running");
  assert.equal(tabs[3], "  Project  Scanning  2/3  2m05s");
  let state: PaneState = { ...initialPane(), componentKey: "cart" };
  const view = texts(data, state);
  assert.ok(view.includes("› cart  Modeling  1m05s"), view.join("\n"));
  assert.equal(view.at(-1), "↑↓ Select  [X] Cancel  [Esc] Back");
  assert.deepEqual(paneKey(data, state, "x").action, { kind: "cancel", runId: "r9", component: "cart" });
  assert.equal(paneKey(data, state, "t").state.selectingTests, false, "no test choosing while a run is active");
  state = paneKey(data, state, "down").state;
  assert.equal(paneKey(data, state, "x").action, undefined, "x cancels only the selected running scope");
  state = paneKey(data, state, "return").state;
  assert.ok(state.expanded.has("properties"), "below the running scopes come the sections");
  assert.ok(!texts(data, state).includes("Todo"), "no to-dos while a run is active");
});

test("an open section shows at most 8 rows, each clipped to 84 columns", () => {
  const state: PaneState = { ...initialPane(), componentKey: "cart", expanded: new Set(["properties"]) };
  const rows = texts(paneData(), state, 130).filter((l) => l.startsWith("    ✓ P"));
  assert.equal(rows.length, 8);
  for (const row of rows) assert.equal([...row].length, 84);
  assert.ok(rows[0]!.endsWith("…"));
});

test("the project tab names each idle component's first to-do; a busy one shows its run", () => {
  const busy = run({ status: "running", components: [scope({ component: "auth", status: "running", message: "Modeling" })] });
  const state: PaneState = { ...initialPane(), tab: "project" };
  const idle = texts(paneData(), state);
  assert.ok(
    idle.some((l) => l.startsWith("› cart") && l.endsWith("  → Improve [T]ests")),
    idle.join("\n"),
  );
  assert.ok(idle.some((l) => l.startsWith("  auth") && l.endsWith("  → [M]odel")));
  const running = texts(paneData({ runs: [busy] }), state);
  assert.ok(running.some((l) => l.startsWith("  auth") && l.endsWith("Modeling")));
});

test("the header offers folders as each host words it", () => {
  const question = { requestId: "q", question: { tool: "bash", written: "ls", folder: "/etc", choices: ["once" as const], loop: "checker", scope: "cart" } };
  const asking = paneData({ questions: [question] });
  assert.ok(texts(asking, initialPane(), 100, "pi")[0]!.endsWith("  [S] Answer a folder question"));
  assert.ok(texts(asking, initialPane(), 100, "opencode")[0]!.endsWith("  [S]kipped folders"));
  const skipped = paneData({ runs: [run({ unanswered: [{ folder: "/etc", calls: [], steps: [] }] })] });
  assert.ok(texts(skipped, initialPane(), 100, "pi")[0]!.endsWith("  [S]kipped folders"));
  assert.deepEqual(paneKey(skipped, initialPane(), "s").action, { kind: "folders" });
  assert.equal(paneKey(paneData(), initialPane(), "s").action, undefined, "nothing waits");
  for (const line of fitted(paneLines(skipped, initialPane(), 40), 40)) assert.equal([...line].length, 38);
});

test("an Overview to-do opens the component as its action says", () => {
  let state: PaneState = { ...initialPane(), overviewColumn: "todos" };
  const data = paneData();
  const press = (key: string) => {
    const next = paneKey(data, state, key);
    state = next.state;
    return next.action;
  };
  // The to-dos: auth's model (rank 1), then cart's tests (rank 2).
  assert.deepEqual(press("return"), { kind: "model", component: "auth" });
  press("down");
  assert.equal(press("return"), undefined);
  assert.equal(state.componentKey, "cart");
  assert.ok(state.selectingTests);
  assert.equal(press("escape"), undefined);
  assert.equal(state.selectingTests, false);
});
