// State and multi-step actions shared by several component views.
import { get, writable } from "svelte/store";
import { api as defaultApi, type Api } from "./api";
import { loadComponentMap, loadComponentReport, reloadProject, setScopeReport, scopeProject } from "./components";
import { onLoopsChecked, onSetupsPaused, onWorkspaceChanged, type LoopsCheckedEvent } from "./events";
import { guardedRun, usageRefusal, withModelReady } from "./guards";
import { baseName, componentHref, projectHref, routeTo, setupHref, taskHref } from "./router";
import type { Checkout, ComponentRecord, LoopsChecked, PausedSetup } from "./generated/command_answers";
import type { LooseFinding, TransitionEntry, TransitionRules } from "./report";
import { oneReadAtATime } from "./reads";
import { batchOf } from "./runPages";
import { awaitTaskEnd, type Task } from "./tasks";

let client: Api = defaultApi;
export function useViewClient(api: Api): void {
    client = api;
}

// ---- paused setups ------------------------------------------------------------------------

export type { PausedSetup };

export const pausedSetups = writable<PausedSetup[]>([]);
export const pausedNotice = writable(false);

const CAUSES: Record<string, { long: string; short: string }> = {
    switch: { long: "the workspace closed", short: "workspace closed" },
    quit: { long: "Studio quit", short: "Studio quit" },
    crash: { long: "Studio closed unexpectedly", short: "Studio closed unexpectedly" },
    sleep: { long: "the computer slept", short: "computer slept" },
    limit: { long: "the usage limit was reached", short: "usage limit" },
};

export const pauseLong = (by: string) => CAUSES[by]?.long ?? null;
export const pauseShort = (by: string) => CAUSES[by]?.short ?? "paused by Studio";

export async function readPausedSetups(): Promise<PausedSetup[] | null> {
    try {
        const answer = await client.setupsPaused();
        pausedSetups.set(answer);
        return answer;
    } catch {
        return null;
    }
}

export async function refreshPausedNotice(): Promise<void> {
    const list = await readPausedSetups();
    if (list && list.length > 0) pausedNotice.set(true);
}

export const hidePausedNotice = () => pausedNotice.set(false);

export async function resumeAllPaused(): Promise<void> {
    const dirs = [...new Set(get(pausedSetups).map((p) => p.repoDir))];
    try {
        const done = await guardedRun(dirs, async () => {
            for (const dir of dirs) await client.setupsResumePaused(dir);
            return true;
        });
        if (done) pausedNotice.set(false);
    } finally {
        await readPausedSetups();
    }
}

export async function resumePausedSetup(dir: string, key: string): Promise<void> {
    try {
        await guardedRun([dir], () => client.pipelineGenerate(dir, key, null));
    } finally {
        await readPausedSetups();
    }
}

export async function discardPausedSetup(dir: string, key: string): Promise<void> {
    try {
        await client.setupPauseDiscard(dir, key);
    } finally {
        await readPausedSetups();
    }
}

export function pausedSummary(list: PausedSetup[]): string {
    const head = list.length === 1 ? "1 setup was paused" : `${list.length} setups were paused`;
    const causes = new Set(list.map((p) => p.by));
    if (list.length > 0 && causes.size === 1) {
        const long = pauseLong([...causes][0]);
        if (long) return `${head} when ${long}`;
    }
    return head;
}

export function pauseCauseOf(list: PausedSetup[], dir: string, key: string): string | null {
    return list.find((p) => p.repoDir === dir && p.key === key)?.by ?? null;
}

// ---- change checks ------------------------------------------------------------------------

export type CheckState = LoopsChecked;

export const loopsChecked = writable<Record<string, CheckState>>({});
const checkEvents = new Map<string, number>();

// An empty failure or waiting text shows as none.
function asCheck(x: LoopsChecked): CheckState {
    return { checkedAt: x.checkedAt, error: x.error || null, checking: x.checking, waiting: x.waiting || null };
}

