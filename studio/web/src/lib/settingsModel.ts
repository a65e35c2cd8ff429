// The settings screen's small rules: sections, the resource warning, stepper values and the
// usage-limit draft. Pure.
import type { ResourceCapsStatus, UsageLimit, UsagePeriod } from "./generated/command_answers";

export const SECTIONS = [
    { key: "", label: "Account", line: "Who is signed in to Studio on this machine." },
    { key: "models", label: "Models", line: "The providers Studio's agents sign in to, and the models they run." },
    { key: "usage", label: "Usage", line: "What the agents' provider calls cost, over every project on this machine." },
    { key: "privacy", label: "Telemetry", line: "What Studio shares to help us understand what's working and what isn't." },
    { key: "resources", label: "Resources", line: "How much of this machine Studio's runs and agents may use." },
    {
        key: "folders",
        label: "Folder permissions",
        line: "Folders outside this project's repository that its runs may always reach without asking, or never reach.",
    },
    { key: "terminal", label: "Terminal", line: "Run Studio from a terminal: tavix-studio login, serve, connect." },
];

export const sectionOf = (key: string | null | undefined) => SECTIONS.find((s) => s.key === (key ?? "")) ?? SECTIONS[0];

// What the warning reads of the resource caps status.
type CapsEnforcement = Pick<ResourceCapsStatus, "cpu" | "memory"> & Partial<Pick<ResourceCapsStatus, "reason">>;

export function resourceWarning(status: CapsEnforcement | null | undefined): string | null {
    if (!status || typeof status !== "object") return null;
    const cpu = status.cpu === "none";
    const mem = status.memory === "none";
    if (!cpu && !mem) return null;
    const what = cpu && mem ? "CPU or memory" : cpu ? "CPU" : "memory";
    return `Studio can't cap ${what} use on this machine (${status.reason || "unknown reason"}). Run one scan or setup at a time.`;
}

// The CPU cap shows on only where the machine can apply it: a stored cap means nothing without.
export const cpuCapOn = (status: Pick<ResourceCapsStatus, "cpu" | "caps"> | null | undefined): boolean =>
    !!status && status.cpu !== "none" && !!status.caps?.cpuCores;

// Megabytes as gigabytes: whole, or with one decimal.
export function gb(mb: number): string {
    const v = mb / 1024;
    return Number.isInteger(v) ? String(v) : v.toFixed(1);
}

export const MEM_STEP_MB = 1024;
export function memoryStep(mb: number, direction: -1 | 1, totalMb: number): number {
    const next = direction < 0 ? Math.ceil(mb / MEM_STEP_MB - 1) * MEM_STEP_MB : Math.floor(mb / MEM_STEP_MB + 1) * MEM_STEP_MB;
    return Math.min(totalMb, Math.max(MEM_STEP_MB, next));
}

export interface LimitDraft {
    on: boolean;
    amount: number;
    period: UsagePeriod;
    warn: number;
}

export function draftOf(limit: UsageLimit | null): LimitDraft {
    if (!limit) return { on: false, amount: 10, period: "month", warn: 80 };
    return { on: true, amount: limit.amountUsd, period: limit.period, warn: limit.warnAtPercent ?? 80 };
}

export function draftDiffers(draft: LimitDraft, limit: UsageLimit | null): boolean {
    const stored = draftOf(limit);
    if (draft.on !== stored.on) return true;
    if (!draft.on) return false;
    return draft.amount !== stored.amount || draft.period !== stored.period || draft.warn !== stored.warn;
}

// The last millisecond of the period (its end, in milliseconds since the epoch), as the local date.
export function untilDate(end: number): string {
    return new Date(end - 1).toLocaleDateString(undefined, { day: "numeric", month: "short", year: "numeric" });
}

export const spendingTitle = (period: string | null | undefined) => (!period ? "Spending" : period === "day" ? "Today" : `This ${period}`);
