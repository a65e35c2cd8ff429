// The views of a component beside its sections: why its model needs an update (the grouped model
// drift), the scan notes of a component without a model, and the discovery of a component the
// user asked for. Plain functions of their arguments.
import type { ComponentOperation, ComponentRecord } from "./generated/command_answers";
import { isLive } from "./progress";
import type { Task } from "./tasks";

// ---- model drift --------------------------------------------------------------------------

export interface DriftEntry {
    id: string;
    kind: string;
    what: string;
    notes: string[];
    operations: string[];
}
export interface DriftGroup {
    kind: string;
    name: string;
    entries: DriftEntry[];
}
export interface DriftDiff {
    path: string;
    kind: string;
    patch?: string | null;
    now?: string | null;
}
export interface GroupedDrift {
    owed: DriftGroup[];
    unrecorded: DriftGroup[];
    moved: DriftGroup[];
    code: DriftDiff[];
    specEdits: DriftDiff[];
    specGaps: Array<{ detail: string }>;
    quiet: boolean;
}

const KIND_NAMES: Array<[string, string]> = [
    ["file", "file"],
    ["intent", "statement"],
    ["operation", "operation"],
    ["threat", "threat"],
];

// The model server's drift report reaches the page as it came (the program passes it on unread),
// so it is read member by member: any member may be missing or of another kind.
type Loose = Partial<Record<string, unknown>>;
const loose = (v: unknown): Loose => (v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Loose) : {});
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const str = (v: unknown) => (v === null || v === undefined ? "" : String(v));
const textOrNull = (v: unknown) => (typeof v === "string" ? v : null);

function diffOf(v: unknown): DriftDiff {
    const d = loose(v);
    return { path: str(d.path), kind: str(d.kind), patch: textOrNull(d.patch), now: textOrNull(d.now) };
}

function groupsOf(entries: DriftEntry[]): DriftGroup[] {
    const known = KIND_NAMES.map(([kind, name]) => ({ kind, name, entries: entries.filter((e) => e.kind === kind) }));
    const others: DriftGroup[] = [];
    for (const e of entries) {
        if (KIND_NAMES.some(([k]) => k === e.kind)) continue;
        let g = others.find((x) => x.kind === e.kind);
        if (!g) {
            g = { kind: e.kind, name: e.kind, entries: [] };
            others.push(g);
        }
        g.entries.push(e);
    }
    return [...known, ...others].filter((g) => g.entries.length > 0);
}

// An entry whose id is already listed lends it the operations it does not have yet.
function addEntry(into: DriftEntry[], e: DriftEntry) {
    const have = into.find((x) => x.id === e.id);
    if (!have) {
        into.push(e);
        return;
    }
    for (const op of e.operations) if (!have.operations.includes(op)) have.operations.push(op);
}

const sameDiff = (a: DriftDiff, b: DriftDiff) =>
    a.path === b.path && (a.kind === "patch" || b.kind === "patch" ? a.kind === b.kind && str(a.patch) === str(b.patch) : str(a.now) === str(b.now));

export function groupDrift(report: unknown): GroupedDrift {
    const drift = loose(report);
    const owed: DriftEntry[] = [];
    const unrecorded: DriftEntry[] = [];
    const moved: DriftEntry[] = [];
    const code: DriftDiff[] = [];
    for (const x of list(drift.items)) {
        const item = loose(x);
        const kind = str(item.itemKind);
        const op = item.operation ? str(item.operation).split("(")[0].trim() : "";
        const pending = { id: `${kind} ${str(item.what)}`, kind, what: str(item.what), notes: [], operations: op ? [op] : [] };
        const notes = list(item.notes);
        if (item.owed) addEntry(owed, pending);
        else if (list(item.reasons).includes("uncovered")) addEntry(unrecorded, pending);
        else if (notes.length) addEntry(moved, { id: `${kind} ${str(item.item)}`, kind, what: str(item.what), notes: notes.map(str), operations: [] });
        for (const d of list(item.diffs)) {
            const diff = diffOf(d);
            if (!code.some((c) => sameDiff(c, diff))) code.push(diff);
        }
    }
    const specEdits = list(drift.specEdits).map(diffOf);
    const specGaps = list(drift.specGaps).map((g) => ({ detail: str(loose(g).detail) }));
    const out = { owed: groupsOf(owed), unrecorded: groupsOf(unrecorded), moved: groupsOf(moved), code, specEdits, specGaps };
    const quiet = drift.inputsMoved === true && owed.length + unrecorded.length + moved.length + code.length + specEdits.length + specGaps.length === 0;
    return { ...out, quiet };
}

const count = (groups: DriftGroup[]) => groups.reduce((n, g) => n + g.entries.length, 0);

export function driftChips(g: GroupedDrift): Array<{ label: string; tone: string }> {
    if (g.quiet) return [];
    const files = g.code.length + g.specEdits.length;
    return [
        { n: files, label: `${files} ${files === 1 ? "file" : "files"}`, tone: "" },
        { n: count(g.unrecorded), label: `${count(g.unrecorded)} new`, tone: "rec" },
        { n: count(g.moved), label: `${count(g.moved)} changed`, tone: "rec" },
        { n: count(g.owed), label: `${count(g.owed)} incomplete`, tone: "pale" },
        { n: g.specGaps.length, label: `${g.specGaps.length} open`, tone: "pale" },
    ]
        .filter((c) => c.n > 0)
        .map(({ label, tone }) => ({ label, tone }));
}

export const driftShown = (drift: unknown, g: GroupedDrift) =>
    !!drift && (g.quiet || g.code.length + g.specEdits.length + count(g.unrecorded) + count(g.moved) + count(g.owed) + g.specGaps.length > 0);

export const DRIFT_ROWS_SHOWN = 3;

