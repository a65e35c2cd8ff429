// A screenshot of a served page in headless Chromium (what scripts/demo runs without a display).
// The demo project starts unscanned, so its first scan is run through the page first and the
// shot waits for the map: a newcomer sees the demo at its best. Prints the page's title.
//   node screenshot.mjs <address> <png path>
import { closeChromium, launchChromium } from "./chromium.mjs";
import { runFirstScan } from "./first_scan.mjs";

const [address, out] = process.argv.slice(2);
if (!address || !out) {
    console.error("usage: screenshot.mjs <address> <png path>");
    process.exit(2);
}
const browser = await launchChromium();
let status = 0;
try {
    const page = await browser.context.newPage();
    await page.goto(address);
    await page.getByRole("navigation", { name: "Workspace navigation" }).waitFor({ timeout: 30000 });
    const cards = await runFirstScan(page, new URL(address).origin);
    // The map lays its cards out once they are measured.
    await page.waitForTimeout(500);
    console.error(`the first scan mapped ${cards} components`);
    await page.screenshot({ path: out });
    console.log(await page.title());
} catch (e) {
    console.error(`the demo's first scan did not reach the map: ${e?.message ?? e}; the screenshot shows what did`);
    await browser.context
        .pages()[0]
        ?.screenshot({ path: out })
        .catch(() => {});
    status = 1;
} finally {
    await browser.close();
    await closeChromium();
}
process.exit(status);
