// Operator calls through Claude Code's own connection to "tavix-studio", page joins, the
// review base and changed paths, and the pure rules the pane and status line use. Claude Code
// loads nothing from outside this folder, so the build copies the shared plug-in rules into
// the marked part at the end; what is this plug-in's own stays above it.
import type {
  Dashboard,
  Engine,
  IssueBrief,
  Overview,
  PageScope,
  ProjectRunsPage,
  Question,
  QuestionAnswer,
  Run,
  RunPage,
  RunScope,
  Unanswered,
} from "../types/index.d.ts";

// The shared rules' names for this plug-in's records.
type Component = Overview;
type Issue = IssueBrief;
type RunState = Run;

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

export function api(engine: Engine) {
  const withCursor = (args: Record<string, unknown>, cursor?: string) => (cursor === undefined ? args : { ...args, cursor });
  return {
    dashboard: (selection: { paths?: string[]; components?: string[] } = {}) =>
      readAllDashboard((cursor) => call(engine, "read_project_dashboard", withCursor({ ...selection }, cursor)) as Promise<Dashboard>),
    runs: (): Promise<Run[]> => readAllRuns((cursor) => call(engine, "read_project_runs", withCursor({}, cursor)) as Promise<ProjectRunsPage>),
    run: (runId: string, cursor?: string) => call(engine, "read_run", withCursor({ runId }, cursor)) as Promise<RunPage>,
    runAll: (runId: string): Promise<Run> => readAllRunPages((cursor) => call(engine, "read_run", withCursor({ runId }, cursor)) as Promise<RunPage>),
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
      const status = await readContinuingSensors((args) => call(engine, "read_pipeline_status", args) as Promise<PipelineStatus>, components);
      return [...continuationKeys(status)];
    },
  };
}

// ---- rules ------------------------------------------------------------------------------

// What a poll compares to see whether the pane must be read again: the runs, their statuses
// and each scope's component and status.
export function runsShape(runs: Run[]): string {
  return JSON.stringify(runs.map((r) => [r.runId, r.status, runScopes(r).map((s) => [s.component ?? null, s.status])]));
}

// The first row shown after a scroll by a whole window, kept within the last full window.
export function scrolled(top: number, direction: "up" | "down", count: number): number {
  const last = Math.max(0, count - VISIBLE_FOLDERS);
  const next = top + (direction === "down" ? VISIBLE_FOLDERS : -VISIBLE_FOLDERS);
  return Math.max(0, Math.min(last, next));
}

export const ANSWER_TOASTS: Record<string, string> = {
  once: "Allowed.",
  run: "Allowed for the rest of this session.",
  reject: "Declined.",
};