export function applyLoopsCheckedEvent(e: LoopsCheckedEvent): void {
    checkEvents.set(e.repoDir, (checkEvents.get(e.repoDir) ?? 0) + 1);
    loopsChecked.update((m) => ({ ...m, [e.repoDir]: asCheck(e) }));
}

async function readWith(dir: string, call: () => Promise<LoopsChecked>, rethrow: boolean): Promise<void> {
    const before = checkEvents.get(dir) ?? 0;
    let answer: LoopsChecked;
    try {
        answer = await call();
    } catch (e) {
        if (rethrow) throw e;
        return;
    }
    if ((checkEvents.get(dir) ?? 0) !== before) return; // an event arrived meanwhile and wins
    loopsChecked.update((m) => ({ ...m, [dir]: asCheck(answer) }));
}

export const readLoopsChecked = (dir: string) => readWith(dir, () => client.loopsChecked(dir), false);
export const checkNow = (dir: string) => readWith(dir, () => client.loopsCheckNow(dir), true);

// ---- property checks ----------------------------------------------------------------------

export interface CheckTarget {
    dir: string;
    key: string;
    name: string | null;
}

export const runningCheck = writable<CheckTarget | null>(null);

export async function withRunningCheck<T>(target: CheckTarget, action: () => Promise<T>): Promise<T | undefined> {
    const now = get(runningCheck);
    if (now && now.dir === target.dir && now.key === target.key) return undefined;
    runningCheck.set(target);
    try {
        return await action();
    } finally {
        runningCheck.set(null);
    }
}

export function runPropertyCheck(api: Api, dir: string, key: string, name: string | null): Promise<unknown> {
    return withRunningCheck({ dir, key, name }, () =>
        withModelReady(async () => {
            const { task } = await api.runInvariants(dir, key);
            await awaitTaskEnd(task);
            const report = await loadComponentReport(dir, key);
            if (report && get(scopeProject) === dir) setScopeReport(key, report);
            return report;
        }),
    );
}

// ---- checkouts ----------------------------------------------------------------------------

export type { Checkout } from "./generated/command_answers";

export const checkouts = writable<Record<string, Checkout | null>>({});

// One read of a folder's checkout at a time: the screens read it again after every check of the
// project, and a check's events come in bursts (every view on show, every tab).
const checkoutReads = oneReadAtATime<void>();

async function readCheckoutOnce(dir: string): Promise<void> {
    try {
        const answer: Checkout | null = await client.projectCheckout(dir);
        checkouts.update((m) => ({ ...m, [dir]: answer ?? null }));
    } catch {
        // keep what is known
    }
}

export function readCheckout(dir: string): Promise<void> {
    return checkoutReads(dir, () => readCheckoutOnce(dir));
}

// ---- components ---------------------------------------------------------------------------

export const isUserComponent = (row: ComponentRecord | null | undefined) => row?.origin === "user";
// A component the user asked for whose files are not found yet.
export const isBeingChosen = (row: ComponentRecord | null | undefined) => row?.origin === "user" && row.paths.length === 0;
export const choosingLabel = (row: ComponentRecord) => row.definition?.trim() || "A component Studio is choosing";

// The definition this page sent with each discovery run it started, by the run's task id: the
// discovery strip names the run by it until the component map holds the new entry.
export const askedDefinitions = writable<Record<string, string>>({});
// The definitions sent whose answer (the run's task id) has not come yet, by project, oldest
// first: the run's first event comes before that answer, and the strip names it by these.
export const pendingDefinitions = writable<Record<string, string[]>>({});

function dropPending(dir: string, definition: string): void {
    pendingDefinitions.update((m) => {
        const left = [...(m[dir] ?? [])];
        const at = left.indexOf(definition);
        if (at >= 0) left.splice(at, 1);
        const next = { ...m };
        if (left.length) next[dir] = left;
        else delete next[dir];
        return next;
    });
}

