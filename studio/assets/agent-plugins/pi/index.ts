// Tavix Studio's extension for the Pi coding agent: a status line, a dashboard widget, the
// /tavix command, and the run tools whose outcome returns as a follow-up turn.
import { studioApi, type StartedRun } from "./shared/api.ts";
import { isAbort, withoutHint } from "./shared/errors.ts";
import { latestSkipped, retryToast, skippedLine, skippedNotice, unansweredOf } from "./shared/folders.ts";
import { changedPaths, mergeBase, nodeGit, resolveBase, setBase, trackedPath, type GitRunner } from "./shared/git.ts";
import { mcpClient, piServer, type McpClient } from "./shared/mcp.ts";
import { continuationKeys, isWhole, runStatus, shownRun, statusLine, statusOf, type Component, type RunState } from "./shared/model.ts";
import { RUN_TOOL_SPECS, type RegisteredRunTool } from "./shared/tools.ts";
import { RunEndedError, runFailure, runFollowUp, waitForRun } from "./shared/wait.ts";
import { brand, fitted, initialPane, paneKey, paneLines, widgetLines, type PaneAction, type PaneData, type PaneState } from "./pane.ts";
import { openFoldersPane } from "./folders-pane.ts";

// ---- the part of Pi's extension interface this extension uses ----------------------------

export interface PiUi {
  setStatus(key: string, text: string | undefined): void;
  setWidget(key: string, lines: string[] | undefined): void;
  notify(message: string, level?: "info" | "warning" | "error"): void;
  input(title: string, placeholder?: string): Promise<string | undefined>;
  custom<T>(render: (done: (value: T) => void) => unknown): Promise<T>;
}

export interface PiContext {
  cwd: string;
  ui: PiUi;
  model?: { id: string };
}

export interface PiTool {
  name: string;
  label: string;
  description: string;
  parameters: Record<string, unknown>;
  execute(
    callId: string,
    params: Record<string, unknown>,
    signal: AbortSignal | undefined,
    ctx: PiContext,
  ): Promise<{
    content: Array<{ type: "text"; text: string }>;
    details?: unknown;
  }>;
}

// The events the extension follows, with the members it reads.
export interface PiToolExecutionStart {
  toolCallId: string;
  toolName: string;
  args?: Record<string, unknown>;
}

export interface PiToolExecutionEnd {
  toolCallId: string;
  isError?: boolean;
}

export interface PiApi {
  registerTool(tool: PiTool): void;
  registerCommand(name: string, command: { description: string; handler(args: string, ctx: PiContext): Promise<void> }): void;
  on(event: "session_start" | "before_agent_start" | "session_shutdown", handler: (event: unknown, ctx: PiContext) => unknown): void;
  on(event: "tool_execution_start", handler: (event: PiToolExecutionStart, ctx: PiContext) => unknown): void;
  on(event: "tool_execution_end", handler: (event: PiToolExecutionEnd, ctx: PiContext) => unknown): void;
  sendMessage(
    message: { customType: string; content: string; display: boolean; details?: unknown },
    options?: { triggerTurn?: boolean; deliverAs?: "followUp" | "steer" },
  ): void;
  sendUserMessage(text: string): void;
  getActiveTools(): string[];
  setActiveTools(names: string[]): void;
}

// ---- constants --------------------------------------------------------------------------

export const STATUS_KEY = "tavix-studio-run";
export const WIDGET_KEY = "tavix-studio-project";
export const RAW_RUN_TOOLS = [
  "mcp__tavix_studio__setup_project",
  "mcp__tavix_studio__run_workflow",
  "mcp__tavix_studio__run_stage",
  "mcp__tavix_studio__cancel_run",
];
export const SETUP_TEXT = "Set up this project with the Tavix Studio skill.";
export const REVIEW_TEXT = "Run a /tavix review of the current branch with the Tavix Studio skill.";
export const USAGE = "Use /tavix, /tavix show, /tavix hide, /tavix setup, /tavix review, /tavix folders, or /tavix base <ref>.";
const REFRESH_MS = 3_000;

