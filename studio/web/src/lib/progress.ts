// What the screens print of every task and component: the run view, its steps, the progress a
// stopped run saved, test-writing attempts, the stage strip, a component's phase and state, and
// times and counts. Plain functions of their arguments; nothing here keeps state.
import { formatUsd } from "./guards";
import type { ComponentRecord, UnfinishedSetup } from "./generated/command_answers";
import { isLive, type Pipeline, type Task } from "./tasks";

export { isLive };
export { formatUsd };

// A component as the program lists it (components_list).
export type RegisteredRow = ComponentRecord;

interface Todo {
    id?: unknown;
    subject?: unknown;
    status?: unknown;
    activeForm?: unknown;
    loop?: unknown;
}
interface Activity {
    at?: number;
    note?: unknown;
    attempt?: number;
    of?: number;
    by?: unknown;
}

const todosOf = (t: Task | null | undefined): Todo[] => (Array.isArray(t?.todos) ? (t!.todos as Todo[]) : []);
const activityOf = (t: Task | null | undefined): Activity[] => (Array.isArray(t?.activity) ? (t!.activity as Activity[]) : []);
const str = (v: unknown) => (typeof v === "string" ? v : v === undefined || v === null ? "" : String(v));
const inProgress = (t: Task | null | undefined) => todosOf(t).findIndex((d) => d.status === "in_progress");

export const askingOf = (t: Task | null | undefined): unknown[] => (isLive(t) && Array.isArray(t?.result?.asking) ? t!.result.asking : []);

export function againLabel(status: unknown): string {
    if (status === "error") return "Try again";
    if (status === "stopped") return "Continue";
    return "";
}

// ---- to-do steps and the run view ---------------------------------------------------------

export type StepTitle = (todo: Todo) => string;
const defaultTitle: StepTitle = (d) => str(d.subject);

export function todoSteps(task: Task, title: StepTitle = defaultTitle) {
    const saved = savedPoint(task) !== null;
    const steps = todosOf(task).map((d) => {
        let state = "todo";
        if (d.status === "completed") state = "done";
        else if (d.status === "in_progress") state = saved ? "saved" : task.status === "error" ? "error" : "active";
        return { key: `loop-${str(d.id)}`, title: title(d), state };
    });
    const current = inProgress(task);
    return { steps, current, now: current >= 0 ? str(todosOf(task)[current].activeForm) : "" };
}

export function runView(task: Task, title: StepTitle = defaultTitle) {
    const live = isLive(task);
    const asking = askingOf(task);
    const { steps, current } = todoSteps(task, title);
    const acts = activityOf(task);
    let nowLine = "";
    if (live && current >= 0 && str(todosOf(task)[current].activeForm)) nowLine = str(todosOf(task)[current].activeForm);
    else {
        const newest = acts.length ? str(acts[acts.length - 1].note) : "";
        if (task.status === "done" && newest.endsWith(": done")) nowLine = "";
        else nowLine = newest;
    }
    const seen = new Map<string, number>();
    const keyed = acts.map((a) => {
        const base = `${a.at}\u0000${str(a.note)}`;
        const n = seen.get(base) ?? 0;
        seen.set(base, n + 1);
        return { ...a, key: `${base}\u0000${n}` };
    });
    const result = task.result ?? {};
    const failed = task.status === "error";
    return {
        running: live,
        status: asking.length ? "waiting" : live ? "running" : failed ? "failed" : str(task.status),
        again: live ? "" : againLabel(task.status),
        steps,
        current,
        pipeline: steps.length > 1,
        nowLine,
        activity: keyed.reverse(),
        asking,
        unanswered: live || !Array.isArray(result.unanswered) ? [] : result.unanswered,
        error: failed ? str(result.error) : "",
        usage: result.usage ?? null,
        model: str(result.model),
        limited: failed && result.limited === true,
        memory: failed && result.memory === true,
    };
}