export async function addComponent(dir: string, description: string): Promise<boolean> {
    const done = await guardedRun([dir], async () => {
        const definition = description.trim();
        pendingDefinitions.update((m) => ({ ...m, [dir]: [...(m[dir] ?? []), definition] }));
        try {
            // The answer moves the definition to its run's id; a failure drops it.
            const id = await client.componentAdd(dir, definition);
            if (id !== null && id !== undefined) askedDefinitions.update((m) => ({ ...m, [String(id)]: definition }));
        } finally {
            dropPending(dir, definition);
        }
        return true;
    });
    if (!done) return false;
    await loadComponentMap(dir);
    routeTo(projectHref(baseName(dir)));
    return true;
}

const choosing = new Map<string, Map<string, string>>();

export function componentArrivals(dir: string, rows: ComponentRecord[]): { arrived: Array<{ key: string; name: string; asked: string }>; gone: string[] } {
    const before = choosing.get(dir) ?? new Map<string, string>();
    const arrived: Array<{ key: string; name: string; asked: string }> = [];
    const gone: string[] = [];
    for (const [key, asked] of before) {
        const row = rows.find((r) => r.key === key);
        if (row && !isBeingChosen(row)) arrived.push({ key, name: row.name || key, asked });
        if (!row && asked === "") gone.push(key);
    }
    const now = new Map<string, string>();
    for (const r of rows) if (isBeingChosen(r)) now.set(r.key, r.definition?.trim() ?? "");
    choosing.set(dir, now);
    return { arrived, gone };
}

export function splitByStatus<T>(items: T[], status: (item: T) => string | null | undefined) {
    return {
        nothing: items.filter((i) => status(i) === "done"),
        waiting: items.filter((i) => !["done", "error", "stopped"].includes(String(status(i)))),
    };
}

export async function startSetups(dir: string, keys: string[], targetOf: (key: string) => unknown, onError: (text: string) => void): Promise<string[] | null> {
    const refusal = await usageRefusal(dir);
    if (refusal) {
        onError(refusal);
        return null;
    }
    try {
        const started = await withModelReady(async () => {
            const results = await Promise.all(
                keys.map((key) =>
                    client.pipelineGenerate(dir, key, targetOf(key) ?? null).then(
                        () => key,
                        (e: unknown) => {
                            onError(e instanceof Error ? e.message : String(e));
                            return null;
                        },
                    ),
                ),
            );
            return results.filter((k): k is string => k !== null);
        });
        return started === undefined ? null : started;
    } catch (e) {
        onError(e instanceof Error ? e.message : String(e));
        return [];
    }
}

export function setupRouteFor(keys: string[], started: string[] | null): string | null {
    return keys.length === 1 && started?.includes(keys[0]) ? setupHref(keys[0]) : null;
}

// ---- decisions on findings ----------------------------------------------------------------

export type Subject = { kind: "suggestion"; id: string } | { kind: "property"; names: string[] } | { kind: "group"; properties: string[]; subjects: string[] };

export function subjectOf(finding: LooseFinding): Subject | null {
    if (finding?.suggestionId) return { kind: "suggestion", id: finding.suggestionId };
    const names = Array.isArray(finding?.properties) && finding.properties.length ? finding.properties : finding?.property ? [finding.property] : [];
    if (names.length) return { kind: "property", names };
    if (finding?.subjectKey) return { kind: "group", properties: [], subjects: [finding.subjectKey] };
    return null;
}

export const decidable = (s: Subject | null) => s !== null && (s.kind === "suggestion" || (s.kind === "group" && s.subjects.length > 0));

