import { get } from "svelte/store";
import { beforeAll, describe, expect, it } from "vitest";
import { componentRecord, deferred, fakeProgram, flush } from "../testing/fakes";
import {
    componentRows,
    countRows,
    fallbackChoice,
    findingRows,
    installComponentStores,
    loadComponentMap,
    loadProjectComponents,
    mappedComponents,
    projectComponents,
    refreshCounts,
    scopeKey,
    scopeProject,
    scopeReport,
    setScopeKey,
    setScopeProject,
    unexpectedByComponent,
    unexpectedRows,
    useComponentClient,
} from "./components";
import { stateMayHaveChanged } from "./transport";
import { focusedProject } from "./workspace";
import { openInFile } from "./componentPage";
import { buses } from "./events";
import { buildComponentReport, type ComponentReport } from "./report";
import { findingSummary } from "./sectionModel";
import {
    applyLoopsCheckedEvent,
    askedTestsNote,
    checkouts,
    findingDecisions,
    loopsChecked,
    pausedSummary,
    readCheckout,
    readLoopsChecked,
    setupRouteFor,
    startSetups,
    addComponent,
    askedDefinitions,
    pendingDefinitions,
    subjectOf,
    useViewClient,
    componentArrivals,
} from "./viewStores";

describe("component rows", () => {
    it("merge the map and the registered list, a real name replacing the key, sorted by name then key", () => {
        const rows = componentRows(
            [componentRecord({ key: "b", name: "Billing" }), componentRecord({ key: "c" })],
            [
                componentRecord({ key: "c", name: "Cart", modelMissing: false }),
                componentRecord({ key: "a", name: "Billing", stage: "survey", modelMissing: true }),
            ],
            "/p",
        );
        expect(rows.map((r) => [r.key, r.name, r.ref, r.inSetup])).toEqual([
            ["a", "Billing", "/p#a", true],
            ["b", "Billing", "/p#b", false],
            ["c", "Cart", "/p#c", false],
        ]);
    });

    it.each([
        ["the remembered key when it is a row", "m2", "m2"],
        ["the first modelled row when the remembered one was discarded", "gone", "m1"],
        ["the first modelled row without memory", undefined, "m1"],
    ])("the choice is %s", (_n, remembered, chosen) => {
        const rows = componentRows(
            [],
            [
                componentRecord({ key: "a", modelMissing: true }),
                componentRecord({ key: "m1", modelMissing: false }),
                componentRecord({ key: "m2", modelMissing: false }),
            ],
            "/p",
        );
        expect(fallbackChoice(rows, remembered)).toBe(chosen);
        expect(fallbackChoice([], remembered)).toBe("");
    });
});

