// Operator calls through Claude Code's own connection to "tavix-studio", page joins, the
// review base and changed paths, and the pure rules the pane and status line use. Claude Code
// loads nothing from outside this folder, so these repeat the shared plug-in rules.
import type { Dashboard, Engine, IssueBrief, Overview, PageScope, ProjectRunsPage, Question, Run, RunPage, RunScope, Unanswered } from "../types/index.d.ts";

export const SERVER = "tavix-studio";
export const NOT_CONNECTED = "Tavix Studio isn't connected. Run tavix-studio connect claude, then start a new Claude Code session.";
const HINT_LINE = "\nNext: ";

export class StudioCallError extends Error {
  readonly hint?: string;
  constructor(message: string, hint?: string) {
    super(message);
    this.name = "StudioCallError";
    this.hint = hint;
  }
}

// The engine hands the plug-in no _meta: the hint is read back from the words.
export function hintOf(words: string): string | undefined {
  if (!words.startsWith("[")) return undefined;
  const at = words.lastIndexOf(HINT_LINE);
  if (at < 0) return undefined;
  const hint = words.slice(at + HINT_LINE.length);
  return hint.includes("\n") ? undefined : hint;
}

export function isTimedOut(error: unknown): boolean {
  return error instanceof Error && error.message.startsWith("[timed_out] ");
}

export function withoutHint(error: unknown): string {
  if (error instanceof StudioCallError && error.hint !== undefined) return error.message.slice(0, error.message.length - HINT_LINE.length - error.hint.length);
  return error instanceof Error ? error.message : String(error);
}

// The tool's answer as parsed JSON; each caller names the record the tool answers.
export async function call(engine: Engine, tool: string, args: Record<string, unknown>, model = engine.model()): Promise<unknown> {
  let result;
  try {
    result = await engine.mcp.call(SERVER, tool, model === undefined ? args : { ...args, _model: model });
  } catch {
    throw new Error(NOT_CONNECTED);
  }
  const text = (result.content ?? [])
    .filter((block) => block.type === "text" && typeof block.text === "string")
    .map((block) => block.text)
    .join("");
  if (result.isError) {
    const words = text || `${tool} failed`;
    throw new StudioCallError(words, hintOf(words));
  }
  try {
    return JSON.parse(text);
  } catch {
    throw new Error(`${tool}: ${text.slice(0, 300)}`);
  }
}

// ---- git --------------------------------------------------------------------------------

export type Git = (args: string[]) => Promise<string>;

export function gitIn(engine: Engine): Git {
  return async (args) => {
    const out = await engine.run("git", args);
    if (out.code !== 0) throw new Error(out.stderr.trim() || `git ${args[0]} failed`);
    return out.stdout;
  };
}

export async function mergeBase(git: Git, ref: string): Promise<string | undefined> {
  try {
    return (await git(["merge-base", "HEAD", ref])).trim() || undefined;
  } catch {
    return undefined;
  }
}

export async function loadBase(git: Git): Promise<string> {
  let saved = "";
  try {
    saved = (await git(["config", "--local", "--get", "tavix-studio.base"])).trim();
  } catch {
    saved = "";
  }
  if (saved && (await mergeBase(git, saved))) return saved;
  if (await mergeBase(git, "origin/HEAD")) return "origin/HEAD";
  throw new Error("Set a base with /tavix base <ref>.");
}

// NUL-separated, so a path git would quote (non-ASCII, tabs, newlines) comes back as it is.
export async function changedPaths(git: Git, base: string): Promise<string[]> {
  const since = await mergeBase(git, base);
  if (!since) throw new Error(`Cannot find a merge-base with ${base}.`);
  const out = await git(["diff", "--name-only", "-z", "--diff-filter=ACMRD", since]);
  return [...new Set(out.split("\0").filter(Boolean))];
}

// ---- pages ------------------------------------------------------------------------------

export async function followPages<P extends { nextCursor?: string }>(read: (cursor?: string) => Promise<P>, join: (a: P, b: P) => P): Promise<P> {
  let joined = await read();
  let cursor = joined.nextCursor;
  while (cursor !== undefined) {
    const page = await read(cursor);
    cursor = page.nextCursor;
    joined = join(joined, page);
  }
  const { nextCursor: _done, ...rest } = joined;
  return rest as P;
}

