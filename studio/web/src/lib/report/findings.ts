// The findings section: violated properties, product bugs from the cards, proposed reversals
// and fixed findings; findings of one group merged into one, fixed ones marked, in the views'
// order.
import type { CardReversal, CardSubject, Explanation, FixedFinding, ProofTest } from "../generated/views";
import { isObj, list, orNull, type BundleInput, type PageCard } from "./input";
import { clearedVerdicts, invariantResults, type PropertyResult } from "./properties";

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

export function findingsOf(b: BundleInput, invariants: PropertyResult[]): { findings: Finding[]; awaiting: number } {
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
