// The scan scope as the folder picker reads it: which folders a scan reads, the tree of folders
// with their counts, the changes collected while a scan runs, and the strips' texts. Pure.
import type { ScanScopeArea, ScanScopeFolder, ScanScopeSnapshot } from "./generated/wire";
import { taskComponent } from "./runPages";
import type { Task } from "./tasks";

export type ScopeFolder = ScanScopeFolder;
export type ScopeArea = ScanScopeArea;
export type ScanScope = ScanScopeSnapshot;
export interface Change {
    path: string;
    selected: boolean;
}

export const SCOPE_UNREADABLE = "Studio could not read the project’s scan scope.";

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object";

// The program's scan scope record, refused when it lacks its lists, its rules or its run; the
// rest is taken as the record says.
export function readScope(answer: unknown): ScanScope {
    if (!isObject(answer) || !Array.isArray(answer.folders) || !Array.isArray(answer.areas) || !isObject(answer.rules) || !isObject(answer.run))
        throw new Error(SCOPE_UNREADABLE);
    return answer as unknown as ScanScope;
}

export const runActive = (scope: ScanScope | null | undefined) => scope?.run?.state === "running" || scope?.run?.state === "stopping";

const under = (path: string, folder: string) => folder === "" || path === folder || path.startsWith(folder + "/");

// The value of the longest rule that applies; nothing selected when none does.
export function isSelected(rules: Record<string, boolean>, path: string): boolean {
    let best: string | null = null;
    for (const r of Object.keys(rules)) if (under(path, r) && (best === null || r.length > best.length)) best = r;
    return best === null ? false : rules[best] === true;
}

export function setRule(rules: Record<string, boolean>, path: string, selected: boolean): Record<string, boolean> {
    const out: Record<string, boolean> = {};
    for (const [r, v] of Object.entries(rules)) if (!under(r, path)) out[r] = v;
    out[path] = selected;
    return out;
}

export function withChanges(rules: Record<string, boolean>, changes: Change[]): Record<string, boolean> {
    return changes.reduce((acc, c) => setRule(acc, c.path, c.selected), rules);
}

// A new change replaces those at and below its folder; then every change that alters no
// folder's selection is dropped, until none can be.
export function addChange(rules: Record<string, boolean>, changes: Change[], folders: string[], change: Change): Change[] {
    let out = [...changes.filter((c) => !under(c.path, change.path)), change];
    const all = ["", ...folders];
    const selection = (list: Change[]) => {
        const r = withChanges(rules, list);
        return all.map((f) => isSelected(r, f)).join();
    };
    for (;;) {
        const now = selection(out);
        const at = out.findIndex((_, i) => selection(out.filter((__, j) => j !== i)) === now);
        if (at < 0) return out;
        out = out.filter((_, j) => j !== at);
    }
}

// ---- the tree -----------------------------------------------------------------------------

export interface FolderNode {
    path: string;
    name: string;
    own: number;
    total: number;
    selected: number;
    children: FolderNode[];
}

export function folderTree(folders: Array<Pick<ScopeFolder, "path" | "files">>, rules: Record<string, boolean>, rootName: string): FolderNode {
    const root: FolderNode = { path: "", name: rootName, own: 0, total: 0, selected: 0, children: [] };
    const nodes = new Map<string, FolderNode>([["", root]]);
    const node = (path: string): FolderNode => {
        const known = nodes.get(path);
        if (known) return known;
        const cut = path.lastIndexOf("/");
        const parent = node(cut < 0 ? "" : path.slice(0, cut));
        const n: FolderNode = { path, name: cut < 0 ? path : path.slice(cut + 1), own: 0, total: 0, selected: 0, children: [] };
        parent.children.push(n);
        nodes.set(path, n);
        return n;
    };
    for (const f of [...folders].sort((a, b) => a.path.localeCompare(b.path))) node(f.path).own += f.files;
    const sum = (n: FolderNode): void => {
        n.children.sort((a, b) => a.name.localeCompare(b.name));
        n.children.forEach(sum);
        n.total = n.own + n.children.reduce((a, c) => a + c.total, 0);
        n.selected = (isSelected(rules, n.path) ? n.own : 0) + n.children.reduce((a, c) => a + c.selected, 0);
    };
    sum(root);
    return root;
}

