// The folders pane: the question a run waits on, or the checklist of folders a run went
// without. Only the person's key presses answer or retry.
import type { StudioApi } from "./shared/api.ts";
import { withoutHint } from "./shared/errors.ts";
import { answersFor, DECLINED_NOTE, FolderChecklist, latestSkipped, skippedLine, type Question } from "./shared/folders.ts";
import type { PiContext } from "./index.ts";

export const NOTHING_WAITS = "No run waits on a folder, and none finished without one.";
export const QUESTION_GONE = "That question is gone: it was answered in Studio or another terminal, or nobody answered in time.";

export type FoldersAction =
  { kind: "close" } | { kind: "answer"; requestId: string; answer: "once" | "run" | "reject" } | { kind: "retry"; runId: string; folders: string[] };

// What one key does in the pane; pure, so the pane's rules can be tested without Pi.
export function foldersKey(
  state: { question?: Question; checklist?: FolderChecklist; runId?: string; message?: string },
  key: string,
): FoldersAction | undefined {
  if (key === "escape") return { kind: "close" };
  if (state.question) {
    const offered = answersFor(state.question.question.choices);
    const chosen = offered[Number(key) - 1];
    return chosen ? { kind: "answer", requestId: state.question.requestId, answer: chosen.answer } : undefined;
  }
  const checklist = state.checklist;
  if (!checklist || !state.runId) return undefined;
  if (key === "up") checklist.move(-1);
  else if (key === "down") checklist.move(1);
  else if (key === "space") checklist.toggle();
  else if (key === "a") checklist.toggleAllShown();
  else if (key === "enter") {
    const picked = checklist.picked();
    if (picked.length === 0) {
      state.message = "Check at least one folder to try again.";
      return undefined;
    }
    return { kind: "retry", runId: state.runId, folders: picked };
  }
  return undefined;
}

export function foldersLines(state: { question?: Question; more?: number; checklist?: FolderChecklist; runId?: string; message?: string }): string[] {
  if (state.question) {
    const q = state.question.question;
    const lines = [
      `${q.loop} ${q.scope} wants to reach outside its copy of the repository`,
      `Command  ${q.written}`,
      `Folder   ${q.folder}`,
      ...answersFor(q.choices).map((a, i) => `${i + 1}  ${a.label}`),
    ];
    if (state.more) lines.push(`${state.more} more waiting`);
    lines.push(state.question.requestId, "esc closes");
    return lines;
  }
  if (!state.checklist) return ["Nothing to choose.", "esc closes"];
  const c = state.checklist;
  const lines = [`${state.runId}: ${skippedLine(c.list)}, so its calls there were refused.`];
  if (c.filterValue) lines.push(`Filter: ${c.filterValue}`);
  for (const row of c.rows()) {
    lines.push(`${row.cursor ? "›" : " "} ${row.checked ? "[x]" : "[ ]"} ${row.folder}`);
    for (const call of row.calls) lines.push(`        ${call}`);
    if (row.more > 0) lines.push(`        +${row.more} more`);
  }
  const position = c.position();
  if (position) lines.push(position);
  lines.push(`${c.retryLabel()}  ${DECLINED_NOTE}`);
  if (state.message) lines.push(state.message);
  lines.push(`↑↓ move  space check  a all shown${c.filterable ? "  / filter" : ""}  enter try again  esc closes`);
  return lines;
}

export async function openFoldersPane(
  ctx: PiContext,
  api: StudioApi,
  onRetry: (retried: { runId: string; tool: string }, picked: number, listed: number) => void,
): Promise<void> {
  for (;;) {
    let questions: Question[] = [];
    try {
      questions = await api.questions();
    } catch {
      questions = [];
    }
    let skipped: ReturnType<typeof latestSkipped>;
    try {
      skipped = latestSkipped(await api.runs());
    } catch (error) {
      ctx.ui.notify(withoutHint(error), "error");
      return;
    }
    if (questions.length === 0 && !skipped) {
      ctx.ui.notify(NOTHING_WAITS);
      return;
    }
    const state = {
      question: questions[0],
      more: questions.length - 1,
      checklist: skipped ? new FolderChecklist(skipped.unanswered) : undefined,
      runId: skipped?.runId,
      message: undefined as string | undefined,
    };
    const action = await ctx.ui.custom<FoldersAction>((done) => ({
      lines: () => foldersLines(state),
      key: (key: string) => {
        const next = foldersKey(state, key);
        if (next) done(next);
      },
    }));
    try {
      if (action.kind === "close") return;
      if (action.kind === "answer") {
        if (!(await api.answer(action.requestId, action.answer))) ctx.ui.notify(QUESTION_GONE);
        continue;
      }
      const retried = await api.retryWithFolders(action.runId, action.folders);
      onRetry(retried, action.folders.length, state.checklist?.list.length ?? action.folders.length);
      return;
    } catch (error) {
      ctx.ui.notify(withoutHint(error), "error");
      return;
    }
  }
}
