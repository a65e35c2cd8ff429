// The demo project of a real served instance (demo mode, its built-in mock model server) walked
// as a new user walks it: the project screen before a scan, a full scan started from the scan
// screen through the models prompt and followed to "Scan complete", the map and the list, the
// recommended component set up with its setup page and task page followed while the run is live,
// the component's Dashboard, Misbehavior, runs menu and model source, the violated property's
// counterexample stepped by keyboard with the explainer pinned, Coverage measured and two
// untested transitions asked for, the code map filtered, the component's findings exported and
// imported again as a findings file in which nothing acts and the violation is handed to a
// coding agent (`agent`, a fake program on PATH) with its prompt copied, a proposed fix applied
// (every count of open findings agreeing after it, demo_fix.mjs) and a finding dismissed. The
// models prompt is walked by the keyboard alone. Every command the page sends must succeed and
// the console must stay clean. The exports go to `folder`. Screenshots go to `artifacts`.
import { join } from "node:path";
import { createAxe } from "./axe.mjs";
import { ANSWERS_HELD, launchChromium, within } from "./chromium.mjs";
import { ACTING } from "./component_journey.mjs";
import {
    checkBugReportFocus,
    checkCustomDialogFocus,
    checkFiguresAndSearch,
    checkFirstLoadReads,
    checkRunsPopoverFocus,
    checkSidebarFits,
    visitMissingScreens,
    visitOtherScreens,
} from "./demo_checks.mjs";
import { checkAppliedFix } from "./demo_fix.mjs";
import { counterexampleTransition, coverageCardFacts, modelListsFit, observationWitness, settingsModels } from "./demo_screens.mjs";
import { focusInDialog, pressByKeyboard } from "./keys.mjs";
import { createNarrow } from "./layout.mjs";

// The component the demo's scan recommends, and its violated property.
const COMPONENT = { key: "return", name: "Order Return (RMA) Lifecycle" };
const VIOLATED = "received_event_only_on_receipt";
// The commands whose last answer the walk reads (`answers`).
const KEPT_ANSWERS = new Set(["pipeline_generate"]);