export function joinDashboards(earlier: Dashboard, page: Dashboard): Dashboard {
  const components = earlier.components.map((c) => ({ ...c, coverage: { ...c.coverage } }));
  for (const part of page.components) {
    const known = components.find((c) => c.component.key === part.component.key);
    if (!known) {
      components.push(part);
      continue;
    }
    known.properties = [...known.properties, ...part.properties];
    known.issues = [...known.issues, ...part.issues];
    if (part.coverage.testedTransitions) known.coverage.testedTransitions = [...(known.coverage.testedTransitions ?? []), ...part.coverage.testedTransitions];
    known.coverage.untested = [...known.coverage.untested, ...part.coverage.untested];
  }
  return { ...earlier, components, nextCursor: page.nextCursor };
}

function joinScope(a: PageScope, b: PageScope): PageScope {
  const joined: PageScope = { ...b, ...a };
  if (b.resultText !== undefined) joined.resultText = (a.resultText ?? "") + b.resultText;
  if (b.errorText !== undefined) joined.errorText = (a.errorText ?? "") + b.errorText;
  return joined;
}

export function joinRuns(a: RunPage, b: RunPage): RunPage {
  const joined: RunPage = { ...a, nextCursor: b.nextCursor };
  if (b.unanswered) joined.unanswered = [...(a.unanswered ?? []), ...b.unanswered];
  if (b.continueWith !== undefined) joined.continueWith = b.continueWith;
  if (b.project) joined.project = a.project ? joinScope(a.project, b.project) : b.project;
  const components = a.components.map((s) => ({ ...s }));
  for (const scope of b.components) {
    const at = components.findIndex((s) => s.component === scope.component);
    if (at >= 0) components[at] = joinScope(components[at]!, scope);
    else components.push(scope);
  }
  joined.components = components;
  return joined;
}

function parsed(scope: PageScope): RunScope {
  if (!("status" in scope)) throw new Error(`the pages of the run gave only the end of ${scope.component ?? "the project"}'s result`);
  const out: RunScope = { ...scope };
  if (out.resultText !== undefined) ((out.result = JSON.parse(out.resultText)), delete out.resultText);
  if (out.errorText !== undefined) ((out.error = JSON.parse(out.errorText)), delete out.errorText);
  return out;
}

export function finished(run: RunPage): Run {
  return { ...run, project: run.project ? parsed(run.project) : null, components: run.components.map(parsed) };
}

export function api(engine: Engine) {
  const withCursor = (args: Record<string, unknown>, cursor?: string) => (cursor === undefined ? args : { ...args, cursor });
  return {
    dashboard: (selection: { paths?: string[]; components?: string[] } = {}) =>
      followPages((cursor) => call(engine, "read_project_dashboard", withCursor({ ...selection }, cursor)) as Promise<Dashboard>, joinDashboards),
    runs: async (): Promise<Run[]> => {
      const all = await followPages(
        (cursor) => call(engine, "read_project_runs", withCursor({}, cursor)) as Promise<ProjectRunsPage>,
        (a, b) => {
          const runs = [...a.runs];
          for (const run of b.runs) {
            const at = runs.findIndex((r) => r.runId === run.runId);
            if (at >= 0) runs[at] = joinRuns(runs[at]!, run);
            else runs.push(run);
          }
          return { runs, nextCursor: b.nextCursor };
        },
      );
      return all.runs.map((r) => finished(r));
    },
    run: (runId: string, cursor?: string) => call(engine, "read_run", withCursor({ runId }, cursor)) as Promise<RunPage>,
    runAll: async (runId: string): Promise<Run> =>
      finished(await followPages((cursor) => call(engine, "read_run", withCursor({ runId }, cursor)) as Promise<RunPage>, joinRuns)),
    definition: async (component: string, name: string): Promise<string> => {
      let text = "";
      let cursor: string | undefined;
      do {
        const page = await call(engine, "read_component_entry", withCursor({ kind: "property", component, name }, cursor));
        text += definitionText(page);
        const next = page && typeof page === "object" ? (page as { nextCursor?: unknown }).nextCursor : undefined;
        cursor = typeof next === "string" ? next : undefined;
      } while (cursor !== undefined);
      return text;
    },
    start: async (tool: "run_stage" | "run_workflow", args: Record<string, unknown>): Promise<string> =>
      String(((await call(engine, tool, args)) as { runId?: unknown }).runId),
    questions: async (): Promise<Question[]> => ((await call(engine, "read_questions", {})) as { questions?: Question[] }).questions ?? [],
    continuing: async (components: string[]): Promise<string[]> => {
      if (components.length === 0) return [];
      const status = await followPages(
        (cursor) =>
          call(engine, "read_pipeline_status", withCursor({ components, loops: ["checker", "triage", "coverage"] }, cursor)) as Promise<{
            sensors: Array<{ loop: string; scope: { key?: string }; state: string }>;
            nextCursor?: string;
          }>,
        (a, b) => ({ sensors: [...a.sensors, ...b.sensors], nextCursor: b.nextCursor }),
      );
      return [...new Set(status.sensors.filter((s) => s.state === "due" && s.scope.key).map((s) => s.scope.key!))];
    },
  };
}

