import assert from "node:assert/strict";
import { test } from "node:test";
import tavixStudio, { RAW_RUN_TOOLS, USAGE } from "./index.ts";
import { fakeClient, fakePi, noBaseGit, type PaneScript } from "./test-support.ts";
import { component, run } from "./shared/test-fixtures.ts";

test("the raw MCP run tools leave the agent's list at every start", async () => {
  const pi = fakePi(["read", ...RAW_RUN_TOOLS, "mcp__tavix_studio__read_run"]);
  const { client } = fakeClient({ read_project_runs: () => ({ runs: [] }) });
  tavixStudio(pi.api, { client, git: noBaseGit });
  await pi.emit("session_start");
  assert.deepEqual(pi.active(), ["read", "mcp__tavix_studio__read_run"]);
  pi.api.setActiveTools([...pi.active(), "mcp__tavix_studio__run_stage"]);
  await pi.emit("before_agent_start");
  assert.deepEqual(pi.active(), ["read", "mcp__tavix_studio__read_run"]);
  await pi.emit("session_shutdown");
});

test("a run the agent starts answers at once and returns as a follow-up with the skipped notice", async () => {
  const pi = fakePi();
  const unanswered = [{ folder: "/etc", calls: ["cat /etc/hosts"], steps: [] }];
  const { client, calls } = fakeClient({
    run_stage: () => ({ runId: "r7", status: "running" }),
    read_run: () => run({ runId: "r7", tool: "run_stage", status: "completed", unanswered }),
    read_project_runs: () => ({ runs: [] }),
  });
  tavixStudio(pi.api, { client, git: noBaseGit });
  const arrived = pi.nextMessage();
  const answer = await pi.tools.get("run_stage")!.execute("c1", { stage: "model", component: "cart" }, undefined, pi.ctx);
  assert.deepEqual(JSON.parse(answer.content[0]!.text), { runId: "r7", status: "running" });
  await arrived;
  const sent = pi.messages[0]!;
  assert.equal(sent.message.customType, "tavix-run-complete");
  assert.ok(sent.message.content.startsWith("Tavix Studio completed r7 from run_stage."));
  assert.ok(sent.message.content.includes("Skipped 1 folder (/etc) because nobody answered, so those calls were refused."));
  assert.deepEqual(sent.options, { triggerTurn: true, deliverAs: "followUp" });
  assert.deepEqual(pi.notices[0], ["Skipped 1 folder (/etc) because nobody answered. Open /tavix folders to allow some and run again.", "warning"]);
  assert.equal(calls[0]!.model, "model-1");
});

test("cancel_run without a component stops the follow-up; with one it does not", async () => {
  const pi = fakePi();
  let readsLeft = 1_000;
  const { client, calls } = fakeClient({
    run_workflow: () => ({ runId: "r8", status: "running" }),
    read_run: () => run({ runId: "r8", status: readsLeft-- > 0 ? "running" : "completed" }),
    cancel_run: (args) => ({ cancelled: args.runId }),
    read_project_runs: () => ({ runs: [] }),
  });
  tavixStudio(pi.api, { client, git: noBaseGit });
  await pi.tools.get("run_workflow")!.execute("c1", { components: ["cart"] }, undefined, pi.ctx);
  await pi.tools.get("cancel_run")!.execute("c2", { runId: "r8", component: "cart" }, undefined, pi.ctx);
  await pi.tools.get("cancel_run")!.execute("c3", { runId: "r8" }, undefined, pi.ctx);
  readsLeft = 0;
  await pi.emit("session_shutdown");
  assert.deepEqual(pi.messages, []);
  assert.deepEqual(
    calls.filter((c) => c.tool === "cancel_run").map((c) => c.args),
    [{ runId: "r8", component: "cart" }, { runId: "r8" }],
  );
});

test("/tavix words", async () => {
  const pi = fakePi();
  const { client } = fakeClient({});
  tavixStudio(pi.api, { client, git: noBaseGit });
  const command = pi.commands.get("tavix")!;
  await command("setup", pi.ctx);
  await command("review", pi.ctx);
  await command("dance", pi.ctx);
  await command("base lonely", pi.ctx);
  assert.deepEqual(pi.userMessages, [
    "Set up this project with the Tavix Studio skill.",
    "Run a /tavix review of the current branch with the Tavix Studio skill.",
  ]);
  assert.deepEqual(pi.notices, [
    [USAGE, undefined],
    ["Cannot find a merge-base with lonely.", "error"],
  ]);
});

test("the dashboard pane starts one run per component and sends the review", async () => {
  const panes: PaneScript = { keys: [["o", "p", "down", "m"], ["p", "down", "m"], ["r"]], drawn: [] };
  const pi = fakePi([], panes);
  let finish = false;
  const { client, calls } = fakeClient({
    read_project_dashboard: () => ({ components: [component("cart"), component("auth", { model: null })], runs: [], unmatchedPaths: [] }),
    read_project_runs: () => ({ runs: [] }),
    read_pipeline_status: () => ({ sensors: [] }),
    read_questions: () => ({ questions: [] }),
    run_stage: () => ({ runId: "r5", status: "running" }),
    read_run: () => run({ runId: "r5", status: finish ? "completed" : "running" }),
  });
  tavixStudio(pi.api, { client, git: noBaseGit });
  const command = pi.commands.get("tavix")!;
  await command("", pi.ctx);
  await command("", pi.ctx);
  await command("", pi.ctx);
  assert.ok(panes.drawn[0]!.some((line) => line.includes("[O]verview") && line.includes("[P]roject")));
  assert.deepEqual(
    calls.filter((c) => c.tool === "run_stage").map((c) => c.args),
    [{ stage: "model", component: "auth" }],
  );
  assert.ok(pi.notices.some(([text]) => text === "auth already has a Tavix Studio run in progress."));
  assert.deepEqual(pi.userMessages, ["Run a /tavix review of the current branch with the Tavix Studio skill."]);
  finish = true;
  await pi.emit("session_shutdown");
});
