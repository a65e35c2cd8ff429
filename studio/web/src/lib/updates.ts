// Updates in the page: inside the desktop window the page checks for a newer release, offers it
// in a strip, downloads and installs it with progress and restarts. In a browser, an attached
// window and a demo no real check is made; the demo panel can offer a fictitious release.
import { get, writable } from "svelte/store";
import { analytics } from "./analytics";

export type UpdateState = "idle" | "checking" | "available" | "current" | "downloading" | "installing" | "error";
export const updateState = writable<UpdateState>("idle");
export const pendingUpdate = writable<{ version: string; notes: string } | null>(null);
export const downloaded = writable<number | null>(null);
export const updateError = writable("");

export const RUNNING_VERSION = "0.3.0";
export const CHECK_TIMEOUT_MS = 10000;

export interface UpdateHandle {
    version: string;
    body?: string;
    downloadAndInstall(onEvent: (e: { event: string; data?: { contentLength?: number; chunkLength?: number } }) => void): Promise<void>;
    close?(): Promise<void>;
}
export interface Updater {
    check(options: { timeout: number }): Promise<UpdateHandle | null>;
    restart(): Promise<void>;
}

let updater: Updater | null = null;
let windowMode = false;
let demo = false;
export function useUpdater(u: Updater | null, opts: { windowMode: boolean; demo: boolean }): void {
    updater = u;
    windowMode = opts.windowMode;
    demo = opts.demo;
}

let handle: UpdateHandle | null = null;
let failedReported = false;

export function failureReason(text: string): { reason: string; platform?: string } {
    const m = /platform `([a-z0-9_-]{1,40})` was not found/.exec(text);
    if (m) return { reason: "no_platform", platform: m[1] };
    if (text.includes("valid release JSON")) return { reason: "no_release" };
    if (/error sending request|timed out|timeout|connect|dns/i.test(text)) return { reason: "network" };
    return { reason: "other" };
}

const BUSY = new Set<UpdateState>(["checking", "available", "downloading", "installing"]);

export async function checkForUpdate(manual: boolean): Promise<void> {
    if (!windowMode || demo || !updater || BUSY.has(get(updateState))) return;
    updateError.set("");
    updateState.set("checking");
    try {
        const found = await updater.check({ timeout: CHECK_TIMEOUT_MS });
        failedReported = false;
        if (!found) {
            updateState.set(manual ? "current" : "idle");
            return;
        }
        handle = found;
        pendingUpdate.set({ version: found.version, notes: found.body ?? "" });
        downloaded.set(0);
        updateState.set("available");
        analytics.capture("update_offered", { from: RUNNING_VERSION, to: found.version });
    } catch (e) {
        const text = e instanceof Error ? e.message : String(e);
        if (!failedReported) {
            failedReported = true;
            const r = failureReason(text);
            analytics.capture("update_check_failed", r.platform ? { reason: r.reason, platform: r.platform } : { reason: r.reason });
        }
        if (manual) {
            updateError.set(text);
            updateState.set("error");
        } else updateState.set("idle");
    }
}

export async function installUpdate(): Promise<void> {
    const h = handle;
    const offer = get(pendingUpdate);
    if (!h || !offer) return;
    updateError.set("");
    updateState.set("downloading");
    downloaded.set(0);
    let total: number | null = null;
    let got = 0;
    try {
        await h.downloadAndInstall((e) => {
            if (e.event === "Started") {
                total = e.data?.contentLength ?? null;
                downloaded.set(total ? 0 : null);
            } else if (e.event === "Progress") {
                got += e.data?.chunkLength ?? 0;
                if (total) downloaded.set(Math.min(1, got / total));
            } else if (e.event === "Finished") {
                downloaded.set(1);
                updateState.set("installing");
            }
        });
        updateState.set("installing");
        analytics.capture("update_installed", { to: offer.version }, true);
        if (!(h as { demo?: boolean }).demo) await updater?.restart();
        else updateState.set("idle");
    } catch (e) {
        updateError.set(e instanceof Error ? e.message : String(e));
        updateState.set("error");
    }
}

export function dismissUpdate(): void {
    const h = handle;
    handle = null;
    pendingUpdate.set(null);
    downloaded.set(null);
    updateError.set("");
    updateState.set("idle");
    void h?.close?.().catch(() => {});
}

// The demo's fictitious release walks the strip's states without replacing anything.
export function offerDemoRelease(wait: (ms: number) => Promise<void> = (ms) => new Promise((r) => setTimeout(r, ms))): void {
    handle = {
        version: "9.9.9",
        body: "### Added\n\nA demo release, so the update strip can be reviewed without cutting two real ones.\n\n### Fixed\n\nNothing — this build does not exist.",
        demo: true,
        async downloadAndInstall(onEvent) {
            onEvent({ event: "Started", data: { contentLength: 100 } });
            for (let share = 0; share < 1; share += 0.08) {
                await wait(120);
                onEvent({ event: "Progress", data: { chunkLength: 8 } });
            }
            onEvent({ event: "Finished" });
            await wait(900);
        },
    } as UpdateHandle;
    pendingUpdate.set({ version: "9.9.9", notes: handle.body ?? "" });
    downloaded.set(0);
    updateState.set("available");
}

export function resetUpdates(): void {
    handle = null;
    failedReported = false;
    updateState.set("idle");
    pendingUpdate.set(null);
    downloaded.set(null);
    updateError.set("");
}
