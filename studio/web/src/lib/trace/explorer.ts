// What the trace explorer decides: loading a saved or captured trace and its evaluation, the
// state it opens on, the keys that move through it, state names and which rule update explains
// which change. Pure apart from the two loaders, which only call the command client they get.
import { explanationProblem, type Explanation } from "./explain";
import type { ComponentReport } from "../report";
import { actionTitle, pathText, ruleOfState, statesOf, type Change, type RuleDetail, type Trace } from "./values";

export interface TraceEntry {
    trace?: Trace | null;
    [k: string]: unknown;
}

export type TraceLoad =
    | { phase: "ready"; entry: TraceEntry & { trace: Trace }; error?: undefined }
    | { phase: "missing"; entry?: undefined; error?: undefined }
    | { phase: "error"; entry?: undefined; error: string };

export type Inspection = { phase: "loading" } | { phase: "ready"; explanation: Explanation } | { phase: "error"; error: string };

// The answers are checked here before use (settleEntry, explanationProblem).
interface TraceClient {
    invariantTrace(dir: string, key: string, name: string, seed: string): Promise<unknown>;
    captureInvariantTrace(dir: string, key: string, name: string, seed: string, samples?: unknown, maxSteps?: unknown): Promise<unknown>;
    explainInvariantTrace(dir: string, key: string, name: string, seed: string): Promise<unknown>;
    explainObservationTrace(dir: string, key: string, name: string): Promise<unknown>;
}

export const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e)).replace(/^Error:\s*/, "");

export function settleEntry(entry: unknown): TraceLoad {
    const e = entry as TraceEntry | null | undefined;
    if (!e || typeof e !== "object" || e.trace === undefined || e.trace === null) return { phase: "missing" };
    if (typeof e.trace !== "object" || !Array.isArray((e.trace as Trace).states)) return { phase: "error", error: "the saved trace has no states list" };
    return { phase: "ready", entry: e as TraceEntry & { trace: Trace } };
}

export interface TraceRequest {
    api: TraceClient;
    dir: string;
    componentKey: string | null;
    property: string;
    seed: string | null;
    samples?: number | null;
    steps?: number | null;
    readOnly?: boolean;
    observation?: boolean;
    stored?: TraceEntry | null;
    capture?: boolean;
    onCapturing?: () => void;
}

export async function loadTrace(r: TraceRequest): Promise<TraceLoad> {
    if (r.readOnly || r.observation || r.stored?.trace) return settleEntry(r.stored);
    if (!r.componentKey || r.seed === null || r.seed === undefined) return { phase: "missing" };
    try {
        let entry = (await r.api.invariantTrace(r.dir, r.componentKey, r.property, r.seed)) as TraceEntry | null | undefined;
        if ((!entry || entry.trace === undefined || entry.trace === null) && r.capture) {
            r.onCapturing?.();
            entry = (await r.api.captureInvariantTrace(r.dir, r.componentKey, r.property, r.seed, r.samples ?? null, r.steps ?? null)) as
                TraceEntry | null | undefined;
        }
        return settleEntry(entry);
    } catch (e) {
        return { phase: "error", error: messageOf(e) };
    }
}

export interface ExplainRequest {
    api: TraceClient;
    dir: string;
    componentKey: string;
    property: string;
    seed: string | null;
    observation?: boolean;
    stateCount: number;
}

export async function loadExplanation(r: ExplainRequest): Promise<Inspection> {
    let answer: unknown;
    try {
        answer = r.observation
            ? await r.api.explainObservationTrace(r.dir, r.componentKey, r.property)
            : await r.api.explainInvariantTrace(r.dir, r.componentKey, r.property, r.seed ?? "");
    } catch (e) {
        return { phase: "error", error: messageOf(e) };
    }
    const problem = explanationProblem(answer, r.stateCount);
    if (problem) return { phase: "error", error: problem };
    return { phase: "ready", explanation: answer as Explanation };
}

