// A proposed fix applied on the demo walk (demo_journey.mjs): afterwards every place that counts
// the component's open findings says none is open, also after a reload and in a findings file
// exported then (not with answers held back); the fix is then taken back out of the code, as a user who reverts it would, so
// that the walk can go on with the proposed fix. Its waits are long: the walk runs beside the rest
// of the tests, under the sanitizers, on as few as two cores.
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { ANSWERS_HELD, within } from "./chromium.mjs";

// What the page shows of the component's open findings, read where the user sees them.
async function figures(page, { base, key, name }) {
    const nav = page.getByRole("navigation", { name: "Workspace navigation" });
    await page.goto(`${base}/#component/${key}/misbehavior`);
    const tabs = page.getByRole("navigation", { name: "Component sections" });
    await tabs.waitFor({ timeout: within(30000) });
    await page.getByRole("region", { name: "Resolved" }).waitFor({ timeout: within(30000) });
    const tab = (
        (await tabs
            .getByRole("link", { name: /Misbehavior/ })
            .locator(".cmp-badge")
            .allTextContents()) ?? []
    ).map((t) => t.trim());
    const sidebar = await nav.evaluate(
        (n, shown) => ({
            project: [...n.querySelectorAll(".project-row .badge")].map((b) => b.textContent.trim()),
            component: [...n.querySelectorAll("li.tree-row")]
                .filter((r) => r.textContent.includes(shown))
                .map((r) => r.querySelector(".badge")?.textContent.trim() ?? ""),
        }),
        name.slice(0, 12),
    );
    await page.goto(`${base}/#project`);
    const card = page.getByRole("region", { name: "Misbehavior" });
    await card.waitFor({ timeout: within(30000) });
    const map = page.getByRole("region", { name: "Component map" });
    const mapCard = map.locator(".cmap-card", { hasText: name });
    await mapCard.first().waitFor({ timeout: within(30000) });
    return {
        tab,
        sidebar,
        card: await card.evaluate((c) => ({
            figure: c.querySelector(".figure-n")?.textContent.replace(/\s+/g, " ").trim(),
            captions: [...c.querySelectorAll("p.small")].map((p) => p.textContent.trim()),
            alarm: c.classList.contains("alarm"),
        })),
        chip: await mapCard.first().evaluate((c) => [...c.querySelectorAll(".tag.bad")].map((t) => t.getAttribute("title") ?? "")),
    };
}

const noneOpen = (f) =>
    f.tab.length === 0 &&
    f.sidebar.project.length === 0 &&
    f.sidebar.component.every((b) => b === "") &&
    f.card.figure === "0 of 1 open" &&
    f.card.captions.includes("1 fixed") &&
    !f.card.alarm &&
    f.chip.length === 1 &&
    /all fixed/.test(f.chip[0]);

