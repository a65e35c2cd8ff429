// The dashboard panel as pure state, key handling and coloured lines: the shared dashboard
// pane (shared/model.ts) with the folders view inside it, opened by `s` from anywhere.
import {
  initialPane as sharedInitialPane,
  paneKey as sharedPaneKey,
  paneLines as sharedPaneLines,
  type PaneAction as DashboardAction,
  type PaneData,
  type PaneState as DashboardState,
} from "./shared/model.ts";
import { latestSkipped } from "./shared/folders.ts";
import { closedFolders, foldersKey, foldersLines, synced, type FoldersAction, type FoldersState } from "./folders-pane.ts";

export { fitted, WIDE_PANE as WIDE_PANEL, type Line, type PaneData } from "./shared/model.ts";

export interface PaneState extends DashboardState {
  folders: FoldersState;
}

export type PaneAction = Exclude<DashboardAction, { kind: "folders" }> | FoldersAction;

export function initialPane(): PaneState {
  return { ...sharedInitialPane(), folders: closedFolders() };
}

export function paneKey(data: PaneData, state: PaneState, key: string): { state: PaneState; action?: PaneAction } {
  const questions = data.questions ?? [];
  if (state.folders.open) {
    const next = foldersKey(synced(state.folders, data.runs), questions, key);
    return { state: { ...state, folders: next.state }, action: next.action };
  }
  if (key === "s" && (questions.length > 0 || latestSkipped(data.runs) !== undefined))
    return { state: { ...state, folders: synced({ ...state.folders, open: true }, data.runs) } };
  const next = sharedPaneKey(data, state, key);
  const action = next.action?.kind === "folders" ? undefined : (next.action as PaneAction | undefined);
  return { state: { ...next.state, folders: state.folders }, action };
}

export function paneLines(data: PaneData, state: PaneState, width: number) {
  if (state.folders.open) return foldersLines(synced(state.folders, data.runs), data.questions ?? []);
  return sharedPaneLines(data, state, width, "opencode");
}
