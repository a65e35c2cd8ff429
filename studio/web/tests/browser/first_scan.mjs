// The demo project's first scan, run through the page as a newcomer runs it: the scan scope, the
// whole repository, the models prompt answered with the mock's Anthropic key, then "Scan
// complete" and the map. Answers the number of cards on the map.
export async function runFirstScan(page, base, { timeout = 120000 } = {}) {
    await page.goto(`${base}/#scan/scope`);
    const start = page.getByRole("region", { name: "What do you want to model?" });
    await start.waitFor({ timeout: 15000 });
    await start.getByRole("button", { name: /Full scan/ }).click();
    const whole = start.getByRole("checkbox", { name: "Scan repository" });
    await whole.waitFor({ timeout: 15000 });
    await whole.check();
    await page.waitForFunction(() => [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "Start scan" && !b.disabled), null, {
        polling: 100,
        timeout: 15000,
    });
    await start.getByRole("button", { name: "Start scan" }).click();
    const wizard = page.getByRole("dialog", { name: "Before this run: your models" });
    await wizard.waitFor({ timeout: 15000 });
    await wizard.getByRole("button", { name: "Keep them in Studio" }).click();
    const anthropic = wizard.locator(".prov-row", { hasText: "Anthropic" });
    await anthropic.getByRole("button", { name: "Use an API key" }).click();
    await anthropic.getByText("Connected").waitFor({ timeout: 20000 });
    await wizard.getByRole("button", { name: "Next" }).click();
    await wizard.getByText("Cheap tasks").waitFor({ timeout: 15000 });
    await wizard.getByRole("button", { name: "Continue" }).click();
    await wizard.waitFor({ state: "detached", timeout: 15000 });
    await page.getByRole("heading", { name: "Scan complete" }).waitFor({ timeout });
    await page.goto(`${base}/#project`);
    const map = page.getByRole("region", { name: "Component map" });
    await map.locator("a.cmap-card").first().waitFor({ timeout: 30000 });
    return map.locator("a.cmap-card").count();
}
