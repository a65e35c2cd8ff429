// A stand-in for Pi's extension interface that records what the extension registers and
// shows, and an in-memory MCP client answering from a table of tool handlers.
import type { McpClient } from "./shared/mcp.ts";
import type { PiApi, PiContext, PiTool } from "./index.ts";

export type Handler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export function fakeClient(handlers: Record<string, Handler>) {
  const calls: Array<{ tool: string; args: Record<string, unknown>; model?: string }> = [];
  const client: McpClient = {
    async callTool(_dir, tool, args, options = {}) {
      calls.push({ tool, args, model: options.model });
      const handler = handlers[tool];
      if (!handler) throw new Error(`${tool} is not answered here`);
      return handler(args);
    },
    close() {},
  };
  return { client, calls };
}

// Each pane shown gets the next list of key presses; its first drawing is kept.
export interface PaneScript {
  keys: string[][];
  drawn: string[][];
}

export function fakePi(activeTools: string[] = [], panes: PaneScript = { keys: [], drawn: [] }) {
  const tools = new Map<string, PiTool>();
  const commands = new Map<string, (args: string, ctx: PiContext) => Promise<void>>();
  // Each handler takes its own event's record; the tests send each the record it reads.
  const handlers = new Map<string, Array<(event: never, ctx: PiContext) => unknown>>();
  const messages: Array<{ message: { customType: string; content: string }; options?: unknown }> = [];
  const userMessages: string[] = [];
  const notices: Array<[string, string | undefined]> = [];
  const statuses: Array<string | undefined> = [];
  let active = [...activeTools];
  const messageWaiters: Array<() => void> = [];
  const api: PiApi = {
    registerTool: (tool) => void tools.set(tool.name, tool),
    registerCommand: (name, command) => void commands.set(name, command.handler),
    on: (event: string, handler: (event: never, ctx: PiContext) => unknown) => void handlers.set(event, [...(handlers.get(event) ?? []), handler]),
    sendMessage: (message, options) => {
      messages.push({ message, options });
      messageWaiters.splice(0).forEach((wake) => wake());
    },
    sendUserMessage: (text) => void userMessages.push(text),
    getActiveTools: () => [...active],
    setActiveTools: (names) => {
      active = [...names];
    },
  };
  const ctx: PiContext = {
    cwd: "/project",
    model: { id: "model-1" },
    ui: {
      setStatus: (_key, text) => void statuses.push(text),
      setWidget: () => {},
      notify: (message, level) => void notices.push([message, level]),
      input: async () => undefined,
      custom: async <T>(render: (done: (value: T) => void) => unknown) => {
        const keys = panes.keys.shift();
        if (!keys) throw new Error("no pane scripted");
        return new Promise<T>((resolve) => {
          let settled = false;
          const pane = render((value) => {
            settled = true;
            resolve(value);
          }) as { lines(width: number): string[]; key(key: string): void };
          panes.drawn.push(pane.lines(120));
          for (const key of keys) if (!settled) pane.key(key);
        });
      },
    },
  };
  return {
    api,
    ctx,
    tools,
    commands,
    messages,
    userMessages,
    notices,
    statuses,
    active: () => active,
    emit: async (event: string, payload: unknown = {}) => {
      for (const handler of handlers.get(event) ?? []) await handler(payload as never, ctx);
    },
    nextMessage: () => new Promise<void>((resolve) => messageWaiters.push(resolve)),
  };
}

// A git runner that knows no base and tracks every path.
export const noBaseGit = () => async (args: string[]) => {
  if (args[0] === "ls-files") return args[args.length - 1] ?? "";
  throw new Error(`git ${args[0]} failed`);
};