// ---- saved progress -----------------------------------------------------------------------

const STAGE_LABELS: Record<string, string> = {
    dismiss: "Setting aside files that carry no behaviour",
    cut: "Cutting the code into areas",
    reader: "Reading the code",
    assign: "Assigning files to components",
    "assign shard": "Assigning files to components",
    reconcile: "Reconciling the map with the code",
    describer: "Describing the components",
};
const capital = (w: string) => (w ? w[0].toUpperCase() + w.slice(1) : w);
export const stageLabel = (word: string) => STAGE_LABELS[word] ?? capital(word);

const SAVING_LOOPS = new Set(["scan", "intent", "modeling", "remodel"]);
const DRAFT_NOTES = new Set([
    "Finishing the spec a stopped run left",
    "Stopped at a limit: the next run finishes the spec and records written so far",
    "Stopped before the spec was finished: the next run carries on from the spec and records written so far",
]);

export interface SavedRow {
    name: string;
    detail: string;
    state: "saved" | "part";
    pill: string;
}

interface Tally {
    name: string;
    unit: string;
    done: number;
    total: number;
    failed: number;
    reused: number;
    whole: string | null;
}

const singular = (unit: string, total: number) => (total !== 1 && unit.endsWith("s") ? unit.slice(0, -1) : unit);

export function savedProgress(task: Task): { step: string; at: string; rows: SavedRow[] } | null {
    if (task.status !== "stopped" && task.status !== "error") return null;
    const todos = todosOf(task);
    const at = inProgress(task);
    if (at < 0) return null;
    const todo = todos[at];
    const step = str(todo.subject);
    const loop = str(todo.loop);
    if (!step || !SAVING_LOOPS.has(loop)) return null;

    const notes = activityOf(task).map((a) => str(a.note).trim());
    let from = 0;
    notes.forEach((n, i) => {
        if (n === `${step} started`) from = i + 1;
    });
    const considered = notes.slice(from);
    const form = str(todo.activeForm);
    if (form.startsWith(`${step}: `)) considered.push(form.replace(/ \(attempt \d+ of \d+\)$/, ""));
    const others = todos.filter((d, i) => i !== at && str(d.subject)).map((d) => str(d.subject));

    const rows = new Map<string, Tally>();
    const rowFor = (word: string, unit = word): Tally => {
        const name = stageLabel(word);
        let r = rows.get(name);
        if (!r) {
            r = { name, unit, done: 0, total: 0, failed: 0, reused: 0, whole: null };
            rows.set(name, r);
        }
        return r;
    };
    let point: string | null = null;
    let draft = false;
    for (let note of considered) {
        if (note.startsWith(`${step}: `)) note = note.slice(step.length + 2);
        else if (others.some((o) => note.startsWith(`${o}: `))) continue;
        let m: RegExpExecArray | null;
        if ((m = /^(\d+) of (\d+) (\S+) finished(?:, (\d+) failed)?(?:;.*)?$/.exec(note))) {
            const total = Number(m[2]);
            const unit = singular(m[3], total);
            const r = rowFor(unit, m[3]);
            r.unit = m[3];
            r.done = Number(m[1]);
            r.total = total;
            r.failed = m[4] ? Number(m[4]) : 0;
            point = note;
        } else if ((m = /^reused (\d+) of (\d+) (\S+) from an unfinished scan$/.exec(note))) {
            const total = Number(m[2]);
            const r = rowFor(singular(m[3], total), m[3]);
            r.unit = m[3];
            r.reused = Number(m[1]);
            r.whole = String(total);
            r.done = 0;
            r.total = 0;
            r.failed = 0;
            point = note;
        } else if ((m = /^(?:saved|reused) the (\S+) stage(?: from an unfinished scan)?$/.exec(note))) {
            rowFor(m[1]).whole = "Done";
            point = note;
        } else if ((m = /^(?:saved|reused) the cut of the code into (\d+) (.+?)(?: from an unfinished scan)?$/.exec(note))) {
            rowFor("cut").whole = `${m[1]} ${m[2]}`;
            point = note;
        } else if ((loop === "modeling" || loop === "remodel") && DRAFT_NOTES.has(note)) {
            draft = true;
            point = note;
        }
    }
    if (loop === "modeling" && task.result?.keptSpec === step && !draft) {
        draft = true;
        point = point ?? "Draft model saved";
    }
    const out: SavedRow[] = [];
    for (const r of rows.values()) {
        const wholeNum = r.whole !== null && /^\d+$/.test(r.whole) ? Number(r.whole) : null;
        const saved = r.reused + r.done - r.failed;
        if (!(saved > 0 || (r.whole !== null && wholeNum === null))) continue;
        if (r.whole !== null && wholeNum === null) {
            out.push({ name: r.name, detail: r.whole, state: "saved", pill: "Saved" });
            continue;
        }
        const size = r.reused + r.total || (wholeNum ?? 0);
        const unit = size === 1 ? singular(r.unit, 1) : r.unit.endsWith("s") ? r.unit : r.unit + "s";
        const detail = `${saved} of ${size} ${unit}`;
        if (saved >= size) out.push({ name: r.name, detail, state: "saved", pill: "Saved" });
        else out.push({ name: r.name, detail, state: "part", pill: `${saved} saved, ${size - saved} left` });
    }
    if (draft) out.push({ name: "Draft model", detail: "", state: "saved", pill: "Saved" });
    if (loop === "scan" && task.result?.keptScan === true && out.length === 0) {
        out.push({ name: "Work of an unfinished scan", detail: "", state: "saved", pill: "Saved" });
        point = "Scan work saved";
    }
    if (out.length === 0) return null;
    return { step, at: point ?? "", rows: out };
}

