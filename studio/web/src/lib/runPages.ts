// What the setup page and the task page decide about a run: which task a setup follows, where Back
// goes, the status tag of a task, the tags and times of test-writing attempts, and the written
// note of a batch. Pure.
import { clockTime, elapsedText, latestTask, savedRows, type AttemptGroup } from "./progress";
import { parseRoute, projectHref, componentHref, baseName } from "./router";
import { isLive, readPipeline, type Pipeline, type Task } from "./tasks";

export interface Tag {
    label: string;
    tone: string;
}

const str = (v: unknown) => (typeof v === "string" ? v : "");

// ---- the setup page -----------------------------------------------------------------------

// The key of "#setup/<key>": the second part, decoded; none without one.
export const setupKey = (hash: string): string => parseRoute(hash).seg1;

export function setupBack(back: string | null | undefined, cameFrom: string, key: string, dir: string | null): string {
    if (back) return back;
    if (cameFrom) return cameFrom;
    if (key) return componentHref(key);
    return projectHref(baseName(dir));
}

// The run a setup follows: the task its pipeline names as owner, else the component's latest agent run.
export function setupRun(pipe: Pipeline | null | undefined, tasks: Task[], dir: string | null, key: string): Task | null {
    const ownerId = readPipeline(pipe)?.ownerTaskId;
    const owner = ownerId ? tasks.find((t) => t.id === ownerId) : undefined;
    if (owner) return owner;
    return latestTask(tasks, dir, (t) => t.tool === "loops" && t.component === key);
}

export type SetupState = "ready" | "in_progress" | "none";
export function setupState(pipe: Pipeline | null | undefined): SetupState {
    const p = readPipeline(pipe);
    const s = p && "setup" in p ? p.setup.state : undefined;
    return s === "ready" || s === "in_progress" ? s : "none";
}

export const SETUP_INTRO: Record<SetupState, { text: string; action: string }> = {
    ready: { text: "This component is set up.", action: "Open the component" },
    in_progress: { text: "This setup did not finish. Continuing runs only the steps it has left.", action: "Continue setup" },
    none: {
        text: "Setting a component up captures its requirements, models it, checks the model, triages what the checks find, and maps which of its tests reach each step of the model.",
        action: "Set it up",
    },
};

export const STOPPED_NOTE = "Stopped. What landed so far is kept, and starting again picks up from there.";

// ---- the task page ------------------------------------------------------------------------

export const isLoopsTask = (t: Task | null | undefined) => t?.tool === "loops";
export const isTestingRun = (t: Task | null | undefined) => isLoopsTask(t) && t?.kind === "testing";
export const hasSetupDraft = (t: Task | null | undefined) => isLoopsTask(t) && (t?.kind === "generate" || t?.kind === "remodel") && !!taskComponent(t);

// The component of a task: its own, else the key in the route it returns to.
export function taskComponent(t: Task | null | undefined): string {
    if (!t) return "";
    if (typeof t.component === "string" && t.component) return t.component;
    const r = parseRoute(str(t.returnHash));
    return r.screen === "component" || r.screen === "setup" ? r.seg1 : "";
}

export function taskBack(cameFrom: string, t: Task | null | undefined, dir: string | null): string {
    return cameFrom || str(t?.returnHash) || projectHref(baseName(dir));
}

const exit = (code: unknown) => (typeof code === "number" ? ` (exit ${code})` : "");

export function taskStatusTag(t: Task | null | undefined): Tag {
    if (!t) return { label: "gone", tone: "pale" };
    switch (t.status) {
        case "done":
            return { label: isTestingRun(t) ? "landed" : `finished${exit(t.code)}`, tone: "ok" };
        case "error":
            return { label: `failed${exit(t.code)}`, tone: "bad" };
        case "stopped":
            return { label: "stopped", tone: "pale" };
        default:
            return { label: "running", tone: "rec" };
    }
}

// Whether a run kept work a new run would use, and so offers to start over without it.
export const hasSavedProgress = (t: Task | null | undefined) => !!t && savedRows(t).length > 0;

export function offersStartOver(t: Task | null | undefined): boolean {
    if (!isLoopsTask(t) || !hasSavedProgress(t)) return false;
    const at = (t!.todos ?? []).find((d) => d?.status === "in_progress");
    return !(t!.kind === "survey" && at?.loop === "intent");
}

export const usesSavedNote = (t: Task | null | undefined) => (t?.status === "error" && hasSavedProgress(t) ? "Uses saved progress" : "");

// ---- test-writing runs --------------------------------------------------------------------

interface Entry {
    status?: string;
    ask?: { state?: string; applyError?: unknown } | null;
}

export const notApplied = <E extends Entry>(entries: E[]) => entries.filter((e) => e.ask?.applyError !== undefined && e.ask?.applyError !== null);
export const written = <E extends Entry>(entries: E[]) => entries.filter((e) => e.ask?.state === "written");
export const landedCount = (entries: Entry[]) => entries.filter((e) => e.status === "covered" || e.ask?.state === "written").length;

export function writtenNote(t: Task | null | undefined, entries: Entry[]): string {
    if (!t || isLive(t) || entries.length === 0) return "";
    const w = written(entries).length;
    return w < entries.length ? `${w} of ${entries.length} tests written; each row says why.` : "";
}

// The tag of attempt `index` (0 is the newest).
export function attemptTag(index: number, t: Task, entries: Entry[]): Tag {
    if (index > 0) return { label: "refused", tone: "pale" };
    if (isLive(t)) return { label: "in progress", tone: "rec" };
    if (t.status === "done") {
        if (entries.length && written(entries).length === 0) return { label: "no tests written", tone: "pale" };
        if (notApplied(entries).length) return { label: "not applied", tone: "pale" };
        return { label: "landed", tone: "ok" };
    }
    if (t.status === "error") return { label: "failed", tone: "bad" };
    return { label: "stopped", tone: "pale" };
}

export const attemptTitle = (g: AttemptGroup) => `Attempt ${g.attempt}${g.of !== null ? ` of ${g.of}` : ""}`;

export function attemptSpan(g: AttemptGroup): string {
    if (typeof g.from !== "number") return "";
    const start = clockTime(g.from);
    if (typeof g.to !== "number" || g.to <= g.from) return start;
    return `${start} – ${clockTime(g.to)} · ${elapsedText(g.from, g.to)}`;
}

// The transitions a test-writing run was asked for, as ids (the program keeps their
// fingerprints in the task's result).
export function batchOf(t: Task | null | undefined): string[] {
    const list: unknown[] = Array.isArray(t?.result?.transitions) ? t!.result.transitions : [];
    return list.map(str).filter((x) => x !== "");
}

// A status line word and mark for a run view status.
export function statusWord(status: string): { mark: string; word: string; cls: string } {
    switch (status) {
        case "waiting":
            return { mark: "", word: "Waiting for you", cls: "waiting" };
        case "failed":
            return { mark: "✕", word: "Failed", cls: "failed" };
        case "stopped":
            return { mark: "", word: "Stopped", cls: "stopped" };
        case "done":
            return { mark: "✓", word: "Done", cls: "done" };
        default:
            return { mark: "", word: "Running", cls: "running" };
    }
}
