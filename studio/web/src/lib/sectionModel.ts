// The component page's rules: what the page shows for a key, the section tabs, the next step a
// section waits for, the coverage note, the finding summary and the Dashboard's four cards.
import { findingFixed, findingStatus } from "./misbehaviorModel";
import { baseName, componentHref } from "./router";
import type { ComponentReport, LooseFinding } from "./report";
import { plural, type Phase } from "./progress";

export type Section = "misbehavior" | "correctness" | "coverage";
export const SECTIONS: Section[] = ["misbehavior", "correctness", "coverage"];
export const isSection = (tab: unknown): tab is Section => SECTIONS.includes(tab as Section);

// ---- the header ---------------------------------------------------------------------------

// The description's first sentence: up to the first ".", "!" or "?" before a blank or the end.
export function firstSentence(description: unknown): string {
    const text = String(description ?? "")
        .replace(/\s+/g, " ")
        .trim();
    const m = /^.*?[.!?](?= |$)/.exec(text);
    return m ? m[0] : text;
}

const ROLES: Record<string, string> = { central: "central", peripheral: "peripheral", "cross-cutting": "cross-cutting", user: "yours" };
export const roleTag = (role: unknown): string => (role ? (ROLES[String(role)] ?? String(role)) : "");

// ---- what the page shows ------------------------------------------------------------------

export type PageView = "skeleton" | "read-state" | "not-on-map" | "setup" | "not-modelled" | "component";

// The phase needs the project's component rows: before they answer, a component modelled long
// ago has no row and would read as one never set up (or, with its pipeline read first, as one in
// setup), so a mapped component waits for them as the whole page waits for the map; a failed
// read of the rows shows its failure with a retry.
export function pageView(o: {
    mapLoaded: boolean;
    mapped: boolean;
    mapError: unknown;
    rowsLoaded: boolean;
    rowsError: unknown;
    phase: Phase;
    checkStarted: boolean;
}): PageView {
    if (!o.mapLoaded) return "skeleton";
    if (!o.mapped && o.mapError) return "read-state";
    if (!o.mapped) return "not-on-map";
    if (!o.rowsLoaded) return o.rowsError ? "read-state" : "skeleton";
    if (o.phase === "in-setup" && !o.checkStarted) return "setup";
    if (o.phase === "none") return "not-modelled";
    return "component";
}

// ---- the model summary --------------------------------------------------------------------

export interface ModelSummary {
    codeFiles: string[];
    state: "updating" | "out-of-sync" | "in-sync";
    why: string;
    canUpdate: boolean;
    improves: boolean;
    onUpdate?: () => void;
}

export function modelSummary(o: { codeFiles: unknown; drift: { title: string; tone: string } | null; updating: boolean; onUpdate?: () => void }): ModelSummary {
    const files = Array.isArray(o.codeFiles) ? o.codeFiles.filter((f): f is string => typeof f === "string") : [];
    const state = o.updating ? "updating" : o.drift && o.drift.tone !== "pale" ? "out-of-sync" : "in-sync";
    return {
        codeFiles: files,
        state,
        why: o.drift?.title ?? "",
        canUpdate: !!o.drift && !o.updating,
        improves: o.drift?.tone === "pale",
        onUpdate: o.onUpdate,
    };
}

// ---- the next step ------------------------------------------------------------------------

export interface NextStep {
    label: string;
    step: "reproduce" | "fix" | "proofs" | "check" | "coverage";
    stale?: string;
}

// (Older bundles counted the changed tests instead of listing them.)
export function coverageNote(outdated: { changedTests?: string[] | number; specMoved?: boolean } | null | undefined, unmapped: boolean): string | null {
    if (!outdated) return null;
    if (unmapped) return "This component's tests are not mapped yet.";
    const changed = Array.isArray(outdated.changedTests) ? outdated.changedTests.length : Number(outdated.changedTests) || 0;
    if (changed > 0) return `${changed === 1 ? "1 test file changed" : `${changed} test files changed`} since coverage was mapped.`;
    if (outdated.specMoved) return "The model changed since coverage was mapped.";
    return null;
}

