// The dashboard widget and pane as plain lines, drawn from the shared project model.
import { widgetTodos, projectSummaries, barSegments, runStatus, statusOf, coverageState, type Component, type RunState, type Summary, type WidgetTodo } from "./shared/model.ts";
import {
  componentSummaries,
  componentTodos,
  productBugs,
  reversals,
  reversalLine,
  type Dashboard,
} from "./shared/model.ts";
import { latestSkipped, type Question } from "./shared/folders.ts";

export type Tone = "accent" | "dim" | "error" | "success";
export type Line = Array<{ text: string; tone?: Tone }>;



export const BRAND_COLOURS = { running: [167, 152, 215], error: [220, 50, 47], success: [38, 166, 91] } as const;

export function brand(tone: keyof typeof BRAND_COLOURS): string {
  const [r, g, b] = BRAND_COLOURS[tone];
  return `\x1b[1;3;38;2;${r};${g};${b}mTavix\x1b[0m`;
}

export function clip(text: string, width: number): string {
  const chars = [...text];
  return chars.length <= width ? text : `${chars.slice(0, Math.max(0, width - 1)).join("")}…`;
}

export function pad(text: string, width: number): string {
  const clipped = clip(text, width);
  return clipped + " ".repeat(Math.max(0, width - [...clipped].length));
}

export function summaryLine(summary: Summary): string {
  const { filled, empty } = barSegments(summary.value, summary.total);
  return `${pad(summary.label, 12)}${"█".repeat(filled)}${"░".repeat(empty)}  ${summary.detail}`;
}

export function todoLabel(todo: WidgetTodo, component?: Component): string {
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

export function metricsLine(component: Component, runs: RunState[], now: number): string {
  const active = runs.flatMap((r) => [r.project, ...r.components]).find(
    (s) => s && s.component === component.component.key && (s.status === "queued" || s.status === "running"),
  );
  const name = pad(component.component.name, 20);
  if (active) return `${name}  ${active.message}`;
  if (!component.model) return `${name}  Not modeled`;
  const s = statusOf(component);
  const coverage = coverageState(component);
  const shown = coverage === "current" ? `${s.tested}/${s.transitions}` : coverage === "stale" ? "Coverage outdated" : "Not measured";
  return `${name}  ${pad(`${s.holding}/${s.holding + s.failing + s.pending}`, 5)}   ${shown}`;
}

export interface WidgetInput {
  base: string | undefined;
  components: Component[];
  runs: RunState[];
  continuing: Set<string>;
  now: number;
}

export function widgetLines(input: WidgetInput): string[] {
  const lines = [` Tavix  Base ${input.base ?? "none"}  /tavix`];
  const status = runStatus(input.runs, input.now);
  if (status?.tone === "running") lines.push(`Running  ${status.text}`);
  lines.push("Summary", ...projectSummaries(input.components).map(summaryLine));
  lines.push("Components", ...input.components.map((c) => metricsLine(c, input.runs, input.now)));
  const todos = widgetTodos(input.components, input.continuing);
  lines.push("Todo");
  if (todos.length === 0) lines.push("✓ Nothing to do");
  for (const todo of todos.slice(0, 5)) {
    const component = input.components.find((c) => c.component.key === todo.component);
    lines.push(`${clip(todo.name, 18)}  → ${todoLabel(todo, component)}`);
  }
  if (todos.length > 5) lines.push(`▸ ${todos.length - 5} more`);
  return lines;
}

// ---- the dashboard pane -------------------------------------------------------------------

export interface PaneData {
  dashboard: Dashboard;
  activeKeys: string[];
  base: string;
  runs: RunState[];
  continuing: string[];
  questions?: Question[];
}

export interface PaneState {
  tab: "overview" | "project";
  selected: number;
  overviewColumn: "components" | "todos";
  overviewComponent: number;
  overviewTodo: number;
  componentKey: string | null;
  componentCursor: number;
  expanded: Set<"properties" | "tests" | "bugs">;
  selectingTests: boolean;
  testCursor: number;
  selectedTransitions: string[];
}

export type PaneAction =
  | { kind: "close" }
  | { kind: "refresh" }
  | { kind: "base" }
  | { kind: "review" }
  | { kind: "cancel"; runId: string; component?: string }
  | { kind: "model" | "update"; component: string }
  | { kind: "fix"; component: string; issue?: string }
  | { kind: "tests"; component: string; transitions: string[] }
  | { kind: "settle"; issue: string; keep: "earlier" | "proposed" }
  | { kind: "folders" };

export const WIDE_PANE = 118;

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

function shownComponents(data: PaneData, state: PaneState): Component[] {
  const all = data.dashboard.components;
  return state.tab === "overview" ? all.filter((c) => data.activeKeys.includes(c.component.key)) : all;
}

function activeScopeOf(data: PaneData, key: string) {
  return data.runs.flatMap((r) => r.components.map((s) => ({ run: r, scope: s }))).find(
    ({ scope }) => scope.component === key && (scope.status === "queued" || scope.status === "running"),
  );
}

export function paneTodoLabel(todo: WidgetTodo, component?: Component): string {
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
      return component ? "View" : "View";
  }
}

