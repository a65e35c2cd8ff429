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
    execFileSync("git", ["-c", "user.name=t", "-c", "user.email=t@t", ...args], {
      cwd: dir,
      env: { ...process.env, GIT_CONFIG_GLOBAL: "/dev/null" },
    }).toString();
  git("init", "-q");
  writeFileSync(join(dir, "a.txt"), "a");
  git("add", ".");
  git("commit", "-q", "-m", "one");
  git("branch", "start");
  for (const name of ["café.ts", "tab\tname.ts", 'quote"d.ts']) writeFileSync(join(dir, name), "x");
  git("add", ".");
  git("commit", "-q", "-m", "two");
  const runner = async (args: string[]) => git(...args);
  assert.deepEqual((await changedPaths(runner, "start")).sort(), ["café.ts", 'quote"d.ts', "tab\tname.ts"].sort());
});

test("the status line: a waiting question first", () => {
  const question = { requestId: "q", question: { tool: "bash", written: "ls", folder: "/etc", choices: [], loop: "checker", scope: "cart" } };
  assert.equal(statusText([], [question], undefined, 0), "cart  Waiting for you: wants to reach /etc  — /tavix to answer");
  assert.equal(statusText([], [], "cart  ✓ 1/1  tested 0/0", 0), "cart  ✓ 1/1  tested 0/0");
});

// ---- the pane against a real repository ---------------------------------------------------

import { columnWidths } from "./views.tsx";
import type { Element, Overview, Run, RunScope } from "../types/index.d.ts";

type Answer = (args: Record<string, unknown>) => unknown;

function repo(): { dir: string; git: (...args: string[]) => string } {
  const dir = mkdtempSync(join(tmpdir(), "tavix-claude-pane-"));
  const git = (...args: string[]) =>
    execFileSync("git", ["-c", "user.name=t", "-c", "user.email=t@t", ...args], {
      cwd: dir,
      env: { ...process.env, GIT_CONFIG_GLOBAL: "/dev/null" },
    }).toString();
  git("init", "-q");
  writeFileSync(join(dir, "cart.ts"), "a");
  git("add", ".");
  git("commit", "-q", "-m", "one");
  git("branch", "start");
  return { dir, git };
}

// An engine over a real repository: git runs there; tools answer from `answers` (a thrown
// error becomes an error result); the pane's render is kept.
function world(answers: Record<string, Answer>, options: { base?: boolean } = {}) {
  const { dir, git } = repo();
  if (options.base !== false) git("config", "--local", "tavix-studio.base", "start");
  const hooks = new Map<string, Function>();
  const toasts: string[] = [];
  const submitted: string[] = [];
  const statuses: Array<string | undefined> = [];
  const calls: Array<[string, Record<string, unknown>]> = [];
  let open = false;
  const atoms = new Map<string, unknown>();
  const engine: Engine = {
    plugin: "tavix-studio",
    cwd: dir,
    model: () => "opus",
    atom: <T,>(name: string, _shape: string, initial: T) => {
      if (!atoms.has(name)) atoms.set(name, initial);
      return { get: () => atoms.get(name) as T, set: (value: T) => void atoms.set(name, value) };
    },
    mcp: {
      call: async (_server, tool, args) => {
        calls.push([tool, args]);
        const answer = answers[tool];
        if (!answer) return { content: [{ type: "text", text: `[missing] no ${tool}` }], isError: true };
        try {
          return { content: [{ type: "text", text: JSON.stringify(answer(args)) }] };
        } catch (error) {
          return { content: [{ type: "text", text: (error as Error).message }], isError: true };
        }
      },
    },
    run: async (program, args) => {
      try {
        return {
          code: 0,
          stdout: execFileSync(program, args, { cwd: dir, env: { ...process.env, GIT_CONFIG_GLOBAL: "/dev/null" }, stdio: "pipe" }).toString(),
          stderr: "",
        };
      } catch (error) {
        const e = error as { status?: number; stderr?: Buffer };
        return { code: e.status ?? 1, stdout: "", stderr: e.stderr?.toString() ?? "" };
      }
    },
    on: ((hook: string, handler: Function) => void hooks.set(hook, handler)) as Engine["on"],
    registerCommand: () => {},
    status: (text) => void statuses.push(text),
    toast: (text) => void toasts.push(text),
    submit: (text) => void submitted.push(text),
    pane: { open: () => void (open = true), close: () => void (open = false), isOpen: () => open, redraw: () => {} },
    every: () => ({ stop() {} }),
    after: (_ms, run) => void setImmediate(run),
  };
  const plugin = register(engine);
  const render = (width = 120) => hooks.get("ui.render")!({ pane: "tavix", width }) as Element[];
  const command = (args: string) => hooks.get("command.run")!({ command: "tavix", args }) as Promise<string>;
  return { dir, git, engine, plugin, hooks, toasts, submitted, statuses, calls, render, command, isOpen: () => open };
}

