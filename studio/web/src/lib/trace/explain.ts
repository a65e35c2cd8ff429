// The evaluation tree of a property at each state of a trace, as the program records it: which
// sub-expression made the property false, which quantifier iterations decide, which calls are
// open, and the segments that lay the tree over the property's source. Pure.
import { valueText as valueTextOf } from "./values";

export interface ENode {
    id: number | string;
    op?: string;
    v?: number | null;
    e?: string | null;
    skip?: boolean;
    c?: ENode[];
    runs?: ERun[];
    def?: string | number | null;
    params?: Array<number | string>;
    more?: number;
}

export interface ERun {
    b?: Array<number | null> | null;
    n?: ENode | null;
    v?: number | null;
}

export interface EDef {
    name?: string;
    text?: string;
    spans?: Record<string, [number, number]>;
}

export interface Explanation {
    states: ENode[];
    values: unknown[];
    defs: Record<string, EDef>;
    spellOperators?: string[];
}

export interface ExplainerState {
    picks: Record<string, string>;
    all: string[];
    opened: string[];
    closed: string[];
    pins: string[];
}

export const emptyExplainerState = (): ExplainerState => ({ picks: {}, all: [], opened: [], closed: [], pins: [] });

const CONNECTIVES = new Set(["and", "or", "implies", "iff"]);
const QUANTIFIERS = new Set(["forall", "exists", "filter", "select", "map", "mapBy", "fold", "foldl", "foldr"]);

export const childKey = (key: string, i: number) => `${key}.${i}`;
export const runKey = (run: ERun | null | undefined) =>
    (Array.isArray(run?.b) ? run!.b : []).map((x) => (x === null || x === undefined ? "_" : String(x))).join(",");
export const bodyKey = (key: string, run: ERun) => `${key}@${runKey(run)}`;

const hasValue = (n: ENode) => n.v !== undefined && n.v !== null;
const hasError = (n: ENode) => typeof n.e === "string" && n.e !== "";
const isCall = (n: ENode) => n.def !== undefined && n.def !== null;
const children = (n: ENode) => (Array.isArray(n.c) ? n.c : []);
const runsOf = (n: ENode) => (Array.isArray(n.runs) ? n.runs : []);

export function truthOf(x: Explanation, node: ENode | null | undefined): boolean | null {
    if (!node || !hasValue(node)) return null;
    const v = x.values[node.v as number];
    return typeof v === "boolean" ? v : null;
}

const runTruth = (x: Explanation, run: ERun) => {
    if (run.v === undefined || run.v === null) return null;
    const v = x.values[run.v];
    return typeof v === "boolean" ? v : null;
};

// The iterated node: the last child of a quantifier.
export function isIterated(parent: ENode | null | undefined, node: ENode): boolean {
    if (!parent || !QUANTIFIERS.has(String(parent.op))) return false;
    const c = children(parent);
    return c.length > 0 && c[c.length - 1] === node;
}

export function isDeciding(x: Explanation, parent: ENode | null | undefined, run: ERun): boolean {
    const op = parent?.op;
    const truth = truthOf(x, parent);
    if (op === "forall" && truth === false) return runTruth(x, run) === false;
    if (op === "exists" && truth === true) return runTruth(x, run) === true;
    return true;
}

export function decidingRuns(x: Explanation, parent: ENode | null | undefined, node: ENode): ERun[] {
    return runsOf(node).filter((r) => isDeciding(x, parent, r));
}

export function selectedRun(x: Explanation, ui: ExplainerState, key: string, node: ENode, parent: ENode | null | undefined): ERun | null {
    const runs = runsOf(node);
    const picked = ui.picks[key];
    if (picked !== undefined) {
        const chosen = runs.find((r) => runKey(r) === picked);
        if (chosen) return chosen;
    }
    const withBody = (r: ERun) => !!r.n;
    return runs.find((r) => isDeciding(x, parent, r) && withBody(r)) ?? runs.find(withBody) ?? runs[0] ?? null;
}

// ---- the index of one state's evaluation --------------------------------------------------

export interface Indexed {
    node: ENode;
    def: string | null;
    parent: ENode | null;
}

export type EvaluationIndex = Map<string, Indexed>;

export function evaluationIndex(x: Explanation, stateIndex: number, ui: ExplainerState): EvaluationIndex {
    const out: EvaluationIndex = new Map();
    const root = x.states?.[stateIndex];
    if (!root) return out;
    // An explicit stack: evaluation trees of deep recursions would overflow the call stack.
    const stack: Array<{ node: ENode; key: string; def: string | null; parent: ENode | null }> = [{ node: root, key: "r", def: null, parent: null }];
    while (stack.length) {
        const { node, key, def, parent } = stack.pop()!;
        if (!node || typeof node !== "object") continue;
        out.set(key, { node, def, parent });
        const c = children(node);
        for (let i = c.length - 1; i >= 0; i--) stack.push({ node: c[i], key: childKey(key, i), def, parent: node });
        if (runsOf(node).length) {
            const run = selectedRun(x, ui, key, node, parent);
            if (run?.n) stack.push({ node: run.n, key: bodyKey(key, run), def: isCall(node) ? String(node.def) : def, parent: node });
        }
    }
    return out;
}

