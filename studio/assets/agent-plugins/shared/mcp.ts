// A stdio MCP client that starts the program's `tavix-studio mcp` entry from the agent's own
// configuration, one session per project folder.
import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { readFile } from "node:fs/promises";
import { join, resolve } from "node:path";
import { abortError, StudioCallError } from "./errors.ts";

export const INITIALIZE_WAIT_MS = 30_000;
export const TOOL_LIST_WAIT_MS = 5_000;
export const DEFAULT_CALL_WAIT_MS = 30_000;
export const LIMIT_GRACE_MS = 10_000;
export const PROTOCOL_VERSION = "2025-06-18";
export const CLIENT_VERSION = "1";
export const SERVER_NAME = "tavix-studio";
export const META_NEXT_STEP = "tavix.studio/nextStep";
export const META_FAILURE_CLASS = "tavix.studio/failureClass";
export const META_TIME_LIMIT = "tavix.studio/timeLimitMs";

export interface StdioServer {
  command: string;
  args?: string[];
  env?: Record<string, string>;
  cwd?: string;
}

export type ServerConfig = (projectDir: string) => Promise<StdioServer>;

export interface CallToolOptions {
  signal?: AbortSignal;
  onProgress?: (line: string) => void;
  model?: string;
  timeoutMs?: number;
}

type Json = unknown;
type JsonObject = Record<string, unknown>;

function isObject(value: unknown): value is JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

async function readJson(path: string): Promise<unknown> {
  return JSON.parse(await readFile(path, "utf8"));
}

export const piServer: ServerConfig = async (projectDir) => {
  const config = await readJson(join(projectDir, ".pi", "mcp.json"));
  const servers = isObject(config) ? config.mcpServers : undefined;
  const entry = isObject(servers) ? servers[SERVER_NAME] : undefined;
  if (!isObject(entry) || typeof entry.command !== "string") {
    throw new Error("Tavix Studio is not connected. Run tavix-studio connect pi, then start a new Pi session.");
  }
  return entry as unknown as StdioServer;
};

export const opencodeServer: ServerConfig = async (projectDir) => {
  const config = await readJson(join(projectDir, "opencode.json"));
  const mcp = isObject(config) ? config.mcp : undefined;
  const nested = isObject(mcp) && isObject(mcp.servers) ? mcp.servers[SERVER_NAME] : undefined;
  const entry = nested ?? (isObject(mcp) ? mcp[SERVER_NAME] : undefined);
  const command = isObject(entry) && entry.type === "local" && Array.isArray(entry.command) ? entry.command : [];
  if (!isObject(entry) || command.length === 0 || typeof command[0] !== "string") {
    throw new Error("Tavix Studio is not connected. Run tavix-studio connect opencode, then start a new OpenCode session.");
  }
  const server: StdioServer = { command: command[0], args: command.slice(1).map(String) };
  if (isObject(entry.environment)) server.env = entry.environment as Record<string, string>;
  if (typeof entry.cwd === "string") server.cwd = entry.cwd;
  return server;
};

// The listed limits of a `tools/list` result: tool name -> milliseconds.
export function listedLimits(result: unknown): Map<string, number> {
  const limits = new Map<string, number>();
  const tools = isObject(result) && Array.isArray(result.tools) ? result.tools : [];
  for (const tool of tools) {
    if (!isObject(tool) || typeof tool.name !== "string" || !isObject(tool._meta)) continue;
    const limit = tool._meta[META_TIME_LIMIT];
    if (typeof limit === "number" && Number.isFinite(limit)) limits.set(tool.name, limit);
  }
  return limits;
}

// How long a call waits: past the operator's own limit, so its time-out answer and hint arrive first.
export function clientTimeoutMs(limits: Map<string, number>, tool: string, graceMs = LIMIT_GRACE_MS): number {
  const limit = limits.get(tool);
  return limit === undefined ? DEFAULT_CALL_WAIT_MS : limit + graceMs;
}

interface Waiting {
  resolve: (value: Json) => void;
  reject: (error: unknown) => void;
  progressToken?: string;
  onProgress?: (line: string) => void;
}

export class McpSession {
  private readonly child: ChildProcessWithoutNullStreams;
  private readonly waiting = new Map<number, Waiting>();
  private nextId = 1;
  private buffer = "";
  private stderr = "";
  closed = false;
  limits = new Map<string, number>();

