// The pane's elements: plain element records the engine draws. Text carries its style
// ("bold", "dim", "error", "success", "warning", "accent"); a button may be drawn from
// segments, each with its own style.
import type { Element, Overview, ProjectState, Question, Run, RunScope, ViewState } from "../types/index.d.ts";
import {
  answersFor,
  barSegments,
  callsShown,
  componentSummaries,
  componentTodos,
  coverageState,
  DECLINED_NOTE,
  elapsed,
  FILTER_ABOVE,
  isActive,
  latestSkipped,
  matching,
  pickedIn,
  plainTodoLabel,
  positionLine,
  productBugs,
  projectSummaries,
  retryLabel,
  reversals,
  skippedLine,
  statusOf,
  VISIBLE_FOLDERS,
  widgetTodos,
  type Summary,
  type Todo,
} from "./tavix.ts";

type Segment = { text: string; style?: string };

export const text = (value: string, style?: string): Element => ({ kind: "text", value, ...(style ? { style } : {}) });
export const button = (label: string, action: string, arg = "", extra: Record<string, unknown> = {}): Element => ({
  kind: "button",
  label,
  action,
  arg,
  ...extra,
});
const row = (...children: Element[]): Element => ({ kind: "row", children });
const segmented = (segments: Segment[], action: string, arg: string, extra: Record<string, unknown> = {}): Element =>
  button(segments.map((s) => s.text).join(""), action, arg, { segments, ...extra });

const pad = (value: string, width: number) => {
  const chars = [...value];
  const clipped = chars.length > width ? `${chars.slice(0, Math.max(0, width - 1)).join("")}…` : value;
  return clipped + " ".repeat(Math.max(0, width - [...clipped].length));
};

export const MIN_COLUMNS_WIDTH = 64;

// The Overview's three columns of the body minus 4: 30 % (at least 20), 40 % (at least 24)
// and the rest (at least 16); none when the body is narrower than 64.
export function columnWidths(body: number): [number, number, number] | undefined {
  if (body < MIN_COLUMNS_WIDTH) return undefined;
  const inner = body - 4;
  const first = Math.max(20, Math.floor(inner * 0.3));
  const second = Math.max(24, Math.floor(inner * 0.4));
  return [first, second, Math.max(16, inner - first - second)];
}

const toneStyle = (tone: Summary["tone"]) => tone;

export function summaryRow(s: Summary): Element {
  const { filled, empty } = barSegments(s.value, s.total);
  return {
    kind: "text",
    value: `${pad(s.label, 12)}${"█".repeat(filled)}${"░".repeat(empty)}  ${s.detail}`,
    segments: [
      { text: pad(s.label, 12) },
      { text: "█".repeat(filled), style: toneStyle(s.tone) },
      { text: "░".repeat(empty), style: "dim" },
      { text: `  ${s.detail}` },
    ],
  };
}

function scopeLine(scope: RunScope, now: number, withName: boolean): string {
  const parts = withName ? [scope.component ?? "Project", scope.message] : [scope.message];
  if (scope.step?.kind === "attempt") parts.push(`${scope.step.attempt}/${scope.step.of}`);
  if (scope.startedAt !== null) parts.push(elapsed(scope.startedAt, now));
  return parts.join("  ");
}

function runningOf(runs: Run[], key: string): Array<{ run: Run; scope: RunScope }> {
  return runs.flatMap((run) => run.components.filter((s) => s.component === key && isActive(s)).map((scope) => ({ run, scope })));
}

function projectRunning(runs: Run[], now: number): Element[] {
  return runs
    .filter((run) => run.project && isActive(run.project))
    .map((run) => row(text(scopeLine(run.project!, now, true)), button("Cancel", "cancel-run", run.runId)));
}

export function questionCard(questions: Question[]): Element[] {
  const oldest = questions[0];
  if (!oldest) return [];
  const q = oldest.question;
  const out: Element[] = [
    text(`${q.loop} ${q.scope} wants to reach outside its copy of the repository`, "bold warning"),
    text(`Command  ${q.written}`),
    text(`Folder   ${q.folder}`),
  ];
  for (const { answer, label } of answersFor(q.choices)) out.push(button(label, "answer", `${oldest.requestId}/${answer}`));
  if (questions.length > 1) out.push(text(`${questions.length - 1} more waiting`, "dim"));
  return out;
}

