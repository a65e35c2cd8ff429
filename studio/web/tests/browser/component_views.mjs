// The component views in headless Chromium: a counterexample replayed in the trace dialog (its
// integers beyond a double's range exact, the keyboard, the focus trap), damaged traces that
// show an error line and no exception, the time to open a 5,000-state trace, the Coverage
// section asking for tests, a test's source shown as text, the setup page and the task page
// following a run whose log grows, and the code map's filters. Against the real program
// (`served`), on a project never scanned, the steps check the states the page shows without a
// map (the demo project's trace, Coverage, setup, task and code-map views are walked in
// demo_journey.mjs). Screenshots go to `artifacts`; the opening time goes to
// `<prefix>-timing.json`.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { launchChromium } from "./chromium.mjs";
import { componentRecord, RawJson } from "./fake_studio.mjs";

export const LONG_STATES = 5000;

// Console lines a failed command leaves (its error state is what the step checks).
const forgiven = (text) => /Failed to load resource: the server responded with a status of 500/.test(text);

export async function runComponentViews({ address, project, artifacts, prefix, check, emit = null, served = false, bigValue = null }) {
    const base = new URL(address).origin;
    const browser = await launchChromium();
    const errors = [];
    const timing = {};
    const shot = (page, name) => page.screenshot({ path: join(artifacts, `${prefix}-${name}.png`), fullPage: true });
    const settle = (page) => page.waitForTimeout(150);
    try {
        const page = await browser.context.newPage();
        const sent = [];
        page.on("request", (r) => {
            const u = new URL(r.url());
            if (!u.pathname.startsWith("/api/invoke/")) return;
            let args = {};
            try {
                args = JSON.parse(r.postData() || "{}");
            } catch {
                args = {};
            }
            sent.push({ name: decodeURIComponent(u.pathname.slice(12)), args });
        });
        page.on("pageerror", (e) => errors.push(`exception: ${e}`));
        page.on("console", (m) => m.type() === "error" && !forgiven(m.text()) && errors.push(`console: ${m.text()}`));
        await page.goto(`${address}${address.includes("#") ? "" : "#project"}`);
        await page.getByRole("navigation", { name: "Workspace navigation" }).waitFor({ timeout: 30000 });

        if (!served) {
            // ---- the trace dialog --------------------------------------------------------
            await page.goto(`${base}/#component/bank/correctness`);
            const props = page.getByRole("region", { name: "Correctness properties" });
            await props.waitFor({ timeout: 15000 });
            const row = (name) => page.locator(".dr").filter({ has: page.locator("code.dr-name", { hasText: new RegExp(`^${name}$`) }) });
            const replay = async (name) => {
                const button = row(name).getByRole("button", { name: "Replay" });
                await button.click();
                return button;
            };
            const dialog = page.getByRole("dialog", { name: "Counterexample trace" });

            const opener = await replay("bigCounter");
            await dialog.getByRole("group", { name: "Trace explorer" }).waitFor({ timeout: 10000 });
            await settle(page);
            // State 3 of the engine's trace steps the counter from 2^53 to 2^53 + 1.
            await dialog
                .getByRole("group", { name: "States" })
                .locator(".ss-state", { has: page.locator(".ss-n", { hasText: /^3$/ }) })
                .click();
            const step = (await dialog.getByRole("region", { name: "Transition" }).textContent()) ?? "";
            check(`${prefix}: the trace shows the engine's integer beyond 2^53 digit for digit`, !!bigValue && step.includes(bigValue), step.slice(0, 300));
            check(`${prefix}: the value before it stays apart from it`, step.includes(`${BigInt(bigValue ?? "1") - 1n} → ${bigValue}`), step.slice(0, 300));
            await dialog
                .getByRole("group", { name: "States" })
                .locator(".ss-state", { has: page.locator(".ss-n", { hasText: /^1$/ }) })
                .click();
            const currentState = () => dialog.locator(".ss-state[aria-current=step] .ss-n").textContent();
            const before = await currentState();
            await page.keyboard.press("ArrowRight");
            const after = await currentState();
            check(`${prefix}: ArrowRight moves to the next state`, Number(after) === Number(before) + 1, `${before} → ${after}`);
            await page.keyboard.press("Shift+ArrowLeft");
            check(`${prefix}: Shift+ArrowLeft goes back to the previous change`, Number(await currentState()) < Number(after));
            let inside = true;
            for (let i = 0; i < 25; i++) {
                await page.keyboard.press("Tab");
                inside &&= await dialog.evaluate((d) => d.contains(document.activeElement));
            }
            check(`${prefix}: Tab keeps the focus inside the trace dialog`, inside);
            await shot(page, "trace-dialog");
            await page.keyboard.press("Escape");
            await dialog.waitFor({ state: "detached", timeout: 5000 });
            check(`${prefix}: Escape closes the dialog and the focus returns to Replay`, await opener.evaluate((b) => b === document.activeElement));

            // A trace whose states are not a list, and one whose values are malformed.
            for (const name of ["damaged", "garbled"]) {
                const before = errors.length;
                await replay(name);
                await dialog.waitFor({ timeout: 10000 });
                await settle(page);
                const alert = dialog.getByRole("alert");
                const hasAlert = (await alert.count()) > 0;
                const body = (await dialog.textContent()) ?? "";
                check(`${prefix}: the ${name} trace shows a line of its own, not a blank dialog`, hasAlert || body.includes("State"), body.slice(0, 200));
                check(`${prefix}: the ${name} trace throws nothing into the console`, errors.length === before, errors.slice(before).join(" | "));
                if (name === "damaged") await shot(page, "trace-damaged");
                await page.keyboard.press("Escape");
                await dialog.waitFor({ state: "detached", timeout: 5000 });
            }

            // Opening a 5,000-state trace: from the click to the first states drawn.
            const runs = [];
            for (let i = 0; i < 3; i++) {
                const button = row("long").getByRole("button", { name: "Replay" });
                const t0 = await page.evaluate(() => performance.now());
                await button.click();
                await dialog.locator(".ss-state").first().waitFor({ timeout: 20000 });
                const t1 = await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(performance.now()))));
                runs.push(Math.round(t1 - t0));
                if (i === 0) {
                    const drawn = await dialog.locator(".ss-state").count();
                    check(`${prefix}: only the visible states of ${LONG_STATES} are drawn`, drawn > 0 && drawn < 200, `${drawn} drawn`);
                    await shot(page, "trace-long");
                }
                await page.keyboard.press("Escape");
                await dialog.waitFor({ state: "detached", timeout: 5000 });
            }
            runs.sort((a, b) => a - b);
            timing.longTraceOpenMs = runs;
            timing.longTraceOpenMedianMs = runs[1];
            console.log(`[web] opening a ${LONG_STATES}-state trace: ${runs.join(", ")} ms (median ${runs[1]} ms)`);
            check(`${prefix}: a ${LONG_STATES}-state trace opens`, runs.length === 3);

            // ---- the Coverage section ----------------------------------------------------
            await page.goto(`${base}/#component/bank/coverage`);
            const coverage = page.getByRole("region", { name: "Coverage" });
            await coverage.getByRole("region", { name: "Not tested" }).waitFor({ timeout: 15000 });
            const box = (title) => coverage.getByRole("group", { name: title }).getByRole("checkbox", { name: "Ask for a test" });
            await box("takes the amount").click();
            await box("refuses the withdrawal").click();
            await coverage.getByRole("button", { name: /Write tests/ }).click();
            const askAgain = coverage.getByRole("alertdialog", { name: "Ask again for tests already tried?" });
            await askAgain.waitFor({ timeout: 5000 });
            check(`${prefix}: a transition tried before asks again before writing`, true);
            await shot(page, "coverage-ask-again");
            await askAgain.getByRole("button", { name: "Ask again" }).click();
            await coverage
                .getByRole("status")
                .waitFor({ timeout: 10000 })
                .catch(() => {});
            const asked = sent.find((c) => c.name === "testgen_start");
            check(
                `${prefix}: the two picked transitions went to testgen_start`,
                asked?.args?.key === "bank" && asked?.args?.families?.length === 2,
                JSON.stringify(asked),
            );

            await coverage.getByRole("region", { name: "Tested" }).getByRole("button", { name: "deposits_money" }).click();
            const source = page.getByRole("dialog", { name: "Test source" });
            await source.locator("pre").waitFor({ timeout: 10000 });
            check(
                `${prefix}: the test's source is text, its markup never runs`,
                (await source.locator("img").count()) === 0 && (await source.textContent()).includes("<img src=x"),
            );
            await shot(page, "coverage-test-source");
            await page.keyboard.press("Escape");
        }

        // ---- the setup page ----------------------------------------------------------------
        await page.goto(`${base}/#setup/pay`);
        if (!served && emit) {
            emit("task-update", setupRun(project, 2));
            const progress = page.getByRole("region", { name: "Setup progress" });
            await progress.getByRole("list", { name: "Activity" }).waitFor({ timeout: 15000 });
            const lines = () => progress.getByRole("list", { name: "Activity" }).locator("li").count();
            const first = await lines();
            emit("task-update", setupRun(project, 3));
            await page.waitForFunction((n) => document.querySelectorAll("[aria-label=Activity] li").length > n, first, { polling: 100, timeout: 10000 });
            check(`${prefix}: the setup page's log grows as the run reports`, (await lines()) > first);
            await progress.getByText("Captured intents").waitFor({ timeout: 10000 });
            check(`${prefix}: the captured intents show beside the run`, true);
            await shot(page, "setup-page");
        } else {
            await page.getByRole("heading", { name: /Couldn.t load this component|No project open/ }).waitFor({ timeout: 15000 });
            check(`${prefix}: a setup page for a component not on the map says it could not load it`, true);
            await shot(page, "setup-page");
        }

        // ---- the task page -----------------------------------------------------------------
        if (!served && emit) {
            await page.goto(`${base}/#task/run5`);
            await page.getByRole("heading", { name: "Setup" }).waitFor({ timeout: 15000 });
            check(`${prefix}: the task page follows the run`, (await page.getByLabel("Run status").textContent()).includes("Running"));
            await shot(page, "task-page");
        }
        await page.goto(`${base}/#task/41`);
        await page.getByRole("heading", { name: "Task 41" }).waitFor({ timeout: 15000 });
        check(`${prefix}: a task that is gone says so`, (await page.getByText("gone", { exact: true }).count()) === 1);

        // ---- the code map ------------------------------------------------------------------
        await page.goto(`${base}/#code`);
        const map = page.getByRole("region", { name: "Code map" });
        await map.waitFor({ timeout: 15000 });
        if (!served) {
            await map.getByRole("tree", { name: "Files" }).waitFor({ timeout: 10000 });
            const rows = () => map.locator(".cm-row .cm-name").allTextContents();
            const all = await rows();
            await map.getByRole("button", { name: /^Not covered/ }).click();
            const bare = await rows();
            check(
                `${prefix}: the code map's Not covered filter hides the covered files`,
                all.includes("ledger.rs") && !bare.includes("ledger.rs") && bare.includes("cart.rs"),
                `${all} / ${bare}`,
            );
            await map.getByRole("button", { name: /^All \d/ }).click();
            await map.getByRole("button", { name: "cart.rs" }).click();
            await map.getByRole("button", { name: "Click to view" }).click();
            await map.getByRole("region", { name: "Code preview" }).locator("pre").waitFor({ timeout: 10000 });
            check(`${prefix}: the code preview is text`, (await map.locator("img").count()) === 0);
            await shot(page, "code-map");
        } else {
            await map
                .getByText(/not been scanned yet|claimed no files|Could not read the component map|No project open/)
                .first()
                .waitFor({ timeout: 15000 });
            check(`${prefix}: the code map shows its state for this project`, true);
            await shot(page, "code-map");
        }
        const showing = [];
        for (const hash of [
            "#project",
            "#component",
            "#component/bank/correctness",
            "#setup",
            "#setup/pay",
            "#code",
            "#code/bank",
            "#task",
            "#task/7",
            "#findings",
            "#scan",
            "#workspaces",
            "#settings",
            "#elsewhere",
        ]) {
            await page.goto(`${base}/${hash}`);
            await page.getByRole("navigation", { name: "Workspace navigation" }).waitFor({ timeout: 15000 });
            await page.waitForTimeout(300);
            if ((await page.locator("main").textContent())?.includes("not available in this version")) showing.push(hash);
        }
        check(`${prefix}: no route shows "not available in this version"`, showing.length === 0, showing.join(" "));
    } catch (e) {
        check(`${prefix}: the component views ran to their end: ${e}`, false);
    } finally {
        check(`${prefix}: the component views threw nothing into the console`, errors.length === 0, errors.join(" | "));
        if (Object.keys(timing).length) writeFileSync(join(artifacts, `${prefix}-timing.json`), JSON.stringify(timing, null, 2));
        await browser.close();
    }
    return timing;
}

