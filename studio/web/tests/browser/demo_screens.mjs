// Steps of the demo walk (demo_journey.mjs) that look at one screen closely: the models lists in
// their dialog and in Settings, the witness of an observation, the coverage card's setup facts
// and a counterexample's transition as the model writes it.
import { within } from "./chromium.mjs";

// The other notation the demo's sources once wrote: none of it may reach a screen.
export const FOREIGN_NOTATION = /\\o|\\in|\/\\|<<|>>|~|\bIF\b|\bTHEN\b|\bELSE\b|\bTRUE\b/;

// The two model lists (Cheap and Complex tasks) inside `box`: styled as the page's other fields
// and inside the box's right edge, with the "Recommended" lines above them.
export async function modelListsFit(box) {
    return box.evaluate((root) => {
        const edge = root.getBoundingClientRect().right;
        const body = getComputedStyle(document.body).fontFamily;
        const selects = [...root.querySelectorAll("select")].map((s) => {
            const st = getComputedStyle(s);
            return { right: s.getBoundingClientRect().right, font: st.fontFamily, size: st.fontSize, radius: st.borderTopLeftRadius };
        });
        const lines = [...root.querySelectorAll(".model-tier p")].map((p) => ({ right: p.getBoundingClientRect().right, cut: p.scrollWidth > p.clientWidth }));
        const field = document.createElement("input");
        root.appendChild(field);
        const fieldStyle = getComputedStyle(field);
        const want = { font: fieldStyle.fontFamily, size: fieldStyle.fontSize, radius: fieldStyle.borderTopLeftRadius };
        field.remove();
        const ok =
            selects.length === 2 &&
            selects.every((s) => s.right <= edge + 0.5 && s.font === body && s.font === want.font && s.size === want.size && s.radius === want.radius) &&
            lines.every((l) => l.right <= edge + 0.5 && !l.cut);
        return { ok, edge, selects, lines, want };
    });
}

// Settings › Models: the same two lists in their card.
export async function settingsModels({ page, base, shot, check, prefix }) {
    await page.goto(`${base}/#settings/models`);
    const card = page.locator("section.hc", { has: page.getByRole("heading", { name: "Models per task" }) });
    await card
        .locator("select")
        .nth(1)
        .waitFor({ timeout: within(15000) });
    const fit = await modelListsFit(card);
    check(`${prefix}: Settings › Models shows both model lists in the page's field style, inside their card`, fit.ok, JSON.stringify(fit));
    await shot(page, "demo-settings-models");
}

// Correctness → Observation targets → `name` → Replay: the witness, photographed (axe checks its
// colours) with the evaluation of its property shown.
export async function observationWitness({ page, base, key, name, shot, check, prefix }) {
    await page.goto(`${base}/#component/${key}/correctness`);
    const targets = page.locator("section.hc", { has: page.getByRole("heading", { name: "Observation targets" }) });
    const row = targets.locator(".dr").filter({ has: page.locator("code.dr-name", { hasText: new RegExp(`^${name}$`) }) });
    await row.getByRole("button", { name: "Replay" }).click();
    const dialog = page.getByRole("dialog", { name: "Observation witness" });
    await dialog.getByRole("group", { name: "Trace explorer" }).waitFor({ timeout: within(15000) });
    const leaf = dialog.locator(".pe-node.leaf").first();
    await leaf.waitFor({ timeout: within(15000) });
    // Every coloured token of the blame-marked leaf against the leaf's highlight.
    const colours = await leaf.evaluate((e) => {
        const tokens = [e, ...e.querySelectorAll("*")].filter((t) => [...t.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim()));
        return {
            background: getComputedStyle(e).backgroundColor,
            tokens: tokens.map((t) => ({ text: t.textContent.trim(), colour: getComputedStyle(t).color })),
        };
    });
    const worst = Math.min(...colours.tokens.map((t) => contrast(t.colour, colours.background)));
    check(
        `${prefix}: the witness's blame-marked leaf reads at 4.5:1 or more on its highlight`,
        colours.tokens.length > 0 && worst >= 4.5,
        JSON.stringify({ worst: worst.toFixed(2), ...colours }),
    );
    await shot(page, "demo-witness");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached", timeout: within(10000) });
}

// In the Coverage section, once measured: the transition card of `title`, whose first rule's facts
// show a negated one as "not (…)", in the model's notation.
export async function coverageCardFacts({ coverage, page, title, negated, check, prefix }) {
    const row = coverage.locator(".hc-row.tr", { has: page.getByText(title, { exact: true }) }).first();
    await row.getByRole("button", { name: "See transition" }).click();
    const card = page.getByRole("dialog", { name: "Transition" });
    await card.waitFor({ timeout: within(10000) });
    const text = (await card.textContent()) ?? "";
    check(
        `${prefix}: the transition card's setup step writes the negated fact as not (…), in the model's notation`,
        text.includes("Setup") && text.includes(`not (${negated})`) && !FOREIGN_NOTATION.test(text),
        text.slice(0, 400),
    );
    await page.keyboard.press("Escape");
    await card.waitFor({ state: "detached", timeout: within(10000) });
}

// Once Coverage has mapped the rules: the counterexample's step read in the trace dialog, whose
// updates are written as the model writes them and whose picks are named.
export async function counterexampleTransition({ page, base, key, property, check, prefix }) {
    await page.goto(`${base}/#component/${key}/correctness`);
    const row = page.locator(".dr").filter({ has: page.locator("code.dr-name", { hasText: new RegExp(`^${property}$`) }) });
    await row.getByRole("button", { name: "Replay" }).click();
    const dialog = page.getByRole("dialog", { name: "Counterexample trace" });
    await dialog.getByRole("group", { name: "Trace explorer" }).waitFor({ timeout: within(15000) });
    const transition = dialog.getByRole("region", { name: "Transition" });
    await transition.getByText("all {").waitFor({ timeout: within(15000) });
    const text = ((await transition.textContent()) ?? "").replace(/\s+/g, " ");
    check(
        `${prefix}: the counterexample's step shows its updates in the model's notation and what it was called with`,
        text.includes("received' = if receive_now then ITEMS else 0") &&
            text.includes(`events' = events ++ ["return.requested", "return.received"]`) &&
            text.includes("Called with receive_now") &&
            !FOREIGN_NOTATION.test(text),
        text.slice(0, 600),
    );
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached", timeout: within(10000) });
}

// The contrast ratio of two CSS colours "rgb(r, g, b)" (the background taken as opaque).
export function contrast(a, b) {
    const lum = (c) => {
        const [r, g, bl] = (c.match(/[\d.]+/g) ?? []).slice(0, 3).map((v) => {
            const s = Number(v) / 255;
            return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
        });
        return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
    };
    const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
}