export function savedRows(task: Task): SavedRow[] {
    if (task.status !== "stopped" && task.status !== "error") return [];
    const done = todosOf(task)
        .filter((d) => d.status === "completed" && str(d.subject))
        .map((d): SavedRow => ({ name: str(d.subject), detail: "Completed", state: "saved", pill: "Saved" }));
    return [...done, ...(savedProgress(task)?.rows ?? [])];
}

export function savedPoint(task: Task): { step: string; at: string } | null {
    const p = savedProgress(task);
    return p ? { step: p.step, at: p.at } : null;
}

export function resumesSaved(task: Task): boolean {
    if (!savedPoint(task)) return false;
    const at = inProgress(task);
    return !(task.kind === "survey" && at >= 0 && todosOf(task)[at].loop === "intent");
}

export function reusedNotes(task: Task): string[] {
    const out: string[] = [];
    for (const a of activityOf(task)) {
        const n = str(a.note).trim();
        if (/^reused .* from an unfinished scan$/.test(n) && !out.includes(n)) out.push(n);
    }
    return out;
}

// ---- times --------------------------------------------------------------------------------

export function elapsedText(from: number, to: number): string {
    const s = Math.max(0, Math.round((to - from) / 1000));
    const m = Math.floor(s / 60);
    return m > 0 ? `${m}m ${String(s % 60).padStart(2, "0")}s` : `${s}s`;
}

export function clockTime(time: number, withSeconds = true): string {
    return new Date(time).toLocaleTimeString(undefined, {
        hour: "2-digit",
        minute: "2-digit",
        ...(withSeconds ? { second: "2-digit" } : {}),
    });
}

export function lastActivityAt(task: Task): number | undefined {
    const acts = activityOf(task);
    return acts.length && typeof acts[acts.length - 1].at === "number" ? acts[acts.length - 1].at : task.startedAt;
}

