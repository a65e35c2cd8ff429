// Debian's Chromium, headless, driven by playwright-core, with a fresh profile and without the
// background connections a closed network refuses.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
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

export async function launchChromium() {
    const profile = mkdtempSync(join(tmpdir(), "tavix-chromium-"));
    const context = await chromium.launchPersistentContext(profile, {
        executablePath: process.env.TAVIX_CHROMIUM || "/usr/bin/chromium",
        headless: true,
        args: CHROMIUM_FLAGS,
        viewport: { width: 1400, height: 900 },
    });
    return {
        context,
        async close() {
            await context.close();
            rmSync(profile, { recursive: true, force: true });
        },
    };
}
