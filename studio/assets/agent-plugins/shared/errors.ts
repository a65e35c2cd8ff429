// How a failed operator call reads: the words the agent sees, the next step that ends them
// ("\nNext: ..."), and the failure class the words start with ("[timed_out] ...").

export const HINT_LINE = "\nNext: ";
const CLASS_TAG = /^\[([a-z_]+)\] /;

export class StudioCallError extends Error {
  readonly hint?: string;
  readonly failureClass?: string;

  constructor(message: string, hint?: unknown, failureClass?: unknown) {
    super(message);
    this.name = "StudioCallError";
    // A hint is kept only when it really is the end of the words.
    if (typeof hint === "string" && message.endsWith(HINT_LINE + hint)) this.hint = hint;
    this.failureClass = typeof failureClass === "string" ? failureClass : CLASS_TAG.exec(message)?.[1];
  }
}

export function hintIn(text: string): string | undefined {
  if (!CLASS_TAG.test(text)) return undefined;
  const at = text.lastIndexOf(HINT_LINE);
  if (at < 0) return undefined;
  const hint = text.slice(at + HINT_LINE.length);
  return hint.includes("\n") ? undefined : hint;
}

export function isTimedOut(error: unknown): boolean {
  return error instanceof StudioCallError && error.failureClass === "timed_out";
}

export function withoutHint(error: unknown): string {
  if (error instanceof StudioCallError && error.hint !== undefined) {
    return error.message.slice(0, error.message.length - HINT_LINE.length - error.hint.length);
  }
  if (error instanceof Error) return error.message;
  return String(error);
}

export function abortError(message: string): Error {
  const error = new Error(message);
  error.name = "AbortError";
  return error;
}

export function isAbort(error: unknown): boolean {
  return error instanceof Error && error.name === "AbortError";
}