export function skippedCard(runs: Run[], view: ViewState): Element[] {
  const skipped = latestSkipped(runs);
  if (!skipped) return [];
  const own = view.skipped.runId === skipped.runId;
  const checked = own ? view.skipped.checked : [];
  const filter = own ? view.skipped.filter : "";
  const shown = matching(skipped.unanswered, filter);
  const top = own ? Math.min(view.skipped.top ?? 0, Math.max(0, shown.length - VISIBLE_FOLDERS)) : 0;
  const out: Element[] = [text(`${skippedLine(skipped.unanswered)}, so its calls there were refused`, "bold warning")];
  if (skipped.unanswered.length > FILTER_ABOVE) out.push({ kind: "input", label: "Filter", submit: "Filter", action: "folder-filter", value: filter });
  for (const entry of shown.slice(top, top + VISIBLE_FOLDERS)) {
    out.push(button(`${checked.includes(entry.folder) ? "[x]" : "[ ]"} ${entry.folder}`, "folder", entry.folder));
    const { calls, more } = callsShown(entry);
    for (const call of calls) out.push(text(`    ${call}`, "dim"));
    if (more > 0) out.push(text(`    +${more} more`, "dim"));
  }
  const position = positionLine(top, shown.length, checked.length);
  if (position) out.push(row(text(position, "dim"), button("Earlier", "folders-scroll", "up"), button("Later", "folders-scroll", "down")));
  const picked = pickedIn(skipped.unanswered, checked).length;
  out.push(row(button("Check all shown", "folders-all"), button(retryLabel(picked), "retry-folders", "", { primary: true })));
  out.push(text(DECLINED_NOTE, "dim"));
  return out;
}

// The tone of a component: bugs or broken properties, else modeled, else plain.
export function componentTone(o: Overview): "error" | "success" | "plain" {
  const s = statusOf(o);
  if (s.bugs > 0 || s.failing > 0) return "error";
  return o.model ? "success" : "plain";
}

export function componentDetail(o: Overview, runs: Run[], now: number): string {
  const running = runningOf(runs, o.component.key)[0];
  if (running) return scopeLine(running.scope, now, false);
  if (!o.model) return "Not modeled";
  const s = statusOf(o);
  const state = coverageState(o);
  const coverage = state === "current" ? `${s.tested}/${s.transitions}` : state === "stale" ? "Coverage outdated" : "Not measured";
  return `${s.holding}/${s.holding + s.failing + s.pending}  ${coverage}`;
}

function componentButton(o: Overview, runs: Run[], now: number, extra: Record<string, unknown> = {}): Element {
  const tone = componentTone(o);
  return segmented(
    [
      { text: pad(o.component.name, 20), ...(tone === "plain" ? {} : { style: tone }) },
      { text: `  ${componentDetail(o, runs, now)}`, style: "dim" },
    ],
    "open",
    o.component.key,
    extra,
  );
}

// The button that starts a to-do, by its action.
function todoButton(todo: Todo, label: string, extra: Record<string, unknown> = {}): Element {
  switch (todo.action) {
    case "fix":
      return button(label, "fix", `${todo.component}/${todo.issue ?? ""}`, extra);
    case "decide":
      return button(label, "decide", todo.component, extra);
    case "model":
    case "update":
    case "tests":
      return button(label, todo.action, todo.component, extra);
    default:
      return button(label, "open", todo.component, extra);
  }
}

function overviewTodos(shown: Overview[], project: ProjectState, runs: Run[]): Element[] {
  const idle = shown.filter((o) => runningOf(runs, o.component.key).length === 0);
  const continuing = new Set(project.continuing);
  const broken: Element[] = [];
  const seen = new Set<string>();
  const rest: Element[] = [];
  for (const todo of widgetTodos(shown, continuing)) {
    if (todo.action === null) {
      if (!seen.has(todo.component)) broken.push(button("→ View", "open", todo.component));
      seen.add(todo.component);
    }
  }
  for (const o of idle)
    for (const todo of componentTodos(o, continuing.has(o.component.key))) rest.push(todoButton(todo, `${pad(todo.name, 18)}  → ${plainTodoLabel(todo, o)}`));
  const all = [...broken, ...rest];
  return all.length > 0 ? all : [text("✓ Nothing to do", "success")];
}

