// The draft an agent step writes while it works, summarised as a card: a title, a count and one
// row per item with its tag. Also which draft cards a setup shows and which loop a run kind has.
// Pure.

import type { PipelineArtifact, SpecArtifact, StepArtifact } from "./generated/command_answers";
import type { Answers, Coverage, Fixes, Intents, Proofs, Properties, Verdicts } from "./generated/wire";

export interface Tag {
    label: string;
    tone: string;
}

export interface DraftRow {
    id: string;
    title: string;
    tag: Tag;
    detail: string;
    lines: string[];
    patch: string;
}

export interface DraftSummary {
    kind: string;
    title: string;
    sub: string;
    rows: DraftRow[];
    empty: boolean;
}

const WAITING: Tag = { label: "waiting", tone: "pale" };

const VERDICTS: Record<string, Tag> = {
    "product-bug": { label: "product bug", tone: "bad" },
    model: { label: "model", tone: "warn" },
    harness: { label: "harness", tone: "warn" },
    benign: { label: "benign", tone: "ok" },
    "out-of-scope": { label: "out of scope", tone: "pale" },
    inconclusive: { label: "inconclusive", tone: "pale" },
};

const PROPERTY_STATES: Record<string, Tag> = {
    checking: { label: "checking", tone: "rec" },
    holds: { label: "holds", tone: "ok" },
    violated: { label: "violated", tone: "bad" },
    reached: { label: "reached", tone: "ok" },
    unreached: { label: "not reached", tone: "warn" },
};

const PROOF_STATES: Record<string, Tag> = {
    pending: { label: "waiting", tone: "pale" },
    running: { label: "running", tone: "rec" },
    passed: { label: "fixed", tone: "ok" },
    failed: { label: "still fails", tone: "bad" },
    unrun: { label: "could not run", tone: "pale" },
};

const ANSWER_KINDS: Record<string, Tag> = {
    written: { label: "written", tone: "ok" },
    failing: { label: "fails on the code", tone: "bad" },
    skipped: { label: "skipped", tone: "pale" },
};

export const INTENT_KINDS: Record<string, string> = {
    safety: "Safety",
    reachability: "Reachability",
    liveness: "Liveness",
    "must-enforce": "Must enforce",
    "caller-assumption": "Caller assumption",
};

// The loop whose draft a run of each kind writes.
export const KIND_LOOPS: Record<string, string> = {
    verify: "checker",
    triage: "triage",
    proof: "proof",
    fixing: "fixing",
    coverage: "coverage",
    testing: "testing",
};

export const loopOfKind = (kind: unknown): string | null => (typeof kind === "string" && KIND_LOOPS[kind]) || null;

export const verdictTag = (v: unknown): Tag => {
    const s = str(v);
    return VERDICTS[s] ?? (s ? { label: s, tone: "pale" } : WAITING);
};
export const propertyTag = (s: unknown): Tag => PROPERTY_STATES[str(s)] ?? WAITING;
export const proofTag = (s: unknown): Tag => PROOF_STATES[str(s)] ?? WAITING;
export const answerTag = (s: unknown): Tag => ANSWER_KINDS[str(s)] ?? WAITING;
export const intentKind = (k: unknown): string => INTENT_KINDS[str(k)] ?? str(k);

function str(v: unknown): string {
    if (typeof v === "string") return v;
    if (typeof v === "number" || typeof v === "boolean") return String(v);
    return "";
}
const list = <T = unknown>(v: readonly T[] | null | undefined | unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);
const row = (id: string, title: string, tag: Tag, detail = "", lines: string[] = [], patch = ""): DraftRow => ({ id, title, tag, detail, lines, patch });
const plural = (n: number, one: string, many = one + "s") => (n === 1 ? one : many);