export function nextStepFor(section: unknown, report: ComponentReport | null | undefined, running: Set<string>): NextStep | null {
    if (!report) return null;
    const n = (v: unknown) => (typeof v === "number" ? v : 0);
    if (section === "misbehavior") {
        if (running.has("reproduce") || running.has("fix")) return null;
        if (n(report.triageDue) > 0) return { label: "Reproduce", step: "reproduce" };
        if (n(report.unfixedBugs) > 0) return { label: "Propose fixes", step: "fix" };
        if (n(report.proofsDue) > 0) return { label: "Reproduce", step: "proofs", stale: "The code changed since these bugs were reproduced" };
        return null;
    }
    if (section === "correctness") {
        if (running.has("check")) return null;
        const needs = (report.correctness?.invariants ?? []).some((i) => i?.state === "unchecked");
        return needs ? { label: "Check", step: "check" } : null;
    }
    if (section === "coverage") {
        if (running.has("coverage")) return null;
        if (report.coverageUnmeasured) return { label: "Measure coverage", step: "coverage" };
        if (report.coverageOutdated) {
            const note = coverageNote(report.coverageOutdated, !!report.coverageUnmeasured);
            return { label: "Measure coverage", step: "coverage", ...(note ? { stale: note.replace(/\.$/, "") } : {}) };
        }
        return null;
    }
    return null;
}

// The API method behind each step, for views that must go through a given command client.
export const STEP_METHODS = {
    reproduce: "componentTriageStart",
    proofs: "componentProofStart",
    fix: "componentFixStart",
    check: "runInvariants",
    coverage: "componentCoverageStart",
    model: "componentRemodel",
    setup: "pipelineGenerate",
} as const;

// ---- the section tabs ---------------------------------------------------------------------

export interface Tab {
    id: "dashboard" | Section;
    label: string;
    href: string;
    badge: string;
    badgeLabel: string;
    tone: string;
    muted: boolean;
}

export function sectionTabList(
    route: (tab?: string) => string,
    o: { misbehavior: number; correctnessWaiting: boolean; coverageWaiting: boolean },
    muted: ReadonlySet<string> = new Set(),
): Tab[] {
    const waiting = (on: boolean) => (on ? { badge: "!", badgeLabel: "Work waiting", tone: "warn" } : { badge: "", badgeLabel: "", tone: "" });
    return [
        { id: "dashboard", label: "Dashboard", href: route(), badge: "", badgeLabel: "", tone: "", muted: muted.has("dashboard") },
        {
            id: "misbehavior",
            label: "Misbehavior",
            href: route("misbehavior"),
            badge: o.misbehavior ? String(o.misbehavior) : "",
            badgeLabel: o.misbehavior ? `${o.misbehavior} open` : "",
            tone: o.misbehavior ? "bad" : "",
            muted: muted.has("misbehavior"),
        },
        { id: "correctness", label: "Correctness", href: route("correctness"), ...waiting(o.correctnessWaiting), muted: muted.has("correctness") },
        { id: "coverage", label: "Coverage", href: route("coverage"), ...waiting(o.coverageWaiting), muted: muted.has("coverage") },
    ];
}

export const componentRoute = (key: string) => (tab?: string) => componentHref(key, tab);
export const findingsRoute = (name: string) => (tab?: string) => `#findings/${encodeURIComponent(name)}${tab ? "/" + tab : ""}`;

// Empty for the rail of steps: the section has nothing to show yet.
export function sectionEmpty(section: unknown, report: ComponentReport | null | undefined): boolean {
    if (!report) return true;
    if (section === "misbehavior") return (report.bugs ?? []).length === 0;
    if (section === "correctness") return (report.correctness?.invariants ?? []).length === 0;
    if (section === "coverage") return !!report.coverageUnmeasured || !report.transitionRules || report.transitionRules.total === 0;
    return false;
}

