import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import type { Engine, ToolResult } from "../types/index.d.ts";
import register from "./register.tsx";
import { changedPaths, hintOf, statusText, withoutHint, StudioCallError, call } from "./tavix.ts";

function fakeEngine(answers: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const hooks = new Map<string, Function>();
  const toasts: string[] = [];
  const submitted: string[] = [];
  const mcpCalls: Array<[string, Record<string, unknown>]> = [];
  let open = false;
  const atoms = new Map<string, unknown>();
  const engine: Engine = {
    plugin: "tavix-studio",
    cwd: "/project",
    model: () => "opus",
    atom: <T,>(name: string, _shape: string, initial: T) => {
      if (!atoms.has(name)) atoms.set(name, initial);
      return { get: () => atoms.get(name) as T, set: (value: T) => void atoms.set(name, value) };
    },
    mcp: {
      call: async (_server, tool, args) => {
        mcpCalls.push([tool, args]);
        const answer = answers[tool];
        if (!answer) throw new Error("not connected");
        return { content: [{ type: "text", text: JSON.stringify(answer(args)) }] };
      },
    },
    run: async () => ({ code: 1, stdout: "", stderr: "not a repository" }),
    on: ((hook: string, handler: Function) => void hooks.set(hook, handler)) as Engine["on"],
    registerCommand: () => {},
    status: () => {},
    toast: (text) => void toasts.push(text),
    submit: (text) => void submitted.push(text),
    pane: {
      open: () => void (open = true),
      close: () => void (open = false),
      isOpen: () => open,
      redraw: () => {},
    },
    every: () => ({ stop() {} }),
    after: (_ms, run) => run(),
  };
  return { engine, hooks, toasts, submitted, mcpCalls };
}

test("/tavix opens the pane, a second /tavix closes it; other words answer their texts", async () => {
  const world = fakeEngine();
  register(world.engine);
  const run = world.hooks.get("command.run")!;
  assert.equal(await run({ command: "tavix", args: "" }), "Reading Tavix.");
  assert.equal(await run({ command: "tavix", args: "" }), "Closed Tavix.");
  assert.equal(await run({ command: "tavix", args: "base" }), "Use /tavix base <ref>.");
  assert.equal(await run({ command: "tavix", args: "base lonely" }), "Cannot find a merge-base with lonely.");
  assert.equal(await run({ command: "tavix", args: "setup" }), "Starting Tavix setup.");
  assert.equal(await run({ command: "tavix", args: "dance" }), "Use /tavix, /tavix setup, /tavix review, /tavix folders, or /tavix base <ref>.");
  assert.deepEqual(world.submitted, ["Set up this project with the Tavix Studio skill."]);
});

test("the agent's own answer and retry calls are denied; the person's button passes", async () => {
  const world = fakeEngine({ answer_question: () => ({ answered: true }) });
  const { act } = register(world.engine);
  const toolCall = world.hooks.get("tool.call")!;
  const next = async (): Promise<ToolResult> => ({ content: [] });
  assert.deepEqual(await toolCall({ tool: "mcp__tavix-studio__answer_question", input: { requestId: "q1" } }, next), {
    decision: "deny",
    reason: "Only the person answers a run's question, with the buttons in /tavix or in Tavix Studio.",
  });
  assert.deepEqual(await toolCall({ tool: "mcp__tavix-studio__retry_with_folders", input: { runId: "r1" } }, next), {
    decision: "deny",
    reason: "Only the person retries a run with folders, with the checklist in /tavix or in Tavix Studio.",
  });
  assert.deepEqual(await toolCall({ tool: "mcp__tavix-studio__read_run", input: { runId: "r1" } }, next), {
    decision: "allow",
    input: { runId: "r1", _model: "opus" },
  });
  await act("answer", "q1/once");
  assert.deepEqual(world.mcpCalls[0], ["answer_question", { requestId: "q1", answer: "once", _model: "opus" }]);
  assert.equal(world.toasts[0], "Allowed.");
});

test("hints are read back from the words; a call without the server names the fix", async () => {
  assert.equal(hintOf("[timed_out] slow\nNext: read again"), "read again");
  assert.equal(hintOf("slow\nNext: read again"), undefined);
  assert.equal(hintOf("[x] a\nNext: two\nlines"), undefined);
  const error = new StudioCallError("[timed_out] slow\nNext: read again", "read again");
  assert.equal(withoutHint(error), "[timed_out] slow");
  await assert.rejects(call(fakeEngine().engine, "read_run", {}), {
    message: "Tavix Studio isn't connected. Run tavix-studio connect claude, then start a new Claude Code session.",
  });
});

test("changed paths keep names git would quote", async () => {
  const dir = mkdtempSync(join(tmpdir(), "tavix-claude-"));
  const git = (...args: string[]) =>
    execFileSync("git", ["-c", "user.name=t", "-c", "user.email=t@t", ...args], { cwd: dir, env: { ...process.env, GIT_CONFIG_GLOBAL: "/dev/null" } }).toString();
  git("init", "-q");
  writeFileSync(join(dir, "a.txt"), "a");
  git("add", ".");
  git("commit", "-q", "-m", "one");
  git("branch", "start");
  for (const name of ["café.ts", "tab\tname.ts", "quote\"d.ts"]) writeFileSync(join(dir, name), "x");
  git("add", ".");
  git("commit", "-q", "-m", "two");
  const runner = async (args: string[]) => git(...args);
  assert.deepEqual((await changedPaths(runner, "start")).sort(), ["café.ts", "quote\"d.ts", "tab\tname.ts"].sort());
});

test("the status line: a waiting question first", () => {
  const question = { requestId: "q", question: { tool: "bash", written: "ls", folder: "/etc", choices: [], loop: "checker", scope: "cart" } };
  assert.equal(statusText([], [question], undefined, 0), "cart  Waiting for you: wants to reach /etc  — /tavix to answer");
  assert.equal(statusText([], [], "cart  ✓ 1/1  tested 0/0", 0), "cart  ✓ 1/1  tested 0/0");
});
