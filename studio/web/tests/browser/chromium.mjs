// Debian's Chromium, headless, driven by playwright-core, without the background connections a
// closed network refuses: the program TAVIX_CHROMIUM names (CTest names the headless shell where
// it is installed), else the full browser. One browser serves the whole test process: each
// caller gets a context of its own (its own cookies, storage, cache and permissions, as a fresh
// profile gives), so a journey starts from a new browser's state without paying for a new browser.
import { chromium } from "playwright-core";

export const CHROMIUM_FLAGS = [
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
];

let shared = null;

function browser() {
    shared ??= chromium.launch({
        executablePath: process.env.TAVIX_CHROMIUM || "/usr/bin/chromium",
        headless: true,
        args: CHROMIUM_FLAGS,
    });
    return shared;
}

// The contexts ask for reduced motion, as a user may: the page's spinners and progress bars stand
// still then, instead of having the browser draw frames for as long as they are on the page.
export async function launchChromium() {
    const started = await browser();
    const context = await started.newContext({ viewport: { width: 1400, height: 900 }, reducedMotion: "reduce" });
    return {
        context,
        async close() {
            await context.close();
        },
    };
}

// Ends the shared browser, if one was started; a test calls it before it exits. A launch that
// failed was reported by the journey that asked for it.
export async function closeChromium() {
    if (!shared) return;
    const started = shared;
    shared = null;
    const browser = await started.catch(() => null);
    await browser?.close();
}
