// Following a started run to its end, and the follow-up text the agent gets for it.
import { abortError, withoutHint } from "./errors.ts";
import { isTimedOut } from "./errors.ts";
import { skippedNotice, unansweredOf } from "./folders.ts";
import { finishedRun, readAllRunPages, runScopes, type RunPage, type RunState } from "./model.ts";

export const POLL_MS = 1_000;

export class RunEndedError extends Error {
  constructor(
    message: string,
    readonly run: RunState,
  ) {
    super(message);
    this.name = "RunEndedError";
  }
}

export type ReadRun = (runId: string, signal?: AbortSignal, cursor?: string) => Promise<RunPage>;

function pause(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    if (signal?.aborted) return resolve();
    const timer = setTimeout(done, ms);
    function done() {
      clearTimeout(timer);
      signal?.removeEventListener("abort", done);
      resolve();
    }
    signal?.addEventListener("abort", done, { once: true });
  });
}

function failedMessage(run: RunState): string {
  const failed = runScopes(run).find((scope) => scope.status === "failed");
  return failed?.message || run.message;
}

export async function waitForRun(read: ReadRun, runId: string, signal?: AbortSignal, onPoll?: (page: RunPage) => void): Promise<RunState> {
  while (!signal?.aborted) {
    let page: RunPage;
    try {
      page = await read(runId, signal);
    } catch (error) {
      if (!isTimedOut(error)) throw error;
      await pause(POLL_MS, signal);
      continue;
    }
    onPoll?.(page);
    if (page.status === "running") {
      await pause(POLL_MS, signal);
      continue;
    }
    // A page without a cursor holds the whole run; otherwise the run is read again from its start.
    let whole: RunState;
    if (page.nextCursor === undefined) whole = finishedRun(page);
    else
      try {
        whole = await readAllRunPages((cursor) => read(runId, signal, cursor));
      } catch {
        await pause(POLL_MS, signal);
        continue;
      }
    switch (whole.status) {
      case "completed":
      case "paused":
        return whole;
      case "failed":
      case "partial":
        throw new RunEndedError(failedMessage(whole), whole);
      case "cancelled":
        throw abortError("The Tavix Studio run was cancelled.");
    }
    await pause(POLL_MS, signal);
  }
  throw abortError("The Tavix Studio run was cancelled.");
}

export function runFailure(runId: string, tool: string, error: unknown): string {
  if (error instanceof RunEndedError)
    return `Tavix Studio run ${runId} from ${tool} failed: ${error.message}. Analyze the failure and decide whether retrying is useful.`;
  return `Tavix Studio could not follow run ${runId} from ${tool}: ${withoutHint(error)}. The run may still be going: read it with read_run before starting it again.`;
}

export function runFollowUp(run: RunState, runId: string, tool: string): string {
  if (run.status === "paused")
    return `Tavix Studio run ${runId} from ${tool} paused: ${run.message} Tell the user what paused and why, and continue it only when they say to.`;
  const text = `Tavix Studio ${run.status} ${runId} from ${tool}. Read the affected component summaries and continue the current workflow.`;
  const notice = skippedNotice(unansweredOf(run));
  return notice ? `${text} ${notice}` : text;
}
