// The agent connection plan of the focused project (`mcp_plan`), or null after a failure.
import { writable } from "svelte/store";
import { api } from "./api";
import type { McpAgent, McpPlan } from "./generated/command_answers";

export const mcpPlan = writable<McpPlan | null>(null);
export const mcpPlanError = writable("");
export const agentPanelOpen = writable(false);

let asks = 0;
export async function reloadPlan(_dir: string | null): Promise<McpPlan | null> {
    const mine = ++asks;
    try {
        const plan: McpPlan | null = await api.mcpPlan();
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

export function agentButtonText(plan: { agents: Pick<McpAgent, "connected" | "name">[] } | null | undefined): string {
    const names = (plan?.agents ?? []).filter((a) => a.connected).map((a) => a.name);
    return names.length ? `MCP • ${names.join(", ")}` : "MCP • connect an agent";
}

export function entryWhere(agent: Pick<McpAgent, "kind" | "legacyUser">): string {
    if (agent.kind === "claude" && agent.legacyUser) return " in Claude Code";
    if (agent.kind === "claude") return " for this project";
    return " in your project";
}

export function initiallyOpen(agents: Pick<McpAgent, "kind" | "connected" | "found">[]): string | null {
    return (agents.find((a) => a.connected) ?? agents.find((a) => a.found) ?? agents[0])?.kind ?? null;
}
