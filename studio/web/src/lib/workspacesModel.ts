// What the workspaces screen shows of each workspace and project.
import type { Workspace, WorkspaceProject } from "./workspace";

export function groupProjects(projects: WorkspaceProject[]): WorkspaceProject[] {
    const groups = new Map<string, WorkspaceProject[]>();
    for (const p of projects) {
        const k = p.projectKey || p.dir;
        const list = groups.get(k);
        if (list) list.push(p);
        else groups.set(k, [p]);
    }
    return [...groups.values()].flat();
}

export type ProjectState =
    | { kind: "missing"; text: "Missing" }
    | { kind: "held"; text: "Open in another window"; title: string }
    | { kind: "untrusted"; text: "Not trusted" }
    | { kind: "open" }
    | { kind: "none" };

export function projectState(p: WorkspaceProject, isCurrent: boolean): ProjectState {
    if (p.missing) return { kind: "missing", text: "Missing" };
    if (p.heldBy) return { kind: "held", text: "Open in another window", title: `pid ${p.heldBy}` };
    if (p.untrusted) return { kind: "untrusted", text: "Not trusted" };
    if (isCurrent && p.opened) return { kind: "open" };
    return { kind: "none" };
}

export function seededText(p: WorkspaceProject): string | null {
    if (!p.seededFrom) return null;
    return `Seeded from ${p.seededFrom.name} · ${Math.round(p.seededFrom.score * 100)}%`;
}

const decisions = (n: number) => (n === 1 ? "1 decision" : `${n} decisions`);

export function localDecisions(w: { projects?: WorkspaceProject[] }): number {
    return (w.projects ?? []).reduce((a, p) => a + (typeof p.localDecisions === "number" ? p.localDecisions : 0), 0);
}

export function deleteMessage(w: Workspace): string {
    let text = `Delete “${w.name}”? Its projects stay on disk; Studio's state for those no other workspace lists is deleted.`;
    const n = localDecisions(w);
    if (n > 0) text += ` Deleting the workspace deletes ${decisions(n)} the model server never took.`;
    return text;
}

// A rename is sent only for a trimmed, changed, non-empty name.
export function renameTo(before: string, typed: string): string | null {
    const name = typed.trim();
    return name && name !== before ? name : null;
}

export function stripError(message: string): string {
    return message.replace(/^Error:\s*/, "");
}

export function nonMissingDirs(w: { projects?: WorkspaceProject[] } | null | undefined, except?: string): string[] {
    return (w?.projects ?? []).filter((p) => !p.missing && p.dir !== except).map((p) => p.dir);
}
