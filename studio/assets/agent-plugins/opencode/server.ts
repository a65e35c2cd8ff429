// The server part of the OpenCode plug-in: the run tools for the model's sessions.
import { studioApi, type StartTool } from "./shared/api.ts";
import { mcpClient, opencodeServer } from "./shared/mcp.ts";
import { RUN_TOOLS, runTools } from "./runs.ts";

// The part of OpenCode's server plug-in interface this plug-in uses.
export interface ServerInput {
  directory: string;
  client: {
    session: {
      get(options: { path: { id: string } }): Promise<{ data?: { model?: { id?: string } } }>;
      prompt(options: { path: { id: string }; body: { parts: Array<{ type: "text"; text: string }>; delivery?: "queue" } }): Promise<unknown>;
    };
  };
}

export interface ToolContext {
  sessionID: string;
}

export const id = "tavix-studio";

export async function server(input: ServerInput) {
  const client = mcpClient(opencodeServer, "tavix-studio-opencode");
  const apiFor = (model: string | undefined) => studioApi((tool, args, options) => client.callTool(input.directory, tool, args, { ...options, model }));
  const tools = runTools(apiFor, async (sessionId, text) => {
    await input.client.session.prompt({ path: { id: sessionId }, body: { parts: [{ type: "text", text }], delivery: "queue" } });
  });
  const modelOf = async (sessionId: string): Promise<string | undefined> => {
    try {
      return (await input.client.session.get({ path: { id: sessionId } })).data?.model?.id;
    } catch {
      return undefined;
    }
  };
  const tool: Record<string, unknown> = {};
  for (const [name, spec] of Object.entries(RUN_TOOLS)) {
    if (!spec) continue;
    tool[name] = {
      description: spec.description,
      parameters: spec.parameters,
      async execute(args: Record<string, unknown>, context: ToolContext) {
        return { content: await tools.execute(name as StartTool | "cancel_run", args, context.sessionID, await modelOf(context.sessionID)) };
      },
    };
  }
  return {
    tool,
    async dispose() {
      await tools.unload(apiFor(undefined));
      client.close();
    },
  };
}

export default { id, server };
