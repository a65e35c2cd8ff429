// The components of the focused project and of the other opened projects, the component the
// views show and its report, and the counts of unexpected findings.
import { derived, get, writable } from "svelte/store";
import { api as defaultApi, type Api } from "./api";
import { onLockChanged, onTaskUpdate } from "./events";
import type { ComponentList, ComponentMap, ComponentRecord, ImportEntry, ImportSummary } from "./generated/command_answers";
import type { RegisteredRow } from "./progress";
import type { UnexpectedFindings } from "./generated/views";
import { findingFixed } from "./misbehaviorModel";
import { oneReadAtATime } from "./reads";
import { buildComponentReport, type ComponentReport } from "./report";
import { sessionStore } from "./storage";
import { FINISHED, onFocusedStageChange, pipelines, readPipeline, refOf } from "./tasks";
import { currentWorkspace, focusedProject } from "./workspace";

// A component of the map, as the program writes it (component_map).
export type MapComponent = ComponentRecord;

export interface ComponentRow {
    key: string;
    name: string;
    ref: string;
    inSetup: boolean;
    modelMissing?: boolean;
    modelOutdated?: boolean;
    modelIncomplete?: boolean;
    registered?: RegisteredRow;
    [k: string]: unknown;
}

export interface MemberRow {
    ref: string;
    key: string;
    project: { dir: string; name: string; projectKey?: string };
    row: ComponentRow;
    registered: RegisteredRow | null;
}

export const memberRows = writable<MemberRow[]>([]);
export const projectComponents = writable<RegisteredRow[]>([]);
export const mappedComponents = writable<MapComponent[]>([]);
export const discardedComponents = writable<MapComponent[]>([]);
export const mapLoaded = writable(false);
// When the read of the focused project's map that the stores hold was sent (Date.now()): what
// the page saw end before then is judged by those rows.
export const mapReadAt = writable(0);
export const mapMeta = writable<{ exists: boolean; error: false | string }>({
    exists: false,
    error: false,
});
// Whether the focused project's component rows (components_list) have answered since it was
// focused, and the failure of a read that found none to keep.
export const projectComponentsMeta = writable<{ loaded: boolean; error: false | string }>({ loaded: false, error: false });
export const scopeProject = writable<string | null>(null);
export const scopeKey = writable<string>("");
export const activeComponentKey = writable<string | null>(null);
export const scopeReport = writable<ComponentReport | null>(null);
export const scopeReportError = writable<string | null>(null);
export const unexpectedByComponent = writable<Record<string, number>>({});
export const unexpectedFixedByComponent = writable<Record<string, number>>({});
export const ruleCoverageByComponent = writable<Record<string, CoverageCounts>>({});
export const correctnessByComponent = writable<Record<string, PropertyCounts>>({});
export const countsByProject = writable<Record<string, { found: number; fixed: number }>>({});
export const imports = writable<ImportEntry[]>([]);

let client: Api = defaultApi;
export function useComponentClient(api: Api): void {
    client = api;
}

export const isModelled = (row: { modelMissing?: unknown } | undefined) => row?.modelMissing === false;

// One row per key: the map first, then the registered list.
export function componentRows(map: MapComponent[], registered: RegisteredRow[], folder: string): ComponentRow[] {
    const rows = new Map<string, ComponentRow>();
    const nameFor = (current: string | undefined, key: string, next: string | undefined) => (next && (!current || current === key) ? next : current || key);
    for (const m of map) {
        const prev = rows.get(m.key);
        rows.set(m.key, {
            ...(prev ?? {}),
            key: m.key,
            name: nameFor(prev?.name, m.key, m.name),
            ref: refOf(folder, m.key),
            inSetup: prev?.inSetup ?? false,
        });
    }
    for (const r of registered) {
        const prev = rows.get(r.key);
        rows.set(r.key, {
            ...(prev ?? {}),
            key: r.key,
            name: nameFor(prev?.name, r.key, r.name),
            ref: refOf(folder, r.key),
            inSetup: !isModelled(r) && !!r.stage,
            modelMissing: r.modelMissing,
            modelOutdated: r.modelOutdated,
            modelIncomplete: r.modelIncomplete,
            registered: r,
        });
    }
    return [...rows.values()].sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
}

