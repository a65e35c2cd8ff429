// The browser journey, the same against the loopback stand-in and against a real served
// instance: the shell loads signed in from the printed address, the token leaves the address and
// travels as a bearer header, a second tab works through the cookie alone, a folder is opened
// through the page's own picker, the trust prompt continues into the workspace, the other tab
// learns of it live through the event stream, the workspaces screen lists it, and a reload keeps
// the session. Screenshots go to `artifacts`.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { gzipSync } from "node:zlib";
import { launchChromium } from "./chromium.mjs";

export async function runJourney({ address, project, artifacts, prefix = "browser", dist = null }) {
    const results = [];
    const check = (name, ok, detail = "") => {
        results.push({ name, ok: !!ok });
        console.log(`${ok ? "ok  " : "FAIL"} ${name}${ok || !detail ? "" : ": " + detail}`);
    };
    const link = new URL(address);
    const token = link.searchParams.get("token");
    const base = link.origin;
    const projectName = project.split("/").filter(Boolean).pop();
    const browser = await launchChromium();
    const errors = [];
    const outside = [];
    const apiCalls = [];
    const unavailable = [];
    // Other failed commands, named in the console check's detail.
    const failedCommands = [];
    const watch = (page, tab) => {
        page.on("console", (m) => m.type() === "error" && errors.push(`${tab}: ${m.text()}`));
        // A command the program does not have answers 500 with the failure class
        // "unavailable", which the browser logs as a failed load: those loads alone are
        // forgiven, one console line each.
        page.on("response", async (r) => {
            if (r.status() !== 500 || !new URL(r.url()).pathname.startsWith("/api/invoke/")) return;
            const body = await r.json().catch(() => null);
            if (body?.failureClass === "unavailable") unavailable.push(tab);
            else failedCommands.push(`${tab}: ${new URL(r.url()).pathname.slice(12)} ${JSON.stringify(body)}`);
        });
        page.on("pageerror", (e) => errors.push(`${tab}: ${e}`));
        page.on("request", (r) => {
            const u = new URL(r.url());
            if (u.hostname !== link.hostname) outside.push(r.url());
            if (u.pathname.startsWith("/api/invoke/")) apiCalls.push({ tab, name: u.pathname.slice(12), authorization: r.headers().authorization ?? null });
        });
    };
    const shot = (page, name) => page.screenshot({ path: join(artifacts, `${prefix}-${name}.png`) });
    const timing = {};
    try {
        const a = await browser.context.newPage();
        watch(a, "a");
        const started = Date.now();
        await a.goto(`${address}${address.includes("#") ? "" : "#project"}`);
        const navA = a.getByRole("navigation", { name: "Workspace navigation" });
        await navA.waitFor({ timeout: 30000 });
        timing.shellMs = Date.now() - started;
        timing.firstPaint = await a.evaluate(() => performance.getEntriesByName("first-contentful-paint")[0]?.startTime ?? null);
        const after = new URL(a.url());
        check("the shell loads and the token leaves the address, the fragment stays", !after.searchParams.has("token") && after.hash === "#project", a.url());
        if (token) {
            const first = apiCalls.find((c) => c.tab === "a");
            check("commands carry the token as a bearer header", first?.authorization === `Bearer ${token}`, JSON.stringify(first));
            check(
                "the token is in no browser storage",
                await a.evaluate((t) => {
                    const all = [];
                    for (const s of [localStorage, sessionStorage]) for (let i = 0; i < s.length; i++) all.push(s.key(i) + "=" + s.getItem(s.key(i)));
                    return !all.join("\n").includes(t);
                }, token),
            );
        }

        // A second tab without the token: the cookie carries the session.
        const b = await browser.context.newPage();
        watch(b, "b");
        await b.goto(`${base}/#project`);
        const navB = b.getByRole("navigation", { name: "Workspace navigation" });
        await navB.waitFor({ timeout: 30000 });
        check(
            "a tab without the token works through the cookie",
            apiCalls.filter((c) => c.tab === "b").every((c) => c.authorization === null),
        );

        // Open the folder through the switcher and the page's own picker.
        await navA.locator(".ws-button").click();
        await a.getByRole("menuitem", { name: "Open another folder…" }).click();
        const picker = a.getByRole("dialog", { name: "Choose a folder" });
        await picker.waitFor({ timeout: 10000 });
        const field = picker.getByRole("textbox", { name: "Path" });
        // The picker's first listing puts its folder into the field when it lands: typing before
        // then can leave the typed path behind that folder's.
        await a.waitForFunction(() => (document.querySelector(".ipd-path input")?.value ?? "") !== "", null, { polling: 100, timeout: 10000 });
        await field.fill(project);
        await field.press("Enter");
        await a.waitForFunction((p) => document.querySelector(".ipd-path input")?.value === p, project, { polling: 100, timeout: 10000 }).catch(() => {});
        await shot(a, "picker");
        check("no file name or text the program sends becomes markup", (await a.locator("img[src=x]").count()) === 0);
        await picker.getByRole("button", { name: "Open this folder" }).click();
        const prompt = a.getByRole("dialog", { name: "Do you trust this project?" });
        await prompt.waitFor({ timeout: 10000 });
        check("the trust prompt names the folder", (await prompt.textContent()).includes(project));
        await shot(a, "trust-prompt");
        await prompt.getByRole("button", { name: "Trust and open" }).click();
        await prompt.waitFor({ state: "detached", timeout: 45000 });
        await navA.getByRole("link", { name: projectName, exact: true }).waitFor({ timeout: 45000 });
        check("the workspace and its project appear", true);
        await shot(a, "shell");

        // The other tab learns of it through the event stream, without a reload.
        await navB.getByRole("link", { name: projectName, exact: true }).waitFor({ timeout: 45000 });
        check("an event arrives live in the other tab", true);
        check("no finding text becomes markup", (await a.locator("img[src=x]").count()) === 0 && (await b.locator("img[src=x]").count()) === 0);

        // The workspaces screen lists it; a reload keeps the session.
        await a.goto(`${base}/#workspaces`);
        await a.reload();
        const card = a.locator("article.ws-card.current");
        await card.waitFor({ timeout: 15000 });
        check(
            "the workspaces screen lists the open workspace as current",
            (await card.textContent()).includes("Current") && (await card.textContent()).includes(project),
        );
        check("a reload keeps the session", !a.url().includes("token"));
        await a.goto(`${base}/#project`);
        await a.getByRole("heading", { name: projectName, exact: true }).waitFor({ timeout: 15000 });
        check("after a reload the focused project is the workspace's", true);
        timing.reloadPaint = await a.evaluate(() => performance.getEntriesByName("first-contentful-paint")[0]?.startTime ?? null);
        await shot(a, "workspaces");

        check("no request left the machine", outside.length === 0, outside.join(", "));
        const forgiven = [...unavailable];
        const left = errors.filter((e) => {
            const at = forgiven.findIndex((tab) => e === `${tab}: Failed to load resource: the server responded with a status of 500 (Internal Server Error)`);
            if (at < 0) return true;
            forgiven.splice(at, 1);
            return false;
        });
        check("no errors in the page's console", left.length === 0, [...left, ...failedCommands].join(" | "));
    } catch (e) {
        // What the tabs show when a step waits in vain (an open dialog's text says where it
        // stood), and the commands that failed on the way.
        const shown = [];
        for (const page of browser.context.pages()) {
            const dialogs = await page
                .getByRole("dialog")
                .all()
                .catch(() => []);
            for (const d of dialogs) {
                shown.push(`dialog: ${(await d.textContent({ timeout: 1000 }).catch(() => "?"))?.replace(/\s+/g, " ").trim()}`);
            }
        }
        check("the journey ran to its end", false, [String(e?.stack ?? e), ...shown, ...failedCommands].join(" | "));
    } finally {
        await browser.close();
    }
    let gz = null;
    if (dist) {
        // What the first load fetches: the scripts, styles and preloads index.html names, not
        // the chunks fetched later (the analytics client).
        const html = readFileSync(join(dist, "index.html"), "utf8");
        const named = new Set([...html.matchAll(/(?:src|href)="(?:\.?\/)?(assets\/[^"]+\.(?:js|css))"/g)].map((m) => m[1]));
        gz = [...named].reduce((n, f) => n + gzipSync(readFileSync(join(dist, f))).length, 0);
    }
    const ms = (v) => (v === null || v === undefined ? "?" : `${Math.round(v)} ms`);
    console.log(
        `[web] ${gz === null ? "" : `bundle gzip ${(gz / 1024).toFixed(1)} KB; `}first contentful paint ${ms(timing.firstPaint)} ` +
            `(after a reload ${ms(timing.reloadPaint)}); shell shown after ${ms(timing.shellMs)}`,
    );
    return results;
}

export function summarise(results) {
    const failed = results.filter((r) => !r.ok).length;
    console.log(`${results.length - failed} passed, ${failed} failed`);
    return failed === 0 ? 0 : 1;
}
