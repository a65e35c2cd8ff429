// The operator's project data as the plug-ins read it, and the views derived from it:
// status lines, summaries, to-dos, reversed verdicts and paged reads joined back together.
// Also the dashboard pane that the Pi extension and the OpenCode plug-in both draw.
import { latestSkipped, type Question } from "./folders.ts";
import type { PageScope, ProjectRunsPage, RunPage, RunScope, ScopeSlice } from "./generated.ts";

export type Standing = "outdated" | "incomplete" | null;
export type Verdict = "product-bug" | "model" | "harness" | "benign" | "out-of-scope" | "inconclusive";
export type DisputeChoice = "earlier" | "proposed";

export interface Transition {
  fingerprint: string;
  title: string;
}

export interface Issue {
  id: string;
  kind: string;
  summary: string;
  property?: string;
  fix?: string;
  verdict?: Verdict;
  needsDecision?: {
    proposed: { verdict: Verdict; summary: string } | null;
    objection: string;
    earlier?: { issue: string; summary: string };
  };
}

export interface Component {
  component: { key: string; name: string; description: string; paths: string[]; testPaths: string[]; dependencies: string[] };
  model: { main: string; checked: boolean; standing: Standing } | null;
  properties: Array<{ name: string; description: string; state: "holds" | "violated" | "unchecked" }>;
  issues: Issue[];
  coverage: {
    mapped: boolean;
    current: boolean;
    transitions: number;
    tested: number;
    testedTransitions?: Transition[];
    untested: Transition[];
  };
  fixedBugs: number;
}

export interface Dashboard {
  components: Component[];
  runs: Array<{ name: string; scope?: string; state?: string }>;
  unmatchedPaths: string[];
  nextCursor?: string;
}

// The run records are generated from the studio's own descriptions (shared/generated.ts).
export type { MissedStep, PageScope, RunPage, RunScope, RunStatus, ScopeSlice, ScopeStatus, StepEvent, Unanswered } from "./generated.ts";

// A run as the plug-ins keep it: its pages joined, so every scope is whole.
export interface RunState extends Omit<RunPage, "project" | "components" | "nextCursor"> {
  project: RunScope | null;
  components: RunScope[];
}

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

// ---- pages ----------------------------------------------------------------------------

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
  if (!isWhole(scope)) throw new Error(`the pages of the run gave only the end of ${(scope as ScopeSlice).component ?? "the project"}'s result`);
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

