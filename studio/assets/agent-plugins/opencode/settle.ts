// Single-flight actions of the panel: a dispute settlement, an answer per request, a retry.
import { withoutHint } from "./shared/errors.ts";
import type { StudioApi } from "./shared/api.ts";
import type { DisputeChoice } from "./shared/model.ts";
import { retryToast } from "./shared/folders.ts";

export const QUESTION_GONE = "That question is gone: it was answered in Studio or another terminal, or nobody answered in time.";

export interface Toasts {
  toast(message: string, variant: "info" | "success" | "warning" | "error"): void;
}

export function settler(api: StudioApi, toasts: Toasts, reload: () => Promise<void>) {
  let settling = false;
  const answering = new Set<string>();
  let retrying = false;
  return {
    async settle(issue: string, keep: DisputeChoice): Promise<void> {
      if (settling) return;
      settling = true;
      try {
        await api.settleDispute(issue, keep);
        toasts.toast(keep === "earlier" ? "Kept as a bug." : "Accepted the new verdict.", "success");
      } catch (error) {
        toasts.toast(withoutHint(error), "error");
      } finally {
        settling = false;
        await reload();
      }
    },
    async answer(requestId: string, answer: "once" | "run" | "reject"): Promise<void> {
      if (answering.has(requestId)) return;
      answering.add(requestId);
      try {
        toasts.toast((await api.answer(requestId, answer)) ? "Answered." : QUESTION_GONE, "info");
      } catch (error) {
        toasts.toast(withoutHint(error), "error");
      } finally {
        answering.delete(requestId);
        await reload();
      }
    },
    async retry(runId: string, folders: string[], listed: number | undefined): Promise<boolean> {
      if (retrying) return false;
      retrying = true;
      try {
        await api.retryWithFolders(runId, folders);
        toasts.toast(retryToast(folders.length, listed ?? folders.length), "success");
        return true;
      } catch (error) {
        toasts.toast(withoutHint(error), "error");
        return false;
      } finally {
        retrying = false;
        await reload();
      }
    },
  };
}
