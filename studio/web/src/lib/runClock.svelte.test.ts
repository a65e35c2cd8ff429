import { flushSync } from "svelte";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { runClock } from "./runClock.svelte";

describe("runClock", () => {
    beforeEach(() => vi.useFakeTimers({ now: 1_000 }));
    afterEach(() => vi.useRealTimers());

    it("counts the seconds while something runs, stands still otherwise and stops with its owner", () => {
        let running = $state(false);
        let clock!: { readonly now: number };
        const end = $effect.root(() => {
            clock = runClock(() => running);
        });
        flushSync();
        vi.advanceTimersByTime(3_000);
        expect(clock.now).toBe(1_000);
        running = true;
        flushSync();
        vi.advanceTimersByTime(2_000);
        expect(clock.now).toBe(6_000);
        running = false;
        flushSync();
        vi.advanceTimersByTime(5_000);
        expect(clock.now).toBe(6_000);
        running = true;
        flushSync();
        expect(vi.getTimerCount()).toBe(1);
        end();
        expect(vi.getTimerCount()).toBe(0);
    });
});
