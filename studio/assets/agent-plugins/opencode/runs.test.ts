import assert from "node:assert/strict";
import { test } from "node:test";
import { studioApi } from "./shared/api.ts";
import { runTools } from "./runs.ts";
import { run, scope } from "./shared/test-fixtures.ts";

test("a failed run is delivered with its skipped notice; cancelling the run drops the follow-up", async () => {
  const delivered: Array<[string, string]> = [];
  let status: "running" | "failed" = "running";
  const models: Array<string | undefined> = [];
  const api = (model: string | undefined) =>
    studioApi(async (tool, args) => {
      models.push(model);
      if (tool === "run_workflow") return { runId: `r${(args.components as string[])[0]}`, status: "running" };
      if (tool === "cancel_run") return { cancelled: true };
      return run({
        runId: String(args.runId),
        status,
        unanswered: [{ folder: "/tmp", calls: [], steps: [] }],
        components: [scope({ component: "a", status: status === "failed" ? "failed" : "running", message: "a broke" })],
      });
    });
  let wake!: () => void;
  const arrived = new Promise<void>((resolve) => (wake = resolve));
  const tools = runTools(api, async (session, text) => {
    delivered.push([session, text]);
    wake();
  });
  assert.equal(await tools.execute("run_workflow", { components: ["1"] }, "s1", "m1"), '{"runId":"r1","status":"running"}');
  await tools.execute("run_workflow", { components: ["2"] }, "s1", "m1");
  await tools.execute("cancel_run", { runId: "r2" }, "s1", "m1");
  status = "failed";
  await arrived;
  assert.equal(delivered.length, 1);
  assert.equal(delivered[0]![0], "s1");
  assert.ok(delivered[0]![1].startsWith("Tavix Studio run r1 from run_workflow failed: a broke."));
  assert.ok(delivered[0]![1].includes(" Skipped 1 folder (/tmp) because nobody answered"));
  assert.ok(models.every((m) => m === "m1"));
  assert.equal(tools.followed.has("r2"), false);
});
