import { fireEvent, render, screen } from "@testing-library/svelte";
import { get } from "svelte/store";
import { afterEach, describe, expect, it } from "vitest";
import { agentButtonText, agentPanelOpen, mcpPlan } from "../lib/agents";
import { useWorkspaceClients } from "../lib/workspace";
import { activeComponentKey } from "../lib/components";
import { useReadyCheck } from "../lib/guards";
import { useTransport } from "../lib/transport";
import { focusedProject } from "../lib/workspace";
import { createApi } from "../lib/api";
import { fakeProgram, fakeTransport, flush } from "../testing/fakes";
import { createZoom } from "../lib/zoom";

import AgentPanel from "./panels/AgentPanel.svelte";
import DemoPanel from "./panels/DemoPanel.svelte";
import LegacyScreen from "./LegacyScreen.svelte";
import Notices from "./notices/Notices.svelte";
import type { StreamState } from "../lib/transport";
import type { LegacyProject, McpPlan } from "../lib/generated/command_answers";

afterEach(() => {
    useTransport(null);
    agentPanelOpen.set(false);
    mcpPlan.set(null);
    focusedProject.set(null);
    activeComponentKey.set(null);
    useReadyCheck(async () => true);
});
void useWorkspaceClients;

const plan: McpPlan = {
    connected: false,
    agents: [
        {
            kind: "claude",
            name: "Claude Code",
            connected: false,
            found: true,
            stale: false,
            legacyUser: false,
            state: "Not connected",
            path: ".mcp.json",
            entry: '{"tavix": {}}',
            approvalEntry: null,
            approvalPath: null,
        },
    ],
    connection: {
        http: null,
        stdio: { args: ["mcp"], command: "/p", config: { mcpServers: { "tavix-studio": { args: ["mcp"], command: "/p" } } }, transport: "stdio" },
    },
};

describe("agent connection, zoom and demo panels", () => {
    it("with no agent connected the button reads MCP • connect an agent", () => {
        expect(agentButtonText(plan)).toBe("MCP • connect an agent");
        expect(
            agentButtonText({
                agents: [
                    { name: "Codex", connected: true },
                    { name: "Pi", connected: true },
                ],
            }),
        ).toBe("MCP • Codex, Pi");
    });

    it("a failing mcp_apply keeps the old plan and shows the failure", async () => {
        const p = fakeProgram({ mcp_apply: () => Promise.reject({ error: "config is read-only" }) });
        useTransport(fakeTransport(p));
        mcpPlan.set(plan);
        agentPanelOpen.set(true);
        render(AgentPanel);
        await fireEvent.click(await screen.findByRole("button", { name: "Connect Claude Code" }));
        await flush();
        expect(screen.getByText("config is read-only")).toBeTruthy();
        expect(get(mcpPlan)).toBe(plan);
        expect(p.calls.map((c) => c.args)).toEqual([{ kind: "claude", remove: false }]);
    });

    it("at the highest percent zoom in changes nothing", () => {
        const sent: number[] = [];
        const z = createZoom(1.5, 200, { setZoom: async (l) => void sent.push(l), client: createApi(async () => null) });
        expect(z.zoomState().atMax).toBe(true);
        z.zoomBy(1);
        expect(z.zoomState().percent).toBe(200);
    });

    it("in demo mode without a chosen component Findings waiting is disabled", async () => {
        const p = fakeProgram({
            mock_scenario: () => ({
                demoProject: true,
                loopsErrorArmed: false,
                loopsLateErrorArmed: false,
                loopsFixDisputedArmed: false,
                loopsProofsDue: null,
                loopsCoverageOutdated: null,
            }),
        });
        useTransport(fakeTransport(p));
        render(DemoPanel);
        await fireEvent.click(screen.getByRole("button", { name: /scenarios/ }));
        await flush();
        expect((screen.getByRole("button", { name: "Findings waiting" }) as HTMLButtonElement).disabled).toBe(true);
        expect((screen.getByRole("button", { name: "Fail next Loops run" }) as HTMLButtonElement).disabled).toBe(false);
        expect(p.calls[0]).toEqual({ name: "mock_scenario", args: { name: "get", repoDir: null } });
    });
});

describe("legacy migration", () => {
    const legacy: LegacyProject = { legacy: true, lockTracked: false, repo: "/r", launcher: "/opt/it's/studio", archive: "/a", store: "/s" };

    it("copying is refused until the models are ready", async () => {
        useReadyCheck(async () => false);
        const p = fakeProgram({ legacy_project_state: () => legacy, loops_providers: () => Promise.reject({ error: "not built" }) });
        useTransport(fakeTransport(p));
        focusedProject.set("/r");
        render(LegacyScreen);
        await screen.findByRole("dialog", { name: "Migrate this project" });
        await flush();
        const copy = screen.getAllByRole("button", { name: "Copy prompt" }) as HTMLButtonElement[];
        expect(copy.map((b) => b.disabled)).toEqual([true, true]);
    });

    it("Check again after a half-finished move keeps the dialog and says so", async () => {
        const p = fakeProgram({ legacy_project_state: () => legacy });
        useTransport(fakeTransport(p));
        focusedProject.set("/r");
        render(LegacyScreen);
        await screen.findByRole("dialog", { name: "Migrate this project" });
        await flush();
        await fireEvent.click(screen.getByRole("button", { name: "Check again" }));
        await flush();
        expect(screen.getByText("This is still the earlier Studio's project: your agent's report says what it got to.")).toBeTruthy();
        expect(p.calls.at(-1)).toEqual({ name: "legacy_project_state", args: { repoDir: "/r", recheck: true } });
    });
});

describe("the notices", () => {
    it("a tab the program refuses an event stream says it does not follow live changes, until it has one again", async () => {
        let told: ((state: StreamState) => void) | null = null;
        useTransport({
            ...fakeTransport(fakeProgram({ resource_caps_status: { capped: true } })),
            onStreamState: (cb: (state: StreamState) => void) => {
                told = cb;
                cb("connecting");
                return () => {};
            },
        });
        render(Notices);
        await flush();
        const text = "This tab is not following live changes. It keeps trying to reconnect.";
        expect(screen.queryByText(text)).toBeNull();
        told!("refused");
        await flush();
        expect(screen.getByRole("status", { name: "Live changes" }).textContent).toContain(text);
        told!("live");
        await flush();
        expect(screen.queryByText(text)).toBeNull();
    });
});
