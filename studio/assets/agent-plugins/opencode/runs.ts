// The run tools of the server part: each starts a run, answers at once, and follows the run
// so its outcome reaches the session as a queued follow-up.
import type { StudioApi, StartTool } from "./shared/api.ts";
import { isAbort } from "./shared/errors.ts";
import { skippedNotice, unansweredOf } from "./shared/folders.ts";
import { RunEndedError, runFailure, runFollowUp, waitForRun } from "./shared/wait.ts";

const strings = { type: "array", items: { type: "string" } };

// The same descriptions and input schemas as the Pi extension's tools.
export const RUN_TOOLS: Record<StartTool | "cancel_run", { description: string; parameters: Record<string, unknown> } | undefined> = {
  setup_project: {
    description: "Start Tavix Studio project setup in the background. Completion returns as a follow-up turn.",
    parameters: {
      type: "object",
      properties: {
        folders: {
          ...strings,
          minItems: 1,
          description: 'Repository-relative folders the scan reads, "" for the whole repository, in place of the folders chosen before.',
        },
      },
      required: ["folders"],
      additionalProperties: false,
    },
  },
  run_workflow: {
    description: "Start the Tavix Studio workflow in the background. Completion returns as a follow-up turn.",
    parameters: { type: "object", properties: { components: strings, skipModeling: { type: "boolean" } }, additionalProperties: false },
  },
  run_stage: {
    description: "Start one Tavix Studio stage in the background. Completion returns as a follow-up turn.",
    parameters: {
      type: "object",
      properties: { stage: { type: "string" }, component: { type: "string" }, transitions: strings, retriage: strings },
      required: ["stage", "component"],
      additionalProperties: false,
    },
  },
  cancel_run: {
    description: "Cancel one component in a Tavix Studio run, or the whole run.",
    parameters: {
      type: "object",
      properties: { runId: { type: "string" }, component: { type: "string" } },
      required: ["runId"],
      additionalProperties: false,
    },
  },
  run_state_at: undefined,
  resume_paused: undefined,
};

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
