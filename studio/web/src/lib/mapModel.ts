// The component map's own model: which components are recommended first, the layered layout
// with its curves, the search, and the texts of a card. Pure.
import type { UnfinishedSetup } from "./generated/command_answers";

export interface MapEntry {
    key: string;
    name?: string;
    description?: string;
    role?: string;
    rank?: number | null;
    origin?: string;
    paths?: string[];
    testPaths?: string[];
    dependencies?: string[];
    definition?: string;
    asked?: unknown;
    discardedAt?: unknown;
    specified?: boolean;
    unfinished?: UnfinishedSetup | null;
}

export const ROLE_LABELS: Record<string, string> = {
    central: "central",
    peripheral: "peripheral",
    "cross-cutting": "cross-cutting",
    user: "added by you",
};
export const ROLE_TITLES: Record<string, string> = {
    central: "The survey read this as one of the codebase’s core parts",
    peripheral: "The survey read this as sitting at the edge of the codebase",
    "cross-cutting": "The survey read this as running through the rest of the codebase",
    user: "You added this component by hand",
};

const hasPaths = (e: MapEntry) => Array.isArray(e.paths) && e.paths.length > 0;
// The scan's rank, 1 for the top; the program writes 0 for a component it did not rank.
export const rankOf = (e: MapEntry) => (typeof e.rank === "number" && Number.isFinite(e.rank) && e.rank > 0 ? e.rank : null);

// How many of the ranked components stand clearly ahead of the rest.
export function rankCut(ranks: Array<number | null>): number {
    let best = 0;
    let largest = 0;
    for (let a = 1; a <= 3 && a < ranks.length; a++) {
        const here = ranks[a - 1];
        const next = ranks[a];
        if (here === null || next === null) break;
        if (a >= 2) largest = Math.max(largest, here - (ranks[a - 2] as number));
        const gap = next - here;
        if (gap >= 2 * largest && gap >= 2) best = a;
    }
    return best || 1;
}

export function recommended(entries: MapEntry[], scanning: boolean): Set<string> {
    if (scanning) return new Set();
    const open = entries.filter((e) => !e.specified);
    const user = open.filter((e) => e.origin === "user" && hasPaths(e));
    const scanned = open
        .filter((e) => e.origin !== "user")
        .map((e, i) => ({ e, i }))
        .sort((a, b) => {
            const ra = rankOf(a.e);
            const rb = rankOf(b.e);
            if (ra === null && rb === null) return a.i - b.i;
            if (ra === null) return 1;
            if (rb === null) return -1;
            return ra - rb || a.i - b.i;
        })
        .map((x) => x.e);
    const cut = scanned.length ? rankCut(scanned.map(rankOf)) : 0;
    return new Set([...user, ...scanned.slice(0, cut)].map((e) => e.key));
}

export const recommendedTitle = (e: MapEntry) =>
    e.origin === "user" ? "You described this component, and it is ready to set up" : "One of the components the scan ranked clearly ahead of the rest";

// ---- layout -------------------------------------------------------------------------------

export const CARD_W = 272;
export const CARD_H = 124;
export const COL_GAP = 40;
export const ROW_GAP = 14;
const COL_STEP = CARD_W + COL_GAP;
const ROW_STEP = CARD_H + ROW_GAP;
const PER_COLUMN = 6;

export interface Placed {
    key: string;
    col: number;
    row: number;
    x: number;
    y: number;
}
export interface Edge {
    from: string;
    to: string;
    path: string;
    skips: boolean;
}
export interface Layout {
    cards: Placed[];
    edges: Edge[];
    columns: number;
    width: number;
    height: number;
    extra: Array<{ kind: "placeholder" | "unmapped"; x: number; y: number }>;
}

