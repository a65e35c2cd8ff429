// Trace values as the KTF record format writes them, printed, compared and laid out as a tree.
// A big integer stays its digit string from the answer to the text shown: nothing here turns
// one into a JavaScript number. Pure: no store, no command.

export type Value = unknown;

export interface Trace {
    vars?: unknown;
    states?: unknown;
    [k: string]: unknown;
}

export type State = Record<string, unknown>;

export type Step = { field: string } | { index: number } | { key: Value } | { tag: string };

export interface Change {
    id: string;
    kind: "added" | "removed" | "changed";
    variable: string;
    steps: Step[];
    before?: Value;
    after?: Value;
    inSet?: boolean;
}

export type Diff = "added" | "modified" | "unchanged";

export interface TreeLine {
    path: string[];
    text: string;
    expandable: boolean;
    open: boolean;
    diff: Diff;
    depth: number;
}

export const META_KEYS = new Set(["#meta", "mbt::actionTaken", "mbt::nondetPicks", "mbt::transitionRuleId"]);

// ---- forms --------------------------------------------------------------------------------

export type Shape = "simple" | "bigint" | "list" | "set" | "tuple" | "map" | "variant" | "record" | "other";

const isObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === "object" && !Array.isArray(v);

export function shapeOf(v: Value): Shape {
    if (v === null || typeof v === "boolean" || typeof v === "number" || typeof v === "string") return "simple";
    if (Array.isArray(v)) return "list";
    if (!isObject(v)) return "other";
    const keys = Object.keys(v);
    if (keys.length === 1) {
        const k = keys[0];
        const inner = v[k];
        if (k === "#bigint" && typeof inner === "string") return "bigint";
        if (Array.isArray(inner)) {
            if (k === "#set") return "set";
            if (k === "#tup") return "tuple";
            if (k === "#map") return "map";
        }
    }
    if (typeof v.tag === "string" && "value" in v && keys.every((k) => k === "tag" || k === "value" || META_KEYS.has(k))) return "variant";
    return "record";
}

export const isSimple = (v: Value) => {
    const s = shapeOf(v);
    return s === "simple" || s === "bigint";
};

export function isEmptyValue(v: Value): boolean {
    if (Array.isArray(v)) return v.length === 0;
    if (!isObject(v)) return false;
    const keys = Object.keys(v);
    if (keys.length === 0) return true;
    return shapeOf(v) === "tuple" && (v["#tup"] as unknown[]).length === 0;
}

// The items of a list, set or tuple; the entries of a map.
function itemsOf(v: Value, shape: Shape): unknown[] {
    if (shape === "list") return v as unknown[];
    if (shape === "set") return (v as { "#set": unknown[] })["#set"];
    if (shape === "tuple") return (v as { "#tup": unknown[] })["#tup"];
    if (shape === "map") return (v as { "#map": unknown[] })["#map"];
    return [];
}

const fieldsOf = (v: Record<string, unknown>) =>
    Object.keys(v)
        .filter((k) => !META_KEYS.has(k))
        .sort();

const isPair = (e: unknown): e is [unknown, unknown] => Array.isArray(e) && e.length === 2;

const OPEN: Partial<Record<Shape, string>> = { list: "[", set: "Set(", tuple: "(", map: "Map(", record: "{" };
const CLOSE: Partial<Record<Shape, string>> = { list: "]", set: ")", tuple: ")", map: ")", record: "}" };

// ---- one-line text ------------------------------------------------------------------------

export function valueText(v: Value): string {
    const shape = shapeOf(v);
    switch (shape) {
        case "simple":
            return typeof v === "string" ? JSON.stringify(v) : String(v);
        case "bigint":
            return (v as { "#bigint": string })["#bigint"];
        case "variant": {
            const x = v as { tag: string; value: unknown };
            return isEmptyValue(x.value) ? x.tag : `${x.tag}(${valueText(x.value)})`;
        }
        case "list":
        case "set":
        case "tuple":
            return OPEN[shape] + itemsOf(v, shape).map(valueText).join(", ") + CLOSE[shape];
        case "map":
            return (
                "Map(" +
                itemsOf(v, shape)
                    .map((e) => (isPair(e) ? `${valueText(e[0])} -> ${valueText(e[1])}` : valueText(e)))
                    .join(", ") +
                ")"
            );
        case "record": {
            const r = v as Record<string, unknown>;
            const keys = fieldsOf(r);
            if (keys.length === 0) return "{}";
            return "{ " + keys.map((k) => `${k}: ${valueText(r[k])}`).join(", ") + " }";
        }
        default:
            return "<?>";
    }
}

