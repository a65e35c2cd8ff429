// The terminal part of the OpenCode plug-in: /tavix, the "tavix" panel and the footer line.
import { studioApi } from "./shared/api.ts";
import { withoutHint } from "./shared/errors.ts";
import { latestSkipped, skippedLine } from "./shared/folders.ts";
import { changedPaths, mergeBase, nodeGit, resolveBase, setBase, trackedPath, type GitRunner } from "./shared/git.ts";
import { mcpClient, opencodeServer, type McpClient } from "./shared/mcp.ts";
import { continuationKeys, statusLine, statusOf, type Dashboard, type RunState } from "./shared/model.ts";
import { fitted, initialPane, paneKey, paneLines, type PaneAction, type PaneData, type PaneState } from "./pane.ts";
import { settler } from "./settle.ts";
import { editedPaths, footerStatus, relativeTo } from "./status.ts";

// The part of OpenCode's terminal plug-in interface this plug-in uses.
export interface TuiApi {
  command(spec: { id: string; title: string; slash: string; args: boolean; run(args: string): Promise<void> | void }): void;
  panel(spec: { name: string; slot: "session"; lines(width: number): string[] | undefined; key(key: string): void }): {
    open(): void;
    close(): void;
    shown(): boolean;
  };
  footer(spec: { line(): { tone: string; text: string } | undefined }): void;
  toast(message: string, variant: "info" | "success" | "warning" | "error"): void;
  prompt(title: string, placeholder: string): Promise<string | undefined>;
  submit(text: string): boolean; // false when the current route is not a session
  onToolStart(handler: (event: { callId: string; tool: string }) => void): void;
  onToolEnd(handler: (event: { callId: string; args: Record<string, unknown>; failed: boolean }) => void): void;
  every(ms: number, tick: () => void): { stop(): void };
}

export const id = "tavix-studio";
export const USAGE = "Use /tavix, /tavix setup, /tavix review, /tavix folders, or /tavix base <ref>.";
const SETUP = "Set up this project with the Tavix Studio skill.";
const REVIEW = "Run a /tavix review of the current branch with the Tavix Studio skill.";

