// Checks of the demo journey (demo_journey.mjs) that stand on their own: the reads of a scanned
// project's first load, where the focus goes when a dialog or popover closes or a dialog moves on
// to its next step, the figure cards and the map's search, the sidebar's width, the workspaces and
// settings screens, and the screens that only tell the user that something is missing.
import { within } from "./chromium.mjs";
import { logPageTraffic, readsAskedTwice } from "./reads.mjs";

// A fresh tab loading the project screen: in its first 3 s the page asks no read twice with no
// program event and no action between. Shows the counts by command.
export async function checkFirstLoadReads({ context, address, prefix, check }) {
    const page = await context.newPage();
    try {
        await page.addInitScript(logPageTraffic);
        await page.goto(`${address}${address.includes("#") ? "" : "#project"}`);
        await page.getByRole("region", { name: "Component map" }).waitFor({ timeout: within(30000) });
        await page.waitForTimeout(3000);
        const log = await page.evaluate(() => window.__tavixLog);
        const commands = log.filter((e) => e.kind === "command");
        const byName = new Map();
        for (const c of commands) byName.set(c.name, (byName.get(c.name) ?? 0) + 1);
        const twice = readsAskedTwice(log);
        const counts = `${commands.length} requests, ${log.length - commands.length} events: ${[...byName].map(([n, k]) => `${n} ${k}`).join(", ")}`;
        console.log(`[web] ${prefix}: a scanned project's first load: ${counts}`);
        check(
            `${prefix}: a scanned project's first load asks no read twice without an event or an action between`,
            twice.length === 0,
            `${twice.join(" | ")}; ${counts}`,
        );
    } finally {
        await page.close();
    }
}

const focusedIs = (locator) => locator.evaluate((el) => el === document.activeElement).catch(() => false);
const activeText = (page) => page.evaluate(() => document.activeElement?.outerHTML.slice(0, 120) ?? "(none)");

// On the project screen with its map: the custom component dialog opens with the focus in its
// text area and gives the focus back to "Add…" when Escape or its close button closes it.
export async function checkCustomDialogFocus(page, { prefix, check }) {
    const add = page.getByRole("button", { name: "Add…" });
    const dialog = page.getByRole("dialog", { name: "Custom component" });
    const field = dialog.getByRole("textbox", { name: "Describe the component" });
    const seen = [];
    for (const [how, close] of [
        ["Escape", () => page.keyboard.press("Escape")],
        ["its close button", () => dialog.getByRole("button", { name: "Close" }).click()],
    ]) {
        await add.focus();
        await page.keyboard.press("Enter");
        await field.waitFor({ timeout: within(10000) });
        const inField = await focusedIs(field);
        await close();
        await dialog.waitFor({ state: "detached", timeout: within(10000) });
        const back = await focusedIs(add);
        seen.push({ how, inField, back, active: back ? "" : await activeText(page) });
    }
    check(
        `${prefix}: the custom component dialog opens in its text area and gives the focus back to Add… when it closes`,
        seen.every((s) => s.inField && s.back),
        JSON.stringify(seen),
    );
}

// "Report a Bug" from the account menu opens with the focus in its text area; Escape closes it
// and the account button has the focus again.
export async function checkBugReportFocus(page, { prefix, check }) {
    const account = page.locator("button.account-button");
    await account.click();
    await page.getByRole("menuitem", { name: "Report a Bug" }).click();
    const dialog = page.getByRole("dialog", { name: "Report a Bug" });
    await dialog.waitFor({ timeout: within(10000) });
    const inField = await focusedIs(dialog.getByPlaceholder("What happened?"));
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached", timeout: within(10000) });
    const back = await focusedIs(account);
    check(
        `${prefix}: Report a Bug opens in its text area and gives the focus back to the account button`,
        inField && back,
        JSON.stringify({ inField, back, active: await activeText(page) }),
    );
}

// The runs popover, open with the focus inside it: Escape closes it and its pill has the focus.
export async function checkRunsPopoverFocus(page, pill, { prefix, check }) {
    const runs = page.getByRole("dialog", { name: "Runs" });
    await runs.locator("a").first().focus();
    await page.keyboard.press("Escape");
    await runs.waitFor({ state: "detached", timeout: within(10000) });
    check(`${prefix}: Escape closes the runs popover and gives the focus back to its pill`, await focusedIs(pill), await activeText(page));
}

// The screens that say something is missing have their own level-1 heading: a component the map
// does not hold and a findings file that is not there, which the page asks for once while its
// failure stays on show. `shot` photographs (and checks) each. The failed opening is expected: it
// is taken out of `failed`, and the browser's console line about its status out of `errors`.
export async function visitMissingScreens(page, { base, shot, sent, failed, errors, prefix, check }) {
    await page.goto(`${base}/#component/no-such-component`);
    await page.getByRole("heading", { level: 1, name: "This component isn't on the map" }).waitFor({ timeout: within(15000) });
    await shot(page, "demo-component-unknown");
    const from = sent.length;
    const logged = errors.length;
    await page.goto(`${base}/#findings/no-such-findings.json`);
    await page.getByRole("heading", { level: 1, name: /^Could not open no-such-findings\.json/ }).waitFor({ timeout: within(15000) });
    // The program's events go on arriving meanwhile (its change checks), and the stores reload.
    await page.waitForTimeout(3000);
    await shot(page, "demo-findings-missing");
    const asked = sent.slice(from).filter((n) => n === "imports_open").length;
    check(`${prefix}: a findings file that is not there is asked for once and its failure stays on show`, asked === 1, `asked ${asked} times`);
    const gone = failed.filter((f) => f.startsWith("imports_open ") && f.includes("no-such-findings.json")).length;
    for (let i = failed.length - 1; i >= 0; i--) if (failed[i].startsWith("imports_open ") && failed[i].includes("no-such-findings.json")) failed.splice(i, 1);
    let left = gone;
    for (let i = errors.length - 1; i >= logged && left > 0; i--)
        if (/Failed to load resource: the server responded with a status of/.test(errors[i])) {
            errors.splice(i, 1);
            left--;
        }
}

