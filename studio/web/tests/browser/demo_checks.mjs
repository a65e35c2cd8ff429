// Checks of the demo journey (demo_journey.mjs) that stand on their own: the reads of a scanned
// project's first load, where the focus goes when a dialog or popover closes, and the screens that
// only tell the user that something is missing.
import { logPageTraffic, readsAskedTwice } from "./reads.mjs";

// A fresh tab loading the project screen: in its first 3 s the page asks no read twice with no
// program event and no action between. Shows the counts by command.
export async function checkFirstLoadReads({ context, address, prefix, check }) {
    const page = await context.newPage();
    try {
        await page.addInitScript(logPageTraffic);
        await page.goto(`${address}${address.includes("#") ? "" : "#project"}`);
        await page.getByRole("region", { name: "Component map" }).waitFor({ timeout: 30000 });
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
        await field.waitFor({ timeout: 10000 });
        const inField = await focusedIs(field);
        await close();
        await dialog.waitFor({ state: "detached", timeout: 10000 });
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
    await dialog.waitFor({ timeout: 10000 });
    const inField = await focusedIs(dialog.getByPlaceholder("What happened?"));
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached", timeout: 10000 });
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
    await runs.waitFor({ state: "detached", timeout: 10000 });
    check(`${prefix}: Escape closes the runs popover and gives the focus back to its pill`, await focusedIs(pill), await activeText(page));
}

// The screens that say something is missing have their own level-1 heading: a component the map
// does not hold and a findings file that is not there. `shot` photographs (and checks) each.
// The failed opening of the missing file is expected: it is taken out of `failed`, and the
// browser's console line about its status out of `errors`.
export async function visitMissingScreens(page, { base, shot, failed, errors }) {
    await page.goto(`${base}/#component/no-such-component`);
    await page.getByRole("heading", { level: 1, name: "This component isn't on the map" }).waitFor({ timeout: 15000 });
    await shot(page, "demo-component-unknown");
    const before = failed.length;
    const logged = errors.length;
    await page.goto(`${base}/#findings/no-such-findings.json`);
    await page.getByRole("heading", { level: 1, name: /^Could not open no-such-findings\.json/ }).waitFor({ timeout: 15000 });
    await shot(page, "demo-findings-missing");
    // The answer's handler records the failure once it has read the body.
    for (let i = 0; i < 50 && !failed.slice(before).some((f) => f.startsWith("imports_open ")); i++) await page.waitForTimeout(100);
    for (let i = failed.length - 1; i >= before; i--) if (failed[i].startsWith("imports_open ")) failed.splice(i, 1);
    for (let i = errors.length - 1; i >= logged; i--) if (/Failed to load resource: the server responded with a status of/.test(errors[i])) errors.splice(i, 1);
}
