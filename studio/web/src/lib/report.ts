// The component report the views read, shaped from the raw bundle the program answers: which
// transitions have gaps, which findings are one finding, which are fixed, and the order of all.
// Pure: no store, no command.
import type {
    BundleSpec,
    Card as BundleCard,
    CardReversal,
    CardSubject,
    ComponentPage,
    DefinitionDoc,
    Explanation,
    FindingVerdict,
    FixDiagnosis,
    FixedFinding,
    InvariantTraces,
    ObservationDocs,
    OracleConfig,
    ProofTest,
    PropertyCheck,
    RunFailure,
} from "./generated/views";
import type { CoverageOutdated, CoverageView, CoveredTransition, TestAnswer, TestRequest, Transition } from "./generated/wire";

// What the report reads: a component page (`ComponentPage`, the component bundle with what
// studio/core/loops_view/page.cpp adds), possibly of an older program: members missing, and a
// card's decision as the bare decision word.
type PageCard = Omit<BundleCard, "decision"> & { decision?: FindingVerdict | string };
type BundleInput = Partial<Omit<ComponentPage, "suggestions">> & { suggestions?: PageCard[] };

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

export interface ComponentReport {
    bugs: Finding[];
    transitionRules: TransitionRules | null;
    correctness: { invariants: PropertyResult[]; budget: { samples: number; maxSteps: number } };
    fixDiagnoses?: FixDiagnosisView[] | null;
    invariantTraces?: InvariantTraces | null;
    observationTraces?: Record<string, unknown> | null; // traces by observation, shown as they are
    runFailures?: Record<string, RunFailure>; // the component's failed loops, by loop
    observations?: ObservationDocs;
    oracleConfig?: OracleConfig;
    spec?: BundleSpec | null;
    coverageOutdated?: CoverageOutdated | null;
    showCoverage: boolean;
    ruleDetail: RuleDetails; // the transitions' rules, for the trace and the transition card
    [k: string]: unknown;
}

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

export const verdictLabels: Record<string, string> = {
    model: "model fault, not a code bug",
    harness: "test harness fault, not a code bug",
    benign: "benign, not a code bug",
    "out-of-scope": "out of scope, not a code bug",
    "product-bug": "a bug in the code",
    inconclusive: "inconclusive",
};
export const clearedVerdicts = new Set(["benign", "out-of-scope", "model", "harness"]);
export const verdictLabel = (v: unknown) => verdictLabels[String(v)] ?? String(v ?? "");

const MAX_LISTED_TESTS = 50;

const isObj = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === "object" && !Array.isArray(v);
const list = <T = unknown>(v: readonly T[] | null | undefined | unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);
const text = (v: unknown): string | null => {
    if (typeof v !== "string") return null;
    const t = v.trim();
    return t ? t : null;
};
const orNull = <T>(v: T | undefined): T | null => (v === undefined ? null : v);

// ---- transitions --------------------------------------------------------------------------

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

