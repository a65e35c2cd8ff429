import assert from "node:assert/strict";
import { test } from "node:test";
import { isTimedOut, StudioCallError, withoutHint } from "./errors.ts";
import { clientTimeoutMs, listedLimits, mcpClient, opencodeServer, piServer } from "./mcp.ts";
import { fakeProject, writeConfig } from "./test-fixtures.ts";

test("a tool's listed limit plus the grace is its wait; unlisted tools wait 30 s", () => {
  const limits = listedLimits({
    tools: [{ name: "run_stage", _meta: { "tavix.studio/timeLimitMs": 120_000 } }, { name: "odd", _meta: { "tavix.studio/timeLimitMs": "soon" } }, { name: 7 }],
  });
  assert.deepEqual([...limits], [["run_stage", 120_000]]);
  assert.equal(clientTimeoutMs(limits, "run_stage"), 130_000);
  assert.equal(clientTimeoutMs(limits, "read_run"), 30_000);
  assert.equal(clientTimeoutMs(listedLimits(undefined), "run_stage"), 30_000);
  assert.equal(clientTimeoutMs(limits, "run_stage", 5), 120_005);
});

test("the agents' configurations give the server entry or the not-connected sentence", async () => {
  const project = fakeProject();
  writeConfig(project.dir, ".pi/mcp.json", { mcpServers: {} });
  await assert.rejects(piServer(project.dir), /^Error: Tavix Studio is not connected\. Run tavix-studio connect pi/);
  writeConfig(project.dir, ".pi/mcp.json", { mcpServers: { "tavix-studio": { command: "/bin/x", args: ["mcp"] } } });
  assert.deepEqual(await piServer(project.dir), { command: "/bin/x", args: ["mcp"] });

  const entry = { type: "local", command: ["/bin/x", "mcp"], environment: { A: "1" } };
  writeConfig(project.dir, "opencode.json", { mcp: { servers: { "tavix-studio": entry } } });
  const nested = await opencodeServer(project.dir);
  writeConfig(project.dir, "opencode.json", { mcp: { "tavix-studio": entry } });
  assert.deepEqual(await opencodeServer(project.dir), nested);
  assert.deepEqual(nested, { command: "/bin/x", args: ["mcp"], env: { A: "1" } });
  writeConfig(project.dir, "opencode.json", { mcp: { other: entry } });
  await assert.rejects(opencodeServer(project.dir), /connect opencode, then start a new OpenCode session\.$/);
});

test("calls carry the model, read results and failures, and report progress", async () => {
  const project = fakeProject();
  const client = mcpClient(async () => project.server, "tavix-studio-test");
  try {
    assert.deepEqual(await client.callTool(project.dir, "echo", { a: 1 }, { model: "m-1" }), { a: 1, _model: "m-1" });
    const lines: string[] = [];
    await client.callTool(project.dir, "progress", {}, { onProgress: (line) => lines.push(line) });
    assert.deepEqual(lines, ["Progress 1/2"]);
    const failure = await client.callTool(project.dir, "fail", {}).catch((e: unknown) => e);
    assert.ok(failure instanceof StudioCallError);
    assert.ok(isTimedOut(failure));
    assert.equal(failure.hint, "read again");
    assert.equal(withoutHint(failure), "[timed_out] Stopped");
    const init = project.received().find((m) => m.method === "initialize");
    assert.deepEqual(init?.params, {
      protocolVersion: "2025-06-18",
      capabilities: {},
      clientInfo: { name: "tavix-studio-test", version: "1" },
    });
  } finally {
    client.close();
  }
});

test("aborting a call sends one notifications/cancelled and the session goes on", async () => {
  const project = fakeProject();
  const client = mcpClient(async () => project.server, "tavix-studio-test");
  try {
    const controller = new AbortController();
    const hanging = client.callTool(project.dir, "hang", {}, { signal: controller.signal });
    // Abort once the program has the call, so the withdrawal follows it.
    while (!project.received().some((m) => m.params?.name === "hang")) await new Promise((r) => setImmediate(r));
    controller.abort();
    await assert.rejects(hanging, { name: "AbortError", message: "The MCP request was cancelled." });
    assert.deepEqual(await client.callTool(project.dir, "echo", { b: 2 }), { b: 2 });
    const cancelled = project.received().filter((m) => m.method === "notifications/cancelled");
    assert.equal(cancelled.length, 1);
    assert.equal(cancelled[0]?.params.reason, "The agent session cancelled the request");
  } finally {
    client.close();
  }
});

test("a call past its listed limit and grace times out and is withdrawn", async () => {
  const project = fakeProject({ hang: 20 });
  const client = mcpClient(async () => project.server, "tavix-studio-test", { limitGraceMs: 30 });
  try {
    await assert.rejects(client.callTool(project.dir, "hang", {}), { message: "hang timed out" });
    // The program reads its messages in order: once this answers, it has the withdrawal too.
    await client.callTool(project.dir, "echo", {});
    const cancelled = project.received().filter((m) => m.method === "notifications/cancelled");
    assert.deepEqual(
      cancelled.map((m) => m.params.reason),
      ["hang timed out"],
    );
  } finally {
    client.close();
  }
});

test("a server that exits after answering is started again for the next call", async () => {
  const project = fakeProject();
  const client = mcpClient(async () => project.server, "tavix-studio-test");
  try {
    const first = (await client.callTool(project.dir, "exit", {})) as { pid: number };
    let second: { pid: number } | undefined;
    while (!second) {
      second = (await client.callTool(project.dir, "who", {}).catch(() => undefined)) as { pid: number } | undefined;
    }
    assert.notEqual(second.pid, first.pid);
    assert.equal(project.received().filter((m) => m.method === "initialize").length, 2);
  } finally {
    client.close();
  }
});