export function clipText(v: Value, n: number): string {
    const t = valueText(v);
    return t.length > n ? t.slice(0, Math.max(0, n - 1)) + "…" : t;
}

const clipString = (t: string, n: number) => (t.length > n ? t.slice(0, Math.max(0, n - 1)) + "…" : t);

// ---- multi-line text ----------------------------------------------------------------------

export function prettyValue(v: Value, width = 80): string {
    return pretty(v, 0, 0, width);
}

function pretty(v: Value, indent: number, column: number, width: number): string {
    const one = valueText(v);
    if (column + one.length <= width || isSimple(v)) return one;
    const shape = shapeOf(v);
    if (shape === "variant") {
        const x = v as { tag: string; value: unknown };
        if (isEmptyValue(x.value)) return one;
        return `${x.tag}(` + pretty(x.value, indent, column + x.tag.length + 1, width) + ")";
    }
    let parts: Array<{ prefix: string; item: Value }>;
    if (shape === "list" || shape === "set" || shape === "tuple") {
        parts = itemsOf(v, shape).map((item) => ({ prefix: "", item }));
    } else if (shape === "map") {
        parts = itemsOf(v, shape).map((e) => (isPair(e) ? { prefix: `${valueText(e[0])} -> `, item: e[1] } : { prefix: "", item: e }));
    } else if (shape === "record") {
        const r = v as Record<string, unknown>;
        parts = fieldsOf(r).map((k) => ({ prefix: `${k}: `, item: r[k] }));
    } else return one;
    if (parts.length === 0) return one;
    const inner = " ".repeat(indent + 2);
    const lines = parts.map((p, i) => inner + p.prefix + pretty(p.item, indent + 2, indent + 2 + p.prefix.length, width) + (i < parts.length - 1 ? "," : ""));
    return `${OPEN[shape]}\n${lines.join("\n")}\n${" ".repeat(indent)}${CLOSE[shape]}`;
}

// ---- collapsed summaries ------------------------------------------------------------------

export interface Summary {
    open: string;
    size: string;
    close: string;
}

const counted = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

export function collapsedSummary(v: Value): Summary | null {
    const shape = shapeOf(v);
    if (shape === "variant") {
        const x = v as { tag: string; value: unknown };
        if (isEmptyValue(x.value)) return null;
        const s = collapsedSummary(x.value);
        return s ? { open: `${x.tag}(` + s.open, size: s.size, close: s.close + ")" } : null;
    }
    if (shape === "list" || shape === "set" || shape === "tuple" || shape === "map") {
        const n = itemsOf(v, shape).length;
        if (n === 0) return null;
        const size = shape === "map" ? counted(n, "entry", "entries") : counted(n, "item", "items");
        return { open: OPEN[shape]!, size, close: CLOSE[shape]! };
    }
    if (shape === "record") {
        const n = fieldsOf(v as Record<string, unknown>).length;
        if (n === 0) return null;
        return { open: "{", size: counted(n, "field", "fields"), close: "}" };
    }
    return null;
}

export function summaryText(v: Value): string {
    const s = collapsedSummary(v);
    return s ? s.open + s.size + s.close : valueText(v);
}

// ---- state changes ------------------------------------------------------------------------

export const statesOf = (trace: Trace | null | undefined): State[] =>
    Array.isArray(trace?.states) ? (trace!.states as unknown[]).map((s) => (isObject(s) ? s : {})) : [];

const json = (v: Value) => (v === undefined ? "\u0000undefined" : JSON.stringify(v));

export function pathText(steps: Step[]): string {
    return steps
        .map((s) => {
            if ("field" in s) return `.${s.field}`;
            if ("index" in s) return `[${s.index}]`;
            if ("key" in s) return `[${clipText(s.key, 40)}]`;
            return `.${s.tag}`;
        })
        .join("");
}

function changeId(kind: Change["kind"], variable: string, steps: Step[], value: Value | undefined): string {
    const base = `${variable}${pathText(steps)}\u0000${kind}`;
    return kind === "changed" ? base : `${base}\u0000${valueText(value)}`;
}

