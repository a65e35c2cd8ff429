// The Misbehavior section's rules: a finding's status label and tone, the obstacles of a blocked
// finding, which fix diagnosis covers and fixes which finding, the grouping of findings into the
// queue to page through and the resolved lane, the cleared-violations line and the pager.
import type { ComponentReport, Finding, FixDiagnosisView, LooseDiagnosis, LooseFinding } from "./report";
import { storedTrace } from "./trace/explorer";
import type { Subject } from "./viewStores";

// A finding or a diagnosis as the rules read them: any member may be missing.
type FindingLike = LooseFinding;
type DiagnosisLike = LooseDiagnosis | null | undefined;

export interface StatusLabel {
    label: string;
    tone: string;
}

export interface Obstacle {
    label: string;
    title: string;
    meta: string;
}

export const OBSTACLES: Record<string, Obstacle> = {
    untestable: {
        label: "Not testable as written",
        title: "Not testable as written",
        meta: "a refactor, or deterministic simulation, would let a test reach it",
    },
    "not-reproduced": {
        label: "Unconfirmed",
        title: "Studio's test did not confirm this",
        meta: "it ran and passed, so this may not be a real bug",
    },
    "not-run": {
        label: "Test not run",
        title: "Studio's test did not run",
        meta: "it didn't build, found no test, or timed out; this says nothing about the bug yet",
    },
    "needs-edits": {
        label: "Needs a code change to test",
        title: "Reproduced only with code changes",
        meta: "the test fails only after changing your code",
    },
};
const OTHER_OBSTACLE = { title: "Studio could not reproduce this", meta: "no test the code allows reaches the counterexample" };

export function obstacleOf(f: (FindingLike & { obstacle?: string | null }) | null | undefined): { label: string | null; title: string; meta: string } {
    const known = OBSTACLES[String(f?.blocker?.obstacle ?? f?.obstacle ?? "")];
    return known ? known : { label: null, ...OTHER_OBSTACLE };
}

const recordedFailure = (f: FindingLike) => f?.evidence?.failure !== undefined && f?.evidence?.failure !== null && f?.evidence?.failure !== "";

export function findingStatus(f: FindingLike): StatusLabel {
    const s = f?.status;
    if (f?.reversal) return { label: "Needs your decision", tone: "unfixable" };
    if (s === "reproduced" && f?.unfixable) return { label: "Not fixable", tone: "unfixable" };
    if (s === "reproduced" && f?.disputed) return { label: "Fix rejected", tone: "unfixable" };
    if (s === "blocked") {
        const o = obstacleOf(f);
        if (o.label) return { label: o.label, tone: "unfixable" };
    }
    if (s === "test-pending" && recordedFailure(f)) return { label: "Test not run", tone: "" };
    if (s === "reproduced") return { label: "Confirmed", tone: "bug" };
    if (s === "test-pending") return { label: "No test yet", tone: "" };
    if (s === "blocked") return { label: "Not reproducible", tone: "unfixable" };
    if (s === "fixed") return { label: "Fixed", tone: "fixed" };
    return { label: "No test yet", tone: "" };
}

export const notReproducedSentence = (f: FindingLike) =>
    f?.status === "test-pending" && recordedFailure(f)
        ? "Studio wrote a test, but can't run your project's tests yet."
        : "No test pins this yet. Reproduce writes one.";

const KIND_WORDS: Record<string, string> = {
    "property-violation": "broken correctness property",
    reproduced: "contract divergence",
    "product-bug": "product bug",
};
export const kindWord = (kind: unknown): string => (kind ? (KIND_WORDS[String(kind)] ?? String(kind)) : "");

// ---- fix diagnoses ------------------------------------------------------------------------

export function diagnosisCovers(d: DiagnosisLike, f: FindingLike): boolean {
    const bugs: string[] = Array.isArray(d?.bugs) ? d.bugs.map(String) : [];
    if (f?.subjectKey && bugs.includes(String(f.subjectKey))) return true;
    return (Array.isArray(f?.covers) ? f.covers : []).some((c: unknown) => bugs.includes(String(c)));
}

export function diagnosisFixed(d: DiagnosisLike): boolean {
    if (d?.applied) return true;
    const tests = Array.isArray(d?.tests) ? d.tests : [];
    return tests.length > 0 && tests.every((t) => t?.passing === true);
}

// The report's diagnoses; a report built elsewhere may still hold them as {diagnoses: [...]}.
export const diagnosesOf = (report: ComponentReport | null | undefined): FixDiagnosisView[] => {
    const d = report?.fixDiagnoses as FixDiagnosisView[] | { diagnoses?: FixDiagnosisView[] } | null | undefined;
    return Array.isArray(d) ? d : Array.isArray(d?.diagnoses) ? d.diagnoses : [];
};

export function findingFixed(report: ComponentReport | null | undefined, f: FindingLike): boolean {
    if (f?.status === "fixed") return true;
    return diagnosesOf(report).some((d) => diagnosisCovers(d, f) && diagnosisFixed(d));
}

// ---- grouping -----------------------------------------------------------------------------

export interface FixGroup {
    diagnosis: FixDiagnosisView;
    rows: Finding[];
}

export interface Grouping {
    actionRequired: Finding[];
    confirmed: { groups: FixGroup[]; rows: Finding[] };
    investigating: Finding[];
    resolved: { groups: FixGroup[]; rows: Finding[] };
    unverdicted: number;
    empty: boolean;
}

