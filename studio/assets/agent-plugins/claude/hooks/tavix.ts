// Operator calls through Claude Code's own connection to "tavix-studio", page joins, the
// review base and changed paths, and the pure rules the pane and status line use. Claude Code
// loads nothing from outside this folder, so these repeat the shared plug-in rules.
import type { Dashboard, Engine, IssueBrief, Overview, Question, Run, RunScope, Unanswered } from "../types/index.d.ts";

export const SERVER = "tavix-studio";
export const NOT_CONNECTED =
  "Tavix Studio isn't connected. Run tavix-studio connect claude, then start a new Claude Code session.";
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
  if (error instanceof StudioCallError && error.hint !== undefined)
    return error.message.slice(0, error.message.length - HINT_LINE.length - error.hint.length);
  return error instanceof Error ? error.message : String(error);
}

export async function call(engine: Engine, tool: string, args: Record<string, unknown>, model = engine.model()): Promise<any> {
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
    if (part.coverage.testedTransitions)
      known.coverage.testedTransitions = [...(known.coverage.testedTransitions ?? []), ...part.coverage.testedTransitions];
    known.coverage.untested = [...known.coverage.untested, ...part.coverage.untested];
  }
  return { ...earlier, components, nextCursor: page.nextCursor };
}

function joinScope(a: RunScope, b: RunScope): RunScope {
  const joined: RunScope = { ...b, ...a };
  if (b.resultText !== undefined) joined.resultText = (a.resultText ?? "") + b.resultText;
  if (b.errorText !== undefined) joined.errorText = (a.errorText ?? "") + b.errorText;
  return joined;
}

