// The component page in headless Chromium. Against the loopback stand-in (`fixture` given): the
// agent connection panel with a long program path, the Dashboard, Misbehavior paged and a
// finding dismissed out of the queue, a run followed through the runs menu and stopped, the model source, an agent connected from the hand-off dialog and
// its prompt copied to the clipboard, and a findings file pressed button by button without one
// acting command. Against the real program, on a project never scanned: a key not on the map,
// a findings file never imported, and an agent connected through the connection panel (the
// demo project's component page is walked in demo_journey.mjs). Program texts carry markup that
// must stay inert.
// Screenshots go to `artifacts`.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { createAxe } from "./axe.mjs";
import { launchChromium } from "./chromium.mjs";
import { componentRecord } from "./fake_studio.mjs";

const XSS = `<img src=x onerror="window.__xss=1">`;

// The stand-in's component: a reproduced bug with a proposed fix, one the code cannot fix
// without an API change, and a violated property; every text the page shows carries markup.
export function componentFixture() {
    const decided = new Map(); // what the program was told, so the next report shows it
    const applied = new Set(); // the fixes applied, by diagnosis id
    let connected = false;
    const bundle = () => ({
        spec: { path: "cart/cart.tvx", source: "component Cart {\n  state items: Map<Sku, Int>\n  // " + XSS + "\n}\n" },
        declaredProperties: ["total_matches", "no_negative"],
        propertyDocs: {
            total_matches: { description: `The total matches the lines ${XSS}`, definition: "always total == sum(lines)" },
            no_negative: { description: "No count is negative", definition: "always all(items, n => n >= 0)" },
        },
        invariants: [
            { name: "total_matches", verdict: "violated", seed: 7, samples: 200, maxSteps: 30 },
            { name: "no_negative", verdict: "holds", samples: 200, maxSteps: 30 },
        ],
        suggestions: [
            {
                id: "s1",
                subjectKey: "lost",
                subject: { kind: "path", name: "remove()" },
                triage: {
                    verdict: "product-bug",
                    summary: `Removing one item loses the rest <script>window.__xss=2</script> [see](javascript:window.__xss=3)`,
                },
                explanation: { headline: XSS, steps: [{ action: "remove", changes: [{ name: "items", from: "2", to: "0" }], note: "" }], breaks: "" },
                outcome: "bug-reproduced",
                proof: { name: "test_remove_keeps_rest", file: "tests/cart_test.rs", code: "#[test]\nfn test_remove_keeps_rest() {}" },
            },
            {
                id: "s2",
                subjectKey: "rounding",
                subject: { kind: "path", name: "total()" },
                triage: { verdict: "product-bug", summary: "The total rounds each line instead of the sum." },
                outcome: "bug-reproduced",
                unfixable: "Fixing it changes the public price API.",
                proof: { name: "test_total_rounds_once", file: "tests/cart_test.rs", code: "#[test]\nfn test_total_rounds_once() {}" },
                ...(decided.has("s2") ? { decision: { decision: decided.get("s2").decision, reason: decided.get("s2").reason } } : {}),
            },
        ],
        fixDiagnoses: {
            diagnoses: [
                {
                    id: "d1",
                    bugs: ["lost"],
                    explanation: `Keep the other lines when one is removed. ${XSS}`,
                    patch: "--- a/src/cart.rs\n+++ b/src/cart.rs\n@@ -3,1 +3,1 @@\n-    self.items.clear(); // " + XSS + "\n+    self.items.remove(&sku);\n",
                    ...(applied.has("d1") ? { applied: true } : {}),
                },
            ],
        },
        triageDue: 1,
        coverage: { mapped: false },
    });
    // Installed deep down a long path: the configuration blocks are wider than the panel.
    const program = "/opt/tavix-studio/releases/2026-12-19T10-30-00Z/linux-x86_64/bin/tavix-studio-with-a-long-name";
    const stdio = { command: program, args: ["mcp", "stdio"], config: { mcpServers: { tavix: { command: program, args: ["mcp", "stdio"] } } } };
    const agents = () => [
        {
            kind: "claude",
            name: "Claude Code",
            connected,
            found: true,
            state: connected ? "connected" : "not connected",
            path: ".mcp.json",
            entry: { tavix: { command: program, args: ["mcp", "stdio"] } },
        },
    ];
    const plan = () => ({ connected, agents: agents(), connection: { stdio, http: { url: "http://127.0.0.1:47123/mcp" } } });
    const commands = {
        load_component_report: () => bundle(),
        project_checkout: () => ({ branch: "main", sha: "4f2a9c1" }),
        suggestion_decide: (a) => {
            decided.set(a.suggestionId, { decision: a.decision, reason: a.reason ?? null });
            return null;
        },
        mcp_plan: () => plan(),
        mcp_apply: (a) => {
            connected = !a.remove;
            return plan();
        },
        pipeline_stop: () => null,
        apply_fix: (a) => {
            applied.add(a.diagnosis);
            return bundle();
        },
        imports_open: (a) => {
            if (a.name !== "findings-cart.json") throw new Error(`no imported file ${a.name}`);
            return { component: { key: "cart", name: "Cart", description: "Holds the shopper's items." }, exportedAt: 1760000000, bundle: bundle() };
        },
    };
    // A component the user asked for, still being chosen by its discovery run.
    const wished = componentRecord({
        key: "wishlist",
        name: "Wishlist",
        origin: "user",
        role: "user",
        rank: 20,
        paths: [],
        definition: "the saved-for-later list",
    });
    const extend = (table) => {
        const map = table.component_map;
        table.component_map = (a) => {
            const m = map(a);
            return { ...m, components: [...(m.components ?? []), wished] };
        };
        Object.assign(table, commands);
    };
    return { commands, decided, applied, extend };
}

