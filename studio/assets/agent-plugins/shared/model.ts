// The operator's project data as the plug-ins read it, and the views derived from it:
// status lines, summaries, to-dos, reversed verdicts and paged reads joined back together.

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

export type ScopeStatus = "queued" | "running" | "completed" | "failed" | "cancelled" | "paused";
export type RunStatus = "running" | "completed" | "failed" | "cancelled" | "paused" | "partial";

export interface RunScope {
  component?: string;
  status: ScopeStatus;
  message: string;
  step?: { attempt?: number; of?: number };
  startedAt?: number;
  result?: unknown;
  error?: unknown;
  resultText?: string;
  errorText?: string;
}

export interface MissedStep {
  loop: string;
  scope: string;
}

export interface Unanswered {
  folder: string;
  calls: string[];
  steps?: MissedStep[];
}

export interface RunState {
  runId: string;
  tool: string;
  status: RunStatus;
  message: string;
  createdAt: number;
  project: RunScope | null;
  components: RunScope[];
  unanswered?: Unanswered[];
  retriedBy?: string;
  counts?: Partial<Record<ScopeStatus, number>>;
}

export interface RunPage extends RunState {
  nextCursor?: string;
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

export async function followPages<P extends { nextCursor?: string }>(
  read: (cursor?: string) => Promise<P>,
  join: (earlier: P, page: P) => P,
): Promise<P> {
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
    if (part.coverage.testedTransitions)
      known.coverage.testedTransitions = [...(known.coverage.testedTransitions ?? []), ...part.coverage.testedTransitions];
    known.coverage.untested = [...known.coverage.untested, ...part.coverage.untested];
  }
  return out;
}

export function joinDashboards(earlier: Dashboard, page: Dashboard): Dashboard {
  return { ...earlier, components: joinComponents(earlier.components, page.components), nextCursor: page.nextCursor };
}

function joinScope(earlier: RunScope, later: RunScope): RunScope {
  const joined: RunScope = { ...later, ...earlier };
  if (later.resultText !== undefined) joined.resultText = (earlier.resultText ?? "") + later.resultText;
  if (later.errorText !== undefined) joined.errorText = (earlier.errorText ?? "") + later.errorText;
  return joined;
}

export function joinRunPages(earlier: RunPage, page: RunPage): RunPage {
  const joined: RunPage = { ...earlier, nextCursor: page.nextCursor };
  if (page.unanswered) joined.unanswered = [...(earlier.unanswered ?? []), ...page.unanswered];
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

function parsedScope(scope: RunScope): RunScope {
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

export function finishedRun<R extends RunState>(run: R): R {
  return { ...run, project: run.project ? parsedScope(run.project) : null, components: run.components.map(parsedScope) };
}

export async function readAllRunPages(read: (cursor?: string) => Promise<RunPage>): Promise<RunState> {
  return finishedRun(await followPages(read, joinRunPages));
}

export async function readAllDashboard(read: (cursor?: string) => Promise<Dashboard>): Promise<Dashboard> {
  return followPages(read, joinDashboards);
}

export interface RunList {
  runs: RunPage[];
  nextCursor?: string;
}

export async function readAllRuns(read: (cursor?: string) => Promise<RunList>): Promise<RunState[]> {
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

export function readContinuingSensors(
  call: (args: Record<string, unknown>) => Promise<PipelineStatus>,
  components: string[],
): Promise<PipelineStatus> {
  return readAllSensors((cursor) =>
    call({ components, loops: [...CONTINUATION_LOOPS], ...(cursor === undefined ? {} : { cursor }) }),
  );
}

export function runScopes(run: RunState): RunScope[] {
  return run.project ? [run.project, ...run.components] : [...run.components];
}

export function continuationKeys(status: PipelineStatus): Set<string> {
  const keys = new Set<string>();
  for (const sensor of status.sensors) {
    if (sensor.state === "due" && (CONTINUATION_LOOPS as readonly string[]).includes(sensor.loop) && sensor.scope.key)
      keys.add(sensor.scope.key);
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
  return component.issues.filter(
    (issue) => issue.verdict === undefined && !!issue.needsDecision?.earlier && !!issue.needsDecision?.proposed,
  );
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
      detail:
        `${tested}/${transitions} tested` +
        (unmeasured > 0 ? `  ${unmeasured} not measured` : "") +
        (stale > 0 ? `  ${stale} outdated` : ""),
      tone: "accent",
    },
  ];
  if (withModeled)
    out.push({ label: "Modeled", value: modeled, total: components.length, detail: `${modeled}/${components.length}`, tone: "accent" });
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
      const detail = issue.property
        ? `✗ ${issue.property} broken${issue.summary ? `  ${issue.summary}` : ""}`
        : `✗ ${issue.summary || issue.kind}`;
      todos.push({ component: key, name, detail, action: "fix", issue: issue.id });
    }
    const named = new Set([...bugs, ...reversals(component)].map((i) => i.property).filter(Boolean));
    for (const property of component.properties) {
      if (property.state === "violated" && !named.has(property.name))
        todos.push({ component: key, name, detail: `✗ ${name} broken`, action: null });
    }
    for (const todo of componentTodos(component, continuing.has(key))) if (todo.action !== "fix") todos.push(todo);
  }
  return todos
    .map((todo, at) => ({ todo, at }))
    .sort((a, b) => (RANK[a.todo.action ?? "view"]! - RANK[b.todo.action ?? "view"]!) || a.at - b.at)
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
    if (last.step?.attempt !== undefined && last.step?.of !== undefined) text += `  ${last.step.attempt}/${last.step.of}`;
    if (last.startedAt !== undefined) text += `  ${elapsed(last.startedAt, now)}`;
    if (active.length > 1) text += `  +${active.length - 1}`;
    return { tone: "running", text };
  }
  if (newest && newest.status === "completed") {
    const done = newest.components.find((s) => s.status === "completed") ?? newest.project;
    if (done) return { tone: "success", text: `${scopeName(done)}  Completed` };
  }
  return undefined;
}
