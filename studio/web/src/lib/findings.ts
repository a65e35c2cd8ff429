// A findings file opened from another run, shown read-only.
import { get, writable } from "svelte/store";
import { api as defaultApi, type Api } from "./api";
import { buildComponentReport, type ComponentReport } from "./report";
import { baseName, findingsHref, projectHref, returnTo, routeTo } from "./router";

// The exported component's texts that the findings view shows.
export interface FindingsComponent {
    key?: string;
    name?: string;
    description?: string;
}

export interface OpenedFindings {
    kind: "component";
    name: string;
    component: FindingsComponent | null;
    exportedAt: number | null;
    studioVersion: string | null;
    data: ComponentReport;
}

// An imported file as another program exported it: each member may be missing or of another kind.
type ImportedFile = { bundle?: unknown; component?: unknown; exportedAt?: unknown; studioVersion?: unknown };

// The envelope's component record: of another program, so only its texts are taken.
function componentOf(v: unknown): FindingsComponent | null {
    if (!v || typeof v !== "object" || Array.isArray(v)) return null;
    const record = v as Record<string, unknown>;
    const out: FindingsComponent = {};
    for (const k of ["key", "name", "description"] as const) {
        const text = record[k];
        if (typeof text === "string") out[k] = text;
    }
    return out;
}

export const openedFindings = writable<OpenedFindings | null>(null);
export const findingsLoad = writable<{ name: string; error: string } | null>(null);

let client: Api = defaultApi;
export function useFindingsClient(api: Api): void {
    client = api;
}

export async function openFindingsFile(dir: string, name: string): Promise<void> {
    findingsLoad.set({ name, error: "" });
    try {
        // The envelope is the imported file as it is (another program's export): read with care.
        const answer = (await client.importsOpen(dir, name)) as ImportedFile | null;
        const data = buildComponentReport(answer?.bundle);
        if (!data) throw new Error("That imported file has no report to show.");
        openedFindings.set({
            kind: "component",
            name,
            component: componentOf(answer?.component),
            exportedAt: typeof answer?.exportedAt === "number" ? answer.exportedAt : null,
            studioVersion: typeof answer?.studioVersion === "string" ? answer.studioVersion : null,
            data,
        });
        findingsLoad.set(null);
        const href = findingsHref(name);
        const hash = typeof location === "undefined" ? "" : location.hash;
        if (!(hash === href || hash.startsWith(href + "/"))) routeTo(href);
    } catch (e) {
        const message = (e instanceof Error ? e.message : String(e)).replace(/^Error:\s*/, "");
        findingsLoad.set({ name, error: message });
    }
}

export function closeFindingsFile(dir: string): void {
    openedFindings.set(null);
    const hash = typeof location === "undefined" ? "" : location.hash;
    routeTo(returnTo(hash) || projectHref(baseName(dir)));
}

export function openedName(): string | null {
    return get(openedFindings)?.name ?? null;
}