export const scopeComponents = derived([mappedComponents, projectComponents, scopeProject], ([map, registered, dir]) =>
    dir ? componentRows(map, registered, dir) : [],
);

// ---- project components and map -----------------------------------------------------------

// A folder's rows and its map are read again on every event that could have changed them, by the
// focused project's stores and by the member projects' alike: one read of each at a time.
const listReads = oneReadAtATime<ComponentList>();
const mapReads = oneReadAtATime<ComponentMap>();
const readList = (dir: string) => listReads(dir, () => client.componentsList(dir));
const readMap = (dir: string) => mapReads(dir, () => client.componentMap(dir));

let listCounter = 0;
let listFolder: string | null = null;

export async function loadProjectComponents(dir: string | null): Promise<RegisteredRow[]> {
    const mine = ++listCounter;
    if (!dir) {
        listFolder = null;
        projectComponents.set([]);
        return [];
    }
    try {
        const answer = await readList(dir);
        if (mine === listCounter) {
            listFolder = dir;
            projectComponents.set(answer.components);
            if (get(scopeProject) === dir) projectComponentsMeta.set({ loaded: true, error: false });
        }
    } catch (e) {
        if (mine === listCounter && listFolder !== dir) {
            listFolder = null;
            projectComponents.set([]);
            if (get(scopeProject) === dir) projectComponentsMeta.set({ loaded: false, error: messageOfRead(e) });
        }
    }
    return get(projectComponents);
}

const messageOfRead = (e: unknown) => (e instanceof Error && e.message ? e.message : "Could not read this project");

export async function loadComponentMap(dir: string | null): Promise<void> {
    if (!dir) {
        mappedComponents.set([]);
        discardedComponents.set([]);
        mapMeta.set({ exists: false, error: false });
        mapLoaded.set(true);
        return;
    }
    const sent = Date.now();
    try {
        const answer = await readMap(dir);
        if (get(scopeProject) !== dir) return;
        mapReadAt.set(sent); // the rows below are this read's
        const all = answer.components ?? [];
        mappedComponents.set(all.filter((c) => !c.discardedAt));
        discardedComponents.set(all.filter((c) => !!c.discardedAt));
        mapMeta.set({ exists: answer.exists, error: false });
    } catch (e) {
        if (get(scopeProject) !== dir) return;
        mapMeta.update((m) => ({ ...m, error: messageOfRead(e) }));
    }
    if (get(scopeProject) === dir) mapLoaded.set(true);
}

export async function reloadProject(dir: string | null): Promise<void> {
    await Promise.all([loadProjectComponents(dir), loadComponentMap(dir)]);
}

export function setScopeProject(dir: string | null): void {
    if (get(scopeProject) === dir) return;
    scopeProject.set(dir);
    scopeKey.set("");
    activeComponentKey.set(null);
    mappedComponents.set([]);
    discardedComponents.set([]);
    mapLoaded.set(false);
    mapReadAt.set(0);
    mapMeta.set({ exists: false, error: false });
    projectComponentsMeta.set({ loaded: false, error: false });
    void reloadProject(dir);
}

// ---- the chosen component -----------------------------------------------------------------

export const SCOPE_STORAGE_KEY = "tavix.scope.component";

function rememberedChoices(): Record<string, string> {
    try {
        const text = sessionStore()?.getItem(SCOPE_STORAGE_KEY);
        const parsed = text ? JSON.parse(text) : {};
        return parsed && typeof parsed === "object" && !Array.isArray(parsed) ? parsed : {};
    } catch {
        return {};
    }
}

function remember(dir: string, key: string) {
    try {
        const all = rememberedChoices();
        all[dir] = key;
        sessionStore()?.setItem(SCOPE_STORAGE_KEY, JSON.stringify(all));
    } catch {
        // not remembered
    }
}

export function setScopeKey(key: string): void {
    scopeKey.set(key);
    activeComponentKey.set(key || null);
    const dir = get(scopeProject);
    if (dir && key) remember(dir, key);
}

// What to choose when the chosen key is not among the rows.
export function fallbackChoice(rows: ComponentRow[], remembered: string | undefined): string {
    if (remembered && rows.some((r) => r.key === remembered)) return remembered;
    const first = rows.find((r) => isModelled(r)) ?? rows[0];
    return first ? first.key : "";
}