describe("the chosen component", () => {
    const reports = new Map<string, ReturnType<typeof deferred<unknown>>>();
    const asked: Array<ReturnType<typeof deferred<unknown>>> = [];
    const program = fakeProgram({
        components_list: {
            components: [
                { key: "one", modelMissing: false },
                { key: "two", modelMissing: false },
            ],
        },
        component_map: { exists: true, components: [{ key: "one" }, { key: "two" }, { key: "old", discardedAt: "2026-12-01T10:00:00Z" }] },
        load_component_report: (a: any) => {
            const d = deferred<unknown>();
            reports.set(a.key, d);
            asked.push(d);
            return d.promise;
        },
    });
    beforeAll(() => {
        useComponentClient(program.api);
        installComponentStores();
    });

    it("opening a project whose remembered component was discarded chooses the first modelled one", async () => {
        sessionStorage.setItem("tavix.scope.component", JSON.stringify({ "/p": "old" }));
        setScopeProject("/p");
        await flush();
        await flush();
        expect(get(scopeKey)).toBe("one");
    });

    it("two quick changes of the chosen component store only the second report", async () => {
        setScopeKey("two");
        await flush();
        setScopeKey("one");
        await flush();
        reports.get("one")!.resolve({ description: "one" });
        await flush();
        reports.get("two")!.resolve({ description: "two" });
        await flush();
        expect(get(scopeReport)?.description).toBe("one");
        expect(JSON.parse(sessionStorage.getItem("tavix.scope.component")!)).toEqual({ "/p": "one" });
        expect(get(scopeProject)).toBe("/p");
    });

    it.each([
        ["naming the report's key", { repoDir: "/p", synced: ["one"] }, 1],
        ["for the project as a whole", { repoDir: "/p", synced: [] }, 1],
        ["for every project", { repoDir: "", synced: [] }, 1],
        ["naming another component", { repoDir: "/p", synced: ["two"] }, 0],
        ["of another project", { repoDir: "/q", synced: [] }, 0],
    ])("a lock-changed %s reads the open report again, in place", async (_case, event, reads) => {
        const shown: Array<ComponentReport | null> = [];
        const stop = scopeReport.subscribe((r) => shown.push(r));
        const before = program.names().filter((n) => n === "load_component_report").length;
        buses["lock-changed"].dispatch(event);
        await flush();
        expect(program.names().filter((n) => n === "load_component_report").length).toBe(before + reads);
        reports.get("one")!.resolve({ description: "one again" });
        await flush();
        stop();
        expect(shown.includes(null)).toBe(false);
        if (reads) expect(get(scopeReport)?.description).toBe("one again");
    });

    it("a second change while the first one's read is on its way keeps the second read's answer", async () => {
        buses["lock-changed"].dispatch({ repoDir: "/p", synced: ["one"] });
        await flush();
        const first = asked.at(-1)!;
        buses["lock-changed"].dispatch({ repoDir: "/p", synced: ["one"] });
        await flush();
        const second = asked.at(-1)!;
        expect(second).not.toBe(first);
        second.resolve({ description: "after both" });
        await flush();
        first.resolve({ description: "after the first" });
        await flush();
        expect(get(scopeReport)?.description).toBe("after both");
    });
});

describe("a project's rows and map", () => {
    // Each read: the command, an ask of the store that reads it, its answer for keys, and the keys it keeps.
    const reads: Array<[string, string, (dir: string) => Promise<unknown>, (keys: string[]) => unknown, () => string[]]> = [
        [
            "the registered rows",
            "components_list",
            (dir) => loadProjectComponents(dir),
            (keys) => ({ components: keys.map((key) => componentRecord({ key })) }),
            () => get(projectComponents).map((c) => c.key),
        ],
        [
            "the map",
            "component_map",
            (dir) => loadComponentMap(dir),
            (keys) => ({ exists: true, components: keys.map((key) => componentRecord({ key })) }),
            () => get(mappedComponents).map((c) => c.key),
        ],
    ];

    it.each(reads)(
        "%s: asks while the read is on its way are one read after it, whose answer is kept; a failed read keeps the rows",
        async (_n, command, ask, answerOf, kept) => {
            const sent: Array<{ dir: string; answer: ReturnType<typeof deferred<unknown>> }> = [];
            const p = fakeProgram({
                [command]: (a: any) => {
                    const answer = deferred<unknown>();
                    sent.push({ dir: a.repoDir, answer });
                    return answer.promise;
                },
            });
            useComponentClient(p.api);
            scopeProject.set("/r");
            const first = ask("/r");
            const other = ask("/o");
            await flush();
            // An ask with nothing changed since the read was sent shares it; the asks after an event
            // are one read after it.
            const shared = ask("/r");
            stateMayHaveChanged();
            const more = [shared, ask("/r"), ask("/r"), ask("/r")];
            await flush();
            // Another folder's read waits for none of this one's.
            expect(sent.map((s) => s.dir)).toEqual(["/r", "/o"]);
            sent[1].answer.resolve(answerOf(["other"]));
            await other;
            sent[0].answer.resolve(answerOf(["old"]));
            await flush();
            expect(sent.map((s) => s.dir)).toEqual(["/r", "/o", "/r"]);
            sent[2].answer.resolve(answerOf(["new", "newer"]));
            await Promise.all([first, ...more]);
            expect(sent).toHaveLength(3);
            expect(kept()).toEqual(["new", "newer"]);
            // A failed read keeps the rows known, and the next ask reads again.
            const failing = ask("/r");
            await flush();
            sent[3].answer.reject(new Error("unreadable"));
            await failing;
            expect(kept()).toEqual(["new", "newer"]);
            const again = ask("/r");
            await flush();
            expect(sent).toHaveLength(5);
            // Asks with nothing changed meanwhile are the one read.
            const alike = [ask("/r"), ask("/r")];
            await flush();
            expect(sent).toHaveLength(5);
            sent[4].answer.resolve(answerOf(["last"]));
            await flush();
            expect(sent).toHaveLength(5);
            await Promise.all([again, ...alike]);
            expect(kept()).toEqual(["last"]);
            scopeProject.set(null);
        },
    );
});

