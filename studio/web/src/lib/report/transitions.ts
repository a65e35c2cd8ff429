// The transitions section: each transition with its tests and its test request, grouped by
// action, gaps first; the rules by fingerprint for the trace and the transition card.
import type { CoverageOutdated, CoverageView, CoveredTransition, TestAnswer, TestRequest, Transition } from "../generated/wire";
import { isObj, list, orNull, text } from "./input";

// A transition's test request as the coverage views show it: the answer's members with its
// kind as the state, or "queued" before an answer.
export type Ask = Partial<Omit<Extract<TestAnswer, { kind: "written" }>, "kind">> &
    Partial<Omit<Extract<TestAnswer, { kind: "failing" }>, "kind">> &
    Partial<Omit<Extract<TestAnswer, { kind: "skipped" }>, "kind">> & {
        kind?: TestAnswer["kind"];
        state: "queued" | TestAnswer["kind"];
        answeredAt?: string | null;
        changedSince?: boolean | null;
        applyError?: string;
        waiting?: boolean;
    };

export interface TransitionEntry {
    gen: { transition: string } | null;
    ask: Ask | null;
    triedUnchanged: boolean;
    id: string;
    status: "covered" | "untouched";
    testCount: number;
    tests: string[];
    moreTests: number;
    action: string;
    actions: string[];
    description: string | null;
    whenDescription: string | null;
    title: string | null;
    guard: string;
    guardTree: null;
    writes: string[];
    updates: Transition["updates"];
    label: string;
    claims: Array<{ file: string | null; test: string | null; reason: string | null }>;
    [k: string]: unknown;
}

export interface TransitionGroup {
    name: string;
    total: number;
    tested: number;
    hasGap: boolean;
    entries: TransitionEntry[];
}

export interface TransitionRules {
    total: number;
    tested: number;
    untouched: number;
    actions: TransitionGroup[];
    tried: { total: number; parts: Array<{ label: string; count: number; advice: string | null }> } | null;
}

const MAX_LISTED_TESTS = 50;

function askOf(request: TestRequest | undefined): Ask | null {
    if (!isObj(request) || request.removed) return null;
    if (!isObj(request.answer)) return { state: "queued" };
    const a = request.answer;
    const ask: Ask = {
        ...a,
        state: a.kind,
        answeredAt: orNull(request.answeredAt),
        changedSince: orNull(request.changedSince),
    };
    if (a.kind === "written") {
        if (request.notApplied !== undefined && request.notApplied !== null) ask.applyError = request.notApplied;
        else if (request.delivery === "waiting") ask.waiting = true;
    }
    return ask;
}

const OBSTACLE_REASONS: Record<string, string> = {
    unreachable: "not reachable",
    unobservable: "not observable",
    elsewhere: "in another component",
};
const REASON_ADVICE: Record<string, string> = {
    "not reachable": "check the model",
    "in another component": "ask on that component",
};

export function triedReason(ask: Ask | null): string {
    if (ask?.state === "failing") return "its test fails";
    return OBSTACLE_REASONS[String(ask?.obstacle)] ?? "no test";
}

// Keeps the tried-unchanged entries of one reason; a label that is not a part keeps every entry.
export function filterTried(rules: TransitionRules, label: string): TransitionEntry[] {
    const all = rules.actions.flatMap((g) => g.entries);
    if (!rules.tried?.parts.some((p) => p.label === label)) return all;
    return all.filter((e) => e.triedUnchanged && triedReason(e.ask) === label);
}

// A test claimed for a transition; older bundles named it `name`, or gave the bare name.
type Claim = { test?: string; name?: string; file?: string; reason?: string } | string;