function watchChoice() {
    scopeComponents.subscribe((rows) => {
        const chosen = get(scopeKey);
        if (rows.some((r) => r.key === chosen)) return;
        const dir = get(scopeProject);
        const pick = fallbackChoice(rows, dir ? rememberedChoices()[dir] : undefined);
        if (pick === chosen) return;
        queueMicrotask(() => {
            if (get(scopeKey) !== chosen || get(scopeProject) !== dir) return; // somebody chose meanwhile
            scopeKey.set(pick);
            activeComponentKey.set(pick || null);
        });
    });
}

// ---- the chosen component's report --------------------------------------------------------

let loaded: { dir: string; key: string } | null = null;
let reportCounter = 0;

export async function loadComponentReport(dir: string, key: string): Promise<ComponentReport | null> {
    const bundle = await client.loadComponentReport(dir, key);
    return buildComponentReport(bundle);
}

async function loadScopeReport(dir: string, key: string) {
    const mine = ++reportCounter;
    loaded = { dir, key };
    scopeReport.set(null);
    scopeReportError.set(null);
    try {
        const report = await loadComponentReport(dir, key);
        if (mine !== reportCounter || get(scopeProject) !== dir || get(scopeKey) !== key) return;
        scopeReport.set(report);
    } catch (e) {
        if (mine !== reportCounter) return;
        scopeReportError.set(e instanceof Error ? e.message : String(e));
        loaded = null;
    }
}

let rereads = 0;

// Reads the chosen component's report again and puts it in place of the one shown (never a
// skeleton between). Asked again before an answer came, the newest ask's answer is the one kept:
// the transport shares one request between asks with nothing between them, and sends a new one
// after an event or an action, whose answer the earlier request may predate. With `after`, the
// report is put in place once that settles too (the counts read for the same change), so that
// the section and the badges change together.
export function reloadScopeReport(after?: Promise<unknown>): Promise<ComponentReport | null> {
    const dir = get(scopeProject);
    const key = get(scopeKey);
    if (!dir || !key) return Promise.resolve(null);
    const mine = ++rereads;
    const read = loadComponentReport(dir, key);
    return Promise.all([read, after?.catch(() => {})]).then(
        ([report]) => {
            if (mine === rereads && get(scopeProject) === dir && get(scopeKey) === key) scopeReport.set(report);
            return report;
        },
        () => null,
    );
}

export function setScopeReport(key: string, report: ComponentReport | null): void {
    if (get(scopeKey) === key) scopeReport.set(report);
}

function watchReport() {
    let last = "";
    derived([scopeProject, scopeKey, scopeComponents], (x) => x).subscribe(([dir, key, rows]) => {
        const row = rows.find((r) => r.key === key);
        const pair = dir && key && isModelled(row) ? refOf(dir, key) : "";
        if (pair === last) return;
        last = pair;
        if (!pair) {
            loaded = null;
            scopeReport.set(null);
            scopeReportError.set(null);
            return;
        }
        void loadScopeReport(dir!, key);
    });
    // A new stage of the chosen component's pipeline: read the report again.
    let seen: { pair: string; stage: unknown } | null = null;
    pipelines.subscribe((all) => {
        const dir = get(scopeProject);
        const key = get(scopeKey);
        const p = key ? all[key] : undefined;
        if (!dir || !key || !p) return;
        const now = { pair: refOf(dir, key), stage: readPipeline(p)?.stage };
        const before = seen;
        seen = now;
        if (!before || before.pair !== now.pair) return;
        if (before.stage !== now.stage) void reloadScopeReport();
    });
}

// ---- unexpected findings and counts -------------------------------------------------------

export interface CoverageCounts {
    total: number;
    tested: number;
    measured: boolean;
}
export interface PropertyCounts {
    total: number;
    holds: number;
    violated: number;
    pending: number;
}

export interface FindingRow {
    id: string;
    origin: "tavix";
    component: string;
    componentName: string;
    title: string;
    status: string;
    bugKind: string;
    test: unknown;
    property: unknown;
    fixed: boolean;
}

export function coverageCounts(report: ComponentReport): CoverageCounts | null {
    const entries = (report.transitionRules?.actions ?? []).flatMap((g) => g.entries ?? []);
    if (entries.length === 0) return null;
    return {
        total: entries.length,
        tested: entries.filter((e) => e.status === "covered").length,
        measured: !(report.showCoverage === false && report.coverageUnmeasured === true),
    };
}