export function tui(app: TuiApi, projectDir = process.cwd(), options: { client?: McpClient; git?: GitRunner; now?: () => number } = {}) {
  const client = options.client ?? mcpClient(opencodeServer, "tavix-studio-opencode-tui");
  const git = options.git ?? nodeGit(projectDir);
  const now = options.now ?? Date.now;
  const api = studioApi((tool, args, callOptions) => client.callTool(projectDir, tool, args, callOptions));
  let data: PaneData | undefined;
  let state: PaneState = initialPane();
  let loading = false;
  let runs: RunState[] = [];
  let lastEdit: string | undefined;
  let announced: string | undefined;
  const touched = new Set<string>();
  const tools = new Map<string, string>();

  const announce = (list: RunState[]) => {
    const skipped = latestSkipped(list);
    if (skipped && skipped.runId !== announced) {
      announced = skipped.runId;
      app.toast(`${skippedLine(skipped.unanswered)}. Open /tavix folders to allow some and run again.`, "warning");
    }
  };

  const submit = (text: string): boolean => {
    if (app.submit(text)) return true;
    app.toast("Open a session first.", "warning");
    return false;
  };

  const saveBase = async (given?: string): Promise<boolean> => {
    const ref = given || (await app.prompt("Base branch", "origin/main"));
    if (!ref) return false;
    if (!(await mergeBase(git, ref))) {
      app.toast(`Cannot find a merge-base with ${ref}.`, "error");
      return false;
    }
    await setBase(git, ref);
    app.toast(`Tavix Studio compares against ${ref}.`, "success");
    return true;
  };

  const load = async (): Promise<boolean> => {
    if (loading) return false;
    loading = true;
    try {
      let base = await resolveBase(git);
      if (!base && (await saveBase())) base = await resolveBase(git);
      if (!base) return false;
      const dashboard = await api.dashboard();
      runs = await api.runs();
      const questions = await api.questions().catch(() => data?.questions ?? []);
      announce(runs);
      const paths = [...new Set([...(await changedPaths(git, base)), ...touched])];
      const changed: Dashboard | undefined = paths.length > 0 ? await api.dashboard({ paths }) : undefined;
      const keys = dashboard.components.map((c) => c.component.key);
      const continuing = keys.length > 0 ? [...continuationKeys(await api.continuingSensors(keys))] : [];
      const active = runs
        .flatMap((r) => r.components)
        .filter((s) => s.status === "queued" || s.status === "running")
        .map((s) => s.component!)
        .filter(Boolean);
      data = {
        dashboard,
        activeKeys: [...new Set([...(changed?.components.map((c) => c.component.key) ?? []), ...active])],
        base,
        runs,
        continuing,
        questions,
      };
      return true;
    } catch (error) {
      app.toast(withoutHint(error), "error");
      return false;
    } finally {
      loading = false;
    }
  };

  const settle = settler(api, app, async () => void (await load()));

  const act = async (action: PaneAction) => {
    try {
      switch (action.kind) {
        case "close":
          panel.close();
          return;
        case "refresh":
          await load();
          return;
        case "base":
          if (await saveBase()) await load();
          return;
        case "review":
          if (submit(REVIEW)) panel.close();
          return;
        case "fix":
          if (
            submit(
              `Tavix Studio reports product bug ${action.issue ?? "in the summary"} in component ${action.component}. Read it with read_component_entry, fix the code, then run the component workflow.`,
            )
          )
            panel.close();
          return;
        case "cancel":
          await api.cancelRun(action.runId, action.component);
          return;
        case "settle":
          await settle.settle(action.issue, action.keep);
          return;
        case "answer":
          await settle.answer(action.requestId, action.answer);
          return;
        case "retry":
          if (await settle.retry(action.runId, action.folders, action.listed)) state = { ...state, folders: { ...state.folders, open: false } };
          return;
        case "model":
          await api.start("run_stage", { stage: "model", component: action.component });
          return;
        case "update":
          await api.start("run_workflow", { components: [action.component] });
          return;
        case "tests":
          await api.start("run_stage", { stage: "testing", component: action.component, transitions: action.transitions });
          return;
      }
    } catch (error) {
      app.toast(withoutHint(error), "error");
    }
  };

  const panel = app.panel({
    name: "tavix",
    slot: "session",
    lines: (width) => (data ? fitted(paneLines(data, state, width), width) : undefined),
    key: (key) => {
      if (!data) return;
      const next = paneKey(data, state, key);
      state = next.state;
      if (next.action) void act(next.action);
    },
  });

  app.command({
    id,
    title: "Tavix Studio",
    slash: "tavix",
    args: true,
    async run(args) {
      const [word, ...rest] = args.trim().split(/\s+/).filter(Boolean);
      switch (word) {
        case undefined:
          if (await load()) panel.open();
          return;
        case "folders":
          if (await load()) {
            state = { ...state, folders: { ...state.folders, open: true } };
            panel.open();
          }
          return;
        case "setup":
          submit(SETUP);
          return;
        case "review":
          submit(REVIEW);
          return;
        case "base":
          if ((await saveBase(rest.join(" "))) && data) await load();
          return;
        default:
          app.toast(USAGE, "info");
      }
    },
  });

  app.footer({ line: () => footerStatus(runs, lastEdit, now()) });

  app.onToolStart((event) => void tools.set(event.callId, event.tool));
  app.onToolEnd(async (event) => {
    const tool = tools.get(event.callId);
    tools.delete(event.callId);
    if (!tool || event.failed) return;
    const last = editedPaths(tool, event.args).at(-1);
    if (!last) return;
    try {
      const relative = relativeTo(projectDir, last);
      if (!(await trackedPath(git, relative))) return;
      touched.add(relative);
      const first = (await api.dashboardPage({ paths: [relative] })).components[0];
      if (first) lastEdit = statusLine(statusOf(first));
    } catch {
      // Edit tracking never gets in the way.
    }
  });

  const clock = app.every(1_000, () => {});
  const poll = app.every(3_000, () => {
    Promise.all([api.runs(), api.questions().catch(() => data?.questions ?? [])])
      .then(async ([list, questions]) => {
        const wasActive = new Set(data?.activeKeys ?? []);
        runs = list;
        announce(list);
        if (!data) return;
        const stillActive = new Set(
          list
            .flatMap((r) => r.components)
            .filter((s) => s.status === "queued" || s.status === "running")
            .map((s) => s.component),
        );
        const ended = [...wasActive].some(
          (k) =>
            data!.runs.some((r) => r.components.some((s) => s.component === k && (s.status === "running" || s.status === "queued"))) && !stillActive.has(k),
        );
        if (ended) await load();
        else data = { ...data, runs: list, questions };
      })
      .catch(() => {});
  });

  return {
    unload() {
      clock.stop();
      poll.stop();
      client.close();
    },
    state: () => state,
  };
}

export default { id, tui };