  private constructor(child: ChildProcessWithoutNullStreams) {
    this.child = child;
    child.stdout.setEncoding("utf8");
    child.stderr.setEncoding("utf8");
    child.stdout.on("data", (chunk: string) => this.receive(chunk));
    child.stderr.on("data", (chunk: string) => {
      this.stderr += chunk;
    });
    child.on("error", (error) => this.end(error.message));
    child.on("exit", (code) => this.end(this.stderr.trim() || `Tavix Studio MCP exited with code ${code}`));
    child.stdin.on("error", () => {});
  }

  static async connect(projectDir: string, config: ServerConfig, clientName: string): Promise<McpSession> {
    const server = await config(projectDir);
    const child = spawn(server.command, server.args ?? [], {
      cwd: server.cwd ? resolve(projectDir, server.cwd) : projectDir,
      env: { ...process.env, ...(server.env ?? {}) },
      stdio: ["pipe", "pipe", "pipe"],
    });
    const session = new McpSession(child);
    try {
      await session.request(
        "initialize",
        { protocolVersion: PROTOCOL_VERSION, capabilities: {}, clientInfo: { name: clientName, version: CLIENT_VERSION } },
        INITIALIZE_WAIT_MS,
        "initialize",
      );
    } catch (error) {
      session.close();
      throw error;
    }
    session.notify("notifications/initialized", {});
    try {
      session.limits = listedLimits(await session.request("tools/list", {}, TOOL_LIST_WAIT_MS, "tools/list"));
    } catch {
      // Without the list every call waits the default time.
    }
    return session;
  }

  private send(message: JsonObject): void {
    if (this.closed) return;
    this.child.stdin.write(`${JSON.stringify({ jsonrpc: "2.0", ...message })}\n`);
  }

  notify(method: string, params: JsonObject): void {
    this.send({ method, params });
  }

  private receive(chunk: string): void {
    this.buffer += chunk;
    let newline: number;
    while ((newline = this.buffer.indexOf("\n")) >= 0) {
      const line = this.buffer.slice(0, newline).trim();
      this.buffer = this.buffer.slice(newline + 1);
      if (!line) continue;
      let message: unknown;
      try {
        message = JSON.parse(line);
      } catch {
        continue;
      }
      if (isObject(message)) this.dispatch(message);
    }
  }

  private dispatch(message: JsonObject): void {
    if (message.method === "notifications/progress" && isObject(message.params)) {
      const params = message.params;
      for (const waiting of this.waiting.values()) {
        if (waiting.progressToken === undefined || waiting.progressToken !== params.progressToken) continue;
        let line = "Working";
        if (typeof params.message === "string") line = params.message;
        else if (params.progress !== undefined)
          line = params.total !== undefined ? `Progress ${params.progress}/${params.total}` : `Progress ${params.progress}`;
        waiting.onProgress?.(line);
      }
      return;
    }
    if (typeof message.id !== "number") return;
    const waiting = this.waiting.get(message.id);
    if (!waiting) return;
    this.waiting.delete(message.id);
    if (isObject(message.error)) {
      const error = message.error;
      const words = typeof error.message === "string" ? error.message : "MCP request failed";
      const hint = isObject(error.data) ? error.data.nextStep : undefined;
      waiting.reject(new StudioCallError(words, hint));
    } else {
      waiting.resolve(message.result);
    }
  }