function made(kind: Change["kind"], variable: string, steps: Step[], before: Value, after: Value, inSet = false): Change {
    const c: Change = { id: changeId(kind, variable, steps, kind === "removed" ? before : after), kind, variable, steps };
    if (kind !== "added") c.before = before;
    if (kind !== "removed") c.after = after;
    if (inSet) c.inSet = true;
    return c;
}

function compare(a: Value, b: Value, variable: string, steps: Step[], out: Change[]): void {
    if (json(a) === json(b)) return;
    if (a === undefined) {
        out.push(made("added", variable, steps, undefined, b));
        return;
    }
    if (b === undefined) {
        out.push(made("removed", variable, steps, a, undefined));
        return;
    }
    const sa = shapeOf(a);
    const sb = shapeOf(b);
    if (sa === sb) {
        if (sa === "list" || sa === "tuple") {
            const xs = itemsOf(a, sa);
            const ys = itemsOf(b, sb);
            let pre = 0;
            while (pre < xs.length && pre < ys.length && json(xs[pre]) === json(ys[pre])) pre++;
            let suf = 0;
            while (suf < Math.min(xs.length, ys.length) - pre && json(xs[xs.length - 1 - suf]) === json(ys[ys.length - 1 - suf])) suf++;
            const oldEnd = xs.length - suf;
            const newEnd = ys.length - suf;
            for (let j = pre; j < newEnd; j++) compare(j < oldEnd ? xs[j] : undefined, ys[j], variable, [...steps, { index: j }], out);
            for (let j = Math.max(pre, newEnd); j < oldEnd; j++) out.push(made("removed", variable, [...steps, { index: j }], xs[j], undefined));
            return;
        }
        if (sa === "record") {
            const ra = a as Record<string, unknown>;
            const rb = b as Record<string, unknown>;
            const keys = [...new Set([...fieldsOf(ra), ...fieldsOf(rb)])].sort();
            for (const k of keys) compare(ra[k], rb[k], variable, [...steps, { field: k }], out);
            return;
        }
        if (sa === "variant") {
            const va = a as { tag: string; value: unknown };
            const vb = b as { tag: string; value: unknown };
            if (va.tag === vb.tag && !isEmptyValue(vb.value) && !isSimple(vb.value)) {
                compare(va.value, vb.value, variable, [...steps, { tag: vb.tag }], out);
                return;
            }
        }
        if (sa === "map") {
            const old = new Map<string, unknown>();
            for (const e of itemsOf(a, sa)) if (isPair(e)) old.set(json(e[0]), e[1]);
            const seen = new Set<string>();
            for (const e of itemsOf(b, sb)) {
                if (!isPair(e)) continue;
                const k = json(e[0]);
                seen.add(k);
                compare(old.has(k) ? old.get(k) : undefined, e[1], variable, [...steps, { key: e[0] }], out);
            }
            for (const e of itemsOf(a, sa)) {
                if (isPair(e) && !seen.has(json(e[0]))) out.push(made("removed", variable, [...steps, { key: e[0] }], e[1], undefined));
            }
            return;
        }
        if (sa === "set") {
            const xs = itemsOf(a, sa);
            const ys = itemsOf(b, sb);
            const oldSet = new Set(xs.map(json));
            const newSet = new Set(ys.map(json));
            for (const m of ys) if (!oldSet.has(json(m))) out.push(made("added", variable, steps, undefined, m, true));
            for (const m of xs) if (!newSet.has(json(m))) out.push(made("removed", variable, steps, m, undefined, true));
            return;
        }
    }
    out.push(made("changed", variable, steps, a, b));
}

function variablesOf(trace: Trace, a: State, b: State): string[] {
    const listed = listedVars(trace);
    const present = new Set([...Object.keys(a), ...Object.keys(b)].filter((k) => !META_KEYS.has(k)));
    const first = listed.filter((v) => present.has(v));
    const rest = [...present].filter((v) => !first.includes(v)).sort();
    return [...first, ...rest];
}

export function stateChanges(trace: Trace | null | undefined, i: number): Change[] {
    const states = statesOf(trace);
    if (i <= 0 || i >= states.length) return [];
    const a = states[i - 1];
    const b = states[i];
    const out: Change[] = [];
    for (const variable of variablesOf(trace!, a, b)) compare(a[variable], b[variable], variable, [], out);
    return out;
}