function overview(key: string, fields: Partial<Overview> = {}): Overview {
  return {
    component: { key, name: key, description: "", paths: [`${key}.ts`], testPaths: [], dependencies: [] },
    model: { main: `${key}.tvx`, checked: true, standing: null },
    properties: [],
    issues: [],
    coverage: { mapped: true, current: true, transitions: 0, tested: 0, untested: [] },
    fixedBugs: 0,
    ...fields,
  };
}

const completed = (fields: Partial<Run> = {}): Run => ({
  runId: "r1",
  tool: "run_workflow",
  status: "completed",
  message: "",
  createdAt: 1,
  project: null,
  components: [],
  counts: {},
  ...fields,
});

// A scope as a run's page writes it, before it starts.
const scope = (fields: Pick<RunScope, "component" | "status" | "message">): RunScope => ({ step: null, failures: [], startedAt: null, ...fields });

test("the status line: a scope's attempt, and its time only once it started", () => {
  const queued = scope({ component: "cart", status: "queued", message: "Waiting" });
  assert.equal(statusText([completed({ status: "running", components: [queued] })], [], undefined, 60_000), "cart  Waiting");
  const started = {
    ...queued,
    status: "running" as const,
    startedAt: 0,
    step: { kind: "attempt" as const, loop: "checker", scope: "cart", attempt: 1, of: 3 },
  };
  assert.equal(statusText([completed({ status: "running", components: [started] })], [], undefined, 61_000), "cart  Waiting  1/3  1m01s");
});

// Every text a list of elements shows, depth first.
function shown(elements: Element[]): string[] {
  const out: string[] = [];
  for (const e of elements) {
    if (typeof e.value === "string") out.push(e.value);
    if (typeof e.label === "string") out.push(e.label);
    for (const key of ["children", "right"]) if (Array.isArray(e[key])) out.push(...shown(e[key] as Element[]));
    if (e.kind === "columns") for (const column of e.children as Element[][]) out.push(...shown(column));
  }
  return out;
}
function find(elements: Element[], test: (e: Element) => boolean): Element | undefined {
  for (const e of elements) {
    if (test(e)) return e;
    const nested = [...(Array.isArray(e.children) ? (e.children as unknown[]) : []), ...(Array.isArray(e.right) ? (e.right as unknown[]) : [])];
    const flat = nested.flatMap((c) => (Array.isArray(c) ? (c as Element[]) : [c as Element]));
    const hit = find(flat, test);
    if (hit) return hit;
  }
  return undefined;
}

const cartWithEverything = () =>
  overview("cart", {
    properties: [
      { name: "Total", description: "", state: "holds" },
      { name: "NoNegative", description: "", state: "violated" },
    ],
    issues: [{ id: "i1", kind: "invariant", summary: "total goes negative", property: "NoNegative", verdict: "product-bug" }],
    coverage: {
      mapped: true,
      current: true,
      transitions: 3,
      tested: 1,
      untested: [
        { fingerprint: "f1", title: "Remove item" },
        { fingerprint: "f2", title: "Pay" },
      ],
    },
  });

test("no saved base and no origin/HEAD: the pane names the command that sets one", async () => {
  const w = world(
    { read_project_dashboard: () => ({ components: [], runs: [], unmatchedPaths: [] }), read_project_runs: () => ({ runs: [] }) },
    { base: false },
  );
  await w.plugin.loadProject();
  assert.deepEqual(shown(w.render()), ["Set a base with /tavix base <ref>."]);
  assert.equal(w.render()[0]!.style, "error");
});

