import assert from "node:assert/strict";
import { test } from "node:test";
import { StudioCallError } from "./errors.ts";
import type { RunPage } from "./model.ts";
import { RunEndedError, runFailure, runFollowUp, waitForRun } from "./wait.ts";
import { run, scope } from "./test-fixtures.ts";

// Answers the scripted pages in order, whatever is asked.
function script(pages: Array<RunPage | Error>) {
  const asked: Array<string | undefined> = [];
  const read = async (_id: string, _signal?: AbortSignal, cursor?: string) => {
    asked.push(cursor);
    const next = pages.shift();
    if (!next) throw new Error("no more pages");
    if (next instanceof Error) throw next;
    return next;
  };
  return { read, asked };
}

test("a partial run fails with its failed scope's message", async () => {
  const { read } = script([run({ status: "partial", message: "partly", components: [scope({ component: "a", status: "failed", message: "a broke" })] })]);
  const error = await waitForRun(read, "r1").catch((e: unknown) => e);
  assert.ok(error instanceof RunEndedError);
  assert.equal(error.message, "a broke");
  assert.equal(
    runFailure("r1", "run_workflow", error),
    "Tavix Studio run r1 from run_workflow failed: a broke. Analyze the failure and decide whether retrying is useful.",
  );
});

test("a timed-out read is read again; a finished run with more pages is read whole", async () => {
  const { read, asked } = script([
    new StudioCallError("[timed_out] slow\nNext: again", "again"),
    { ...run({ status: "completed", components: [scope({ component: "a", status: "completed", resultText: "[1," })] }), nextCursor: "c2" },
    { ...run({ status: "completed", components: [scope({ component: "a", status: "completed", resultText: "[1," })] }), nextCursor: "c2" },
    { ...run({ status: "completed" }), components: [{ component: "a", resultText: "2]" }] },
  ]);
  const done = await waitForRun(read, "r1");
  assert.deepEqual(done.components[0]!.result, [1, 2]);
  assert.deepEqual(asked, [undefined, undefined, undefined, "c2"]);
});

test("a paused run resolves and its follow-up names no skipped folders", async () => {
  const unanswered = [{ folder: "/x", calls: [], steps: [] }];
  const { read } = script([run({ status: "paused", message: "The computer slept.", unanswered })]);
  const paused = await waitForRun(read, "r1");
  assert.equal(
    runFollowUp(paused, "r1", "run_stage"),
    "Tavix Studio run r1 from run_stage paused: The computer slept. Tell the user what paused and why, and continue it only when they say to.",
  );
  const done = runFollowUp(run({ status: "completed", unanswered }), "r1", "run_stage");
  assert.ok(done.startsWith("Tavix Studio completed r1 from run_stage. Read the affected"));
  assert.ok(done.includes(" Skipped 1 folder (/x) because nobody answered, so those calls were refused."));
});

test("a cancelled run and an aborted wait end as aborts; a lost read is worded for the agent", async () => {
  await assert.rejects(waitForRun(script([run({ status: "cancelled" })]).read, "r1"), {
    name: "AbortError",
    message: "The Tavix Studio run was cancelled.",
  });
  const controller = new AbortController();
  controller.abort();
  await assert.rejects(waitForRun(script([]).read, "r1", controller.signal), { name: "AbortError" });
  assert.equal(
    runFailure("r1", "setup_project", new StudioCallError("[unavailable] gone\nNext: start it", "start it")),
    "Tavix Studio could not follow run r1 from setup_project: [unavailable] gone. The run may still be going: read it with read_run before starting it again.",
  );
});