export function mergeMemberChanges(changes: Change[]): Change[] {
    type Group = { at: number; kind: Change["kind"]; variable: string; steps: Step[]; form: "list" | "set" | "map"; members: Change[] };
    const groups = new Map<string, Group>();
    const slots: Array<Change | Group> = [];
    for (const c of changes) {
        let form: Group["form"] | null = null;
        let container: Step[] = c.steps;
        const last = c.steps[c.steps.length - 1];
        if (c.kind !== "changed") {
            if (c.inSet) form = "set";
            else if (last && "index" in last) form = "list";
            else if (last && "key" in last) form = "map";
            if (form !== "set" && form !== null) container = c.steps.slice(0, -1);
        }
        if (form === null) {
            slots.push(c);
            continue;
        }
        const id = `${c.kind}\u0000${c.variable}\u0000${pathText(container)}\u0000${form}`;
        const g = groups.get(id);
        if (g) g.members.push(c);
        else {
            const made: Group = { at: slots.length, kind: c.kind, variable: c.variable, steps: container, form, members: [c] };
            groups.set(id, made);
            slots.push(made);
        }
    }
    return slots.map((s) => {
        if (!("members" in s)) return s;
        if (s.members.length === 1) return s.members[0];
        const valueOf = (c: Change) => (s.kind === "added" ? c.after : c.before);
        let value: Value;
        if (s.form === "list") value = s.members.map(valueOf);
        else if (s.form === "set") value = { "#set": s.members.map(valueOf) };
        else value = { "#map": s.members.map((c) => [(c.steps[c.steps.length - 1] as { key: Value }).key, valueOf(c)]) };
        const merged: Change = { id: changeId(s.kind, s.variable, s.steps, value), kind: s.kind, variable: s.variable, steps: s.steps };
        if (s.kind === "added") merged.after = value;
        else merged.before = value;
        return merged;
    });
}

// ---- variables and states -----------------------------------------------------------------

function listedVars(trace: Trace | null | undefined): string[] {
    if (!Array.isArray(trace?.vars)) return [];
    const out: string[] = [];
    for (const v of trace!.vars as unknown[]) if (typeof v === "string" && !META_KEYS.has(v) && !out.includes(v)) out.push(v);
    return out;
}

export function traceVariables(trace: Trace | null | undefined): string[] {
    const listed = listedVars(trace);
    if (listed.length > 0) return listed;
    const all = new Set<string>();
    for (const s of statesOf(trace)) for (const k of Object.keys(s)) if (!META_KEYS.has(k)) all.add(k);
    return [...all].sort();
}

export function shortLabels(names: string[]): Record<string, string> {
    const lastOf = (n: string) => {
        const at = n.lastIndexOf("::");
        return at >= 0 ? n.slice(at + 2) : n;
    };
    const counts = new Map<string, number>();
    for (const n of names) counts.set(lastOf(n), (counts.get(lastOf(n)) ?? 0) + 1);
    const out: Record<string, string> = {};
    for (const n of names) out[n] = counts.get(lastOf(n)) === 1 ? lastOf(n) : n;
    return out;
}

function stateText(s: State): string {
    const keys = Object.keys(s)
        .filter((k) => !META_KEYS.has(k))
        .sort();
    return keys.map((k) => JSON.stringify(k) + ":" + JSON.stringify(s[k])).join(",");
}

export function changedStates(trace: Trace | null | undefined): Set<number> {
    const states = statesOf(trace);
    const out = new Set<number>();
    let before = states.length ? stateText(states[0]) : "";
    for (let i = 1; i < states.length; i++) {
        const now = stateText(states[i]);
        if (now !== before) out.add(i);
        before = now;
    }
    return out;
}

// ---- rules and picks ----------------------------------------------------------------------

// A rule as the trace titles it; the rule view reads the rest of the report's rule.
export interface RuleNames {
    title?: string | null;
    description?: string | null;
}

// The rules by id (the report's `ruleDetail`); the rule of a state is the report's own rule.
export interface RuleDetail<R extends RuleNames = RuleNames> {
    rules?: Record<string, R>;
}

export function ruleOfState<R extends RuleNames>(state: State | null | undefined, detail: RuleDetail<R> | null | undefined): R | null {
    const id = state?.["mbt::transitionRuleId"];
    if (id === undefined || id === null) return null;
    const rules = detail?.rules;
    if (!rules || typeof rules !== "object") return null;
    return rules[String(id)] ?? null;
}