export async function runDemoJourney({ address, artifacts, prefix, check, folder, agent }) {
    const base = new URL(address).origin;
    const browser = await launchChromium();
    const errors = [];
    const failed = [];
    const answers = new Map(); // command name → the last answer
    const sent = [];
    // An action after which the picker lists `path` (null: its first listing), awaited: the
    // picker saves into the folder it lists.
    let listed;
    // Every screen the walk photographs is also checked by axe.
    const axe = createAxe();
    // And again at 1024 and 700 pixels wide, where nothing may stick out.
    const narrow = createNarrow();
    // With answers held back the walk looks at first reads only: what a shot checks is the same
    // once the answers are in, and the walk without a hold checks it.
    const shot = async (page, name) => {
        if (ANSWERS_HELD) return;
        await page.screenshot({ path: join(artifacts, `${prefix}-${name}.png`), fullPage: true });
        await axe.scan(page, name);
        await narrow.visit(page, { artifacts, prefix, name, scan: (p, at) => axe.scan(p, at) });
    };
    try {
        await browser.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: base });
        const page = await browser.context.newPage();
        listed = (act, path = folder) =>
            Promise.all([
                page.waitForResponse((r) => r.url().endsWith("/api/invoke/list_dir") && JSON.parse(r.request().postData() || "{}").path === path, {
                    timeout: within(15000),
                }),
                act(),
            ]);
        page.on("pageerror", (e) => errors.push(`exception: ${e}`));
        // Warnings count too: Svelte's runtime warnings name real faults of the page.
        page.on("console", (m) => (m.type() === "error" || m.type() === "warning") && errors.push(`console ${m.type()}: ${m.text()}`));
        page.on("request", (r) => {
            const u = new URL(r.url());
            if (u.pathname.startsWith("/api/invoke/")) sent.push(decodeURIComponent(u.pathname.slice(12)));
        });
        // A failed command's answer is kept for the report; of the others only those the walk
        // reads later (each body asked for is a round trip to the browser).
        page.on("response", async (r) => {
            const u = new URL(r.url());
            if (!u.pathname.startsWith("/api/invoke/")) return;
            const name = decodeURIComponent(u.pathname.slice(12));
            if (r.status() === 200 && !KEPT_ANSWERS.has(name)) return;
            const body = await r.text().catch(() => "");
            if (r.status() !== 200) failed.push(`${name} ${r.status()} ${body.slice(0, 300)}`);
            else answers.set(name, body);
        });

        // ---- the project screen before a scan ------------------------------------------------
        await page.goto(`${address}${address.includes("#") ? "" : "#project"}`);
        const nav = page.getByRole("navigation", { name: "Workspace navigation" });
        await nav.waitFor({ timeout: within(30000) });
        await page.getByRole("heading", { name: "demo-ecommerce", exact: true }).waitFor({ timeout: within(15000) });
        await page.getByText("Welcome to Tavix Studio").waitFor({ timeout: within(15000) });
        check(`${prefix}: the demo project opens signed in, its screen welcoming a first scan`, (await nav.textContent()).includes("Sample User"));
        await shot(page, "demo-project-new");
        const welcome = await page.evaluate(() => {
            const steps = [...document.querySelectorAll('ol[aria-label="Setup steps"] > li')];
            const tops = steps.map((li) => Math.round(li.getBoundingClientRect().top));
            return {
                states: steps.map((li) => li.dataset.state),
                oneRow: steps.length === 4 && new Set(tops).size === 1,
                pictures: [...document.querySelectorAll(".two-ways .card")].map((c) => c.querySelector("svg")?.getBoundingClientRect().height ?? 0),
                h1s: document.querySelectorAll("main h1").length,
            };
        });
        check(
            `${prefix}: the welcome shows its four steps in a row, done, active or to do`,
            welcome.oneRow && welcome.states.every((s) => ["done", "active", "todo"].includes(s)) && welcome.states.filter((s) => s === "active").length === 1,
            JSON.stringify(welcome),
        );
        check(
            `${prefix}: the two ways to work each show their picture, under one h1`,
            welcome.pictures.length === 2 && welcome.pictures.every((h) => h > 40) && welcome.h1s === 1,
            JSON.stringify(welcome),
        );

        // ---- a full scan, through the models prompt ------------------------------------------
        await page.goto(`${base}/#scan/scope`);
        const start = page.getByRole("region", { name: "What do you want to model?" });
        await start.waitFor({ timeout: within(15000) });
        await start.getByRole("button", { name: /Full scan/ }).click();
        const whole = start.getByRole("checkbox", { name: "Scan repository" });
        await whole.waitFor({ timeout: within(15000) });
        const pickerBox = await whole.boundingBox();
        check(`${prefix}: the folder picker's check box is box-sized`, pickerBox && pickerBox.width < 40, JSON.stringify(pickerBox));
        await whole.check();
        const startScan = start.getByRole("button", { name: "Start scan" });
        await page.waitForFunction(() => [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "Start scan" && !b.disabled), null, {
            polling: 100,
            timeout: within(15000),
        });
        check(
            `${prefix}: checking the repository selects its files`,
            /22 of 22 files/.test(await start.textContent()),
            (await start.textContent()).slice(-200),
        );
        await shot(page, "demo-scan-scope");
        // Whether the scan screen ever counts the map from before the scan as its result.
        await page.evaluate(() => {
            window.__countedNone = false;
            new MutationObserver(() => {
                if (/\b0 components found/.test(document.body.textContent)) window.__countedNone = true;
            }).observe(document.body, { subtree: true, childList: true, characterData: true });
        });
        await startScan.click();
        const wizard = page.getByRole("dialog", { name: "Before this run: your models" });
        await wizard.waitFor({ timeout: within(15000) });
        check(`${prefix}: a run without models asks for them first and starts nothing`, !sent.includes("scan_scope_start"));
        // By the keyboard alone: after each step's button the focus is in what replaced it.
        const inWizard = [];
        const keep = wizard.getByRole("button", { name: "Keep them in Studio" });
        await keep.waitFor({ timeout: within(15000) });
        await pressByKeyboard(page, keep);
        const anthropic = wizard.locator(".prov-row", { hasText: "Anthropic" });
        const apiKey = anthropic.getByRole("button", { name: "Use an API key" });
        await apiKey.waitFor({ timeout: within(15000) });
        inWizard.push(["Keep them in Studio", await focusInDialog(page, "Before this run: your models")]);
        await pressByKeyboard(page, apiKey);
        await anthropic.getByText("Connected").waitFor({ timeout: within(20000) });
        inWizard.push(["Use an API key", await focusInDialog(page, "Before this run: your models")]);
        await pressByKeyboard(page, wizard.getByRole("button", { name: "Next" }));
        await wizard.getByText("Cheap tasks").waitFor({ timeout: within(15000) });
        inWizard.push(["Next", await focusInDialog(page, "Before this run: your models")]);
        check(
            `${prefix}: the models prompt keeps the focus inside it as its steps change, by the keyboard alone`,
            inWizard.every(([, inside]) => inside),
            JSON.stringify(inWizard),
        );
        const lists = await modelListsFit(wizard);
        check(`${prefix}: the models prompt shows both model lists in the page's field style, inside the dialog`, lists.ok, JSON.stringify(lists));
        await shot(page, "demo-models");
        await wizard.getByRole("button", { name: "Continue" }).click();
        await wizard.waitFor({ state: "detached", timeout: within(15000) });
        const strip = page.getByRole("region", { name: "Running scan" });
        const done = page.getByRole("heading", { name: "Scan complete" });
        // The mock's scan takes a few seconds: the strip shows while it reads.
        await strip
            .or(done)
            .first()
            .waitFor({ timeout: within(30000) });
        if (await strip.count()) {
            check(`${prefix}: the scan strip shows the full scan running`, (await strip.textContent()).includes("Full scan"), await strip.textContent());
            await shot(page, "demo-scan-running");
        }
        await done.waitFor({ timeout: within(60000) });
        await page.getByText(/\d+ components? found/).waitFor({ timeout: within(15000) });
        check(`${prefix}: the models prompt, once answered, starts the parked scan once`, sent.filter((n) => n === "scan_scope_start").length === 1);
        const complete = (await page.locator("main").textContent()) ?? "";
        check(`${prefix}: the scan ends in Scan complete with the demo's six components`, complete.includes("6 components found"), complete.slice(0, 300));
        check(`${prefix}: the finished scan never counts the map from before it`, !(await page.evaluate(() => window.__countedNone)));
        await shot(page, "demo-scan-complete");
        await checkFirstLoadReads({ context: browser.context, address, prefix, check });
        const toggleSpace = await page.evaluate(() => {
            const t = document.querySelector(".demo-toggle")?.getBoundingClientRect();
            const m = document.querySelector("main.main-col")?.getBoundingClientRect();
            return t && m ? { toggleTop: t.top, mainBottom: m.bottom, left: t.left, mainLeft: m.left } : null;
        });
        check(
            `${prefix}: the demo toggle sits in a space of its own, under the screen`,
            toggleSpace && toggleSpace.toggleTop >= toggleSpace.mainBottom - 1,
            JSON.stringify(toggleSpace),
        );

        await settingsModels({ page, base, shot, check, prefix });

        // ---- the map and the list ------------------------------------------------------------
        await page.goto(`${base}/#project`);
        const map = page.getByRole("region", { name: "Component map" });
        await map
            .getByRole("link", { name: new RegExp(escape(COMPONENT.name)) })
            .first()
            .waitFor({ timeout: within(15000) });
        check(
            `${prefix}: the map shows the scanned components`,
            (await map.locator(".cmap-card").count()) === 6,
            String(await map.locator(".cmap-card").count()),
        );
        await shot(page, "demo-project-map");
        await map.getByRole("button", { name: "Select components" }).click();
        const selectBox = await map.getByRole("checkbox").first().boundingBox();
        check(`${prefix}: the map's selection check boxes are box-sized`, selectBox && selectBox.width < 40, JSON.stringify(selectBox));
        await map.getByRole("button", { name: "Cancel selection" }).click();
        await map.getByRole("button", { name: "List" }).click();
        await map.getByRole("table").waitFor({ timeout: within(10000) });
        check(`${prefix}: the list shows the six components`, (await map.locator("tbody tr").count()) === 6);
        check(
            `${prefix}: the list marks the recommended component`,
            (await map.locator("tbody tr", { hasText: COMPONENT.name }).textContent()).includes("Recommended"),
        );
        await shot(page, "demo-project-list");
        await map.getByRole("button", { name: "Map" }).click();
        await checkFiguresAndSearch(page, { query: "return", prefix, check, shot });
        await checkSidebarFits(page, { prefix, check });
        await checkCustomDialogFocus(page, { prefix, check });
        await checkBugReportFocus(page, { prefix, check });

        // ---- a custom component, found by its discovery run --------------------------------
        const wish = "the refund of a return once its items arrive";
        await page.getByRole("button", { name: "Add…" }).click();
        const custom = page.getByRole("dialog", { name: "Custom component" });
        await custom.getByRole("textbox", { name: "Describe the component" }).fill(wish);
        const mapWithUser = page.waitForResponse(
            async (r) => r.url().endsWith("/api/invoke/component_map") && (await r.text().catch(() => "")).includes('"origin":"user"'),
            { timeout: within(30000) },
        );
        // The run is registered without a component; the strip finds it by the key in its route.
        // (The served instance slows the discovery run's beat so that the strip stays a while.)
        // Watched for from the press on: with its answers held back, the strip may show before
        // the map's answer that names the new component reaches the page.
        const finding = page.getByRole("region", { name: "Finding custom components" });
        const naming = finding
            .getByText(`Finding “${wish}”`)
            .waitFor({ timeout: within(15000) })
            .then(
                () => true,
                () => false,
            );
        // A second tab on the project's screen follows the run: its strip names the component from
        // the first text it shows, and its list never calls a discovery that works "failed".
        const other = await browser.context.newPage();
        other.on("pageerror", (e) => errors.push(`second tab: exception: ${e}`));
        await other.goto(`${base}/#project`);
        await other.getByRole("region", { name: "Custom components" }).waitFor({ timeout: within(15000) });
        await other.evaluate(() => {
            window.__firstStrip = null;
            window.__failedTag = null;
            new MutationObserver(() => {
                const strip = document.querySelector('section[aria-label="Finding custom components"]');
                if (strip && window.__firstStrip === null) window.__firstStrip = strip.textContent.replace(/\s+/g, " ").trim();
                const list = document.querySelector('section[aria-label="Custom components"]')?.textContent ?? "";
                if (window.__failedTag === null && /: failed|finding it failed/.test(list)) window.__failedTag = list.replace(/\s+/g, " ").trim();
            }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
        });
        await custom.getByRole("button", { name: "Start" }).click();
        const userKey = (JSON.parse(await (await mapWithUser).text()).components ?? []).find((c) => c.origin === "user")?.key;
        const named = await naming;
        const opens = named ? await finding.getByRole("link", { name: "Open" }).getAttribute("href") : null;
        check(
            `${prefix}: the discovery strip names the described component and opens it`,
            named && opens === `#component/${encodeURIComponent(userKey)}`,
            `${await finding.textContent().catch(() => "(no strip)")} → ${opens}`,
        );
        // Its own page, opened while it is being found, learns by itself that it was found.
        await page.goto(`${base}/#component/${encodeURIComponent(userKey)}`);
        const ready = page.getByRole("status", { name: "Component ready" });
        // On a loaded machine the run can end before the page opens: then it shows the found
        // component at once.
        await page
            .getByRole("region", { name: "Custom component", exact: true })
            .or(ready)
            .first()
            .waitFor({ timeout: within(15000) });
        // A discovery run is a whole model conversation of the mock server: as long as a scan on a
        // busy 2-core machine under the sanitizers.
        await ready.waitFor({ timeout: within(60000) });
        const left = await page
            .waitForFunction(() => !document.querySelector("main")?.textContent.includes("Waiting for its files"), null, {
                polling: 100,
                timeout: within(10000),
            })
            .then(
                () => true,
                () => false,
            );
        check(`${prefix}: the custom component's own page leaves "Waiting for its files" by itself`, left);
        check(
            `${prefix}: the discovery run finds the component the user described`,
            ((await ready.textContent()) ?? "").includes(`You asked: “${wish}”`),
            await ready.textContent(),
        );
        // The second tab's list shows the component found, and never said the finding failed.
        const foundThere = await other
            .waitForFunction(
                () => {
                    const list = document.querySelector('section[aria-label="Custom components"]');
                    return !!list && !/finding…/.test(list.textContent) && list.querySelectorAll("a").length > 0;
                },
                null,
                { polling: 100, timeout: within(15000) },
            )
            .then(
                () => true,
                () => false,
            );
        const seen = await other.evaluate(() => ({ strip: window.__firstStrip, failed: window.__failedTag }));
        check(
            `${prefix}: a second tab's discovery strip names the component from its first text`,
            (seen.strip ?? "").includes(`Finding “${wish}”`),
            JSON.stringify(seen),
        );
        check(`${prefix}: a second tab shows the component found and never calls its finding failed`, foundThere && seen.failed === null, JSON.stringify(seen));
        await other.close();
        await shot(page, "demo-custom-component");
        await ready.getByRole("button", { name: "Later" }).click();
        await ready.waitFor({ state: "detached", timeout: within(10000) });
        await page.goto(`${base}/#project`);

        // ---- the component set up, its setup page and task page while the run is live -------
        await map
            .getByRole("link", { name: new RegExp(escape(COMPONENT.name)) })
            .first()
            .click();
        await page.getByText("This component has no Tavix model yet.").waitFor({ timeout: within(15000) });
        await shot(page, "demo-component-new");
        // The list of its files holds one line; what is left over is one press away.
        const more = page.getByRole("button", { name: "+8 more files" });
        await more.waitFor({ timeout: within(10000) });
        const reachable = await more.evaluate((b) => {
            b.scrollIntoView({ block: "center" });
            const r = b.getBoundingClientRect();
            return r.width > 0 && document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === b;
        });
        check(`${prefix}: the component's files show a visible "+8 more files"`, reachable);
        await page.getByRole("button", { name: "Set up the Tavix model" }).click();
        await page.waitForFunction((key) => location.hash === `#setup/${key}`, COMPONENT.key, { polling: 100, timeout: within(15000) });
        // The sidebar shows the component in setup, with its step, for as long as the setup runs.
        const sampling = (async () => {
            const samples = [];
            for (let i = 0; i < 20; i++) {
                samples.push(
                    await page.evaluate(
                        (name) => {
                            const row = [...document.querySelectorAll('nav[aria-label="Workspace navigation"] li')].find((a) => a.textContent.includes(name));
                            return row ? row.textContent.replace(/\s+/g, " ") : "(no row)";
                        },
                        COMPONENT.name.slice(0, 12),
                    ),
                );
                await new Promise((r) => setTimeout(r, 250));
            }
            return samples;
        })();
        const progress = page.getByRole("region", { name: "Setup progress" });
        const log = progress.getByRole("list", { name: "Activity" }).first();
        await log
            .locator("li")
            .first()
            .waitFor({ timeout: within(30000) });
        const first = await log.locator("li").count();
        await page.waitForFunction(
            (n) => [...document.querySelectorAll('[aria-label="Setup progress"] [aria-label="Activity"]')].some((l) => l.querySelectorAll("li").length > n),
            first,
            { polling: 100, timeout: within(30000) },
        );
        const onSetupPage = await log.locator("li").count();
        check(`${prefix}: the setup page's log grows while the run reports`, onSetupPage > first);
        await shot(page, "demo-setup-page");
        const samples = await sampling;
        // The run may end within the sampling on a loaded machine (the page samples slower, the
        // mock's steps keep their pace): what must hold is that every sample up to the last one
        // taken while it ran shows the step.
        const stepped = samples.map((t) => /SETUP \d+\/\d+/.test(t));
        const lastStepped = stepped.lastIndexOf(true);
        const whileRunning = stepped.slice(6, lastStepped + 1);
        check(
            `${prefix}: the sidebar marks the component SETUP <step>/<of> while it is set up`,
            whileRunning.length >= 3 && whileRunning.every(Boolean),
            samples.join(" | "),
        );
        const taskId = Number(answers.get("pipeline_generate"));
        check(
            `${prefix}: setting up started one run`,
            Number.isInteger(taskId) && sent.filter((n) => n === "pipeline_generate").length === 1,
            answers.get("pipeline_generate"),
        );
        await page.goto(`${base}/#task/${taskId}`);
        const status = page.getByLabel("Run status");
        await status.waitFor({ timeout: within(15000) });
        check(
            `${prefix}: the task page follows the live setup run`,
            /Running|Done|Finished/.test((await status.textContent()) ?? ""),
            await status.textContent(),
        );
        // The run went on reporting since the setup page was left.
        await page.waitForFunction((n) => (document.querySelector('ul[aria-label="Activity"]')?.querySelectorAll("li").length ?? 0) > n, onSetupPage, {
            polling: 100,
            timeout: within(30000),
        });
        check(`${prefix}: the task page's log has grown past the setup page's`, true);
        await shot(page, "demo-task-page");

        // ---- the Dashboard once the setup is done -------------------------------------------
        await page.goto(`${base}/#setup/${COMPONENT.key}`);
        await page.waitForFunction(() => !document.body.textContent.includes("Running…"), null, { polling: 100, timeout: within(120000) });
        await page.goto(`${base}/#component/${COMPONENT.key}`);
        const head = page.locator("header.ch");
        await head.getByRole("heading", { level: 1, name: COMPONENT.name }).waitFor({ timeout: within(15000) });
        const tabs = page.getByRole("navigation", { name: "Component sections" });
        await page
            .locator(".ovw-card")
            .first()
            .waitFor({ timeout: within(15000) });
        // The cards come before the figures the setup left: on a loaded machine they can show
        // "no verdict yet" for a moment, so the figures are waited for, not read at once.
        const figures = await page
            .waitForFunction(
                (violated) => {
                    const text = document.querySelector("main")?.textContent ?? "";
                    return /1\s*open/.test(text) && /3\s*\/\s*4/.test(text) && text.includes(violated);
                },
                VIOLATED,
                { polling: 100, timeout: within(15000) },
            )
            .then(
                () => true,
                () => false,
            );
        const dash = (await page.locator("main").textContent()) ?? "";
        check(`${prefix}: the Dashboard shows the setup's figures: 1 finding open, 3 of 4 properties holding`, figures, dash.slice(0, 600));
        check(`${prefix}: the Dashboard tab is current`, (await tabs.getByRole("link", { name: "Dashboard" }).getAttribute("aria-current")) === "page");
        await shot(page, "demo-component-dashboard");

        // ---- the runs menu and the model source --------------------------------------------
        const pill = page.getByRole("button", { name: /^Runs: / });
        await pill.waitFor({ timeout: within(15000) });
        await pill.click();
        const runs = page.getByRole("dialog", { name: "Runs" });
        await runs.waitFor({ timeout: within(10000) });
        check(`${prefix}: the runs menu lists the finished setup`, /Setup|Set up/.test((await runs.textContent()) ?? ""), await runs.textContent());
        await shot(page, "demo-component-runs");
        await checkRunsPopoverFocus(page, pill, { prefix, check });
        await head.getByRole("link", { name: /Tavix model/ }).click();
        // The model section's own source, not a code preview the section before left on the page.
        const source = page.locator(".sp-panel > .spec-src");
        await source.waitFor({ timeout: within(15000) });
        check(`${prefix}: the model section shows the model's source`, ((await source.textContent()) ?? "").includes("module return"));
        await shot(page, "demo-component-model");

        // ---- Correctness: the counterexample stepped, the explainer pinned ------------------
        await page.goto(`${base}/#component/${COMPONENT.key}/correctness`);
        const props = page.getByRole("region", { name: "Correctness properties" });
        await props.waitFor({ timeout: within(15000) });
        const row = page.locator(".dr").filter({ has: page.locator("code.dr-name", { hasText: new RegExp(`^${VIOLATED}$`) }) });
        const replay = row.getByRole("button", { name: "Replay" });
        await replay.click();
        const dialog = page.getByRole("dialog", { name: "Counterexample trace" });
        await dialog.getByRole("group", { name: "Trace explorer" }).waitFor({ timeout: within(15000) });
        const current = () => dialog.locator(".ss-state[aria-current=step] .ss-n").textContent();
        await dialog
            .locator(".ss-state")
            .first()
            .waitFor({ timeout: within(10000) });
        await dialog
            .getByRole("group", { name: "States" })
            .locator(".ss-state", { has: page.locator(".ss-n", { hasText: /^0$/ }) })
            .click();
        await page.keyboard.press("ArrowRight");
        check(`${prefix}: ArrowRight steps to the failing state`, (await current()) === "1", await current());
        const step = (await dialog.getByRole("region", { name: "Transition" }).textContent()) ?? "";
        check(`${prefix}: the failing state shows what changed`, step.includes("return.received") && step.includes("requested"), step.slice(0, 300));
        const stateNames = await dialog.locator(".ss-state").allTextContents();
        check(
            `${prefix}: the counterexample's step names its transition and action`,
            !stateNames.some((n) => /Unknown transition/.test(n)) && step.includes("storefrontCreateAndComplete"),
            `${stateNames.join(" | ")} / ${step.slice(0, 200)}`,
        );
        const propText = (await dialog.getByRole("region", { name: "Property" }).textContent()) ?? "";
        check(
            `${prefix}: the property reads as the model writes it`,
            propText.includes('"return.received" in events') && propText.includes("implies received > 0") && !/Range\(|=>|\\in/.test(propText),
            propText.slice(0, 200),
        );
        await page.keyboard.press("Shift+ArrowLeft");
        check(`${prefix}: Shift+ArrowLeft stays when no earlier state changed anything`, (await current()) === "1", await current());
        await page.keyboard.press("ArrowLeft");
        await page.keyboard.press("Shift+ArrowRight");
        check(`${prefix}: from the initial state Shift+ArrowRight goes to the next change`, (await current()) === "1", await current());
        const property = dialog.getByRole("region", { name: "Property" });
        const node = property.locator(".pe-node[data-hkey]").first();
        await node.waitFor({ timeout: within(15000) });
        check(`${prefix}: the explainer shows the property false in the failing state`, (await property.locator(".pe-truth.false").count()) >= 1);
        await node.click();
        const pinned = dialog.getByRole("list", { name: "Pinned values" });
        await pinned.waitFor({ timeout: within(10000) });
        check(`${prefix}: pinning a sub-expression lists its value`, (await pinned.locator("li").count()) >= 1);
        await shot(page, "demo-trace-dialog");
        await page.keyboard.press("Escape");
        await dialog.waitFor({ state: "detached", timeout: within(10000) });
        check(`${prefix}: closing the trace returns the focus to Replay`, await replay.evaluate((b) => b === document.activeElement));
        await observationWitness({ page, base, key: COMPONENT.key, name: "return_fully_received", shot, check, prefix });
        await page.goto(`${base}/#component/${COMPONENT.key}/correctness`);

        // ---- Misbehavior: the finding, dismissed out of the queue ----------------------------
        await tabs.getByRole("link", { name: /Misbehavior/ }).click();
        const pager = page.getByRole("group", { name: "Findings" });
        await pager.waitFor({ timeout: within(15000) });
        check(
            `${prefix}: Misbehavior shows the reproduced finding`,
            ((await page.locator("main").textContent()) ?? "").includes("emits return.received even when nothing was received"),
        );
        await shot(page, "demo-component-misbehavior");
        // (kept for the end of the walk: dismissing changes the figures the other steps read)

        // A route change opens the next screen at its top, not at this one's scroll offset.
        const column = page.locator("main.main-col");
        const scrolled = await column.evaluate((m) => {
            m.scrollTop = 600;
            return m.scrollTop;
        });
        await page.evaluate((key) => (location.hash = `#component/${key}/correctness`), COMPONENT.key);
        await props.waitFor({ timeout: within(15000) });
        const landed = await column.evaluate((m) => ({ top: m.scrollTop, room: m.scrollHeight - m.clientHeight }));
        check(`${prefix}: a screen opened from a scrolled one starts at its top`, scrolled > 0 && landed.top === 0, JSON.stringify({ scrolled, landed }));

        // ---- Coverage: measured, then two untested transitions asked for -------------------
        await tabs.getByRole("link", { name: /Coverage/ }).click();
        const coverage = page.getByRole("region", { name: "Coverage" });
        await coverage.getByRole("button", { name: "Measure coverage" }).click();
        const notTested = coverage.getByRole("region", { name: "Not tested" });
        await notTested.waitFor({ timeout: within(120000) });
        await shot(page, "demo-coverage");
        await coverageCardFacts({ coverage, page, title: "Receive part of the request", negated: "received + q == requested", check, prefix });
        const boxes = notTested.getByRole("checkbox", { name: "Ask for a test" });
        check(`${prefix}: measuring coverage lists untested transitions`, (await boxes.count()) >= 2, String(await boxes.count()));
        await boxes.nth(0).check();
        await boxes.nth(1).check();
        const asked = page.waitForRequest((r) => r.url().endsWith("/api/invoke/testgen_start"), { timeout: within(20000) });
        await coverage.getByRole("button", { name: /Write tests/ }).click();
        const askAgain = coverage.getByRole("alertdialog", { name: "Ask again for tests already tried?" });
        await askAgain
            .or(coverage.getByRole("status"))
            .first()
            .waitFor({ timeout: within(15000) });
        if (await askAgain.count()) await askAgain.getByRole("button", { name: "Ask again" }).click();
        const askedRequest = await asked;
        const families = JSON.parse(askedRequest.postData() || "{}").families;
        const testAnswer = JSON.parse((await (await askedRequest.response())?.text()) || "null");
        const testTask = testAnswer?.task?.id ?? testAnswer?.id ?? testAnswer?.taskId ?? testAnswer;
        check(`${prefix}: the two picked transitions go to the test writer`, Array.isArray(families) && families.length === 2, JSON.stringify(families));
        check(
            `${prefix}: asking for tests sends the two transitions once`,
            sent.filter((n) => n === "testgen_start").length === 1,
            sent.filter((n) => /test/.test(n)).join(","),
        );
        await shot(page, "demo-coverage-asked");
        await counterexampleTransition({ page, base, key: COMPONENT.key, property: VIOLATED, check, prefix });

        // ---- the code map, Not covered ------------------------------------------------------
        await page.goto(`${base}/#code`);
        const code = page.getByRole("region", { name: "Code map" });
        await code.getByRole("tree", { name: "Files" }).waitFor({ timeout: within(15000) });
        const names = () => code.locator(".cm-row .cm-name").allTextContents();
        const all = await names();
        await code.getByRole("button", { name: /^Not covered/ }).click();
        const bare = await names();
        check(
            `${prefix}: the code map's Not covered filter hides the returns folder`,
            all.some((n) => /returns/.test(n)) && !bare.some((n) => /returns/.test(n)) && bare.length > 0,
            `${all} / ${bare}`,
        );
        await shot(page, "demo-code-map");

        // ---- the findings exported, imported again and opened read-only ---------------------
        await page.goto(`${base}/#component/${COMPONENT.key}`);
        await listed(() => head.getByRole("button", { name: "Export component report" }).click(), null);
        const save = page.getByRole("dialog", { name: "Export component report" });
        await save.waitFor({ timeout: within(10000) });
        await save.getByRole("textbox", { name: "Path" }).fill(folder);
        await listed(() => save.getByRole("textbox", { name: "Path" }).press("Enter"));
        check(
            `${prefix}: the export proposes the findings file's name`,
            (await save.getByRole("textbox", { name: "File name" }).inputValue()) === `findings-${COMPONENT.key}.json`,
        );
        await save.getByRole("button", { name: "Save here" }).click();
        const file = `${folder}/findings-${COMPONENT.key}.json`;
        await page.getByText(`Saved to ${file}`).waitFor({ timeout: within(15000) });
        check(`${prefix}: the component's report is exported where the user chose`, true);
        const exportBack = await page
            .waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Export component report", null, {
                polling: 100,
                timeout: within(10000),
            })
            .then(
                () => true,
                () => false,
            );
        check(
            `${prefix}: the export dialog gives the focus back to its button once the export is done`,
            exportBack,
            await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 120)),
        );
        await page.goto(`${base}/#project`);
        const gaps = page.locator(".figure .seg.gaps").first();
        await gaps.waitFor({ state: "attached", timeout: within(15000) });
        const gapColour = await gaps.evaluate((e) => getComputedStyle(e).backgroundColor);
        check(`${prefix}: the project's Coverage card paints its gaps magenta`, gapColour === "rgb(192, 71, 182)", gapColour);
        // The menu by keyboard: the first item takes the focus, arrows move it, Escape closes.
        const menuButton = page.getByRole("button", { name: "Project menu" });
        await menuButton.click();
        const focusedItem = () =>
            page.evaluate(() => (document.activeElement?.getAttribute("role") === "menuitem" ? document.activeElement.textContent.trim() : null));
        const firstItem = await focusedItem();
        await page.keyboard.press("ArrowDown");
        const secondItem = await focusedItem();
        await page.keyboard.press("End");
        const lastItem = await focusedItem();
        await page.keyboard.press("Escape");
        const closedBack = (await page.getByRole("menu").count()) === 0 && (await menuButton.evaluate((b) => b === document.activeElement));
        check(
            `${prefix}: the project menu answers arrows, End and Escape`,
            firstItem && secondItem && secondItem !== firstItem && lastItem === "Import component report…" && closedBack,
            JSON.stringify({ firstItem, secondItem, lastItem, closedBack }),
        );
        await menuButton.click();
        await listed(() => page.getByRole("menuitem", { name: "Import component report…" }).click(), null);
        const open = page.getByRole("dialog", { name: "Import component report" });
        await open.waitFor({ timeout: within(10000) });
        await open.getByRole("textbox", { name: "Path" }).fill(folder);
        await listed(() => open.getByRole("textbox", { name: "Path" }).press("Enter"));
        // A file's entry chooses it.
        await open.getByRole("button", { name: `findings-${COMPONENT.key}.json` }).click();
        const findings = page.locator(".findings-file");
        await findings.waitFor({ timeout: within(15000) });
        check(`${prefix}: the imported file opens marked imported`, ((await findings.locator(".ch-tags").textContent()) ?? "").includes("imported"));
        const fileHash = new URL(page.url()).hash;
        await shot(page, "demo-findings-file");

        // The violation handed to the coding agent: connect it first, then copy the prompt.
        await page.goto(`${base}/${fileHash}/correctness`);
        await findings.waitFor({ timeout: within(15000) });
        await findings.getByRole("button", { name: `Details of ${VIOLATED}` }).click();
        await findings.getByRole("button", { name: "Chat about violation" }).click();
        const handoff = page.getByRole("dialog", { name: "Continue in your agent" });
        await handoff.getByText("Connect the Studio MCP to the agent you use first.", { exact: false }).waitFor({ timeout: within(15000) });
        check(
            `${prefix}: without an agent the hand-off asks to connect one and shows no prompt`,
            (await handoff.getByRole("button", { name: "Copy prompt" }).count()) === 0,
        );
        const agentRow = handoff.locator(".agent-row", { hasText: agent.name });
        await agentRow.waitFor({ timeout: within(10000) });
        if ((await agentRow.getAttribute("aria-expanded")) === "false") await agentRow.click();
        await handoff.getByRole("button", { name: `Connect ${agent.name}` }).click();
        const copy = handoff.getByRole("button", { name: "Copy prompt" });
        await copy.waitFor({ timeout: within(20000) });
        await copy.click();
        await handoff
            .getByRole("button", { name: /Copied/ })
            .waitFor({ timeout: 5000 })
            .catch(() => {});
        const clip = await page.evaluate(() => navigator.clipboard.readText()).catch((e) => `clipboard: ${e}`);
        check(`${prefix}: the copied prompt names the violated property`, clip.includes(VIOLATED), clip.slice(0, 300));
        await shot(page, "demo-handoff-prompt");
        await page.keyboard.press("Escape");
        await handoff.waitFor({ state: "detached", timeout: within(10000) });

        // Every button of every section, pressed: no command that acts leaves (whenever the
        // answers come: not with them held back).
        const from = sent.length;
        for (const tab of ANSWERS_HELD ? [] : ["", "/misbehavior", "/correctness", "/coverage"]) {
            await page.goto(`${base}/${fileHash}${tab}`);
            await findings.waitFor({ timeout: within(15000) });
            await findings.getByRole("navigation", { name: "Component sections" }).waitFor({ timeout: within(10000) });
            // Two rounds: the first opens the rows whose buttons the second presses.
            for (let round = 0; round < 2; round++) {
                for (const b of await findings.locator("button:not([disabled])").all()) {
                    if (!(await b.isVisible())) continue;
                    await b.click({ timeout: 1000 }).catch(() => {});
                    // A dialog a button opened would stand in front of the next one.
                    if (await page.locator('[role="dialog"], [role="alertdialog"]').count()) await page.keyboard.press("Escape");
                }
            }
        }
        const acting = sent.slice(from).filter((n) => ACTING.test(n));
        if (!ANSWERS_HELD) check(`${prefix}: pressing every button of the findings file sends no acting command`, acting.length === 0, acting.join(", "));
        await shot(page, "demo-findings-file-pressed");

        // ---- the test-writing run's page: every row not written says why ------------------
        await page.goto(`${base}/#task/${testTask}`);
        await page.getByLabel("Run status").waitFor({ timeout: within(15000) });
        await page.waitForFunction(() => !/Running|Starting/.test(document.querySelector('[aria-label="Run status"]')?.textContent ?? ""), null, {
            polling: 100,
            timeout: within(120000),
        });
        const batchCard = page.locator("section.hc", { has: page.getByRole("heading", { name: "Tests in this batch" }) });
        await batchCard.waitFor({ timeout: within(15000) });
        const note = (await batchCard.textContent()) ?? "";
        const rows = await batchCard
            .locator(".hc-row.tr")
            .evaluateAll((rs) => rs.map((r) => ({ tested: !!r.querySelector(".tr-mark.ok"), why: r.querySelector(".tr-ask")?.textContent ?? "" })));
        const silent = rows.filter(
            (r) => !r.tested && !/^(No test can drive it: |The test failed, so it was left out: |Test written|Written, not applied)/.test(r.why),
        );
        check(
            `${prefix}: the test-writing run's rows each say why`,
            rows.length === 2 && /tests written; each row says why\./.test(note) && silent.length === 0,
            JSON.stringify({ note: note.slice(0, 200), rows }),
        );
        await shot(page, "demo-test-task");

        // ---- a fix applied, then the finding dismissed ------------------------------------------
        // A proposed fix first: the card becomes a fix group. Applied, every count says so (and
        // the fix is taken out of the code again); dismissed, it must still leave the list.
        await page.goto(`${base}/#component/${COMPONENT.key}/misbehavior`);
        await pager.waitFor({ timeout: within(15000) });
        await page.getByRole("button", { name: "Propose fixes", exact: true }).click();
        await page.getByText("Fix proposed", { exact: true }).waitFor({ timeout: within(180000) });
        await page.goto(`${base}/#component/${COMPONENT.key}/misbehavior`);
        await pager.waitFor({ timeout: within(15000) });
        await shot(page, "demo-component-fix-proposed");
        // Two more tabs of the same browser: one on this Misbehavior tab, one on the project screen.
        const tab = await browser.context.newPage();
        const home = await browser.context.newPage();
        for (const p of [tab, home]) p.on("pageerror", (e) => errors.push(`other tab: exception: ${e}`));
        await tab.goto(`${base}/#component/${COMPONENT.key}/misbehavior`);
        await home.goto(`${base}/#project`);
        await checkAppliedFix(page, { base, key: COMPONENT.key, name: COMPONENT.name, folder, listed, shot, check, prefix, tab, home });
        await home.close();
        await pager.waitFor({ timeout: within(15000) });
        // The fix was taken out of the code behind the program's back: the second tab reads it again.
        await tab.reload();
        const tabPager = tab.getByRole("group", { name: "Findings" });
        await tabPager.waitFor({ timeout: within(15000) });
        const decided = [];
        page.on("request", (r) => r.url().endsWith("/api/invoke/reproduction_decide") && decided.push(JSON.parse(r.postData() || "{}").subjectKey));
        // A double-click on Dismiss opens its dialog and leaves it open.
        await page.getByRole("button", { name: "Dismiss", exact: true }).dblclick();
        const ask = page.getByRole("dialog", { name: /^Dismiss this/ });
        await ask.waitFor({ timeout: within(10000) });
        await page.waitForTimeout(150);
        check(`${prefix}: a double-click on Dismiss leaves its dialog open`, (await ask.count()) === 1);
        // The second tab opens the same question and types a reason at once: the dialog opened in it.
        await tab.getByRole("button", { name: "Dismiss", exact: true }).click();
        const theirs = tab.getByRole("dialog", { name: /^Dismiss this/ });
        await theirs.waitFor({ timeout: within(10000) });
        const typed = "Checked with the warehouse: it retries.";
        await tab.keyboard.type(typed);
        await ask.getByRole("textbox").fill("The storefront never calls it with receive_now false.");
        await ask.getByRole("button", { name: "Dismiss", exact: true }).click();
        await ask.waitFor({ state: "detached", timeout: within(15000) });
        await pager.waitFor({ state: "detached", timeout: within(15000) });
        check(`${prefix}: the dismissed fix group leaves the queue, its finding named by its own key`, decided.includes("return-1"), decided.join(","));
        // The second tab follows, its own dialog still open with the text typed and the focus in it.
        const tabFollowed = await tabPager.waitFor({ state: "detached", timeout: within(8000) }).then(
            () => true,
            () => false,
        );
        const kept = await tab.evaluate(() => {
            const box = document.querySelector('[role="dialog"] textarea');
            return { value: box?.value ?? null, focused: !!box && document.activeElement === box };
        });
        check(
            `${prefix}: a second tab with the dismiss dialog open follows the dismissal and keeps its dialog, its text and its focus`,
            tabFollowed && kept.value === typed && kept.focused,
            JSON.stringify({ tabFollowed, kept }),
        );
        await tab.close();
        await shot(page, "demo-component-dismissed");

        await visitOtherScreens(page, { base, shot });
        await visitMissingScreens(page, { base, shot, sent, failed, errors, prefix, check });

        check(`${prefix}: every command the demo walk sent succeeded`, failed.length === 0, failed.join(" | "));
    } catch (e) {
        check(`${prefix}: the demo walk ran to its end`, false, `${e?.stack ?? e}\nfailed commands: ${failed.join(" | ")}`);
    } finally {
        if (!ANSWERS_HELD) {
            check(
                `${prefix}: axe finds no moderate, serious or critical violation on the screens of the walk`,
                axe.found.length === 0,
                `${axe.found.length}:\n  ${axe.found.join("\n  ")}`,
            );
            check(
                `${prefix}: at 1024 and 700 pixels wide no screen of the walk scrolls sideways or sticks out`,
                narrow.found.length === 0,
                `${narrow.found.length}:\n  ${narrow.found.join("\n  ")}`,
            );
        }
        check(`${prefix}: the demo walk threw nothing into the console, not even a warning`, errors.length === 0, errors.join(" | "));
        await browser.close();
    }
}

const escape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
