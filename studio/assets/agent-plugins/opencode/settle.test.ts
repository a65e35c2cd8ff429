import assert from "node:assert/strict";
import { test } from "node:test";
import { studioApi } from "./shared/api.ts";
import { QUESTION_GONE, settler } from "./settle.ts";

test("a second retry while the first is in flight starts nothing", async () => {
  const calls: string[] = [];
  let release!: () => void;
  const gate = new Promise<void>((resolve) => (release = resolve));
  const api = studioApi(async (tool) => {
    calls.push(tool);
    if (tool === "retry_with_folders") await gate;
    if (tool === "answer_question") return { answered: false };
    return { runId: "r2", tool: "run_workflow" };
  });
  const toasts: string[] = [];
  const s = settler(api, { toast: (m) => void toasts.push(m) }, async () => {});
  const first = s.retry("r1", ["/a", "/b"], 5);
  assert.equal(await s.retry("r1", ["/a"], 5), false);
  release();
  assert.equal(await first, true);
  assert.deepEqual(calls, ["retry_with_folders"]);
  assert.deepEqual(toasts, ["Trying again with 2 folders; the others stay declined."]);
  await s.answer("q1", "once");
  assert.equal(toasts.at(-1), QUESTION_GONE);
  await s.settle("i1", "earlier");
  assert.equal(toasts.at(-1), "Kept as a bug.");
});
