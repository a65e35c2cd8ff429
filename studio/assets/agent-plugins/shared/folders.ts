// The questions a run waits on and the checklist of folders a run went without, worded and
// ordered as the program's own window words them. Pure data and text.
import type { PermissionQuestion, QuestionAnswer, RunState, Unanswered } from "./model.ts";

export type { QuestionAnswer } from "./model.ts";

// A question of read_questions: the folder question a run waits on, by its request.
export interface Question {
  requestId: string;
  question: PermissionQuestion;
}

export const FILTER_ABOVE = 8;
export const SHOWN_CALLS = 3;
export const VISIBLE_FOLDERS = 4;

export const ANSWERS: ReadonlyArray<{ answer: QuestionAnswer; label: string }> = [
  { answer: "once", label: "Allow this folder for this session" },
  { answer: "run", label: "Allow all commands in this session" },
  { answer: "reject", label: "Decline this folder for this session" },
];

export const DECLINED_NOTE = "Unchecked folders stay declined for that run.";

export function answersFor(choices: readonly string[]): Array<{ answer: QuestionAnswer; label: string }> {
  return ANSWERS.filter((a) => choices.includes(a.answer));
}

export function unansweredOf(run: RunState): Unanswered[] {
  return run.retriedBy ? [] : (run.unanswered ?? []);
}

export function latestSkipped(runs: RunState[]): { runId: string; unanswered: Unanswered[] } | undefined {
  const newest = [...runs].sort((a, b) => b.createdAt - a.createdAt);
  for (const run of newest) {
    if (run.status === "running" || run.status === "paused") continue;
    const unanswered = unansweredOf(run);
    if (unanswered.length > 0) return { runId: run.runId, unanswered };
  }
  return undefined;
}

export function skippedLine(list: Unanswered[]): string {
  const folders = list.map((u) => u.folder).join(", ");
  return list.length === 1 ? `Skipped 1 folder (${folders}) because nobody answered` : `Skipped ${list.length} folders (${folders}) because nobody answered`;
}

export function skippedNotice(list: Unanswered[]): string {
  if (list.length === 0) return "";
  return (
    skippedLine(list) +
    ", so those calls were refused. Tell the user which folders. Only the user can allow them and run the steps again, from the Tavix pane or the Studio window; never retry with folders yourself."
  );
}

export function matching(list: Unanswered[], filter: string): Unanswered[] {
  const wanted = filter.toLowerCase();
  return list.filter((u) => u.folder.toLowerCase().includes(wanted));
}

export function moved(cursor: number, by: number, count: number): number {
  if (count === 0) return 0;
  return Math.min(count - 1, Math.max(0, cursor + by));
}

export function inView(top: number, cursor: number, count: number): number {
  const lastTop = Math.max(0, count - VISIBLE_FOLDERS);
  let first = top;
  if (cursor < first) first = cursor;
  if (cursor >= first + VISIBLE_FOLDERS) first = cursor - VISIBLE_FOLDERS + 1;
  return Math.min(lastTop, Math.max(0, first));
}

export function positionLine(top: number, count: number, checked: number): string | undefined {
  if (count <= VISIBLE_FOLDERS) return undefined;
  return `showing ${top + 1} to ${Math.min(count, top + VISIBLE_FOLDERS)} of ${count} · ${checked} checked`;
}

export function toggled(checked: readonly string[], folder: string): string[] {
  return checked.includes(folder) ? checked.filter((f) => f !== folder) : [...checked, folder];
}

export function toggledAll(checked: readonly string[], shown: readonly string[]): string[] {
  if (shown.length > 0 && shown.every((f) => checked.includes(f))) return checked.filter((f) => !shown.includes(f));
  return [...checked, ...shown.filter((f) => !checked.includes(f))];
}

export function pickedIn(list: Unanswered[], checked: readonly string[]): string[] {
  return list.map((u) => u.folder).filter((f) => checked.includes(f));
}

export function retryLabel(n: number): string {
  if (n === 0) return "Choose folders to try again";
  return n === 1 ? "Try again with 1 folder" : `Try again with ${n} folders`;
}

export function retryToast(picked: number, listed: number): string {
  const others = picked < listed ? "; the others stay declined" : "";
  return picked === 1 ? `Trying again with 1 folder${others}.` : `Trying again with ${picked} folders${others}.`;
}

export function callsShown(entry: Unanswered): { calls: string[]; more: number } {
  const calls = entry.calls.filter((c) => c !== entry.folder);
  return { calls: calls.slice(0, SHOWN_CALLS), more: Math.max(0, calls.length - SHOWN_CALLS) };
}

export interface ChecklistRow {
  folder: string;
  checked: boolean;
  cursor: boolean;
  calls: string[];
  more: number;
}

export class FolderChecklist {
  private checked: string[] = [];
  private filterText = "";
  private cursor = 0;
  private top = 0;

  constructor(readonly list: Unanswered[]) {}

  get filterable(): boolean {
    return this.list.length > FILTER_ABOVE;
  }

  shown(): Unanswered[] {
    return matching(this.list, this.filterText);
  }

  filter(text: string): void {
    this.filterText = text;
    this.cursor = 0;
    this.top = 0;
  }

  get filterValue(): string {
    return this.filterText;
  }

  move(by: number): void {
    const count = this.shown().length;
    this.cursor = moved(this.cursor, by, count);
    this.top = inView(this.top, this.cursor, count);
  }

  toggle(): void {
    const entry = this.shown()[this.cursor];
    if (entry) this.checked = toggled(this.checked, entry.folder);
  }

  toggleAllShown(): void {
    this.checked = toggledAll(
      this.checked,
      this.shown().map((u) => u.folder),
    );
  }

  picked(): string[] {
    return pickedIn(this.list, this.checked);
  }

  rows(): ChecklistRow[] {
    return this.shown()
      .slice(this.top, this.top + VISIBLE_FOLDERS)
      .map((entry, at) => ({
        folder: entry.folder,
        checked: this.checked.includes(entry.folder),
        cursor: this.top + at === this.cursor,
        ...callsShown(entry),
      }));
  }

  position(): string | undefined {
    return positionLine(this.top, this.shown().length, this.checked.length);
  }

  retryLabel(): string {
    return retryLabel(this.picked().length);
  }
}
