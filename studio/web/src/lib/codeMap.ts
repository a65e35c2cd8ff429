// The code map: the files the scan claimed for each component, as a folder tree whose files are
// covered when a component's model was written against them; which folders open, which rows a
// filter keeps, and the texts of counts and sizes. Pure.
import { modelledPaths, normalPath } from "./componentPage";

export interface CodeComponent {
    key: string;
    name?: string;
    specified?: boolean;
    spec?: string;
    paths?: unknown;
    modelledPaths?: unknown;
    testFiles?: unknown;
}

export interface Counts {
    covered: number;
    bare: number;
    leaves: number;
}

export interface CodeNode {
    name: string;
    path: string;
    children: CodeNode[];
    owners: string[];
    modelledBy: string[];
    compsBelow: Set<string>;
    status: "covered" | "bare";
    counts: Counts;
    depth: number;
}

// Paths as the component page keeps them: forward slashes, no "./" or outer "/", nothing inside
// the model folders; a component's modelled paths are its list, else its paths once specified.
export { modelledPaths, normalPath as normalisePath } from "./componentPage";

const pathsOf = (v: unknown): string[] => (Array.isArray(v) ? v.map(normalPath).filter(Boolean) : []);

export const ownedPaths = (c: CodeComponent) => pathsOf(c.paths);

interface Building {
    name: string;
    path: string;
    kids: Map<string, Building>;
    own: string[];
}

const blank = (name: string, path: string): Building => ({ name, path, kids: new Map(), own: [] });

function place(root: Building, path: string): Building {
    let at = root;
    let sofar = "";
    for (const part of path.split("/").filter(Boolean)) {
        sofar = sofar ? `${sofar}/${part}` : part;
        let next = at.kids.get(part);
        if (!next) {
            next = blank(part, sofar);
            at.kids.set(part, next);
        }
        at = next;
    }
    return at;
}

const byFoldersThenName = (a: CodeNode, b: CodeNode) => {
    const fa = a.children.length > 0 ? 0 : 1;
    const fb = b.children.length > 0 ? 0 : 1;
    return fa - fb || a.name.localeCompare(b.name);
};

export function buildCodeTree(components: CodeComponent[]): CodeNode {
    const root = blank("", "");
    const modelled = new Map<string, string[]>();
    for (const c of components) {
        for (const p of ownedPaths(c)) {
            const n = place(root, p);
            if (!n.own.includes(c.key)) n.own.push(c.key);
        }
        const m = modelledPaths(c);
        for (const p of m) place(root, p);
        modelled.set(c.key, m);
    }
    const models = (key: string, path: string) => (modelled.get(key) ?? []).some((m) => m === path || path.startsWith(m + "/"));

    const finish = (b: Building, inherited: string[], depth: number): CodeNode => {
        const owners = [...inherited, ...b.own.filter((o) => !inherited.includes(o))];
        const children = [...b.kids.values()].map((k) => finish(k, owners, depth + 1));
        const node: CodeNode = {
            name: b.name,
            path: b.path,
            children,
            owners,
            modelledBy: [],
            compsBelow: new Set(owners),
            status: "bare",
            counts: { covered: 0, bare: 0, leaves: 0 },
            depth,
        };
        if (children.length === 0) {
            node.modelledBy = components.filter((c) => models(c.key, b.path)).map((c) => c.key);
            for (const k of node.modelledBy) node.compsBelow.add(k);
            node.status = node.modelledBy.length ? "covered" : "bare";
            node.counts = { covered: node.status === "covered" ? 1 : 0, bare: node.status === "bare" ? 1 : 0, leaves: 1 };
        } else {
            for (const k of children) {
                for (const c of k.compsBelow) node.compsBelow.add(c);
                node.counts.covered += k.counts.covered;
                node.counts.bare += k.counts.bare;
                node.counts.leaves += k.counts.leaves;
            }
            node.status = node.counts.bare === 0 ? "covered" : "bare";
        }
        return node;
    };
    const tree = finish(root, [], 0);
    const merge = (n: CodeNode, isRoot: boolean): CodeNode => {
        let m = n;
        if (!isRoot) {
            while (m.children.length === 1 && m.children[0].children.length > 0) {
                const only = m.children[0];
                m = { ...only, name: `${m.name}/${only.name}`, depth: n.depth };
            }
        }
        const children = m.children.map((k) => merge({ ...k, depth: m.depth + 1 }, false)).sort(byFoldersThenName);
        return { ...m, children };
    };
    return merge(tree, true);
}

