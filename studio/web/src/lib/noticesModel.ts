// What the notices and the run-question dock show, from tasks and questions. Pure.
import { expiredProvider, formatUsd, isSignInFailure, periodText, usageLevel, type Standing } from "./guards";
import type { AgentQuestion } from "./generated/command_answers";
import type { PermissionAnswer } from "./generated/wire";
import type { Task } from "./tasks";

export type AlertKind = "sign-in" | "limit" | "quota";
export interface AccountAlert {
    kind: AlertKind;
    ids: string[];
    repoDir: string | null;
    provider: string | null;
    message: string;
}

const byStart = (a: Task, b: Task) => (a.startedAt ?? 0) - (b.startedAt ?? 0) || a.id - b.id;

export const alertKey = (t: Task) => `${t.id}@${t.startedAt ?? ""}`;

export function accountAlerts(tasks: Task[], dismissed: Set<string>): AccountAlert[] {
    const sorted = [...tasks].sort(byStart);
    const lastOk = sorted.filter((t) => t.tool === "loops" && t.status === "done").pop();
    const candidates = sorted.filter(
        (t) => t.status === "error" && !dismissed.has(alertKey(t)) && !dismissed.has(String(t.id)) && (!lastOk || byStart(t, lastOk) > 0),
    );
    const groups = new Map<AlertKind, Task[]>();
    for (const t of candidates) {
        const r = t.result ?? {};
        const kind: AlertKind | null = isSignInFailure(r.error) ? "sign-in" : r.limited === true ? "limit" : r.quota === true ? "quota" : null;
        if (kind) groups.set(kind, [...(groups.get(kind) ?? []), t]);
    }
    const out: AccountAlert[] = [];
    for (const kind of ["sign-in", "limit", "quota"] as AlertKind[]) {
        const list = groups.get(kind);
        if (!list) continue;
        const last = list[list.length - 1];
        const provider =
            list
                .map((t) => expiredProvider(t.result?.error))
                .filter((p): p is string => !!p)
                .pop() ?? null;
        out.push({
            kind,
            ids: list.map((t) => String(t.id)),
            repoDir: (last.repoDir as string | null) ?? null,
            provider,
            message: String(last.result?.error ?? "")
                .split("\n")[0]
                .trim(),
        });
    }
    return out;
}

const runs = (n: number) => (n === 1 ? "1 run" : `${n} runs`);

export function providerNoticeText(a: AccountAlert): string {
    if (a.kind === "sign-in") {
        const lead = a.provider ? `The sign-in to ${a.provider} has expired.` : "No AI provider is signed in.";
        return `${lead} ${runs(a.ids.length)} stopped.`;
    }
    return `The provider's quota is used up. ${runs(a.ids.length)} stopped. ${a.message}`.trim();
}

export function usageNoticeLines(s: Standing): { percent: number; spent: string; rest: string } {
    const lvl = usageLevel(s.spentUsd, s);
    return {
        percent: Math.round(lvl.percent),
        spent: `${formatUsd(s.spentUsd)} of ${formatUsd(s.amountUsd)} spent this ${s.period}.`,
        rest: lvl.level === "limit" ? "Runs stop until the limit is raised." : `${formatUsd(lvl.leftUsd)} left before tasks stop.`,
    };
}
export { periodText };

export const raiseProposal = (amount: number) => Math.ceil(1.5 * amount);

// ---- run questions ------------------------------------------------------------------------

export interface Question {
    key: string;
    source: "task" | "agent";
    taskId: Task["id"] | null;
    requestId: string;
    repoDir: string | null;
    question: { tool?: string; written?: string; folder?: string; loop?: string; scope?: string; choices?: string[] };
}

export function currentQuestions(tasks: Task[], agentAsking: AgentQuestion[]): Question[] {
    const out: Question[] = [];
    const live = tasks.filter((t) => t.status === "running").sort(byStart);
    for (const t of live) {
        const asking = Array.isArray(t.result?.asking) ? t.result.asking : [];
        for (const q of asking) {
            if (!q || typeof q !== "object") continue;
            out.push({
                key: `task\u0000${t.id}\u0000${q.requestId}`,
                source: "task",
                // as the program gave it: its task commands read an integer
                taskId: t.id,
                requestId: String(q.requestId),
                repoDir: (q.repoDir ?? t.repoDir ?? null) as string | null,
                question: q.question ?? {},
            });
        }
    }
    for (const q of agentAsking) {
        out.push({ key: `agent\u0000\u0000${q.requestId}`, source: "agent", taskId: null, requestId: q.requestId, repoDir: q.repoDir, question: q.question });
    }
    return out;
}

// Each question keeps the place it had when first seen; keys that disappear are forgotten.
export function keepPlaces(previous: string[], now: Question[]): { order: string[]; questions: Question[] } {
    const present = new Map(now.map((q) => [q.key, q]));
    const order = previous.filter((k) => present.has(k));
    for (const q of now) if (!order.includes(q.key)) order.push(q.key);
    return { order, questions: order.map((k) => present.get(k)!) };
}

export const ANSWERS: Array<{ answer: PermissionAnswer; label: string }> = [
    { answer: "once", label: "Allow this folder for this session" },
    { answer: "run", label: "Allow all commands in this session" },
    { answer: "reject", label: "Decline this folder for this session" },
];

export function answersFor(q: Question) {
    const choices = Array.isArray(q.question.choices) ? q.question.choices : ANSWERS.map((a) => a.answer);
    return ANSWERS.filter((a) => choices.includes(a.answer));
}

export function askerOf(q: Question): string {
    const { loop, scope } = q.question;
    if (loop && scope) return `${loop} on ${scope}`;
    return loop || scope || "A run";
}

export const moreWaiting = (n: number) => (n === 1 ? "1 more question waiting after this one" : `${n} more questions waiting after this one`);
