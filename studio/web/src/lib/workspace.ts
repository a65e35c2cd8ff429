// The open workspace, the focused project and the trust question.
import { derived, get, writable } from "svelte/store";
import { api as defaultApi, workspacesApi as defaultWorkspacesApi, type Api, type WorkspacesApi } from "./api";
import { onWorkspaceChanged } from "./events";
import type { AdmitOutcome, ProjectRow, TrustRequired, TrustStatus, WorkspaceList, WorkspaceView } from "./generated/command_answers";
import { baseName, projectHref, replaceRoute, routeTo, workspacesHref } from "./router";

// The page's names for the workspace commands' answer records.
export type WorkspaceProject = ProjectRow;
export type Workspace = WorkspaceView;

export const currentWorkspace = writable<Workspace | null>(null);
export const workspaceList = writable<Workspace[]>([]);
export const missingProjects = derived(currentWorkspace, (w) => (w?.projects ?? []).filter((p) => p.missing === true));
export const focusedProject = writable<string | null>(null);
// Whether the page knows the focused project yet: until the open workspace has answered (and,
// without a focus, the trust question), "no focused project" is only not known.
export const focusKnown = writable(false);
export const pendingWorkspaceTrust = writable<TrustStatus | null>(null);

// The clients the actions use; tests put in fakes.
let clients: { api: Api; ws: WorkspacesApi } = { api: defaultApi, ws: defaultWorkspacesApi };
export function useWorkspaceClients(api: Api, ws: WorkspacesApi): void {
    clients = { api, ws };
}

function setFocus(dir: string | null | undefined): void {
    const next = dir || null;
    if (get(focusedProject) !== next) focusedProject.set(next);
    if (next) focusKnown.set(true);
}

function asWorkspace(value: unknown): Workspace | null {
    if (value === null || typeof value !== "object" || Array.isArray(value)) return null;
    const w = value as Workspace;
    return typeof w.id === "string" ? { ...w, projects: Array.isArray(w.projects) ? w.projects : [] } : null;
}

export async function reloadWorkspaces(): Promise<void> {
    const [current, list] = await Promise.allSettled<[Promise<WorkspaceView | null>, Promise<WorkspaceList>]>([clients.ws.current(), clients.ws.list()]);
    if (current.status === "fulfilled") currentWorkspace.set(asWorkspace(current.value));
    if (list.status === "fulfilled") {
        const l = list.value?.workspaces;
        if (Array.isArray(l)) workspaceList.set(l);
    }
}

export async function openWorkspace(id: string): Promise<void> {
    const w = asWorkspace((await clients.ws.open(id)) as WorkspaceView | null);
    currentWorkspace.set(w);
    setFocus(w?.focus);
    await reloadWorkspaces();
}

// ---- trust --------------------------------------------------------------------------------

let continuation: (() => Promise<unknown>) | null = null;

export function askTrust(question: TrustStatus, then: () => Promise<unknown>): void {
    continuation = then;
    pendingWorkspaceTrust.set(question);
}

export async function trustAndOpen(): Promise<boolean> {
    const question = get(pendingWorkspaceTrust);
    if (!question) return false;
    await clients.api.workspaceTrust(question.dir);
    const run = continuation ?? (() => openTrustedFolder(question.dir));
    await run();
    // The folder is trusted now: its question closes, and so does one asked again about it while
    // it opened (a second open of it). A question about another folder stays.
    if (get(pendingWorkspaceTrust)?.dir === question.dir) {
        continuation = null;
        pendingWorkspaceTrust.set(null);
    }
    return true;
}

export async function declineTrust(): Promise<void> {
    continuation = null;
    pendingWorkspaceTrust.set(null);
    try {
        await clients.api.workspaceTrustDecline();
    } catch {
        // the question is gone from the page either way
    }
    routeTo(workspacesHref);
}

function needsTrust(answer: AdmitOutcome | null | undefined): answer is TrustRequired {
    return answer !== null && typeof answer === "object" && "trustRequired" in answer && !!answer.trustRequired;
}

// The answer itself names the folder (canonical) and its name.
function trustQuestionOf(answer: TrustRequired, dir: string): TrustStatus {
    return { dir: answer.dir || dir, name: answer.name, trusted: false };
}

export async function createWorkspace(dir: string): Promise<"trust" | "created"> {
    const answer: AdmitOutcome = await clients.ws.create(dir);
    if (needsTrust(answer)) {
        askTrust(trustQuestionOf(answer, dir), () => createWorkspace(dir));
        return "trust";
    }
    const created = asWorkspace(answer);
    if (created) await openWorkspace(created.id);
    else await reloadWorkspaces();
    return "created";
}

export async function addProjectToWorkspace(id: string, dir: string): Promise<"trust" | "added"> {
    const answer: AdmitOutcome = await clients.ws.addProject(id, dir);
    if (needsTrust(answer)) {
        askTrust(trustQuestionOf(answer, dir), () => addProjectToWorkspace(id, dir));
        return "trust";
    }
    await reloadWorkspaces();
    return "added";
}

export async function removeProjectFromWorkspace(id: string, dir: string): Promise<void> {
    await clients.ws.removeProject(id, dir);
    await reloadWorkspaces();
}

export async function renameWorkspace(id: string, name: string): Promise<void> {
    await clients.ws.rename(id, name);
    await reloadWorkspaces();
}

export async function deleteWorkspace(id: string): Promise<void> {
    await clients.ws.remove(id);
    await reloadWorkspaces();
}

export async function focusProject(dir: string): Promise<void> {
    await clients.ws.focus(dir);
    setFocus(dir);
}

export async function loadFocusedProject(): Promise<void> {
    const focus = get(currentWorkspace)?.focus;
    if (focus) {
        setFocus(focus);
        continuation = null;
        pendingWorkspaceTrust.set(null);
        return;
    }
    try {
        const status = await clients.api.workspaceTrustStatus();
        // A folder already trusted is not asked about again.
        if (status && status.dir && !status.trusted) {
            askTrust(status, () => openTrustedFolder(status.dir));
        }
    } catch {
        // nothing to ask
    } finally {
        focusKnown.set(true);
    }
}

async function openTrustedFolder(dir: string): Promise<void> {
    const w = asWorkspace((await clients.ws.openFolder(dir)) as WorkspaceView | null);
    if (w) currentWorkspace.set(w);
    setFocus(w?.focus || dir);
}

export async function openProjectFolder(dir: string): Promise<boolean> {
    if (!dir) {
        setFocus(null);
        return false;
    }
    const status = await clients.api.workspaceTrustStatus(dir);
    if (status?.trusted) {
        await openTrustedFolder(dir);
        return true;
    }
    askTrust(status ?? { dir, name: null, trusted: false }, () => openTrustedFolder(dir));
    return false;
}

export function goToFocusedProject(): void {
    replaceRoute(projectHref(baseName(get(focusedProject))));
}

// ---- events -------------------------------------------------------------------------------

let installed = false;

export function installWorkspaceEvents(target: Window | null = typeof window === "undefined" ? null : window): void {
    if (installed) return;
    installed = true;
    onWorkspaceChanged((w) => {
        currentWorkspace.set(w);
        if (w?.focus) setFocus(w.focus);
        void reloadWorkspaces();
    });
    target?.addEventListener("focus", () => void reloadWorkspaces());
}
