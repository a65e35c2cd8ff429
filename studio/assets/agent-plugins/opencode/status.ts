// The prompt footer's status line.
import { runStatus, type RunState } from "./shared/model.ts";

export interface FooterStatus {
  tone: "error" | "running" | "success" | "plain";
  text: string;
}

export function footerStatus(runs: RunState[], lastEdit: string | undefined, now: number): FooterStatus | undefined {
  const line = runStatus(runs, now);
  if (line) return line;
  return lastEdit ? { tone: "plain", text: lastEdit } : undefined;
}

// The paths an edit tool names: `path` of edit and write, the file lines of a patch.
export function editedPaths(tool: string, args: Record<string, unknown>): string[] {
  if ((tool === "edit" || tool === "write") && typeof args.path === "string") return [args.path];
  if (tool === "patch" && typeof args.patchText === "string") {
    const out: string[] = [];
    for (const line of args.patchText.split("\n")) {
      for (const head of ["*** Add File: ", "*** Update File: ", "*** Delete File: "]) {
        if (line.startsWith(head)) out.push(line.slice(head.length).trim());
      }
    }
    return out;
  }
  return [];
}

export function relativeTo(projectDir: string, path: string): string {
  return path.startsWith(`${projectDir}/`) ? path.slice(projectDir.length + 1) : path;
}
