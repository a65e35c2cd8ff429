// Claude Code's hooks for Tavix Studio: the /tavix pane, the status line, toasts, and the
// guard that keeps a run's folder questions and retries with the person.
import type { Engine, ProjectState, Question, Run, ToolResult, ViewState } from "../types/index.d.ts";
import {
  ANSWER_TOASTS,
  api,
  call,
  changedPaths,
  gitIn,
  guard,
  isActive,
  isTimedOut,
  latestSkipped,
  loadBase,
  matching,
  mergeBase,
  pickedIn,
  retryToast,
  REVIEW_TEXT,
  runScopes,
  runsShape,
  scrolled,
  SETUP_TEXT,
  skippedLine,
  statusLine,
  statusOf,
  statusText,
  toggledAll,
  USAGE,
  VISIBLE_FOLDERS,
  waitForRun,
  withoutHint,
} from "./tavix.ts";
import { pane } from "./views.tsx";

export const PANE = "tavix";
export const POLL_MS = 3_000;
export const CLOCK_MS = 1_000;
export const TICK_MS = 100;
const QUESTION_GONE = "That question is gone: it was answered in Studio or another terminal, or nobody answered in time.";
const PANE_OPTIONS = { id: PANE, title: "Tavix", focused: true, closeOnEscape: true, rows: 24, columns: 120 };
const EDIT_TOOLS: Record<string, string> = { Edit: "file_path", Write: "file_path", NotebookEdit: "notebook_path" };