// ---- what the stand-in answers --------------------------------------------------------------

export function setupRun(project, lines) {
    const start = Date.now() - 60_000;
    return {
        id: "run5",
        title: "Setup",
        kind: "generate",
        tool: "loops",
        status: "running",
        component: "pay",
        repoDir: project,
        startedAt: start,
        todos: [
            { id: 1, subject: "Extract intents", status: "in_progress", loop: "intent", activeForm: "Reading the payment code" },
            { id: 2, subject: "Model", status: "pending", loop: "modeling" },
        ],
        activity: Array.from({ length: lines }, (_, i) => ({ at: start + i * 1000, note: `Read file ${i + 1}` })),
    };
}

export function longTrace(n = LONG_STATES) {
    const states = [];
    for (let i = 0; i < n; i++)
        states.push({ count: i, parity: i % 2 === 0, log: { "#tup": [i, `step ${i}`] }, "mbt::actionTaken": i === 0 ? "init" : "tick" });
    return { "#meta": { format: "KTF", source: "long.tvx" }, vars: ["count", "parity", "log"], states };
}

const transition = (fp, action, then, tests, guard = "") => ({
    rule: { fingerprint: fp, action, guard },
    name: { then },
    tests: tests.map((t) => ({ test: t, file: "tests/bank.rs" })),
});