// ---- the finding summary ------------------------------------------------------------------

export function findingSummary(report: ComponentReport | null | undefined) {
    const bugs = report?.bugs ?? [];
    const outstanding = bugs.filter((f) => !findingFixed(report, f));
    const demonstrated = outstanding.filter((f) => f.status === "reproduced");
    return {
        total: bugs.length,
        fixed: bugs.length - outstanding.length,
        outstanding: outstanding.length,
        demonstrated: demonstrated.length,
        demonstratedRows: demonstrated,
        inSpec: outstanding.filter((f) => f.status === "blocked").length,
        pending: outstanding.filter((f) => f.status === "test-pending").length,
        needCheck: (report?.correctness?.invariants ?? []).filter((i) => i?.state === "unchecked").map((i) => String(i.name)),
    };
}

// ---- the Dashboard's cards ----------------------------------------------------------------

export const COLOURS = { held: "#3F8BE2", untested: "#C047B6", pending: "#8281AC", bad: "#BE0600" } as const;

export interface Stat {
    n: number;
    label: string;
    colour: string;
}
export interface Seg {
    n: number;
    colour: string;
}

export const BLOCKS_UP_TO = 40;

// One block per unit up to 40 units; beyond, one block per segment sized by its count.
export function figureBar(segs: Seg[]): { mode: "blocks" | "segments"; blocks: string[]; parts: Array<{ colour: string; share: number; n: number }> } {
    const kept = segs.filter((s) => s.n > 0);
    const total = kept.reduce((a, s) => a + s.n, 0);
    if (total <= 0) return { mode: "blocks", blocks: [], parts: [] };
    if (total <= BLOCKS_UP_TO) return { mode: "blocks", blocks: kept.flatMap((s) => Array(s.n).fill(s.colour)), parts: [] };
    return { mode: "segments", blocks: [], parts: kept.map((s) => ({ colour: s.colour, n: s.n, share: s.n / total })) };
}

// A finding's short name: its first property, else its subject key without a leading word and
// colon, else its test's name.
export function findingName(f: LooseFinding): string {
    const props: string[] = Array.isArray(f?.properties) && f.properties.length ? f.properties : f?.property ? [f.property] : [];
    if (props.length) return String(props[0]);
    if (f?.subjectKey) return String(f.subjectKey).replace(/^[a-z]+:/, "");
    if (f?.evidence?.testName) return String(f.evidence.testName);
    return "unexpected";
}

export function misbehaviorCard(report: ComponentReport) {
    const s = findingSummary(report);
    const open = s.demonstrated + s.pending + s.inSpec;
    const rows = s.demonstratedRows.slice(0, 3).map((f) => {
        const props: string[] = Array.isArray(f?.properties) ? f.properties : [];
        const decision = f?.decision;
        const chip = decision
            ? { label: decision === "accepted" || decision === "fix-first" ? "Marked as bug" : "Dismissed", tone: "decided" }
            : { label: findingStatus(f).label, tone: "bad" };
        return { name: findingName(f), more: props.length > 1 ? `+${props.length - 1}` : "", chip, title: String(f?.title ?? "") };
    });
    const unverdicted = (report.correctness?.invariants ?? []).filter((i) => i?.verdict === null || i?.verdict === undefined).length;
    return {
        cta: s.total ? { label: "Fix problems", tab: "misbehavior" } : null,
        n: open,
        cap: "open",
        stats: [
            { n: s.demonstrated, label: "demonstrated", colour: s.demonstrated > 0 ? COLOURS.bad : COLOURS.pending },
            { n: s.pending + s.inSpec, label: "under investigation", colour: COLOURS.pending },
        ] as Stat[],
        rows,
        more: s.demonstrated > 3 ? `and ${s.demonstrated - 3} more.` : "",
        noVerdict: s.total === 0 && unverdicted > 0 ? `${unverdicted} ${plural(unverdicted, "property has", "properties have")} no verdict yet.` : "",
    };
}