// Commands that change something: none of them may leave a findings file.
export const ACTING =
    /_(decide|start|stop|apply|remove|discard|export|export_dialog|close|settle|restart|remodel|generate|dismiss)$|^(run_invariants|apply_fix|mcp_apply|task_stop|pipeline_(?!get))/;

export async function runComponentJourney({ address, project, artifacts, prefix, check, emit = null, fixture = null, agent = null }) {
    const base = new URL(address).origin;
    const projectName = project.split("/").filter(Boolean).pop();
    const browser = await launchChromium();
    const errors = [];
    const sent = [];
    const bodies = [];
    const shot = (page, name) => page.screenshot({ path: join(artifacts, `${prefix}-${name}.png`), fullPage: true });
    const inert = async (page, where) => {
        const live = await page.evaluate(() => ({
            flag: window.__xss ?? null,
            handlers: [...document.querySelectorAll("main *")].flatMap((el) =>
                [...el.attributes].filter((a) => a.name.startsWith("on")).map((a) => `${el.tagName} ${a.name}`),
            ),
            script: document.querySelectorAll("main script").length,
            js: document.querySelectorAll('main [href^="javascript:" i], main [src^="javascript:" i]').length,
        }));
        check(
            `${prefix}: ${where}: program texts stay inert (no script, handler or script link)`,
            !live.flag && live.handlers.length === 0 && !live.script && !live.js,
            JSON.stringify(live),
        );
    };
    try {
        await browser.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: base });
        const page = await browser.context.newPage();
        page.on("pageerror", (e) => errors.push(String(e)));
        page.on("request", (r) => {
            const u = new URL(r.url());
            if (!u.pathname.startsWith("/api/invoke/")) return;
            let args = {};
            try {
                args = JSON.parse(r.postData() || "{}");
            } catch {
                args = {};
            }
            sent.push(decodeURIComponent(u.pathname.slice(12)));
            bodies.push({ name: decodeURIComponent(u.pathname.slice(12)), args });
        });
        await page.goto(`${address}${address.includes("#") ? "" : "#project"}`);
        await page.getByRole("navigation", { name: "Workspace navigation" }).waitFor({ timeout: 30000 });
        await page.getByRole("heading", { name: projectName, exact: true }).waitFor({ timeout: 15000 });

        if (!fixture) {
            // The project has no component map until a scan runs.
            await page.goto(`${base}/#component/cart`);
            const missing = page.getByRole("heading", { name: "This component isn't on the map" });
            await missing.or(page.getByText("Couldn’t read this project")).first().waitFor({ timeout: 15000 });
            if (await missing.count()) {
                check(`${prefix}: a key not on the map says so`, true);
                const open = page.getByRole("link", { name: "Open the project →" });
                check(`${prefix}: the missing component links to the project`, (await open.getAttribute("href")) === `#project/${projectName}`);
                await shot(page, "component-not-on-map");
                await open.click();
                await page.getByRole("heading", { name: projectName, exact: true }).waitFor({ timeout: 15000 });
                check(`${prefix}: Open the project returns to the project`, new URL(page.url()).hash === `#project/${projectName}`);
            } else {
                check(`${prefix}: an unreadable map offers a retry`, (await page.getByRole("button", { name: "Retry" }).count()) === 1);
                await shot(page, "component-read-state");
            }
            // A findings file that was never imported.
            await page.goto(`${base}/#findings/findings-cart.json`);
            await page.getByText(/Could not open findings-cart\.json/).waitFor({ timeout: 15000 });
            check(`${prefix}: a findings file that cannot be opened says so`, true);
            await shot(page, "findings-file-unavailable");
            // The connection panel the hand-off dialog embeds, against the real program with a
            // fake agent program on PATH.
            if (agent) {
                await page.goto(`${base}/#project`);
                await page.getByRole("heading", { name: projectName, exact: true }).waitFor({ timeout: 15000 });
                await page.getByRole("button", { name: /^MCP • / }).click();
                const panel = page.getByRole("dialog", { name: "Connect agents to the Studio MCP" });
                await panel.waitFor({ timeout: 15000 });
                const row = panel.locator(".agent-row", { hasText: agent.name });
                await row.waitFor({ timeout: 10000 });
                check(`${prefix}: the agent program on PATH is found, not connected`, /not connected/i.test(await row.textContent()), await row.textContent());
                if ((await row.getAttribute("aria-expanded")) !== "true") await row.click();
                await panel.getByRole("button", { name: `Connect ${agent.name}` }).click();
                await panel.getByRole("button", { name: `Disconnect ${agent.name}` }).waitFor({ timeout: 20000 });
                const file = join(project, agent.file);
                check(
                    `${prefix}: connecting writes the project's ${agent.file} with the Studio server`,
                    existsSync(file) && readFileSync(file, "utf8").includes("tavix"),
                );
                await shot(page, "agent-connected");
                await page.keyboard.press("Escape");
                await panel.waitFor({ state: "detached", timeout: 5000 });
                check(`${prefix}: the MCP button names the connected agent`, (await page.getByRole("button", { name: `MCP • ${agent.name}` }).count()) === 1);
            }
            check(`${prefix}: no script error on the component page`, errors.length === 0, errors.join(" | "));
            return;
        }

        // The agent connection panel at 1280 pixels with a long program path: each configuration
        // block that scrolls sideways by itself is reachable by the keyboard (axe finds nothing).
        {
            await page.setViewportSize({ width: 1280, height: 900 });
            await page.getByRole("button", { name: /^MCP • / }).click();
            const panel = page.getByRole("dialog", { name: "Connect agents to the Studio MCP" });
            await panel.getByRole("region", { name: "Claude Code project configuration" }).waitFor({ timeout: 10000 });
            await panel.getByRole("button", { name: /Other MCP clients/ }).click();
            await panel.getByText("Generic MCP configuration:").waitFor({ timeout: 5000 });
            const blocks = await panel
                .locator("pre")
                .evaluateAll((list) =>
                    list.map((p) => ({ wide: p.scrollWidth > p.clientWidth, stop: p.tabIndex === 0, name: p.getAttribute("aria-label") ?? "" })),
                );
            const axe = createAxe();
            await axe.scan(page, "agent panel at 1280");
            check(
                `${prefix}: the agent panel's wide configuration blocks are tab stops with a name, and only those`,
                blocks.some((b) => b.wide) && blocks.every((b) => b.wide === b.stop && (!b.stop || b.name !== "")),
                JSON.stringify(blocks),
            );
            check(`${prefix}: axe finds nothing on the open agent panel at 1280 pixels`, axe.found.length === 0, axe.found.join("\n  "));
            await shot(page, "agent-panel-long-path");
            await page.keyboard.press("Escape");
            await panel.waitFor({ state: "detached", timeout: 5000 });
            await page.setViewportSize({ width: 1400, height: 900 });
        }

        // The Dashboard.
        await page.goto(`${base}/#component/cart`);
        const head = page.locator("header.ch");
        await head.getByRole("heading", { level: 1, name: "Cart" }).waitFor({ timeout: 15000 });
        const tabs = page.getByRole("navigation", { name: "Component sections" });
        await tabs.waitFor({ timeout: 10000 });
        await page.locator(".ovw-card").first().waitFor({ timeout: 10000 });
        check(
            `${prefix}: the component shows its head, checkout and Dashboard`,
            (await head.textContent()).includes("main") && (await page.locator(".ovw-card").count()) >= 3,
        );
        check(`${prefix}: the Dashboard tab is current`, (await tabs.getByRole("link", { name: "Dashboard" }).getAttribute("aria-current")) === "page");
        await inert(page, "Dashboard");
        await shot(page, "component-dashboard");
        // At 1280 pixels the model card's pictures keep their labels on one line, inside the card,
        // and the dimmed one is a track, not a box.
        await page.setViewportSize({ width: 1280, height: 900 });
        const picture = await page.evaluate(() => {
            const card = [...document.querySelectorAll(".ovw-card")].find((c) => c.textContent.includes("Tavix model"));
            if (!card) return null;
            const box = card.getBoundingClientRect();
            const labels = [...card.querySelectorAll(".pic-label")].map((l) => {
                const r = l.getBoundingClientRect();
                const line = parseFloat(getComputedStyle(l).lineHeight) || parseFloat(getComputedStyle(l).fontSize) * 1.5;
                return { text: l.textContent.trim(), oneLine: r.height < line * 1.5, inside: r.left >= box.left && r.right <= box.right };
            });
            const dimmed = card.querySelector(".ovw-pic.dimmed .pic-track");
            const sides = dimmed ? ["Left", "Right", "Bottom"].map((s) => getComputedStyle(dimmed)[`border${s}Width`]) : [];
            return { labels, sides };
        });
        check(
            `${prefix}: at 1280 pixels the model card's labels stay on one line inside it, the dimmed picture a track`,
            picture && picture.labels.length >= 2 && picture.labels.every((l) => l.oneLine && l.inside) && picture.sides.every((w) => w === "0px"),
            JSON.stringify(picture),
        );
        await page.setViewportSize({ width: 1400, height: 900 });

        // Misbehavior: paged findings; dismissing the unfixable one takes it out of the queue.
        await tabs.getByRole("link", { name: /Misbehavior/ }).click();
        const pager = page.getByRole("group", { name: "Findings" });
        await pager.waitFor({ timeout: 10000 });
        const count = async () => Number(/(\d+)\s*\/\s*(\d+)/.exec((await pager.textContent()) ?? "")?.[2] ?? NaN);
        const before = await count();
        check(`${prefix}: Misbehavior pages the findings`, before >= 2, await pager.textContent());
        await inert(page, "Misbehavior");
        await shot(page, "component-misbehavior");
        for (let i = 0; i < before && !(await page.getByRole("button", { name: "Suggested prompt" }).count()); i++) {
            await pager.getByRole("button", { name: "Next finding" }).click();
        }
        check(`${prefix}: the unfixable finding offers a suggested prompt`, (await page.getByRole("button", { name: "Suggested prompt" }).count()) === 1);

        // The hand-off: connect an agent first, then copy the prompt.
        await page.getByRole("button", { name: "Suggested prompt" }).click();
        const handoff = page.getByRole("dialog", { name: "Continue in your agent" });
        await handoff.waitFor({ timeout: 10000 });
        await handoff.getByText("Connect the Studio MCP to the agent you use first.", { exact: false }).waitFor({ timeout: 10000 });
        check(
            `${prefix}: without an agent the hand-off asks to connect one and shows no prompt`,
            (await handoff.getByRole("button", { name: "Copy prompt" }).count()) === 0,
        );
        await shot(page, "handoff-connect");
        await handoff.getByRole("button", { name: "Connect Claude Code" }).click();
        const copy = handoff.getByRole("button", { name: "Copy prompt" });
        await copy.waitFor({ timeout: 10000 });
        await copy.click();
        await handoff
            .getByRole("button", { name: /Copied/ })
            .waitFor({ timeout: 5000 })
            .catch(() => {});
        const clip = await page.evaluate(() => navigator.clipboard.readText()).catch((e) => `clipboard: ${e}`);
        check(
            `${prefix}: the copied prompt names the finding and the fix refused`,
            clip.includes("total()") && clip.includes("Fixing it changes the public price API."),
            clip.slice(0, 200),
        );
        await shot(page, "handoff-prompt");
        await page.keyboard.press("Escape");
        await handoff.waitFor({ state: "detached", timeout: 5000 });

        await page.getByRole("button", { name: "Dismiss", exact: true }).click();
        const ask = page.getByRole("dialog", { name: "Dismiss this bug?" });
        await ask.waitFor({ timeout: 5000 });
        await ask.getByRole("textbox").fill("The price API rounds per line on purpose.");
        await ask.getByRole("button", { name: "Dismiss", exact: true }).click();
        await ask.waitFor({ state: "detached", timeout: 10000 });
        await page
            .waitForFunction(
                (n) => {
                    const g = document.querySelector('[role="group"][aria-label="Findings"]');
                    return g && Number(/(\d+)\s*\/\s*(\d+)/.exec(g.textContent)?.[2]) === n - 1;
                },
                before,
                { polling: 100, timeout: 10000 },
            )
            .catch(() => {});
        const dismissal = bodies.filter((b) => b.name === "suggestion_decide").map((b) => b.args);
        check(
            `${prefix}: the dismissal reached the program once, with its reason`,
            dismissal.length === 1 &&
                dismissal[0].suggestionId === "s2" &&
                dismissal[0].decision === "rejected" &&
                dismissal[0].reason === "The price API rounds per line on purpose.",
            JSON.stringify(dismissal),
        );
        check(`${prefix}: the dismissed finding leaves the queue`, (await count()) === before - 1);
        await shot(page, "component-dismissed");

        // A run followed through the runs menu, then stopped.
        if (emit) {
            const run = {
                id: "tri1",
                kind: "triage",
                tool: "loops",
                component: "cart",
                repoDir: project,
                returnHash: "#component/cart",
                startedAt: Date.now(),
            };
            emit("task-update", { ...run, status: "running", todos: [{ id: "1", subject: "Reproduce the bugs", status: "in_progress", loop: "triage" }] });
            const pill = page.getByRole("button", { name: /^Runs: 1 running/ });
            await pill.waitFor({ timeout: 10000 });
            await pill.click();
            const runs = page.getByRole("dialog", { name: "Runs" });
            await runs.waitFor({ timeout: 5000 });
            check(`${prefix}: the runs menu lists the live run`, (await runs.textContent()).includes("Reproduce"));
            await shot(page, "component-runs");
            const stop = runs.getByRole("button", { name: /^Stop / });
            await stop.dblclick();
            await page.waitForTimeout(300);
            const stops = bodies.filter((c) => c.name === "pipeline_stop");
            check(
                `${prefix}: stopping the component's run stops its pipeline once, keeping progress`,
                stops.length === 1 && stops[0].args.pause === true && stops[0].args.key === "cart",
                JSON.stringify(stops),
            );
            emit("task-update", { ...run, status: "stopped", todos: [{ id: "1", subject: "Reproduce the bugs", status: "pending", loop: "triage" }] });
            await page.keyboard.press("Escape").catch(() => {});
        }

        // A component the user asked for: its discovery run in the runs panel, with its details.
        if (emit) {
            await page.goto(`${base}/#component/wishlist`);
            await page.getByText("Custom component").waitFor({ timeout: 15000 });
            const run = { id: "disc1", kind: "discovery", tool: "loops", component: "wishlist", repoDir: project, startedAt: Date.now() };
            emit("task-update", {
                ...run,
                status: "running",
                todos: [{ id: "1", subject: "Find the files", status: "in_progress", loop: "discovery" }],
                activity: [{ at: Date.now(), note: `Reading \`src/wish.rs\` ${XSS}` }],
            });
            const panel = page.getByRole("region", { name: "Running now" });
            await panel.waitFor({ timeout: 10000 });
            check(`${prefix}: a component being chosen shows its discovery run and no runs menu`, (await page.locator(".rx").count()) === 0);
            await panel.getByRole("button", { name: /^Details of / }).click();
            await panel.getByRole("list", { name: "Activity" }).waitFor({ timeout: 5000 });
            check(
                `${prefix}: the run's panel opens its details with the activity`,
                (await panel.getByRole("list", { name: "Activity" }).textContent()).includes("src/wish.rs"),
            );
            await inert(page, "runs panel");
            await shot(page, "component-discovery");
            emit("task-update", { ...run, status: "stopped" });
        }

        // The model source, and Back to the section shown before.
        await page.goto(`${base}/#component/cart/misbehavior`);
        await pager.waitFor({ timeout: 10000 });
        await head.getByRole("link", { name: /Tavix model/ }).click();
        // The model section's own source: the misbehavior section's test cards are `.spec-src` too,
        // and may still be on the page when the link has been clicked.
        const source = page.locator(".sp-panel > .spec-src");
        await source.waitFor({ timeout: 10000 });
        check(`${prefix}: the model section shows the model's source`, (await source.textContent()).includes("state items: Map<Sku, Int>"));
        await inert(page, "model");
        await shot(page, "component-model");
        await page.getByRole("link", { name: /Back/ }).click();
        await page.waitForFunction(() => location.hash === "#component/cart/misbehavior", null, { polling: 100, timeout: 10000 }).catch(() => {});
        check(`${prefix}: Back returns to the section shown before`, new URL(page.url()).hash === "#component/cart/misbehavior", page.url());

        // A findings file: read-only; no button sends a command that acts.
        await page.goto(`${base}/#findings/findings-cart.json`);
        await page.locator(".findings-file").waitFor({ timeout: 15000 });
        check(
            `${prefix}: a findings file shows the component marked imported`,
            (await page.locator(".findings-file .ch-tags").textContent()).includes("imported"),
        );
        await shot(page, "findings-file");
        const from = sent.length;
        for (const tab of ["", "/misbehavior", "/correctness", "/coverage"]) {
            await page.goto(`${base}/#findings/findings-cart.json${tab}`);
            await page.locator(".findings-file").waitFor({ timeout: 15000 });
            await page.waitForTimeout(200);
            const scope = page.locator(".findings-file");
            for (let round = 0; round < 3; round++) {
                const buttons = await scope.locator("button:not([disabled])").all();
                for (const b of buttons) await b.click({ timeout: 2000 }).catch(() => {});
                for (const close of await page.getByRole("button", { name: /^(Close|Cancel)$/ }).all()) await close.click({ timeout: 1000 }).catch(() => {});
            }
        }
        await page.goto(`${base}/#findings/findings-cart.json/misbehavior`);
        await page.locator(".findings-file").waitFor({ timeout: 15000 });
        const fromNext = sent.length;
        await page.getByRole("button", { name: "Reproduce" }).click();
        const note = page.getByRole("alert").filter({ hasText: "is not available while viewing a findings file" });
        await note.waitFor({ timeout: 5000 }).catch(() => {});
        check(`${prefix}: an acting button in a findings file shows the read-only message`, (await note.count()) >= 1);
        const acting = sent.slice(from).filter((n) => ACTING.test(n));
        check(`${prefix}: pressing every button of a findings file sends no acting command`, acting.length === 0, acting.join(", "));
        check(
            `${prefix}: the read-only message is shown without a command`,
            !sent.slice(fromNext).some((n) => ACTING.test(n)),
            sent.slice(fromNext).join(", "),
        );
        await inert(page, "findings file");
        await shot(page, "findings-file-read-only");
        check(`${prefix}: no script error on the component page`, errors.length === 0, errors.join(" | "));
    } catch (e) {
        check(`${prefix}: the component journey ran to its end`, false, String(e?.stack ?? e));
    } finally {
        await browser.close();
    }
}
