// The journey against a loopback stand-in of a served instance (fake_studio.mjs): the page's
// own behaviour, before and apart from the real program.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { startFakeStudio } from "./fake_studio.mjs";
import { runJourney, summarise } from "./journey.mjs";
import { runModes } from "./modes.mjs";

const dist = process.env.TAVIX_WEB_DIST || join(process.cwd(), "dist");
const artifacts = process.env.TAVIX_TEST_ARTIFACTS || join(process.cwd(), "test-results");
mkdirSync(artifacts, { recursive: true });

const TOKEN = "t0k3n-abc";
const PROJECT = "/srv/demo/shop";
const trusted = new Set();
let current = null;
let studio = null;

const folders = {
    "/srv": [{ name: "demo", path: "/srv/demo", isDir: true }, { name: "notes.txt", path: "/srv/notes.txt", isDir: false }],
    "/srv/demo": [{ name: "shop", path: PROJECT, isDir: true }],
    [PROJECT]: [{ name: "<img src=x onerror=alert(1)>.rs", path: PROJECT + "/x.rs", isDir: false }],
};
const parentOf = (p) => (p === "/" ? null : p.split("/").slice(0, -1).join("/") || "/");

const commands = {
    features: () => ({ demo: true }),
    auth_status: () => ({ state: "ok", email: "demo@tavix.dev", name: "Demo User", uid: "u1" }),
    workspaces_current: () => current,
    workspaces_list: () => (current ? [current] : []),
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
    components_list: () => ({ components: [{ key: "cart", name: "Cart", modelMissing: false }] }),
    component_map: () => ({ exists: true, components: [{ key: "cart", name: "Cart" }] }),
    imports_list: () => [],
    unexpected_findings: () => ({ components: [{ key: "cart", name: "Cart", bundle: { bugs: [{ id: "b1", title: "<img src=x onerror=alert(2)>" }] } }] }),
    load_component_report: () => ({ bugs: [] }),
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
    ok("the in-page picker asked stat_path for the typed folder", studio.calls.some((c) => c.name === "stat_path" && c.args.path === PROJECT));
    ok("the second tab used the cookie", studio.calls.some((c) => c.cookie && c.authorization === null));
    // The picker's history entry: Back goes up one folder; closing steps back over the entry.
    {
        const { launchChromium } = await import("./chromium.mjs");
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
            await page.waitForFunction(() => !(history.state && history.state.tavixFolderPicker), null, { timeout: 10000 });
            ok("closing the picker leaves the page where it was", new URL(page.url()).hash === "#workspaces");
        } catch (e) {
            ok(`the picker's history ran to its end: ${e}`, false);
        } finally {
            await browser.close();
        }
    }
    await runModes({ studio, token: TOKEN, check: (name, cond, detail = "") => {
        results.push({ name, ok: !!cond });
        console.log(`${cond ? "ok  " : "FAIL"} ${name}${cond || !detail ? "" : ": " + detail}`);
    } });
} finally {
    await studio.close();
}
process.exit(summarise(results));