function transitionRules(coverage: Partial<CoverageView> | null | undefined): TransitionRules | null {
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

function ruleDetail(coverage: Partial<CoverageView> | null | undefined, coverageOutdated: CoverageOutdated | null | undefined): RuleDetails {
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

// ---- properties ---------------------------------------------------------------------------

// A property check with its name; older bundles sent a list of such checks, a bare verdict as
// the triage and the reversal's verdict as `verdict`.
type Check = Partial<Omit<PropertyCheck, "triage" | "reversal">> & {
    name: string;
    triage?: PropertyCheck["triage"] | string;
    reversal?: Partial<NonNullable<PropertyCheck["reversal"]>> & { verdict?: string };
};

export interface PropertyTriage {
    verdict: string | undefined;
    summary: string;
    label: string;
    cleared: boolean;
}

// A declared property with its definition and its check, as the correctness views show it.
export interface PropertyResult {
    name: string;
    description: string | null;
    definition: DefinitionDoc["definition"] | null;
    state: string | null;
    verdict: string | null;
    samples: number | null;
    maxSteps: number | null;
    seed: string | null;
    triage: PropertyTriage | null;
}

function triageOf(inv: Check | undefined): PropertyTriage | null {
    const triage = inv?.triage;
    const reversal = inv?.reversal;
    if (reversal && !triage) {
        return {
            verdict: "reversal",
            summary: `Triage judged this a bug in the code before, and now says: ${verdictLabel(reversal.proposed ?? reversal.verdict)}. Decide which is right on the Misbehavior tab.`,
            label: "waiting for your decision",
            cleared: false,
        };
    }
    if (triage) {
        const verdict = typeof triage === "string" ? triage : triage.verdict;
        return {
            verdict,
            summary: (typeof triage === "string" ? "" : triage.summary) ?? "",
            label: verdictLabel(verdict),
            cleared: clearedVerdicts.has(String(verdict)),
        };
    }
    return null;
}

// The property results: the program sends the invariants document {format, version,
// invariants: {name: check}}; a list of checks that carry their names reads the same.
function invariantResults(v: unknown): Check[] {
    if (isObj(v) && isObj(v.invariants))
        return Object.entries(v.invariants as Record<string, PropertyCheck>).map(([name, check]) => (isObj(check) ? { ...check, name } : { name }));
    return list<Check>(v).filter((inv) => isObj(inv) && typeof inv.name === "string");
}

function correctness(b: BundleInput): { invariants: PropertyResult[]; budget: { samples: number; maxSteps: number } } {
    const results = new Map<string, Check>();
    for (const inv of invariantResults(b.invariants)) results.set(inv.name, inv);
    const docs: Record<string, DefinitionDoc> = isObj(b.propertyDocs) ? b.propertyDocs : {};
    // Older bundles named each declared property in an object.
    const declared = list<string | { name?: string }>(b.declaredProperties)
        .map((p) => (isObj(p) ? p.name : p))
        .filter((n): n is string => typeof n === "string");
    const invariants = declared.map((name: string): PropertyResult => {
        const doc: Partial<DefinitionDoc> = isObj(docs[name]) ? docs[name] : {};
        const r = results.get(name);
        if (!r) {
            return {
                name,
                description: orNull(doc.description),
                definition: orNull(doc.definition),
                state: "unchecked",
                verdict: null,
                samples: null,
                maxSteps: null,
                seed: null,
                triage: null,
            };
        }
        return {
            name,
            description: orNull(doc.description),
            definition: orNull(doc.definition),
            state: orNull(r.verdict),
            verdict: orNull(r.verdict),
            samples: orNull(r.samples),
            maxSteps: orNull(r.maxSteps),
            seed: orNull(r.seed),
            triage: triageOf(r),
        };
    });
    return { invariants, budget: { samples: 1000, maxSteps: 20 } };
}

// ---- findings -----------------------------------------------------------------------------

// A test that shows a finding: the card's proof, or a fixed finding's test (older bundles
// named it `test`).
export type FindingTest = Partial<Omit<ProofTest, "file">> & {
    file?: string | null;
    test?: string;
    command?: string | null; // the command a fix diagnosis's test ran with
    output?: string | null; // what that test printed
    passing?: boolean | null; // whether that run passed
};

export interface FindingEvidence {
    seed?: string | null;
    samples?: number | null;
    maxSteps?: number | null;
    failure?: string;
    testName?: string | null;
    file?: string | null;
}

export interface FixedState {
    via: string | null;
    at: string | null;
    testName: string | null;
    issue: string | null;
    branch: string | null;
    pr: unknown; // the pull request as gh reports it, shown as it is
    closed: boolean;
}

// A way to unblock a finding no test reaches; loops bundles bring none.
export interface BlockerOption {
    title?: string;
    cost?: string;
    gist?: string;
}

// A finding as the section rules read it: each member may be missing, and a status they do
// not know reads as none.
export type LooseFinding =
    | (Omit<Partial<Finding>, "status" | "reversal" | "blocker" | "fixed"> & {
          status?: string;
          fixed?: Partial<FixedState>;
          reversal?: Partial<NonNullable<Finding["reversal"]>>;
          blocker?: Partial<NonNullable<Finding["blocker"]>>;
      })
    | null
    | undefined;

// A fix diagnosis as the section rules read it: each member may be missing.
export type LooseDiagnosis = Omit<Partial<FixDiagnosisView>, "verdict" | "tests"> & {
    verdict?: Partial<FixDiagnosisView["verdict"]>;
    tests?: Array<Partial<DiagnosisTest>>;
};

// One finding as the misbehavior views show it: a violated property, a product bug from a
// card, a proposed reversal or a fixed finding; findings of one group are merged into one.
export interface Finding {
    id: string;
    kind: "property-violation" | "product-bug" | "reproduced";
    status: "reproduced" | "blocked" | "test-pending" | "fixed";
    title: string;
    evidence: FindingEvidence;
    test: FindingTest | null;
    tests: FindingTest[];
    group?: string | null;
    properties: string[];
    property?: string;
    subject?: CardSubject | FixedFinding["subject"] | null;
    subjectKey?: string | null;
    causes?: string[];
    traceExplanation?: Explanation | null;
    unfixable?: string | null;
    disputed?: string | null;
    disputedIssue?: string | null;
    summary?: string | null;
    reasoning?: string | null;
    suggestionId?: string;
    decision?: string | null;
    reason?: string | null;
    outcome?: string | null;
    blocker?: { id: string | null; summary: string | null; obstacle: string | null; options: BlockerOption[]; transition: null };
    reversal?: CardReversal & { issue: string };
    covers?: string[];
    alsoFoundAs?: Array<{ key: string; title: string }>;
    provenBy?: Finding["status"];
    fixed?: FixedState;
}

interface Card {
    id: string;
    subjectKey: string | null;
    subject: CardSubject | null;
    kind: string | null;
    name: string | null;
    verdict: string | null;
    summary: string | null;
    reasoning: string | null;
    decision: string | null;
    reason: string | null;
    outcome: string | null;
    proof: ProofTest | null;
    skip: string | null;
    obstacle: string | null;
    seed: string | null;
    explanation: Explanation | null;
    unfixable: string | null;
    disputed: string | null;
    disputedIssue: string | null;
    reversal: CardReversal | null;
    causes: string[];
}

// A subject's member of that name when it has one (a named subject, or a property's).
const subjectText = (subject: CardSubject | null | undefined, member: "name" | "property"): string | null => {
    const value = isObj(subject) ? (subject as Record<string, unknown>)[member] : undefined;
    return typeof value === "string" ? value : null;
};

function cardsOf(suggestions: unknown): Card[] {
    const cards = list<PageCard>(suggestions)
        .filter(isObj)
        .map((s): Card => ({
            id: s.id,
            subjectKey: orNull(s.subjectKey),
            subject: orNull(s.subject),
            kind: orNull(s.subject?.kind),
            name: subjectText(s.subject, "name"),
            verdict: orNull(s.triage?.verdict),
            summary: orNull(s.triage?.summary),
            reasoning: orNull(s.triage?.reasoning),
            decision: orNull(typeof s.decision === "string" ? s.decision : s.decision?.decision),
            reason: orNull(typeof s.decision === "string" ? undefined : s.decision?.reason),
            outcome: orNull(s.outcome),
            proof: orNull(s.proof),
            skip: orNull(s.skip),
            obstacle: orNull(s.obstacle),
            seed: orNull(s.seed),
            explanation: orNull(s.explanation),
            unfixable: orNull(s.unfixable),
            disputed: orNull(s.disputed),
            disputedIssue: orNull(s.disputedIssue),
            reversal: orNull(s.reversal),
            causes: Array.isArray(s.causes) ? s.causes : [],
        }));
    // Cards awaiting a decision first; the order is otherwise kept (a stable sort).
    return cards
        .map((c, i) => ({ c, i }))
        .sort((a, b) => (a.c.decision ? 1 : 0) - (b.c.decision ? 1 : 0) || a.i - b.i)
        .map((x) => x.c);
}

const propertyOf = (card: Card): string | null =>
    card.kind === "property" ? (subjectText(card.subject, "property") ?? card.name ?? null) : subjectText(card.subject, "property");

function cardTitle(card: Card): string {
    const property = subjectText(card.subject, "property");
    if (card.kind === "property" && property) return property;
    return card.name ?? card.subjectKey ?? "a flagged behavior";
}

const STATUS_RANK: Record<string, number> = { reproduced: 1, blocked: 2, "test-pending": 3 };
const rankOf = (s: unknown) => STATUS_RANK[String(s)] ?? 3;
const ORDER_RANK: Record<string, number> = { reproduced: 0, blocked: 1, "test-pending": 2, fixed: 4 };
const orderOf = (s: unknown) => ORDER_RANK[String(s)] ?? 3;

function findingsOf(b: BundleInput, invariants: PropertyResult[]): { findings: Finding[]; awaiting: number } {
    const cards = cardsOf(b.suggestions);
    const findings: Finding[] = [];
    let awaiting = 0;
    const clearedProps = new Set(
        cards
            .filter((c) => c.verdict && clearedVerdicts.has(c.verdict))
            .map(propertyOf)
            .filter((p): p is string => !!p),
    );
    for (const inv of invariantResults(b.invariants)) {
        if (!isObj(inv) || inv.verdict !== "violated" || inv.seed === undefined || inv.seed === null) continue;
        if (clearedProps.has(inv.name)) continue;
        findings.push({
            id: `property:${inv.name}`,
            kind: "property-violation",
            status: "test-pending",
            title: `${inv.name} does not hold`,
            evidence: { seed: inv.seed, samples: orNull(inv.samples), maxSteps: orNull(inv.maxSteps) },
            test: null,
            tests: [],
            group: `property:${inv.name}`,
            properties: [inv.name],
            property: inv.name,
        });
    }
    void invariants;
    for (const card of cards) {
        const property = propertyOf(card);
        const title = cardTitle(card);
        const group = property ? `property:${property}` : card.subjectKey;
        if (card.verdict === "product-bug") {
            const status = card.outcome === "bug-reproduced" ? "reproduced" : card.skip ? "blocked" : "test-pending";
            const evidence: FindingEvidence = {};
            if (card.seed !== null) evidence.seed = card.seed;
            if (card.proof?.failure !== undefined && card.proof?.failure !== null) evidence.failure = card.proof.failure;
            const f: Finding = {
                id: `flagged:${card.subjectKey}`,
                kind: "product-bug",
                status,
                title,
                evidence,
                test: card.proof,
                tests: card.proof ? [card.proof] : [],
                properties: property ? [property] : [],
                traceExplanation: card.explanation,
                unfixable: card.unfixable,
                disputed: card.disputed,
                disputedIssue: card.disputedIssue,
                summary: card.summary,
                reasoning: card.reasoning,
                suggestionId: card.id,
                subject: card.subject,
                decision: card.decision,
                reason: card.reason,
                outcome: card.outcome,
                subjectKey: card.subjectKey,
                group,
                causes: card.causes,
            };
            if (status === "blocked") f.blocker = { id: card.subjectKey, summary: card.skip, obstacle: card.obstacle, options: [], transition: null };
            findings.push(f);
        } else if (!card.verdict && card.reversal) {
            const evidence: FindingEvidence = {};
            if (card.seed !== null) evidence.seed = card.seed;
            findings.push({
                id: `flagged:${card.subjectKey}`,
                kind: property ? "property-violation" : "product-bug",
                status: "test-pending",
                reversal: { ...card.reversal, issue: card.id },
                title,
                evidence,
                test: null,
                tests: [],
                properties: property ? [property] : [],
                subject: card.subject,
                subjectKey: card.subjectKey,
                group,
                causes: [],
            });
        } else if (!card.verdict || !clearedVerdicts.has(card.verdict)) {
            awaiting++;
        }
    }
    linkFindings(findings);
    const merged = mergeFindings(findings).filter((f) => f.decision !== "rejected");
    const withFixes = applyFixes(merged, list<FixedFinding>(b.fixedFindings));
    const ordered = withFixes
        .map((f, i) => ({ f, i }))
        .sort((a, b) => orderOf(a.f.status) - orderOf(b.f.status) || a.i - b.i)
        .map((x) => x.f);
    return { findings: ordered, awaiting };
}

// Findings that share a group or a cause are one set; every member takes the set's group.
function linkFindings(findings: Finding[]) {
    const parent = findings.map((_, i) => i);
    const find = (i: number): number => (parent[i] === i ? i : (parent[i] = find(parent[i])));
    const firstWith = new Map<string, number>();
    findings.forEach((f, i) => {
        const values = [f.group, ...(Array.isArray(f.causes) ? f.causes : [])].filter((v) => v !== null && v !== undefined).map(String);
        for (const v of values) {
            const seen = firstWith.get(v);
            if (seen === undefined) {
                firstWith.set(v, i);
                continue;
            }
            const a = find(seen);
            const mine = find(i);
            if (a !== mine) parent[mine] = a;
        }
    });
    const sets = new Map<number, number[]>();
    findings.forEach((_, i) => {
        const r = find(i);
        sets.set(r, [...(sets.get(r) ?? []), i]);
    });
    for (const [rep, members] of sets) {
        if (members.length < 2) continue;
        const r = findings[rep];
        const group = r.group ?? (Array.isArray(r.causes) && r.causes.length ? r.causes[0] : null);
        for (const m of members) findings[m].group = group;
    }
}

const isPureProperty = (f: Finding) => !f.suggestionId && !f.reversal;

function unionBy<T>(items: T[], key: (x: T) => string): T[] {
    const seen = new Set<string>();
    const out: T[] = [];
    for (const x of items) {
        const k = key(x);
        if (seen.has(k)) continue;
        seen.add(k);
        out.push(x);
    }
    return out;
}

function mergeFindings(findings: Finding[]): Finding[] {
    const out: Finding[] = [];
    const byGroup = new Map<string, number>();
    for (const f of findings) {
        const g = f.group;
        if (g === null || g === undefined) {
            out.push(f);
            continue;
        }
        const at = byGroup.get(String(g));
        if (at === undefined) {
            byGroup.set(String(g), out.length);
            out.push(f);
            continue;
        }
        const earlier = out[at];
        // A reversal stays apart from anything but a pure property finding.
        const apart = (earlier.reversal && !isPureProperty(f)) || (f.reversal && !isPureProperty(earlier));
        if (apart) {
            out.push(f);
            continue;
        }
        const laterWins = rankOf(f.status) < rankOf(earlier.status);
        const survivor = laterWins ? f : earlier;
        const other = laterWins ? earlier : f;
        const m: Finding = { ...survivor };
        // The survivor's members stand; the other's fill those it lacks.
        const filled = m as unknown as Record<string, unknown>;
        for (const [k, v] of Object.entries(other)) if (filled[k] === undefined || filled[k] === null) filled[k] = v;
        const covers = new Set<string>([...(earlier.covers ?? []), ...(f.covers ?? [])]);
        if (other.subjectKey) covers.add(other.subjectKey);
        if (survivor.subjectKey) covers.delete(survivor.subjectKey);
        m.covers = [...covers];
        const also = [...(survivor.alsoFoundAs ?? [])];
        if (other.subjectKey && other.subjectKey !== survivor.subjectKey && other.title) also.push({ key: other.subjectKey, title: other.title });
        for (const a of other.alsoFoundAs ?? []) if (a.key !== survivor.subjectKey) also.push(a);
        m.alsoFoundAs = unionBy(also, (a) => String(a.key));
        m.properties = [...new Set([...(survivor.properties ?? []), ...(other.properties ?? [])])];
        const tests = [...(earlier.tests ?? []), ...(f.tests ?? [])].filter((t) => t && (t.name ?? t.test));
        m.tests = unionBy(tests, (t) => `${t.file ?? ""}\u0000${t.name ?? t.test}`);
        out[at] = m;
    }
    return out;
}

function applyFixes(findings: Finding[], fixed: FixedFinding[]): Finding[] {
    const bySubject = new Map<string, FixedFinding>();
    for (const r of fixed) if (isObj(r) && r.subjectKey) bySubject.set(String(r.subjectKey), r);
    const taken = new Set<string>();
    const fixedOf = (r: FixedFinding): FixedState => ({
        via: orNull(r.via),
        at: orNull(r.at),
        testName: orNull(r.testName),
        issue: orNull(r.issue),
        branch: orNull(r.branch),
        pr: orNull(r.pr),
        closed: r.closed === true,
    });
    const out = findings.map((f): Finding => {
        const keys = [f.subjectKey, ...(f.covers ?? [])].filter(Boolean).map(String);
        const hit = keys.find((k) => bySubject.has(k));
        const r = hit === undefined ? undefined : bySubject.get(hit);
        if (hit === undefined || !r) return f;
        taken.add(hit);
        return { ...f, provenBy: f.status, status: "fixed", fixed: fixedOf(r) };
    });
    for (const [key, r] of bySubject) {
        if (taken.has(key)) continue;
        const property = subjectText(r.subject, "property") ?? (r.subject?.kind === "property" ? subjectText(r.subject, "name") : null);
        out.push({
            id: `fixed:${key}`,
            kind: r.subject?.kind === "property" ? "property-violation" : "reproduced",
            status: "fixed",
            title: r.title ?? key,
            evidence: { testName: orNull(r.testName), file: orNull(r.file) },
            test: r.testName ? { name: r.testName, file: orNull(r.file), generated: true } : null,
            tests: [],
            subject: orNull(r.subject),
            subjectKey: key,
            covers: [],
            properties: property ? [property] : [],
            fixed: fixedOf(r),
        });
    }
    return out;
}

// ---- proposed fixes -----------------------------------------------------------------------

// A test of a proposed fix with the findings it reproduces.
export interface DiagnosisTest {
    name: string;
    file: string | null;
    code: string | null;
    output: string | null;
    command: null;
    passing: boolean | null;
    findings: Array<{
        subjectKey: string | null | undefined;
        kind: "property" | null;
        property: string | null;
        contract: string;
        seed: string | null;
        traceExplanation: Explanation | null;
        decision: string | null;
        reason: string | null;
    }>;
}

// A proposed fix as the fix views show it: the diagnosis with the findings it addresses.
export interface FixDiagnosisView {
    id: string;
    patch: string;
    explanation: string;
    bugs: string[];
    applied: boolean | null;
    verified: FixDiagnosis["verified"] | null;
    intentChecked: boolean | null;
    intentUnchecked: string | null;
    location: DiagnosisLocation | null;
    current: string | null;
    required: string | null;
    tests: DiagnosisTest[];
    verdict: { properties: string[]; subjects: Array<string | null | undefined>; decided: string | null; reason: string | null };
}

// Where an engine diagnosis places the fix; loops diagnoses carry none.
export interface DiagnosisLocation {
    file?: string;
    line?: number | null;
    symbol?: string;
}

// A diagnosis as it is read: loops bundles send FixDiagnosis; older ones named the findings
// `subjects` and placed the fix.
type DiagnosisInput = Partial<FixDiagnosis> & { subjects?: string[]; location?: DiagnosisLocation; current?: string; required?: string };

function fixDiagnoses(diagnoses: unknown, findings: Finding[]): FixDiagnosisView[] | null {
    // The program sends {diagnoses: [...]}; a bare list is read the same way.
    const rows = list<DiagnosisInput>(isObj(diagnoses) ? diagnoses.diagnoses : diagnoses).filter((d) => isObj(d));
    if (rows.length === 0) return null;
    return rows.map((d): FixDiagnosisView => {
        const keys: string[] = list(d.bugs ?? d.subjects).map(String);
        const addressed = findings.filter((f) => keys.includes(String(f.subjectKey)));
        const groups = new Map<string, DiagnosisTest>();
        for (const f of addressed) {
            const name = f.test?.name ?? f.test?.test;
            if (!name) continue;
            const g: DiagnosisTest = groups.get(name) ?? {
                name,
                file: orNull(f.test?.file),
                code: orNull(f.test?.code),
                output: orNull(f.evidence?.failure),
                command: null,
                passing: null,
                findings: [],
            };
            g.findings.push({
                subjectKey: f.subjectKey,
                kind: f.property ? "property" : null,
                property: orNull(f.property ?? f.properties?.[0]),
                contract: f.title ?? "",
                seed: orNull(f.evidence?.seed),
                traceExplanation: orNull(f.traceExplanation),
                decision: orNull(f.decision),
                reason: orNull(f.reason),
            });
            groups.set(name, g);
        }
        const props = [...new Set(addressed.map((f) => f.property ?? f.properties?.[0]).filter((p): p is string => !!p))];
        const subjects = [...new Set(addressed.filter((f) => !(f.property ?? f.properties?.[0])).map((f) => f.subjectKey))];
        const decided = addressed.find((f) => f.decision);
        const reasoned = addressed.find((f) => f.reason);
        return {
            id: String(d.id),
            patch: typeof d.patch === "string" ? d.patch : "",
            explanation: typeof d.explanation === "string" ? d.explanation : "",
            bugs: keys,
            applied: orNull(d.applied),
            verified: orNull(d.verified),
            intentChecked: typeof d.intentChecked === "boolean" ? d.intentChecked : null,
            intentUnchecked: orNull(d.intentUnchecked),
            location: orNull(d.location),
            current: orNull(d.current),
            required: orNull(d.required),
            tests: [...groups.values()],
            verdict: { properties: props, subjects, decided: decided?.decision ?? null, reason: reasoned?.reason ?? null },
        };
    });
}

// ---- the report ---------------------------------------------------------------------------

export function buildComponentReport(bundle: unknown): ComponentReport | null {
    if (!isObj(bundle)) return null;
    const b: BundleInput = bundle;
    const corr = correctness(b);
    const { findings, awaiting } = findingsOf(b, corr.invariants);
    const report: ComponentReport = {
        system: b.systemFallback ?? "spec",
        showCoverage: b.coverage?.mapped === true,
        coverageUnmeasured: b.coverage?.mapped !== true,
        transitionRules: transitionRules(b.coverage),
        ruleDetail: ruleDetail(b.coverage, b.coverageOutdated),
        bugs: findings.filter((f) => f.fixed?.closed !== true),
        awaitingTriage: awaiting,
        correctness: corr,
        fixDiagnoses: fixDiagnoses(b.fixDiagnoses, findings),
        observations: b.observations,
        oracleConfig: b.oracleConfig,
        spec: b.spec,
        coverageOutdated: orNull(b.coverageOutdated),
        modelDrift: orNull(b.modelDrift),
        unfixedBugs: b.unfixedBugs ?? 0,
        triageDue: b.triageDue ?? 0,
        proofsDue: b.proofsDue ?? 0,
        proposingFixes: !!b.proposingFixes,
        runFailures: b.runFailures ?? {},
    };
    if (b.description !== undefined) report.description = b.description;
    if (b.invariantTraces !== undefined) report.invariantTraces = b.invariantTraces;
    if (b.observationTraces !== undefined) report.observationTraces = b.observationTraces;
    return report;
}