// ---- blame --------------------------------------------------------------------------------

export type Blame = Map<string, "path" | "leaf">;

export function blameMarks(x: Explanation, stateIndex: number, ui: ExplainerState): Blame {
    const marks: Blame = new Map();
    const root = x.states?.[stateIndex];
    if (!root) return marks;
    const viaRun = (node: ENode, key: string, failing: boolean, parent: ENode | null): boolean => {
        const run = selectedRun(x, ui, key, node, parent);
        if (!run?.n) return false;
        const ok = walk(run.n, bodyKey(key, run), failing, node);
        if (ok) marks.set(key, "path");
        return ok;
    };
    const walk = (node: ENode, key: string, failing: boolean, parent: ENode | null): boolean => {
        if (!node || node.skip) return false;
        if (truthOf(x, node) !== !failing) return false;
        let descended = false;
        const c = children(node);
        const go = (child: ENode | undefined, i: number, f: boolean) => {
            if (child && walk(child, childKey(key, i), f, node)) descended = true;
        };
        const op = String(node.op ?? "");
        if (runsOf(node).length) {
            const run = selectedRun(x, ui, key, node, parent);
            if (run?.n && walk(run.n, bodyKey(key, run), failing, node)) descended = true;
        } else if (op === "not") {
            go(c[0], 0, !failing);
        } else if (op === "and" || op === "or") {
            const absorbing = op === "or";
            const own = truthOf(x, node);
            c.forEach((child, i) => {
                if (own !== absorbing || truthOf(x, child) === absorbing) go(child, i, failing);
            });
        } else if (op === "implies") {
            if (truthOf(x, node) === false) go(c[1], 1, true);
            else if (truthOf(x, c[0]) === false) go(c[0], 0, true);
            else go(c[1], 1, false);
        } else if (op === "ite") {
            go(c[1], 1, failing);
            go(c[2], 2, failing);
        } else if (op === "let") {
            go(c[2], 2, failing);
        } else if (op === "forall" || op === "exists") {
            if (c.length > 1) {
                const last = c.length - 1;
                if (viaRun(c[last], childKey(key, last), failing, node)) descended = true;
            }
        } else if (op === "matchVariant") {
            c.forEach((child, i) => {
                if (runsOf(child).length && viaRun(child, childKey(key, i), failing, node)) descended = true;
            });
        }
        marks.set(key, descended ? "path" : "leaf");
        return true;
    };
    walk(root, "r", true, null);
    return marks;
}

// The outermost errors of each definition.
export function errorKeys(index: EvaluationIndex): Set<string> {
    const errors = [...index.entries()].filter(([, v]) => hasError(v.node));
    const out = new Set<string>();
    for (const [key, v] of errors) {
        const inner = errors.some(([other, o]) => other !== key && o.def === v.def && (key.startsWith(other + ".") || key.startsWith(other + "@")));
        if (!inner) out.add(key);
    }
    return out;
}

// ---- lanes --------------------------------------------------------------------------------

export type Cell = "none" | "true" | "false" | "changed" | "same";

export function laneCells(x: Explanation, indexes: EvaluationIndex[], key: string): Cell[] {
    return indexes.map((index, s) => {
        const node = index.get(key)?.node;
        if (!node || node.skip || (!hasValue(node) && !hasError(node))) return "none";
        const truth = truthOf(x, node);
        if (truth !== null) return truth ? "true" : "false";
        const before = s > 0 ? indexes[s - 1].get(key)?.node : undefined;
        if (before && before.v !== node.v) return "changed";
        return "same";
    });
}

// ---- source -------------------------------------------------------------------------------

export function spanOf(x: Explanation, def: string | null, node: ENode): [number, number] | null {
    if (def === null) return null;
    const span = x.defs?.[def]?.spans?.[String(node.id)];
    if (!Array.isArray(span) || span.length !== 2) return null;
    const [s, e] = span;
    if (typeof s !== "number" || typeof e !== "number" || s < 0 || e < s) return null;
    return [s, e];
}

export function sourceOf(x: Explanation, def: string | null, node: ENode): string {
    const span = spanOf(x, def, node);
    const text = def !== null ? x.defs?.[def]?.text : undefined;
    if (!span || typeof text !== "string") return "";
    return text.slice(span[0], span[1]);
}

// ---- segments and frames ------------------------------------------------------------------