const nonBlank = (v: unknown) => (typeof v === "string" && v.trim() ? v : "");

export function actionTitle(state: State | null | undefined, rule: RuleNames | null | undefined): string {
    return nonBlank(rule?.title) || nonBlank(rule?.description) || nonBlank(state?.["mbt::actionTaken"]);
}

export function nondetPicks(state: State | null | undefined): Array<{ name: string; value: Value }> {
    const picks = state?.["mbt::nondetPicks"];
    if (!isObject(picks)) return [];
    const out: Array<{ name: string; value: Value }> = [];
    for (const [name, v] of Object.entries(picks)) {
        if (META_KEYS.has(name)) continue;
        if (shapeOf(v) === "variant" && (v as { tag: string }).tag === "Some") out.push({ name, value: (v as { value: unknown }).value });
    }
    return out;
}

// ---- the value tree -----------------------------------------------------------------------

export const MAP_KEY_CLIP = 96;
export const INLINE_LIST_MAX = 120;
export const INLINE_RECORD_MAX = 100;
export const INLINE_RECORD_FIELDS = 4;
export const TREE_WINDOW = 22;
export const TREE_CROWDED = 25;
export const AUTO_DEPTH = 8;
export const MIN_RUN = 3;
const CLOSED = "▸";
const OPENED = "▾";

export interface TreeUi {
    expanded?: Iterable<string>;
    toggled?: Iterable<string>;
}

export interface ValueTree {
    lines: TreeLine[];
    expandable: string[];
    expansion: Set<string>;
}

export const pathKey = (path: string[]) => JSON.stringify(path);

// The view state after the user opened or closed one line by hand.
export function toggleLine(ui: TreeUi, key: string, open: boolean): { expanded: string[]; toggled: string[] } {
    const expanded = new Set(ui.expanded ?? []);
    const toggled = new Set(ui.toggled ?? []);
    if (open) expanded.delete(key);
    else expanded.add(key);
    toggled.add(key);
    return { expanded: [...expanded], toggled: [...toggled] };
}

// The tree path of a change: the variable, then one segment per step; set members add their own.
function segmentOf(step: Step): string {
    if ("field" in step) return `.${step.field}`;
    if ("index" in step) return `[${step.index}]`;
    if ("key" in step) return `k:${json(step.key)}`;
    return "value";
}
const memberSegment = (m: Value) => `m:${json(m)}`;
const runSegment = (first: number, last: number) => `…${first}..${last}`;

function changePath(c: Change): string[] {
    const path = [c.variable, ...c.steps.map(segmentOf)];
    if (c.inSet) path.push(memberSegment(c.kind === "added" ? c.after : c.before));
    return path;
}

interface Marks {
    added: Set<string>;
    changed: Set<string>;
    modified: Set<string>; // changed paths and every path above a change
}

function marksOf(changes: Change[]): Marks {
    const marks: Marks = { added: new Set(), changed: new Set(), modified: new Set() };
    for (const c of changes) {
        const path = changePath(c);
        if (c.kind === "added") marks.added.add(pathKey(path));
        if (c.kind === "changed") marks.changed.add(pathKey(path));
        for (let n = 1; n < path.length; n++) marks.modified.add(pathKey(path.slice(0, n)));
        if (c.kind === "changed") marks.modified.add(pathKey(path));
    }
    return marks;
}

interface Build {
    marks: Marks;
    expanded: Set<string>;
    threshold: number; // the shortest unchanged run shown as one line; Infinity for none
    lines: TreeLine[];
}

function diffOf(b: Build, key: string, inherited: Diff): Diff {
    if (inherited !== "unchanged") return inherited;
    if (b.marks.added.has(key)) return "added";
    if (b.marks.modified.has(key)) return "modified";
    return "unchanged";
}

// Below an added or changed value every line carries its mark.
function passDown(inherited: Diff, b: Build, key: string): Diff {
    if (inherited !== "unchanged") return inherited;
    if (b.marks.added.has(key)) return "added";
    return b.marks.changed.has(key) ? "modified" : "unchanged";
}

function push(b: Build, path: string[], depth: number, text: string, expandable: boolean, diff: Diff): boolean {
    const key = pathKey(path);
    const open = expandable && b.expanded.has(key);
    b.lines.push({ path, text, expandable, open, diff, depth });
    return open;
}

function lead(depth: number, label: string | null) {
    return "  ".repeat(depth) + (label ? `${label}: ` : "");
}