export function layoutMap(entries: MapEntry[], opts: { placeholders?: number; unmapped?: boolean } = {}): Layout {
    const keys = new Set(entries.map((e) => e.key));
    const deps = new Map<string, string[]>();
    for (const e of entries) deps.set(e.key, [...new Set((e.dependencies ?? []).filter((d) => keys.has(d) && d !== e.key))]);
    const anyDeps = [...deps.values()].some((d) => d.length > 0);

    let columns: string[][];
    if (!anyDeps) {
        columns = [];
        entries.forEach((e, i) => {
            const c = Math.floor(i / PER_COLUMN);
            (columns[c] ??= []).push(e.key);
        });
    } else {
        // The longest dependency chain; an edge that closes a cycle adds nothing.
        const memo = new Map<string, number>();
        const depth = (k: string, stack: Set<string>): number => {
            const known = memo.get(k);
            if (known !== undefined) return known;
            stack.add(k);
            let d = 0;
            for (const dep of deps.get(k) ?? []) if (!stack.has(dep)) d = Math.max(d, 1 + depth(dep, stack));
            stack.delete(k);
            memo.set(k, d);
            return d;
        };
        const byCol: string[][] = [];
        for (const e of entries) (byCol[depth(e.key, new Set())] ??= []).push(e.key);
        columns = byCol.filter((c) => c && c.length);
    }

    const colOf = new Map<string, number>();
    columns.forEach((c, i) => c.forEach((k) => colOf.set(k, i)));
    const dependants = new Map<string, string[]>();
    for (const [k, ds] of deps) for (const d of ds) dependants.set(d, [...(dependants.get(d) ?? []), k]);

    if (anyDeps) {
        const order = (c: number, neighbours: (k: string) => string[], adjacent: number) => {
            const rowIn = new Map(columns[adjacent].map((k, i) => [k, i]));
            const keyed = columns[c].map((k, i) => {
                const rows = neighbours(k)
                    .filter((n) => rowIn.has(n))
                    .map((n) => rowIn.get(n)!);
                return { k, key: rows.length ? rows.reduce((a, b) => a + b, 0) / rows.length : i, i };
            });
            keyed.sort((a, b) => a.key - b.key || a.i - b.i);
            columns[c] = keyed.map((x) => x.k);
        };
        for (let pass = 0; pass < 4; pass++) {
            if (pass % 2 === 0) for (let c = 1; c < columns.length; c++) order(c, (k) => deps.get(k) ?? [], c - 1);
            else for (let c = columns.length - 2; c >= 0; c--) order(c, (k) => dependants.get(k) ?? [], c + 1);
        }
    }

    const tallest = Math.max(0, ...columns.map((c) => c.length));
    const height = Math.max(CARD_H, tallest * ROW_STEP - ROW_GAP);
    const cards: Placed[] = [];
    columns.forEach((col, c) => {
        const colHeight = col.length * ROW_STEP - ROW_GAP;
        const offset = Math.min(ROW_STEP, Math.max(0, (height - colHeight) / 2));
        col.forEach((key, r) => cards.push({ key, col: c, row: r, x: c * COL_STEP, y: offset + r * ROW_STEP }));
    });
    const at = new Map(cards.map((p) => [p.key, p]));
    const edges: Edge[] = [];
    for (const [to, ds] of deps) {
        for (const from of ds) {
            const a = at.get(from)!;
            const b = at.get(to)!;
            edges.push({ from, to, path: curve(a, b), skips: Math.abs(b.col - a.col) > 1 });
        }
    }
    const extra: Layout["extra"] = [];
    const placeholders = opts.placeholders ?? 0;
    let nextCol = columns.length;
    const slots = placeholders + (opts.unmapped ? 1 : 0);
    for (let i = 0; i < slots; i++) {
        const col = nextCol + Math.floor(i / PER_COLUMN);
        const row = i % PER_COLUMN;
        extra.push({ kind: i < placeholders ? "placeholder" : "unmapped", x: col * COL_STEP, y: row * ROW_STEP });
    }
    if (slots) nextCol += Math.ceil(slots / PER_COLUMN);
    const extraHeight = slots ? Math.min(slots, PER_COLUMN) * ROW_STEP - ROW_GAP : 0;
    return {
        cards,
        edges,
        columns: nextCol,
        width: Math.max(CARD_W, nextCol * COL_STEP - COL_GAP),
        height: Math.max(height, extraHeight),
        extra,
    };
}

// From the dependency's right edge to the dependant's left edge; backwards it bends round.
export function curve(a: { x: number; y: number }, b: { x: number; y: number }): string {
    const sy = a.y + CARD_H / 2;
    const ey = b.y + CARD_H / 2;
    const sx = a.x + CARD_W;
    if (b.x > a.x) {
        const ex = b.x;
        const h = Math.min(70, Math.max(28, 0.22 * (ex - sx)));
        return `M${sx},${sy} C${sx + h},${sy} ${ex - h},${ey} ${ex},${ey}`;
    }
    const ex = b.x + CARD_W;
    return `M${sx},${sy} C${sx + 46},${sy} ${ex + 46},${ey} ${ex},${ey}`;
}