export function entryText(e: DriftEntry): string[] {
    return [e.what, ...e.notes, ...(e.operations.length ? [`for ${e.operations.join(", ")}`] : [])].filter(Boolean);
}

// Rows of a group flattened with their kind word, in group order.
export const rowsOf = (groups: DriftGroup[]) => groups.flatMap((g) => g.entries.map((e) => ({ kind: g.name, entry: e })));

// ---- scan notes ---------------------------------------------------------------------------

// The longest run of whole leading folders every path shares, leaving each path at least one
// more part; empty for fewer than two paths.
export function commonFolders(paths: string[]): string {
    if (paths.length < 2) return "";
    const split = paths.map((p) => p.split("/"));
    const shortest = Math.min(...split.map((s) => s.length)) - 1;
    let n = 0;
    while (n < shortest && split.every((s) => s[n] === split[0][n])) n++;
    return split[0].slice(0, n).join("/");
}

export function pathItems(paths: string[]): { prefix: string; rest: string[] } {
    const prefix = commonFolders(paths);
    return { prefix: prefix ? prefix + "/" : "", rest: prefix ? paths.map((p) => p.slice(prefix.length + 1)) : paths };
}

export type Operation = ComponentOperation;

const KIND_RANK: Record<string, number> = { mutates: 0, query: 1 };

// The operations once each by signature: those that change state first, then those that read it.
export function operationsOf(row: Pick<ComponentRecord, "operations">): Operation[] {
    const seen = new Set<string>();
    const ops: Operation[] = [];
    for (const o of row.operations) {
        if (!o.signature || seen.has(o.signature)) continue;
        seen.add(o.signature);
        ops.push(o);
    }
    return ops
        .map((o, i) => ({ o, i }))
        .sort((a, b) => (KIND_RANK[a.o.kind] ?? 2) - (KIND_RANK[b.o.kind] ?? 2) || a.i - b.i)
        .map((x) => x.o);
}

export const operationWord = (kind: string) => (kind === "mutates" ? "changes state" : kind === "query" ? "reads" : kind);

export function operationsSummary(ops: Array<{ kind: string }>): string {
    const m = ops.filter((o) => o.kind === "mutates").length;
    const q = ops.filter((o) => o.kind === "query").length;
    if (m === 0 && q === 0) return `${ops.length} ${ops.length === 1 ? "operation" : "operations"}`;
    return [m ? `${m} ${m === 1 ? "changes" : "change"} state` : "", q ? `${q} ${q === 1 ? "reads" : "read"} it` : ""].filter(Boolean).join(", ");
}

export const risksMeta = (n: number) => `${n} ${n === 1 ? "guess" : "guesses"} from reading the code`;

const texts = (v: string[]): string[] => v.filter((s) => s.trim() !== "");
export const testFilesOf = (row: Pick<ComponentRecord, "testPaths">): string[] => texts(row.testPaths);

// The scan's notes on a mapped component; none for no row.
export function scanNotes(row: ComponentRecord | null | undefined) {
    const state = row?.state.trim() ?? "";
    const hints = row?.specHints.trim() ?? "";
    const ops = row ? operationsOf(row) : [];
    const guarantees = texts(row?.headlineProperties ?? []);
    const risks = texts(row?.adversarySurface ?? []);
    const tests = row ? testFilesOf(row) : [];
    const deps = texts(row?.dependencies ?? []);
    return {
        state,
        hints,
        ops,
        guarantees,
        risks,
        tests,
        deps,
        shown: !!(state || hints || ops.length || guarantees.length || risks.length || tests.length || deps.length),
    };
}

// A file reference with a line number, rendered as inline code, reads as a plain reference.
export function plainRefs(html: string): string {
    return html.replace(/<code>([\w./-]+\.\w+:\d+(?::\d+)?)<\/code>/g, '<span class="ref">$1</span>');
}

// ---- the discovery page -------------------------------------------------------------------

export type DiscoveryState = "live" | "error" | "stopped" | "none";

// The latest discovery among the component's runs (already of its project).
export function discoveryRun(runs: Task[]): Task | null {
    let best: Task | null = null;
    for (const t of runs) if (t.kind === "discovery" && (!best || (t.startedAt ?? 0) > (best.startedAt ?? 0))) best = t;
    return best;
}

export function discoveryState(run: Task | null): DiscoveryState {
    if (!run) return "none";
    if (isLive(run)) return "live";
    if (run.status === "error") return "error";
    if (run.status === "stopped") return "stopped";
    return "none";
}

const DISCOVERY: Record<DiscoveryState, { title: string; text: string; blank: string }> = {
    live: {
        title: "Discovering your component…",
        text: "Studio is reading your code. The component appears here when its files are found.",
        blank: "You left the description blank, so Studio is choosing a component your project does not have yet. It appears here when its files are found.",
    },
    error: {
        title: "Discovering your component failed",
        text: "Try again starts the run over with the same description.",
        blank: "Try again starts the run over, and Studio chooses a component afresh.",
    },
    stopped: {
        title: "Discovering your component stopped",
        text: "Continue picks the run up with the same description.",
        blank: "Continue starts the run again, and Studio chooses a component afresh.",
    },
    none: {
        title: "Waiting for its files",
        text: "No run is finding this component’s files right now.",
        blank: "No run is finding this component’s files right now.",
    },
};

export function discoveryTexts(state: DiscoveryState, definition: string | null | undefined): { title: string; text: string; aside: string } {
    const blank = !definition?.trim();
    const t = DISCOVERY[state];
    return {
        title: t.title,
        text: blank ? t.blank : t.text,
        aside: state === "live" ? "Reading your code…" : state === "error" || state === "stopped" ? "Needs your attention" : "",
    };
}
