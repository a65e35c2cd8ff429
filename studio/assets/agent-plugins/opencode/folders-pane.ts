// The folders view inside the panel, as pure state: the oldest question waiting, or the
// checklist of the latest run that went without folders.
import { answersFor, DECLINED_NOTE, FILTER_ABOVE, FolderChecklist, latestSkipped, skippedLine, type Question, type QuestionAnswer } from "./shared/folders.ts";
import type { RunState } from "./shared/model.ts";
import type { Line } from "./pane.ts";

export interface FoldersState {
  open: boolean;
  runId?: string;
  checklist?: FolderChecklist;
  typing: boolean;
  message?: string;
}

export type FoldersAction = { kind: "answer"; requestId: string; answer: QuestionAnswer } | { kind: "retry"; runId: string; folders: string[]; listed: number };

export function closedFolders(): FoldersState {
  return { open: false, typing: false };
}

// The checks start empty whenever the latest skipped run is not the one they were made for.
export function synced(state: FoldersState, runs: RunState[]): FoldersState {
  const skipped = latestSkipped(runs);
  if (!skipped) return { ...state, runId: undefined, checklist: undefined };
  if (state.runId === skipped.runId && state.checklist) return state;
  return { ...state, runId: skipped.runId, checklist: new FolderChecklist(skipped.unanswered), message: undefined };
}

export function foldersKey(state: FoldersState, questions: Question[], key: string): { state: FoldersState; action?: FoldersAction } {
  const question = questions[0];
  if (key === "escape" && !(state.typing && !question)) return { state: { ...state, open: false, typing: false } };
  if (question) {
    const chosen = answersFor(question.question.choices)[Number(key) - 1];
    return chosen ? { state, action: { kind: "answer", requestId: question.requestId, answer: chosen.answer } } : { state };
  }
  const list = state.checklist;
  if (!list || !state.runId) return { state: { ...state, open: false } };
  if (state.typing) {
    if (key === "return" || key === "escape") return { state: { ...state, typing: false } };
    const filter = list.filterValue;
    if (key === "backspace") list.filter(filter.slice(0, -1));
    else if (key === "space") list.filter(`${filter} `);
    else if ([...key].length === 1) list.filter(filter + key);
    return { state };
  }
  switch (key) {
    case "/":
      return { state: { ...state, typing: list.list.length > FILTER_ABOVE } };
    case "up":
      list.move(-1);
      return { state };
    case "down":
      list.move(1);
      return { state };
    case "space":
      list.toggle();
      return { state };
    case "a":
      list.toggleAllShown();
      return { state };
    case "return": {
      const picked = list.picked();
      if (picked.length === 0) return { state: { ...state, message: "Check at least one folder to try again." } };
      return { state: { ...state, message: undefined }, action: { kind: "retry", runId: state.runId, folders: picked, listed: list.list.length } };
    }
    default:
      return { state };
  }
}

export function foldersLines(state: FoldersState, questions: Question[]): Line[] {
  const question = questions[0];
  if (question) {
    const q = question.question;
    const lines: Line[] = [
      [{ text: `${q.loop} ${q.scope} wants to reach outside its copy of the repository`, tone: "accent" }],
      [{ text: `Command  ${q.written}` }],
      [{ text: `Folder   ${q.folder}` }],
      [],
      ...answersFor(q.choices).map((a, i): Line => [{ text: `${i + 1}  ${a.label}` }]),
    ];
    if (questions.length > 1) lines.push([{ text: `${questions.length - 1} more waiting`, tone: "dim" }]);
    lines.push([{ text: "Press the number of an answer  [Esc] Back", tone: "dim" }]);
    return lines;
  }
  const list = state.checklist;
  if (!list) return [[{ text: "Nothing to choose." }]];
  const lines: Line[] = [[{ text: `${skippedLine(list.list)}, so its calls there were refused.`, tone: "accent" }]];
  if (state.typing || list.filterValue) lines.push([{ text: `Filter: ${list.filterValue}${state.typing ? "▏" : ""}` }]);
  lines.push([]);
  for (const row of list.rows()) {
    lines.push([{ text: `${row.cursor ? "›" : " "} ${row.checked ? "[x]" : "[ ]"} ${row.folder}` }]);
    for (const call of row.calls) lines.push([{ text: `        ${call}`, tone: "dim" }]);
    if (row.more > 0) lines.push([{ text: `        +${row.more} more`, tone: "dim" }]);
  }
  const position = list.position();
  if (position) lines.push([{ text: position, tone: "dim" }]);
  lines.push([], [{ text: list.retryLabel(), tone: "accent" }], [{ text: DECLINED_NOTE, tone: "dim" }]);
  if (state.message) lines.push([{ text: state.message, tone: "error" }]);
  const filterHelp = list.list.length > FILTER_ABOVE ? "  [/] Filter" : "";
  lines.push([{ text: `↑↓ Select  [Space] Check  [A]ll${filterHelp}  [Enter] Try again  [Esc] Back`, tone: "dim" }]);
  return lines;
}