export function* walk(node: CodeNode): Generator<CodeNode> {
    yield node;
    for (const k of node.children) yield* walk(k);
}

export const isFolder = (n: CodeNode) => n.children.length > 0;

export function findNode(root: CodeNode, path: string): CodeNode | null {
    for (const n of walk(root)) if (n.path === path) return n;
    return null;
}

// The components that model a file below the node (covers), then the node's other owners.
export function componentsAt(node: CodeNode): Array<{ key: string; covers: boolean }> {
    const modelling: string[] = [];
    for (const n of walk(node)) if (!isFolder(n)) for (const k of n.modelledBy) if (!modelling.includes(k)) modelling.push(k);
    return [...modelling.map((key) => ({ key, covers: true })), ...node.owners.filter((o) => !modelling.includes(o)).map((key) => ({ key, covers: false }))];
}

export function countSummary(c: Counts): string {
    const parts: string[] = [];
    if (c.covered) parts.push(`${c.covered} covered`);
    if (c.bare) parts.push(`${c.bare} not covered`);
    return parts.join(" · ");
}

export const STATUS_TEXT = { covered: { label: "covered", cls: "ok" }, bare: { label: "not covered", cls: "pale" } } as const;

export function sizeText(bytes: number): string {
    if (bytes < 1024) return `${bytes} B`;
    return `${(Math.round(bytes / 102.4) / 10).toFixed(1)} KB`;
}

export const OPEN_ALL_UP_TO = 120;

// The folders open the first time the map is loaded: all of them in a small tree, else the
// first two levels.
export function firstOpen(root: CodeNode): Set<string> {
    const all = root.counts.leaves <= OPEN_ALL_UP_TO;
    const out = new Set<string>();
    for (const n of walk(root)) if (n !== root && isFolder(n) && (all || n.depth <= 2)) out.add(n.path);
    return out;
}

export function openFor(root: CodeNode, component: string): Set<string> {
    const out = new Set<string>();
    if (!component) return out;
    for (const n of walk(root)) if (n !== root && isFolder(n) && n.compsBelow.has(component)) out.add(n.path);
    return out;
}

export type CoverageFilter = "all" | "covered" | "bare";

export function visible(n: CodeNode, coverage: CoverageFilter, component: string): boolean {
    if (coverage === "covered" && n.counts.covered === 0) return false;
    if (coverage === "bare" && n.counts.bare === 0) return false;
    if (component && !n.compsBelow.has(component)) return false;
    return true;
}

export const highlighted = (n: CodeNode, component: string) => !!component && (n.owners.includes(component) || n.modelledBy.includes(component));

// The rows shown: visible nodes under open folders, in tree order, without the root.
export function visibleRows(root: CodeNode, open: Set<string>, coverage: CoverageFilter, component: string): CodeNode[] {
    const out: CodeNode[] = [];
    const visit = (n: CodeNode) => {
        for (const k of n.children) {
            if (!visible(k, coverage, component)) continue;
            out.push(k);
            if (isFolder(k) && open.has(k.path)) visit(k);
        }
    };
    visit(root);
    return out;
}

// The files of each component (owned or modelled), for the component menu.
export function filesOf(root: CodeNode, key: string): number {
    let n = 0;
    for (const x of walk(root)) if (!isFolder(x) && x !== root && (x.owners.includes(key) || x.modelledBy.includes(key))) n++;
    return n;
}

// "lib.rs" and ".eslintrc.json" have one; "Makefile" and ".env" do not.
export const hasExtension = (name: string) => /[^/]\.[^./]+$/.test(name);

// The text of a source answer as numbered lines: one final line break dropped.
export function sourceLines(text: string): string[] {
    const t = text.endsWith("\r\n") ? text.slice(0, -2) : text.endsWith("\n") ? text.slice(0, -1) : text;
    return t.split(/\r?\n/);
}

// Coloured source split into lines: a token that runs over a line break is closed at the end of
// the line and opened again on the next.
export function colouredLines(html: string): string[] {
    const out: string[] = [];
    let line = "";
    let open: string | null = null;
    const re = /<span class="([^"]*)">|<\/span>|\n|[^<\n]+|</g;
    for (let m = re.exec(html); m !== null; m = re.exec(html)) {
        const t = m[0];
        if (m[1] !== undefined) {
            open = m[1];
            line += t;
        } else if (t === "</span>") {
            open = null;
            line += t;
        } else if (t === "\n") {
            out.push(open ? line + "</span>" : line);
            line = open ? `<span class="${open}">` : "";
        } else line += t;
    }
    out.push(line);
    return out;
}
