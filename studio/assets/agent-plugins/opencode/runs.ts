// The run tools of the server part: each starts a run, answers at once, and follows the run
// so its outcome reaches the session as a queued follow-up.
import type { StudioApi, StartTool } from "./shared/api.ts";
import { isAbort } from "./shared/errors.ts";
import { skippedNotice, unansweredOf } from "./shared/folders.ts";
import { RUN_TOOL_SPECS, type RunTool, type RunToolSpec } from "./shared/tools.ts";
import { RunEndedError, runFailure, runFollowUp, waitForRun } from "./shared/wait.ts";

// The Pi extension registers the same descriptions and input schemas (shared/tools.ts).
export const RUN_TOOLS: Record<RunTool, RunToolSpec | undefined> = { ...RUN_TOOL_SPECS, run_state_at: undefined, resume_paused: undefined };

export type Deliver = (sessionId: string, text: string) => Promise<void>;

export function runTools(apiFor: (model: string | undefined) => StudioApi, deliver: Deliver) {
  const followed = new Map<string, AbortController>();

  const follow = (api: StudioApi, sessionId: string, runId: string, tool: string) => {
    const controller = new AbortController();
    followed.set(runId, controller);
    const done = waitForRun(api.run, runId, controller.signal)
      .then((run) => deliver(sessionId, runFollowUp(run, runId, tool)))
      .catch((error: unknown) => {
        if (controller.signal.aborted || isAbort(error)) return;
        const notice = error instanceof RunEndedError ? skippedNotice(unansweredOf(error.run)) : "";
        return deliver(sessionId, [runFailure(runId, tool, error), notice].filter(Boolean).join(" "));
      })
      .catch(() => {})
      .finally(() => {
        if (followed.get(runId) === controller) followed.delete(runId);
      });
    return done;
  };

  return {
    followed,
    async execute(tool: StartTool | "cancel_run", args: Record<string, unknown>, sessionId: string, model: string | undefined) {
      const api = apiFor(model);
      if (tool === "cancel_run") {
        const runId = String(args.runId);
        const component = typeof args.component === "string" ? args.component : undefined;
        const answer = await api.cancelRun(runId, component);
        if (component === undefined) followed.get(runId)?.abort();
        return JSON.stringify(answer);
      }
      const started = await api.start(tool, args);
      void follow(api, sessionId, started.runId, tool);
      return JSON.stringify(started);
    },
    async unload(api: StudioApi) {
      for (const [runId, controller] of [...followed]) {
        controller.abort();
        await api.cancelRun(runId).catch(() => {});
      }
      followed.clear();
    },
  };
}