describe("unexpected findings", () => {
    it("shaped findings become rows, a fixed record counts as fixed, a failing request gives no rows", async () => {
        const p = fakeProgram({
            unexpected_findings: (a: any) =>
                a.repoDir === "/bad"
                    ? Promise.reject(new Error("no"))
                    : {
                          components: [
                              {
                                  key: "cart",
                                  name: "Cart",
                                  bundle: {
                                      suggestions: [
                                          { id: "s2", subjectKey: "f2", subject: { kind: "path", name: "Lost item" }, triage: { verdict: "product-bug" } },
                                      ],
                                      fixedFindings: [{ subjectKey: "f1", subject: { kind: "path" }, via: "pr" }],
                                  },
                              },
                          ],
                      },
        });
        useComponentClient(p.api);
        const rows = await unexpectedRows("/p", null);
        expect(rows).toEqual([
            {
                id: "tavix:cart:flagged:f2",
                origin: "tavix",
                component: "cart",
                componentName: "Cart",
                title: "Lost item",
                status: "test-pending",
                bugKind: "product-bug",
                test: null,
                property: null,
                fixed: false,
            },
            {
                id: "tavix:cart:fixed:f1",
                origin: "tavix",
                component: "cart",
                componentName: "Cart",
                title: "f1",
                status: "fixed",
                bugKind: "reproduced",
                test: null,
                property: null,
                fixed: true,
            },
        ]);
        expect(p.calls[0].args).toEqual({ repoDir: "/p", key: null });
        await expect(unexpectedRows("/bad", "k")).resolves.toEqual([]);
    });
});

describe("the counts of a project", () => {
    it("a count overtaken by a newer one settles only once the newer one is shown", async () => {
        const answers: Array<ReturnType<typeof deferred<unknown>>> = [];
        const p = fakeProgram({
            unexpected_findings: () => {
                const d = deferred<unknown>();
                answers.push(d);
                return d.promise;
            },
        });
        useComponentClient(p.api);
        focusedProject.set("/counted");
        const older = refreshCounts("/counted");
        const newer = refreshCounts("/counted");
        let olderDone = false;
        void older.then(() => (olderDone = true));
        const bundle = { suggestions: [{ id: "s1", subjectKey: "k1", subject: { kind: "path", name: "f()" }, triage: { verdict: "product-bug" } }] };
        answers[0].resolve({ components: [] });
        await flush();
        expect(olderDone).toBe(false);
        answers[1].resolve({ components: [{ key: "cart", name: "Cart", bundle }] });
        await newer;
        await flush();
        expect(olderDone).toBe(true);
        expect(get(unexpectedByComponent)).toEqual({ cart: 1 });
        focusedProject.set(null);
    });
});