export type Segment =
    | { kind: "text"; start: number; end: number; text: string }
    | { kind: "node"; start: number; end: number; key: string; children: Segment[] }
    | { kind: "param"; start: number; end: number; key: string; name: string; value: number | null; pattern: boolean }
    | { kind: "truth"; start: number; end: number; truth: boolean }
    | {
          kind: "iter";
          start: number;
          end: number;
          key: string;
          runs: Array<{ key: string; deciding: boolean; run: ERun }>;
          selected: string | null;
          all: boolean;
          more: number;
      }
    | { kind: "call"; start: number; end: number; key: string; name: string; open: boolean; onPath: boolean };

export interface Frame {
    def: string;
    name: string;
    key: string;
    callKey: string | null;
    segments: Segment[];
}

interface SegmentContext {
    x: Explanation;
    ui: ExplainerState;
    blame: Blame;
    calls: Array<{ node: ENode; key: string; run: ERun }>;
}

export function callOpen(ui: ExplainerState, blame: Blame, key: string): boolean {
    if (ui.opened.includes(key)) return true;
    return blame.has(key) && !ui.closed.includes(key);
}

function interleave(segs: Segment[], start: number, end: number, text: string): Segment[] {
    const sorted = segs
        .map((s, i) => ({ s, i }))
        .sort((a, b) => a.s.start - b.s.start || a.s.end - b.s.end || a.i - b.i)
        .map((x) => x.s);
    const out: Segment[] = [];
    let at = start;
    for (const s of sorted) {
        if (s.start < at) continue;
        if (s.start > at) out.push({ kind: "text", start: at, end: s.start, text: text.slice(at, s.start) });
        out.push(s);
        at = Math.max(at, s.end);
    }
    if (at < end) out.push({ kind: "text", start: at, end, text: text.slice(at, end) });
    return out;
}

function segmentsOf(ctx: SegmentContext, node: ENode, key: string, def: string, parent: ENode | null, depth = 0): Segment[] {
    const { x, ui } = ctx;
    if (!node || typeof node !== "object" || depth > 400) return [];
    const text = x.defs?.[def]?.text ?? "";
    const inner: Segment[] = [];
    children(node).forEach((child, i) => inner.push(...segmentsOf(ctx, child, childKey(key, i), def, node, depth + 1)));
    const span = spanOf(x, def, node);
    const after: Segment[] = [];
    if (runsOf(node).length) {
        const run = selectedRun(x, ui, key, node, parent);
        if (run) {
            if (!isCall(node)) {
                const bodySpan = run.n ? spanOf(x, def, run.n) : null;
                (node.params ?? []).forEach((param, j) => {
                    const ps = x.defs?.[def]?.spans?.[String(param)];
                    if (!Array.isArray(ps) || ps.length !== 2) return;
                    let [s, e] = ps as [number, number];
                    let pattern = false;
                    if (bodySpan && e > bodySpan[0] && s < bodySpan[0]) {
                        e = bodySpan[0];
                        pattern = true;
                    }
                    const b = Array.isArray(run.b) ? run.b[j] : null;
                    inner.push({ kind: "param", start: s, end: e, key: `${key}#${j}`, name: text.slice(s, e), value: b ?? null, pattern });
                });
                if (run.n) inner.push(...segmentsOf(ctx, run.n, bodyKey(key, run), def, node, depth + 1));
            }
            const end = span ? span[1] : 0;
            if (isIterated(parent, node)) {
                const all = ui.all.includes(key);
                after.push({
                    kind: "iter",
                    start: end,
                    end,
                    key,
                    runs: runsOf(node).map((r) => ({ key: runKey(r), deciding: isDeciding(x, parent, r), run: r })),
                    selected: runKey(run),
                    all,
                    more: typeof node.more === "number" ? node.more : 0,
                });
            }
            if (isCall(node)) {
                const name = x.defs?.[String(node.def)]?.name ?? "";
                const builtIn = (x.spellOperators ?? []).includes(name);
                if (!builtIn && run.n) {
                    const open = callOpen(ui, ctx.blame, key);
                    after.push({ kind: "call", start: end, end, key, name, open, onPath: ctx.blame.has(key) });
                    if (open) ctx.calls.push({ node, key, run });
                }
            }
        }
    }
    if (!hasValue(node) && !hasError(node) && !node.skip && inner.length === 0 && after.length === 0) return [];
    if (!span) return [...inner, ...after];
    const out: Segment[] = [{ kind: "node", start: span[0], end: span[1], key, children: interleave(inner, span[0], span[1], text) }];
    out.push(...after.map((s) => ({ ...s, start: span[1], end: span[1] })));
    const truth = truthOf(x, node);
    if (parent && CONNECTIVES.has(String(parent.op)) && !CONNECTIVES.has(String(node.op)) && !node.skip && truth !== null)
        out.push({ kind: "truth", start: span[1], end: span[1], truth });
    return out;
}