function componentView(o: Overview | undefined, project: ProjectState, view: ViewState, now: number): Element[] {
  if (!o) return [text("Component no longer exists.")];
  const key = o.component.key;
  const running = runningOf(view.runs, key);
  const todos = componentTodos(o, project.continuing.includes(key));
  const out: Element[] = [];
  const head: Element[] = [
    button("‹", "back", "", { focus: true }),
    text(o.component.name, "bold"),
    text(o.model ? (o.model.standing ?? "up to date") : "not modeled", "dim"),
  ];
  const first = running.length === 0 ? todos.find((t) => t.action !== "fix" && t.action !== "decide") : undefined;
  if (first) head.push(todoButton(first, plainTodoLabel(first, o)));
  out.push(row(...head));
  for (const { run, scope } of running)
    out.push(row(text(scopeLine(scope, now, true)), button("Cancel", "cancel-run", `${run.runId}/${key}`, { hotkey: "x" })));
  if (o.model) out.push(...componentSummaries(o).map(summaryRow));
  if (running.length === 0) {
    if (todos.length === 0) out.push(text("✓ Nothing to do", "success"));
    for (const todo of todos) out.push(todoButton(todo, `${todo.detail}  → ${plainTodoLabel(todo, o)}`));
  }
  if (!o.model) return out;
  const s = statusOf(o);
  const section = (id: string, title: string) => {
    const open = view.open.includes(id);
    out.push(button(`${open ? "▾" : "▸"} ${title}`, "toggle", id));
    return open;
  };
  if (section(`${key}:properties`, `Properties  ${s.holding}/${o.properties.length}`)) {
    for (const p of o.properties) {
      const id = `${key}/property/${p.name}`;
      const mark = p.state === "holds" ? "✓" : p.state === "violated" ? "✗" : " ";
      out.push(button(`${mark} ${p.name}`, "property", id, p.state === "violated" ? { style: "error" } : {}));
      if (view.open.includes(id)) {
        const definition = view.definitions[id];
        out.push(definition === undefined ? text("Reading…", "dim") : { kind: "code", language: "tavix", value: definition });
      }
    }
  }
  const choosing = view.selectingTests === key;
  if (section(`${key}:coverage`, `Tests  ${s.tested}/${s.transitions}`) || choosing) {
    if (choosing) {
      for (const t of o.coverage.untested)
        out.push(button(`${view.selectedTransitions.includes(t.fingerprint) ? "[x]" : "[ ]"} ${t.title}`, "test-gap", t.fingerprint));
      out.push(button("Improve tests", "run-tests", key, { primary: true, hotkey: "t" }));
    } else {
      for (const t of o.coverage.untested) out.push(text(t.title, "dim"));
    }
  }
  if (section(`${key}:bugs`, `Bugs  ${s.bugs} open`)) {
    for (const r of reversals(o)) {
      const d = r.needsDecision!;
      out.push(
        row(
          button("Keep as a bug", "settle", `${r.id}/earlier`),
          button("Accept new verdict", "settle", `${r.id}/proposed`),
          text(`? ${r.property ?? r.kind}  ${d.earlier!.summary}`),
        ),
      );
      out.push(text(`  Triage now says ${d.proposed!.verdict}: ${d.proposed!.summary}`, "dim"));
    }
    for (const b of productBugs(o)) out.push(text(`✗ ${b.property ?? b.kind}  ${b.summary}`, "error"));
  }
  return out;
}

export function pane(project: ProjectState, view: ViewState, questions: Question[], width = 120, now = Date.now()): Element[] {
  const out: Element[] = [...questionCard(questions), ...skippedCard(view.runs, view)];
  if (project.phase !== "ready") {
    out.push(project.phase === "failed" ? text(project.problem, "error") : text("Reading Tavix…"));
    return out;
  }
  const left: Element[] =
    view.component === null ? [button("Overview", "tab", "overview", { hotkey: "o" }), button("Project", "tab", "project", { hotkey: "p" })] : [];
  left.push(
    view.baseEditing ? { kind: "input", label: "Base", submit: "Set", action: "set-base", value: project.base } : button(`Base ${project.base}`, "base"),
  );
  out.push({ kind: "bar", children: left, right: [button("Refresh", "refresh", "", { hotkey: "h" }), button("Close", "close", "", { dismiss: true })] });

  const overviews = Object.values(project.overviews);
  if (view.component !== null) return [...out, ...componentView(project.overviews[view.component], project, view, now)];

  if (view.tab === "project") {
    out.push(...projectRunning(view.runs, now));
    out.push(...projectSummaries(overviews).map(summaryRow));
    out.push(text("Components", "bold"));
    overviews.forEach((o, i) => out.push(componentButton(o, view.runs, now, i === 0 ? { focus: true } : {})));
    return out;
  }

  const shown = overviews.filter((o) => project.active.includes(o.component.key));
  out.push(button("Review branch", "review", "", { hotkey: "r", primary: true }));
  out.push(...projectRunning(view.runs, now));
  const summary = [text("Summary", "bold"), ...projectSummaries(shown).map(summaryRow)];
  const components = [text("Components", "bold"), ...shown.map((o, i) => componentButton(o, view.runs, now, i === 0 ? { focus: true } : {}))];
  const todos = overviewTodos(shown, project, view.runs);
  if (shown.length === 0 && todos[0]?.kind === "button") todos[0] = { ...todos[0], focus: true };
  const todo = [text("Todo", "bold"), ...todos];
  const widths = columnWidths(width);
  if (widths) out.push({ kind: "columns", widths, children: [summary, components, todo] });
  else out.push(...summary, ...components, ...todo);
  return out;
}
