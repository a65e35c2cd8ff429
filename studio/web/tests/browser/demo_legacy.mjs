// The demo's "Older Loops server (busy)" scenario, the served journey's last step (the older
// server it leaves running refuses the demo project's reads from then on): pressed on the project
// screen of the scanned demo project, the screen says so by itself, within one scan drift poll
// (10 s) and the reads it makes then, and the map it could not read shows no count.
import { join } from "node:path";
import { createAxe } from "./axe.mjs";
import { ANSWERS_HELD, launchChromium, within } from "./chromium.mjs";

const OLDER = "An older Studio's background process is still running for this project";
// One drift poll (10 s), and the list and map read after it (each refused after the older
// process's 2 s to leave), with room for a loaded machine; held back, three answers come late:
// the drift poll's in flight as the scenario is armed, the one refused and the map's.
const withinPoll = () => within(25000, 3);

// A command sent as the page sends it, with the token of the printed address.
async function invoke(address, name, args = {}) {
    const link = new URL(address);
    const answer = await fetch(`${link.origin}/api/invoke/${name}`, {
        method: "POST",
        headers: { authorization: `Bearer ${link.searchParams.get("token")}`, "content-type": "application/json" },
        body: JSON.stringify(args),
    });
    if (!answer.ok) throw new Error(`${name}: ${answer.status} ${await answer.text()}`);
    return answer.json();
}

export async function checkOlderServer({ address, artifacts, prefix, check, project = "demo-ecommerce" }) {
    const base = new URL(address).origin;
    const browser = await launchChromium();
    try {
        // The journeys after the demo walk focused a project of their own: the demo's workspace
        // is opened again.
        const list = await invoke(address, "workspaces_list");
        const held = (list.workspaces ?? []).find((w) => (w.projects ?? []).some((p) => p.dir.endsWith(`/${project}`)));
        if (!held) throw new Error(`no workspace holds ${project}: ${JSON.stringify(list)}`);
        await invoke(address, "workspaces_open", { id: held.id });
        const demo = held.projects.find((p) => p.dir.endsWith(`/${project}`)).dir;
        if ((await invoke(address, "workspaces_current"))?.focus !== demo) await invoke(address, "project_focus", { dir: demo });

        const page = await browser.context.newPage();
        await page.goto(`${address}${address.includes("#") ? "" : "#project"}`);
        await page.getByRole("heading", { level: 1, name: project, exact: true }).waitFor({ timeout: within(30000) });
        const map = page.getByRole("region", { name: "Component map" });
        await map
            .locator(".cmap-card")
            .first()
            .waitFor({ timeout: within(30000) });
        await page.getByRole("button", { name: /scenarios/ }).click();
        const busy = page.getByRole("button", { name: "Older Loops server (busy)" });
        await busy.waitFor({ timeout: within(15000) });
        const armed = page.waitForResponse((r) => r.url().endsWith("/api/invoke/mock_scenario") && r.request().postData()?.includes("loops-legacy-active"), {
            timeout: within(30000),
        });
        await busy.click();
        check(`${prefix}: the busy older server's scenario is armed`, (await armed).ok(), String((await armed).status()));
        const said = page.locator("section.project").getByText(OLDER);
        const shown = await said
            .first()
            .waitFor({ timeout: withinPoll() })
            .then(
                () => true,
                () => false,
            );
        check(
            `${prefix}: without a reload, the project screen says an older Studio's background process holds the project`,
            shown,
            ((await page.locator("section.project").textContent()) ?? "").replace(/\s+/g, " ").slice(0, 400),
        );
        if (shown) {
            const heading = ((await page.getByRole("heading", { level: 2, name: /^The map/ }).textContent()) ?? "").trim();
            check(`${prefix}: the map that could not be read shows no count`, heading === "The map", JSON.stringify(heading));
        }
        if (shown && !ANSWERS_HELD) {
            await page.getByRole("button", { name: /scenarios/ }).click();
            await page.screenshot({ path: join(artifacts, `${prefix}-demo-older-server.png`), fullPage: true });
            const axe = createAxe();
            await axe.scan(page, "project screen held by an older server");
            check(`${prefix}: axe finds nothing on the project screen held by an older server`, axe.found.length === 0, axe.found.join("\n  "));
        }
    } catch (e) {
        check(`${prefix}: the older server's scenario ran to its end`, false, String(e?.stack ?? e));
    } finally {
        await browser.close();
    }
}
