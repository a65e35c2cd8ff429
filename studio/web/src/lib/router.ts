// Hash routes: "#screen/arg1/arg2". The fragment names the screen; overlays remember where
// they were opened from so their Back buttons return there.
import { writable } from "svelte/store";

export interface Route {
    screen: string;
    seg1: string;
    seg2: string;
    raw1: string;
}

export const SCREENS = ["project", "component", "setup", "findings", "code", "workspaces", "scan", "task", "settings"] as const;

function decode(segment: string): string {
    try {
        return decodeURIComponent(segment);
    } catch {
        return segment;
    }
}

export function parseRoute(hash: string): Route {
    const text = hash.startsWith("#") ? hash.slice(1) : hash;
    const parts = text.split("/");
    const screen = parts[0] || "project";
    const raw1 = parts[1] ?? "";
    return { screen, seg1: decode(raw1), seg2: decode(parts[2] ?? ""), raw1 };
}

// The screen a route shows: unknown screens show the project screen.
export function screenOf(route: Route): string {
    return (SCREENS as readonly string[]).includes(route.screen) ? route.screen : "project";
}

const enc = encodeURIComponent;

export const projectHref = (name: string) => `#project/${enc(name)}`;
export const componentHref = (key: string, tab?: string) => `#component/${enc(key)}${tab ? "/" + tab : ""}`;
export const setupHref = (key: string) => `#setup/${enc(key)}`;
export const findingsHref = (name: string, tab?: string) => `#findings/${enc(name)}${tab ? "/" + tab : ""}`;
export const codeHref = (path?: string) => (path ? `#code/${enc(path)}` : "#code");
export const workspacesHref = "#workspaces";
export const scanHref = "#scan";
export const scanScopeHref = "#scan/scope";
export const scanFoldersHref = "#scan/scope/folders";
export const taskHref = (id: string | number) => `#task/${enc(String(id))}`;
export const settingsHref = (card?: string) => (card ? `#settings/${card}` : "#settings");

export function baseName(path: string | null | undefined): string {
    const parts = (path ?? "").split("/").filter(Boolean);
    return parts[parts.length - 1] ?? "";
}

// ---- return memory ------------------------------------------------------------------------

export const MEMORY_LIMIT = 40;
const OVERLAYS = new Set(["task", "findings"]);
const KEYED = new Set(["task", "findings", "setup", "settings"]);

export function memoryKey(hash: string): string | null {
    const r = parseRoute(hash);
    if (!KEYED.has(r.screen)) return null;
    if (r.raw1) return `${r.screen}/${r.raw1}`;
    return r.screen === "setup" || r.screen === "settings" ? r.screen : null;
}

function normal(hash: string): string {
    return hash.startsWith("#") ? hash : "#" + hash;
}

export class ReturnMemory {
    private entries = new Map<string, string>();

    // A fragment change from `from` to `to`.
    record(from: string, to: string): void {
        const k = memoryKey(to);
        if (k === null) return;
        const fromKey = memoryKey(from);
        let origin: string | null = from ? normal(from) : null;
        if (fromKey !== null) {
            const fromScreen = parseRoute(from).screen;
            const toScreen = parseRoute(to).screen;
            if (OVERLAYS.has(fromScreen) || fromScreen === toScreen) origin = this.entries.get(fromKey) ?? null;
        }
        if (origin === null || origin === k || origin === normal(k)) {
            this.entries.delete(k);
            return;
        }
        this.entries.delete(k);
        this.entries.set(k, origin);
        while (this.entries.size > MEMORY_LIMIT) {
            const oldest = this.entries.keys().next().value as string;
            this.entries.delete(oldest);
        }
    }

    returnTo(hash: string): string {
        const k = memoryKey(hash);
        return (k !== null && this.entries.get(k)) || "";
    }

    get size(): number {
        return this.entries.size;
    }
}

// ---- the page's route ---------------------------------------------------------------------

export const memory = new ReturnMemory();

function currentHash(): string {
    return typeof location === "undefined" ? "" : location.hash;
}

export const route = writable<Route>(parseRoute(currentHash()));
export const routeHash = writable<string>(currentHash());

let lastHash = currentHash();

// Called on every fragment change.
export function noteHashChange(hash: string = currentHash()): void {
    memory.record(lastHash, hash);
    lastHash = hash;
    routeHash.set(hash);
    route.set(parseRoute(hash));
}

export function returnTo(hash: string): string {
    return memory.returnTo(hash);
}

export function routeTo(hash: string): void {
    if (typeof location === "undefined") return;
    if (location.hash === hash) return;
    location.hash = hash;
}

export function replaceRoute(hash: string): void {
    if (typeof location === "undefined") return;
    history.replaceState(history.state ?? null, "", location.pathname + location.search + hash);
    noteHashChange(hash);
}
