import { describe, expect, it } from "vitest";
import { deferred, flush } from "../testing/fakes";
import { pollAfterAnswer } from "./poll";

function fakeTimers() {
    const timers: Array<{ fn: () => void; ms: number; live: boolean }> = [];
    return {
        timers,
        live: () => timers.filter((t) => t.live),
        schedule: (fn: () => void, ms: number) => {
            const t = { fn, ms, live: true };
            timers.push(t);
            return t;
        },
        cancel: (h: unknown) => void ((h as { live: boolean }).live = false),
        fire: (t: { fn: () => void; live: boolean }) => {
            t.live = false;
            t.fn();
        },
    };
}

describe("polling after each answer", () => {
    it("asks again 10 s after each answer, never twice at once, and not after stop", async () => {
        const answers: Array<ReturnType<typeof deferred<unknown>>> = [];
        const clock = fakeTimers();
        const poll = pollAfterAnswer(
            () => {
                const d = deferred<unknown>();
                answers.push(d);
                return d.promise;
            },
            10000,
            clock.schedule,
            clock.cancel,
        );
        poll.kick();
        poll.kick();
        expect(answers).toHaveLength(1);
        answers[0].resolve(null);
        await flush();
        expect(clock.live().map((t) => t.ms)).toEqual([10000]);
        clock.fire(clock.live()[0]);
        expect(answers).toHaveLength(2);
        poll.stop();
        answers[1].resolve(null);
        await flush();
        expect(clock.live()).toEqual([]);
        poll.kick();
        expect(answers).toHaveLength(2);
    });

    it("a failed ask still plans the next one", async () => {
        const clock = fakeTimers();
        const poll = pollAfterAnswer(() => Promise.reject(new Error("down")), 3000, clock.schedule, clock.cancel);
        poll.kick();
        await flush();
        expect(clock.live().map((t) => t.ms)).toEqual([3000]);
        poll.stop();
    });
});