// ---- search -------------------------------------------------------------------------------

export interface SearchHit {
    key: string;
    name: string;
    kind: "name" | "path" | "description";
    shown: string;
}

export const SEARCH_LIMIT = 8;

function snippet(text: string, at: number, len: number): string {
    let start = Math.max(0, at - 24);
    let end = Math.min(text.length, at + len + 40);
    if (start > 0) {
        const space = text.indexOf(" ", start);
        if (space >= 0 && space < at) start = space + 1;
    }
    if (end < text.length) {
        const space = text.lastIndexOf(" ", end);
        if (space > at + len) end = space;
    }
    return (start > 0 ? "…" : "") + text.slice(start, end) + (end < text.length ? "…" : "");
}

export function searchComponents(query: string, entries: MapEntry[]): { hits: SearchHit[]; more: number } {
    const q = query.trim().toLowerCase();
    if (!q) return { hits: [], more: 0 };
    const hits: SearchHit[] = [];
    for (const e of entries) {
        const name = e.name || e.key;
        if (name.toLowerCase().includes(q)) {
            hits.push({ key: e.key, name, kind: "name", shown: name });
            continue;
        }
        const path = [...(e.paths ?? []), ...(e.testPaths ?? [])].find((p) => p.toLowerCase().includes(q));
        if (path) {
            hits.push({ key: e.key, name, kind: "path", shown: path });
            continue;
        }
        const d = e.description ?? "";
        const at = d.toLowerCase().indexOf(q);
        if (at >= 0) hits.push({ key: e.key, name, kind: "description", shown: snippet(d, at, q.length) });
    }
    const rank = { name: 0, path: 1, description: 2 };
    hits.sort((a, b) => rank[a.kind] - rank[b.kind] || a.name.localeCompare(b.name));
    return { hits: hits.slice(0, SEARCH_LIMIT), more: Math.max(0, hits.length - SEARCH_LIMIT) };
}

// ---- card texts ---------------------------------------------------------------------------

export function findingsChip(found: number, open: number): { label: string; title: string } | null {
    if (found <= 0) return null;
    const label = `${found} ${found === 1 ? "misbehavior" : "misbehaviors"}`;
    return {
        label,
        title: open > 0 ? `${label}: something this code does that nobody asked for` : `${label}, all fixed: kept as the record of what was found`,
    };
}

export type MarkStatus = "modelled" | "running" | "paused" | "started" | "none";

export function modelMark(status: MarkStatus, row: { stage?: unknown; modelMissing?: unknown; modelOutdated?: unknown } | null | undefined) {
    const stage = !!row?.stage;
    const modelled = row?.modelMissing === false;
    const base = !stage ? "none" : modelled ? "on" : "stale";
    if (status === "running") return { mark: base, title: "Modeling in Tavix", label: "modeling" };
    if (status === "paused") return { mark: base, title: "Setup paused. Resume carries it on", label: "paused" };
    if (status === "started") return { mark: base, title: "Modeling started and not running. Set up continues it", label: "modeling started" };
    if (stage && modelled) return { mark: "on", title: "Modeled in Tavix", label: "modeled" };
    if (stage)
        return { mark: "stale", title: "Modeled in Tavix. No run yet for the current model", label: row?.modelOutdated ? "code changed" : "not run yet" };
    return { mark: "none", title: "Not modeled in Tavix", label: "not modeled" };
}

export const SELECTION_TEXTS: Record<MarkStatus, { pill: string; setup: string }> = {
    modelled: { pill: "modeled", setup: "done" },
    running: { pill: "mid-setup", setup: "already running" },
    paused: { pill: "paused", setup: "resumes" },
    started: { pill: "modeling started", setup: "continues" },
    none: { pill: "untouched", setup: "starts" },
};

export const wouldStart = (status: MarkStatus) => status === "none" || status === "paused" || status === "started";

export function coverageCell(cov: { total: number; tested: number; measured: boolean } | null | undefined): string {
    if (!cov || cov.total === 0) return "";
    if (!cov.measured) return `${cov.total} to test`;
    return `${cov.tested}/${cov.total} tested`;
}
