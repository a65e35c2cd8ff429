// The guards every start of agent work passes: the usage limit, and a signed-in provider with a
// model for each kind of task. An action that finds the models not ready is parked until the
// user finishes the model prompt. Also the usage arithmetic and texts the usage screens share.
import { get, writable } from "svelte/store";
import { api, createApi, type Api } from "./api";
import type { ModelChoices, ProviderList, ProviderStatus, UsageLimit, UsagePeriod, UsageReportAnswer } from "./generated/command_answers";

type Invoke = (name: string, args?: Record<string, unknown>) => Promise<unknown>;
let client: Api = api;
// Tests answer the guards' commands with their own fake program.
export function useGuardClient(fn: Invoke): void {
    client = createApi(fn);
}

// ---- usage --------------------------------------------------------------------------------

// What the arithmetic reads of a limit: the stored limit's amount and warning, or a standing's.
export type LimitAmounts = Pick<UsageLimit, "amountUsd"> & { warnAtPercent?: number | null };
export type UsageLevelName = "ok" | "warning" | "limit";

export const DEFAULT_WARN_PERCENT = 80;

export function usageLevel(spent: number, limit: LimitAmounts): { percent: number; leftUsd: number; level: UsageLevelName } {
    const amount = limit.amountUsd;
    const raw = amount > 0 ? (100 * spent) / amount : spent > 0 ? 100 : 0;
    const warn = limit.warnAtPercent ?? DEFAULT_WARN_PERCENT;
    // Compared in cents' worth of precision, so that 8.00 of 10 is exactly at 80 percent.
    const pct = Math.round(raw * 1e6) / 1e6;
    const level: UsageLevelName = pct >= 100 ? "limit" : pct >= warn ? "warning" : "ok";
    return { percent: Math.min(100, pct), leftUsd: Math.max(0, amount - spent), level };
}

export function formatUsd(x: number): string {
    if (x > 0 && x < 0.005) return "< $0.01";
    return "$" + (Number(x) || 0).toFixed(2);
}

export function shortCount(n: number): string {
    if (n >= 1e6) return (n / 1e6).toFixed(1) + "M";
    if (n >= 1e3) return (n / 1e3).toFixed(1) + "k";
    return String(Math.round(n));
}

export function periodText(period: string): string {
    if (period === "day") return "day";
    if (period === "week") return "week (from Monday)";
    if (period === "month") return "month (from the 1st)";
    return String(period);
}

export interface Standing {
    spentUsd: number;
    amountUsd: number;
    period: UsagePeriod;
    warnAtPercent: number | null;
    level: UsageLevelName;
}

export function standingOf({ limit, report }: UsageReportAnswer): Standing | null {
    if (!limit || !report) return null;
    const { level } = usageLevel(report.spentUsd, limit);
    return {
        spentUsd: report.spentUsd,
        amountUsd: limit.amountUsd,
        period: limit.period,
        warnAtPercent: limit.warnAtPercent ?? null,
        level,
    };
}

export async function readStanding(dir: string | null): Promise<Standing | null> {
    try {
        return standingOf(await client.usageReport(dir ?? null));
    } catch {
        return null;
    }
}

export function limitText(s: Standing): string {
    return `Still at the usage limit: ${formatUsd(s.spentUsd)} of ${formatUsd(s.amountUsd)} this ${periodText(s.period)}. Raise it in Settings › Usage, then try again.`;
}

export async function usageLimitText(dir: string | null): Promise<string | null> {
    const s = await readStanding(dir);
    return s && s.level === "limit" ? limitText(s) : null;
}
export const usageRefusal = usageLimitText;

export const readUsageLimit = () => client.usageLimitGet();
export function saveUsageLimit(limit: UsageLimit | null): Promise<UsageLimit | null> {
    if (!limit) return client.usageLimitSet(null, null, null);
    return client.usageLimitSet(limit.amountUsd, limit.period, limit.warnAtPercent ?? DEFAULT_WARN_PERCENT);
}

// ---- providers and models -----------------------------------------------------------------

export type { ProviderList };
export type Provider = ProviderStatus;
export type Models = ModelChoices;

export const providersCmd = {
    list: () => client.loopsProviders(),
    setStore: (choice: string) => client.loopsCredentialStoreSet(choice),
    login: (providerId: string, authType: string) => client.loopsLogin(providerId, authType),
    answer: (requestId: string, answer: string) => client.loopsLoginAnswer(requestId, answer),
    cancel: (loginId: string) => client.loopsLoginCancel(loginId),
    logout: (providerId: string) => client.loopsLogout(providerId),
    models: () => client.loopsModels(),
    setModels: (cheap: string | null, complex: string | null) => client.loopsModelsSet(cheap || null, complex || null),
};

