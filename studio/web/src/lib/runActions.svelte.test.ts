import { describe, expect, it } from "vitest";
import { runActions } from "./runActions.svelte";
import { deferred } from "../testing/fakes";

describe("runActions", () => {
    it("holds a run's id while its action is in flight, refuses a second press and keeps the failure's message", async () => {
        const actions = runActions();
        const answer = deferred<void>();
        let calls = 0;
        const first = actions.act(7, () => {
            calls++;
            return answer.promise;
        });
        expect([...actions.pending]).toEqual([7]);
        await actions.act(7, () => calls++);
        expect(calls).toBe(1);
        answer.reject(new Error("stop refused"));
        await first;
        expect([...actions.pending]).toEqual([]);
        expect(actions.error).toBe("stop refused");
        await actions.act(8, () => undefined);
        expect(actions.error).toBe("");
    });
});
