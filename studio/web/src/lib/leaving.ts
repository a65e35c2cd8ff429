// The question asked before switching workspaces or removing a project while work runs.
import { get } from "svelte/store";
import { api as defaultApi, type Api } from "./api";
import { isLive, tasks } from "./tasks";

export interface AgentRun {
    repoDir?: string | null;
    loop?: string | null;
    component?: string | null;
}

const runText = (r: AgentRun) => (r.loop ? `${r.loop} on ${r.component || "the whole project"}` : "a run");
const count = (n: number, one: string, many: string) => (n === 1 ? `1 ${one}` : `${n} ${many}`);

export function leavingMessage(mode: "switch" | "remove", runs: AgentRun[], taskCount: number, decisions: number): string {
    const paragraphs: string[] = [];
    const doing = mode === "switch" ? "Switching" : "Removing the project";
    if (runs.length > 0) {
        const list = runs.map(runText).join(", ");
        const head = runs.length === 1 ? `An agent is running ${list} in this workspace.` : `Agents are running ${list} in this workspace.`;
        const it = runs.length === 1 ? "it" : "them";
        paragraphs.push(`${head} ${doing} pauses ${it}; what landed is kept, and the agent can continue ${it} later.`);
    }
    if (taskCount > 0) {
        const n = count(taskCount, "running task", "running tasks");
        paragraphs.push(
            (mode === "switch" ? `Switching workspaces pauses ${n} in the projects you are leaving.` : `Removing the project pauses ${n} in it.`) +
                " What they landed is kept, and Resume picks up from there.",
        );
    }
    if (decisions > 0) {
        paragraphs.push(`Removing the project deletes ${count(decisions, "decision", "decisions")} the model server never took (no push rights).`);
    }
    paragraphs.push(mode === "switch" ? "Switch anyway?" : "Remove anyway?");
    return paragraphs.join("\n\n");
}

export async function confirmLeavingRuns(keptDirs: string[], mode: "switch" | "remove", decisions = 0, client: Api = defaultApi): Promise<boolean> {
    const kept = new Set(keptDirs);
    const live = get(tasks).filter((t) => isLive(t) && !(t.repoDir && kept.has(t.repoDir)));
    let runs: AgentRun[] = [];
    try {
        runs = (await client.agentRunsLive()).filter((r) => !kept.has(r.repoDir));
    } catch {
        runs = [];
    }
    if (live.length === 0 && runs.length === 0 && !decisions) return true;
    return (await client.confirmDialog(leavingMessage(mode, runs, live.length, decisions))) === true;
}
