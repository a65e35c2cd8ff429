// The scan scope of the focused project, read again every 2 s while its run is active (or none
// is known) and every 10 s otherwise, while a screen holds it. A read never overlaps another
// read or an action; an answer for a project no longer on show is dropped.
import { get, writable } from "svelte/store";
import { api as defaultApi, type Api } from "./api";
import { guardedStart } from "./guards";
import { readScope, runActive, type Change, type ScanScope } from "./scanModel";
import { messageOf } from "./signIn";

export interface ScopeStore {
    dir: string | null;
    scope: ScanScope | null;
    readError: string;
    actionError: string;
    pending: string;
}

export const scanScope = writable<ScopeStore>({ dir: null, scope: null, readError: "", actionError: "", pending: "" });

let client: Api = defaultApi;
export function useScopeClient(api: Api): void {
    client = api;
}

export const FAST_MS = 2000;
export const SLOW_MS = 10000;

let reading = false;
let acting = false;
let requests = 0;
let holders = 0;
let timer: ReturnType<typeof setTimeout> | null = null;
let schedule: (fn: () => void, ms: number) => ReturnType<typeof setTimeout> = (fn, ms) => setTimeout(fn, ms);
export function useScopeTimer(fn: typeof schedule): void {
    schedule = fn;
}

function plan() {
    if (timer) clearTimeout(timer);
    timer = null;
    if (holders <= 0 || !get(scanScope).dir) return;
    const s = get(scanScope).scope;
    timer = schedule(
        () => {
            timer = null;
            void readNow().then(plan);
        },
        !s || runActive(s) ? FAST_MS : SLOW_MS,
    );
}

export async function readNow(): Promise<void> {
    const dir = get(scanScope).dir;
    if (!dir || reading || acting) return;
    reading = true;
    const mine = ++requests;
    try {
        const answer = readScope(await client.scanScopeGet(dir));
        if (mine !== requests || get(scanScope).dir !== dir) return;
        scanScope.update((s) => ({ ...s, scope: answer, readError: "" }));
    } catch (e) {
        if (mine !== requests || get(scanScope).dir !== dir) return;
        scanScope.update((s) => ({ ...s, readError: messageOf(e) }));
    } finally {
        reading = false;
    }
}

export function setScopeProject(dir: string | null): void {
    if (get(scanScope).dir === dir) return;
    requests++;
    reading = false;
    scanScope.set({ dir, scope: null, readError: "", actionError: "", pending: "" });
    if (holders > 0) void readNow().then(plan);
}

// A screen or strip that shows the scope holds it; polling runs only while someone does.
export function holdScope(): () => void {
    holders++;
    if (holders === 1) void readNow().then(plan);
    let released = false;
    return () => {
        if (released) return;
        released = true;
        holders--;
        if (holders <= 0 && timer) {
            clearTimeout(timer);
            timer = null;
        }
    };
}

async function act(pending: string, action: (dir: string, scope: ScanScope) => Promise<unknown>): Promise<boolean> {
    const { dir, scope } = get(scanScope);
    if (!dir || !scope || acting) return false;
    acting = true;
    scanScope.update((s) => ({ ...s, pending, actionError: "" }));
    let ok = false;
    try {
        await action(dir, scope);
        ok = true;
    } catch (e) {
        scanScope.update((s) => ({ ...s, actionError: messageOf(e) }));
    } finally {
        acting = false;
        scanScope.update((s) => ({ ...s, pending: "" }));
        await readNow();
    }
    return ok;
}

export const saveFolder = (path: string, selected: boolean) =>
    act(`Saving ${path || "repository"}…`, (dir, scope) => client.scanScopeSet(dir, scope.revision, path, selected));

export const applyChanges = (changes: Change[]) =>
    act(`Applying ${changes.length} ${changes.length === 1 ? "change" : "changes"}…`, (dir, scope) => client.scanScopeSetMany(dir, scope.revision, changes));

export function startFullScan(startOver: boolean, then: () => void): Promise<boolean> {
    return act("Starting full scan…", async (dir, scope) => {
        const started = await guardedStart([dir], async () => {
            if (startOver) await client.keptWorkForget(dir, null);
            await client.scanScopeStart(dir, scope.revision);
            return true;
        });
        if (started) then();
    });
}

export function resetScopeStore(): void {
    if (timer) clearTimeout(timer);
    timer = null;
    holders = 0;
    reading = false;
    acting = false;
    requests++;
    scanScope.set({ dir: null, scope: null, readError: "", actionError: "", pending: "" });
}