describe("one count of open findings", () => {
    // A reproduced product bug, and what a fix or a record of one says about it.
    const card = (id: string, subjectKey: string, causes: string[] = []) => ({
        id,
        subjectKey,
        subject: { kind: "path", name: `${subjectKey}()` },
        triage: { verdict: "product-bug" },
        outcome: "bug-reproduced",
        proof: { name: `test_${subjectKey}`, file: "tests/t.rs" },
        causes,
    });
    const fix = (over: Record<string, unknown> = {}) => ({ diagnoses: [{ id: "d1", bugs: ["k1"], patch: "--- a\n+++ b\n", ...over }] });
    // The program shapes no test runs; a report built elsewhere may carry them.
    const ran =
        (...passing: boolean[]) =>
        (r: ComponentReport) => {
            for (const d of (r.fixDiagnoses ?? []) as any[]) d.tests = passing.map((p, i) => ({ name: `t${i}`, passing: p }));
            return r;
        };
    it.each([
        // case, bundle, what the report is given after shaping, open, fixed
        ["no fix", { suggestions: [card("s1", "k1")] }, null, 1, 0],
        ["a proposed fix", { suggestions: [card("s1", "k1")], fixDiagnoses: fix() }, null, 1, 0],
        ["an applied fix", { suggestions: [card("s1", "k1")], fixDiagnoses: fix({ applied: true }) }, null, 0, 1],
        ["a fix whose tests all pass", { suggestions: [card("s1", "k1")], fixDiagnoses: fix() }, ran(true, true), 0, 1],
        ["a fix with one failing test", { suggestions: [card("s1", "k1")], fixDiagnoses: fix() }, ran(true, false), 1, 0],
        [
            "an applied fix that covers the finding only through a merged card",
            { suggestions: [card("s1", "k1", ["c"]), card("s2", "k2", ["c"])], fixDiagnoses: fix({ bugs: ["k2"], applied: true }) },
            null,
            0,
            1,
        ],
        ["a fixed record", { suggestions: [card("s1", "k1")], fixedFindings: [{ subjectKey: "k1", via: "pr", closed: false }] }, null, 0, 1],
        ["a closed record", { suggestions: [card("s1", "k1")], fixedFindings: [{ subjectKey: "k1", via: "pr", closed: true }] }, null, 0, 0],
        ["a fixed record no card names", { fixedFindings: [{ subjectKey: "k9", via: "pr" }] }, null, 0, 1],
    ])("%s: the summary, the project's rows and a findings file count the same open and fixed", (_case, bundle, given, open, fixed) => {
        const shaped = buildComponentReport(bundle)!;
        const report = given ? given(shaped) : shaped;
        const summary = findingSummary(report);
        const counts = countRows(findingRows("cart", "Cart", report));
        const found = counts.found.cart ?? 0;
        const rowsFixed = counts.fixed.cart ?? 0;
        expect({ open: summary.outstanding, fixed: summary.fixed }).toEqual({ open, fixed });
        expect({ open: found - rowsFixed, fixed: rowsFixed }).toEqual({ open, fixed });
        expect(openInFile(report)).toBe(open);
    });
});