export function runFacts(task: Task, now: number) {
    const end = isLive(task) ? now : (lastActivityAt(task) ?? now);
    const cost = task.result?.usage?.costUsd;
    return {
        elapsed: typeof task.startedAt === "number" ? elapsedText(task.startedAt, end) : "",
        model: str(task.result?.model),
        costUsd: typeof cost === "number" ? cost : null,
    };
}

export const QUIET_AFTER_MS = 60_000;
export function quietFor(task: Task, now: number): string {
    if (!isLive(task)) return "";
    const last = lastActivityAt(task);
    if (typeof last !== "number" || now - last <= QUIET_AFTER_MS) return "";
    return `quiet for ${Math.floor((now - last) / 60_000)}m`;
}

// ---- attempts and test writing ------------------------------------------------------------

export interface AttemptGroup {
    attempt: number;
    of: number | null;
    from: number | undefined;
    to: number | undefined;
    lines: Array<{ key: string; at: number | undefined; note: string; times: Array<number | undefined> }>;
}

export function attempts(activity: unknown): AttemptGroup[] {
    const acts = (Array.isArray(activity) ? activity : []) as Activity[];
    let current = acts.find((a) => typeof a.attempt === "number")?.attempt ?? 1;
    const groups: AttemptGroup[] = [];
    for (const a of acts) {
        if (typeof a.attempt === "number") current = a.attempt;
        let g = groups[groups.length - 1];
        if (!g || g.attempt !== current) {
            g = { attempt: current, of: null, from: a.at, to: a.at, lines: [] };
            groups.push(g);
        }
        if (typeof a.of === "number") g.of = a.of;
        g.to = a.at;
        const last = g.lines[g.lines.length - 1];
        const note = str(a.note);
        if (last && last.note === note) {
            last.times.push(a.at);
            last.at = a.at;
        } else g.lines.push({ key: `${a.at}\u0000${note}\u0000${g.lines.length}`, at: a.at, note, times: [a.at] });
    }
    return groups.reverse().map((g) => ({ ...g, lines: g.lines.slice().reverse() }));
}

const TESTING_STEPS = [
    { key: "write", title: "Write", by: "write-tests" },
    { key: "run", title: "Run tests", by: "run_test" },
    { key: "review", title: "Review", by: "review-tests" },
    { key: "checks", title: "Checks", by: null },
    { key: "land", title: "Land", by: null },
];

export function testingSteps(task: Task) {
    const acts = activityOf(task);
    const attempt = acts.reduce((m, a) => Math.max(m, typeof a.attempt === "number" ? a.attempt : 0), 0);
    const mine = acts.filter((a) => (typeof a.attempt === "number" ? a.attempt : 0) === attempt);
    const marked = mine.filter((a) => TESTING_STEPS.some((s) => s.by && s.by === a.by));
    const last = marked[marked.length - 1];
    let reached = last ? TESTING_STEPS.findIndex((s) => s.by === last.by) : 0;
    const total = mine.length && typeof mine[0].of === "number" ? mine[0].of : null;
    const done = task.status === "done";
    if (done) reached = TESTING_STEPS.length;
    const currentState = task.status === "error" ? "error" : task.status === "stopped" ? "todo" : "active";
    const transitions = Array.isArray(task.result?.transitions) ? task.result.transitions.length : 0;
    const steps = TESTING_STEPS.map((s, i) => {
        const state = i < reached ? "done" : i === reached ? currentState : "todo";
        let caption = "";
        if (i === 0 && state !== "done" && transitions) caption = transitions === 1 ? "1 test in one batch" : `${transitions} tests in one batch`;
        if (i === reached && attempt >= 2 && total !== null) caption = `attempt ${attempt} of ${total}`;
        if (i === reached && state === "error") caption = "stopped here";
        return { key: s.key, title: s.title, state, caption };
    });
    return { steps, current: done ? -1 : reached };
}