export function register(engine: Engine) {
  const touched = engine.atom<string[]>("touched", "touched-2", []);
  const project = engine.atom<ProjectState>("project", "project-2", {
    phase: "reading",
    name: "",
    overviews: {},
    problem: "",
    base: "",
    active: [],
    continuing: [],
  });
  const view = engine.atom<ViewState>("view", "view-3", {
    tab: "overview",
    component: null,
    open: [],
    definitions: {},
    runs: [],
    baseEditing: false,
    selectingTests: null,
    selectedTransitions: [],
    skipped: { checked: [], filter: "" },
  });
  const questions = engine.atom<Question[]>("questions", "questions-1", []);
  const studio = api(engine);
  const git = gitIn(engine);
  const sleep = (ms: number) => new Promise<void>((resolve) => engine.after(ms, resolve));
  // The pane's own answer and retry calls, let through the guard while they are sent.
  const sending = { answers: new Set<string>(), retries: new Set<string>() };
  const subagentModels = new Map<string, string>();
  const announcedQuestions = new Set<string>();
  const announcedRuns = new Set<string>();
  const editQueue: string[] = [];
  let editing: Promise<void> = Promise.resolve();
  let root: string | undefined;
  let lastEdit: string | undefined;
  let shape = runsShape([]);
  let ticking: { stop(): void } | undefined;
  let polling = false;
  let started = false;

  const redraw = () => engine.pane.redraw(PANE);
  const showStatus = () => engine.status(statusText(view.get().runs, questions.get(), lastEdit, Date.now()));
  const setView = (change: Partial<ViewState>) => view.set({ ...view.get(), ...change });

  const announce = (runs: Run[], list: Question[]) => {
    for (const q of list) {
      if (announcedQuestions.has(q.requestId)) continue;
      announcedQuestions.add(q.requestId);
      engine.toast(`Tavix Studio is waiting for you: ${q.question.loop} ${q.question.scope} wants to reach ${q.question.folder}. Answer with /tavix.`);
    }
    const skipped = latestSkipped(runs);
    if (skipped && !announcedRuns.has(skipped.runId)) {
      announcedRuns.add(skipped.runId);
      engine.toast(`${skippedLine(skipped.unanswered)}. Open /tavix to allow some and run again.`);
    }
  };

  const refreshQuestions = async (force = false) => {
    if (!force && !view.get().runs.some((r) => r.status === "running") && questions.get().length === 0) return;
    let list: Question[] = [];
    try {
      list = await studio.questions();
    } catch {
      list = []; // an older program without the tool never has any
    }
    questions.set(list);
  };

  // The pane ticks (elapsed times) while a run is going.
  const tickWhileRunning = () => {
    const running = view.get().runs.some((r) => r.status === "running");
    if (running && !ticking) ticking = engine.every(TICK_MS, redraw);
    if (!running && ticking) {
      ticking.stop();
      ticking = undefined;
    }
  };

  const repositoryRoot = async () => {
    if (root === undefined) {
      try {
        root = (await git(["rev-parse", "--show-toplevel"])).trim();
      } catch {
        throw new Error("not inside a git repository");
      }
    }
    return root;
  };

  const loadProject = async () => {
    try {
      const top = await repositoryRoot();
      const dashboard = await studio.dashboard();
      const base = await loadBase(git);
      const changed = await changedPaths(git, base);
      const changedKeys = changed.length > 0 ? (await studio.dashboard({ paths: changed })).components.map((c) => c.component.key) : [];
      const edited = touched.get();
      const runs = await studio.runs();
      shape = runsShape(runs);
      const keys = dashboard.components.map((c) => c.component.key);
      const continuing = keys.length === 0 ? [] : await studio.continuing(keys);
      const active = runs
        .flatMap(runScopes)
        .filter((s) => isActive(s) && s.component)
        .map((s) => s.component!);
      project.set({
        phase: "ready",
        name: top.split("/").filter(Boolean).at(-1) ?? "",
        overviews: Object.fromEntries(dashboard.components.map((c) => [c.component.key, c])),
        problem: "",
        base,
        active: [...new Set([...changedKeys, ...edited, ...active])],
        continuing,
      });
      setView({ runs });
      await refreshQuestions();
      announce(runs, questions.get());
      showStatus();
      tickWhileRunning();
    } catch (error) {
      project.set({ ...project.get(), phase: "failed", problem: withoutHint(error) });
    }
    redraw();
  };

  const openPane = () => {
    project.set({ ...project.get(), phase: "reading" });
    engine.pane.open(PANE_OPTIONS);
    return loadProject();
  };

  const poll = async () => {
    if (polling) return;
    polling = true;
    try {
      const runs = await studio.runs();
      await refreshQuestions();
      announce(runs, questions.get());
      const changed = runsShape(runs) !== shape;
      if ((changed || project.get().phase === "failed") && engine.pane.isOpen(PANE)) {
        await loadProject();
      } else {
        setView({ runs });
        showStatus();
      }
    } catch (error) {
      if (!isTimedOut(error)) {
        project.set({ ...project.get(), phase: "failed", problem: withoutHint(error) });
        redraw();
      }
    } finally {
      polling = false;
    }
  };

  // A run started from the pane: the pane ticks while it runs; its failure is the run's own
  // business, shown by the next read; the project is read again when it ends.
  const paneRun = async (tool: "run_stage" | "run_workflow", args: Record<string, unknown>) => {
    try {
      const runId = await studio.start(tool, args);
      await waitForRun(
        () => studio.run(runId),
        () => studio.runAll(runId),
        sleep,
        () => redraw(),
      ).catch(() => undefined);
    } catch {
      // A run that could not start shows as nothing new.
    }
    await loadProject();
  };

  // Edited paths are followed one batch at a time: each component's status line in turn, the
  // last one staying as the last edit.
  const refreshEdits = async () => {
    while (editQueue.length > 0) {
      const batch = editQueue.splice(0);
      try {
        const top = await repositoryRoot();
        const relative = batch.filter((p) => p.startsWith(`${top}/`)).map((p) => p.slice(top.length + 1));
        const tracked: string[] = [];
        for (const path of [...new Set(relative)]) {
          try {
            await git(["ls-files", "--error-unmatch", "--", path]);
            tracked.push(path);
          } catch {
            // untracked: no component follows it
          }
        }
        if (tracked.length === 0) continue;
        const page = await studio.dashboard({ paths: tracked });
        for (const o of page.components) {
          lastEdit = statusLine(statusOf(o));
          engine.status(lastEdit);
        }
        touched.set([...new Set([...touched.get(), ...page.components.map((o) => o.component.key)])]);
      } catch {
        engine.status(undefined);
      }
    }
  };

  const skippedPicks = () => {
    const skipped = latestSkipped(view.get().runs);
    if (!skipped) return undefined;
    const s = view.get().skipped;
    const own = s.runId === skipped.runId;
    return { skipped, checked: own ? s.checked : [], filter: own ? s.filter : "", top: own ? (s.top ?? 0) : 0 };
  };

  const act = async (action: string, arg = "") => {
    const v = view.get();
    switch (action) {
      case "tab":
        setView({ tab: arg === "project" ? "project" : "overview", component: null, selectingTests: null });
        break;
      case "open":
        setView({ component: arg, selectingTests: null });
        break;
      case "back":
        setView({ component: null, selectingTests: null });
        break;
      case "toggle":
        setView({ open: v.open.includes(arg) ? v.open.filter((id) => id !== arg) : [...v.open, arg] });
        break;
      case "refresh":
        await loadProject();
        break;
      case "close":
        engine.pane.close(PANE);
        break;
      case "base":
        setView({ baseEditing: !v.baseEditing });
        break;
      case "set-base": {
        const ref = arg.trim();
        if (!ref || !(await mergeBase(git, ref))) {
          engine.toast(`Cannot find a merge-base with ${ref}.`);
          break;
        }
        await git(["config", "--local", "tavix-studio.base", ref]);
        setView({ baseEditing: false });
        await loadProject();
        break;
      }
      case "property": {
        if (v.open.includes(arg)) {
          setView({ open: v.open.filter((id) => id !== arg) });
          break;
        }
        setView({ open: [...v.open, arg] });
        if (v.definitions[arg] !== undefined) break;
        redraw();
        const at = arg.indexOf("/property/");
        try {
          const definition = await studio.definition(arg.slice(0, at), arg.slice(at + "/property/".length));
          setView({ definitions: { ...view.get().definitions, [arg]: definition } });
        } catch (error) {
          // Closed again, so that the next open reads anew.
          engine.toast(withoutHint(error));
          setView({ open: view.get().open.filter((id) => id !== arg) });
        }
        break;
      }
      case "model":
        void paneRun("run_stage", { stage: "model", component: arg });
        break;
      case "update":
        void paneRun("run_workflow", { components: [arg] });
        break;
      case "tests":
        setView({ component: arg, open: [...new Set([...v.open, `${arg}:coverage`])], selectingTests: arg, selectedTransitions: [] });
        break;
      case "test-gap":
        setView({
          selectedTransitions: v.selectedTransitions.includes(arg) ? v.selectedTransitions.filter((f) => f !== arg) : [...v.selectedTransitions, arg],
        });
        break;
      case "run-tests": {
        if (v.selectedTransitions.length === 0) break;
        const transitions = v.selectedTransitions;
        setView({ selectingTests: null, selectedTransitions: [] });
        void paneRun("run_stage", { stage: "testing", component: arg, transitions });
        break;
      }
      case "decide":
        setView({ component: arg, open: [...new Set([...v.open, `${arg}:bugs`])], selectingTests: null });
        break;
      case "settle": {
        const at = arg.lastIndexOf("/");
        const keep = arg.slice(at + 1);
        try {
          await call(engine, "settle_dispute", { issue: arg.slice(0, at), keep });
          engine.toast(keep === "earlier" ? "Kept as a bug." : "Accepted the new verdict.");
        } catch (error) {
          engine.toast(withoutHint(error));
        }
        await loadProject();
        break;
      }
      case "answer": {
        const at = arg.lastIndexOf("/");
        const requestId = arg.slice(0, at);
        const answer = arg.slice(at + 1);
        sending.answers.add(requestId);
        try {
          const reply = (await call(engine, "answer_question", { requestId, answer })) as { answered?: boolean } | null;
          engine.toast(reply?.answered ? ANSWER_TOASTS[answer]! : QUESTION_GONE);
        } catch (error) {
          engine.toast(withoutHint(error));
        } finally {
          sending.answers.delete(requestId);
        }
        await refreshQuestions(true);
        showStatus();
        break;
      }
      case "folder":
      case "folders-all":
      case "folder-filter":
      case "folders-scroll": {
        const picks = skippedPicks();
        if (!picks) break;
        let { checked, filter, top } = picks;
        const shown = matching(picks.skipped.unanswered, filter);
        if (action === "folder") checked = checked.includes(arg) ? checked.filter((f) => f !== arg) : [...checked, arg];
        if (action === "folders-all")
          checked = toggledAll(
            checked,
            shown.slice(top, top + VISIBLE_FOLDERS).map((u) => u.folder),
          );
        if (action === "folder-filter") {
          filter = arg;
          top = 0;
        }
        if (action === "folders-scroll") top = scrolled(top, arg === "up" ? "up" : "down", shown.length);
        setView({ skipped: { runId: picks.skipped.runId, checked, filter, top } });
        break;
      }
      case "retry-folders": {
        const picks = skippedPicks();
        if (!picks) break;
        const folders = pickedIn(picks.skipped.unanswered, picks.checked);
        if (folders.length === 0) {
          engine.toast("Check at least one folder to try again.");
          break;
        }
        const runId = picks.skipped.runId;
        sending.retries.add(runId);
        try {
          await call(engine, "retry_with_folders", { runId, folders });
          engine.toast(retryToast(folders.length, picks.skipped.unanswered.length));
          setView({ skipped: { checked: [], filter: "" } });
          await loadProject();
        } catch (error) {
          engine.toast(withoutHint(error));
        } finally {
          sending.retries.delete(runId);
        }
        break;
      }
      case "cancel-run": {
        const at = arg.indexOf("/");
        const runId = at < 0 ? arg : arg.slice(0, at);
        const component = at < 0 ? undefined : arg.slice(at + 1);
        await call(engine, "cancel_run", component === undefined ? { runId } : { runId, component }).catch((error: unknown) =>
          engine.toast(withoutHint(error)),
        );
        await loadProject();
        break;
      }
      case "fix": {
        const at = arg.lastIndexOf("/");
        engine.submit(
          `Tavix Studio reports product bug ${arg.slice(at + 1)} in component ${arg.slice(0, at)}. Read it with read_component_entry, fix the code, then run the component workflow.`,
        );
        break;
      }
      case "review":
        engine.submit(REVIEW_TEXT);
        break;
    }
    redraw();
  };

  engine.on("session.start", () => {
    engine.registerCommand("tavix", "Open the Tavix dashboard");
    engine.status(undefined);
    if (started) return;
    started = true;
    engine.every(POLL_MS, () => void poll());
    engine.every(CLOCK_MS, showStatus);
  });

  engine.on("agent.spawn", (event) => {
    if (event.model) subagentModels.set(event.agentId, event.model);
  });

  engine.on("tool.call", async (event, next) => {
    try {
      const refusal = guard(event.tool, event.input, sending);
      if (refusal) return { decision: "deny", reason: refusal };
      if (event.tool.startsWith("mcp__tavix-studio__")) {
        const model = (event.agentId && subagentModels.get(event.agentId)) || engine.model();
        return { decision: "allow", input: model === undefined ? event.input : { ...event.input, _model: model } };
      }
    } catch {
      return undefined; // a failing hook lets the call go on unchanged
    }
    const result: ToolResult = await next();
    const field = EDIT_TOOLS[event.tool];
    const path = field ? event.input[field] : undefined;
    if (typeof path === "string" && !result.isError) {
      editQueue.push(path);
      editing = editing.then(refreshEdits);
    }
    return result;
  });

  engine.on("command.run", async (event) => {
    if (event.command !== "tavix") return "";
    const [word, ...rest] = event.args.trim().split(/\s+/).filter(Boolean);
    switch (word) {
      case undefined:
        if (engine.pane.isOpen(PANE)) {
          engine.pane.close(PANE);
          return "Closed Tavix.";
        }
        void openPane();
        return "Reading Tavix.";
      case "setup":
        engine.after(0, () => engine.submit(SETUP_TEXT));
        return "Starting Tavix setup.";
      case "review":
        engine.after(0, () => engine.submit(REVIEW_TEXT));
        return "Starting Tavix review.";
      case "base": {
        const ref = rest.join(" ");
        if (!ref) return "Use /tavix base <ref>.";
        if (!(await mergeBase(git, ref))) return `Cannot find a merge-base with ${ref}.`;
        await git(["config", "--local", "tavix-studio.base", ref]);
        void loadProject();
        return `Tavix base set to ${ref}.`;
      }
      case "folders": {
        const runs = await studio.runs().catch(() => view.get().runs);
        setView({ runs });
        await refreshQuestions(true);
        if (questions.get().length === 0 && !latestSkipped(runs)) return "No run waits on a folder, and none finished without one.";
        if (!engine.pane.isOpen(PANE)) void openPane();
        return "The folders are at the top of Tavix.";
      }
      default:
        return USAGE;
    }
  });

  engine.on("ui.render", (event) => (event.pane === PANE ? pane(project.get(), view.get(), questions.get(), event.width, Date.now()) : []));

  // For the tests: the pane's actions, the run poll, and the end of the edits being followed.
  return { act, poll, loadProject, edits: () => editing };
}

export default register;