// The project screen's figure cards and the map's search: the figure reads apart from its whole
// ("3 of 5 open"), and the search's results are options of a list the box controls, none holding
// a control of its own. `shot` photographs (and checks) the open results.
export async function checkFiguresAndSearch(page, { query, prefix, check, shot }) {
    const figure = (await page.getByRole("region", { name: "Misbehavior" }).locator(".figure-n").textContent()) ?? "";
    check(`${prefix}: the Misbehavior card reads its figure apart from its whole`, /^\s*\d+ of \d+ open\s*$/.test(figure), JSON.stringify(figure));
    const box = page.getByRole("combobox", { name: "Search components" });
    await box.fill(query);
    const options = page.getByRole("listbox", { name: "Matching components" }).getByRole("option");
    await options.first().waitFor({ timeout: within(10000) });
    await shot(page, "demo-project-search");
    const listed = await options.count();
    const nested = await options.evaluateAll((list) => list.filter((o) => o.querySelector("button, a, input")).length);
    await box.press("ArrowDown");
    const active = await box.getAttribute("aria-activedescendant");
    await box.press("Escape");
    const cleared = (await box.inputValue()) === "" && (await page.getByRole("listbox", { name: "Matching components" }).count()) === 0;
    check(
        `${prefix}: the map's search lists its results as plain options, the box keeping the keys`,
        listed > 0 && nested === 0 && !!active && cleared,
        JSON.stringify({ listed, nested, active, cleared }),
    );
}

// Screens the walk passes by without acting on them, photographed (and checked) as they stand:
// the workspaces and the settings sections.
export async function visitOtherScreens(page, { base, shot }) {
    await page.goto(`${base}/#workspaces`);
    await page.getByRole("heading", { level: 1, name: "Workspaces" }).waitFor({ timeout: within(15000) });
    await shot(page, "demo-workspaces");
    for (const section of ["", "usage", "privacy", "resources", "folders", "terminal"]) {
        await page.goto(`${base}/#settings${section ? "/" + section : ""}`);
        await page.getByRole("heading", { level: 1, name: "Settings" }).waitFor({ timeout: within(15000) });
        await page.waitForTimeout(300);
        await shot(page, `demo-settings${section ? "-" + section : ""}`);
    }
}

// Two frames: a resize's layout and whatever the page does on it.
const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

// The sidebar does not scroll sideways at 1280, 1024 and 700 pixels wide, and its resize handle
// still takes a drag at its outer edge (and is dragged back).
export async function checkSidebarFits(page, { prefix, check }) {
    const size = page.viewportSize() ?? { width: 1400, height: 900 };
    const nav = page.locator("nav.sidebar");
    const widths = [];
    let drag = null;
    try {
        for (const width of [1280, 1024, 700]) {
            await page.setViewportSize({ width, height: size.height });
            await frames(page);
            widths.push({ width, ...(await nav.evaluate((n) => ({ scroll: n.scrollWidth, client: n.clientWidth }))) });
        }
        await page.setViewportSize({ width: 1280, height: size.height });
        await frames(page);
        const handle = page.getByRole("separator", { name: "Resize sidebar" });
        const box = await handle.boundingBox();
        const edge = (await nav.boundingBox()).x + (await nav.evaluate((n) => n.offsetWidth));
        const pull = async (dx) => {
            // Where the handle is now: it follows the sidebar's edge.
            const box = await handle.boundingBox();
            const x = box.x + box.width / 2;
            const y = box.y + Math.min(120, box.height / 2);
            await page.mouse.move(x, y);
            await page.mouse.down();
            await page.mouse.move(x + dx / 2, y);
            await page.mouse.move(x + dx, y);
            await page.mouse.up();
            return Number(await handle.getAttribute("aria-valuenow"));
        };
        const before = Number(await handle.getAttribute("aria-valuenow"));
        const wider = await pull(40);
        const back = await pull(before - wider);
        drag = { before, wider, back, handleRight: Math.round(box.x + box.width), edge: Math.round(edge) };
    } finally {
        await page.setViewportSize(size);
    }
    check(
        `${prefix}: the sidebar does not scroll sideways at 1280, 1024 and 700 pixels wide`,
        widths.length === 3 && widths.every((w) => w.scroll === w.client),
        JSON.stringify(widths),
    );
    check(
        `${prefix}: the sidebar's handle, at its outer edge, still takes a drag`,
        drag && drag.wider === drag.before + 40 && drag.back === drag.before && drag.edge - drag.handleRight <= 2,
        JSON.stringify(drag),
    );
}