// The descriptions and input schemas are the OpenCode plug-in's too (shared/tools.ts).
const LABELS: Record<RegisteredRunTool, string> = {
  setup_project: "Tavix Studio setup",
  run_workflow: "Tavix Studio workflow",
  run_stage: "Tavix Studio stage",
  cancel_run: "Cancel Tavix Studio run",
};
const TOOLS = (Object.keys(RUN_TOOL_SPECS) as RegisteredRunTool[]).map((name) => ({ name, label: LABELS[name], ...RUN_TOOL_SPECS[name] }));

export interface Options {
  client?: McpClient;
  git?: (cwd: string) => GitRunner;
  now?: () => number;
}

export default function tavixStudio(pi: PiApi, options: Options = {}) {
  const client = options.client ?? mcpClient(piServer, "tavix-studio-pi");
  const gitIn = options.git ?? nodeGit;
  const now = options.now ?? Date.now;
  const background = new Map<string, { controller: AbortController; runId?: string }>();
  const inFlight = new Map<string, { tool: string; path?: string }>();
  const touched = new Set<string>();
  let widgetShown = false;
  let timer: ReturnType<typeof setInterval> | undefined;
  let lastEdit: string | undefined;
  let runs: RunState[] = [];
  let scope: { base?: string; components: Component[]; continuing: Set<string> } = { components: [], continuing: new Set() };
  let polling = false;
  let context: PiContext | undefined;

  const apiFor = (ctx: PiContext) => studioApi((tool, args, callOptions) => client.callTool(ctx.cwd, tool, args, { ...callOptions, model: ctx.model?.id }));

  const updateStatus = (ctx: PiContext) => {
    const line = runStatus(runs, now());
    if (line) ctx.ui.setStatus(STATUS_KEY, `${brand(line.tone)}  ${line.text}`);
    else ctx.ui.setStatus(STATUS_KEY, lastEdit ? `${brand("running")}  ${lastEdit}` : undefined);
  };

  const announceSkipped = (ctx: PiContext, run: RunState) => {
    const list = unansweredOf(run);
    if (list.length === 0) return;
    try {
      ctx.ui.notify(`${skippedLine(list)}. Open /tavix folders to allow some and run again.`, "warning");
    } catch {
      // A notice that cannot be shown is dropped.
    }
  };

  const drawWidget = (ctx: PiContext) => {
    if (!widgetShown) return;
    ctx.ui.setWidget(WIDGET_KEY, widgetLines({ base: scope.base, components: scope.components, runs, continuing: scope.continuing, now: now() }));
  };

  const refreshWidget = async (ctx: PiContext) => {
    if (!widgetShown) return;
    try {
      const api = apiFor(ctx);
      const git = gitIn(ctx.cwd);
      const base = await resolveBase(git);
      let components: Component[] = [];
      if (base) {
        const paths = [...new Set([...(await changedPaths(git, base)), ...touched])];
        if (paths.length > 0) components = (await api.dashboard({ paths })).components;
      }
      runs = await api.runs();
      const keys = new Set(components.map((c) => c.component.key));
      const activeKeys = runs
        .flatMap((r) => r.components)
        .filter((s) => s.component && !keys.has(s.component) && (s.status === "running" || s.status === "queued"));
      if (activeKeys.length > 0) {
        const whole = await api.dashboard();
        for (const c of whole.components) if (activeKeys.some((s) => s.component === c.component.key)) components.push(c);
      }
      const continuing =
        components.length === 0
          ? new Set<string>()
          : new Set(
              (await api.continuingSensors(components.map((c) => c.component.key))).sensors
                .filter((s) => s.state === "due" && s.scope.key)
                .map((s) => s.scope.key!),
            );
      scope = { base, components, continuing };
      drawWidget(ctx);
      updateStatus(ctx);
    } catch (error) {
      ctx.ui.notify(withoutHint(error), "error");
    }
  };

  const followAgentRun = (ctx: PiContext, started: StartedRun, tool: string) => {
    const key = `agent:${started.runId}`;
    const controller = new AbortController();
    background.set(key, { controller, runId: started.runId });
    const api = apiFor(ctx);
    void waitForRun(api.run, started.runId, controller.signal, (page) => {
      runs = [shownRun(page), ...runs.filter((r) => r.runId !== page.runId)];
      updateStatus(ctx);
    })
      .then((run) => {
        pi.sendMessage(
          { customType: "tavix-run-complete", content: runFollowUp(run, started.runId, tool), display: true, details: run },
          { triggerTurn: true, deliverAs: "followUp" },
        );
        if (run.status !== "paused") announceSkipped(ctx, run);
      })
      .catch((error: unknown) => {
        if (controller.signal.aborted || isAbort(error)) return;
        const notice = error instanceof RunEndedError ? skippedNotice(unansweredOf(error.run)) : "";
        const text = [runFailure(started.runId, tool, error), notice].filter(Boolean).join(" ");
        pi.sendMessage(
          { customType: "tavix-run-complete", content: text, display: true, details: error instanceof RunEndedError ? error.run : undefined },
          { triggerTurn: true, deliverAs: "followUp" },
        );
        if (error instanceof RunEndedError) announceSkipped(ctx, error.run);
      })
      .finally(() => {
        const aborted = controller.signal.aborted;
        background.delete(key);
        if (!aborted) void refreshWidget(ctx);
      });
  };

  const hideRawTools = () => {
    pi.setActiveTools(pi.getActiveTools().filter((name) => !RAW_RUN_TOOLS.includes(name)));
  };

  for (const spec of TOOLS) {
    pi.registerTool({
      ...spec,
      async execute(_callId, params, _signal, ctx) {
        const api = apiFor(ctx);
        if (spec.name === "cancel_run") {
          const runId = String(params.runId);
          const component = typeof params.component === "string" ? params.component : undefined;
          const answer = await api.cancelRun(runId, component);
          if (component === undefined) {
            background.get(`agent:${runId}`)?.controller.abort();
            background.delete(`agent:${runId}`);
          }
          return { content: [{ type: "text", text: JSON.stringify(answer) }], details: answer };
        }
        const started = await api.start(spec.name, params);
        followAgentRun(ctx, started, spec.name);
        return { content: [{ type: "text", text: JSON.stringify(started) }], details: started };
      },
    });
  }

  const askBase = async (ctx: PiContext, given?: string): Promise<string | undefined> => {
    const git = gitIn(ctx.cwd);
    const ref = given || (await resolveBase(git)) || (await ctx.ui.input("Base branch", "origin/main"));
    if (!ref) return undefined;
    if (!(await mergeBase(git, ref))) {
      ctx.ui.notify(`Cannot find a merge-base with ${ref}.`, "error");
      return undefined;
    }
    return ref;
  };

  const readPaneData = async (ctx: PiContext, base: string | undefined): Promise<PaneData> => {
    const api = apiFor(ctx);
    const git = gitIn(ctx.cwd);
    const dashboard = await api.dashboard();
    const paths = base ? [...new Set([...(await changedPaths(git, base)), ...touched])] : [...touched];
    const changed = paths.length > 0 ? (await api.dashboard({ paths })).components.map((c) => c.component.key) : [];
    const list = await api.runs();
    runs = list;
    const active = list
      .flatMap((r) => r.components)
      .filter((s) => s.status === "queued" || s.status === "running")
      .map((s) => s.component!)
      .filter(Boolean);
    const keys = dashboard.components.map((c) => c.component.key);
    const continuing = keys.length === 0 ? [] : [...continuationKeys(await api.continuingSensors(keys))];
    return { dashboard, activeKeys: [...new Set([...changed, ...active])], base: base ?? "", runs: list, continuing };
  };

  const startPaneRun = async (ctx: PiContext, action: Extract<PaneAction, { kind: "model" | "update" | "tests" }>) => {
    if (background.has(action.component)) {
      ctx.ui.notify(`${action.component} already has a Tavix Studio run in progress.`);
      return;
    }
    const controller = new AbortController();
    background.set(action.component, { controller });
    const api = apiFor(ctx);
    try {
      const started =
        action.kind === "update"
          ? await api.start("run_workflow", { components: [action.component] })
          : "transitions" in action
            ? await api.start("run_stage", { stage: "testing", component: action.component, transitions: action.transitions })
            : await api.start("run_stage", { stage: "model", component: action.component });
      background.set(action.component, { controller, runId: started.runId });
      const run = await waitForRun(api.run, started.runId, controller.signal, (page) => {
        const scopes = [...page.components, ...(page.project ? [page.project] : [])].filter(isWhole);
        const first = scopes.find((s) => s.status === "queued" || s.status === "running");
        // The studio writes counts on every page; a reader still counts the scopes without them.
        const others = page.counts
          ? (page.counts.queued ?? 0) + (page.counts.running ?? 0) - 1
          : scopes.filter((s) => s.status === "queued" || s.status === "running").length - 1;
        if (first) ctx.ui.setStatus(STATUS_KEY, `${brand("running")}  ${first.component ?? "Project"}  ${first.message}${others > 0 ? `  +${others}` : ""}`);
      });
      announceSkipped(ctx, run);
      const scope = run.components.find((s) => s.component === action.component) ?? run.project;
      const words = scope && scope.status !== "completed" ? scope.message : "Completed";
      ctx.ui.setStatus(STATUS_KEY, `${brand("success")}  ${action.component}  ${words}`);
    } catch (error) {
      if (error instanceof RunEndedError) announceSkipped(ctx, error.run);
      else if (!isAbort(error)) ctx.ui.notify(withoutHint(error), "error");
    } finally {
      background.delete(action.component);
      void refreshWidget(ctx);
    }
  };

  const openDashboard = async (ctx: PiContext) => {
    const api = apiFor(ctx);
    let base = await resolveBase(gitIn(ctx.cwd));
    let data: PaneData;
    try {
      data = await readPaneData(ctx, base);
    } catch (error) {
      ctx.ui.notify(withoutHint(error), "error");
      return;
    }
    let state: PaneState = initialPane();
    for (;;) {
      data.questions = await api.questions().catch(() => []);
      const shown = data;
      const action = await ctx.ui.custom<PaneAction>((done) => ({
        lines: (width: number) => fitted(paneLines(shown, state, width), Math.min(width, 120)),
        key: (key: string) => {
          const next = paneKey(shown, state, key);
          state = next.state;
          if (next.action) done(next.action);
        },
      }));
      try {
        switch (action.kind) {
          case "close":
            return;
          case "refresh":
            data = await readPaneData(ctx, base);
            void refreshWidget(ctx);
            continue;
          case "base": {
            const chosen = await askBase(ctx);
            if (chosen && (await setBase(gitIn(ctx.cwd), chosen))) {
              base = chosen;
              data = await readPaneData(ctx, base);
              void refreshWidget(ctx);
            }
            continue;
          }
          case "cancel":
            await api.cancelRun(action.runId, action.component);
            data = await readPaneData(ctx, base);
            void refreshWidget(ctx);
            continue;
          case "settle":
            try {
              await api.settleDispute(action.issue, action.keep);
              ctx.ui.notify(action.keep === "earlier" ? "Kept as a bug." : "Accepted the new verdict.");
            } catch (error) {
              ctx.ui.notify(withoutHint(error), "error");
            }
            data = await readPaneData(ctx, base);
            continue;
          case "folders":
            await openFolders(ctx);
            return;
          case "review":
            pi.sendUserMessage(REVIEW_TEXT);
            return;
          case "fix":
            pi.sendUserMessage(
              `Tavix Studio reports product bug ${action.issue ?? "in the summary"} in component ${action.component}. Read it with read_component_entry, fix the code, then run the component workflow.`,
            );
            return;
          case "model":
          case "update":
          case "tests":
            void startPaneRun(ctx, action);
            return;
          default:
            return;
        }
      } catch (error) {
        ctx.ui.notify(withoutHint(error), "error");
        return;
      }
    }
  };

  const openFolders = (ctx: PiContext) =>
    openFoldersPane(ctx, apiFor(ctx), (retried, picked, listed) => {
      followAgentRun(ctx, { runId: retried.runId, status: "running" }, retried.tool);
      ctx.ui.notify(retryToast(picked, listed));
    });

  pi.registerCommand("tavix", {
    description: "Open the Tavix dashboard",
    async handler(args, ctx) {
      const [word, ...rest] = args.trim().split(/\s+/).filter(Boolean);
      switch (word) {
        case undefined:
          await openDashboard(ctx);
          return;
        case "show":
          widgetShown = true;
          await refreshWidget(ctx);
          return;
        case "hide":
          widgetShown = false;
          ctx.ui.setWidget(WIDGET_KEY, undefined);
          return;
        case "setup":
          pi.sendUserMessage(SETUP_TEXT);
          return;
        case "review":
          pi.sendUserMessage(REVIEW_TEXT);
          return;
        case "base": {
          const ref = rest.join(" ");
          if (ref && !(await mergeBase(gitIn(ctx.cwd), ref))) {
            ctx.ui.notify(`Cannot find a merge-base with ${ref}.`, "error");
            return;
          }
          const chosen = ref || (await askBase(ctx));
          if (chosen && (await setBase(gitIn(ctx.cwd), chosen))) await refreshWidget(ctx);
          return;
        }
        case "folders":
          await openFolders(ctx);
          return;
        default:
          ctx.ui.notify(USAGE);
      }
    },
  });

  pi.on("session_start", async (_event, ctx) => {
    context = ctx;
    hideRawTools();
    widgetShown = true;
    void refreshWidget(ctx);
    if (!timer) {
      timer = setInterval(() => {
        if (polling || !context) return;
        polling = true;
        const ctxNow = context;
        apiFor(ctxNow)
          .runs()
          .then((list) => {
            runs = list;
            drawWidget(ctxNow);
            updateStatus(ctxNow);
          })
          .catch(() => {})
          .finally(() => {
            polling = false;
          });
      }, REFRESH_MS);
      timer.unref?.();
    }
  });

  pi.on("before_agent_start", () => hideRawTools());

  pi.on("session_shutdown", async (_event, ctx) => {
    if (timer) clearInterval(timer);
    timer = undefined;
    const api = apiFor(ctx);
    for (const { controller, runId } of background.values()) {
      controller.abort();
      if (runId) await api.cancelRun(runId).catch(() => {});
    }
    background.clear();
    client.close(ctx.cwd);
  });

  pi.on("tool_execution_start", (event) => {
    const path = event.args?.path ?? event.args?.file_path;
    inFlight.set(event.toolCallId, { tool: event.toolName, path: typeof path === "string" ? path : undefined });
  });

  pi.on("tool_execution_end", async (event, ctx) => {
    const started = inFlight.get(event.toolCallId);
    inFlight.delete(event.toolCallId);
    if (!started?.path || event.isError || !["edit", "write", "Edit", "Write"].includes(started.tool)) return;
    try {
      const relative = started.path.startsWith(`${ctx.cwd}/`) ? started.path.slice(ctx.cwd.length + 1) : started.path;
      if (!(await trackedPath(gitIn(ctx.cwd), relative))) return;
      touched.add(relative);
      const page = await apiFor(ctx).dashboardPage({ paths: [relative] });
      const first = page.components[0];
      if (!first) return;
      lastEdit = statusLine(statusOf(first));
      ctx.ui.setStatus(STATUS_KEY, `${brand("running")}  ${lastEdit}`);
      await refreshWidget(ctx);
    } catch {
      ctx.ui.setStatus(STATUS_KEY, undefined);
    }
  });

  return { latest: () => latestSkipped(runs) };
}
