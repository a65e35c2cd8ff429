// The records the plug-in reads from the operator, its state, and the part of Claude Code's
// plug-in engine it uses.

export interface IssueBrief {
  id: string;
  kind: string;
  summary: string;
  property?: string;
  verdict?: string;
  needsDecision?: {
    proposed: { verdict: string; summary: string } | null;
    objection: string;
    earlier?: { issue: string; summary: string };
  };
}

export interface Overview {
  component: { key: string; name: string; description: string; paths: string[]; testPaths: string[]; dependencies: string[] };
  model: { main: string; checked: boolean; standing: "outdated" | "incomplete" | null } | null;
  properties: Array<{ name: string; description: string; state: "holds" | "violated" | "unchecked" }>;
  issues: IssueBrief[];
  coverage: {
    mapped: boolean;
    current: boolean;
    transitions: number;
    tested: number;
    testedTransitions?: Array<{ fingerprint: string; title: string }>;
    untested: Array<{ fingerprint: string; title: string }>;
  };
  fixedBugs: number;
}

export interface Dashboard {
  components: Overview[];
  runs: Array<{ name: string; scope?: string; state?: string }>;
  unmatchedPaths: string[];
  nextCursor?: string;
}

export interface RunScope {
  component?: string;
  status: "queued" | "running" | "completed" | "failed" | "cancelled" | "paused";
  message: string;
  step?: { attempt?: number; of?: number };
  startedAt?: number;
  result?: unknown;
  error?: unknown;
  resultText?: string;
  errorText?: string;
}

export interface Unanswered {
  folder: string;
  calls: string[];
  steps?: Array<{ loop: string; scope: string }>;
}

export interface Run {
  runId: string;
  tool: string;
  status: "running" | "completed" | "failed" | "cancelled" | "paused" | "partial";
  message: string;
  createdAt: number;
  project: RunScope | null;
  components: RunScope[];
  unanswered?: Unanswered[];
  retriedBy?: string;
  nextCursor?: string;
}

export type QuestionAnswer = "once" | "run" | "reject";

export interface Question {
  requestId: string;
  question: { tool: string; written: string; folder: string; choices: QuestionAnswer[]; loop: string; scope: string };
}

export interface ProjectState {
  phase: "reading" | "ready" | "failed";
  name: string;
  overviews: Record<string, Overview>;
  problem: string;
  base: string;
  active: string[];
  continuing: string[];
}

export interface ViewState {
  tab: "overview" | "project";
  component: string | null;
  open: string[];
  definitions: Record<string, string>;
  runs: Run[];
  baseEditing: boolean;
  selectingTests: string | null;
  selectedTransitions: string[];
  skipped: { runId?: string; checked: string[]; filter: string; top?: number };
}

export interface Atom<T> {
  get(): T;
  set(value: T): void;
}

export interface ToolResult {
  content?: Array<{ type: string; text?: string }>;
  isError?: boolean;
}

export interface ToolCallEvent {
  tool: string;
  input: Record<string, unknown>;
  agentId?: string;
}

export type ToolCallDecision = { decision: "deny"; reason: string } | { decision: "allow"; input?: Record<string, unknown> };

export interface Element {
  kind: string;
  [field: string]: unknown;
}

export interface Engine {
  plugin: string;
  cwd: string;
  model(): string | undefined;
  atom<T>(name: string, shape: string, initial: T): Atom<T>;
  mcp: { call(server: string, tool: string, args: Record<string, unknown>): Promise<ToolResult> };
  run(program: string, args: string[]): Promise<{ code: number; stdout: string; stderr: string }>;
  on(hook: "session.start", handler: () => void): void;
  on(hook: "agent.spawn", handler: (event: { agentId: string; model?: string }) => void): void;
  on(
    hook: "tool.call",
    handler: (event: ToolCallEvent, next: (input?: Record<string, unknown>) => Promise<ToolResult>) => Promise<ToolCallDecision | ToolResult | void>,
  ): void;
  on(hook: "command.run", handler: (event: { command: string; args: string }) => Promise<string> | string): void;
  on(hook: "ui.render", handler: (event: { pane: string; width: number }) => Element[]): void;
  registerCommand(name: string, description: string): void;
  status(text: string | undefined): void;
  toast(text: string): void;
  submit(text: string): void;
  pane: {
    open(options: { id: string; title: string; focused: boolean; closeOnEscape: boolean; rows: number; columns: number }): void;
    close(id: string): void;
    isOpen(id: string): boolean;
    redraw(id: string): void;
  };
  every(ms: number, tick: () => void): { stop(): void };
  after(ms: number, run: () => void): void;
}