export function testingHeadline(task: Task, added?: number | null): string {
    const n = Array.isArray(task.result?.transitions) ? task.result.transitions.length : 0;
    const a = attempts(task.activity).length;
    if (task.status === "done") {
        if (added === undefined || added === null) return "Landed";
        return added === 1 ? "1 test added" : `${added} tests added`;
    }
    if (task.status === "error") return a > 1 ? `Stopped after ${a} attempts` : "Failed";
    if (task.status === "stopped") return "Stopped";
    return n > 1 ? `Writing ${n} tests as one batch` : "Writing the test";
}

export function failureParts(text: unknown): { prose: string; output: string } {
    const t = str(text).trim();
    const nl = t.indexOf("\n");
    if (nl < 0) return { prose: t, output: "" };
    return {
        prose: t.slice(0, nl).trim(),
        output: t
            .slice(nl + 1)
            .replace(/^[\r\n]+/, "")
            .trimEnd(),
    };
}

// ---- names --------------------------------------------------------------------------------

export const taskKindNames: Record<string, string> = {
    discovery: "Find files",
    generate: "Setup",
    ready: "Setup",
    remodel: "Model update",
    verify: "Check",
    triage: "Reproduce issues",
    proof: "Reproduce issues",
    fixing: "Propose fixes",
    coverage: "Measure coverage",
    testing: "Write tests",
    survey: "Scan",
    migration: "Migration",
};
export const taskName = (t: Task) => taskKindNames[str(t.kind)] ?? str((t as { title?: unknown }).title);

export const COMPONENT_RUN_KINDS = new Set(["discovery", "generate", "ready", "remodel", "verify", "triage", "proof", "fixing", "coverage", "testing"]);

// ---- finding runs -------------------------------------------------------------------------

const inFolder = (t: Task, folder: string | null) => !t.repoDir || t.repoDir === folder;
const componentRoute = (key: string) => `#component/${encodeURIComponent(key)}`;
const onRoute = (t: Task, key: string) => {
    const r = str(t.returnHash);
    const base = componentRoute(key);
    return r === base || r.startsWith(base + "/");
};
const oldestFirst = (list: Task[]) =>
    list
        .map((t, i) => ({ t, i }))
        .sort((a, b) => (a.t.startedAt ?? 0) - (b.t.startedAt ?? 0) || b.i - a.i)
        .map((x) => x.t);

export function latestTask(tasks: Task[], folder: string | null, test: (t: Task) => boolean): Task | null {
    let best: Task | null = null;
    for (const t of tasks) {
        if (!test(t) || !inFolder(t, folder)) continue;
        if (!best || (t.startedAt ?? 0) > (best.startedAt ?? 0)) best = t;
    }
    return best;
}

export function liveTasksFor(tasks: Task[], folder: string | null, key: string, kinds: string[]): Task[] {
    return oldestFirst(tasks.filter((t) => isLive(t) && kinds.includes(str(t.kind)) && inFolder(t, folder) && (!key || onRoute(t, key))));
}

export function componentTasks(tasks: Task[], folder: string | null, key: string): Task[] {
    return oldestFirst(tasks.filter((t) => COMPONENT_RUN_KINDS.has(str(t.kind)) && (t.component === key || onRoute(t, key)) && inFolder(t, folder)));
}

export const isScanTask = (t: Task) => t.component === "__new__" && t.stage === "survey" && t.tool === "loops";
export const latestScan = (tasks: Task[], folder: string | null) => latestTask(tasks, folder, isScanTask);
export function runningScan(tasks: Task[], folder: string | null): Task | null {
    const latest = latestScan(tasks, folder);
    return latest && isLive(latest) ? latest : null;
}
export function intentExtraction(tasks: Task[], folder: string | null): "extracting" | "failed" | null {
    const scan = latestScan(tasks, folder);
    const todo = todosOf(scan).find((d) => d.subject === "Extract intents");
    if (!scan || !todo || todo.status !== "in_progress") return null;
    return isLive(scan) ? "extracting" : "failed";
}