export function findNode(root: FolderNode, path: string): FolderNode | null {
    if (root.path === path) return root;
    for (const c of root.children) {
        const hit = findNode(c, path);
        if (hit) return hit;
    }
    return null;
}

export const checkState = (n: FolderNode): "on" | "off" | "mixed" => (n.total > 0 && n.selected === n.total ? "on" : n.selected > 0 ? "mixed" : "off");

// ---- texts --------------------------------------------------------------------------------

export const thousands = (n: number) => n.toLocaleString("en-US");
export const folderLabel = (path: string) => (path === "" ? "repository" : `${path}/`);
export const plural = (n: number, one: string, many = one + "s") => (n === 1 ? one : many);

export function changeText(
    change: Change,
    before: Record<string, boolean>,
    after: Record<string, boolean>,
    root: FolderNode,
    components: Array<{ key: string; paths?: string[] }>,
    withdrawable: string[],
): string {
    if (change.selected) {
        const sub = findNode(root, change.path);
        let added = 0;
        const walk = (n: FolderNode) => {
            if (!isSelected(before, n.path) && isSelected(after, n.path)) added += n.own;
            n.children.forEach(walk);
        };
        if (sub) walk(sub);
        return `next pass · ${added} ${plural(added, "file")}`;
    }
    const leaving = components.filter(
        (c) => withdrawable.includes(c.key) && (c.paths ?? []).length > 0 && (c.paths ?? []).every((p) => !isSelected(after, p)),
    ).length;
    if (leaving === 0) return "stops now";
    return leaving === 1 ? "stops now · 1 found leaves" : `stops now · ${leaving} found leave`;
}

export function stripFiles(read: number, selected: number, elapsed: string): string {
    return `${thousands(read)} of ${thousands(selected)} files · ${elapsed}`;
}

export function scopeChip(rules: Record<string, boolean>): string {
    const on = Object.entries(rules).filter(([, v]) => v);
    if (rules[""] === true && on.length === 1) return "Whole repository";
    return `${on.length} ${plural(on.length, "folder")}`;
}

export function rowCount(n: FolderNode, area: ScopeArea | undefined, reading: boolean): string {
    if (reading && area) return `${area.completeFiles ?? 0}/${area.selectedFiles ?? n.selected}`;
    if (n.selected === n.total || n.selected === 0) return thousands(n.total);
    return `${thousands(n.selected)}/${thousands(n.total)}`;
}

// ---- the discovery strip --------------------------------------------------------------------

export const CHOOSING_FOR_YOU = "Choosing a component for you";

export interface DiscoveryStrip {
    count: number;
    // The component of the one run (a discovery run names it in the route it returns to).
    key: string;
    // What the one run is finding, or null while its definition is not known.
    named: { text: string; title: string } | null;
    // Whether "Open" goes to the one run's component (not when its page is the one open).
    open: boolean;
}

// The strip over the live discovery runs. The one run is named by its map entry's definition,
// or, until the entry is on the map, by the definition the run carries (its result's, from its
// first update, whichever page or window started it), or by the definition this page sent when
// it started the run (`kept`, by task id), or, until the start's answer tells that id, by the
// oldest definition this page has sent for the project without an answer yet (`pending`).
// "Choosing a component for you" only once the definition is known to be blank.
export function discoveryStrip(
    runs: Task[],
    mapped: Array<{ key: string; definition?: string | null }>,
    kept: Record<string, string>,
    shownKey: string,
    pending: string[] = [],
): DiscoveryStrip | null {
    const first = runs[0];
    if (!first) return null;
    const key = taskComponent(first);
    const entry = key ? mapped.find((c) => c.key === key) : undefined;
    const carried = (first.result as { definition?: unknown } | null | undefined)?.definition;
    const asked = entry ? (entry.definition ?? "") : typeof carried === "string" ? carried : (kept[String(first.id)] ?? pending[0]);
    let named: DiscoveryStrip["named"] = null;
    if (asked !== undefined) {
        const definition = asked.trim();
        named = definition ? { text: `Finding “${definition}”`, title: definition } : { text: CHOOSING_FOR_YOU, title: "A component Studio is choosing" };
    }
    return { count: runs.length, key, named, open: !!key && key !== shownKey };
}