// White space collapsed; a first word written all in lower case gets a capital first letter
// (quotes, brackets and emphasis marks before it are kept).
export function statementText(text: unknown): string {
    const t = str(text).replace(/\s+/g, " ").trim();
    const m = /^([\s"'“‘«(\[*_`~]*)(\S+)/.exec(t);
    if (!m) return t;
    const word = m[2];
    const letters = word.replace(/[^\p{L}]/gu, "");
    if (!letters || letters !== letters.toLowerCase()) return t;
    const at = m[1].length + word.search(/\p{L}/u);
    return t.slice(0, at) + t[at].toUpperCase() + t.slice(at + 1);
}

// Each loop's draft (the loops records) as the card reads it: any member may be missing.
function intents(d: Partial<Intents>): Omit<DraftSummary, "empty" | "kind"> {
    const items = list<Partial<Intents["intents"][number]>>(d.intents);
    const rows = items.map((i, n) => row(str(i?.id) || `intent-${n}`, statementText(i?.statement), { label: intentKind(i?.kind), tone: "pale" })).reverse();
    return { title: "Captured intents", sub: `${items.length} ${plural(items.length, "statement")} captured`, rows };
}

function properties(d: Partial<Properties>) {
    const items = list<Partial<Properties["properties"][number]>>(d.properties)
        .slice()
        .sort((a, b) => str(a?.name).localeCompare(str(b?.name)));
    const settled = items.filter((p) => p?.state !== "checking").length;
    return {
        title: "Properties",
        sub: `${settled} of ${items.length} settled`,
        rows: items.map((p) => row(str(p?.name), str(p?.name), propertyTag(p?.state), str(p?.type))),
    };
}

function verdicts(d: Partial<Verdicts>) {
    const open = list(d.open).map(str);
    const given = list<Partial<Verdicts["verdicts"][number]>>(d.verdicts);
    const rows = open.map((issue) => {
        const v = given.find((x) => str(x?.issue) === issue);
        if (!v) return row(issue, issue, WAITING);
        const proof = v.proof && typeof v.proof === "object" ? v.proof : null;
        return row(issue, issue, verdictTag(v.verdict), str(v.summary), proof ? [`Proof: ${str(proof.path)} › ${str(proof.test)}`] : []);
    });
    return { title: "Verdicts", sub: `${given.length} of ${open.length} issues judged`, rows };
}

function proofs(d: Partial<Proofs>) {
    const runs = list<Partial<Proofs["runs"][number]>>(d.runs);
    const ran = runs.filter((r) => r?.status !== "pending" && r?.status !== "running").length;
    return {
        title: "Proof runs",
        sub: `${ran} of ${runs.length} run`,
        rows: runs.map((r, i) => row(`${str(r?.issue)}:${str(r?.test)}:${i}`, str(r?.test), proofTag(r?.status), str(r?.issue))),
    };
}

export function verifiedFix(v: unknown): boolean {
    if (v === true || v === "passed") return true;
    if (v && typeof v === "object") {
        const o = v as Record<string, unknown>;
        return o.passed === true || o.status === "passed" || o.ok === true;
    }
    return false;
}

function fixes(d: Partial<Fixes>) {
    const open = list(d.open).map(str);
    const fixList = list<Partial<Fixes["fixes"][number]>>(d.fixes);
    const unfixable = list<Partial<Fixes["unfixable"][number]>>(d.unfixable);
    const coversOf = (f: Partial<Fixes["fixes"][number]>) => list(f?.covers).map(str);
    const answered = new Set([...fixList.flatMap(coversOf), ...unfixable.map((u) => str(u?.issue))]);
    const rows: DraftRow[] = [];
    fixList.forEach((f, i) =>
        rows.push(
            row(
                str(f?.id) || `fix-${i}`,
                `Fix for ${coversOf(f).join(", ")}`,
                verifiedFix(f?.verified) ? { label: "verified", tone: "ok" } : { label: "unverified", tone: "warn" },
                str(f?.explanation),
                [],
                str(f?.patch),
            ),
        ),
    );
    for (const u of unfixable) rows.push(row(`unfixable:${str(u?.issue)}`, str(u?.issue), { label: "can't fix here", tone: "pale" }, str(u?.reason)));
    for (const issue of open) if (!answered.has(issue)) rows.push(row(`open:${issue}`, issue, WAITING));
    return { title: "Proposed fixes", sub: `${open.filter((i) => answered.has(i)).length} of ${open.length} bugs answered`, rows };
}

function coverage(d: Partial<Coverage>) {
    const named = list<Partial<Coverage["named"][number]>>(d.named);
    const claims = list<Partial<Coverage["claims"][number]>>(d.claims);
    const order: string[] = [];
    for (const n of named) if (!order.includes(str(n?.fingerprint))) order.push(str(n?.fingerprint));
    for (const c of claims) if (!order.includes(str(c?.fingerprint))) order.push(str(c?.fingerprint));
    const rows = order.map((fp) => {
        const n = named.find((x) => str(x?.fingerprint) === fp);
        const mine = claims.filter((c) => str(c?.fingerprint) === fp);
        return row(
            fp,
            str(n?.title) || fp,
            mine.length ? { label: "tested", tone: "ok" } : { label: "no test yet", tone: "pale" },
            n ? `${str(n.when)} → ${str(n.then)}` : "",
            mine.map((c) => `${str(c?.file)} › ${str(c?.test)}`),
        );
    });
    return { title: "Transition coverage", sub: `${named.length} named, ${claims.length} ${plural(claims.length, "test")} mapped`, rows };
}

function answers(d: Partial<Answers>) {
    const open = list(d.open).map(str);
    const given = list<Partial<Answers["answers"][number]>>(d.answers);
    let answered = 0;
    const rows = open.map((fp) => {
        const a = given.find((x) => str(x?.fingerprint) === fp)?.answer;
        if (!a || typeof a !== "object") return row(fp, fp, WAITING);
        answered++;
        const kind = str(a.kind);
        const written = a as { why?: unknown; file?: unknown; test?: unknown };
        return row(
            fp,
            fp,
            answerTag(kind),
            kind === "written" ? "" : str(written.why),
            kind === "skipped" ? [] : [`${str(written.file)} › ${str(written.test)}`],
        );
    });
    return { title: "Answers", sub: `${answered} of ${open.length} answered`, rows };
}

// By the draft's kind; each reads its own variant of the draft.
const SUMMARIES: Record<string, (d: never) => Omit<DraftSummary, "empty" | "kind">> = {
    intents,
    properties,
    verdicts,
    proofs,
    fixes,
    coverage,
    answers,
};

const UNSETTLED = new Set(["waiting", "checking", "running"]);

export function draftSummary(draft: unknown): DraftSummary | null {
    if (!draft || typeof draft !== "object") return null;
    const kind = str((draft as { kind?: unknown }).kind);
    const make = SUMMARIES[kind] as ((d: unknown) => Omit<DraftSummary, "empty" | "kind">) | undefined;
    if (!make) return null;
    const s = make(draft);
    return { kind, ...s, empty: s.rows.every((r) => UNSETTLED.has(r.tag.label)) };
}

export const emptyIntents = (): DraftSummary => ({ kind: "intents", title: "Captured intents", sub: "0 statements captured", rows: [], empty: true });

// A step artifact is kept when it exists, carries a draft, and belongs to the loop asked for.
// The step's draft while it has made something (of the loop asked, when one is).
export function keptStep(answer: PipelineArtifact, loop: string | null | undefined): StepArtifact | null {
    if (answer.artifact !== "step" || !answer.exists || !answer.made) return null;
    if (loop && answer.loop !== loop) return null;
    return answer;
}

export const keptSpec = (answer: PipelineArtifact): SpecArtifact | null => (answer.artifact === "spec" && answer.exists ? answer : null);

// Which draft cards a setup run shows, by the loop of its to-do in progress.
export function setupCards(loop: string | null | undefined): { step: boolean; spec: boolean; intents: boolean } {
    if (loop === "intent") return { step: true, spec: false, intents: true };
    if (loop === "modeling" || loop === "remodel") return { step: false, spec: true, intents: false };
    return { step: true, spec: true, intents: false };
}

// The loop of the to-do a task is working on.
export function currentLoop(task: { todos?: unknown } | null | undefined): string | null {
    const todos: unknown[] = Array.isArray(task?.todos) ? task.todos : [];
    const d = todos.find(
        (t): t is { status: "in_progress"; loop?: unknown } => t !== null && typeof t === "object" && (t as { status?: unknown }).status === "in_progress",
    );
    return typeof d?.loop === "string" ? d.loop : null;
}