test("the Overview: changed and touched components in three coloured columns, or stacked when narrow", async () => {
  const w = world({
    read_project_dashboard: (args) =>
      args.paths
        ? { components: [cartWithEverything()], runs: [], unmatchedPaths: [] }
        : { components: [cartWithEverything(), overview("auth", { model: null })], runs: [], unmatchedPaths: [] },
    read_project_runs: () => ({ runs: [] }),
    read_pipeline_status: () => ({ sensors: [] }),
  });
  writeFileSync(join(w.dir, "cart.ts"), "changed");
  await w.plugin.loadProject();
  const wide = w.render(120);
  const columns = find(wide, (e) => e.kind === "columns")!;
  assert.deepEqual(columns.widths, columnWidths(120));
  assert.deepEqual(columnWidths(120), [34, 46, 36]);
  assert.deepEqual(columnWidths(64), [20, 24, 16]);
  assert.equal(columnWidths(63), undefined);
  const row = find(wide, (e) => e.action === "open" && e.arg === "cart" && Array.isArray(e.segments))!;
  assert.deepEqual(row.segments, [
    { text: "cart                ", style: "error" },
    { text: "  1/2  1/3", style: "dim" },
  ]);
  assert.ok(row.focus, "the first component row has the focus");
  assert.ok(!shown(wide).some((t) => t.startsWith("auth")), "auth is neither changed nor touched");
  const todos = shown(wide).filter((t) => t.includes("→"));
  assert.deepEqual(todos, ["cart                → Fix", "cart                → Improve tests"]);
  const bar = find(wide, (e) => e.kind === "text" && typeof e.value === "string" && e.value.startsWith("Correctness"))!;
  assert.deepEqual(
    (bar.segments as Array<{ style?: string }>).map((s) => s.style),
    [undefined, "success", "dim", undefined],
  );
  const narrow = w.render(60);
  assert.equal(
    find(narrow, (e) => e.kind === "columns"),
    undefined,
  );
  assert.ok(shown(narrow).includes("Summary") && shown(narrow).includes("Todo"));
});

test("a component: sections open and close, a property's definition is read once, a failed read closes it again", async () => {
  let failing = true;
  const w = world({
    read_project_dashboard: () => ({ components: [cartWithEverything()], runs: [], unmatchedPaths: [] }),
    read_project_runs: () => ({ runs: [] }),
    read_pipeline_status: () => ({ sensors: [] }),
    read_component_entry: (args) => {
      if (failing) throw new Error("[unavailable] Studio is busy\nNext: call again");
      return args.cursor === undefined ? { definition: "Total == ", nextCursor: "2" } : { definition: "sum(items)" };
    },
  });
  await w.plugin.loadProject();
  await w.plugin.act("open", "cart");
  let view = w.render();
  assert.ok(find(view, (e) => e.label === "‹")!.focus);
  assert.ok(shown(view).includes("▸ Properties  1/2"));
  await w.plugin.act("toggle", "cart:properties");
  assert.ok(shown(w.render()).includes("▾ Properties  1/2"));
  await w.plugin.act("property", "cart/property/Total");
  assert.deepEqual(w.toasts, ["[unavailable] Studio is busy"]);
  assert.ok(!shown(w.render()).includes("Reading…"), "closed again after the failure");
  failing = false;
  await w.plugin.act("property", "cart/property/Total");
  const code = find(w.render(), (e) => e.kind === "code")!;
  assert.deepEqual(code, { kind: "code", language: "tavix", value: "Total == sum(items)" });
  const reads = w.calls.filter(([tool]) => tool === "read_component_entry").length;
  await w.plugin.act("property", "cart/property/Total");
  await w.plugin.act("property", "cart/property/Total");
  assert.equal(w.calls.filter(([tool]) => tool === "read_component_entry").length, reads, "read once");
  await w.plugin.act("toggle", "cart:bugs");
  view = w.render();
  assert.ok(shown(view).includes("✗ NoNegative  total goes negative"));
  assert.equal(find(view, (e) => e.value === "✗ NoNegative  total goes negative")!.style, "error");
});

test("choosing tests starts a testing run with the chosen transitions, then reads the project again", async () => {
  let reads = 0;
  const w = world({
    read_project_dashboard: () => ((reads += 1), { components: [cartWithEverything()], runs: [], unmatchedPaths: [] }),
    read_project_runs: () => ({ runs: [] }),
    read_pipeline_status: () => ({ sensors: [] }),
    run_stage: () => ({ runId: "r5", status: "running" }),
    read_run: () => completed({ runId: "r5", tool: "run_stage" }),
  });
  await w.plugin.loadProject();
  await w.plugin.act("tests", "cart");
  let view = w.render();
  assert.ok(shown(view).includes("[ ] Remove item") && shown(view).includes("[ ] Pay"));
  await w.plugin.act("run-tests", "cart");
  assert.equal(w.calls.filter(([tool]) => tool === "run_stage").length, 0, "nothing chosen: nothing starts");
  await w.plugin.act("test-gap", "f2");
  view = w.render();
  assert.ok(shown(view).includes("[x] Pay"));
  const before = reads;
  await w.plugin.act("run-tests", "cart");
  for (let i = 0; i < 50 && reads === before; i++) await new Promise((r) => setImmediate(r));
  const started = w.calls.find(([tool]) => tool === "run_stage")!;
  assert.deepEqual(started[1], { stage: "testing", component: "cart", transitions: ["f2"], _model: "opus" });
  assert.ok(reads > before, "the project is read again when the run ends");
  assert.ok(!shown(w.render()).includes("[x] Pay"), "choosing ended");
});