export function propertyCounts(report: ComponentReport): PropertyCounts {
    const inv = report.correctness.invariants;
    const holds = inv.filter((i) => i.state === "holds").length;
    const violated = inv.filter((i) => i.state === "violated").length;
    return { total: inv.length, holds, violated, pending: inv.length - holds - violated };
}

interface Counted {
    rows: FindingRow[];
    coverage: Record<string, CoverageCounts>;
    properties: Record<string, PropertyCounts>;
}

export async function loadUnexpectedFindings(dir: string, key: string | null): Promise<Counted | null> {
    let answer: UnexpectedFindings;
    try {
        answer = await client.unexpectedFindings(dir, key ?? null);
    } catch {
        return null;
    }
    const out: Counted = { rows: [], coverage: {}, properties: {} };
    for (const c of answer.components) {
        const report = buildComponentReport(c.bundle);
        if (!report) continue;
        const cov = coverageCounts(report);
        if (cov) out.coverage[c.key] = cov;
        out.properties[c.key] = propertyCounts(report);
        out.rows.push(...findingRows(c.key, c.name, report));
    }
    return out;
}

// A component's findings as rows. A finding counts as fixed by the rule of the finding summary
// (its own status, or a fix that covers it went in), so that the badges, the sidebar, the project
// card and the map count what the component's own Misbehavior section resolves.
export function findingRows(key: string, name: string | null | undefined, report: ComponentReport): FindingRow[] {
    return report.bugs.map((f) => ({
        id: `tavix:${key}:${f.id}`,
        origin: "tavix",
        component: key,
        componentName: name || key,
        title: f.title || "An unexpected behavior",
        status: f.status || "test-pending",
        bugKind: f.kind || "",
        test: f.test ?? null,
        property: f.property ?? null,
        fixed: findingFixed(report, f),
    }));
}

// Found and fixed findings per component.
export function countRows(rows: FindingRow[]): { found: Record<string, number>; fixed: Record<string, number> } {
    const found: Record<string, number> = {};
    const fixed: Record<string, number> = {};
    for (const r of rows) {
        found[r.component] = (found[r.component] ?? 0) + 1;
        if (r.fixed) fixed[r.component] = (fixed[r.component] ?? 0) + 1;
    }
    return { found, fixed };
}

export async function unexpectedRows(dir: string, key: string | null): Promise<FindingRow[]> {
    return (await loadUnexpectedFindings(dir, key))?.rows ?? [];
}

interface ProjectCounts {
    found: Record<string, number>;
    fixed: Record<string, number>;
    coverage: Record<string, CoverageCounts>;
    properties: Record<string, PropertyCounts>;
}

const counted = new Map<string, ProjectCounts | null>();
const countCounters = new Map<string, number>();
const countedTaskEnds = new Set<string>();

function publishCounts() {
    const focus = get(focusedProject);
    const mine = focus ? counted.get(focus) : null;
    unexpectedByComponent.set(mine?.found ?? {});
    unexpectedFixedByComponent.set(mine?.fixed ?? {});
    ruleCoverageByComponent.set(mine?.coverage ?? {});
    correctnessByComponent.set(mine?.properties ?? {});
    const others: Record<string, { found: number; fixed: number }> = {};
    for (const [dir, c] of counted) {
        if (dir === focus || !c) continue;
        const found = Object.values(c.found).reduce((a, b) => a + b, 0);
        const fixed = Object.values(c.fixed).reduce((a, b) => a + b, 0);
        others[dir] = { found, fixed };
    }
    countsByProject.set(others);
}

// The newest count of each project on its way: one overtaken settles with it, so that whoever
// waits for the counts waits for those that will be shown.
const newestCounts = new Map<string, Promise<void>>();

export function refreshCounts(dir: string): Promise<void> {
    if (!dir) return Promise.resolve();
    const counting = countOnce(dir);
    newestCounts.set(dir, counting);
    return counting;
}