// ---- rules ------------------------------------------------------------------------------

export const CONTINUATION_LOOPS = ["checker", "triage", "coverage"] as const;
export const BAR_WIDTH = 12;
export const FILTER_ABOVE = 8;
export const SHOWN_CALLS = 3;
export const VISIBLE_FOLDERS = 4;
export const DECLINED_NOTE = "Unchecked folders stay declined for that run.";

export type CoverageState = "unmeasured" | "stale" | "current";
export type TodoAction = "update" | "decide" | "fix" | "model" | "tests";
export interface Todo {
  component: string;
  name: string;
  detail: string;
  action: TodoAction | null; // null: a broken property with nothing to start, shown as View
  issue?: string;
}
export interface Summary {
  label: "Misbehavior" | "Correctness" | "Coverage" | "Modeled";
  value: number;
  total: number;
  detail: string;
  tone: "error" | "success" | "accent";
}
export interface Status {
  key: string;
  name: string;
  modeled: boolean;
  standing: "outdated" | "incomplete" | null;
  holding: number;
  failing: number;
  pending: number;
  tested: number;
  transitions: number;
  bugs: number;
  fixed: number;
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export function coverageState(o: Overview): CoverageState {
  if (!o.model || !o.coverage.mapped) return "unmeasured";
  return o.coverage.current ? "current" : "stale";
}

export function productBugs(o: Overview): IssueBrief[] {
  return o.issues.filter((i) => i.verdict === "product-bug");
}

export function reversals(o: Overview): IssueBrief[] {
  return o.issues.filter((i) => i.verdict === undefined && !!i.needsDecision?.earlier && !!i.needsDecision?.proposed);
}

export function reversalLine(issue: IssueBrief): string {
  const d = issue.needsDecision!;
  return `? ${issue.property ?? issue.kind}  ${d.earlier!.summary}  Triage now says ${d.proposed!.verdict}: ${d.proposed!.summary}`;
}

export function statusOf(o: Overview): Status {
  const count = (state: string) => o.properties.filter((p) => p.state === state).length;
  return {
    key: o.component.key,
    name: o.component.name,
    modeled: o.model !== null,
    standing: o.model ? o.model.standing : null,
    holding: count("holds"),
    failing: count("violated"),
    pending: count("unchecked"),
    tested: o.coverage.tested,
    transitions: o.coverage.transitions,
    bugs: productBugs(o).length + reversals(o).length,
    fixed: o.fixedBugs,
  };
}

export function statusLine(o: Overview): string {
  const s = statusOf(o);
  if (!s.modeled) return `${s.name}  not modeled`;
  let line = s.name + (s.standing ? ` ${s.standing}` : "");
  line += `  ✓ ${s.holding}/${s.holding + s.failing + s.pending}  tested ${s.tested}/${s.transitions}`;
  if (s.bugs > 0) line += `  ${plural(s.bugs, "bug")}`;
  return line;
}

function summariesOf(components: Overview[], withModeled: boolean): Summary[] {
  const statuses = components.map(statusOf);
  const sum = (pick: (s: Status) => number) => statuses.reduce((n, s) => n + pick(s), 0);
  const open = sum((s) => s.bugs);
  const fixed = sum((s) => s.fixed);
  const holding = sum((s) => s.holding);
  const failing = sum((s) => s.failing);
  const properties = sum((s) => s.holding + s.failing + s.pending);
  const tested = sum((s) => s.tested);
  const transitions = sum((s) => s.transitions);
  const unmeasured = components.filter((c) => c.model && coverageState(c) === "unmeasured").length;
  const stale = components.filter((c) => coverageState(c) === "stale").length;
  const modeled = statuses.filter((s) => s.modeled).length;
  const out: Summary[] = [
    { label: "Misbehavior", value: open, total: open + fixed, detail: plural(open, "open issue") + (fixed > 0 ? `  ${fixed} fixed` : ""), tone: "error" },
    {
      label: "Correctness",
      value: holding,
      total: properties,
      detail: `${holding}/${properties}` + (failing > 0 ? `  ${failing} broken` : ""),
      tone: "success",
    },
    {
      label: "Coverage",
      value: tested,
      total: transitions,
      detail: `${tested}/${transitions} tested` + (unmeasured > 0 ? `  ${unmeasured} not measured` : "") + (stale > 0 ? `  ${stale} outdated` : ""),
      tone: "accent",
    },
  ];
  if (withModeled) out.push({ label: "Modeled", value: modeled, total: components.length, detail: `${modeled}/${components.length}`, tone: "accent" });
  return out;
}

export function projectSummaries(components: Overview[]): Summary[] {
  return summariesOf(components, true);
}

export function componentSummaries(o: Overview): Summary[] {
  return summariesOf([o], false);
}

export function barSegments(value: number, total: number, width = BAR_WIDTH): { filled: number; empty: number } {
  const filled = total === 0 ? 0 : Math.min(width, Math.max(0, Math.round((value / total) * width)));
  return { filled, empty: width - filled };
}

export function componentTodos(o: Overview, continuing: boolean): Todo[] {
  const key = o.component.key;
  const name = o.component.name;
  const todos: Todo[] = [];
  for (const issue of reversals(o))
    todos.push({
      component: key,
      name,
      detail: `? ${issue.property ?? issue.kind}: keep the bug or accept ${issue.needsDecision!.proposed!.verdict}`,
      action: "decide",
      issue: issue.id,
    });
  for (const issue of productBugs(o)) {
    const later = o.model?.standing === "outdated" ? "  found before the latest edits" : "";
    todos.push({ component: key, name, detail: `✗ ${issue.property ?? issue.kind} fails${later}`, action: "fix", issue: issue.id });
  }
  if (!o.model) todos.push({ component: key, name, detail: "Not modeled", action: "model" });
  else if (o.model.standing) todos.push({ component: key, name, detail: `Model is ${o.model.standing}`, action: "update" });
  else if (continuing) todos.push({ component: key, name, detail: "Resume update", action: "update" });
  const untested = o.coverage.untested.length;
  if (o.model && !continuing && coverageState(o) === "current" && untested > 0)
    todos.push({ component: key, name, detail: `${plural(untested, "transition")} untested`, action: "tests" });
  return todos;
}

const RANK: Record<string, number> = { decide: 0, fix: 0, view: 0, model: 1, update: 1, tests: 2 };

export function widgetTodos(components: Overview[], continuing: Set<string>): Todo[] {
  const todos: Todo[] = [];
  for (const o of components) {
    const key = o.component.key;
    const name = o.component.name;
    const bugs = productBugs(o);
    for (const issue of bugs) {
      const detail = issue.property ? `✗ ${issue.property} broken${issue.summary ? `  ${issue.summary}` : ""}` : `✗ ${issue.summary || issue.kind}`;
      todos.push({ component: key, name, detail, action: "fix", issue: issue.id });
    }
    const named = new Set([...bugs, ...reversals(o)].map((i) => i.property).filter(Boolean));
    for (const property of o.properties)
      if (property.state === "violated" && !named.has(property.name)) todos.push({ component: key, name, detail: `✗ ${name} broken`, action: null });
    for (const todo of componentTodos(o, continuing.has(key))) if (todo.action !== "fix") todos.push(todo);
  }
  return todos
    .map((todo, at) => ({ todo, at }))
    .sort((a, b) => RANK[a.todo.action ?? "view"]! - RANK[b.todo.action ?? "view"]! || a.at - b.at)
    .map(({ todo }) => todo);
}

export function todoLabel(todo: Todo, o?: Overview): string {
  switch (todo.action) {
    case "update":
      return todo.detail === "Resume update" ? "Resume update" : o?.model?.standing === "incomplete" ? "Improve" : "Update";
    case "decide":
      return "Decide";
    case "fix":
      return "Fix";
    case "model":
      return "Model";
    case "tests":
      return "Improve tests";
    default:
      return "View";
  }
}

export const isActive = (s: RunScope) => s.status === "queued" || s.status === "running";
export const runScopes = (r: Run): RunScope[] => (r.project ? [r.project, ...r.components] : [...r.components]);

// What a poll compares to see whether the pane must be read again: the runs, their statuses
// and each scope's component and status.
export function runsShape(runs: Run[]): string {
  return JSON.stringify(runs.map((r) => [r.runId, r.status, runScopes(r).map((s) => [s.component ?? null, s.status])]));
}

// ---- folders ----------------------------------------------------------------------------

export function unansweredOf(run: Run): Unanswered[] {
  return run.retriedBy ? [] : (run.unanswered ?? []);
}

export function latestSkipped(runs: Run[]): { runId: string; unanswered: Unanswered[] } | undefined {
  for (const run of [...runs].sort((a, b) => b.createdAt - a.createdAt)) {
    if (run.status === "running" || run.status === "paused") continue;
    const list = unansweredOf(run);
    if (list.length > 0) return { runId: run.runId, unanswered: list };
  }
  return undefined;
}

export function skippedLine(list: Unanswered[]): string {
  const folders = list.map((u) => u.folder).join(", ");
  return list.length === 1 ? `Skipped 1 folder (${folders}) because nobody answered` : `Skipped ${list.length} folders (${folders}) because nobody answered`;
}

export function matching(list: Unanswered[], filter: string): Unanswered[] {
  const needle = filter.toLowerCase();
  return list.filter((u) => u.folder.toLowerCase().includes(needle));
}

export function positionLine(top: number, count: number, checked: number): string | undefined {
  if (count <= VISIBLE_FOLDERS) return undefined;
  return `showing ${top + 1} to ${Math.min(count, top + VISIBLE_FOLDERS)} of ${count} · ${checked} checked`;
}

export function toggledAll(checked: readonly string[], shown: readonly string[]): string[] {
  if (shown.every((f) => checked.includes(f))) return checked.filter((f) => !shown.includes(f));
  return [...checked, ...shown.filter((f) => !checked.includes(f))];
}

export function pickedIn(list: Unanswered[], checked: readonly string[]): string[] {
  return list.map((u) => u.folder).filter((f) => checked.includes(f));
}

export function retryLabel(n: number): string {
  if (n === 0) return "Choose folders to try again";
  return n === 1 ? "Try again with 1 folder" : `Try again with ${n} folders`;
}

export function retryToast(picked: number, listed: number): string {
  const others = picked < listed ? "; the others stay declined" : "";
  return picked === 1 ? `Trying again with 1 folder${others}.` : `Trying again with ${picked} folders${others}.`;
}

export function callsShown(entry: Unanswered): { calls: string[]; more: number } {
  const calls = entry.calls.filter((c) => c !== entry.folder);
  return { calls: calls.slice(0, SHOWN_CALLS), more: Math.max(0, calls.length - SHOWN_CALLS) };
}

// The first row shown after a scroll by a whole window, kept within the last full window.
export function scrolled(top: number, direction: "up" | "down", count: number): number {
  const last = Math.max(0, count - VISIBLE_FOLDERS);
  const next = top + (direction === "down" ? VISIBLE_FOLDERS : -VISIBLE_FOLDERS);
  return Math.max(0, Math.min(last, next));
}

export const ANSWERS = [
  { answer: "once", label: "Allow this folder for this session" },
  { answer: "run", label: "Allow all commands in this session" },
  { answer: "reject", label: "Decline this folder for this session" },
] as const;

export function answersFor(choices: readonly string[]) {
  return ANSWERS.filter((a) => choices.includes(a.answer));
}

export const ANSWER_TOASTS: Record<string, string> = {
  once: "Allowed.",
  run: "Allowed for the rest of this session.",
  reject: "Declined.",
};

export const scopeName = (s: RunScope) => s.component ?? "Project";
export const elapsed = (from: number, now: number) => {
  const s = Math.max(0, Math.floor((now - from) / 1000));
  return `${Math.floor(s / 60)}m${String(s % 60).padStart(2, "0")}s`;
};

// The status line (runs newest first), the first rule that applies.
export function statusText(runs: Run[], questions: Question[], lastEdit: string | undefined, now: number): string | undefined {
  const oldest = questions[0];
  if (oldest) return `${oldest.question.scope}  Waiting for you: wants to reach ${oldest.question.folder}  — /tavix to answer`;
  const newest = runs[0];
  const failed = newest ? runScopes(newest).find((s) => s.status === "failed") : undefined;
  if (failed) return `${scopeName(failed)}  Failed  ${failed.message}`;
  const active = runs.flatMap(runScopes).filter(isActive);
  if (active.length > 0) {
    const last = active.reduce((a, b) => ((b.startedAt ?? 0) > (a.startedAt ?? 0) ? b : a));
    let text = `${scopeName(last)}  ${last.message}`;
    if (last.step?.kind === "attempt") text += `  ${last.step.attempt}/${last.step.of}`;
    if (last.startedAt !== null) text += `  ${elapsed(last.startedAt, now)}`;
    if (active.length > 1) text += `  +${active.length - 1}`;
    return text;
  }
  const skipped = latestSkipped(runs);
  if (skipped) return `${skippedLine(skipped.unanswered)}  — /tavix to allow some and run again`;
  if (newest?.status === "completed") {
    const done = newest.components.find((s) => s.status === "completed") ?? newest.project;
    if (done) return `${scopeName(done)}  Completed`;
  }
  return lastEdit;
}

// ---- following a run started from the pane ----------------------------------------------

export class RunEnded extends Error {
  constructor(readonly run: RunPage) {
    super(run.message);
    this.name = "RunEnded";
  }
}

// Reads the run's first page every second until it ends: a completed run is read whole; a
// run that failed, was cancelled, paused or ended partly fails with its message.
export async function waitForRun(
  read: (cursor?: string) => Promise<RunPage>,
  readAll: () => Promise<Run>,
  sleep: (ms: number) => Promise<void>,
  onPage?: (page: RunPage) => void,
): Promise<Run> {
  for (;;) {
    let page: RunPage;
    try {
      page = await read();
    } catch (error) {
      if (!isTimedOut(error)) throw error;
      await sleep(1_000);
      continue;
    }
    onPage?.(page);
    if (page.status === "completed") {
      if (page.nextCursor === undefined) return finished(page);
      try {
        return await readAll();
      } catch {
        await sleep(1_000); // the run changed while it was read: poll again
        continue;
      }
    }
    if (page.status !== "running") throw new RunEnded(page);
    await sleep(1_000);
  }
}

// A property's definition from the pages of read_component_entry: its text, pages joined.
export function definitionText(page: unknown): string {
  if (typeof page === "string") return page;
  if (!page || typeof page !== "object") return "";
  const record = page as Record<string, unknown>;
  for (const key of ["definition", "source", "text"]) if (typeof record[key] === "string") return record[key] as string;
  for (const key of ["entry", "property"]) if (record[key] && typeof record[key] === "object") return definitionText(record[key]);
  return "";
}

// Only the person answers a run's question or retries it with folders: the agent's own
// calls are refused unless the pane's own button is sending that very call.
export function guard(tool: string, input: Record<string, unknown>, sending: { answers: Set<string>; retries: Set<string> }): string | undefined {
  if (tool === "mcp__tavix-studio__answer_question" && !sending.answers.has(String(input.requestId)))
    return "Only the person answers a run's question, with the buttons in /tavix or in Tavix Studio.";
  if (tool === "mcp__tavix-studio__retry_with_folders" && !sending.retries.has(String(input.runId)))
    return "Only the person retries a run with folders, with the checklist in /tavix or in Tavix Studio.";
  return undefined;
}

export const USAGE = "Use /tavix, /tavix setup, /tavix review, /tavix folders, or /tavix base <ref>.";
export const SETUP_TEXT = "Set up this project with the Tavix Studio skill.";
export const REVIEW_TEXT = "Run a /tavix review of the current branch with the Tavix Studio skill.";