export function transitionRules(coverage: Partial<CoverageView> | null | undefined): TransitionRules | null {
    const transitions = list<CoveredTransition>(coverage?.transitions);
    if (transitions.length === 0) return null;
    const requests = new Map<string, TestRequest>();
    for (const r of list<TestRequest>(coverage?.requests)) if (isObj(r) && r.fingerprint !== undefined) requests.set(String(r.fingerprint), r);
    const entries: TransitionEntry[] = transitions.map((t) => {
        const rule: Partial<Transition> = isObj(t?.rule) ? t.rule : {};
        const name: Partial<CoveredTransition["name"]> = isObj(t?.name) ? t.name : {};
        const f = String(rule.fingerprint ?? "");
        const ask = askOf(requests.get(f));
        const names = [
            ...new Set(
                list<Claim>(t?.tests)
                    .map((x) => (isObj(x) ? (x.test ?? x.name) : x))
                    .filter((x) => typeof x === "string"),
            ),
        ].sort() as string[];
        const untouched = names.length === 0;
        const action = text(rule.action) ?? "step";
        const actions = Array.isArray(rule.actions) && rule.actions.length > 0 ? rule.actions : [action];
        return {
            gen: untouched && ask?.state !== "queued" ? { transition: f } : null,
            ask,
            triedUnchanged: untouched && (ask?.state === "skipped" || ask?.state === "failing") && ask?.changedSince === false,
            id: f,
            action,
            actions,
            description: text(name.then),
            whenDescription: text(name.when),
            title: text(name.title),
            guard: typeof rule.guard === "string" ? rule.guard : "",
            guardTree: null,
            writes: Array.isArray(rule.writes) ? rule.writes : [],
            updates: Array.isArray(rule.updates) ? rule.updates : [],
            label: "",
            status: untouched ? "untouched" : "covered",
            testCount: names.length,
            tests: names.slice(0, MAX_LISTED_TESTS),
            moreTests: Math.max(0, names.length - MAX_LISTED_TESTS),
            claims: list<Claim>(t?.tests).map((x) =>
                isObj(x) ? { file: orNull(x.file), test: orNull(x.test ?? x.name), reason: orNull(x.reason) } : { file: null, test: x, reason: null },
            ),
        };
    });
    const labels = ruleLabels(transitions);
    for (const e of entries) e.label = labels.get(e.id) ?? e.id;
    const groups = new Map<string, TransitionEntry[]>();
    for (const e of entries) {
        const g = groups.get(e.action as string) ?? [];
        g.push(e);
        groups.set(e.action as string, g);
    }
    const actions: TransitionGroup[] = [...groups.entries()].map(([name, es]) => {
        es.sort(
            (a, b) =>
                (a.status === "untouched" ? 0 : 1) - (b.status === "untouched" ? 0 : 1) ||
                b.testCount - a.testCount ||
                String(a.guard).localeCompare(String(b.guard)),
        );
        const tested = es.filter((e) => e.status === "covered").length;
        return { name, total: es.length, tested, hasGap: tested < es.length, entries: es };
    });
    actions.sort((a, b) => (a.hasGap === b.hasGap ? a.name.localeCompare(b.name) : a.hasGap ? -1 : 1));
    const parts: Array<{ label: string; count: number; advice: string | null }> = [];
    let triedTotal = 0;
    for (const e of entries) {
        if (!e.triedUnchanged) continue;
        triedTotal++;
        const label = triedReason(e.ask);
        const part = parts.find((p) => p.label === label);
        if (part) part.count++;
        else parts.push({ label, count: 1, advice: REASON_ADVICE[label] ?? null });
    }
    const tested = entries.filter((e) => e.status === "covered").length;
    return {
        total: entries.length,
        tested,
        untouched: entries.length - tested,
        actions,
        tried: triedTotal ? { total: triedTotal, parts } : null,
    };
}

function ruleLabels(transitions: CoveredTransition[]): Map<string, string> {
    const perAction = new Map<string, number>();
    for (const t of transitions) {
        const a = text(t?.rule?.action);
        if (a) perAction.set(a, (perAction.get(a) ?? 0) + 1);
    }
    const out = new Map<string, string>();
    for (const t of transitions) {
        const rule: Partial<Transition> = isObj(t?.rule) ? t.rule : {};
        const id = String(rule.fingerprint ?? "");
        const then = text(t?.name?.then);
        const action = text(rule.action);
        const guard = text(rule.guard);
        let label: string;
        if (then) label = then;
        else if (action) label = (perAction.get(action) ?? 0) > 1 && guard ? `${action}: ${guard}` : action;
        else label = guard ?? id;
        out.set(id, label);
    }
    return out;
}

// A transition's rule as the rule view shows it.
export interface RuleDetail {
    id: string;
    action: string | null;
    label: string;
    description: string | null;
    title: string | null;
    whenDescription: string | null;
    guard: string | null;
    guardTree: unknown; // not in loops bundles: always null here
    conjuncts: Transition["guardConjuncts"];
    pathConds: Transition["pathConds"];
    updates: Transition["updates"];
}

// The rules by fingerprint, and by their own id unless the spec moved.
export interface RuleDetails {
    rules: Record<string, RuleDetail>;
}

export function ruleDetail(coverage: Partial<CoverageView> | null | undefined, coverageOutdated: CoverageOutdated | null | undefined): RuleDetails {
    const transitions = list<CoveredTransition>(coverage?.transitions);
    const labels = ruleLabels(transitions);
    const rules: Record<string, RuleDetail> = {};
    const extra: Array<[string, RuleDetail]> = [];
    for (const t of transitions) {
        const rule: Partial<Transition> & { guardTree?: unknown } = isObj(t?.rule) ? t.rule : {};
        const id = String(rule.fingerprint ?? "");
        const entry: RuleDetail = {
            id,
            action: orNull(rule.action),
            label: labels.get(id) ?? id,
            description: text(t?.name?.then),
            title: text(t?.name?.title),
            whenDescription: text(t?.name?.when),
            guard: orNull(rule.guard),
            guardTree: orNull(rule.guardTree),
            conjuncts: Array.isArray(rule.guardConjuncts) ? rule.guardConjuncts : [],
            pathConds: Array.isArray(rule.pathConds) ? rule.pathConds : [],
            updates: Array.isArray(rule.updates) ? rule.updates : [],
        };
        rules[id] = entry;
        if (typeof rule.id === "string" && rule.id !== id) extra.push([rule.id, entry]);
    }
    if (coverageOutdated?.specMoved !== true) {
        for (const [own, entry] of extra) if (!(own in rules)) rules[own] = { ...entry, id: own };
    }
    return { rules };
}