export function callFrames(x: Explanation, stateIndex: number, ui: ExplainerState, blame: Blame): Frame[] {
    const root = x.states?.[stateIndex];
    const first = runsOf(root ?? ({} as ENode))[0];
    if (!root || !isCall(root) || !first?.n) return [];
    const frames: Frame[] = [];
    const queue: Array<{ def: string; key: string; callKey: string | null; body: ENode; parent: ENode }> = [
        { def: String(root.def), key: bodyKey("r", first), callKey: null, body: first.n, parent: root },
    ];
    const seen = new Set<string>();
    while (queue.length && frames.length < 64) {
        const f = queue.shift()!;
        if (seen.has(f.key)) continue;
        seen.add(f.key);
        const ctx: SegmentContext = { x, ui, blame, calls: [] };
        const text = x.defs?.[f.def]?.text ?? "";
        const segments = interleave(segmentsOf(ctx, f.body, f.key, f.def, f.parent), 0, text.length, text);
        frames.push({ def: f.def, name: x.defs?.[f.def]?.name ?? "", key: f.key, callKey: f.callKey, segments });
        for (const call of ctx.calls)
            if (call.run.n)
                queue.push({ def: String(call.node.def), key: bodyKey(call.key, call.run), callKey: call.key, body: call.run.n, parent: call.node });
    }
    return frames;
}

// ---- iteration controls -------------------------------------------------------------------

export interface Iteration {
    listed: Array<{ key: string; deciding: boolean; run: ERun }>;
    position: number; // 0-based among the listed, -1 when the selected run is not listed
    someNotDeciding: boolean;
}

export function iteration(seg: Extract<Segment, { kind: "iter" }>): Iteration {
    const listed = seg.all ? seg.runs : seg.runs.filter((r) => r.deciding);
    return {
        listed,
        position: listed.findIndex((r) => r.key === seg.selected),
        someNotDeciding: seg.runs.some((r) => !r.deciding),
    };
}

export function iterationCount(seg: Extract<Segment, { kind: "iter" }>): string {
    const it = iteration(seg);
    return `${it.position >= 0 ? it.position + 1 : "–"}/${it.listed.length}${seg.more > 0 ? "+" : ""}`;
}

export function iterationStep(seg: Extract<Segment, { kind: "iter" }>, forward: boolean): string | null {
    const { listed, position } = iteration(seg);
    if (listed.length === 0) return null;
    if (position < 0) return (forward ? listed[0] : listed[listed.length - 1]).key;
    const next = (position + (forward ? 1 : -1) + listed.length) % listed.length;
    return listed[next].key;
}

export const iterationArrowsDisabled = (seg: Extract<Segment, { kind: "iter" }>) => {
    const { listed, position } = iteration(seg);
    return listed.length < 2 && position === 0;
};

export function bindingText(x: Explanation, run: ERun, clip = 28): string {
    const b = Array.isArray(run.b) ? run.b : [];
    return b
        .map((i) => {
            if (i === null || i === undefined) return "…";
            const t = valueTextOf(x.values[i]);
            return t.length > clip ? t.slice(0, clip - 1) + "…" : t;
        })
        .join(", ");
}

// ---- view-state updates -------------------------------------------------------------------

export const pick = (ui: ExplainerState, key: string, run: string): ExplainerState => ({ ...ui, picks: { ...ui.picks, [key]: run } });
export const toggleAll = (ui: ExplainerState, key: string): ExplainerState => ({
    ...ui,
    all: ui.all.includes(key) ? ui.all.filter((k) => k !== key) : [...ui.all, key],
});
export const togglePin = (ui: ExplainerState, key: string): ExplainerState => ({
    ...ui,
    pins: ui.pins.includes(key) ? ui.pins.filter((k) => k !== key) : [...ui.pins, key],
});
export function toggleCall(ui: ExplainerState, blame: Blame, key: string): ExplainerState {
    const open = callOpen(ui, blame, key);
    const without = (l: string[]) => l.filter((k) => k !== key);
    return open
        ? { ...ui, opened: without(ui.opened), closed: [...without(ui.closed), key] }
        : { ...ui, opened: [...without(ui.opened), key], closed: without(ui.closed) };
}

// ---- loading ------------------------------------------------------------------------------

// The reason an answer cannot be shown, or null when it can.
export function explanationProblem(answer: unknown, stateCount: number): string | null {
    if (answer === null || answer === undefined) return "no trace is saved";
    const a = answer as Partial<Explanation>;
    if (!Array.isArray(a.states) || !Array.isArray(a.values) || !a.defs || typeof a.defs !== "object" || Array.isArray(a.defs))
        return "the property evaluation is malformed";
    if (a.states.length !== stateCount) return `the property evaluation has ${a.states.length} states for a ${stateCount}-state trace`;
    return null;
}
