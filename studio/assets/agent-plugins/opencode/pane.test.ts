import assert from "node:assert/strict";
import { test } from "node:test";
import { fitted, initialPane, paneKey, paneLines, type PaneData, type PaneState } from "./pane.ts";
import { component, run } from "./shared/test-fixtures.ts";

const data = (fields: Partial<PaneData> = {}): PaneData => ({
  dashboard: {
    components: [
      component("cart", {
        issues: [
          {
            id: "i1",
            kind: "invariant",
            summary: "s",
            property: "P",
            needsDecision: { proposed: { verdict: "model", summary: "m" }, objection: "", earlier: { issue: "o", summary: "bug" } },
          },
        ],
        coverage: {
          mapped: true,
          current: true,
          transitions: 2,
          tested: 0,
          untested: [
            { fingerprint: "t1", title: "Add item" },
            { fingerprint: "t2", title: "Pay" },
          ],
        },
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
  ...fields,
});

test("keys move through the overview, open a component and settle a reversal", () => {
  let state = initialPane();
  const press = (key: string, d = data()) => {
    const next = paneKey(d, state, key);
    state = next.state;
    return next.action;
  };
  assert.equal(press("return"), undefined);
  assert.equal(state.componentKey, "cart");
  assert.equal(press("k"), undefined, "the Bugs section is closed");
  press("3");
  press("return");
  assert.deepEqual(press("k"), { kind: "settle", issue: "i1", keep: "earlier" });
  assert.deepEqual(press("a"), { kind: "settle", issue: "i1", keep: "proposed" });
  press("escape");
  assert.equal(state.componentKey, null);
  assert.deepEqual(press("escape"), { kind: "close" });
});

test("choosing tests and starting them", () => {
  let state: PaneState = { ...initialPane(), componentKey: "cart" };
  const press = (key: string) => {
    const next = paneKey(data(), state, key);
    state = next.state;
    return next.action;
  };
  press("t");
  assert.ok(state.selectingTests);
  assert.equal(press("t"), undefined, "nothing chosen yet");
  press("down");
  press("space");
  assert.deepEqual(press("t"), { kind: "tests", component: "cart", transitions: ["t2"] });
  assert.equal(state.selectingTests, false);
});

test("an unmodeled component only models; the folders view opens on s when something waits", () => {
  let state: PaneState = { ...initialPane(), componentKey: "auth" };
  assert.deepEqual(paneKey(data(), state, "m").action, { kind: "model", component: "auth" });
  assert.equal(paneKey(data(), state, "t").action, undefined);
  state = initialPane();
  assert.equal(paneKey(data(), state, "s").state.folders.open, false);
  const waiting = data({ runs: [run({ unanswered: [{ folder: "/etc", calls: [], steps: [] }] })] });
  const opened = paneKey(waiting, state, "s").state;
  assert.ok(opened.folders.open);
  const enter = paneKey(waiting, opened, "return");
  assert.equal(enter.action, undefined);
  const checked = paneKey(waiting, enter.state, "space").state;
  const retry = paneKey(waiting, checked, "return");
  assert.deepEqual(retry.action, { kind: "retry", runId: "r1", folders: ["/etc"], listed: 1 });
  assert.ok(retry.state.folders.open);
});

test("the overview stacks below 118 columns and sits side by side from there", () => {
  const narrow = paneLines(data(), initialPane(), 100).map((l) => l.map((s) => s.text).join(""));
  const wide = paneLines(data(), initialPane(), 130).map((l) => l.map((s) => s.text).join(""));
  assert.ok(narrow.includes("Summary") && narrow.includes("Components") && narrow.includes("Todo"));
  assert.ok(wide.some((l) => l.startsWith("Summary") && l.includes("Components") && l.includes("Todo")));
  for (const line of fitted(paneLines(data(), initialPane(), 40), 40)) assert.equal([...line].length, 38);
});
