// The journey against a loopback stand-in of a served instance (fake_studio.mjs): the page's
// own behaviour, before and apart from the real program.
import { mkdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { closeChromium, launchChromium } from "./chromium.mjs";
import { componentFixture, runComponentJourney } from "./component_journey.mjs";
import { componentViewsCommands, runComponentViews } from "./component_views.mjs";
import { componentRecord, startFakeStudio } from "./fake_studio.mjs";
import { runFirstReads } from "./first_reads.mjs";
import { runFocusTable } from "./focus_table.mjs";
import { runJourney, summarise } from "./journey.mjs";
import { runModes } from "./modes.mjs";
import { runScreens } from "./screens.mjs";
import { runSignIn } from "./signin.mjs";
import { runStreamRefusal } from "./stream_refusal.mjs";

const dist = process.env.TAVIX_WEB_DIST || join(process.cwd(), "dist");
const artifacts = process.env.TAVIX_TEST_ARTIFACTS || join(process.cwd(), "test-results");
mkdirSync(artifacts, { recursive: true });

const TOKEN = "t0k3n-abc";
const PROJECT = "/srv/demo/shop";
const trusted = new Set();
let current = null;
let studio = null;

const folders = {
    "/srv": [
        { name: "demo", path: "/srv/demo", isDir: true },
        { name: "notes.txt", path: "/srv/notes.txt", isDir: false },
    ],
    "/srv/demo": [{ name: "shop", path: PROJECT, isDir: true }],
    [PROJECT]: [{ name: "<img src=x onerror=alert(1)>.rs", path: PROJECT + "/x.rs", isDir: false }],
};
let rules = { src: true };
let scanRunning = false;
let sending = true;
const answered = [];
const scanScope = () => ({
    revision: 3,
    folders: [
        { path: "src", files: 30 },
        { path: "docs", files: 10 },
    ],
    areas: scanRunning ? [{ path: "src", status: "reading", completeFiles: 12, selectedFiles: 30 }] : [],
    rules,
    run: { state: scanRunning ? "running" : "idle", withdrawable: [] },
    canStart: true,
    completeFiles: 12,
    selectedFiles: 40,
});
const parentOf = (p) => (p === "/" ? null : p.split("/").slice(0, -1).join("/") || "/");

const commands = {
    features: () => ({ demo: true }),
    auth_status: () => ({ state: "ok", email: "demo@tavix.dev", name: "Demo User", uid: "u1" }),
    workspaces_current: () => current,
    workspaces_list: () => ({ last: current ? current.id : null, workspaces: current ? [current] : [] }),
    workspace_recent: () => [],
    workspace_trust_status: (a) => (a.dir ? { dir: a.dir, name: a.dir.split("/").pop(), trusted: trusted.has(a.dir) } : null),
    workspace_trust: (a) => void trusted.add(a.dir),
    workspace_trust_decline: () => null,
    workspaces_open_folder: (a) => {
        current = {
            id: "w1",
            name: "shop",
            projects: [{ dir: a.dir, name: "shop", projectKey: "shop", opened: true, missing: false }],
            focus: a.dir,
        };
        studio.emit("workspace-changed", current);
        return current;
    },
    project_focus: () => null,
    tasks_get: () => [],
    components_list: () => ({ components: [componentRecord({ key: "cart", name: "Cart", modelMissing: false, stage: "ready" })] }),
    component_map: () => ({
        exists: true,
        components: [
            componentRecord({ key: "cart", name: "Cart", rank: 1, role: "central", paths: ["src/cart.rs"], description: "Holds the shopper's items" }),
            componentRecord({ key: "pay", name: "Payments", rank: 2, role: "peripheral", paths: ["src/pay.rs"], dependencies: ["cart"] }),
            componentRecord({
                key: "ship",
                name: "<img src=x onerror=alert(3)>",
                rank: 9,
                role: "cross-cutting",
                paths: ["src/ship.rs"],
                dependencies: ["pay"],
            }),
        ],
    }),
    imports_list: () => [],
    unexpected_findings: () => ({
        components: [
            {
                key: "cart",
                name: "Cart",
                bundle: {
                    suggestions: [
                        { id: "s1", subjectKey: "lost", subject: { kind: "path", name: "<img src=x onerror=alert(2)>" }, triage: { verdict: "product-bug" } },
                    ],
                },
            },
        ],
    }),
    load_component_report: () => ({}),
    scan_scope_get: () => scanScope(),
    scan_scope_set: (a) => {
        rules = { ...rules, [a.path]: a.selected };
        return scanScope();
    },
    scan_scope_start: () => {
        scanRunning = true;
        return 41;
    },
    kept_work_forget: () => null,
    loops_providers: () => ({
        store: "pi-cli",
        providers: [
            { id: "anthropic", name: "Anthropic", configured: true, authTypes: ["oauth", "api_key"] },
            { id: "openai", name: "OpenAI", authTypes: ["api_key"], configured: false },
        ],
    }),
    loops_models: () => ({
        available: [
            { model: "anthropic/haiku", name: "Haiku" },
            { model: "anthropic/opus", name: "Opus" },
        ],
        chosen: {},
        recommended: { cheap: "anthropic/haiku", complex: "anthropic/opus" },
    }),
    usage_limit_get: () => ({ amountUsd: 20, period: "month", warnAtPercent: 80 }),
    usage_report: () => ({
        limit: { amountUsd: 20, period: "month", warnAtPercent: 80 },
        report: {
            period: "month",
            start: Date.UTC(2030, 11, 1),
            end: Date.UTC(2031, 0, 1),
            limit: { amountUsd: 20, period: "month", warnAtPercent: 80 },
            spentUsd: 3.2,
            total: { calls: 12, input: 45000, output: 3000, cacheRead: 0, cacheWrite: 0, reasoning: 0, costUsd: 3.2 },
            unpricedCalls: 1,
            byModel: [{ key: "anthropic/haiku", usage: { calls: 12, input: 45000, output: 3000, cacheRead: 0, cacheWrite: 0, reasoning: 0, costUsd: 3.2 } }],
            byRepo: [],
            byLoop: [],
            runs: [],
        },
    }),
    resource_caps_status: () => ({
        cpu: "kernel",
        memory: "kernel",
        cores: 8,
        memTotalMb: 16384,
        swapTotalMb: 2048,
        caps: { cpuCores: 4, memMb: 1536, swapMb: null, pressureGuard: false },
        defaults: { cpuCores: 4, memMb: 8192, swapMb: 1024 },
    }),
    telemetry_status: () => ({ available: true, sending, errorReporting: true }),
    telemetry_opt_out_set: (a) => {
        sending = !a.optOut;
        return null;
    },
    loops_permission_answer: (a) => {
        answered.push(a);
        return null;
    },
    // The whole record, as the program answers it for a folder with a current lock.
    legacy_project_state: (a) => ({
        legacy: false,
        lockTracked: false,
        repo: a.repoDir,
        launcher: "/data/bin/tavix-loops",
        store: "/data/projects/demo",
        archive: "/data/projects/demo/legacy-2026-12-19",
    }),
    project_in_git: () => true,
    // No model server in this build: the program answers no status.
    project_server_status: () => null,
    loops_scan_drift: () => ({ files: [], components: [], note: "" }),
    loops_checked: () => ({ checkedAt: Date.UTC(2030, 11, 19), checking: false, error: null, waiting: null }),
    agent_asking: () => [],
    // No trace saved for a seed, none to explain.
    invariant_trace: () => null,
    explain_invariant_trace: () => null,
    setups_paused: () => [],
    pipeline_get: () => null,
    agent_runs_live: () => [],
    pick_folder: () => ({ delegate: true }),
    set_zoom_percent: () => null,
    list_dir: (a) => {
        const path = a.path ?? "/srv";
        if (!folders[path]) throw new Error(`cannot read ${path}`);
        return { path, parent: parentOf(path), entries: folders[path] };
    },
    stat_path: (a) => ({ path: a.path, name: a.path.split("/").pop(), exists: !!folders[a.path], isDir: !!folders[a.path], isFile: false }),
};

const component = componentFixture();
component.extend(commands);
// A trace the engine wrote (tavix-engine run, see fixtures/README.md), sent as its own text.
const engineTrace = readFileSync(join(dirname(fileURLToPath(import.meta.url)), "fixtures", "big_counter.ktf.json"), "utf8");
Object.assign(commands, componentViewsCommands({ ...commands }, engineTrace));
studio = await startFakeStudio({ dist, token: TOKEN, commands });
let results = [];
try {
    results = await runJourney({ address: `${studio.base}/?token=${TOKEN}`, project: PROJECT, artifacts, dist });
    // What only the stand-in can tell.
    const ok = (name, cond) => {
        results.push({ name, ok: !!cond });
        console.log(`${cond ? "ok  " : "FAIL"} ${name}`);
    };
    ok("trusting told the program", trusted.has(PROJECT));
    ok(
        "the in-page picker asked stat_path for the typed folder",
        studio.calls.some((c) => c.name === "stat_path" && c.args.path === PROJECT),
    );
    ok(
        "the second tab used the cookie",
        studio.calls.some((c) => c.cookie && c.authorization === null),
    );
    // The picker's history entry: Back goes up one folder; closing steps back over the entry.
    {
        const browser = await launchChromium();
        try {
            const page = await browser.context.newPage();
            await page.goto(`${studio.base}/?token=${TOKEN}#workspaces`);
            await page.getByRole("button", { name: "New workspace…" }).click();
            const picker = page.getByRole("dialog", { name: "Choose a folder" });
            await picker.getByRole("button", { name: "demo" }).click();
            await picker.getByRole("button", { name: "shop" }).waitFor({ timeout: 10000 });
            await page.goBack();
            await picker.getByRole("button", { name: "demo" }).waitFor({ timeout: 10000 });
            ok("Back in the picker goes up one folder", (await picker.getByRole("textbox", { name: "Path" }).inputValue()) === "/srv");
            await page.keyboard.press("Escape");
            await picker.waitFor({ state: "detached", timeout: 10000 });
            await page.waitForFunction(() => !(history.state && history.state.tavixFolderPicker), null, { polling: 100, timeout: 10000 });
            ok("closing the picker leaves the page where it was", new URL(page.url()).hash === "#workspaces");
        } catch (e) {
            ok(`the picker's history ran to its end: ${e}`, false);
        } finally {
            await browser.close();
        }
    }
    // Served, the page mounts once the instance has told its features: an address changed while
    // that answer is on its way (a reload, then a link or Back at once) is the screen it opens.
    {
        const browser = await launchChromium();
        const features = commands.features;
        let asked;
        const askedFeatures = new Promise((resolve) => (asked = resolve));
        let release;
        const answerFeatures = new Promise((resolve) => (release = resolve));
        commands.features = async (a) => {
            asked();
            await answerFeatures;
            return features(a);
        };
        try {
            const page = await browser.context.newPage();
            await Promise.all([askedFeatures, page.goto(`${studio.base}/?token=${TOKEN}#project`)]);
            // The same document at another fragment, as a link or Back moves it.
            await page.goto(page.url().replace(/#.*$/, "") + "#workspaces");
            release();
            await page.getByRole("button", { name: "New workspace…" }).waitFor({ timeout: 15000 });
            ok("an address changed before the page mounted is the screen it opens", new URL(page.url()).hash === "#workspaces");
        } catch (e) {
            ok(`an address changed before the page mounted is the screen it opens: ${e}`, false);
        } finally {
            release();
            commands.features = features;
            await browser.close();
        }
    }
    // The page's endless animations (the spinner, a live run's dot, a running run's bar) stand
    // still for a user who asks for less motion, as the tests' browser contexts ask; without that
    // wish they move.
    {
        const browser = await launchChromium();
        try {
            const page = await browser.context.newPage();
            await page.goto(`${studio.base}/?token=${TOKEN}#workspaces`);
            await page.getByRole("button", { name: "New workspace…" }).waitFor({ timeout: 15000 });
            const animations = () =>
                page.evaluate(() =>
                    ["spinner", "rx-live", "rp-bar"].map((name) => {
                        const shown = document.body.appendChild(document.createElement("span"));
                        shown.className = name;
                        const animation = getComputedStyle(shown).animationName;
                        shown.remove();
                        return animation;
                    }),
                );
            const reduced = (await animations()).join(" ");
            await page.emulateMedia({ reducedMotion: "no-preference" });
            const moving = (await animations()).join(" ");
            ok(
                `asked for less motion, the page's animations stand still (${reduced}); otherwise they move (${moving})`,
                reduced === "none none none" && moving === "spin rx-pulse rp-slide",
            );
        } catch (e) {
            ok(`asked for less motion, the page's animations stand still: ${e}`, false);
        } finally {
            await browser.close();
        }
    }
    const check = (name, cond, detail = "") => {
        results.push({ name, ok: !!cond });
        console.log(`${cond ? "ok  " : "FAIL"} ${name}${cond || !detail ? "" : ": " + detail}`);
    };
    // A scan that ends ends the stand-in's scan too.
    const emit = (name, payload) => {
        if (name === "task-update" && payload.kind === "survey" && payload.status === "done") scanRunning = false;
        studio.emit(name, payload);
    };
    await runFirstReads({ studio, commands, token: TOKEN, project: PROJECT, artifacts, check });
    await runScreens({
        address: `${studio.base}/?token=${TOKEN}`,
        project: PROJECT,
        artifacts,
        prefix: "browser",
        check,
        emit,
    });
    ok(
        "the dock's answer went to the asking run",
        answered.some((a) => a.id === "run7" && a.requestId === "q1" && a.answer === "once"),
    );
    await runModes({
        studio,
        token: TOKEN,
        check: (name, cond, detail = "") => {
            results.push({ name, ok: !!cond });
            console.log(`${cond ? "ok  " : "FAIL"} ${name}${cond || !detail ? "" : ": " + detail}`);
        },
    });
    await runComponentJourney({
        address: `${studio.base}/?token=${TOKEN}`,
        project: PROJECT,
        artifacts,
        prefix: "browser",
        check,
        emit: (name, payload) => studio.emit(name, payload),
        fixture: component,
    });
    await runComponentViews({
        address: `${studio.base}/?token=${TOKEN}`,
        project: PROJECT,
        artifacts,
        prefix: "browser",
        check,
        emit: (name, payload) => studio.emit(name, payload),
        bigValue: "9007199254740993",
    });
    await runFocusTable({ studio, commands, fixture: component, token: TOKEN, project: PROJECT, dist, artifacts, emit, check });
    await runSignIn({ dist, artifacts, check });
    await runStreamRefusal({ studio, token: TOKEN, check });
    const lacking = [...new Set(studio.lacking)];
    check("the stand-in answered every command the page sent (its table lacks none)", lacking.length === 0, lacking.join(", "));
} finally {
    await studio.close();
    await closeChromium();
}
process.exit(summarise(results));