// ---- component stages ---------------------------------------------------------------------

const LOOP_STAGE: Record<string, string> = {
    intent: "intent",
    modeling: "model",
    remodel: "model",
    checker: "check",
    verify: "check",
    triage: "reproduce",
    proof: "reproduce",
    fixing: "fix",
    coverage: "coverage",
};

export function stageStates(tasks: Task[]): Record<string, string> {
    const states: Record<string, string> = {};
    const set = (stage: string | undefined, state: string) => {
        if (!stage) return;
        const now = states[stage];
        if (now === undefined || now === "done" || now === "todo") states[stage] = state;
        else if ((now === "saved" || now === "error") && (state === "active" || state === "done")) states[stage] = state;
    };
    for (const t of oldestFirst(tasks)) {
        const todos = todosOf(t);
        const saved = savedPoint(t) !== null;
        if (todos.length > 1) {
            for (const d of todos) {
                let state = "todo";
                if (d.status === "completed") state = "done";
                else if (d.status === "in_progress") state = saved ? "saved" : t.status === "error" ? "error" : isLive(t) ? "active" : "todo";
                set(LOOP_STAGE[str(d.loop)], state);
            }
        } else {
            const stage = LOOP_STAGE[str(t.kind)] ?? LOOP_STAGE[str(todos[0]?.loop)];
            const state = isLive(t) ? "active" : saved ? "saved" : t.status === "error" ? "error" : t.status === "done" ? "done" : "todo";
            set(stage, state);
        }
    }
    return states;
}

const STRIP = ["intent", "model", "check", "reproduce"] as const;
const STRIP_TITLES: Record<string, string> = { intent: "Extract intents", model: "Model", check: "Check", reproduce: "Reproduce" };

export function componentStages(tasks: Task[]): Array<{ key: string; title: string; state: string }> {
    const states = stageStates(tasks);
    const update = tasks.some((t) => t.kind === "remodel");
    const title = (k: string) => (k === "model" && update ? "Update" : STRIP_TITLES[k]);
    const first = STRIP.findIndex((k) => states[k] !== undefined);
    return STRIP.map((key, i) => {
        let state: string;
        if (states[key] !== undefined) state = states[key];
        else if (first < 0) state = tasks.some(isLive) ? (i === 0 ? "active" : "todo") : "done";
        else state = i < first ? "done" : "todo";
        return { key, title: title(key), state };
    });
}

export const hasMultiStepTask = (tasks: Task[]) => tasks.some((t) => todosOf(t).length > 1);

export function activeStages(tasks: Task[]): Set<string> {
    const states = stageStates(tasks);
    const out = new Set(Object.keys(states).filter((k) => states[k] === "active"));
    for (const t of tasks) {
        if (!isLive(t) || todosOf(t).length < 2) continue;
        for (const d of todosOf(t)) if (d.status !== "completed" && LOOP_STAGE[str(d.loop)]) out.add(LOOP_STAGE[str(d.loop)]);
    }
    return out;
}

// ---- component phase and state ------------------------------------------------------------

export type Phase = "modelled" | "in-setup" | "none";
export type Status = "modelled" | "running" | "paused" | "started" | "none";

export const isModelled = (row: RegisteredRow | undefined | null) => row?.modelMissing === false;
// The program numbers its tasks while the task store keys them by text: compare as text.
const ownerOf = (tasks: Task[], id: number) => tasks.find((t) => t.id === id);

const livePipeline = (p: Pipeline | undefined) => (p && (p.error === undefined || p.error === null) ? p : undefined);

export function componentPhase(key: string, rows: RegisteredRow[], pipelines: Record<string, Pipeline>): Phase {
    const row = rows.find((r) => r.key === key);
    const pipeline = livePipeline(pipelines[key]);
    const stage = pipeline?.stage ?? row?.stage ?? "";
    const completed = pipeline?.setupCompleted === true;
    if (isModelled(row) && (!stage || stage === "ready" || completed)) return "modelled";
    if (pipeline || row) return "in-setup";
    return "none";
}

