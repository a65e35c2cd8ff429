// The built page in headless Chromium against a loopback stand-in of a served instance: the
// shell loads signed in, the token leaves the address and travels as a bearer header, the trust
// prompt continues into the workspace, an event arrives live, the workspaces screen lists the
// workspace, a delegate answer opens the page's own folder picker, and a reload keeps the
// session through the cookie. Screenshots go to the test artifacts.
import { mkdirSync, readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { gzipSync } from "node:zlib";
import { launchChromium } from "./chromium.mjs";
import { startFakeStudio } from "./fake_studio.mjs";

const dist = process.env.TAVIX_WEB_DIST || join(process.cwd(), "dist");
const artifacts = process.env.TAVIX_TEST_ARTIFACTS || join(process.cwd(), "test-results");
mkdirSync(artifacts, { recursive: true });

const TOKEN = "t0k3n-abc";
const PROJECT = "/srv/demo/shop";
const trusted = new Set();
let current = null;
let list = [];

const workspaceOf = (dir) => ({
    id: "w1",
    name: "shop",
    projects: [{ dir, name: "shop", projectKey: "shop", opened: true, missing: false }],
    focus: dir,
});

const commands = {
    features: () => ({ demo: true }),
    auth_status: () => ({ state: "ok", email: "demo@tavix.dev", name: "Demo User", uid: "u1" }),
    workspaces_current: () => current,
    workspaces_list: () => list,
    workspace_recent: () => [],
    workspace_trust_status: (a) =>
        a.dir ? { dir: a.dir, name: "x", trusted: trusted.has(a.dir) } : current ? null : { dir: PROJECT, name: "shop", trusted: false },
    workspace_trust: (a) => void trusted.add(a.dir),
    workspace_trust_decline: () => null,
    workspaces_open_folder: (a) => {
        current = workspaceOf(a.dir);
        list = [current];
        studio.emit("workspace-changed", current);
        return current;
    },
    project_focus: () => null,
    tasks_get: () => [],
    components_list: () => ({ components: [{ key: "cart", name: "Cart", modelMissing: false }] }),
    component_map: () => ({ exists: true, components: [{ key: "cart", name: "Cart" }] }),
    imports_list: () => [],
    unexpected_findings: () => ({ components: [{ key: "cart", name: "Cart", bundle: { bugs: [{ id: "b1", title: "<img src=x onerror=alert(1)>" }] } }] }),
    load_component_report: () => ({ bugs: [] }),
    setups_paused: () => [],
    pipeline_get: () => null,
    agent_runs_live: () => [],
    pick_folder: () => ({ delegate: true }),
    list_dir: (a) => ({
        path: a.path ?? "/srv",
        parent: a.path && a.path !== "/srv" ? "/srv" : "/",
        entries: a.path ? [] : [{ name: "demo", path: "/srv/demo", isDir: true }, { name: "notes.txt", path: "/srv/notes.txt", isDir: false }],
    }),
};

const studio = await startFakeStudio({ dist, token: TOKEN, commands });
const results = [];
const check = (name, ok, detail = "") => {
    results.push({ name, ok });
    console.log(`${ok ? "ok  " : "FAIL"} ${name}${ok || !detail ? "" : ": " + detail}`);
};

const browser = await launchChromium();
const consoleErrors = [];
try {
    const page = await browser.context.newPage();
    page.on("console", (m) => m.type() === "error" && consoleErrors.push(m.text()));
    page.on("pageerror", (e) => consoleErrors.push(String(e)));
    // No request may leave the machine: the page renders on local fonts alone.
    const outside = [];
    page.on("request", (r) => {
        const u = new URL(r.url());
        if (u.hostname !== "127.0.0.1") outside.push(r.url());
    });

    const started = Date.now();
    await page.goto(`${studio.base}/?token=${TOKEN}#project`);
    await page.getByRole("navigation", { name: "Workspace navigation" }).waitFor({ timeout: 20000 });
    const firstPaint = await page.evaluate(() => performance.getEntriesByName("first-contentful-paint")[0]?.startTime ?? null);
    const shellMs = Date.now() - started;

    const address = new URL(page.url());
    check("the token leaves the address, the fragment stays", !address.searchParams.has("token") && address.hash === "#project", page.url());
    const features = studio.calls.find((c) => c.name === "features");
    check("commands carry the token as a bearer header", features?.authorization === `Bearer ${TOKEN}`, JSON.stringify(features));
    check("the token is in no browser storage", await page.evaluate((t) => {
        const all = [];
        for (const s of [localStorage, sessionStorage]) for (let i = 0; i < s.length; i++) all.push(s.key(i) + "=" + s.getItem(s.key(i)));
        return !all.join("\n").includes(t);
    }, TOKEN));

    // The launch folder is not trusted yet: the prompt asks, and trusting opens the workspace.
    const prompt = page.getByRole("dialog", { name: "Do you trust this project?" });
    await prompt.waitFor({ timeout: 10000 });
    check("the trust prompt names the folder", (await prompt.textContent()).includes(PROJECT));
    await page.screenshot({ path: join(artifacts, "browser-trust-prompt.png") });
    await prompt.getByRole("button", { name: "Trust and open" }).click();
    await prompt.waitFor({ state: "detached", timeout: 10000 });
    check("trusting told the program", trusted.has(PROJECT));
    const nav = page.getByRole("navigation", { name: "Workspace navigation" });
    await nav.getByRole("link", { name: "Cart" }).waitFor({ timeout: 10000 });
    check("the workspace and its project appear", (await nav.locator(".ws-name").textContent()) === "shop" && (await nav.getByRole("link", { name: "shop" }).count()) === 1);
    check("the open misbehavior count shows on the project", (await nav.locator(".project-row .badge").textContent())?.trim() === "1");
    check("a hostile finding title is never markup", (await page.locator("img[src=x]").count()) === 0);

    // An event arrives live through the stream.
    await page.waitForFunction(() => true);
    for (let i = 0; i < 50 && studio.streamCount() === 0; i++) await new Promise((r) => setTimeout(r, 100));
    current = { ...current, name: "shop renamed" };
    list = [current];
    studio.emit("workspace-changed", current);
    await nav.locator(".ws-name", { hasText: "shop renamed" }).waitFor({ timeout: 10000 });
    check("an event arrives live", true);
    await page.screenshot({ path: join(artifacts, "browser-shell.png") });

    // The workspaces screen lists the workspace; a delegate answer opens the page's own picker.
    await page.goto(`${studio.base}/#workspaces`);
    const before = studio.calls.length;
    await page.reload();
    await page.getByRole("heading", { name: "Workspaces" }).waitFor({ timeout: 10000 });
    const reloadPaint = await page.evaluate(() => performance.getEntriesByName("first-contentful-paint")[0]?.startTime ?? null);
    await page.getByRole("article", { name: "shop renamed" }).waitFor({ timeout: 10000 });
    // The new document starts with `features`; calls before it belong to the old one.
    const tail = studio.calls.slice(before);
    const afterReload = tail.slice(Math.max(0, tail.findIndex((c) => c.name === "features")));
    check(
        "reload keeps the session through the per-port cookie",
        afterReload.length > 0 && afterReload.every((c) => c.authorization === null && c.cookie),
        JSON.stringify(afterReload.slice(0, 3)),
    );
    check("the workspaces screen marks the current workspace", (await page.getByRole("article", { name: "shop renamed" }).textContent()).includes("Current"));
    await page.getByRole("button", { name: "New workspace…" }).click();
    const picker = page.getByRole("dialog", { name: "Choose a folder" });
    await picker.waitFor({ timeout: 10000 });
    await picker.getByRole("button", { name: "demo" }).waitFor({ timeout: 10000 });
    check("the in-page picker lists the server's folder, files disabled in folder form", await picker.getByRole("button", { name: "notes.txt" }).isDisabled());
    await page.screenshot({ path: join(artifacts, "browser-workspaces-picker.png") });
    await page.keyboard.press("Escape");
    await picker.waitFor({ state: "detached", timeout: 10000 });
    check("Escape closes the picker with no result", !studio.calls.some((c) => c.name === "workspaces_create"));

    check("no request left the machine", outside.length === 0, outside.join(", "));
    check("no errors in the page's console", consoleErrors.length === 0, consoleErrors.join(" | "));

    const files = readdirSync(join(dist, "assets"));
    const gz = files
        .filter((f) => /\.(js|css)$/.test(f))
        .reduce((a, f) => a + gzipSync(readFileSync(join(dist, "assets", f))).length, 0);
    console.log(`[web] bundle gzip ${(gz / 1024).toFixed(1)} KB; first contentful paint ${firstPaint === null ? "?" : firstPaint.toFixed(0) + " ms"}; shell shown after ${shellMs} ms; first contentful paint after a reload ${reloadPaint === null ? "?" : reloadPaint.toFixed(0) + " ms"}`);
} catch (e) {
    check("the journey ran to its end", false, String(e?.stack ?? e));
} finally {
    await browser.close();
    await studio.close();
}

const failed = results.filter((r) => !r.ok).length;
console.log(`${results.length - failed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