function valueLine(b: Build, path: string[], depth: number, label: string | null, v: Value, inherited: Diff): void {
    const key = pathKey(path);
    const diff = diffOf(b, key, inherited);
    const below = passDown(inherited, b, key);
    const head = lead(depth, label);
    const shape = shapeOf(v);
    if (shape === "simple" || shape === "bigint") {
        push(b, path, depth, head + valueText(v), false, diff);
        return;
    }
    if (shape === "list" || shape === "set" || shape === "tuple") {
        const items = itemsOf(v, shape);
        if (items.length === 0) {
            push(b, path, depth, head + OPEN[shape] + CLOSE[shape], false, diff);
            return;
        }
        if (items.every(isSimple)) {
            const inline = valueText(v);
            if (inline.length <= INLINE_LIST_MAX) {
                push(b, path, depth, head + inline, false, diff);
                return;
            }
        }
        const open = push(b, path, depth, head + caret(b, key) + " " + summaryText(v), true, diff);
        if (open) childrenOf(b, path, depth + 1, v, below);
        return;
    }
    if (shape === "map") {
        if (itemsOf(v, shape).length === 0) {
            push(b, path, depth, head + "Map()", false, diff);
            return;
        }
        const open = push(b, path, depth, head + caret(b, key) + " " + summaryText(v), true, diff);
        if (open) childrenOf(b, path, depth + 1, v, below);
        return;
    }
    if (shape === "variant") {
        const x = v as { tag: string; value: unknown };
        if (isEmptyValue(x.value)) {
            push(b, path, depth, head + x.tag, false, diff);
            return;
        }
        if (isSimple(x.value)) {
            push(b, path, depth, head + `${x.tag}(${valueText(x.value)})`, false, diff);
            return;
        }
        const open = push(b, path, depth, head + caret(b, key) + " " + `${x.tag}(${clipText(x.value, 60)})`, true, diff);
        if (open) childrenOf(b, path, depth + 1, v, below);
        return;
    }
    if (shape === "record") {
        const r = v as Record<string, unknown>;
        const keys = fieldsOf(r);
        if (keys.length === 0) {
            push(b, path, depth, head + "{ }", false, diff);
            return;
        }
        if (keys.length <= INLINE_RECORD_FIELDS && keys.every((k) => isSimple(r[k]))) {
            const inline = valueText(v);
            if (inline.length <= INLINE_RECORD_MAX) {
                push(b, path, depth, head + inline, false, diff);
                return;
            }
        }
        const open = push(b, path, depth, head + caret(b, key) + " " + summaryText(v), true, diff);
        if (open) childrenOf(b, path, depth + 1, v, below);
        return;
    }
    push(b, path, depth, head + "<?>", false, diff);
}

const caret = (b: Build, key: string) => (b.expanded.has(key) ? OPENED : CLOSED);

// The lines under an opened value (also the direct children shown by an opened map entry).
function childrenOf(b: Build, path: string[], depth: number, v: Value, inherited: Diff): void {
    const shape = shapeOf(v);
    if (shape === "variant") {
        valueLine(b, [...path, "value"], depth, "value", (v as { value: unknown }).value, inherited);
        return;
    }
    if (shape === "record") {
        const r = v as Record<string, unknown>;
        for (const k of fieldsOf(r)) valueLine(b, [...path, `.${k}`], depth, k, r[k], inherited);
        return;
    }
    if (shape !== "list" && shape !== "set" && shape !== "tuple" && shape !== "map") return;
    const items = itemsOf(v, shape);
    const segs = items.map((item, i) =>
        shape === "set" ? memberSegment(item) : shape === "map" ? (isPair(item) ? `k:${json(item[0])}` : `[${i}]`) : `[${i}]`,
    );
    const changedAt = segs.map((s) => {
        const k = pathKey([...path, s]);
        return inherited !== "unchanged" || b.marks.added.has(k) || b.marks.modified.has(k);
    });
    const anyChanged = changedAt.some(Boolean);
    const minRun = Math.max(MIN_RUN, b.threshold);
    let i = 0;
    while (i < items.length) {
        if (anyChanged && !changedAt[i] && Number.isFinite(minRun)) {
            let j = i;
            while (j < items.length && !changedAt[j]) j++;
            const runPath = [...path, runSegment(i, j - 1)];
            if (j - i >= minRun && !b.expanded.has(pathKey(runPath))) {
                const n = j - i;
                const text =
                    shape === "set" ? `▸ ... (${n} unchanged)` : shape === "map" ? `▸ ... (${n} unchanged entries)` : `▸ ... ([${i}..${j - 1}] ${n} unchanged)`;
                b.lines.push({ path: runPath, text: "  ".repeat(depth) + text, expandable: true, open: false, diff: "unchanged", depth });
                i = j;
                continue;
            }
            for (; i < j; i++) itemLine(b, path, depth, shape, items[i], i, segs[i], inherited);
            continue;
        }
        itemLine(b, path, depth, shape, items[i], i, segs[i], inherited);
        i++;
    }
}

