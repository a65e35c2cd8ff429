import assert from "node:assert/strict";
import { test } from "node:test";
import { studioApi } from "./api.ts";
import { component, run } from "./test-fixtures.ts";

test("paged reads repeat the same call with the cursor until no page follows", async () => {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const api = studioApi(async (tool, args) => {
    calls.push([tool, args]);
    if (tool === "read_project_dashboard")
      return args.cursor === undefined
        ? { components: [component("a")], runs: [], unmatchedPaths: [], nextCursor: "n1" }
        : { components: [component("b")], runs: [], unmatchedPaths: [] };
    if (tool === "read_pipeline_status")
      return args.cursor === undefined
        ? { sensors: [{ loop: "checker", scope: { kind: "component", key: "a" }, state: "due" }], nextCursor: "s1" }
        : { sensors: [] };
    if (tool === "read_project_runs") return { runs: [run({ runId: "r" })] };
    if (tool === "read_questions") return {};
    if (tool === "answer_question") return { answered: true };
    return { runId: "r9", status: "running" };
  });
  const dashboard = await api.dashboard({ paths: ["x.ts"] });
  assert.deepEqual(
    dashboard.components.map((c) => c.component.key),
    ["a", "b"],
  );
  await api.continuingSensors(["a"]);
  assert.deepEqual(await api.questions(), []);
  assert.equal(await api.answer("q1", "once"), true);
  assert.deepEqual(await api.start("run_stage", { stage: "model", component: "a" }), { runId: "r9", status: "running" });
  await api.cancelRun("r9");
  await api.cancelRun("r9", "a");
  assert.deepEqual(calls, [
    ["read_project_dashboard", { paths: ["x.ts"] }],
    ["read_project_dashboard", { paths: ["x.ts"], cursor: "n1" }],
    ["read_pipeline_status", { components: ["a"], loops: ["checker", "triage", "coverage"] }],
    ["read_pipeline_status", { components: ["a"], loops: ["checker", "triage", "coverage"], cursor: "s1" }],
    ["read_questions", {}],
    ["answer_question", { requestId: "q1", answer: "once" }],
    ["run_stage", { stage: "model", component: "a" }],
    ["cancel_run", { runId: "r9" }],
    ["cancel_run", { runId: "r9", component: "a" }],
  ]);
});
