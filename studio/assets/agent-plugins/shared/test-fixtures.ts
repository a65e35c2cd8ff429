// Test support: a fake `tavix-studio mcp` written as a small Node program, plus project
// folders whose agent configuration starts it.
import { appendFileSync, mkdtempSync, readFileSync, writeFileSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { StdioServer } from "./mcp.ts";
import type { Component, RunScope, RunState, StepEvent } from "./model.ts";

// The fake answers initialize and tools/list (with FAKE_LIMITS as the listed limits), logs
// every message it receives to FAKE_LOG, and answers tools/call by tool name:
//   echo -> the arguments as JSON text; fail -> an error result with a hint;
//   hang -> never; exit -> answers, then exits; anything else -> {"tool": name}.
const FAKE_SERVER = String.raw`
const fs = require("node:fs");
const limits = JSON.parse(process.env.FAKE_LIMITS || "{}");
const log = process.env.FAKE_LOG;
let buffer = "";
const send = (m) => process.stdout.write(JSON.stringify({ jsonrpc: "2.0", ...m }) + "\n");
const text = (id, value) => send({ id, result: { content: [{ type: "text", text: JSON.stringify(value) }] } });
process.stdin.setEncoding("utf8");
process.stdin.on("data", (chunk) => {
  buffer += chunk;
  let at;
  while ((at = buffer.indexOf("\n")) >= 0) {
    const line = buffer.slice(0, at);
    buffer = buffer.slice(at + 1);
    const m = JSON.parse(line);
    if (log) fs.appendFileSync(log, line + "\n");
    if (m.method === "initialize") send({ id: m.id, result: { protocolVersion: m.params.protocolVersion, capabilities: {} } });
    else if (m.method === "tools/list") {
      if (process.env.FAKE_NO_LIST) continue;
      send({ id: m.id, result: { tools: Object.entries(limits).map(([name, ms]) => ({ name, _meta: { "tavix.studio/timeLimitMs": ms } })) } });
    } else if (m.method === "tools/call") {
      const name = m.params.name;
      if (name === "hang") continue;
      if (name === "echo") text(m.id, m.params.arguments);
      else if (name === "progress") {
        send({ method: "notifications/progress", params: { progressToken: m.params._meta.progressToken, progress: 1, total: 2 } });
        text(m.id, {});
      } else if (name === "fail")
        send({ id: m.id, result: { isError: true, content: [{ type: "text", text: "[timed_out] Stopped\nNext: read again" }],
          _meta: { "tavix.studio/nextStep": "read again", "tavix.studio/failureClass": "timed_out" } } });
      else if (name === "exit") {
        const answer = { id: m.id, result: { content: [{ type: "text", text: JSON.stringify({ pid: process.pid }) }] } };
        process.stdout.write(JSON.stringify({ jsonrpc: "2.0", ...answer }) + "\n", () => process.exit(0));
      }
      else text(m.id, { tool: name, pid: process.pid });
    }
  }
});
`;

export interface FakeProject {
  dir: string;
  log: string;
  server: StdioServer;
  // any: the JSON-RPC messages the fake logged, of every method; each test reads the members it sent.
  received(): Array<Record<string, any>>;
}

export function fakeProject(limits: Record<string, number> = {}, env: Record<string, string> = {}): FakeProject {
  const dir = mkdtempSync(join(tmpdir(), "tavix-plugin-"));
  const script = join(dir, "fake-studio.cjs");
  const log = join(dir, "received.jsonl");
  writeFileSync(script, FAKE_SERVER);
  writeFileSync(log, "");
  const server: StdioServer = {
    command: process.execPath,
    args: [script],
    env: { FAKE_LOG: log, FAKE_LIMITS: JSON.stringify(limits), ...env },
  };
  return {
    dir,
    log,
    server,
    received: () =>
      readFileSync(log, "utf8")
        .split("\n")
        .filter(Boolean)
        .map((line) => JSON.parse(line)),
  };
}

export function writeConfig(dir: string, relative: string, value: unknown): void {
  const path = join(dir, relative);
  mkdirSync(join(path, ".."), { recursive: true });
  writeFileSync(path, JSON.stringify(value));
}

export function note(path: string, line: string): void {
  appendFileSync(path, `${line}\n`);
}

// A run record with the fields a test does not care about filled in.
export function run(fields: Partial<RunState> = {}): RunState {
  return {
    runId: "r1",
    tool: "run_workflow",
    status: "completed",
    message: "",
    createdAt: 0,
    project: null,
    components: [],
    counts: {},
    ...fields,
  };
}

// The step a scope shows while its loop tries again.
export function attempt(attempt: number, of: number): StepEvent {
  return { kind: "attempt", loop: "checker", scope: "cart", attempt, of };
}

// A run scope with the fields a test does not care about filled in: not started, no step yet.
export function scope(fields: Partial<RunScope> & Pick<RunScope, "status">): RunScope {
  return { message: "", step: null, failures: [], startedAt: null, ...fields };
}

// A component row with the fields a test does not care about filled in.
export function component(key: string, fields: Partial<Component> = {}): Component {
  return {
    component: { key, name: key, description: "", paths: [], testPaths: [], dependencies: [] },
    model: { main: `${key}.tvx`, checked: true, standing: null },
    properties: [],
    issues: [],
    coverage: { mapped: true, current: true, transitions: 0, tested: 0, untested: [] },
    fixedBugs: 0,
    ...fields,
  };
}
