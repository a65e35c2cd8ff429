// Agent runs through the operator, driven by the official MCP TypeScript SDK client against
// the scripted fake model server of TAVIX_MCP_INSTANCE: starting, refusing a second start,
// cancelling, a setup's folder changes, paged reads of a large result, a read at an earlier
// revision in a temporary repository, and overlapping retries.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const instancePath = process.env.TAVIX_MCP_INSTANCE;
let child;
let base;
let temp;
let repo;
let data;
let transcript;

function git(...args) {
  return execFileSync("git", ["-C", repo, "-c", "user.email=t@example.com", "-c", "user.name=t", ...args], {
    encoding: "utf8",
  });
}

before(async () => {
  temp = mkdtempSync(join(tmpdir(), "tavix-mcp-runs-"));
  repo = join(temp, "repo");
  data = join(temp, "data");
  transcript = join(temp, "transcript.jsonl");
  mkdirSync(repo);
  git("init", "-q");
  writeFileSync(join(repo, "a.txt"), "one\n");
  git("add", "a.txt");
  git("commit", "-q", "-m", "one");
  writeFileSync(join(repo, "a.txt"), "two\n");
  git("commit", "-q", "-am", "two");
  child = spawn(instancePath, [repo, data, transcript], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const port = await new Promise((resolve, reject) => {
    child.once("exit", (code) => reject(new Error(`instance ended with ${code}`)));
    lines.on("line", (line) => {
      if (line.startsWith("port ")) resolve(Number(line.slice(5)));
    });
  });
  base = new URL(`http://127.0.0.1:${port}/operator`);
});

after(() => {
  child.stdin.end();
  rmSync(temp, { recursive: true, force: true });
});

async function connect(name) {
  const client = new Client({ name, version: "1.0.0" });
  await client.connect(new StreamableHTTPClientTransport(base));
  return client;
}

function text(result) {
  return result.content.map((c) => c.text).join("");
}

async function call(client, name, args) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.isError, false, `${name}: ${text(result)}`);
  return JSON.parse(text(result));
}

async function refusal(client, name, args) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.isError, true, `${name} was not refused: ${text(result)}`);
  return text(result);
}