// A run as one page shows it, for the status lines while it runs: the scopes the page holds
// from their start (a later page's slices of a scope are left out).
export function shownRun(page: RunPage): RunState {
  const { nextCursor: _more, ...rest } = page;
  return { ...rest, project: page.project && isWhole(page.project) ? page.project : null, components: page.components.filter(isWhole) };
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

// ---- status and summaries ---------------------------------------------------------------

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

// ---- to-dos -----------------------------------------------------------------------------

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

// ---- the one-line run status of the status lines and footers ----------------------------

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
    if (last.step?.kind === "attempt") text += `  ${last.step.attempt}/${last.step.of}`;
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

// ---- the dashboard pane of the terminal plug-ins ------------------------------------------
// Pi's pane and OpenCode's panel show the same views with the same keys; each host adds its
// own folders view and draws these lines in its own toolkit.

export type Tone = "accent" | "dim" | "error" | "success";
export type Line = Array<{ text: string; tone?: Tone }>;

export function clip(text: string, width: number): string {
  const chars = [...text];
  return chars.length <= width ? text : `${chars.slice(0, Math.max(0, width - 1)).join("")}…`;
}

export function pad(text: string, width: number): string {
  const clipped = clip(text, width);
  return clipped + " ".repeat(Math.max(0, width - [...clipped].length));
}

export interface PaneData {
  dashboard: Dashboard;
  activeKeys: string[];
  base: string;
  runs: RunState[];
  continuing: string[];
  questions?: Question[];
  now?: number; // for elapsed times; the clock when absent
}

export type PaneSection = "properties" | "tests" | "bugs";

export interface PaneState {
  tab: "overview" | "project";
  selected: number;
  overviewColumn: "components" | "todos";
  overviewComponent: number;
  overviewTodo: number;
  componentKey: string | null;
  // Over the component's running scopes, then its three sections.
  componentCursor: number;
  expanded: Set<PaneSection>;
  selectingTests: boolean;
  testCursor: number;
  selectedTransitions: string[];
}

export type PaneAction =
  | { kind: "close" }
  | { kind: "refresh" }
  | { kind: "base" }
  | { kind: "review" }
  | { kind: "folders" }
  | { kind: "cancel"; runId: string; component?: string }
  | { kind: "model" | "update"; component: string }
  | { kind: "fix"; component: string; issue?: string }
  | { kind: "tests"; component: string; transitions: string[] }
  | { kind: "settle"; issue: string; keep: DisputeChoice };

// How the header offers the folders: Pi names a waiting question apart from skipped folders,
// OpenCode offers both as "[S]kipped folders".
export type FoldersHeader = "pi" | "opencode";

export const WIDE_PANE = 118;
export const SECTION_ROWS = 8;
export const SECTION_WIDTH = 84;
export const CHOOSING_WIDTH = 82;
const SECTIONS: readonly PaneSection[] = ["properties", "tests", "bugs"];

export function initialPane(): PaneState {
  return {
    tab: "overview",
    selected: 0,
    overviewColumn: "components",
    overviewComponent: 0,
    overviewTodo: 0,
    componentKey: null,
    componentCursor: 0,
    expanded: new Set(),
    selectingTests: false,
    testCursor: 0,
    selectedTransitions: [],
  };
}

export function todoLabel(todo: WidgetTodo): string {
  switch (todo.action) {
    case "update":
      return todo.detail === "Resume update" ? "Resume [U]pdate" : "[U]pdate";
    case "decide":
      return "Decide";
    case "fix":
      return "[F]ix";
    case "model":
      return "[M]odel";
    case "tests":
      return "Improve [T]ests";
    default:
      return "View";
  }
}

function shownComponents(data: PaneData, state: PaneState): Component[] {
  const all = data.dashboard.components;
  return state.tab === "overview" ? all.filter((c) => data.activeKeys.includes(c.component.key)) : all;
}

// The active scopes of a component across the runs, newest run first.
function runningOf(data: PaneData, key: string): Array<{ run: RunState; scope: RunScope }> {
  return data.runs.flatMap((run) => run.components.filter((s) => s.component === key && isActive(s)).map((scope) => ({ run, scope })));
}

function projectRunning(data: PaneData): RunScope[] {
  return data.runs.flatMap((run) => (run.project && isActive(run.project) ? [run.project] : []));
}

const clamp = (n: number, count: number) => Math.max(0, Math.min(Math.max(0, count - 1), n));

function startTodo(todo: WidgetTodo, data: PaneData, state: PaneState): { state: PaneState; action?: PaneAction } {
  if (runningOf(data, todo.component).length > 0) return { state };
  const opened = { ...state, componentKey: todo.component, componentCursor: 0, selectingTests: false };
  switch (todo.action) {
    case "model":
    case "update":
      return { state, action: { kind: todo.action, component: todo.component } };
    case "fix":
      return { state, action: { kind: "fix", component: todo.component, issue: todo.issue } };
    case "decide":
      return { state: { ...opened, expanded: new Set(["bugs"]) } };
    case "tests":
      return { state: { ...opened, selectingTests: true, testCursor: 0, selectedTransitions: [], expanded: new Set(["tests"]) } };
    default:
      return { state: opened };
  }
}

export function paneKey(data: PaneData, state: PaneState, key: string): { state: PaneState; action?: PaneAction } {
  const questions = data.questions ?? [];
  const foldersWait = questions.length > 0 || latestSkipped(data.runs) !== undefined;
  if (key === "escape") {
    if (state.selectingTests) return { state: { ...state, selectingTests: false } };
    if (state.componentKey) return { state: { ...state, componentKey: null } };
    return { state, action: { kind: "close" } };
  }
  if (key === "s" && foldersWait) return { state, action: { kind: "folders" } };
  if (key === "h") return { state, action: { kind: "refresh" } };
  if (key === "b") return { state, action: { kind: "base" } };

  if (state.componentKey) {
    const component = data.dashboard.components.find((c) => c.component.key === state.componentKey);
    if (!component) return key === "o" || key === "p" ? { state: { ...state, componentKey: null, tab: key === "o" ? "overview" : "project" } } : { state };
    const key_ = component.component.key;
    if (key === "o" || key === "p") return { state: { ...state, componentKey: null, tab: key === "o" ? "overview" : "project" } };
    const running = runningOf(data, key_);
    const onRunning = running[state.componentCursor];
    if (key === "x" && onRunning) return { state, action: { kind: "cancel", runId: onRunning.run.runId, component: key_ } };
    if (!component.model) {
      if (key === "up" || key === "down")
        return { state: { ...state, componentCursor: clamp(state.componentCursor + (key === "up" ? -1 : 1), running.length) } };
      return key === "m" && running.length === 0 ? { state, action: { kind: "model", component: key_ } } : { state };
    }
    if (state.selectingTests) {
      const untested = component.coverage.untested;
      if (key === "up" || key === "down") return { state: { ...state, testCursor: clamp(state.testCursor + (key === "up" ? -1 : 1), untested.length) } };
      if (key === "space" || key === "return") {
        const fp = untested[state.testCursor]?.fingerprint;
        if (!fp) return { state };
        const chosen = state.selectedTransitions.includes(fp) ? state.selectedTransitions.filter((f) => f !== fp) : [...state.selectedTransitions, fp];
        return { state: { ...state, selectedTransitions: chosen } };
      }
      if (key === "t" && state.selectedTransitions.length > 0)
        return { state: { ...state, selectingTests: false }, action: { kind: "tests", component: key_, transitions: state.selectedTransitions } };
      return { state };
    }
    const rows = running.length + SECTIONS.length;
    if (key === "1" || key === "2" || key === "3") return { state: { ...state, componentCursor: running.length + Number(key) - 1 } };
    if (key === "up" || key === "down") return { state: { ...state, componentCursor: clamp(state.componentCursor + (key === "up" ? -1 : 1), rows) } };
    if (key === "return") {
      const section = SECTIONS[state.componentCursor - running.length];
      if (!section) return { state };
      if (section === "tests" && running.length === 0) return { state: { ...state, selectingTests: true, testCursor: 0, selectedTransitions: [] } };
      const expanded = new Set(state.expanded);
      if (expanded.has(section)) expanded.delete(section);
      else expanded.add(section);
      return { state: { ...state, expanded } };
    }
    const shown = reversals(component)[0];
    if ((key === "k" || key === "a") && shown && state.expanded.has("bugs"))
      return { state, action: { kind: "settle", issue: shown.id, keep: key === "k" ? "earlier" : "proposed" } };
    if (key === "t" && running.length === 0) return { state: { ...state, selectingTests: true, testCursor: 0, selectedTransitions: [] } };
    const todo = componentTodos(component, data.continuing.includes(key_)).find(
      (t) => (key === "m" && t.action === "model") || (key === "u" && t.action === "update") || (key === "f" && t.action === "fix"),
    );
    if (todo) return startTodo(todo, data, state);
    return { state };
  }

  if (key === "o" || key === "p") return { state: { ...state, tab: key === "o" ? "overview" : "project", selected: 0, overviewTodo: 0 } };
  if (key === "r") return { state, action: { kind: "review" } };
  const components = shownComponents(data, state);
  const todos = widgetTodos(
    components.filter((c) => runningOf(data, c.component.key).length === 0),
    new Set(data.continuing),
  );
  const onTodos = state.tab === "overview" && state.overviewColumn === "todos";
  if (state.tab === "overview" && (key === "tab" || key === "left" || key === "right"))
    return { state: { ...state, overviewColumn: onTodos ? "components" : "todos" } };
  if (key === "up" || key === "down") {
    const by = key === "up" ? -1 : 1;
    if (onTodos) return { state: { ...state, overviewTodo: clamp(state.overviewTodo + by, todos.length) } };
    return { state: { ...state, selected: clamp(state.selected + by, components.length) } };
  }
  if (key === "return") {
    if (onTodos) {
      const todo = todos[state.overviewTodo];
      return todo ? startTodo(todo, data, state) : { state };
    }
    const component = components[state.selected];
    return component ? { state: { ...state, componentKey: component.component.key, componentCursor: 0 } } : { state };
  }
  const selected = components[state.selected];
  if (selected && ["m", "u", "f", "t"].includes(key)) {
    const todo = componentTodos(selected, data.continuing.includes(selected.component.key)).find(
      (t) => t.action === ({ m: "model", u: "update", f: "fix", t: "tests" } as const)[key as "m" | "u" | "f" | "t"],
    );
    if (todo) return startTodo(todo, data, state);
  }
  return { state };
}

export function summarySegments(s: Summary): Line {
  const { filled, empty } = barSegments(s.value, s.total);
  return [{ text: pad(s.label, 12) }, { text: "█".repeat(filled), tone: s.tone }, { text: "░".repeat(empty), tone: "dim" }, { text: `  ${s.detail}` }];
}

// A running scope as one line: who, message, attempt/of and elapsed time, two blanks apart.
export function runningLine(scope: RunScope, now: number): string {
  const parts = [scopeName(scope), scope.message];
  if (scope.step?.kind === "attempt") parts.push(`${scope.step.attempt}/${scope.step.of}`);
  if (scope.startedAt != null) parts.push(elapsed(scope.startedAt, now));
  return parts.join("  ");
}

function metrics(data: PaneData, c: Component): Line {
  const running = runningOf(data, c.component.key)[0];
  const name = pad(c.component.name, 20);
  if (running) return [{ text: `${name}  ${running.scope.message}` }];
  if (!c.model) return [{ text: `${name}  Not modeled`, tone: "dim" }];
  const s = statusOf(c);
  const coverage = coverageState(c);
  const shown = coverage === "current" ? `${s.tested}/${s.transitions}` : coverage === "stale" ? "Coverage outdated" : "Not measured";
  const bad = s.bugs > 0 || s.failing > 0;
  return [
    {
      text: `${name}  ${pad(`${s.holding}/${s.holding + s.failing + s.pending}`, 5)}   ${pad(shown, 17)}  ${bad ? "✗" : "✓"}`,
      tone: bad ? "error" : "success",
    },
  ];
}

function componentLines(data: PaneData, state: PaneState, c: Component, now: number): { lines: Line[]; help: string } {
  const lines: Line[] = [];
  const key = c.component.key;
  const standing = c.model ? (c.model.standing ?? "up to date") : "not modeled";
  lines.push([{ text: `‹  ${c.component.name}  ` }, { text: standing, tone: "dim" }]);
  const running = runningOf(data, key);
  if (running.length > 0) {
    lines.push([{ text: "Running" }]);
    running.forEach(({ scope }, i) => lines.push([{ text: `${i === state.componentCursor ? "› " : "  "}${runningLine(scope, now)}` }]));
  }
  if (c.model) for (const s of componentSummaries(c)) lines.push(summarySegments(s));
  if (running.length === 0) {
    const todos = componentTodos(c, data.continuing.includes(key));
    lines.push([{ text: "Todo" }]);
    if (todos.length === 0) lines.push([{ text: "✓ Nothing to do", tone: "success" }]);
    for (const action of [...new Set(todos.map((t) => t.action))]) lines.push([{ text: `→ ${todoLabel(todos.find((t) => t.action === action)!)}` }]);
  }
  if (c.model) {
    const s = statusOf(c);
    const open = (section: PaneSection) => state.expanded.has(section) || (section === "tests" && state.selectingTests);
    const head = (section: PaneSection, text: string): Line => {
      const at = running.length + SECTIONS.indexOf(section);
      return [{ text: `${at === state.componentCursor ? "› " : "  "}${open(section) ? "▾" : "▸"} ${text}` }];
    };
    const rows = (texts: Line[]) => texts.slice(0, SECTION_ROWS).map((line) => line.map((seg) => ({ ...seg, text: clip(seg.text, SECTION_WIDTH) })));
    lines.push(head("properties", `Properties  ${s.holding}/${c.properties.length}`));
    if (open("properties"))
      lines.push(...rows(c.properties.map((p) => [{ text: `    ${p.state === "holds" ? "✓" : p.state === "violated" ? "✗" : " "} ${p.name}` }])));
    lines.push(head("tests", `Tests  ${s.tested}/${s.transitions}`));
    if (state.selectingTests) {
      const untested = c.coverage.untested;
      const top = Math.max(0, Math.min(state.testCursor - SECTION_ROWS + 1, untested.length - SECTION_ROWS));
      untested.slice(top, top + SECTION_ROWS).forEach((t, i) => {
        const mark = state.selectedTransitions.includes(t.fingerprint) ? "[x]" : "[ ]";
        lines.push([{ text: `  ${top + i === state.testCursor ? "›" : " "} ${mark} ${clip(t.title, CHOOSING_WIDTH)}` }]);
      });
    } else if (open("tests")) lines.push(...rows(c.coverage.untested.map((t) => [{ text: `    ${t.title}` }])));
    lines.push(head("bugs", `Bugs  ${s.bugs}`));
    if (open("bugs"))
      lines.push(
        ...rows([
          ...reversals(c).map((r): Line => [{ text: `    ${reversalLine(r)}` }]),
          ...productBugs(c).map((b): Line => [{ text: `    ${b.property ?? b.kind}  ${b.summary}`, tone: "error" }]),
        ]),
      );
  }
  const help = state.selectingTests
    ? "↑↓ Select  [Space] Toggle  Improve [T]ests  [Esc] Back"
    : running[state.componentCursor]
      ? "↑↓ Select  [X] Cancel  [Esc] Back"
      : c.model
        ? `↑↓ Select  [Enter] Expand${state.expanded.has("bugs") && reversals(c).length > 0 ? "  [K]eep as a bug  [A]ccept" : ""}  [Esc] Back`
        : "[M]odel  [Esc] Back";
  return { lines, help };
}

export function paneLines(data: PaneData, state: PaneState, width: number, folders: FoldersHeader = "pi"): Line[] {
  const now = data.now ?? Date.now();
  const questions = data.questions ?? [];
  const skippedRun = latestSkipped(data.runs) !== undefined;
  const header: Line = [
    { text: "Tavix", tone: "accent" },
    { text: "  [O]verview", tone: state.tab === "overview" && !state.componentKey ? "accent" : undefined },
    { text: "  [P]roject", tone: state.tab === "project" && !state.componentKey ? "accent" : undefined },
    { text: `  [B]ase ${data.base}  Refres[h]` },
  ];
  if (skippedRun || (folders === "opencode" && questions.length > 0)) header.push({ text: "  [S]kipped folders" });
  else if (questions.length > 0) header.push({ text: "  [S] Answer a folder question" });
  const lines: Line[] = [header, []];

  if (state.componentKey) {
    const c = data.dashboard.components.find((x) => x.component.key === state.componentKey);
    if (!c) return [...lines, [{ text: "Component no longer exists." }]];
    const { lines: body, help } = componentLines(data, state, c, now);
    return [...lines, ...body, [], [{ text: help, tone: "dim" }]];
  }

  const project = projectRunning(data);
  if (project.length > 0) lines.push([{ text: "Running" }], ...project.map((s): Line => [{ text: `  ${runningLine(s, now)}` }]));
  const components = shownComponents(data, state);
  const summaries = projectSummaries(state.tab === "overview" ? components : data.dashboard.components).map(summarySegments);
  const marker = (i: number) => (i === state.selected && (state.tab === "project" || state.overviewColumn === "components") ? "› " : "  ");
  const idle = (c: Component) => runningOf(data, c.component.key).length === 0;
  const todos = widgetTodos(components.filter(idle), new Set(data.continuing));
  if (state.tab === "overview") {
    const rows = components.map((c, i): Line => [{ text: marker(i) }, ...metrics(data, c)]);
    const todoLines: Line[] =
      todos.length === 0
        ? [[{ text: "✓ Nothing to do", tone: "success" }]]
        : todos.map((t, i): Line => [
            { text: `${state.overviewColumn === "todos" && i === state.overviewTodo ? "› " : "  "}${pad(t.name, 18)}  → ${todoLabel(t)}` },
          ]);
    lines.push([{ text: "[R]eview branch", tone: "accent" }]);
    const sections: Line[][] = [
      [[{ text: "Summary" }], ...summaries],
      [[{ text: "Components" }], ...rows],
      [[{ text: "Todo" }], ...todoLines],
    ];
    if (width >= WIDE_PANE) {
      const widths = [34, 43, 33];
      const height = Math.max(...sections.map((s) => s.length));
      for (let row = 0; row < height; row++) {
        const line: Line = [];
        sections.forEach((section, i) => {
          const cell = (section[row] ?? []).map((seg) => seg.text).join("");
          line.push({ text: pad(cell, widths[i]!) + (i < 2 ? "  " : "") });
        });
        lines.push(line);
      }
    } else {
      for (const section of sections) lines.push(...section, []);
    }
    lines.push([{ text: "←→ Column  ↑↓ Select  [Enter] Open  [Esc] Close", tone: "dim" }]);
  } else {
    const rows = components.map((c, i): Line => {
      const first = idle(c) ? componentTodos(c, data.continuing.includes(c.component.key))[0] : undefined;
      return [{ text: marker(i) }, ...metrics(data, c), ...(first ? [{ text: `  → ${todoLabel(first)}` }] : [])];
    });
    lines.push(...summaries, [{ text: "Components" }], ...rows, [], [{ text: "↑↓ Select  [Enter] Open  [Esc] Close", tone: "dim" }]);
  }
  return lines;
}

// The lines fitted to the panel: each clipped with "…" and padded with blanks.
export function fitted(lines: Line[], width: number): string[] {
  const w = Math.max(20, width - 2);
  return lines.map((line) => pad(line.map((s) => s.text).join(""), w));
}
