// The MCP operator driven by the official MCP TypeScript SDK client over loopback, as coding
// agents drive it: initialize, list tools, call them. TAVIX_MCP_INSTANCE names the program
// that serves the operator; TAVIX_MCP_GOLDEN the golden listing of the tools.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { request } from "node:http";
import { mkdtempSync, mkdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import Ajv from "ajv";

const instancePath = process.env.TAVIX_MCP_INSTANCE;
const golden = JSON.parse(readFileSync(process.env.TAVIX_MCP_GOLDEN, "utf8"));
let child;
let base;
let temp;
const events = [];
const waiters = [];
const asked = [];

before(async () => {
  temp = mkdtempSync(join(tmpdir(), "tavix-mcp-e2e-"));
  mkdirSync(join(temp, "repo"));
  child = spawn(instancePath, [join(temp, "repo"), join(temp, "data")], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const port = await new Promise((resolve, reject) => {
    child.once("exit", (code) => reject(new Error(`instance ended with ${code}`)));
    lines.on("line", (line) => {
      if (line.startsWith("port ")) resolve(Number(line.slice(5)));
      if (line.startsWith("asked ")) {
        asked.push(line.slice(6));
        waiters.splice(0).forEach((w) => w());
      }
      if (line.startsWith("event ")) {
        events.push(line.slice(6));
        waiters.splice(0).forEach((w) => w());
      }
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

test("initialize gives the instructions and the negotiated version", async () => {
  const client = await connect("claude-code");
  const instructions = client.getInstructions();
  assert.equal(Buffer.byteLength(instructions, "utf8"), 2571);
  assert.ok(instructions.startsWith("Use Tavix Studio as a formal-verification backend"));
  assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: true } });
  assert.equal(client.transport.protocolVersion, "2025-11-25");
  await client.close();
});

test("tools/list gives 23 tools for claude-code and 21 without a client name, each schema its golden", async () => {
  const claude = await connect("claude-code");
  const { tools } = await claude.listTools();
  assert.equal(tools.length, 23);
  assert.deepEqual(
    tools.map((t) => t.name),
    golden.tools.map((t) => t.name),
  );
  const ajv = new Ajv({ strict: false });
  for (const [i, tool] of tools.entries()) {
    assert.deepEqual(tool.inputSchema, golden.tools[i].inputSchema, tool.name);
    assert.ok(ajv.validateSchema(tool.inputSchema), `${tool.name}: ${ajv.errorsText()}`);
    assert.equal(tool._meta["tavix.studio/timeLimitMs"], golden.tools[i]._meta["tavix.studio/timeLimitMs"]);
  }
  await claude.close();
  const nameless = await connect("");
  assert.equal((await nameless.listTools()).tools.length, 21);
  await nameless.close();
});

test("bad arguments give the readers' errors in their order", async () => {
  const client = await connect("claude-code");
  const cases = [
    ["read_run", {}, "[malformed] read_run: invalid arguments — missing field `runId`"],
    [
      "run_stage",
      { stage: "Model", component: 5 },
      "[malformed] run_stage: invalid arguments — unknown variant `Model`, expected one of `model`, `checker`, `triage`, `coverage`, `testing`, `proof`, `fixing`",
    ],
    [
      "retry_with_folders",
      { runId: 5, folders: "x" },
      '[malformed] retry_with_folders: invalid arguments — invalid type: string "x", expected a sequence',
    ],
    [
      "read_component_entry",
      { kind: "issue", component: "c", id: "i", state: -1 },
      "[malformed] read_component_entry: invalid arguments — invalid value: integer `-1`, expected u32",
    ],
  ];
  for (const [name, args, first] of cases) {
    const result = await client.callTool({ name, arguments: args });
    assert.equal(result.isError, true, name);
    assert.equal(
      text(result),
      `${first}\nNext: Fix what the message names in the call, or in the files it points to, then call again. If it fails the same way again, tell the person.`,
    );
    assert.equal(result._meta["tavix.studio/failureClass"], "malformed");
  }
  await client.close();
});

test("a read tool cut off at its limit", async () => {
  const client = await connect("claude-code");
  const result = await client.callTool({ name: "read_project_summary", arguments: {} });
  assert.equal(result.isError, true);
  assert.equal(
    text(result),
    "[timed_out] read_project_summary did not answer within 120s; it was stopped and changed nothing\nNext: Studio did not answer in time: call again once; if it times out again, tell the person Studio is not responding.",
  );
  await client.close();
});

test("answer_question answers a waiting question once; a second call and a gone one answer false", async () => {
  const client = await connect("claude-code");
  child.stdin.write("ask\n");
  while (asked.length === 0) await new Promise((r) => waiters.push(r));
  const requestId = asked[0];
  const listed = JSON.parse(text(await client.callTool({ name: "read_questions", arguments: {} })));
  assert.deepEqual(
    listed.questions.map((q) => q.requestId),
    [requestId],
  );
  const answer = (id) => client.callTool({ name: "answer_question", arguments: { requestId: id, answer: "once" } });
  const first = await answer(requestId);
  assert.equal(first.isError, false);
  assert.equal(text(first), '{"answered":true}');
  assert.equal(text(await answer(requestId)), '{"answered":false}');
  assert.equal(text(await answer("gone")), '{"answered":false}');
  assert.deepEqual(JSON.parse(text(await client.callTool({ name: "read_questions", arguments: {} }))).questions, []);
  await client.close();
});

test("an import emits exactly one lock-changed", async () => {
  const client = await connect("claude-code");
  const before = events.filter((e) => e === "lock-changed").length;
  const result = await client.callTool({ name: "import_project", arguments: { path: "/tmp/snapshot" } });
  assert.equal(text(result), '{"path":"/tmp/snapshot"}');
  while (events.filter((e) => e === "lock-changed").length === before) await new Promise((r) => waiters.push(r));
  // The instance writes every event before it answers, so nothing further is on its way.
  assert.equal(events.filter((e) => e === "lock-changed").length, before + 1);
  await client.close();
});

test("unknown tools, foreign origins, wrong hosts and other paths are refused", async () => {
  const client = await connect("claude-code");
  await assert.rejects(client.callTool({ name: "no_such_tool", arguments: {} }), /tool not found/);
  await client.close();
  const init = JSON.stringify({ jsonrpc: "2.0", id: 1, method: "initialize", params: { protocolVersion: "2025-06-18", capabilities: {}, clientInfo: { name: "x", version: "1" } } });
  const headers = { "content-type": "application/json", accept: "application/json, text/event-stream" };
  const foreign = await fetch(base, { method: "POST", headers: { ...headers, origin: "https://evil.example" }, body: init });
  assert.equal(foreign.status, 403);
  assert.match((await foreign.json()).error.message, /Origin https:\/\/evil\.example is not allowed/);
  const other = await fetch(new URL("/other", base), { method: "POST", headers, body: init });
  assert.equal(other.status, 404);
  const wrongHost = await new Promise((resolve, reject) => {
    const req = request(base, { method: "POST", headers: { ...headers, host: "evil.example" } }, (res) => {
      let body = "";
      res.on("data", (d) => (body += d));
      res.on("end", () => resolve({ status: res.statusCode, body }));
    });
    req.on("error", reject);
    req.end(init);
  });
  assert.equal(wrongHost.status, 403);
  assert.equal(wrongHost.body, "Forbidden: Host header is not allowed");
});