function itemLine(b: Build, path: string[], depth: number, shape: Shape, item: Value, i: number, seg: string, inherited: Diff) {
    const itemPath = [...path, seg];
    if (shape === "set") return valueLine(b, itemPath, depth, null, item, inherited);
    if (shape !== "map") return valueLine(b, itemPath, depth, `[${i}]`, item, inherited);
    if (!isPair(item)) return valueLine(b, itemPath, depth, null, item, inherited);
    const key = pathKey(itemPath);
    const diff = diffOf(b, key, inherited);
    const keyText = clipString(valueText(item[0]), MAP_KEY_CLIP);
    const v = item[1];
    const plain = isSimple(v) || (shapeOf(v) === "variant" && (isSimple((v as { value: unknown }).value) || isEmptyValue((v as { value: unknown }).value)));
    if (plain) {
        push(b, itemPath, depth, "  ".repeat(depth) + `${keyText} -> ${valueText(v)}`, false, diff);
        return;
    }
    const open = push(b, itemPath, depth, "  ".repeat(depth) + `${caret(b, key)} ${keyText} -> ${clipText(v, 45)}`, true, diff);
    if (open) childrenOf(b, itemPath, depth + 1, v, passDown(inherited, b, key));
}

function linesOf(
    states: State[],
    i: number,
    vars: string[],
    labels: Record<string, string>,
    marks: Marks,
    expanded: Set<string>,
    threshold: number,
): TreeLine[] {
    const b: Build = { marks, expanded, threshold, lines: [] };
    const state = states[i];
    if (!state) return [];
    for (const name of vars) {
        if (!(name in state)) continue;
        valueLine(b, [name], 0, labels[name] ?? name, state[name], "unchanged");
    }
    return b.lines;
}

const isRun = (line: TreeLine) => line.path[line.path.length - 1]?.startsWith("…") ?? false;

export function valueTree(trace: Trace | null | undefined, i: number, ui: TreeUi = {}, labels: Record<string, string> = {}): ValueTree {
    const states = statesOf(trace);
    const vars = traceVariables(trace);
    const changes = stateChanges(trace, i);
    const marks = marksOf(changes);
    const toggled = new Set(ui.toggled ?? []);
    const expanded = new Set(ui.expanded ?? []);
    for (const c of changes) {
        const path = changePath(c);
        for (let n = 1; n < path.length; n++) {
            const k = pathKey(path.slice(0, n));
            if (!toggled.has(k)) expanded.add(k);
        }
    }
    for (let level = 1; level <= AUTO_DEPTH; level++) {
        const lines = linesOf(states, i, vars, labels, marks, expanded, 1);
        if (lines.length >= TREE_WINDOW) break;
        let added = false;
        for (const line of lines) {
            if (!line.expandable || isRun(line) || line.path.length !== level) continue;
            const k = pathKey(line.path);
            if (toggled.has(k) || expanded.has(k)) continue;
            expanded.add(k);
            added = true;
        }
        if (!added) break;
    }
    const full = linesOf(states, i, vars, labels, marks, expanded, Infinity);
    let threshold: number;
    if (full.length <= TREE_WINDOW) threshold = Infinity;
    else {
        const one = linesOf(states, i, vars, labels, marks, expanded, 1).length;
        const three = linesOf(states, i, vars, labels, marks, expanded, 3).length;
        threshold = one > TREE_CROWDED || three > TREE_WINDOW ? 1 : 3;
    }
    const lines = threshold === Infinity ? full : linesOf(states, i, vars, labels, marks, expanded, threshold);
    return { lines, expandable: lines.filter((l) => l.expandable).map((l) => pathKey(l.path)), expansion: expanded };
}
