// The operator tools the plug-ins use, as functions over one call function.
import type { CallToolOptions } from "./mcp.ts";
import {
  readAllDashboard,
  readAllRuns,
  readContinuingSensors,
  type Dashboard,
  type DisputeChoice,
  type PipelineStatus,
  type ProjectRunsPage,
  type RunPage,
  type RunState,
} from "./model.ts";
import type { Question, QuestionAnswer } from "./folders.ts";

export type StartTool = "setup_project" | "run_workflow" | "run_stage" | "run_state_at" | "resume_paused";

export interface StartedRun {
  runId: string;
  status: "running";
}

export interface Selection {
  components?: string[];
  paths?: string[];
}

export type CallTool = (tool: string, args: Record<string, unknown>, options?: CallToolOptions) => Promise<unknown>;

const withCursor = (args: Record<string, unknown>, cursor?: string) => (cursor === undefined ? args : { ...args, cursor });

export function studioApi(call: CallTool) {
  return {
    dashboardPage: (selection: Selection = {}) => call("read_project_dashboard", { ...selection }) as Promise<Dashboard>,
    dashboard: (selection: Selection = {}) =>
      readAllDashboard((cursor) => call("read_project_dashboard", withCursor({ ...selection }, cursor)) as Promise<Dashboard>),
    runs: (): Promise<RunState[]> => readAllRuns((cursor) => call("read_project_runs", withCursor({}, cursor)) as Promise<ProjectRunsPage>),
    run: (runId: string, signal?: AbortSignal, cursor?: string) =>
      call("read_run", withCursor({ runId }, cursor), signal ? { signal } : {}) as Promise<RunPage>,
    continuingSensors: (components: string[]): Promise<PipelineStatus> =>
      readContinuingSensors((args) => call("read_pipeline_status", args) as Promise<PipelineStatus>, components),
    questions: async (): Promise<Question[]> => {
      const answer = (await call("read_questions", {})) as { questions?: Question[] };
      return answer.questions ?? [];
    },
    answer: async (requestId: string, answer: QuestionAnswer): Promise<boolean> => {
      const reply = (await call("answer_question", { requestId, answer })) as { answered?: boolean };
      return reply.answered === true;
    },
    start: (tool: StartTool, args: Record<string, unknown>, options?: CallToolOptions) => call(tool, args, options) as Promise<StartedRun>,
    cancelRun: (runId: string, component?: string) => call("cancel_run", component === undefined ? { runId } : { runId, component }),
    retryWithFolders: (runId: string, folders: string[]) => call("retry_with_folders", { runId, folders }) as Promise<{ runId: string; tool: string }>,
    settleDispute: (issue: string, keep: DisputeChoice) => call("settle_dispute", { issue, keep }),
  };
}

export type StudioApi = ReturnType<typeof studioApi>;
