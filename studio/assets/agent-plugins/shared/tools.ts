// The run tools the OpenCode plug-in and the Pi extension register in the agent: one description
// and input schema for each, so both agents offer them alike.
import type { StartTool } from "./api.ts";

export type RunTool = StartTool | "cancel_run";

export interface RunToolSpec {
  description: string;
  parameters: Record<string, unknown>;
}

const strings = { type: "array", items: { type: "string" } };

// The tools the plug-ins register, in the order they register them; the other start tools
// (run_state_at, resume_paused) stay the agent's raw MCP tools.
export const RUN_TOOL_SPECS = {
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
} satisfies Partial<Record<RunTool, RunToolSpec>>;

export type RegisteredRunTool = keyof typeof RUN_TOOL_SPECS;
