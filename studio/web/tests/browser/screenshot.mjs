// A screenshot of a served page in headless Chromium, once the shell shows (what scripts/demo
// runs without a display). Prints the page's title.
//   node screenshot.mjs <address> <png path>
import { launchChromium } from "./chromium.mjs";

const [address, out] = process.argv.slice(2);
if (!address || !out) {
    console.error("usage: screenshot.mjs <address> <png path>");
    process.exit(2);
}
const browser = await launchChromium();
try {
    const page = await browser.context.newPage();
    await page.goto(address);
    await page
        .getByRole("navigation", { name: "Workspace navigation" })
        .waitFor({ timeout: 30000 })
        .catch(() => console.error("the shell did not show within 30 s; the screenshot shows what did"));
    await page.screenshot({ path: out });
    console.log(await page.title());
} finally {
    await browser.close();
}
