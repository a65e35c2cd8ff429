// The dashboard widget above the prompt, the status brand, and the dashboard pane, whose views
// and keys are the shared ones (shared/model.ts).
import {
  barSegments,
  clip,
  coverageState,
  pad,
  paneLines as sharedPaneLines,
  plainTodoLabel,
  projectSummaries,
  runStatus,
  statusOf,
  widgetTodos,
  type Component,
  type Line,
  type PaneData,
  type PaneState,
  type RunState,
  type Summary,
} from "./shared/model.ts";

export { fitted, initialPane, paneKey, type Line, type PaneAction, type PaneData, type PaneState } from "./shared/model.ts";

export const BRAND_COLOURS = { running: [167, 152, 215], error: [220, 50, 47], success: [38, 166, 91] } as const;

export function brand(tone: keyof typeof BRAND_COLOURS): string {
  const [r, g, b] = BRAND_COLOURS[tone];
  return `\x1b[1;3;38;2;${r};${g};${b}mTavix\x1b[0m`;
}

export function paneLines(data: PaneData, state: PaneState, width: number): Line[] {
  return sharedPaneLines(data, state, width, "pi");
}

export function summaryLine(summary: Summary): string {
  const { filled, empty } = barSegments(summary.value, summary.total);
  return `${pad(summary.label, 12)}${"█".repeat(filled)}${"░".repeat(empty)}  ${summary.detail}`;
}

export function metricsLine(component: Component, runs: RunState[]): string {
  const active = runs
    .flatMap((r) => [r.project, ...r.components])
    .find((s) => s && s.component === component.component.key && (s.status === "queued" || s.status === "running"));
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
  lines.push("Components", ...input.components.map((c) => metricsLine(c, input.runs)));
  const todos = widgetTodos(input.components, input.continuing);
  lines.push("Todo");
  if (todos.length === 0) lines.push("✓ Nothing to do");
  for (const todo of todos.slice(0, 5)) {
    const component = input.components.find((c) => c.component.key === todo.component);
    lines.push(`${clip(todo.name, 18)}  → ${plainTodoLabel(todo, component)}`);
  }
  if (todos.length > 5) lines.push(`▸ ${todos.length - 5} more`);
  return lines;
}
