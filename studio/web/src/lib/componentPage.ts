// The component page's own rules: its update run, what retrying or stopping one of its runs
// does, the section tabs' figures and the section the Back link of the model returns to.
import { kindToStep } from "./guards";
import { isLive, latestTask } from "./progress";
import { componentHref } from "./router";
import { findingSummary, nextStepFor, type Section } from "./sectionModel";
import type { ComponentReport } from "./report";
import type { Task } from "./tasks";

// The latest model update started from this component's page.
export function modelUpdateRun(tasks: Task[], folder: string | null, key: string): Task | null {
    const home = componentHref(key);
    return latestTask(tasks, folder, (t) => t.kind === "remodel" && t.returnHash === home);
}

export const canUpdateModel = (drift: unknown, update: Task | null) => !!drift && !isLive(update);

export type RetryPlan = { kind: "update" } | { kind: "restart"; id: number } | { kind: "step"; step: string } | null;

export function retryPlan(run: Task, update: Task | null): RetryPlan {
    if (run.kind === "remodel" && (!update || update.id === run.id)) return { kind: "update" };
    if (run.kind === "discovery") return { kind: "restart", id: run.id };
    const step = kindToStep[String(run.kind ?? "")];
    return step ? { kind: "step", step } : null;
}

// A model update run, or a run of another component, is stopped as a task; any other run stops
// the component's pipeline, keeping its progress.
export function stopPlan(run: Task, key: string, update: Task | null): "task" | "pipeline" {
    if (update && run.id === update.id) return "task";
    if (run.kind === "remodel") return "task";
    if (run.component && run.component !== key) return "task";
    return "pipeline";
}

// The figures of the section tabs: open findings, and whether the next step of a section waits.
export function tabFigures(report: ComponentReport | null | undefined, open: number, running: Set<string>) {
    return {
        misbehavior: Math.max(0, open),
        correctnessWaiting: !!nextStepFor("correctness", report, running),
        coverageWaiting: !!nextStepFor("coverage", report, running),
    };
}

// Open findings of a findings file: the finding summary's outstanding ones, as the project counts them.
export const openInFile = (report: ComponentReport | null | undefined) => findingSummary(report).outstanding;

// The section a non-model tab names ("" for the Dashboard).
export const sectionOf = (tab: string | null | undefined): "" | Section => (tab === "misbehavior" || tab === "correctness" || tab === "coverage" ? tab : "");

// Where the model's Back link goes, and whether going back in history does it.
export function backOf(key: string, last: { key: string; tab: string } | null): { href: string; history: boolean } {
    if (last && last.key === key) return { href: componentHref(key, last.tab || undefined), history: true };
    return { href: componentHref(key), history: false };
}

// A path as the code map keeps it: forward slashes, no leading "./", no outer "/", trimmed.
export function normalPath(path: unknown): string {
    if (typeof path !== "string") return "";
    let p = path.trim().replace(/\\/g, "/");
    while (p.startsWith("./")) p = p.slice(2);
    p = p.replace(/^\/+|\/+$/g, "").trim();
    if (!p) return "";
    for (const inner of ["tavix-specs", ".tavix"]) if (p === inner || p.startsWith(inner + "/")) return "";
    return p;
}

// A component's modelled paths: its modelledPaths when a list, else its paths when specified.
export function modelledPaths(row: { modelledPaths?: unknown; paths?: unknown; specified?: unknown } | null | undefined): string[] {
    const list = Array.isArray(row?.modelledPaths) ? row.modelledPaths : row?.specified && Array.isArray(row?.paths) ? row.paths : [];
    return list.map(normalPath).filter((p) => p !== "");
}