async function countOnce(dir: string): Promise<void> {
    const mine = (countCounters.get(dir) ?? 0) + 1;
    countCounters.set(dir, mine);
    if (!counted.has(dir)) counted.set(dir, null);
    const result = await loadUnexpectedFindings(dir, null);
    if (countCounters.get(dir) !== mine) return newestCounts.get(dir); // overtaken
    if (!result) {
        // no answer: what was counted before stays
        publishCounts();
        return;
    }
    const { found, fixed } = countRows(result.rows);
    counted.set(dir, {
        found,
        fixed,
        coverage: result.coverage,
        properties: result.properties,
    });
    publishCounts();
}

// The projects the sidebar names: each is counted once when first named.
export function countProjects(dirs: Array<string | null | undefined>): void {
    for (const dir of dirs) if (dir && !counted.has(dir)) void refreshCounts(dir);
    publishCounts();
}

const COUNTED_KINDS = new Set(["generate", "remodel", "triage", "fixing", "proof", "verify"]);

// ---- imports ------------------------------------------------------------------------------

export async function loadImports(dir: string | null): Promise<void> {
    if (!dir) {
        imports.set([]);
        return;
    }
    try {
        imports.set(await client.importsList(dir));
    } catch {
        imports.set([]);
    }
}

export async function addImport(dir: string): Promise<ImportSummary | null> {
    const answer = await client.importsAddDialog(dir);
    if (answer) await loadImports(dir);
    return answer;
}

// ---- member projects ----------------------------------------------------------------------

const memberCounters = new Map<string, number>();

async function reloadMember(project: { dir: string; name?: string; projectKey?: string }) {
    const dir = project.dir;
    const mine = (memberCounters.get(dir) ?? 0) + 1;
    memberCounters.set(dir, mine);
    const [map, list] = await Promise.all([readMap(dir).catch(() => null), readList(dir).catch(() => null)]);
    if (memberCounters.get(dir) !== mine) return;
    const stillOpen = (get(currentWorkspace)?.projects ?? []).some((p) => p.dir === dir && p.opened);
    if (!stillOpen || !map) return;
    const registered = list?.components ?? [];
    const rows = componentRows(
        (map.components ?? []).filter((c) => !c.discardedAt),
        registered,
        dir,
    );
    const proj = { dir, name: project.name || dir.split("/").filter(Boolean).pop() || dir, projectKey: project.projectKey };
    memberRows.update((all) => [
        ...all.filter((r) => r.project.dir !== dir),
        ...rows.map((row) => ({
            ref: row.ref,
            key: row.key,
            project: proj,
            row,
            registered: registered.find((r) => r.key === row.key) ?? null,
        })),
    ]);
}

function openedProjects() {
    return (get(currentWorkspace)?.projects ?? []).filter((p) => p.opened);
}

// ---- wiring -------------------------------------------------------------------------------

let installed = false;

export function installComponentStores(): void {
    if (installed) return;
    installed = true;
    watchChoice();
    watchReport();
    onFocusedStageChange(() => void reloadProject(get(scopeProject)));
    currentWorkspace.subscribe(() => {
        const opened = openedProjects();
        const dirs = new Set(opened.map((p) => p.dir));
        memberRows.update((all) => all.filter((r) => dirs.has(r.project.dir)));
        for (const p of opened) void reloadMember(p);
    });
    focusedProject.subscribe(() => publishCounts());
    onLockChanged((e) => {
        const dir = e.repoDir || null;
        if (dir) {
            const p = openedProjects().find((x) => x.dir === dir);
            if (p) void reloadMember(p);
        } else {
            for (const p of openedProjects()) void reloadMember(p);
        }
        const counting = dir ? (counted.has(dir) ? refreshCounts(dir) : null) : Promise.all([...counted.keys()].map((d) => refreshCounts(d)));
        const scope = get(scopeProject);
        if (scope && (!dir || dir === scope)) {
            void reloadProject(scope);
            // Nothing synced stands for the project as a whole: the open component's report too.
            // The rows are replaced where they stand, so what the user has open stays open.
            if (loaded && loaded.dir === scope && (e.synced.length === 0 || e.synced.includes(loaded.key))) void reloadScopeReport(counting ?? undefined);
        }
    });
    onTaskUpdate((t) => {
        if (!t || !COUNTED_KINDS.has(t.kind) || !FINISHED.has(t.status) || countedTaskEnds.has(String(t.id))) return;
        countedTaskEnds.add(String(t.id));
        const dir = t.repoDir || get(focusedProject);
        if (dir && counted.has(dir)) void refreshCounts(dir);
    });
}