test("the Base editor: a ref without a merge base is refused, another is saved", async () => {
  const w = world({
    read_project_dashboard: () => ({ components: [], runs: [], unmatchedPaths: [] }),
    read_project_runs: () => ({ runs: [] }),
  });
  await w.plugin.loadProject();
  assert.ok(shown(w.render()).includes("Base start"));
  await w.plugin.act("base");
  const input = find(w.render(), (e) => e.kind === "input")!;
  assert.deepEqual([input.label, input.submit, input.action], ["Base", "Set", "set-base"]);
  await w.plugin.act("set-base", "nowhere");
  assert.deepEqual(w.toasts, ["Cannot find a merge-base with nowhere."]);
  assert.equal(w.git("config", "--local", "--get", "tavix-studio.base").trim(), "start");
  w.git("branch", "other");
  await w.plugin.act("set-base", "other");
  assert.equal(w.git("config", "--local", "--get", "tavix-studio.base").trim(), "other");
  assert.ok(shown(w.render()).includes("Base other"), "editing ended and the project was read again");
});

test("a run that completed without ten folders: filter, a window of four, check all shown, retry in the run's order", async () => {
  const unanswered = Array.from({ length: 10 }, (_, i) => ({ folder: `/srv/f${i}`, calls: [`cat /srv/f${i}/x`, `/srv/f${i}`, "a", "b", "c"], steps: [] }));
  const runs = [completed({ unanswered })];
  const w = world({
    read_project_dashboard: () => ({ components: [], runs: [], unmatchedPaths: [] }),
    read_project_runs: () => ({ runs }),
    retry_with_folders: () => ({ runId: "r2", tool: "run_workflow" }),
  });
  await w.plugin.loadProject();
  await w.plugin.loadProject();
  assert.deepEqual(
    w.toasts,
    [
      "Skipped 10 folders (/srv/f0, /srv/f1, /srv/f2, /srv/f3, /srv/f4, /srv/f5, /srv/f6, /srv/f7, /srv/f8, /srv/f9) because nobody answered. Open /tavix to allow some and run again.",
    ],
    "toasted once",
  );
  assert.ok(w.statuses.at(-1)!.startsWith("Skipped 10 folders"));
  let view = w.render();
  assert.ok(find(view, (e) => e.kind === "input" && e.label === "Filter"));
  assert.deepEqual(
    shown(view).filter((t) => t.startsWith("[ ]")),
    ["[ ] /srv/f0", "[ ] /srv/f1", "[ ] /srv/f2", "[ ] /srv/f3"],
  );
  assert.ok(shown(view).includes("    cat /srv/f0/x") && shown(view).includes("    +1 more"));
  assert.ok(shown(view).includes("showing 1 to 4 of 10 · 0 checked"));
  await w.plugin.act("folders-scroll", "down");
  await w.plugin.act("folders-scroll", "down");
  await w.plugin.act("folders-scroll", "down");
  view = w.render();
  assert.ok(shown(view).includes("showing 7 to 10 of 10 · 0 checked"), "kept on the last full window");
  await w.plugin.act("folders-all");
  await w.plugin.act("folder-filter", "F1");
  view = w.render();
  assert.deepEqual(
    shown(view).filter((t) => t.startsWith("[")),
    ["[ ] /srv/f1"],
  );
  await w.plugin.act("folder", "/srv/f1");
  assert.ok(shown(w.render()).includes("Try again with 5 folders"));
  await w.plugin.act("retry-folders");
  const retried = w.calls.find(([tool]) => tool === "retry_with_folders")!;
  assert.deepEqual(retried[1].folders, ["/srv/f1", "/srv/f6", "/srv/f7", "/srv/f8", "/srv/f9"]);
  assert.equal(w.toasts.at(-1), "Trying again with 5 folders; the others stay declined.");
});

