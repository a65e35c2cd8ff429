// What the runs menu, the runs panel and the notes of a run's end show: counts and labels, the
// head run, which run offers to go again, the skipped-folders picker, the sign-in hint's parts and
// the red banners of failed runs on a component's sections. Plain functions of their arguments.
import type { RunFailure as PageRunFailure } from "./generated/views";
import type { Unanswered as WireUnanswered } from "./generated/wire";
import { expiredProvider, formatUsd, isSignInFailure } from "./guards";
import { clockTime, failureParts, isLive, runFacts, savedRows, taskName } from "./progress";
import { settingsHref, taskHref } from "./router";
import type { Task } from "./tasks";
import { escapeHtml } from "./text";

export const runName = (t: Task) => taskName(t);

export const isFailed = (t: Task) => t.status === "error";
// A run has saved progress when it stopped or failed with landed work.
export const hasSavedProgress = (t: Task) => savedRows(t).length > 0;

export function runMark(t: Task): string {
    if (t.status === "done") return "✓";
    if (isFailed(t)) return "✕";
    return "";
}

export function runCounts(runs: Task[]): { running: number; failed: number; finished: number } {
    const running = runs.filter(isLive).length;
    const failed = runs.filter((t) => !isLive(t) && isFailed(t)).length;
    return { running, failed, finished: runs.length - running - failed };
}

export function countsText(runs: Task[]): string {
    const c = runCounts(runs);
    return [c.running ? `${c.running} running` : "", c.failed ? `${c.failed} failed` : "", c.finished ? `${c.finished} finished` : ""]
        .filter(Boolean)
        .join(" · ");
}

export const runsLabel = (runs: Task[]) => `Runs: ${countsText(runs)}`;

// The run the pill stands for: the first live run, else the first failed one, else the last.
export function headRun(runs: Task[]): Task | null {
    return runs.find(isLive) ?? runs.find(isFailed) ?? runs[runs.length - 1] ?? null;
}

export function pillState(runs: Task[]): "live" | "failed" | "" {
    if (runs.some(isLive)) return "live";
    if (runs.some(isFailed)) return "failed";
    return "";
}

// "+2": how many runs besides the head.
export const othersText = (runs: Task[]) => (runs.length > 1 ? `+${runs.length - 1}` : "");

// Only the latest run of a kind offers to go again: an older failure was overtaken by a newer run.
export function isLatestOfKind(runs: Task[], run: Task): boolean {
    let latest: Task | null = null;
    for (const t of runs) {
        if (t.kind !== run.kind) continue;
        if (!latest || (t.startedAt ?? 0) >= (latest.startedAt ?? 0)) latest = t;
    }
    return latest?.id === run.id;
}

export const finishedRuns = (runs: Task[]) => runs.filter((t) => !isLive(t));

// Elapsed time and cost, joined by " · ".
export function figuresText(t: Task, now: number): string {
    const f = runFacts(t, now);
    return [f.elapsed, f.costUsd === null ? "" : formatUsd(f.costUsd)].filter(Boolean).join(" · ");
}

// ---- the sign-in hint and the failure note ------------------------------------------------

export type SignInHintParts =
    | { kind: "expired"; provider: string; lead: string; link: string; href: string }
    | { kind: "none"; lead: string; link: string; href: string }
    | { kind: "plain"; text: string };

export function signInHint(message: string | null | undefined): SignInHintParts {
    const text = String(message ?? "");
    const provider = expiredProvider(text);
    if (provider) {
        return {
            kind: "expired",
            provider,
            lead: `The sign-in to ${provider} has expired. `,
            link: "Sign in again in Settings",
            href: settingsHref("models"),
        };
    }
    if (isSignInFailure(text)) {
        return { kind: "none", lead: "No AI provider is signed in. ", link: "Sign one in in Settings", href: settingsHref("models") };
    }
    return { kind: "plain", text };
}

export function failureNote(message: string | null | undefined): { signIn: boolean; prose: string; rest: string } | null {
    const text = String(message ?? "");
    if (!text.trim()) return null;
    const signIn = signInHint(text).kind !== "plain";
    const { prose, output } = failureParts(text);
    return { signIn, prose, rest: signIn ? "" : output };
}

// ---- folders the run skipped --------------------------------------------------------------

export const CALLS_SHOWN = 3;
export const FILTER_ABOVE = 8;

// A folder a run went without (the loops record); only the folder is sure to be there.
export type Unanswered = Pick<WireUnanswered, "folder"> & Partial<Omit<WireUnanswered, "folder">>;

export const showsFilter = (list: Unanswered[]) => list.length > FILTER_ABOVE;

export function shownFolders(list: Unanswered[], filter: string): Unanswered[] {
    const f = filter.trim().toLowerCase();
    return f ? list.filter((u) => u.folder.toLowerCase().includes(f)) : list;
}