export function joinRuns(a: Run, b: Run): Run {
  const joined: Run = { ...a, nextCursor: b.nextCursor };
  if (b.unanswered) joined.unanswered = [...(a.unanswered ?? []), ...b.unanswered];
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

function parsed(scope: RunScope): RunScope {
  const out = { ...scope };
  if (out.resultText !== undefined) (out.result = JSON.parse(out.resultText)), delete out.resultText;
  if (out.errorText !== undefined) (out.error = JSON.parse(out.errorText)), delete out.errorText;
  return out;
}

export function finished(run: Run): Run {
  return { ...run, project: run.project ? parsed(run.project) : null, components: run.components.map(parsed) };
}

export function api(engine: Engine) {
  const withCursor = (args: Record<string, unknown>, cursor?: string) => (cursor === undefined ? args : { ...args, cursor });
  return {
    dashboard: (selection: { paths?: string[]; components?: string[] } = {}) =>
      followPages<Dashboard>((cursor) => call(engine, "read_project_dashboard", withCursor({ ...selection }, cursor)), joinDashboards),
    runs: async (): Promise<Run[]> => {
      const all = await followPages<{ runs: Run[]; nextCursor?: string }>(
        (cursor) => call(engine, "read_project_runs", withCursor({}, cursor)),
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
    run: (runId: string, cursor?: string): Promise<Run> => call(engine, "read_run", withCursor({ runId }, cursor)),
    questions: async (): Promise<Question[]> => ((await call(engine, "read_questions", {})) as { questions?: Question[] }).questions ?? [],
    continuing: async (components: string[]): Promise<string[]> => {
      if (components.length === 0) return [];
      const status = await followPages<{ sensors: Array<{ loop: string; scope: { key?: string }; state: string }>; nextCursor?: string }>(
        (cursor) => call(engine, "read_pipeline_status", withCursor({ components, loops: ["checker", "triage", "coverage"] }, cursor)),
        (a, b) => ({ sensors: [...a.sensors, ...b.sensors], nextCursor: b.nextCursor }),
      );
      return [...new Set(status.sensors.filter((s) => s.state === "due" && s.scope.key).map((s) => s.scope.key!))];
    },
  };
}

// ---- rules ------------------------------------------------------------------------------

export function productBugs(o: Overview): IssueBrief[] {
  return o.issues.filter((i) => i.verdict === "product-bug");
}

export function reversals(o: Overview): IssueBrief[] {
  return o.issues.filter((i) => i.verdict === undefined && !!i.needsDecision?.earlier && !!i.needsDecision?.proposed);
}

export function statusLine(o: Overview): string {
  const name = o.component.name;
  if (!o.model) return `${name}  not modeled`;
  const count = (state: string) => o.properties.filter((p) => p.state === state).length;
  const bugs = productBugs(o).length + reversals(o).length;
  let line = name + (o.model.standing ? ` ${o.model.standing}` : "");
  line += `  ✓ ${count("holds")}/${o.properties.length}  tested ${o.coverage.tested}/${o.coverage.transitions}`;
  if (bugs > 0) line += `  ${bugs} ${bugs === 1 ? "bug" : "bugs"}`;
  return line;
}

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
  return list.length === 1
    ? `Skipped 1 folder (${folders}) because nobody answered`
    : `Skipped ${list.length} folders (${folders}) because nobody answered`;
}

export function retryToast(picked: number, listed: number): string {
  const others = picked < listed ? "; the others stay declined" : "";
  return picked === 1 ? `Trying again with 1 folder${others}.` : `Trying again with ${picked} folders${others}.`;
}

export const ANSWER_LABELS: Record<string, string> = {
  once: "Allow this folder for this session",
  run: "Allow all commands in this session",
  reject: "Decline this folder for this session",
};
export const ANSWER_TOASTS: Record<string, string> = {
  once: "Allowed.",
  run: "Allowed for the rest of this session.",
  reject: "Declined.",
};

const scopeName = (s: RunScope) => s.component ?? "Project";
const elapsed = (from: number, now: number) => {
  const s = Math.max(0, Math.floor((now - from) / 1000));
  return `${Math.floor(s / 60)}m${String(s % 60).padStart(2, "0")}s`;
};

// The status line (runs newest first), the first rule that applies.
export function statusText(runs: Run[], questions: Question[], lastEdit: string | undefined, now: number): string | undefined {
  const oldest = questions[0];
  if (oldest) return `${oldest.question.scope}  Waiting for you: wants to reach ${oldest.question.folder}  — /tavix to answer`;
  const newest = runs[0];
  const scopes = (r: Run) => (r.project ? [r.project, ...r.components] : r.components);
  const failed = newest ? scopes(newest).find((s) => s.status === "failed") : undefined;
  if (failed) return `${scopeName(failed)}  Failed  ${failed.message}`;
  const active = runs.flatMap(scopes).filter((s) => s.status === "queued" || s.status === "running");
  if (active.length > 0) {
    const last = active.reduce((a, b) => ((b.startedAt ?? 0) > (a.startedAt ?? 0) ? b : a));
    let text = `${scopeName(last)}  ${last.message}`;
    if (last.step?.attempt !== undefined && last.step?.of !== undefined) text += `  ${last.step.attempt}/${last.step.of}`;
    if (last.startedAt !== undefined) text += `  ${elapsed(last.startedAt, now)}`;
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

// Only the person answers a run's question or retries it with folders: the agent's own
// calls are refused unless the pane's own button is sending that very call.
export function guard(
  tool: string,
  input: Record<string, unknown>,
  sending: { answers: Set<string>; retries: Set<string> },
): string | undefined {
  if (tool === "mcp__tavix-studio__answer_question" && !sending.answers.has(String(input.requestId)))
    return "Only the person answers a run's question, with the buttons in /tavix or in Tavix Studio.";
  if (tool === "mcp__tavix-studio__retry_with_folders" && !sending.retries.has(String(input.runId)))
    return "Only the person retries a run with folders, with the checklist in /tavix or in Tavix Studio.";
  return undefined;
}

export const USAGE = "Use /tavix, /tavix setup, /tavix review, /tavix folders, or /tavix base <ref>.";
export const SETUP_TEXT = "Set up this project with the Tavix Studio skill.";
export const REVIEW_TEXT = "Run a /tavix review of the current branch with the Tavix Studio skill.";
