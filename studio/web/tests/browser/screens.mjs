// The project-level screens in headless Chromium: the project screen with its map and list, a
// scan followed to its end through the strip, the settings sections, a run question answered in
// the dock, and analytics consent turned off and on. `emit` (the stand-in only) sends program
// events; against the real program (`served`) the project is one never scanned, and the scan,
// map and models are walked on the demo project instead (demo_journey.mjs). Screenshots go to
// `artifacts`.
import { join } from "node:path";
import { launchChromium } from "./chromium.mjs";
import { shownErrors } from "./errors.mjs";

export async function runScreens({ address, project, artifacts, prefix, emit = null, check, served = false }) {
    const link = new URL(address);
    const base = link.origin;
    const projectName = project.split("/").filter(Boolean).pop();
    const browser = await launchChromium();
    const errors = [];
    // Each screen photographed shows no failure.
    const failures = [];
    const shot = async (page, name) => {
        await page.screenshot({ path: join(artifacts, `${prefix}-${name}.png`), fullPage: true });
        for (const text of await shownErrors(page)) failures.push(`${name}: ${text}`);
    };
    try {
        const page = await browser.context.newPage();
        page.on("pageerror", (e) => errors.push(String(e)));
        await page.goto(`${address}${address.includes("#") ? "" : "#project"}`);
        await page.getByRole("navigation", { name: "Workspace navigation" }).waitFor({ timeout: 30000 });

        // The project screen: never the "not available" panel, the figures or the map's state.
        await page.getByRole("heading", { name: projectName, exact: true }).waitFor({ timeout: 15000 });
        const projectScreen = page.getByRole("region", { name: "Project" });
        await page.waitForFunction(() => !document.querySelector(".not-available"), null, { polling: 100, timeout: 5000 }).catch(() => {});
        check(`${prefix}: the project screen shows, not the not-available panel`, (await page.locator(".not-available").count()) === 0);
        if (!served) {
            await projectScreen.getByRole("region", { name: "Misbehavior" }).waitFor({ timeout: 10000 });
            const map = page.getByRole("region", { name: "Component map" });
            await map.getByRole("link", { name: /Cart/ }).first().waitFor({ timeout: 10000 });
            check(`${prefix}: the map shows the components`, (await map.locator(".cmap-card").count()) >= 2);
            check(`${prefix}: no component name or finding becomes markup`, (await page.locator("img[src=x]").count()) === 0);
            await shot(page, "project-map");
            await map.getByRole("button", { name: "List" }).click();
            await map.getByRole("table").waitFor({ timeout: 5000 });
            check(`${prefix}: the list shows the components by rank`, (await map.locator("tbody tr").first().textContent()).includes("Cart"));
            await shot(page, "project-list");
            await map.getByRole("button", { name: "Map" }).click();
        } else {
            // Never scanned: the project welcomes its first scan.
            await page.getByText("Welcome to Tavix Studio").waitFor({ timeout: 15000 });
            check(`${prefix}: a project never scanned shows the welcome, not an error`, (await page.getByText(/Couldn.t read this project/).count()) === 0);
            await shot(page, "project");
        }

        // A scan: the start view, the strip while it runs, and "Scan complete".
        await page.goto(`${base}/#scan/scope`);
        const start = page.getByRole("region", { name: "What do you want to model?" });
        await start.waitFor({ timeout: 15000 });
        if (!served && emit) {
            await start.getByRole("button", { name: /Full scan/ }).click();
            await start.getByRole("checkbox", { name: "Scan src" }).waitFor({ timeout: 10000 });
            await shot(page, "scan-scope");
            await start.getByRole("button", { name: "Start scan" }).click();
            await page.waitForFunction(() => location.hash === "#scan", null, { polling: 100, timeout: 10000 });
            const scanTask = {
                id: "scan1",
                kind: "survey",
                tool: "loops",
                component: "__new__",
                stage: "survey",
                repoDir: project,
                status: "running",
                startedAt: Date.now(),
            };
            emit("task-update", { ...scanTask, todos: [{ id: "1", subject: "Read the code", status: "in_progress", loop: "scan" }] });
            const strip = page.getByRole("region", { name: "Running scan" });
            await strip.waitFor({ timeout: 10000 });
            await strip.getByText(/of 40 files/).waitFor({ timeout: 10000 });
            check(`${prefix}: the scan strip follows the files read`, (await strip.textContent()).includes("Full scan"));
            await shot(page, "scan-running");
            emit("task-update", { ...scanTask, status: "done", todos: [{ id: "1", subject: "Read the code", status: "completed", loop: "scan" }] });
            await page.getByRole("heading", { name: "Scan complete" }).waitFor({ timeout: 10000 });
            check(`${prefix}: the scan strip advances to Scan complete`, (await strip.count()) === 0);
            await shot(page, "scan-complete");
        } else {
            await start.getByRole("button", { name: /Full scan/ }).click();
            await start.getByRole("checkbox", { name: "Scan repository" }).waitFor({ timeout: 15000 });
            check(`${prefix}: the scan screen reads the project's folders`, (await start.getByRole("alert").count()) === 0);
            await shot(page, "scan");
        }

        // Settings: Account, models, usage, resources.
        for (const [hash, heading, name] of [
            ["#settings", "Account", "settings-account"],
            ["#settings/models", "Models", "settings-models"],
            ["#settings/usage", "Usage", "settings-usage"],
            ["#settings/resources", "Resources", "settings-resources"],
        ]) {
            await page.goto(`${base}/${hash}`);
            const main = page.locator(".settings-main");
            await main.locator(":scope > h2", { hasText: heading }).waitFor({ timeout: 15000 });
            await page.waitForFunction(() => !document.querySelector('.settings-main [role="status"]'), null, { polling: 100, timeout: 15000 }).catch(() => {});
            check(`${prefix}: settings ${heading} shows`, true);
            await shot(page, name);
        }
        await page.goto(`${base}/#settings/resources`);
        await page.getByRole("region", { name: "CPU" }).waitFor({ timeout: 15000 });
        check(`${prefix}: the resources section reads the machine's caps`, true);

        // A run question in the dock.
        if (emit) {
            await page.goto(`${base}/#project`);
            emit("task-update", {
                id: "run7",
                kind: "generate",
                tool: "loops",
                repoDir: project,
                status: "running",
                startedAt: Date.now(),
                result: {
                    asking: [
                        {
                            requestId: "q1",
                            question: {
                                tool: "bash",
                                written: "cat ../shared/config.toml",
                                folder: "/srv/shared",
                                loop: "modeling",
                                scope: "cart",
                                choices: ["once", "run", "reject"],
                            },
                        },
                    ],
                },
            });
            const dock = page.getByRole("region", { name: "A run is waiting for you" });
            await dock.waitFor({ timeout: 10000 });
            check(
                `${prefix}: the dock names the asking run`,
                (await dock.textContent()).includes("modeling on cart wants to reach outside its copy of the repository."),
            );
            await shot(page, "dock");
            await dock.getByRole("button", { name: "Allow this folder for this session" }).click();
            emit("task-update", { id: "run7", status: "running", result: { asking: [] } });
            await dock.waitFor({ state: "detached", timeout: 10000 });
            check(`${prefix}: answering the question takes it out of the dock`, true);
        }

        // Analytics consent off and on.
        await page.goto(`${base}/#settings/privacy`);
        const card = page.getByRole("region", { name: "Usage analytics" });
        await card.waitFor({ timeout: 15000 });
        if (!served) {
            await card.getByRole("button", { name: "Opt out of telemetry" }).click();
            await card.getByRole("button", { name: "Turn telemetry back on" }).waitFor({ timeout: 10000 });
            await shot(page, "consent-off");
            await card.getByRole("button", { name: "Turn telemetry back on" }).click();
            await card.getByRole("button", { name: "Opt out of telemetry" }).waitFor({ timeout: 10000 });
            check(`${prefix}: analytics consent turns off and on`, true);
        } else {
            // Demo mode sends no analytics at all.
            await card.getByText("This is a demo build").waitFor({ timeout: 15000 });
            check(
                `${prefix}: in demo mode the analytics card says nothing is sent`,
                (await card.getByRole("button", { name: "Opt out of telemetry" }).count()) === 0,
            );
        }
        await shot(page, "settings-privacy");
        check(`${prefix}: no script error on the screens`, errors.length === 0, errors.join(" | "));
        check(`${prefix}: no screen of the walk shows a failure`, failures.length === 0, failures.join(" | "));
    } catch (e) {
        check(`${prefix}: the screens journey ran to its end`, false, String(e?.stack ?? e));
    } finally {
        await browser.close();
    }
}
