// What the shell shows, computed from the stores: the sidebar's project tree and width, the
// workspace switcher's hints and the help and bug-report mail.
import { componentHref, findingsHref, projectHref, setupHref, baseName, scanHref } from "./router";
import { componentState, openCount, runningScan, setupStep, type RegisteredRow } from "./progress";
import type { Pipeline, Task } from "./tasks";
import type { ImportEntry } from "./generated/command_answers";
import { CONTACT_EMAIL } from "./settings";

// ---- sidebar width ------------------------------------------------------------------------

export const SIDEBAR_DEFAULT = 260;
export const RAIL_WIDTH = 44;
export const NARROW_PAGE = 480;

export function sidebarBounds(windowWidth: number): { min: number; max: number } {
    const hi = Math.max(160, Math.min(480, windowWidth - 320));
    return { min: Math.min(200, hi), max: hi };
}

export function clampSidebar(width: number, windowWidth: number): number {
    const { min, max } = sidebarBounds(windowWidth);
    return Math.min(max, Math.max(min, Math.round(width)));
}

export function sidebarScope(workspaceId: string | null | undefined, focus: string | null | undefined): string {
    return workspaceId ? `workspace:${workspaceId}` : (focus ?? "");
}

// ---- workspace hints ----------------------------------------------------------------------

// For workspaces that share a name: the fewest trailing folder names that tell them apart.
export function workspaceHints(items: Array<{ name: string; firstProject: string | null }>): string[] {
    const segs = items.map((w) => (w.firstProject ?? "").split("/").filter(Boolean));
    const distinct = (lists: string[][]) => new Set(lists.map((l) => l.join("/"))).size;
    const before = distinct(segs);
    const dropped = segs.map((s, i) => (s.length > 1 && s[s.length - 1] === items[i].name ? s.slice(0, -1) : s));
    const use = distinct(dropped) === before ? dropped : segs;
    const longest = Math.max(0, ...use.map((s) => s.length));
    for (let n = 1; n <= longest; n++) {
        const tails = use.map((s) => s.slice(-n).join("/"));
        if (new Set(tails).size === tails.length) return tails;
    }
    return use.map((s) => s.join("/"));
}

// ---- project tree -------------------------------------------------------------------------

export interface NavRow {
    key: string;
    name: string;
    href: string;
    active: boolean;
    badge: { text: string; title: string; kind: "setup" | "count" | "imported" } | null;
    open: number;
}

export interface NavGroup {
    dir: string;
    name: string;
    href: string;
    focused: boolean;
    active: boolean;
    scanning: boolean;
    scanHref: string;
    open: number;
    rows: NavRow[];
}

export interface NavProjectData {
    dir: string;
    focused: boolean;
    components: Array<{ key: string; name: string }>;
    registered: RegisteredRow[];
    pipelines: Record<string, Pipeline>;
    found: Record<string, number>;
    fixed: Record<string, number>;
    imports: Array<Pick<ImportEntry, "name">>;
}

export function navRows(p: NavProjectData, tasks: Task[], route: { screen: string; seg1: string }): NavRow[] {
    const rows: NavRow[] = [];
    for (const c of p.components) {
        const state = componentState(c.key, p.registered, p.pipelines, tasks);
        if (state === "none") continue;
        const inSetup = state === "in-setup";
        const open = openCount(p.found[c.key], p.fixed[c.key]);
        let badge: NavRow["badge"] = null;
        if (inSetup) {
            const s = setupStep(c.key, p.registered, p.pipelines, tasks);
            badge = {
                text: s.step !== null && s.of !== null ? `SETUP ${s.step}/${s.of}` : "SETUP",
                title: `Setting up: ${s.title}`,
                kind: "setup",
            };
        } else if (open > 0) {
            badge = { text: String(open), title: `${open} open misbehavior${open === 1 ? "" : "s"}`, kind: "count" };
        }
        rows.push({
            key: c.key,
            name: c.name || c.key,
            href: inSetup ? setupHref(c.key) : componentHref(c.key),
            active: p.focused && (route.screen === "component" || route.screen === "setup") && route.seg1 === c.key,
            badge,
            open: inSetup ? 0 : open,
        });
    }
    for (const { name } of p.imports) {
        if (!name) continue;
        rows.push({
            key: `import:${name}`,
            name,
            href: findingsHref(name),
            active: p.focused && route.screen === "findings" && route.seg1 === name,
            badge: { text: "Imported", title: "Imported component report · read-only", kind: "imported" },
            open: 0,
        });
    }
    return rows.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
}

export function navGroup(p: NavProjectData, tasks: Task[], route: { screen: string; seg1: string }): NavGroup {
    const rows = navRows(p, tasks, route);
    const name = baseName(p.dir);
    const scanning = !!runningScan(tasks, p.dir);
    return {
        dir: p.dir,
        name,
        href: projectHref(name),
        focused: p.focused,
        active: p.focused && route.screen === "project",
        scanning,
        scanHref,
        open: rows.reduce((a, r) => a + r.open, 0),
        rows,
    };
}

// ---- help and bug report ------------------------------------------------------------------

export function platformLine(platform: string, userAgent: string): string {
    return `${platform || "unknown platform"} — ${userAgent}`;
}

function mailto(subject: string, lines: string[]): string {
    return `mailto:${CONTACT_EMAIL}?subject=${encodeURIComponent(subject)}&body=${encodeURIComponent(lines.join("\r\n"))}`;
}

export function bugMail(text: string, contact: string, platform: string): string {
    const lines = [text, "", "—", "Sent from Tavix Studio"];
    if (contact) lines.push(`Contact: ${contact}`);
    lines.push(platform);
    return mailto("Tavix Studio bug report", lines);
}

export function helpMail(platform: string): string {
    return mailto("Tavix Studio help request", ["", "—", "Sent from Tavix Studio", platform]);
}