async function until(what, ok, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    const got = await what();
    if (ok(got)) return got;
    if (Date.now() > end) assert.fail(`still ${JSON.stringify(got).slice(0, 400)}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

function received() {
  if (!existsSync(transcript)) return [];
  return readFileSync(transcript, "utf8")
    .split("\n")
    .filter(Boolean)
    .map((l) => JSON.parse(l));
}

const finished = (run) => ["completed", "failed", "cancelled", "partial"].includes(run.status);

test("a second start of a component with active work is refused", async () => {
  const client = await connect("claude-code");
  assert.deepEqual(await call(client, "run_stage", { stage: "checker", component: "cart" }), {
    component: "cart",
    runId: "run-1",
    status: "running",
  });
  const refused = await refusal(client, "run_workflow", { components: ["orders", "cart"] });
  assert.ok(refused.startsWith("[rejected] cart already has active work in run-1\n"), refused);
  await client.close();
});

test("cancel_run sends one $/cancelRequest with the agent's reason", async () => {
  const client = await connect("claude-code");
  await until(
    () => call(client, "read_run", { runId: "run-1" }),
    (run) => run.components[0].status === "running",
  );
  const result = await client.callTool({ name: "cancel_run", arguments: { runId: "run-1" } });
  assert.equal(text(result), '{"component":null,"runId":"run-1","status":"cancellation-requested"}');
  const run = await until(
    () => call(client, "read_run", { runId: "run-1" }),
    (r) => r.status === "cancelled",
  );
  assert.equal(run.components[0].message, "Cancelled by an agent");
  assert.equal(run.cancelledBy, "agent");
  const cancels = received().filter((m) => m.method === "$/cancelRequest");
  assert.equal(cancels.length, 1);
  assert.equal(cancels[0].params.reason, "agent");
  await client.close();
});

test("setup_project sends the folder changes, then the start of the scan", async () => {
  const client = await connect("claude-code");
  const started = await call(client, "setup_project", { folders: ["src", "lib"] });
  await until(
    () => call(client, "read_run", { runId: started.runId }),
    finished,
  );
  const messages = received();
  const set = messages.findIndex((m) => m.method === "scan.scope.set");
  const start = messages.findIndex((m) => m.method === "scan.scope.start");
  const scan = messages.findIndex((m) => m.method === "run" && m.params.name === "scan");
  assert.ok(set >= 0 && set < start && start < scan, `${set} ${start} ${scan}`);
  assert.deepEqual(messages[set].params, {
    revision: 3,
    changes: [
      { path: "", selected: false },
      { path: "src", selected: true },
      { path: "lib", selected: true },
    ],
  });
  assert.deepEqual(messages[start].params, { revision: 4 });
  assert.equal(messages[scan].params.scanScopeRevision, 4);
  await client.close();
});

// A long text of one-, two-, three- and four-byte characters and characters JSON escapes.
function multiByteText(bytes) {
  const pieces = ["a", "é", "€", "中", "😀", '"', "\\", "ß", " ", "z", "\t"];
  let out = "Checkout totals ";
  let seed = 7;
  while (Buffer.byteLength(out, "utf8") < bytes) {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    out += pieces[seed % pieces.length];
  }
  return out + "end";
}

test("read_run pages keep within their budgets and the joined result is the original", async () => {
  const definition = multiByteText(70000);
  const agent = await connect("claude-code");
  const started = await call(agent, "define_component", { definition });
  await until(
    () => call(agent, "read_run", { runId: started.runId }),
    finished,
  );
  const counts = {};
  for (const [name, budget] of [
    ["copilot-cli", 16384],
    ["claude-code", 32768],
  ]) {
    const client = await connect(name);
    let cursor;
    let joined = "";
    let whole;
    let pages = 0;
    do {
      const result = await client.callTool({ name: "read_run", arguments: { runId: started.runId, cursor } });
      assert.equal(result.isError, false, text(result));
      const body = text(result);
      assert.ok(Buffer.byteLength(body, "utf8") <= budget, `${name}: ${Buffer.byteLength(body, "utf8")}`);
      const page = JSON.parse(body);
      assert.equal(page.runId, started.runId);
      for (const c of page.components) {
        if (c.result) whole = c.result;
        if (c.resultText !== undefined) joined += c.resultText;
      }
      cursor = page.nextCursor;
      pages += 1;
    } while (cursor);
    assert.deepEqual(whole ?? JSON.parse(joined), { echo: definition, failed: false });
    counts[name] = pages;
    await client.close();
  }
  assert.ok(counts["copilot-cli"] > counts["claude-code"], JSON.stringify(counts));
  await agent.close();
});

test("run_state_at HEAD~1 reads in a worktree under the scratch root and removes it", async () => {
  const client = await connect("claude-code");
  const started = await call(client, "run_state_at", { ref: "HEAD~1", components: ["cart"] });
  const run = await until(
    () => call(client, "read_run", { runId: started.runId }),
    finished,
  );
  assert.equal(run.status, "completed", JSON.stringify(run));
  assert.equal(run.components[0].result.landed, false);
  const scratch = join(realpathSync(data), "state-at");
  const opened = received().filter((m) => m.method === "project.open" && m.params.repo.startsWith(scratch + "/"));
  assert.equal(opened.length, 1);
  const worktree = opened[0].params.repo;
  assert.ok(!existsSync(worktree), `${worktree} is still there`);
  const listed = git("worktree", "list", "--porcelain");
  assert.equal(listed.split("\n").filter((l) => l.startsWith("worktree ")).length, 1, listed);
  await client.close();
});

test("two overlapping retries: the second is refused while the first starts", async () => {
  const person = await connect("claude-code");
  const other = await connect("claude-code");
  const started = await call(person, "run_stage", { stage: "coverage", component: "cart" });
  const done = await until(
    () => call(person, "read_run", { runId: started.runId }),
    finished,
  );
  assert.deepEqual(
    done.unanswered.map((u) => u.folder),
    ["/srv/a", "/srv/b"],
  );

  const copilot = await connect("copilot-cli");
  assert.ok(
    (await refusal(copilot, "retry_with_folders", { runId: started.runId, folders: ["/srv/b"] })).startsWith(
      "[rejected] Only the person retries a run with folders",
    ),
  );
  await copilot.close();

  writeFileSync(join(data, "slow-models"), "");
  const args = { name: "retry_with_folders", arguments: { runId: started.runId, folders: ["/srv/b", "/srv/x"] } };
  const [first, second] = await Promise.all([person.callTool(args), other.callTool(args)]);
  rmSync(join(data, "slow-models"));
  const [won, lost] = first.isError ? [second, first] : [first, second];
  assert.equal(won.isError, false, text(won));
  assert.ok(text(lost).startsWith(`[rejected] ${started.runId} is already being tried again\n`), text(lost));
  const retry = JSON.parse(text(won));
  assert.equal(retry.retries, started.runId);
  assert.equal(retry.tool, "run_stage");

  const again = await refusal(person, "retry_with_folders", { runId: started.runId, folders: ["/srv/b"] });
  assert.ok(again.startsWith(`[rejected] ${started.runId} was already tried again as ${retry.runId}\n`), again);
  const sent = received().find((m) => m.method === "run" && m.params.reconsider);
  assert.deepEqual(sent.params.answered, { allowed: ["/srv/b"], declined: ["/srv/a"] });
  assert.deepEqual(sent.params.reconsider, [{ loop: "coverage", scope: "cart", folders: ["/srv/b"] }]);
  const original = await call(person, "read_run", { runId: started.runId });
  assert.equal(original.retriedBy, retry.runId);
  await person.close();
  await other.close();
});

test("read_project_runs lists every run of the project, newest first", async () => {
  const client = await connect("claude-code");
  const page = await call(client, "read_project_runs", {});
  const ids = page.runs.map((r) => r.runId);
  assert.ok(ids.includes("run-1"), ids.join(","));
  const created = page.runs.map((r) => r.createdAt);
  assert.deepEqual(
    [...created].sort((a, b) => b - a),
    created,
  );
  for (const run of page.runs) for (const c of run.components) assert.equal(c.result, undefined);
  await client.close();
});
