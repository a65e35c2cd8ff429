import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { get } from "svelte/store";
import { deferred, fakeProgram, flush } from "../testing/fakes";
import { holdScope, readNow, resetScopeStore, scanScope, setScopeProject, useScopeClient, useScopeTimer } from "./scanScope";

const scope = (state = "idle") => ({ revision: 1, folders: [], areas: [], rules: {}, run: { state } });

describe("scan scope polling", () => {
    let timers: Array<{ fn: () => void; ms: number; cleared: boolean }> = [];
    beforeEach(() => {
        timers = [];
        useScopeTimer((fn, ms) => {
            const t = { fn, ms, cleared: false };
            timers.push(t);
            return t as unknown as ReturnType<typeof setTimeout>;
        });
        (globalThis as any).clearTimeoutOrig ??= globalThis.clearTimeout;
        globalThis.clearTimeout = ((t: any) => {
            if (t && typeof t === "object" && "cleared" in t) t.cleared = true;
            else (globalThis as any).clearTimeoutOrig(t);
        }) as typeof clearTimeout;
    });
    afterEach(() => {
        resetScopeStore();
        globalThis.clearTimeout = (globalThis as any).clearTimeoutOrig;
    });
    const live = () => timers.filter((t) => !t.cleared);

    it("reads every 2 s while a run is active, every 10 s otherwise, and stops when released", async () => {
        let state = "running";
        const p = fakeProgram({ scan_scope_get: () => scope(state) });
        useScopeClient(p.api);
        setScopeProject("/p");
        const release = holdScope();
        await flush();
        expect(live().map((t) => t.ms)).toEqual([2000]);
        state = "idle";
        const fired = live()[0];
        fired.cleared = true;
        fired.fn();
        await flush();
        expect(live().map((t) => t.ms)).toEqual([10000]);
        release();
        expect(live()).toEqual([]);
        expect(p.names().filter((n) => n === "scan_scope_get")).toHaveLength(2);
    });

    it("never runs two reads at once", async () => {
        const answer = deferred<unknown>();
        const p = fakeProgram({ scan_scope_get: () => answer.promise });
        useScopeClient(p.api);
        setScopeProject("/p");
        const release = holdScope();
        void readNow();
        void readNow();
        await flush();
        expect(p.names()).toEqual(["scan_scope_get"]);
        answer.resolve(scope());
        await flush();
        release();
    });

    it("a late answer for another project is dropped", async () => {
        const first = deferred<unknown>();
        const p = fakeProgram({ scan_scope_get: (a: any) => (a.repoDir === "/a" ? first.promise : scope("idle")) });
        useScopeClient(p.api);
        setScopeProject("/a");
        const release = holdScope();
        setScopeProject("/b");
        await flush();
        first.resolve({ ...scope("running"), revision: 99 });
        await flush();
        expect(get(scanScope).dir).toBe("/b");
        expect(get(scanScope).scope?.revision).toBe(1);
        release();
    });

    it("an answer without run reads as the scope error", async () => {
        const p = fakeProgram({ scan_scope_get: { folders: [], areas: [], rules: {} } });
        useScopeClient(p.api);
        setScopeProject("/p");
        const release = holdScope();
        await flush();
        expect(get(scanScope).readError).toBe("Studio could not read the project’s scan scope.");
        release();
    });
});