// On the component's Misbehavior tab with a proposed fix on show. `listed` (action, path) waits
// for the in-page picker to list `path` after the action; exports go below `folder`.
// `tab` is a second tab on the same Misbehavior tab and `home` a third on the project screen, both
// in the browser of `page`: they follow the fix applied in `page` by themselves.
export async function checkAppliedFix(page, { base, key, name, folder, listed, shot, check, prefix, tab, home }) {
    const card = home.getByRole("region", { name: "Misbehavior" });
    await card.waitFor({ timeout: within(30000) });
    await tab.getByRole("button", { name: "Apply fix", exact: true }).waitFor({ timeout: within(30000) });
    const applying = page.waitForResponse((r) => r.url().endsWith("/api/invoke/apply_fix"), { timeout: within(30000) });
    await page.getByRole("button", { name: "Apply fix", exact: true }).click();
    const answer = await applying;
    const repoDir = JSON.parse(answer.request().postData() || "{}").repoDir;
    const diagnosis = JSON.parse(answer.request().postData() || "{}").diagnosis;
    const patch = ((await answer.json())?.fixDiagnoses?.diagnoses ?? []).find((d) => d.id === diagnosis)?.patch ?? "";
    await page.getByRole("region", { name: "Resolved" }).waitFor({ timeout: within(30000) });
    await shot(page, "demo-component-fix-applied");
    // The other tabs follow within a few seconds, without a reload or being brought to the front.
    const followed = await Promise.all(
        [
            tab
                .getByRole("region", { name: "Resolved" })
                .waitFor({ timeout: within(8000) })
                .then(async () => (await tab.getByRole("button", { name: "Apply fix", exact: true }).count()) === 0),
            home
                .waitForFunction(
                    () => document.querySelector('section[aria-label="Misbehavior"] .figure-n')?.textContent.replace(/\s+/g, " ").trim() === "0 of 1 open",
                    null,
                    { polling: 100, timeout: within(8000) },
                )
                .then(() => true),
        ].map((p) => p.catch(() => false)),
    );
    check(
        `${prefix}: after Apply fix in one tab, a second tab on the finding and a third on the project follow by themselves`,
        followed.every(Boolean),
        JSON.stringify({
            followed,
            figure: await card
                .locator(".figure-n")
                .textContent()
                .catch(() => "(none)"),
            offered: await tab.getByRole("button", { name: "Apply fix", exact: true }).count(),
        }),
    );

    const applied = await figures(page, { base, key, name });
    check(
        `${prefix}: after Apply fix the tab badge, the sidebar, the project card and the map chip count no open finding`,
        noneOpen(applied),
        JSON.stringify(applied),
    );
    await page.reload();
    const reloaded = await figures(page, { base, key, name });
    check(`${prefix}: after a reload they still count no open finding`, noneOpen(reloaded), JSON.stringify(reloaded));

    // The findings exported now, imported and opened read-only (the walk's first export already
    // reads a findings file with its answers held back).
    if (!ANSWERS_HELD) await exportFixed(page, { base, key, folder, listed, shot, check, prefix });

    // The fix taken back out of the code: the page offers it again once it reads the code.
    const top = execFileSync("git", ["-C", repoDir, "rev-parse", "--show-toplevel"], { encoding: "utf8" }).trim();
    const below = execFileSync("git", ["-C", repoDir, "rev-parse", "--show-prefix"], { encoding: "utf8" }).trim();
    execFileSync("git", ["-C", top, "apply", "-R", ...(below ? [`--directory=${below}`] : []), "-"], { input: patch });
    await page.goto(`${base}/#component/${key}/misbehavior`);
    await page.reload();
    await page.getByRole("button", { name: "Apply fix", exact: true }).waitFor({ timeout: within(30000) });
}

// The findings exported after the fix, imported and opened read-only: no open finding there either.
async function exportFixed(page, { base, key, folder, listed, shot, check, prefix }) {
    const into = join(folder, "fixed");
    mkdirSync(into, { recursive: true });
    await page.goto(`${base}/#component/${key}`);
    const head = page.locator("header.ch");
    await listed(() => head.getByRole("button", { name: "Export component report" }).click(), null);
    const save = page.getByRole("dialog", { name: "Export component report" });
    await save.getByRole("textbox", { name: "Path" }).fill(into);
    await listed(() => save.getByRole("textbox", { name: "Path" }).press("Enter"), into);
    // A name of its own: the walk imported the report from before the fix under the proposed one.
    const exported = `findings-${key}-fixed.json`;
    await save.getByRole("textbox", { name: "File name" }).fill(exported);
    await save.getByRole("button", { name: "Save here" }).click();
    await page.getByText(`Saved to ${into}/${exported}`).waitFor({ timeout: within(30000) });
    await page.goto(`${base}/#project`);
    await page.getByRole("button", { name: "Project menu" }).click();
    await listed(() => page.getByRole("menuitem", { name: "Import component report…" }).click(), null);
    const open = page.getByRole("dialog", { name: "Import component report" });
    await open.getByRole("textbox", { name: "Path" }).fill(into);
    await listed(() => open.getByRole("textbox", { name: "Path" }).press("Enter"), into);
    await open.getByRole("button", { name: exported }).click();
    const file = page.locator(".findings-file");
    await file.waitFor({ timeout: within(30000) });
    const sections = file.getByRole("navigation", { name: "Component sections" });
    await sections.waitFor({ timeout: within(30000) });
    const fileBadge = (
        await sections
            .getByRole("link", { name: /Misbehavior/ })
            .locator(".cmp-badge")
            .allTextContents()
    ).map((t) => t.trim());
    check(`${prefix}: a findings file exported after the fix counts no open finding`, fileBadge.length === 0, JSON.stringify(fileBadge));
    await shot(page, "demo-findings-file-fixed");
}