export function providersReady(p: ProviderList | null | undefined): boolean {
    if (!p || !p.store) return false;
    return p.providers.some((x) => x.configured && !x.expired);
}

export function modelsReady(m: Models | null | undefined): boolean {
    if (!m) return false;
    const available = new Set(m.available.map((a) => a.model));
    return (["cheap", "complex"] as const).every((tier) => {
        const pick = m.chosen[tier] || m.recommended[tier];
        return !!pick && available.has(pick);
    });
}

export async function checkReady(): Promise<boolean> {
    try {
        const p = await providersCmd.list();
        if (!providersReady(p)) return false;
        return modelsReady(await providersCmd.models());
    } catch {
        return false;
    }
}

// ---- guards -------------------------------------------------------------------------------

export interface Parked {
    run: () => void;
    cancel: () => void;
}
export const pendingSignIn = writable<Parked | null>(null);

let readyCheck: () => Promise<boolean> = checkReady;
export function useReadyCheck(fn: () => Promise<boolean>): void {
    readyCheck = fn;
}

function park(p: Parked) {
    const before = get(pendingSignIn);
    pendingSignIn.set(p);
    before?.cancel();
}

function parkForResult<T>(action: () => Promise<T>): Promise<T | undefined> {
    return new Promise<T | undefined>((resolve, reject) => {
        park({
            run: () => {
                action().then(resolve, reject);
            },
            cancel: () => resolve(undefined),
        });
    });
}

// Runs the action once the models are ready; `undefined` when the user dismissed the prompt.
export async function whenModelsReady<T>(action: () => Promise<T>): Promise<T | undefined> {
    if (await readyCheck()) return action();
    return parkForResult(action);
}
export const withModelReady = whenModelsReady;

// True when the caller must wait: the action was parked behind the prompt.
export async function askModelsFirst(action: () => unknown): Promise<boolean> {
    if (await readyCheck()) return false;
    park({ run: () => void action(), cancel: () => {} });
    return true;
}

export function openModelPrompt<T>(action: () => Promise<T> = async () => undefined as T): Promise<T | undefined> {
    return parkForResult(action);
}

export function finishModelPrompt(finished: boolean): void {
    const p = get(pendingSignIn);
    pendingSignIn.set(null);
    if (!p) return;
    if (finished) p.run();
    else p.cancel();
}

export class RefusedError extends Error {}

export async function guardedStart<T>(dirs: Array<string | null>, action: () => Promise<T>): Promise<T | undefined> {
    for (const dir of dirs) {
        const refusal = await usageLimitText(dir);
        if (refusal) throw new RefusedError(refusal);
    }
    return whenModelsReady(action);
}
export const guardedRun = guardedStart;

type Step = "setup" | "model" | "check" | "reproduce" | "proofs" | "fix" | "coverage";
export const stepStarters: Record<Step, (dir: string, key: string) => Promise<unknown>> = {
    setup: (repoDir, key) => client.pipelineGenerate(repoDir, key, null),
    model: (repoDir, key) => client.componentRemodel(repoDir, key),
    check: (repoDir, key) => client.runInvariants(repoDir, key),
    reproduce: (repoDir, key) => client.componentTriageStart(repoDir, key),
    proofs: (repoDir, key) => client.componentProofStart(repoDir, key),
    fix: (repoDir, key) => client.componentFixStart(repoDir, key),
    coverage: (repoDir, key) => client.componentCoverageStart(repoDir, key),
};

export const kindToStep: Record<string, Step> = {
    generate: "setup",
    remodel: "model",
    verify: "check",
    triage: "reproduce",
    proof: "proofs",
    fixing: "fix",
    coverage: "coverage",
};

export const startStep = (step: Step, dir: string, key: string) => guardedStart([dir], () => stepStarters[step](dir, key));

// ---- failure texts ------------------------------------------------------------------------

export const isSignInFailure = (t: unknown) => typeof t === "string" && (t.includes("is not signed in") || t.includes("sign-in has expired"));

export function expiredProvider(t: unknown): string | null {
    if (typeof t !== "string") return null;
    const m = /(\S+)'s sign-in has expired/.exec(t);
    return m ? m[1] : null;
}
