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
  latestSkipped,
  loadBase,
  mergeBase,
  retryToast,
  REVIEW_TEXT,
  SETUP_TEXT,
  skippedLine,
  statusLine,
  statusText,
  USAGE,
  withoutHint,
} from "./tavix.ts";
import { pane } from "./views.tsx";

export const PANE = "tavix";
const QUESTION_GONE = "That question is gone: it was answered in Studio or another terminal, or nobody answered in time.";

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
  const sending = { answers: new Set<string>(), retries: new Set<string>() };
  const subagentModels = new Map<string, string>();
  const announcedQuestions = new Set<string>();
  const announcedRuns = new Set<string>();
  let lastEdit: string | undefined;
  let started = false;

  const showStatus = () => engine.status(statusText(view.get().runs, questions.get(), lastEdit, Date.now()));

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

  const loadProject = async () => {
    try {
      const dashboard = await studio.dashboard();
      const base = await loadBase(git);
      const changed = await changedPaths(git, base);
      const changedKeys = changed.length > 0 ? (await studio.dashboard({ paths: changed })).components.map((c) => c.component.key) : [];
      const runs = await studio.runs();
      const running = runs.flatMap((r) => r.components).filter((s) => s.status === "queued" || s.status === "running").map((s) => s.component!).filter(Boolean);
      const continuing = await studio.continuing(dashboard.components.map((c) => c.component.key));
      project.set({
        phase: "ready",
        name: engine.cwd.split("/").filter(Boolean).at(-1) ?? "",
        overviews: Object.fromEntries(dashboard.components.map((c) => [c.component.key, c])),
        problem: "",
        base,
        active: [...new Set([...changedKeys, ...touched.get(), ...running])],
        continuing,
      });
      view.set({ ...view.get(), runs });
      await refreshQuestions();
      announce(runs, questions.get());
      showStatus();
    } catch (error) {
      project.set({ ...project.get(), phase: "failed", problem: withoutHint(error) });
    }
    engine.pane.redraw(PANE);
  };

  const act = async (action: string, arg: string) => {
    const v = view.get();
    switch (action) {
      case "tab":
        view.set({ ...v, tab: arg === "project" ? "project" : "overview", component: null });
        break;
      case "open":
        view.set({ ...v, component: arg });
        break;
      case "back":
        view.set({ ...v, component: null });
        break;
      case "refresh":
        await loadProject();
        break;
      case "close":
        engine.pane.close(PANE);
        break;
      case "review":
        engine.submit(REVIEW_TEXT);
        break;
      case "answer": {
        const at = arg.lastIndexOf("/");
        const requestId = arg.slice(0, at);
        const answer = arg.slice(at + 1);
        sending.answers.add(requestId);
        try {
          const reply = await call(engine, "answer_question", { requestId, answer });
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
      case "folder": {
        const skipped = latestSkipped(v.runs);
        if (!skipped) break;
        const checked = v.skipped.runId === skipped.runId ? v.skipped.checked : [];
        const next = checked.includes(arg) ? checked.filter((f) => f !== arg) : [...checked, arg];
        view.set({ ...v, skipped: { runId: skipped.runId, checked: next, filter: v.skipped.filter } });
        break;
      }
      case "retry-folders": {
        const skipped = latestSkipped(v.runs);
        if (!skipped) break;
        const checked = v.skipped.runId === skipped.runId ? v.skipped.checked : [];
        const folders = skipped.unanswered.map((u) => u.folder).filter((f) => checked.includes(f));
        if (folders.length === 0) {
          engine.toast("Check at least one folder to try again.");
          break;
        }
        sending.retries.add(skipped.runId);
        try {
          await call(engine, "retry_with_folders", { runId: skipped.runId, folders });
          engine.toast(retryToast(folders.length, skipped.unanswered.length));
          view.set({ ...view.get(), skipped: { checked: [], filter: "" } });
          await loadProject();
        } catch (error) {
          engine.toast(withoutHint(error));
        } finally {
          sending.retries.delete(skipped.runId);
        }
        break;
      }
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
      case "model":
        await call(engine, "run_stage", { stage: "model", component: arg }).catch(() => undefined);
        await loadProject();
        break;
    }
    engine.pane.redraw(PANE);
  };

  engine.on("session.start", () => {
    engine.registerCommand("tavix", "Open the Tavix dashboard");
    engine.status(undefined);
    if (started) return;
    started = true;
    let polling = false;
    engine.every(3_000, () => {
      if (polling) return;
      polling = true;
      studio
        .runs()
        .then(async (runs) => {
          view.set({ ...view.get(), runs });
          await refreshQuestions();
          announce(runs, questions.get());
          showStatus();
        })
        .catch(() => {})
        .finally(() => {
          polling = false;
        });
    });
    engine.every(1_000, showStatus);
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
      const result: ToolResult = await next();
      const path = event.tool === "NotebookEdit" ? event.input.notebook_path : event.input.file_path;
      if (["Edit", "Write", "NotebookEdit"].includes(event.tool) && typeof path === "string" && !result.isError) {
        const root = (await git(["rev-parse", "--show-toplevel"])).trim();
        const relative = path.startsWith(`${root}/`) ? path.slice(root.length + 1) : undefined;
        if (relative) {
          const page = await studio.dashboard({ paths: [relative] });
          for (const o of page.components) {
            lastEdit = statusLine(o);
            engine.status(lastEdit);
            touched.set([...new Set([...touched.get(), o.component.key])]);
          }
        }
      }
      return result;
    } catch {
      return undefined; // a failing hook lets the call go on unchanged
    }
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
        project.set({ ...project.get(), phase: "reading" });
        engine.pane.open({ id: PANE, title: "Tavix", focused: true, closeOnEscape: true, rows: 24, columns: 120 });
        void loadProject();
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
        view.set({ ...view.get(), runs });
        await refreshQuestions(true);
        if (questions.get().length === 0 && !latestSkipped(runs)) return "No run waits on a folder, and none finished without one.";
        if (!engine.pane.isOpen(PANE)) engine.pane.open({ id: PANE, title: "Tavix", focused: true, closeOnEscape: true, rows: 24, columns: 120 });
        return "The folders are at the top of Tavix.";
      }
      default:
        return USAGE;
    }
  });

  engine.on("ui.render", (event) => (event.pane === PANE ? pane(project.get(), view.get(), questions.get()) : []));

  return { act };
}

export default register;