export function callsShown(u: Unanswered): { shown: string[]; more: string } {
    const calls = Array.isArray(u.calls) ? u.calls : [];
    const rest = calls.length - CALLS_SHOWN;
    return { shown: calls.slice(0, CALLS_SHOWN), more: rest > 0 ? `+${rest} more` : "" };
}

export function toggleLabel(shown: Unanswered[], checked: Set<string>, filter: string): string {
    const all = shown.length > 0 && shown.every((u) => checked.has(u.folder));
    const verb = all ? "Uncheck" : "Check";
    return filter.trim() ? `${verb} all ${shown.length} shown` : `${verb} all`;
}

// Checks every shown folder, or unchecks them all when all were checked.
export function toggleShown(shown: Unanswered[], checked: Set<string>): Set<string> {
    const next = new Set(checked);
    const all = shown.length > 0 && shown.every((u) => next.has(u.folder));
    for (const u of shown) {
        if (all) next.delete(u.folder);
        else next.add(u.folder);
    }
    return next;
}

export function tryAgainLabel(checked: number, busy: boolean): string {
    if (busy) return "Starting…";
    if (checked === 0) return "Try again";
    return `Try again with ${checked} ${checked === 1 ? "folder" : "folders"}`;
}

export const tryAgainTitle = (checked: number) => (checked > 0 ? "Unchecked folders stay declined for that run" : "Check at least one folder");

// ---- run-failure banners ------------------------------------------------------------------

// A failed loop of the component page (the generated record); as read, any member may be
// missing, and older pages wrote the task as text and the end as a date.
export type RunFailure = Partial<Omit<PageRunFailure, "task" | "title" | "error" | "endedAt">> & {
    task?: PageRunFailure["task"] | string;
    title?: string | null;
    error?: string | null;
    endedAt?: PageRunFailure["endedAt"] | string | null;
};

// The loops whose failures each section shows.
export const SECTION_LOOPS: Record<string, string[]> = {
    dashboard: ["remodel"],
    misbehavior: ["triage", "fixing"],
    correctness: ["checker", "triage"],
    coverage: ["testing", "coverage"],
};

const timeOf = (v: unknown): number | null => {
    if (typeof v === "number" && Number.isFinite(v)) return v;
    if (typeof v === "string" && v) {
        const t = Date.parse(v);
        return Number.isNaN(t) ? null : t;
    }
    return null;
};

const sameDay = (a: Date, b: Date) => a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

// " at 14:05" today, " at Mar 3, 14:05" on another day.
export function endedAtText(endedAt: unknown, now: number): string {
    const t = timeOf(endedAt);
    if (t === null) return "";
    const when = new Date(t);
    const day = sameDay(when, new Date(now)) ? "" : " " + when.toLocaleDateString(undefined, { month: "short", day: "numeric" }) + ",";
    return ` at${day} ${clockTime(t, false)}`;
}

export function failureBannerHtml(f: RunFailure, now: number): string {
    const paused = !!f.paused;
    const stopped = paused || f.stopped === true;
    const how = paused ? "was paused" : f.stopped ? "was stopped" : "failed";
    const lines = String(f.error ?? "")
        .split("\n")
        .map((l) => l.trimEnd())
        .filter((l) => l.trim() !== "");
    const first = lines[0] ?? "Studio gave no reason.";
    const rest = lines.slice(1);
    const id = f.task === undefined || f.task === null || f.task === "" ? null : String(f.task);
    let html =
        `<div role="alert" class="run-failed${stopped ? " stopped" : ""}"${id === null ? "" : ` data-run-failed="${escapeHtml(id)}"`}>` +
        `<strong>${escapeHtml(f.title ?? "")}: last run ${how}${escapeHtml(endedAtText(f.endedAt, now))}.</strong> ` +
        `<span class="rf-line">${escapeHtml(first)}</span>`;
    if (rest.length) {
        html +=
            `<details class="rf-more"><summary>${rest.length === 1 ? "1 more line" : `${rest.length} more lines`}</summary>` +
            `<ul>${rest.map((l) => `<li>${escapeHtml(l)}</li>`).join("")}</ul></details>`;
    }
    if (id !== null) html += ` <a href="${escapeHtml(taskHref(id))}">See the run</a>`;
    return html + "</div>";
}

export function runFailureBanners(
    report: { runFailures?: unknown; [k: string]: unknown } | null | undefined,
    loops: string[],
    readOnly: boolean,
    now = Date.now(),
): string {
    if (readOnly || !report) return "";
    const failures = (report.runFailures && typeof report.runFailures === "object" ? report.runFailures : {}) as Record<string, RunFailure>;
    return loops
        .map((loop) => failures[loop])
        .filter((f): f is RunFailure => !!f && typeof f === "object")
        .map((f) => failureBannerHtml(f, now))
        .join("");
}

export const hasRunFailure = (report: { runFailures?: unknown; [k: string]: unknown } | null | undefined, loops: string[]) =>
    loops.some((l) => !!(report?.runFailures as Record<string, unknown> | undefined)?.[l]);
