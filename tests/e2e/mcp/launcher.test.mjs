// The stdio launcher `tavix-studio mcp` driven by the official MCP TypeScript SDK client over
// standard input and output, as coding agents start it: alone (no instance holds the
// project), it answers the handshake, lists the catalog's tools for the client and fails
// every tool call with the way to start Studio. TAVIX_STUDIO_PATH names the program.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, mkdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const studio = process.env.TAVIX_STUDIO_PATH;

async function session(clientName, body) {
  const temp = mkdtempSync(join(tmpdir(), "tavix-launcher-e2e-"));
  mkdirSync(join(temp, "repo"));
  mkdirSync(join(temp, "data"));
  const transport = new StdioClientTransport({
    command: studio,
    args: ["mcp"],
    cwd: join(temp, "repo"),
    env: { ...process.env, TAVIX_STUDIO_DATA_DIR: join(temp, "data") },
    stderr: "pipe",
  });
  let stderr = "";
  transport.stderr?.on("data", (chunk) => (stderr += chunk));
  const client = new Client({ name: clientName, version: "1.0.0" });
  try {
    await client.connect(transport);
    await body(client);
    assert.equal(stderr, "");
  } finally {
    await client.close();
    rmSync(temp, { recursive: true, force: true });
  }
}

test("alone, the launcher lists 23 tools to an interface client and fails calls naming serve", async () => {
  await session("claude-code", async (client) => {
    assert.equal(client.getServerCapabilities().tools.listChanged, true);
    assert.match(client.getInstructions(), /^Use Tavix Studio as a formal-verification backend/);
    const { tools } = await client.listTools();
    assert.equal(tools.length, 23);
    assert.ok(tools.every((t) => typeof t._meta["tavix.studio/timeLimitMs"] === "number"));
    const result = await client.callTool({ name: "read_run", arguments: { runId: "r1" } });
    assert.equal(result.isError, true);
    assert.equal(
      result.content[0].text,
      "[unavailable] No Tavix Studio instance for this project was found. Start it with tavix-studio serve",
    );
    assert.equal(result._meta["tavix.studio/failureClass"], "unavailable");
    await client.ping();
  });
});

test("alone, other clients are not listed the interface's tools", async () => {
  await session("codex", async (client) => {
    const { tools } = await client.listTools();
    assert.equal(tools.length, 21);
    assert.ok(!tools.some((t) => t.name === "answer_question" || t.name === "retry_with_folders"));
  });
});