  request(method: string, params: JsonObject, waitMs: number, label: string, options: CallToolOptions = {}): Promise<Json> {
    if (this.closed) return Promise.reject(new Error(this.stderr.trim() || "Tavix Studio MCP session is closed"));
    const id = this.nextId++;
    let sent = params;
    let progressToken: string | undefined;
    if (options.onProgress) {
      progressToken = `tavix-${process.pid}-${id}`;
      const meta = isObject(params._meta) ? params._meta : {};
      sent = { ...params, _meta: { ...meta, progressToken } };
    }
    return new Promise<Json>((resolvePromise, rejectPromise) => {
      let settled = false;
      const signal = options.signal;
      const finish = (action: () => void) => {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        signal?.removeEventListener("abort", onAbort);
        this.waiting.delete(id);
        action();
      };
      const cancel = (reason: string) => this.notify("notifications/cancelled", { requestId: id, reason });
      const onAbort = () =>
        finish(() => {
          cancel("The agent session cancelled the request");
          rejectPromise(abortError("The MCP request was cancelled."));
        });
      const timer = setTimeout(
        () =>
          finish(() => {
            cancel(`${label} timed out`);
            rejectPromise(new Error(`${label} timed out`));
          }),
        waitMs,
      );
      this.waiting.set(id, {
        resolve: (value) => finish(() => resolvePromise(value)),
        reject: (error) => finish(() => rejectPromise(error)),
        progressToken,
        onProgress: options.onProgress,
      });
      if (signal?.aborted) {
        // Sent and withdrawn at once, so the program sees the same pair as a late abort.
        this.send({ id, method, params: sent });
        onAbort();
        return;
      }
      signal?.addEventListener("abort", onAbort, { once: true });
      this.send({ id, method, params: sent });
    });
  }

  async callTool(name: string, args: JsonObject, options: CallToolOptions = {}, graceMs = LIMIT_GRACE_MS): Promise<Json> {
    const waitMs = options.timeoutMs ?? clientTimeoutMs(this.limits, name, graceMs);
    const sentArgs = options.model !== undefined ? { ...args, _model: options.model } : args;
    const result = await this.request("tools/call", { name, arguments: sentArgs }, waitMs, name, options);
    const content = isObject(result) && Array.isArray(result.content) ? result.content : [];
    const text = content
      .filter((block): block is JsonObject => isObject(block) && block.type === "text" && typeof block.text === "string")
      .map((block) => block.text as string)
      .join("");
    if (isObject(result) && result.isError) {
      const meta = isObject(result._meta) ? result._meta : {};
      throw new StudioCallError(text || `${name} failed`, meta[META_NEXT_STEP], meta[META_FAILURE_CLASS]);
    }
    return JSON.parse(text);
  }

  private end(words: string): void {
    if (this.closed) return;
    this.closed = true;
    const error = new Error(words);
    for (const waiting of [...this.waiting.values()]) waiting.reject(error);
    this.waiting.clear();
  }

  close(): void {
    for (const [id, waiting] of [...this.waiting.entries()]) {
      this.notify("notifications/cancelled", { requestId: id, reason: "The agent session cancelled the request" });
      waiting.reject(abortError("The MCP request was cancelled."));
    }
    this.waiting.clear();
    this.closed = true;
    this.child.stdin.end();
    this.child.kill();
  }
}

export interface McpClient {
  callTool(projectDir: string, tool: string, args: JsonObject, options?: CallToolOptions): Promise<Json>;
  close(projectDir?: string): void;
}

export function mcpClient(config: ServerConfig, clientName: string, clientOptions: { limitGraceMs?: number } = {}): McpClient {
  const sessions = new Map<string, Promise<McpSession>>();

  const sessionFor = async (projectDir: string): Promise<McpSession> => {
    let pending = sessions.get(projectDir);
    if (pending) {
      const session = await pending.catch(() => undefined);
      if (session && !session.closed) return session;
      if (sessions.get(projectDir) === pending) sessions.delete(projectDir);
    }
    pending = McpSession.connect(projectDir, config, clientName);
    sessions.set(projectDir, pending);
    try {
      return await pending;
    } catch (error) {
      if (sessions.get(projectDir) === pending) sessions.delete(projectDir);
      throw error;
    }
  };

  return {
    async callTool(projectDir, tool, args, options = {}) {
      const session = await sessionFor(projectDir);
      try {
        return await session.callTool(tool, args, options, clientOptions.limitGraceMs ?? LIMIT_GRACE_MS);
      } catch (error) {
        if (session.closed && sessions.has(projectDir)) {
          const current = await sessions.get(projectDir)!.catch(() => undefined);
          if (current === session) sessions.delete(projectDir);
        }
        throw error;
      }
    },
    close(projectDir) {
      const folders = projectDir === undefined ? [...sessions.keys()] : [projectDir];
      for (const folder of folders) {
        const pending = sessions.get(folder);
        sessions.delete(folder);
        pending?.then((session) => session.close()).catch(() => {});
      }
    },
  };
}