// The status line (runs newest first), the first rule that applies.
export function statusText(runs: Run[], questions: Question[], lastEdit: string | undefined, now: number): string | undefined {
  const oldest = questions[0];
  if (oldest) return `${oldest.question.scope}  Waiting for you: wants to reach ${oldest.question.folder}  — /tavix to answer`;
  const line = runStatus(runs, now);
  if (line && line.tone !== "success") return line.text;
  const skipped = latestSkipped(runs);
  if (skipped) return `${skippedLine(skipped.unanswered)}  — /tavix to allow some and run again`;
  return line?.text ?? lastEdit;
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
      if (page.nextCursor === undefined) return finishedRun(page);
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

// <generated rules>
// This part is copied by studio/typegen from the plug-ins' shared/folders.ts and shared/model.ts: do not edit it, change those and run scripts/gen-types.

export const FILTER_ABOVE = 8;

export const SHOWN_CALLS = 3;

export const VISIBLE_FOLDERS = 4;

export const ANSWERS: ReadonlyArray<{ answer: QuestionAnswer; label: string }> = [
  { answer: "once", label: "Allow this folder for this session" },
  { answer: "run", label: "Allow all commands in this session" },
  { answer: "reject", label: "Decline this folder for this session" },
];

export const DECLINED_NOTE = "Unchecked folders stay declined for that run.";

export function answersFor(choices: readonly string[]): Array<{ answer: QuestionAnswer; label: string }> {
  return ANSWERS.filter((a) => choices.includes(a.answer));
}

export function unansweredOf(run: RunState): Unanswered[] {
  return run.retriedBy ? [] : (run.unanswered ?? []);
}

export function latestSkipped(runs: RunState[]): { runId: string; unanswered: Unanswered[] } | undefined {
  const newest = [...runs].sort((a, b) => b.createdAt - a.createdAt);
  for (const run of newest) {
    if (run.status === "running" || run.status === "paused") continue;
    const unanswered = unansweredOf(run);
    if (unanswered.length > 0) return { runId: run.runId, unanswered };
  }
  return undefined;
}

export function skippedLine(list: Unanswered[]): string {
  const folders = list.map((u) => u.folder).join(", ");
  return list.length === 1 ? `Skipped 1 folder (${folders}) because nobody answered` : `Skipped ${list.length} folders (${folders}) because nobody answered`;
}

export function matching(list: Unanswered[], filter: string): Unanswered[] {
  const wanted = filter.toLowerCase();
  return list.filter((u) => u.folder.toLowerCase().includes(wanted));
}

export function positionLine(top: number, count: number, checked: number): string | undefined {
  if (count <= VISIBLE_FOLDERS) return undefined;
  return `showing ${top + 1} to ${Math.min(count, top + VISIBLE_FOLDERS)} of ${count} · ${checked} checked`;
}

export function toggledAll(checked: readonly string[], shown: readonly string[]): string[] {
  if (shown.length > 0 && shown.every((f) => checked.includes(f))) return checked.filter((f) => !shown.includes(f));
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

export type Standing = "outdated" | "incomplete" | null;

export interface Sensor {
  loop: string;
  scope: { kind: string; key?: string };
  state: "due" | "quiet";
}

export interface PipelineStatus {
  sensors: Sensor[];
  nextCursor?: string;
}

export interface Status {
  key: string;
  name: string;
  modeled: boolean;
  standing: Standing;
  holding: number;
  failing: number;
  pending: number;
  tested: number;
  transitions: number;
  bugs: number;
  fixed: number;
}

export interface Summary {
  label: "Misbehavior" | "Correctness" | "Coverage" | "Modeled";
  value: number;
  total: number;
  detail: string;
  tone: "error" | "success" | "accent";
}

export type CoverageState = "unmeasured" | "stale" | "current";

export type TodoAction = "update" | "decide" | "fix" | "model" | "tests";

export interface Todo {
  component: string;
  name: string;
  detail: string;
  action: TodoAction;
  issue?: string;
}

export interface WidgetTodo extends Omit<Todo, "action"> {
  action: TodoAction | null;
}

export const CONTINUATION_LOOPS = ["checker", "triage", "coverage"] as const;

export const BAR_WIDTH = 12;

export async function followPages<P extends { nextCursor?: string }>(read: (cursor?: string) => Promise<P>, join: (earlier: P, page: P) => P): Promise<P> {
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

function joinComponents(earlier: Component[], later: Component[]): Component[] {
  const out = earlier.map((c) => ({ ...c, coverage: { ...c.coverage } }));
  for (const part of later) {
    const known = out.find((c) => c.component.key === part.component.key);
    if (!known) {
      out.push(part);
      continue;
    }
    known.properties = [...known.properties, ...part.properties];
    known.issues = [...known.issues, ...part.issues];
    if (part.coverage.testedTransitions) known.coverage.testedTransitions = [...(known.coverage.testedTransitions ?? []), ...part.coverage.testedTransitions];
    known.coverage.untested = [...known.coverage.untested, ...part.coverage.untested];
  }
  return out;
}

export function joinDashboards(earlier: Dashboard, page: Dashboard): Dashboard {
  return { ...earlier, components: joinComponents(earlier.components, page.components), nextCursor: page.nextCursor };
}

function joinScope(earlier: PageScope, later: PageScope): PageScope {
  const joined: PageScope = { ...later, ...earlier };
  if (later.resultText !== undefined) joined.resultText = (earlier.resultText ?? "") + later.resultText;
  if (later.errorText !== undefined) joined.errorText = (earlier.errorText ?? "") + later.errorText;
  return joined;
}

export function joinRunPages(earlier: RunPage, page: RunPage): RunPage {
  const joined: RunPage = { ...earlier, nextCursor: page.nextCursor };
  if (page.unanswered) joined.unanswered = [...(earlier.unanswered ?? []), ...page.unanswered];
  // A paused run's continuation comes after its scopes and folders: often on a later page.
  if (page.continueWith !== undefined) joined.continueWith = page.continueWith;
  if (page.project) joined.project = earlier.project ? joinScope(earlier.project, page.project) : page.project;
  const components = earlier.components.map((s) => ({ ...s }));
  for (const scope of page.components) {
    const at = components.findIndex((s) => s.component === scope.component);
    if (at >= 0) components[at] = joinScope(components[at]!, scope);
    else components.push(scope);
  }
  joined.components = components;
  return joined;
}

// A scope's first piece holds its status; a later piece only slices of its result or error.
export function isWhole(scope: PageScope): scope is RunScope {
  return "status" in scope;
}

function parsedScope(scope: PageScope): RunScope {
  if (!isWhole(scope)) throw new Error(`the pages of the run gave only the end of ${scope.component ?? "the project"}'s result`);
  const out: RunScope = { ...scope };
  if (out.resultText !== undefined) {
    out.result = JSON.parse(out.resultText);
    delete out.resultText;
  }
  if (out.errorText !== undefined) {
    out.error = JSON.parse(out.errorText);
    delete out.errorText;
  }
  return out;
}

// A run whose pages are all joined: every scope whole, its result and error parsed.
export function finishedRun(run: RunPage): RunState {
  return { ...run, project: run.project ? parsedScope(run.project) : null, components: run.components.map(parsedScope) };
}

export async function readAllRunPages(read: (cursor?: string) => Promise<RunPage>): Promise<RunState> {
  return finishedRun(await followPages(read, joinRunPages));
}

export async function readAllDashboard(read: (cursor?: string) => Promise<Dashboard>): Promise<Dashboard> {
  return followPages(read, joinDashboards);
}

export async function readAllRuns(read: (cursor?: string) => Promise<ProjectRunsPage>): Promise<RunState[]> {
  const all = await followPages(read, (earlier, page) => {
    const runs = [...earlier.runs];
    for (const run of page.runs) {
      const at = runs.findIndex((r) => r.runId === run.runId);
      if (at >= 0) runs[at] = joinRunPages(runs[at]!, run);
      else runs.push(run);
    }
    return { runs, nextCursor: page.nextCursor };
  });
  return all.runs.map((run) => {
    const { nextCursor: _done, ...rest } = run;
    return finishedRun(rest);
  });
}

export async function readAllSensors(read: (cursor?: string) => Promise<PipelineStatus>): Promise<PipelineStatus> {
  return followPages(read, (earlier, page) => ({ sensors: [...earlier.sensors, ...page.sensors], nextCursor: page.nextCursor }));
}

export function readContinuingSensors(call: (args: Record<string, unknown>) => Promise<PipelineStatus>, components: string[]): Promise<PipelineStatus> {
  return readAllSensors((cursor) => call({ components, loops: [...CONTINUATION_LOOPS], ...(cursor === undefined ? {} : { cursor }) }));
}

export function runScopes(run: RunState): RunScope[] {
  return run.project ? [run.project, ...run.components] : [...run.components];
}

export function continuationKeys(status: PipelineStatus): Set<string> {
  const keys = new Set<string>();
  for (const sensor of status.sensors) {
    if (sensor.state === "due" && (CONTINUATION_LOOPS as readonly string[]).includes(sensor.loop) && sensor.scope.key) keys.add(sensor.scope.key);
  }
  return keys;
}

export function coverageState(component: Component): CoverageState {
  if (!component.model || !component.coverage.mapped) return "unmeasured";
  return component.coverage.current ? "current" : "stale";
}

export function productBugs(component: Component): Issue[] {
  return component.issues.filter((issue) => issue.verdict === "product-bug");
}

export function reversals(component: Component): Issue[] {
  return component.issues.filter((issue) => issue.verdict === undefined && !!issue.needsDecision?.earlier && !!issue.needsDecision?.proposed);
}

export function reversalLine(issue: Issue): string {
  const decision = issue.needsDecision!;
  return `? ${issue.property ?? issue.kind}  ${decision.earlier!.summary}  Triage now says ${decision.proposed!.verdict}: ${decision.proposed!.summary}`;
}

export function statusOf(component: Component): Status {
  const count = (state: string) => component.properties.filter((p) => p.state === state).length;
  return {
    key: component.component.key,
    name: component.component.name,
    modeled: component.model !== null,
    standing: component.model ? component.model.standing : null,
    holding: count("holds"),
    failing: count("violated"),
    pending: count("unchecked"),
    tested: component.coverage.tested,
    transitions: component.coverage.transitions,
    bugs: productBugs(component).length + reversals(component).length,
    fixed: component.fixedBugs,
  };
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export function statusLine(status: Status): string {
  if (!status.modeled) return `${status.name}  not modeled`;
  let line = status.name;
  if (status.standing) line += ` ${status.standing}`;
  line += `  ✓ ${status.holding}/${status.holding + status.failing + status.pending}  tested ${status.tested}/${status.transitions}`;
  if (status.bugs > 0) line += `  ${plural(status.bugs, "bug")}`;
  return line;
}

function summariesOf(components: Component[], withModeled: boolean): Summary[] {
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
    {
      label: "Misbehavior",
      value: open,
      total: open + fixed,
      detail: plural(open, "open issue") + (fixed > 0 ? `  ${fixed} fixed` : ""),
      tone: "error",
    },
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

export function projectSummaries(components: Component[]): Summary[] {
  return summariesOf(components, true);
}

export function componentSummaries(component: Component): Summary[] {
  return summariesOf([component], false);
}

export function barSegments(value: number, total: number, width = BAR_WIDTH): { filled: number; empty: number } {
  const filled = total === 0 ? 0 : Math.min(width, Math.max(0, Math.round((value / total) * width)));
  return { filled, empty: width - filled };
}

export function componentTodos(component: Component, continuing: boolean): Todo[] {
  const key = component.component.key;
  const name = component.component.name;
  const todos: Todo[] = [];
  for (const issue of reversals(component)) {
    todos.push({
      component: key,
      name,
      detail: `? ${issue.property ?? issue.kind}: keep the bug or accept ${issue.needsDecision!.proposed!.verdict}`,
      action: "decide",
      issue: issue.id,
    });
  }
  for (const issue of productBugs(component)) {
    const later = component.model?.standing === "outdated" ? "  found before the latest edits" : "";
    todos.push({ component: key, name, detail: `✗ ${issue.property ?? issue.kind} fails${later}`, action: "fix", issue: issue.id });
  }
  if (!component.model) todos.push({ component: key, name, detail: "Not modeled", action: "model" });
  else if (component.model.standing) todos.push({ component: key, name, detail: `Model is ${component.model.standing}`, action: "update" });
  else if (continuing) todos.push({ component: key, name, detail: "Resume update", action: "update" });
  const untested = component.coverage.untested.length;
  if (component.model && !continuing && coverageState(component) === "current" && untested > 0)
    todos.push({ component: key, name, detail: `${plural(untested, "transition")} untested`, action: "tests" });
  return todos;
}

const RANK: Record<string, number> = { decide: 0, fix: 0, view: 0, model: 1, update: 1, tests: 2 };

export function widgetTodos(components: Component[], continuing: Set<string>): WidgetTodo[] {
  const todos: WidgetTodo[] = [];
  for (const component of components) {
    const key = component.component.key;
    const name = component.component.name;
    const bugs = productBugs(component);
    for (const issue of bugs) {
      const detail = issue.property ? `✗ ${issue.property} broken${issue.summary ? `  ${issue.summary}` : ""}` : `✗ ${issue.summary || issue.kind}`;
      todos.push({ component: key, name, detail, action: "fix", issue: issue.id });
    }
    const named = new Set([...bugs, ...reversals(component)].map((i) => i.property).filter(Boolean));
    for (const property of component.properties) {
      if (property.state === "violated" && !named.has(property.name)) todos.push({ component: key, name, detail: `✗ ${name} broken`, action: null });
    }
    for (const todo of componentTodos(component, continuing.has(key))) if (todo.action !== "fix") todos.push(todo);
  }
  return todos
    .map((todo, at) => ({ todo, at }))
    .sort((a, b) => RANK[a.todo.action ?? "view"]! - RANK[b.todo.action ?? "view"]! || a.at - b.at)
    .map(({ todo }) => todo);
}

// The to-do labels of a view that takes no keys (Claude's pane, Pi's widget): "Improve" for an
// incomplete model.
export function plainTodoLabel(todo: WidgetTodo, component?: Component): string {
  switch (todo.action) {
    case "update":
      return todo.detail === "Resume update" ? "Resume update" : component?.model?.standing === "incomplete" ? "Improve" : "Update";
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

export type RunTone = "error" | "running" | "success";

export interface RunStatusLine {
  tone: RunTone;
  text: string;
}

const ACTIVE = new Set<string>(["queued", "running"]);

export function isActive(scope: RunScope): boolean {
  return ACTIVE.has(scope.status);
}

export function elapsed(startedAt: number, now: number): string {
  const seconds = Math.max(0, Math.floor((now - startedAt) / 1000));
  return `${Math.floor(seconds / 60)}m${String(seconds % 60).padStart(2, "0")}s`;
}

export function scopeName(scope: RunScope): string {
  return scope.component ?? "Project";
}

// The line for runs (newest first): the newest run's failure, else the most recently started
// active scope, else the newest run's completion; none when no rule applies.
export function runStatus(runs: RunState[], now: number): RunStatusLine | undefined {
  const newest = runs[0];
  const failed = newest ? runScopes(newest).find((s) => s.status === "failed") : undefined;
  if (failed) return { tone: "error", text: `${scopeName(failed)}  Failed  ${failed.message}` };
  const active = runs.flatMap(runScopes).filter(isActive);
  if (active.length > 0) {
    const last = active.reduce((a, b) => ((b.startedAt ?? 0) > (a.startedAt ?? 0) ? b : a));
    let text = `${scopeName(last)}  ${last.message}`;
    if (last.step && "attempt" in last.step) text += `  ${last.step.attempt}/${last.step.of}`;
    if (last.startedAt != null) text += `  ${elapsed(last.startedAt, now)}`;
    if (active.length > 1) text += `  +${active.length - 1}`;
    return { tone: "running", text };
  }
  if (newest && newest.status === "completed") {
    const done = newest.components.find((s) => s.status === "completed") ?? newest.project;
    if (done) return { tone: "success", text: `${scopeName(done)}  Completed` };
  }
  return undefined;
}
// </generated rules>
