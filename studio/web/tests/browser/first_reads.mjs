// A screen's first second, against the stand-in, with the reads it waits for held back: the page
// shows skeletons of what comes and never a state it does not know yet (the not-modelled view of
// a modelled component, the welcome of a project that is open, counts of a map not read yet, a
// discovery strip without the definition just sent), and what comes moves nothing below it.
// Every state is read on each animation frame, so that one shown for a frame is seen.
import { join } from "node:path";
import { createAxe } from "./axe.mjs";
import { launchChromium } from "./chromium.mjs";
import { componentRecord } from "./fake_studio.mjs";

// Holds the stand-in's answers to `name` until released; `answer` replaces its handler's.
export function hold(commands, name, answer = null) {
    const handler = commands[name];
    let release;
    const gate = new Promise((resolve) => (release = resolve));
    commands[name] = async (args) => {
        await gate;
        return answer ? answer(args) : handler(args);
    };
    return {
        release,
        restore() {
            release();
            commands[name] = handler;
        },
    };
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Runs in the page before its scripts: on every animation frame, the time each of `texts`
// (name → pattern) first shows in the main column, and the first text of each of `firsts`
// (name → selector); every layout shift with where its moved elements are.
function watchPage({ texts, firsts }) {
    window.__seen = {};
    window.__first = {};
    window.__shifts = [];
    const patterns = Object.entries(texts).map(([name, source]) => [name, new RegExp(source)]);
    const look = () => {
        const main = document.querySelector("main");
        if (main) {
            const text = main.innerText;
            for (const [name, pattern] of patterns) if (!(name in window.__seen) && pattern.test(text)) window.__seen[name] = Math.round(performance.now());
            for (const [name, selector] of Object.entries(firsts)) {
                const shown = name in window.__first ? null : document.querySelector(selector)?.innerText.replace(/\s+/g, " ").trim();
                if (shown) window.__first[name] = shown;
            }
        }
        requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
    const where = (node) => {
        const el = node?.nodeType === 1 ? node : node?.parentElement;
        if (!el) return { where: "gone" };
        const inProject = el.closest("section.project");
        return {
            where: !inProject ? "outside" : el.closest(".screen-head") ? "head" : "below the head",
            what: `${el.tagName.toLowerCase()}${[...el.classList].map((c) => "." + c).join("")}`,
            text: (el.textContent ?? "").replace(/\s+/g, " ").trim().slice(0, 40),
        };
    };
    new PerformanceObserver((list) => {
        for (const e of list.getEntries()) window.__shifts.push({ value: e.value, sources: (e.sources ?? []).map((s) => where(s.node)) });
    }).observe({ type: "layout-shift", buffered: true });
}

async function watched(options, watch) {
    const browser = await launchChromium(options);
    const page = await browser.context.newPage();
    await page.addInitScript(watchPage, { texts: watch.texts ?? {}, firsts: watch.firsts ?? {} });
    return { browser, page, seen: () => page.evaluate(() => ({ seen: window.__seen, first: window.__first, shifts: window.__shifts })) };
}

export async function runFirstReads({ studio, commands, token, project, artifacts, check }) {
    const address = (hash) => `${studio.base}/?token=${token}${hash}`;
    const projectName = project.split("/").filter(Boolean).pop();
    const axe = createAxe();

    // A modelled component opened in a new tab: its pipeline answers before the project's rows,
    // both late. Then the rows fail: their failure shows with a retry.
    {
        const rows = hold(commands, "components_list");
        const pipeline = hold(commands, "pipeline_get", () => componentRecord({ key: "cart", name: "Cart", stage: "ready", modelMissing: false }));
        const { browser, page, seen } = await watched(
            {},
            { texts: { setUp: "Set up the Tavix model", notModelled: "has no Tavix model yet", setup: "Execution Logs", missing: "isn't on the map" } },
        );
        try {
            await page.goto(address("#component/cart"));
            await page.locator(".cp-skeleton").waitFor({ timeout: 15000 });
            await sleep(500);
            pipeline.release();
            await sleep(700);
            const skeleton = await page.locator(".cp-skeleton").count();
            rows.release();
            await page.locator(".ovw-card").first().waitFor({ timeout: 15000 });
            const s = await seen();
            check(
                "first reads: a modelled component with its rows held back shows the skeleton, never the set-up button or the setup, then its Dashboard",
                skeleton === 1 && Object.keys(s.seen).length === 0,
                JSON.stringify({ skeleton, seen: s.seen }),
            );
            await axe.scan(page, "component Dashboard after its first reads");
        } catch (e) {
            check("first reads: the component page's first reads ran to their end", false, String(e?.stack ?? e));
        } finally {
            rows.restore();
            pipeline.restore();
            await browser.close();
        }
    }
    {
        const list = commands.components_list;
        commands.components_list = () => {
            throw new Error("An older Studio's background process is still running for this project. Wait for its active runs to finish, then retry.");
        };
        const { browser, page, seen } = await watched({}, { texts: { setUp: "Set up the Tavix model", notModelled: "has no Tavix model yet" } });
        try {
            await page.goto(address("#component/cart"));
            const failure = page.getByRole("alert").filter({ hasText: "An older Studio's background process is still running" });
            await failure.waitFor({ timeout: 15000 });
            await axe.scan(page, "component page whose rows could not be read");
            commands.components_list = list;
            await page.getByRole("button", { name: "Retry" }).click();
            await page.locator(".ovw-card").first().waitFor({ timeout: 15000 });
            const s = await seen();
            check(
                "first reads: a component whose rows cannot be read shows the failure and a retry that brings the Dashboard, never the set-up button",
                Object.keys(s.seen).length === 0,
                JSON.stringify(s.seen),
            );
        } catch (e) {
            check("first reads: a component whose rows cannot be read shows the failure with a retry", false, String(e?.stack ?? e));
        } finally {
            commands.components_list = list;
            await browser.close();
        }
    }

    // The project screen opened in a new tab, the focused project and then the map held back, at
    // 1280 pixels and at 200 % (the same window, twice the pixels to a CSS pixel).
    for (const view of [
        { name: "1280 pixels", file: "1280", options: { viewport: { width: 1280, height: 900 } } },
        { name: "200 %", file: "200", options: { viewport: { width: 640, height: 450 }, deviceScaleFactor: 2 } },
    ]) {
        const focus = hold(commands, "workspaces_current");
        const map = hold(commands, "component_map");
        const { browser, page, seen } = await watched(view.options, {
            texts: { welcome: "Welcome to Tavix Studio", choose: "Choose a project folder", zero: "(Custom components|The map)\\s+0\\b" },
        });
        try {
            await page.goto(address("#project"));
            await page.locator("section.project").waitFor({ timeout: 15000 });
            await sleep(600);
            focus.release();
            await page.getByRole("heading", { level: 1, name: projectName, exact: true }).waitFor({ timeout: 15000 });
            await sleep(600);
            await page.screenshot({ path: join(artifacts, `browser-first-reads-project-pending-${view.file}.png`) });
            const places = await page.locator(".figures .figure.pending").count();
            map.release();
            await page.getByRole("region", { name: "Misbehavior" }).waitFor({ timeout: 15000 });
            await page.getByRole("region", { name: "Component map" }).locator(".cmap-card").first().waitFor({ timeout: 15000 });
            await sleep(800);
            await page.screenshot({ path: join(artifacts, `browser-first-reads-project-${view.file}.png`) });
            const s = await seen();
            check(
                `first reads at ${view.name}: the project screen before its project and map are known shows the cards' places, neither the welcome nor a 0`,
                places === 4 && Object.keys(s.seen).length === 0,
                JSON.stringify({ places, seen: s.seen }),
            );
            const below = s.shifts.filter((e) => e.sources.some((x) => x.where === "below the head"));
            check(
                `first reads at ${view.name}: nothing of the project screen below its header moves when the map answers`,
                below.length === 0,
                JSON.stringify(s.shifts),
            );
            await axe.scan(page, `project screen at ${view.name}`);
        } catch (e) {
            check(`first reads at ${view.name}: the project screen's first reads ran to their end`, false, String(e?.stack ?? e));
        } finally {
            focus.restore();
            map.restore();
            await browser.close();
        }
    }

    // A custom component described: its run's first event comes before the start's answer (its
    // task id); the strip names the definition from its first text on.
    {
        const definition = "gift card balance when an order is refunded";
        const run = { id: "disc9", kind: "discovery", tool: "loops", component: null, returnHash: "#component/user-gift", repoDir: project };
        const had = commands.component_add;
        commands.component_add = async () => {
            studio.emit("task-update", {
                ...run,
                status: "running",
                startedAt: Date.now(),
                todos: [{ id: "1", subject: "Find the files", status: "in_progress", loop: "discovery" }],
            });
            await sleep(700);
            return run.id;
        };
        const { browser, page, seen } = await watched({}, { firsts: { strip: 'section[aria-label="Finding custom components"]' } });
        try {
            await page.goto(address("#project"));
            await page.getByRole("button", { name: "Add…" }).click();
            const dialog = page.getByRole("dialog", { name: "Custom component" });
            await dialog.getByRole("textbox", { name: "Describe the component" }).fill(definition);
            await dialog.getByRole("button", { name: "Start" }).click();
            const strip = page.getByRole("region", { name: "Finding custom components" });
            await strip.getByText(`Finding “${definition}”`).waitFor({ timeout: 15000 });
            await axe.scan(page, "project screen with the discovery strip");
            const s = await seen();
            check(
                "first reads: the discovery strip's first text names the definition sent",
                (s.first.strip ?? "").startsWith(`Custom component Finding “${definition}”`),
                JSON.stringify(s.first),
            );
        } catch (e) {
            check("first reads: the discovery strip ran to its end", false, String(e?.stack ?? e));
        } finally {
            studio.emit("task-update", { ...run, status: "stopped" });
            if (had) commands.component_add = had;
            else delete commands.component_add;
            await browser.close();
        }
    }

    // The scan's folder picker: each expand button a target of 24 by 24 pixels (axe's
    // target-size, off in its default rules).
    {
        const browser = await launchChromium();
        try {
            const page = await browser.context.newPage();
            await page.goto(address("#scan/scope"));
            const start = page.getByRole("region", { name: "What do you want to model?" });
            await start.getByRole("button", { name: /Full scan/ }).click();
            await start.getByRole("checkbox", { name: "Scan src" }).waitFor({ timeout: 15000 });
            await axe.scan(page, "folder picker");
            await axe.scan(page, "folder picker's targets", { within: ".folder-picker", rules: ["target-size"] });
        } catch (e) {
            check("first reads: the folder picker's check ran to its end", false, String(e?.stack ?? e));
        } finally {
            await browser.close();
        }
    }

    check("first reads: axe finds nothing on these screens (target-size on the folder picker too)", axe.found.length === 0, axe.found.join("\n  "));
}