export function findingDecisions(api: Api, dir: string, key: string, refresh: () => unknown) {
    // A failed action is read again too: what the page showed may be what made it fail (a fix
    // already in the code, a finding dismissed in another tab), whatever the failure says.
    async function acted(act: () => Promise<unknown>) {
        try {
            await act();
        } catch (e) {
            await Promise.allSettled([Promise.resolve().then(refresh), reloadProject(dir)]);
            throw e;
        }
        await refresh();
    }
    return {
        decide(subject: Subject, decision: string, reason: string | null = null) {
            return acted(async () => {
                if (subject.kind === "suggestion") {
                    await api.suggestionDecide(dir, key, subject.id, decision, reason);
                } else {
                    const names = subject.kind === "property" ? subject.names : subject.properties;
                    for (const name of names) await api.reproductionDecide(dir, key, `property:${name}`, decision);
                    if (subject.kind === "group") for (const s of subject.subjects) await api.reproductionDecide(dir, key, s, decision, reason);
                }
            });
        },
        archive(issue: string) {
            return acted(() => api.componentBugClose(dir, key, issue));
        },
        settle(issue: string, keep: "earlier" | "proposed") {
            return acted(() => api.componentTriageSettle(dir, key, issue, keep));
        },
        applyFix(diagnosis: string) {
            return acted(() => api.applyFix(dir, key, diagnosis));
        },
    };
}

// ---- test requests on transitions ---------------------------------------------------------

type Rules = TransitionRules | null | undefined;

const entriesOf = (rules: Rules) => (rules?.actions ?? []).flatMap((a) => a.entries ?? []);

export const queuedAsks = (rules: Rules): string[] =>
    entriesOf(rules)
        .filter((e) => e?.ask?.state === "queued")
        .map((e) => e.id);

export function entriesById(rules: Rules, ids: string[]): TransitionEntry[] {
    const all = entriesOf(rules);
    return ids.map((id) => all.find((e) => e.id === id)).filter((e) => e !== undefined);
}

export function latestTestingTaskFor(tasks: Task[], key: string, transition: string): Task | null {
    const route = componentHref(key, "coverage");
    let best: Task | null = null;
    for (const t of tasks) {
        if (t.kind !== "testing" || t.returnHash !== route) continue;
        if (!batchOf(t).includes(transition)) continue;
        if (!best || (t.startedAt ?? 0) > (best.startedAt ?? 0) || ((t.startedAt ?? 0) === (best.startedAt ?? 0) && t.id > best.id)) best = t;
    }
    return best;
}

export const testingRunLive = (tasks: Task[], key: string) =>
    tasks.some((t) => t.kind === "testing" && t.returnHash === componentHref(key, "coverage") && t.status === "running");

export async function writeTests(api: Api, dir: string, key: string, ids: string[]): Promise<number> {
    const answer = await api.testgenStart(
        dir,
        key,
        ids.map((transition) => ({ transition })),
    );
    // The program answers the new task's id.
    routeTo(taskHref(answer));
    return answer;
}

export async function openOrWriteTests(api: Api, tasks: Task[], dir: string, key: string, transition: string, rules: Rules): Promise<number> {
    const found = latestTestingTaskFor(tasks, key, transition);
    if (found) {
        routeTo(taskHref(found.id));
        return found.id;
    }
    return writeTests(api, dir, key, queuedAsks(rules));
}

export async function forgetTestRequests(api: Api, dir: string, key: string, refresh: () => unknown): Promise<void> {
    await api.testRequestsForget(dir, key);
    await refresh();
}

export function askedTestsNote(count: number): string {
    return `You asked for tests on ${count === 1 ? "1 transition" : `${count} transitions`}; no run has written them yet.`;
}

// ---- wiring -------------------------------------------------------------------------------

let installed = false;

export function installViewStores(): void {
    if (installed) return;
    installed = true;
    onLoopsChecked(applyLoopsCheckedEvent);
    let lastId: unknown;
    onWorkspaceChanged((w) => {
        if (w?.id === lastId) return;
        lastId = w?.id;
        void refreshPausedNotice();
    });
    onSetupsPaused(() => void refreshPausedNotice());
    void refreshPausedNotice();
}