test("an answer after another interface answered: the question is gone and its card leaves", async () => {
  const question = {
    requestId: "q1",
    question: { tool: "bash", written: "ls /etc", folder: "/etc", choices: ["once", "reject"], loop: "checker", scope: "cart" },
  };
  let waiting = [question];
  const w = world({
    read_project_dashboard: () => ({ components: [], runs: [], unmatchedPaths: [] }),
    read_project_runs: () => ({ runs: [completed({ status: "running" })] }),
    read_questions: () => ({ questions: waiting }),
    answer_question: () => ({ answered: false }),
  });
  await w.plugin.loadProject();
  const buttons = shown(w.render()).filter((t) => t.startsWith("Allow") || t.startsWith("Decline"));
  assert.deepEqual(buttons, ["Allow this folder for this session", "Decline this folder for this session"]);
  assert.equal(w.statuses.at(-1), "cart  Waiting for you: wants to reach /etc  — /tavix to answer");
  waiting = [];
  await w.plugin.act("answer", "q1/once");
  assert.equal(w.toasts.at(-1), "That question is gone: it was answered in Studio or another terminal, or nobody answered in time.");
  assert.ok(!shown(w.render()).includes("Command  ls /etc"));
});

test("the person's answer passes the guard while it is sent; the agent's own is denied", async () => {
  let seen: unknown;
  const w = world({ answer_question: () => ({ answered: true }), read_questions: () => ({ questions: [] }) });
  const toolCall = w.hooks.get("tool.call")!;
  const next = async (): Promise<ToolResult> => ({ content: [] });
  // The engine puts the plug-in's own MCP call through the same hook.
  const send = w.engine.mcp.call;
  w.engine.mcp.call = async (server, tool, args) => {
    seen = await toolCall({ tool: `mcp__tavix-studio__${tool}`, input: args }, next);
    return send(server, tool, args);
  };
  assert.equal((await toolCall({ tool: "mcp__tavix-studio__answer_question", input: { requestId: "q1" } }, next)).decision, "deny");
  await w.plugin.act("answer", "q1/once");
  assert.equal((seen as { decision: string }).decision, "allow");
  assert.equal(w.toasts.at(-1), "Allowed.");
});

test("edits of tracked files show their component on the status line; untracked ones change nothing", async () => {
  const w = world({
    read_project_dashboard: (args) => ({
      components: (args.paths as string[]).includes("cart.ts") ? [cartWithEverything()] : [],
      runs: [],
      unmatchedPaths: [],
    }),
  });
  const toolCall = w.hooks.get("tool.call")!;
  const ok = async (): Promise<ToolResult> => ({ content: [] });
  writeFileSync(join(w.dir, "loose.ts"), "x");
  await toolCall({ tool: "Write", input: { file_path: join(w.dir, "loose.ts") } }, ok);
  await w.plugin.edits();
  assert.deepEqual(w.statuses, []);
  assert.equal(w.calls.length, 0, "an untracked file is not looked up");
  await toolCall({ tool: "Edit", input: { file_path: join(w.dir, "cart.ts") } }, ok);
  await w.plugin.edits();
  assert.deepEqual(w.statuses, ["cart  ✓ 1/2  tested 1/3  1 bug"]);
  await toolCall({ tool: "Edit", input: { file_path: join(w.dir, "cart.ts") } }, async () => ({ content: [], isError: true }));
  await w.plugin.edits();
  assert.equal(w.statuses.length, 1, "a failed edit is not followed");
});

test("the poll reads the whole project only when the runs changed shape", async () => {
  let runs: Run[] = [completed({ status: "running", components: [scope({ component: "cart", status: "running", message: "Modeling" })] })];
  let dashboards = 0;
  const w = world({
    read_project_dashboard: () => ((dashboards += 1), { components: [cartWithEverything()], runs: [], unmatchedPaths: [] }),
    read_project_runs: () => ({ runs }),
    read_pipeline_status: () => ({ sensors: [] }),
    read_questions: () => ({ questions: [] }),
  });
  await w.command("");
  for (let i = 0; i < 20 && dashboards === 0; i++) await new Promise((r) => setImmediate(r));
  const first = dashboards;
  runs = [completed({ status: "running", components: [scope({ component: "cart", status: "running", message: "Checking" })] })];
  await w.plugin.poll();
  assert.equal(dashboards, first, "progress only");
  runs = [completed({ components: [scope({ component: "cart", status: "completed", message: "" })] })];
  await w.plugin.poll();
  assert.ok(dashboards > first, "a run ended: read again");
});
