// The agent connection plan of the focused project (`mcp_plan`), or null after a failure.
import { writable } from "svelte/store";
import { api } from "./api";

export const mcpPlan = writable<any | null>(null);
export const mcpPlanError = writable("");
export const agentPanelOpen = writable(false);

let asks = 0;
export async function reloadPlan(_dir: string | null): Promise<any | null> {
    const mine = ++asks;
    try {
        const plan = await api.mcpPlan();
        if (mine === asks) {
            mcpPlan.set(plan ?? null);
            mcpPlanError.set("");
        }
        return plan ?? null;
    } catch (e) {
        if (mine === asks) {
            mcpPlan.set(null);
            mcpPlanError.set((e instanceof Error ? e.message : String(e)).replace(/^Error:\s*/, ""));
        }
        return null;
    }
}

export function agentButtonText(plan: any): string {
    const names = (plan?.agents ?? []).filter((a: any) => a.connected).map((a: any) => a.name);
    return names.length ? `MCP • ${names.join(", ")}` : "MCP • connect an agent";
}

export function entryWhere(agent: any): string {
    if (agent.kind === "claude" && agent.legacyUser) return " in Claude Code";
    if (agent.kind === "claude") return " for this project";
    return " in your project";
}

export function initiallyOpen(agents: any[]): string | null {
    return (agents.find((a) => a.connected) ?? agents.find((a) => a.found) ?? agents[0])?.kind ?? null;
}