const XSS = "<img src=x onerror=alert(5)>";

// The component "bank": violated properties with saved traces (one the engine's own file,
// spliced in as its text so no digit passes through a double), damaged ones, a long one, and
// coverage with a transition tried before.
export function bankBundle(engineTrace) {
    const bundle = {
        declaredProperties: ["bigCounter", "damaged", "garbled", "long"],
        propertyDocs: {
            bigCounter: { description: "The counter stays small", definition: ["val small = x < 9007199254740994"] },
        },
        invariants: {
            invariants: {
                bigCounter: { verdict: "violated", samples: 10, maxSteps: 10, seed: "3" },
                damaged: { verdict: "violated", samples: 10, maxSteps: 10, seed: "4" },
                garbled: { verdict: "violated", samples: 10, maxSteps: 10, seed: "6" },
                long: { verdict: "violated", samples: 10, maxSteps: LONG_STATES, seed: "5" },
            },
        },
        invariantTraces: {
            invariants: {
                bigCounter: { 3: { trace: "__ENGINE_TRACE__" } },
                damaged: { 4: { trace: { states: "not a list" } } },
                garbled: { 6: { trace: { states: [{ x: 1 }, null, { x: { "#bigint": 12 } }, { x: { "#set": "bad" }, y: { "#map": [[1]] } }, 7] } } },
                long: { 5: { trace: longTrace() } },
            },
        },
        oracleConfig: { raw: { observations: [] } },
        coverage: {
            mapped: true,
            transitions: [
                transition("f1", "deposit", "adds the amount", ["deposits_money"]),
                transition("f2", "withdraw", "takes the amount", [], "balance >= amount"),
                transition("f3", "withdraw", "refuses the withdrawal", [], "balance < amount"),
            ],
            requests: [
                {
                    fingerprint: "f2",
                    answer: { kind: "skipped", obstacle: "unreachable", why: "the balance is never short" },
                    answeredAt: "2031-01-02T10:00:00Z",
                    changedSince: false,
                },
            ],
        },
    };
    return JSON.stringify(bundle).replace('"__ENGINE_TRACE__"', engineTrace.trim());
}