// The stored entry of a property's seed, by property and then by seed, or an observation's
// witness, in a shaped report.
export function storedTrace(
    report: Pick<ComponentReport, "observationTraces" | "invariantTraces"> | null | undefined,
    property: string,
    seed: unknown,
    observation = false,
): TraceEntry | null {
    if (observation) {
        const t = report?.observationTraces?.[property];
        return t && typeof t === "object" ? { trace: t as Trace } : null;
    }
    const entry = seed === null || seed === undefined ? null : report?.invariantTraces?.invariants?.[property]?.[String(seed)];
    // The trace is the engine's, carried unread by the program; it is checked when it is opened.
    return entry && typeof entry === "object" ? (entry as TraceEntry) : null;
}

// ---- moving through the states ------------------------------------------------------------

export function openingState(count: number, compact: boolean, failing: number | null): number {
    if (count <= 0) return 0;
    if (compact) return failing ?? count - 1;
    return count >= 2 ? 1 : 0;
}

export function stepState(current: number, count: number, key: string, shift: boolean, changed: Set<number>): number {
    const clamp = (i: number) => Math.max(0, Math.min(count - 1, i));
    if (key !== "ArrowLeft" && key !== "ArrowRight") return current;
    const forward = key === "ArrowRight";
    if (!shift) return clamp(current + (forward ? 1 : -1));
    if (forward) {
        for (let i = current + 1; i < count; i++) if (changed.has(i)) return i;
        return current;
    }
    for (let i = current - 1; i >= 1; i--) if (changed.has(i)) return i;
    return current;
}

export function stateName(trace: Trace, i: number, detail: RuleDetail | null | undefined): string {
    if (i === 0) return "Initial state";
    const state = statesOf(trace)[i];
    return actionTitle(state, ruleOfState(state, detail)) || "Unknown transition";
}

// ---- the transition inspector -------------------------------------------------------------

export const LONG_VALUE = 92;

export function guardText(rule: { whenDescription?: unknown; guard?: unknown } | null | undefined): string | null {
    const g = (typeof rule?.whenDescription === "string" && rule.whenDescription.trim()) || (typeof rule?.guard === "string" ? rule.guard : "");
    if (!g || g.replace(/\s+/g, "").toLowerCase() === "true") return null;
    return g;
}

export interface Update {
    target?: string;
    shownTarget?: string | null;
    value?: string | null;
}

export const updateTarget = (u: Update) => (u.shownTarget || u.target || "") as string;

// The update's source with its continuation lines re-indented by two blanks.
export function updateSource(u: Update): string {
    const text = (u.value || u.target || "") as string;
    const lines = text.split("\n");
    if (lines.length === 1) return text;
    const rest = lines.slice(1);
    const indents = rest.filter((l) => l.trim()).map((l) => /^[ \t]*/.exec(l)![0].length);
    const common = indents.length ? Math.min(...indents) : 0;
    return [lines[0], ...rest.map((l) => (l.trim() ? "  " + l.slice(common) : ""))].join("\n");
}

export function explains(u: Update, c: Change): boolean {
    const t = String(u.target ?? "");
    if (!t) return false;
    const v = c.variable;
    if (t === v + pathText(c.steps) || t === v || t.startsWith(v + ".")) return true;
    const lead = /^[A-Za-z_]\w*/.exec(t)?.[0] ?? "";
    return lead !== "" && (lead === v || v.endsWith("::" + lead));
}

export function splitByUpdate(updates: Update[], changes: Change[]): { explained: Change[][]; others: Change[] } {
    const taken = new Set<Change>();
    const explained = updates.map((u) =>
        changes.filter((c) => {
            if (taken.has(c) || !explains(u, c)) return false;
            taken.add(c);
            return true;
        }),
    );
    return { explained, others: changes.filter((c) => !taken.has(c)) };
}

// The path column of a change list: as wide as the longest path, within 6 and 44, plus one.
export function pathColumn(paths: string[]): number {
    const longest = paths.reduce((m, p) => Math.max(m, p.length), 0);
    return Math.max(6, Math.min(44, longest)) + 1;
}
