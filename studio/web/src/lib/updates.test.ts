import { afterEach, describe, expect, it, vi } from "vitest";
import { get } from "svelte/store";
import { analytics } from "./analytics";
import {
    checkForUpdate,
    dismissUpdate,
    downloaded,
    failureReason,
    installUpdate,
    pendingUpdate,
    resetUpdates,
    updateState,
    useUpdater,
    type UpdateHandle,
} from "./updates";

afterEach(() => {
    resetUpdates();
    vi.restoreAllMocks();
});

const handle = (events: Array<{ event: string; data?: object }>): UpdateHandle => ({
    version: "1.0.0",
    async downloadAndInstall(on) {
        for (const e of events) on(e);
    },
});

describe("updates", () => {
    it.each([
        ["the platform `linux-x86_64` was not found in the response", { reason: "no_platform", platform: "linux-x86_64" }],
        ["Could not fetch a valid release JSON from the remote", { reason: "no_release" }],
        ["error sending request for url", { reason: "network" }],
        ["DNS lookup failed", { reason: "network" }],
        ["bad signature", { reason: "other" }],
    ])("a failed check saying %s", (text, reason) => expect(failureReason(text)).toEqual(reason));

    it("no real check outside the window or in a demo", async () => {
        const check = vi.fn();
        useUpdater({ check, restart: vi.fn() }, { windowMode: false, demo: false });
        await checkForUpdate(true);
        useUpdater({ check, restart: vi.fn() }, { windowMode: true, demo: true });
        await checkForUpdate(true);
        expect(check).not.toHaveBeenCalled();
    });

    it("a check while an update is offered does nothing; a missing platform is reported once per failing streak", async () => {
        const sent = vi.spyOn(analytics, "capture");
        const check = vi.fn().mockRejectedValue(new Error("the platform `linux-x86_64` was not found"));
        useUpdater({ check, restart: vi.fn() }, { windowMode: true, demo: false });
        await checkForUpdate(false);
        await checkForUpdate(false);
        expect(sent.mock.calls.filter((c) => c[0] === "update_check_failed")).toEqual([
            ["update_check_failed", { reason: "no_platform", platform: "linux-x86_64" }],
        ]);
        expect(get(updateState)).toBe("idle");
        check.mockResolvedValue(handle([]));
        await checkForUpdate(false);
        expect(get(updateState)).toBe("available");
        await checkForUpdate(true);
        expect(check).toHaveBeenCalledTimes(3);
    });

    it("a download without a content length stays indeterminate until it finishes; Later hides the strip", async () => {
        const seen: Array<number | null> = [];
        const restart = vi.fn();
        useUpdater(
            { check: async () => handle([{ event: "Started", data: {} }, { event: "Progress", data: { chunkLength: 5 } }, { event: "Finished" }]), restart },
            { windowMode: true, demo: false },
        );
        await checkForUpdate(true);
        const off = downloaded.subscribe((v) => seen.push(v));
        await installUpdate();
        off();
        expect(seen).toEqual([0, null, 1]);
        expect(restart).toHaveBeenCalled();
        dismissUpdate();
        expect([get(pendingUpdate), get(updateState)]).toEqual([null, "idle"]);
    });
});