// Commands the stand-in adds for these views, over the ones it has (`before`).
export function componentViewsCommands(before, engineTrace) {
    const bank = componentRecord({
        key: "bank",
        name: "Bank",
        rank: 4,
        role: "central",
        specified: true,
        spec: "tavix-specs/bank.tvx",
        paths: ["src/bank/ledger.rs", "src/bank/rates.rs"],
        modelledPaths: ["src/bank"],
        testFiles: ["tests/bank.rs"],
        description: "Keeps the balances",
    });
    const call = (name, a) => (before[name] ? before[name](a) : null);
    return {
        components_list: async (a) => {
            const got = (await call("components_list", a)) ?? { components: [] };
            return { ...got, components: [...(got.components ?? []), componentRecord({ key: "bank", name: "Bank", modelMissing: false, stage: "ready" })] };
        },
        component_map: async (a) => {
            const got = (await call("component_map", a)) ?? { exists: true, components: [] };
            return { ...got, exists: true, components: [...(got.components ?? []), bank] };
        },
        load_component_report: (a) => (a.key === "bank" ? new RawJson(bankBundle(engineTrace)) : call("load_component_report", a)),
        testgen_start: () => ({ task: { id: "t9" } }),
        locate_test_source: (a) => ({ state: "found", file: "tests/bank.rs", line: 3, code: `#[test]\nfn ${a.name}() { let s = "${XSS}"; }` }),
        source_file: (a) => ({ path: a.path, text: `// ${a.path}\nfn main() { let s = "${XSS}"; }\n`, binary: false, bytes: 1536 }),
        pipeline_get: (a) => (a.key === "pay" ? { key: "pay", name: "Payments", ownerTaskId: "run5" } : call("pipeline_get", a)),
        pipeline_artifact: (a) =>
            a.artifact === "step"
                ? { exists: true, loop: "intent", made: { kind: "intents", intents: [{ id: "i1", statement: "a payment is taken once", kind: "safety" }] } }
                : { exists: false },
    };
}