export function correctnessCard(report: ComponentReport) {
    const inv = report.correctness?.invariants ?? [];
    const holds = inv.filter((i) => i.state === "holds").length;
    const violatedRows = inv.filter((i) => i.state === "violated");
    const violated = violatedRows.length;
    const pending = inv.length - holds - violated;
    const stats: Stat[] = [
        { n: holds, label: "hold", colour: COLOURS.held },
        { n: violated, label: "violated", colour: COLOURS.bad },
    ];
    if (pending > 0) stats.push({ n: pending, label: pending === 1 ? "needs a check" : "need a check", colour: COLOURS.pending });
    return {
        empty: inv.length === 0,
        n: holds,
        of: inv.length,
        segs: [
            { n: holds, colour: COLOURS.held },
            { n: violated, colour: COLOURS.bad },
            { n: pending, colour: COLOURS.pending },
        ] as Seg[],
        stats,
        violated: violatedRows.slice(0, 3).map((i) => String(i.name)),
        more: violated > 3 ? `and ${violated - 3} more.` : "",
    };
}

export function coverageCard(report: ComponentReport) {
    const rules = report.transitionRules;
    const unmeasured = !!report.coverageUnmeasured;
    const shown = unmeasured || (!!rules && (rules.actions ?? []).length > 0 && rules.total !== 0);
    const ghost = unmeasured || !report.showCoverage;
    const tested = rules?.tested ?? 0;
    const total = rules?.total ?? 0;
    return {
        shown,
        ghost,
        n: tested,
        of: total,
        segs: [
            { n: tested, colour: COLOURS.held },
            { n: total - tested, colour: COLOURS.untested },
        ] as Seg[],
        stats: [
            { n: tested, label: "tested", colour: COLOURS.held },
            { n: total - tested, label: "not tested", colour: COLOURS.untested },
        ] as Stat[],
    };
}

const TRACK = {
    "out-of-sync": { dash: true, colour: "#B39000", far: "#B39000", icon: "warn", label: "out of sync", labelColour: "#8A5A0B" },
    updating: { dash: true, colour: "#7137C6", far: "", icon: "", label: "updating…", labelColour: "#7137C6" },
    "in-sync": { dash: false, colour: "", far: "#3F8BE2", icon: "check", label: "in sync", labelColour: "#00630F" },
} as const;

export function modelCard(report: ComponentReport, model: ModelSummary | null | undefined, readOnly: boolean) {
    const specPath = report.spec?.path;
    const fileName = baseName(typeof specPath === "string" ? specPath : "") || (typeof report.model === "string" && report.model) || "model";
    const files = model?.codeFiles ?? [];
    const others = files.length - 1;
    const code = files.length ? `${baseName(files[0]) || files[0]}${others > 0 ? ` + ${others} ${others === 1 ? "file" : "files"}` : ""}` : "—";
    const state = model?.state ?? null;
    const track = state ? TRACK[state] : { dash: false, colour: "", far: "", icon: "", label: "", labelColour: "" };
    const label =
        state === "out-of-sync"
            ? model?.why || "The model is out of sync with the code"
            : state === "updating"
              ? "The model is being updated to match the code"
              : state === "in-sync"
                ? "The model and the code are in sync"
                : "The model, and the code it describes";
    const canUpdate = !!model?.canUpdate && !readOnly;
    return {
        tab: readOnly ? null : "model",
        fileName,
        code,
        codeTitle: files.join("\n"),
        track,
        label,
        update: canUpdate
            ? {
                  text: model!.improves ? "Improve the model" : "Update the model",
                  title: model!.why,
                  aria: `Update the model: ${model!.why}`,
              }
            : null,
    };
}
