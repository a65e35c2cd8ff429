// The stores behind the notices and the run-question dock.
import { derived, get, readable, writable } from "svelte/store";
import { api, type Api } from "./api";
import type { AgentQuestion } from "./generated/command_answers";
import type { PermissionAnswer } from "./generated/wire";
import { onAgentAsking, onUsageWarning } from "./events";
import { readStanding, type Standing } from "./guards";
import { currentQuestions, keepPlaces, type Question } from "./noticesModel";
import { readKeySet, writeKeySet } from "./storage";
import { tasks } from "./tasks";
import { onStreamState } from "./transport";

export const agentAsking = writable<AgentQuestion[]>([]);
export const DISMISSED_ALERTS_KEY = "tavix-studio.account-alerts-dismissed";
export const dismissedAlerts = writable<Set<string>>(readKeySet(DISMISSED_ALERTS_KEY));

export function dismissAlertTasks(keys: string[]): void {
    const live = new Set(get(tasks).map((t) => `${t.id}@${t.startedAt ?? ""}`));
    const next = new Set([...get(dismissedAlerts), ...keys].filter((k) => live.has(k)));
    dismissedAlerts.set(next);
    writeKeySet(DISMISSED_ALERTS_KEY, next);
}

let order: string[] = [];
export const leaveCopyQuestions = derived([tasks, agentAsking], ([$tasks, $asking]): Question[] => {
    const kept = keepPlaces(order, currentQuestions($tasks, $asking));
    order = kept.order;
    return kept.questions;
});

// False while the program refuses this tab an event stream: the tab then shows what it last read
// and says so, until a stream is taken again.
export const followingLive = readable(true, (set) => onStreamState((state) => set(state !== "refused")));

export const usageStanding = writable<Standing | null>(null);

export async function refreshStanding(dir: string | null): Promise<void> {
    const s = await readStanding(dir);
    if (s && s.level !== "ok") usageStanding.set(s);
}

export function installNoticeStores(): void {
    onAgentAsking((list) => agentAsking.set(list));
    onUsageWarning((s) =>
        usageStanding.set({
            spentUsd: s.spentUsd,
            amountUsd: s.amountUsd,
            period: s.period,
            warnAtPercent: null,
            level: s.spentUsd >= s.amountUsd ? "limit" : "warning",
        }),
    );
    api.agentAsking()
        .then((list) => agentAsking.set(list))
        .catch(() => {});
}

// The user's answer to a run's or an agent's question.
export function answerQuestion(
    question: Question,
    choice: PermissionAnswer,
    client: Pick<Api, "agentPermissionAnswer" | "loopsPermissionAnswer"> = api,
): Promise<unknown> {
    if (question.source === "agent") return client.agentPermissionAnswer(question.requestId, choice);
    return client.loopsPermissionAnswer(question.taskId!, question.requestId, choice);
}