describe("view stores", () => {
    it.each([
        [[{ by: "quit" }, { by: "crash" }], "2 setups were paused"],
        [[{ by: "limit" }], "1 setup was paused when the usage limit was reached"],
        [[{ by: "sleep" }, { by: "sleep" }], "2 setups were paused when the computer slept"],
        [[{ by: "mystery" }], "1 setup was paused"],
    ])("pausedSummary of %o", (list, text) => {
        expect(pausedSummary(list.map((x) => ({ repoDir: "/p", key: "k", ...x })))).toBe(text);
    });

    it("a loops-checked event arriving while loops_checked is pending wins over the answer", async () => {
        const answer = deferred<unknown>();
        const p = fakeProgram({ loops_checked: () => answer.promise });
        useViewClient(p.api);
        const reading = readLoopsChecked("/p");
        applyLoopsCheckedEvent({ repoDir: "/p", checkedAt: null, error: null, checking: true, waiting: "waiting for the model server" });
        answer.resolve({ checkedAt: 1, error: "stale", checking: false, waiting: null });
        await reading;
        expect(get(loopsChecked)["/p"]).toEqual({ checkedAt: null, error: null, checking: true, waiting: "waiting for the model server" });
        await readLoopsChecked("/p").catch(() => {});
    });

    it("checkout reads asked while one is on its way are one read after it, which the kept answer is", async () => {
        const answers: Array<{ dir: string; answer: ReturnType<typeof deferred<unknown>> }> = [];
        const p = fakeProgram({
            project_checkout: (a: any) => {
                const answer = deferred<unknown>();
                answers.push({ dir: a.repoDir, answer });
                return answer.promise;
            },
        });
        useViewClient(p.api);
        const settled: string[] = [];
        const ask = (dir: string, name: string) => readCheckout(dir).then(() => void settled.push(name));
        const first = ask("/c", "first");
        await flush();
        // Three asks meanwhile, after an event, and another folder's, which waits for no read of this one.
        stateMayHaveChanged();
        const more = [ask("/c", "second"), ask("/c", "third"), ask("/c", "fourth")];
        const other = ask("/o", "other");
        await flush();
        expect(answers.map((a) => a.dir)).toEqual(["/c", "/o"]);
        answers[1].answer.resolve({ branch: "o" });
        await other;
        answers[0].answer.resolve({ branch: "old" });
        await flush();
        // The asks made meanwhile are read once, after the first read landed.
        expect(answers.map((a) => a.dir)).toEqual(["/c", "/o", "/c"]);
        // The first ask has its answer at once; the asks meanwhile wait for the read after it.
        expect(get(checkouts)["/c"]).toEqual({ branch: "old" });
        expect(settled).toEqual(["other", "first"]);
        answers[2].answer.resolve({ branch: "new" });
        await Promise.all([first, ...more]);
        expect(settled).toEqual(["other", "first", "second", "third", "fourth"]);
        expect(get(checkouts)).toMatchObject({ "/c": { branch: "new" }, "/o": { branch: "o" } });
        // A failed read keeps what is known, and the next ask reads again.
        const failing = readCheckout("/c");
        await flush();
        answers[3].answer.reject({ error: "git failed" });
        await failing;
        expect(get(checkouts)["/c"]).toEqual({ branch: "new" });
        const again = readCheckout("/c");
        await flush();
        expect(answers).toHaveLength(5);
        answers[4].answer.resolve(null);
        await again;
        expect(get(checkouts)["/c"]).toBeNull();
    });

    it("a described component's definition is pending for its project from the send, kept by its run's id after the answer, dropped when the add fails", async () => {
        const answers: Array<ReturnType<typeof deferred<unknown>>> = [];
        const p = fakeProgram({
            component_add: () => {
                const d = deferred<unknown>();
                answers.push(d);
                return d.promise;
            },
            component_map: { exists: true, components: [] },
        });
        useViewClient(p.api);
        useComponentClient(p.api);
        const added = addComponent("/p", "  the refund ");
        await flush();
        expect(get(pendingDefinitions)).toEqual({ "/p": ["the refund"] });
        answers[0].resolve(41);
        expect(await added).toBe(true);
        expect(get(pendingDefinitions)).toEqual({});
        expect(get(askedDefinitions)["41"]).toBe("the refund");
        const refused = addComponent("/p", "the return").catch((e) => e);
        await flush();
        expect(get(pendingDefinitions)).toEqual({ "/p": ["the return"] });
        answers[1].reject({ error: "the model server is unreachable" });
        await refused;
        expect(get(pendingDefinitions)).toEqual({});
        expect(Object.values(get(askedDefinitions))).not.toContain("the return");
    });

    it("startSetups for three keys where one fails reports that error and returns the other two", async () => {
        const p = fakeProgram({
            pipeline_generate: (a: any) => (a.key === "b" ? Promise.reject({ error: "b is busy" }) : { started: a.key }),
        });
        useViewClient(p.api);
        const errors: string[] = [];
        const started = await startSetups(
            "/p",
            ["a", "b", "c"],
            (k) => (k === "c" ? "model" : undefined),
            (t) => errors.push(t),
        );
        expect(started).toEqual(["a", "c"]);
        expect(errors).toEqual(["b is busy"]);
        expect(p.calls.map((c) => c.args)).toEqual([
            { repoDir: "/p", key: "a", target: null },
            { repoDir: "/p", key: "b", target: null },
            { repoDir: "/p", key: "c", target: "model" },
        ]);
        expect(setupRouteFor(["a"], ["a"])).toBe("#setup/a");
        expect(setupRouteFor(["a", "c"], ["a", "c"])).toBeNull();
    });

    it("decide for a finding with two properties sends two reproduction_decide calls", async () => {
        const p = fakeProgram({ reproduction_decide: null, suggestion_decide: null });
        let refreshed = 0;
        const d = findingDecisions(p.api, "/p", "cart", () => refreshed++);
        const subject = subjectOf({ properties: ["NoLoss", "Bounded"] });
        expect(subject).toEqual({ kind: "property", names: ["NoLoss", "Bounded"] });
        await d.decide(subject!, "accept", "ignored");
        expect(p.calls).toEqual([
            { name: "reproduction_decide", args: { repoDir: "/p", key: "cart", subjectKey: "property:NoLoss", decision: "accept", reason: null } },
            { name: "reproduction_decide", args: { repoDir: "/p", key: "cart", subjectKey: "property:Bounded", decision: "accept", reason: null } },
        ]);
        expect(refreshed).toBe(1);
        expect(subjectOf({ suggestionId: "s", property: "x" })).toEqual({ kind: "suggestion", id: "s" });
        expect(subjectOf({ subjectKey: "g" })).toEqual({ kind: "group", properties: [], subjects: ["g"] });
        expect(subjectOf({})).toBeNull();
    });

    it.each([
        ["Apply fix", (d: ReturnType<typeof findingDecisions>) => d.applyFix("f1")],
        ["Dismiss", (d: ReturnType<typeof findingDecisions>) => d.decide({ kind: "suggestion", id: "s1" }, "rejected", "not ours")],
    ])("a failed %s reads the component's report and the map again, then fails", async (_case, act) => {
        const refusal = { error: "the code already holds this fix" };
        const p = fakeProgram({
            apply_fix: () => Promise.reject(refusal),
            suggestion_decide: () => Promise.reject(refusal),
            component_map: { exists: true, components: [] },
            components_list: { components: [] },
        });
        useComponentClient(p.api);
        let refreshed = 0;
        const d = findingDecisions(p.api, "/p", "cart", () => refreshed++);
        await expect(act(d)).rejects.toThrow(refusal.error);
        expect(refreshed).toBe(1);
        expect(p.names()).toEqual(expect.arrayContaining(["component_map", "components_list"]));
    });

    it("follows components being chosen until they arrive", () => {
        expect(
            componentArrivals("/p", [
                componentRecord({ key: "u1", origin: "user", definition: " the cart " }),
                componentRecord({ key: "u2", origin: "user", definition: "" }),
            ]),
        ).toEqual({ arrived: [], gone: [] });
        expect(componentArrivals("/p", [componentRecord({ key: "u1", origin: "user", name: "Cart", paths: ["src/cart"] })])).toEqual({
            arrived: [{ key: "u1", name: "Cart", asked: "the cart" }],
            gone: ["u2"],
        });
        expect(askedTestsNote(1)).toBe("You asked for tests on 1 transition; no run has written them yet.");
        expect(askedTestsNote(3)).toBe("You asked for tests on 3 transitions; no run has written them yet.");
    });
});