const clamp = (n: number, count: number) => Math.max(0, Math.min(Math.max(0, count - 1), n));

function startTodo(todo: WidgetTodo, data: PaneData, state: PaneState): { state: PaneState; action?: PaneAction } {
  if (activeScopeOf(data, todo.component)) return { state };
  switch (todo.action) {
    case "model":
    case "update":
      return { state, action: { kind: todo.action, component: todo.component } };
    case "fix":
      return { state, action: { kind: "fix", component: todo.component, issue: todo.issue } };
    case "decide":
      return { state: { ...state, componentKey: todo.component, expanded: new Set(["bugs"]) } };
    case "tests":
      return { state: { ...state, componentKey: todo.component, selectingTests: true, expanded: new Set(["tests"]) } };
    default:
      return { state: { ...state, componentKey: todo.component } };
  }
}

export function paneKey(data: PaneData, state: PaneState, key: string): { state: PaneState; action?: PaneAction } {
  const questions = data.questions ?? [];
  const foldersWait = questions.length > 0 || latestSkipped(data.runs) !== undefined;
  if (key === "s" && foldersWait) return { state, action: { kind: "folders" } };
  if (key === "escape") {
    if (state.selectingTests) return { state: { ...state, selectingTests: false } };
    if (state.componentKey) return { state: { ...state, componentKey: null } };
    return { state, action: { kind: "close" } };
  }
  if (key === "h") return { state, action: { kind: "refresh" } };
  if (key === "b") return { state, action: { kind: "base" } };

  if (state.componentKey) {
    const component = data.dashboard.components.find((c) => c.component.key === state.componentKey);
    if (!component) return { state };
    if (key === "o" || key === "p") return { state: { ...state, componentKey: null, tab: key === "o" ? "overview" : "project" } };
    const running = activeScopeOf(data, component.component.key);
    if (key === "x" && running) return { state, action: { kind: "cancel", runId: running.run.runId, component: component.component.key } };
    if (!component.model) return key === "m" ? { state, action: { kind: "model", component: component.component.key } } : { state };
    if (state.selectingTests) {
      const untested = component.coverage.untested;
      if (key === "up" || key === "down")
        return { state: { ...state, testCursor: clamp(state.testCursor + (key === "up" ? -1 : 1), untested.length) } };
      if (key === "space" || key === "return") {
        const fp = untested[state.testCursor]?.fingerprint;
        if (!fp) return { state };
        const chosen = state.selectedTransitions.includes(fp)
          ? state.selectedTransitions.filter((f) => f !== fp)
          : [...state.selectedTransitions, fp];
        return { state: { ...state, selectedTransitions: chosen } };
      }
      if (key === "t" && state.selectedTransitions.length > 0)
        return {
          state: { ...state, selectingTests: false },
          action: { kind: "tests", component: component.component.key, transitions: state.selectedTransitions },
        };
      return { state };
    }
    const sections = ["properties", "tests", "bugs"] as const;
    if (key === "1" || key === "2" || key === "3") return { state: { ...state, componentCursor: Number(key) - 1 } };
    if (key === "up" || key === "down")
      return { state: { ...state, componentCursor: clamp(state.componentCursor + (key === "up" ? -1 : 1), sections.length) } };
    if (key === "return") {
      const section = sections[state.componentCursor]!;
      if (section === "tests" && !running) return { state: { ...state, selectingTests: true, testCursor: 0, selectedTransitions: [] } };
      const expanded = new Set(state.expanded);
      if (expanded.has(section)) expanded.delete(section);
      else expanded.add(section);
      return { state: { ...state, expanded } };
    }
    const shown = reversals(component)[0];
    if ((key === "k" || key === "a") && shown && state.expanded.has("bugs"))
      return { state, action: { kind: "settle", issue: shown.id, keep: key === "k" ? "earlier" : "proposed" } };
    if (key === "t" && !running) return { state: { ...state, selectingTests: true, testCursor: 0, selectedTransitions: [] } };
    const todo = componentTodos(component, data.continuing.includes(component.component.key)).find(
      (t) => (key === "m" && t.action === "model") || (key === "u" && t.action === "update") || (key === "f" && t.action === "fix"),
    );
    if (todo) return startTodo(todo, data, state);
    return { state };
  }

  if (key === "o" || key === "p") return { state: { ...state, tab: key === "o" ? "overview" : "project", selected: 0 } };
  if (key === "r") return { state, action: { kind: "review" } };
  const components = shownComponents(data, state);
  const todos = widgetTodos(components.filter((c) => !activeScopeOf(data, c.component.key)), new Set(data.continuing));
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

// ---- lines --------------------------------------------------------------------------------


function summarySegments(s: Summary): Line {
  const { filled, empty } = barSegments(s.value, s.total);
  return [{ text: pad(s.label, 12) }, { text: "█".repeat(filled), tone: s.tone === "accent" ? "accent" : s.tone }, { text: "░".repeat(empty), tone: "dim" }, { text: `  ${s.detail}` }];
}

function metrics(data: PaneData, c: Component): Line {
  const running = activeScopeOf(data, c.component.key);
  const name = pad(c.component.name, 20);
  if (running) return [{ text: `${name}  ${running.scope.message}` }];
  if (!c.model) return [{ text: `${name}  Not modeled`, tone: "dim" }];
  const s = statusOf(c);
  const coverage = coverageState(c);
  const shown = coverage === "current" ? `${s.tested}/${s.transitions}` : coverage === "stale" ? "Coverage outdated" : "Not measured";
  const bad = s.bugs > 0 || s.failing > 0;
  return [{ text: `${name}  ${pad(`${s.holding}/${s.holding + s.failing + s.pending}`, 5)}   ${pad(shown, 17)}  ${bad ? "✗" : "✓"}`, tone: bad ? "error" : "success" }];
}

export function paneLines(data: PaneData, state: PaneState, width: number): Line[] {
  const questions = data.questions ?? [];
  const skippedRun = latestSkipped(data.runs) !== undefined;
  const header: Line = [
    { text: "Tavix", tone: "accent" },
    { text: "  [O]verview", tone: state.tab === "overview" && !state.componentKey ? "accent" : undefined },
    { text: "  [P]roject", tone: state.tab === "project" && !state.componentKey ? "accent" : undefined },
    { text: `  [B]ase ${data.base}  Refres[h]` },
  ];
  if (skippedRun) header.push({ text: "  [S]kipped folders" });
  else if (questions.length > 0) header.push({ text: "  [S] Answer a folder question" });
  const lines: Line[] = [header, []];

  if (state.componentKey) {
    const c = data.dashboard.components.find((x) => x.component.key === state.componentKey);
    if (!c) return [...lines, [{ text: "Component no longer exists." }]];
    const standing = c.model ? (c.model.standing ?? "up to date") : "not modeled";
    lines.push([{ text: `‹  ${c.component.name}  ` }, { text: standing, tone: "dim" }]);
    if (c.model) for (const s of componentSummaries(c)) lines.push(summarySegments(s));
    const running = activeScopeOf(data, c.component.key);
    if (!running) {
      const todos = componentTodos(c, data.continuing.includes(c.component.key));
      lines.push([{ text: "Todo" }]);
      if (todos.length === 0) lines.push([{ text: "✓ Nothing to do", tone: "success" }]);
      for (const action of [...new Set(todos.map((t) => t.action))]) lines.push([{ text: `→ ${paneTodoLabel({ ...todos.find((t) => t.action === action)! })}` }]);
    }
    if (c.model) {
      const mark = (s: "properties" | "tests" | "bugs") => (state.expanded.has(s) || (s === "tests" && state.selectingTests) ? "▾" : "▸");
      const s = statusOf(c);
      lines.push([{ text: `${mark("properties")} Properties  ${s.holding}/${c.properties.length}` }]);
      if (state.expanded.has("properties"))
        for (const p of c.properties.slice(0, 8)) lines.push([{ text: `  ${p.state === "holds" ? "✓" : p.state === "violated" ? "✗" : " "} ${p.name}` }]);
      lines.push([{ text: `${mark("tests")} Tests  ${s.tested}/${s.transitions}` }]);
      if (state.selectingTests)
        c.coverage.untested.forEach((t, i) =>
          lines.push([{ text: `${i === state.testCursor ? "›" : " "} ${state.selectedTransitions.includes(t.fingerprint) ? "[x]" : "[ ]"} ${t.title}` }]),
        );
      else if (state.expanded.has("tests")) for (const t of c.coverage.untested.slice(0, 8)) lines.push([{ text: `  ${t.title}` }]);
      lines.push([{ text: `${mark("bugs")} Bugs  ${productBugs(c).length + reversals(c).length}` }]);
      if (state.expanded.has("bugs")) {
        for (const r of reversals(c)) lines.push([{ text: `  ${reversalLine(r)}` }]);
        for (const b of productBugs(c)) lines.push([{ text: `  ${b.property ?? b.kind}  ${b.summary}`, tone: "error" }]);
      }
    }
    const help = state.selectingTests
      ? "↑↓ Select  [Space] Toggle  Improve [T]ests  [Esc] Back"
      : c.model
        ? `↑↓ Select  [Enter] Expand${state.expanded.has("bugs") && reversals(c).length > 0 ? "  [K]eep as a bug  [A]ccept" : ""}  [Esc] Back`
        : "[M]odel  [Esc] Back";
    return [...lines, [], [{ text: help, tone: "dim" }]];
  }

  const components = shownComponents(data, state);
  const summaries = (state.tab === "overview" ? projectSummaries(components) : projectSummaries(data.dashboard.components)).map(summarySegments);
  const rows = components.map((c, i): Line => [{ text: i === state.selected && state.overviewColumn === "components" ? "› " : "  " }, ...metrics(data, c)]);
  const todos = widgetTodos(components.filter((c) => !activeScopeOf(data, c.component.key)), new Set(data.continuing));
  const todoLines: Line[] =
    todos.length === 0
      ? [[{ text: "✓ Nothing to do", tone: "success" }]]
      : todos.map((t, i): Line => [{ text: `${state.tab === "overview" && state.overviewColumn === "todos" && i === state.overviewTodo ? "› " : "  "}${pad(t.name, 18)}  → ${paneTodoLabel(t)}` }]);
  if (state.tab === "overview") {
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
    lines.push(...summaries, [{ text: "Components" }], ...rows, [], [{ text: "↑↓ Select  [Enter] Open  [Esc] Close", tone: "dim" }]);
  }
  return lines;
}

// The lines fitted to the panel: each clipped with "…" and padded with blanks.
export function fitted(lines: Line[], width: number): string[] {
  const w = Math.max(20, width - 2);
  return lines.map((line) => pad(line.map((s) => s.text).join(""), w));
}