const needsAction = (f: FindingLike) => f?.status === "blocked" || !!f?.reversal || (f?.status === "reproduced" && (!!f?.unfixable || !!f?.disputed));

export function groupFindings(report: ComponentReport | null | undefined): Grouping {
    const bugs: Finding[] = Array.isArray(report?.bugs) ? report!.bugs : [];
    const groups: FixGroup[] = [];
    const grouped = new Set<Finding>();
    for (const d of diagnosesOf(report)) {
        const rows = bugs.filter((f) => diagnosisCovers(d, f));
        if (rows.length === 0) continue;
        for (const r of rows) grouped.add(r);
        groups.push({ diagnosis: d, rows });
    }
    const out: Grouping = {
        actionRequired: [],
        confirmed: { groups: groups.filter((g) => !diagnosisFixed(g.diagnosis)), rows: [] },
        investigating: [],
        resolved: { groups: groups.filter((g) => diagnosisFixed(g.diagnosis)), rows: [] },
        unverdicted: unverdicted(report),
        empty: bugs.length === 0,
    };
    for (const f of bugs) {
        if (grouped.has(f)) continue;
        if (f?.status === "fixed") out.resolved.rows.push(f);
        else if (needsAction(f)) out.actionRequired.push(f);
        else if (f?.status === "test-pending") out.investigating.push(f);
        else out.confirmed.rows.push(f);
    }
    return out;
}

export function unverdicted(report: ComponentReport | null | undefined): number {
    const inv = report?.correctness?.invariants ?? [];
    return inv.filter((i) => i?.verdict === null || i?.verdict === undefined || i?.state === "unchecked").length;
}

export type Entry = { id: string; diagnosis: FixDiagnosisView | null; rows: Finding[] };

const groupEntry = (g: FixGroup): Entry => ({ id: `fix:${g.diagnosis?.id}`, diagnosis: g.diagnosis, rows: g.rows });
const rowEntry = (f: Finding): Entry => ({ id: `row:${f?.id}`, diagnosis: null, rows: [f] });

export function findingQueue(g: Grouping): Entry[] {
    return [...g.actionRequired.map(rowEntry), ...g.confirmed.groups.map(groupEntry), ...g.confirmed.rows.map(rowEntry), ...g.investigating.map(rowEntry)];
}

export function resolvedLane(g: Grouping): Entry[] {
    return [...g.resolved.groups.map(groupEntry), ...g.resolved.rows.map(rowEntry)];
}

export const entryHolds = (e: Entry, findingId: unknown) => e.rows.some((r) => r?.id === findingId);

// ---- the pager ----------------------------------------------------------------------------

export function clampIndex(index: number, count: number): number {
    if (count <= 0) return 0;
    return Math.min(Math.max(0, Math.floor(index)), count - 1);
}

export function pager(index: number, count: number): { prevDisabled: boolean; nextDisabled: boolean; text: string } {
    const i = clampIndex(index, count);
    return { prevDisabled: i <= 0, nextDisabled: i >= count - 1, text: `${count === 0 ? 0 : i + 1} / ${count}` };
}

// ---- what the section says ----------------------------------------------------------------

const CLEARED_WORDS: Record<string, string> = {
    model: "a model fault",
    harness: "a test harness fault",
    benign: "benign",
    "out-of-scope": "out of scope",
};

// "2 violations were triaged as not a code bug; see Correctness."
export function clearedViolationsLine(report: ComponentReport | null | undefined): string | null {
    const cleared = (report?.correctness?.invariants ?? []).filter((i) => i?.state === "violated" && i?.triage?.cleared === true);
    if (cleared.length === 0) return null;
    const verdicts = new Set(cleared.map((i) => String(i.triage?.verdict)));
    const one = verdicts.size === 1 ? CLEARED_WORDS[[...verdicts][0]] : undefined;
    const verdict = one ?? "not a code bug";
    const n = cleared.length;
    return `${n} violation${n === 1 ? " was" : "s were"} triaged as ${verdict}; see Correctness.`;
}

export function noTrace(report: ComponentReport | null | undefined, readOnly: boolean, property: string, seed: unknown): string | null {
    if (readOnly) return null;
    if (storedTrace(report, property, seed)) return null;
    return "No trace to show: Studio kept only the seed of this violation.";
}

export const somethingToShow = (findings: unknown[], report: ComponentReport | null | undefined) =>
    findings.length > 0 || !!report?.runFailures?.triage || !!report?.runFailures?.fixing || (!!report && !groupFindings(report).empty);

// A rejection of a suggestion or of a group with subjects asks why first; every other decision is
// recorded at once.
export const asksWhy = (subject: Subject | null, decision: string) =>
    decision === "rejected" && !!subject && (subject.kind === "suggestion" || (subject.kind === "group" && subject.subjects.length > 0));

export const errorText = (e: unknown) => (e instanceof Error ? e.message : String((e as { message?: unknown } | null)?.message ?? e)).replace(/^Error:\s*/, "");

// What opening a recorded trace needs: the property, the seed as text and the run's budget.
export interface TraceAsk {
    property: string;
    seed: string | null;
    samples: number | null;
    steps: number | null;
}
const numberOrNull = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);
export function traceAsk(property: string, seed: unknown, samples: unknown, steps: unknown): TraceAsk {
    return {
        property,
        seed: seed === null || seed === undefined || seed === "" ? null : String(seed),
        samples: numberOrNull(samples),
        steps: numberOrNull(steps),
    };
}
