import assert from "node:assert/strict";
import { test } from "node:test";
import {
  answersFor,
  callsShown,
  FolderChecklist,
  inView,
  latestSkipped,
  moved,
  retryLabel,
  retryToast,
  skippedLine,
  skippedNotice,
  toggledAll,
} from "./folders.ts";
import { run } from "./test-fixtures.ts";

const folders = (n: number) => Array.from({ length: n }, (_, i) => ({ folder: `/f${i + 1}`, calls: [`ls /f${i + 1}`], steps: [] }));

test("answers keep the window's order and labels", () => {
  assert.deepEqual(
    answersFor(["reject", "once"]).map((a) => a.label),
    ["Allow this folder for this session", "Decline this folder for this session"],
  );
});

test("the latest skipped run skips running, paused and retried runs", () => {
  const list = folders(1);
  const cases: Array<[string, ReturnType<typeof run>[], string | undefined]> = [
    ["completed", [run({ runId: "a", status: "completed", createdAt: 1, unanswered: list })], "a"],
    ["newest first", [run({ runId: "a", createdAt: 1, unanswered: list }), run({ runId: "b", createdAt: 2, unanswered: list })], "b"],
    ["retried", [run({ runId: "a", unanswered: list, retriedBy: "c" })], undefined],
    ["paused", [run({ runId: "a", status: "paused", unanswered: list })], undefined],
    ["running", [run({ runId: "a", status: "running", unanswered: list })], undefined],
  ];
  for (const [name, runs, want] of cases) assert.equal(latestSkipped(runs)?.runId, want, name);
});

test("skipped lines and notices", () => {
  assert.equal(skippedLine(folders(1)), "Skipped 1 folder (/f1) because nobody answered");
  assert.equal(skippedLine(folders(2)), "Skipped 2 folders (/f1, /f2) because nobody answered");
  assert.equal(skippedNotice([]), "");
  assert.ok(skippedNotice(folders(1)).endsWith("never retry with folders yourself."));
});

test("cursor and window stay inside the list", () => {
  const cases: Array<[number, number, number, number]> = [
    // cursor, by, count -> cursor
    [0, -1, 5, 0],
    [4, 1, 5, 4],
    [2, 1, 0, 0],
  ];
  for (const [cursor, by, count, want] of cases) assert.equal(moved(cursor, by, count), want);
  assert.equal(inView(0, 5, 10), 2);
  assert.equal(inView(6, 9, 10), 6);
  assert.equal(inView(6, 3, 10), 3);
  assert.equal(inView(0, 0, 2), 0);
});

test("ten folders, five moves down: folders 3 to 6 are shown", () => {
  const checklist = new FolderChecklist(folders(10));
  assert.ok(checklist.filterable);
  for (let i = 0; i < 5; i++) checklist.move(1);
  assert.deepEqual(
    checklist.rows().map((r) => [r.folder, r.cursor]),
    [
      ["/f3", false],
      ["/f4", false],
      ["/f5", false],
      ["/f6", true],
    ],
  );
  assert.equal(checklist.position(), "showing 3 to 6 of 10 · 0 checked");
  checklist.toggle();
  checklist.filter("F1");
  assert.deepEqual(
    checklist.rows().map((r) => r.folder),
    ["/f1", "/f10"],
  );
  checklist.toggleAllShown();
  assert.deepEqual(checklist.picked(), ["/f1", "/f6", "/f10"]);
  checklist.toggleAllShown();
  assert.deepEqual(checklist.picked(), ["/f6"]);
  assert.equal(checklist.retryLabel(), "Try again with 1 folder");
});

test("picks, labels and toasts", () => {
  assert.deepEqual(toggledAll(["/a"], ["/a", "/b"]), ["/a", "/b"]);
  assert.deepEqual(toggledAll(["/a", "/b", "/c"], ["/a", "/b"]), ["/c"]);
  assert.equal(retryLabel(0), "Choose folders to try again");
  assert.equal(retryLabel(3), "Try again with 3 folders");
  assert.equal(retryToast(2, 5), "Trying again with 2 folders; the others stay declined.");
  assert.equal(retryToast(1, 1), "Trying again with 1 folder.");
  assert.deepEqual(callsShown({ folder: "/x", calls: ["/x", "a", "b", "c", "d"], steps: [] }), { calls: ["a", "b", "c"], more: 1 });
});