export function componentState(key: string, rows: RegisteredRow[], pipelines: Record<string, Pipeline>, tasks: Task[]): Phase {
    const phase = componentPhase(key, rows, pipelines);
    if (phase !== "in-setup") return phase;
    const pipeline = livePipeline(pipelines[key]);
    const ownerId = pipeline?.ownerTaskId && !pipeline.agentError ? pipeline.ownerTaskId : null;
    const owner = ownerId !== null ? ownerOf(tasks, ownerId) : undefined;
    if (owner && isLive(owner)) return "in-setup";
    return isModelled(rows.find((r) => r.key === key)) ? "modelled" : "none";
}

export function componentStatus(
    key: string,
    entry: { unfinished?: UnfinishedSetup | null } | null | undefined,
    rows: RegisteredRow[],
    pipelines: Record<string, Pipeline>,
    tasks: Task[],
): Status {
    const state = componentState(key, rows, pipelines, tasks);
    if (state === "modelled") return "modelled";
    if (state === "in-setup") return "running";
    const unfinished = entry?.unfinished;
    if (unfinished && typeof unfinished === "object") return "paused";
    if ((unfinished !== undefined && unfinished !== null) || componentPhase(key, rows, pipelines) === "in-setup") return "started";
    return "none";
}

export function setupStep(
    key: string,
    rows: RegisteredRow[],
    pipelines: Record<string, Pipeline>,
    tasks: Task[],
): { title: string; step: number | null; of: number | null } {
    const pipeline = livePipeline(pipelines[key]);
    const owner = pipeline?.ownerTaskId ? ownerOf(tasks, pipeline.ownerTaskId) : undefined;
    const at = inProgress(owner);
    if (owner && at >= 0) return { title: str(todosOf(owner)[at].subject), step: at + 1, of: todosOf(owner).length };
    const stage = pipeline?.stage ?? rows.find((r) => r.key === key)?.stage ?? "";
    return { title: String(stage).replace(/[-_]/g, " "), step: null, of: null };
}

export function checkStarted(key: string, folder: string | null, tasks: Task[]): boolean {
    const mine = (t: Task) => t.tool === "loops" && t.component === key;
    const run = latestTask(tasks, folder, (t) => mine(t) && isLive(t)) ?? latestTask(tasks, folder, (t) => mine(t) && t.status === "error");
    const todos = todosOf(run);
    const at = todos.findIndex((d) => /^check(\s|$)/i.test(str(d.subject)));
    return at >= 0 && todos.slice(at).some((d) => d.status !== "pending");
}

// ---- counts and badges --------------------------------------------------------------------

const count = (v: unknown) => (typeof v === "number" ? Math.max(0, v) : 0);

// Open findings: found minus fixed, never below zero. With a key, the counts are maps by key.
export function openCount(found: unknown, fixed: unknown, key?: string): number {
    if (key !== undefined) {
        found = (found as Record<string, unknown> | null)?.[key];
        fixed = (fixed as Record<string, unknown> | null)?.[key];
    }
    return Math.max(0, count(found) - count(fixed));
}

export function driftBadge(row: RegisteredRow | null | undefined): { label: string; title: string; tone: string } | null {
    if (row?.modelOutdated)
        return {
            label: "outdated model",
            title: "The code or intent this model describes has changed. Open the Tavix model to see what changed.",
            tone: "warn",
        };
    if (row?.modelIncomplete)
        return { label: "incomplete model", title: "The model landed with items still unrecorded. Update it to finish them.", tone: "pale" };
    return null;
}

export const plural = (n: number, one: string, many = one + "s") => (n === 1 ? one : many);
export const countText = (n: number, one: string, many?: string) => `${n} ${plural(n, one, many)}`;
