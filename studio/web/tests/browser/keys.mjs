// The keyboard alone: reaching a control with Tab and pressing it, and where the focus is then.

const focusedIs = (locator) => locator.evaluate((el) => el === document.activeElement).catch(() => false);

// Presses Tab until `target` has the focus (at most `limit` times).
export async function tabTo(page, target, limit = 60) {
    for (let i = 0; i < limit; i++) {
        if (await focusedIs(target)) return;
        await page.keyboard.press("Tab");
    }
    throw new Error(`Tab never reached ${target}`);
}

// Tab to `target`, then Enter.
export async function pressByKeyboard(page, target, limit = 60) {
    await tabTo(page, target, limit);
    await page.keyboard.press("Enter");
}

// Whether the focus is on a control inside the open dialog named `name` (waiting a little for
// the page to move it).
export const focusInDialog = (page, name) =>
    page
        .waitForFunction(
            (label) => {
                const open = [...document.querySelectorAll('[role="dialog"]')].find(
                    (d) => d.getAttribute("aria-label") === label || document.getElementById(d.getAttribute("aria-labelledby") ?? "")?.textContent === label,
                );
                return !!open && open.contains(document.activeElement) && document.activeElement !== open;
            },
            name,
            { polling: 100, timeout: 5000 },
        )
        .then(
            () => true,
            () => false,
        );
