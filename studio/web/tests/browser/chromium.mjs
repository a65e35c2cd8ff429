// Debian's Chromium, headless, driven by playwright-core, without the background connections a
// closed network refuses: the program TAVIX_CHROMIUM names (CTest names the headless shell where
// it is installed), else the full browser. One browser serves the whole test process: each
// caller gets a context of its own (its own cookies, storage, cache and permissions, as a fresh
// profile gives), so a journey starts from a new browser's state without paying for a new browser.
import { availableParallelism, loadavg } from "node:os";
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

// With TAVIX_TEST_ANSWER_DELAY_MS set, every command's answer reaches the page that many
// milliseconds after the program gave it (the events stream is not held): the page as a user on
// a slow machine or link sees it, each of its first reads still in flight for a while.
const answerDelay = Number(process.env.TAVIX_TEST_ANSWER_DELAY_MS || 0);
export const ANSWER_DELAY_MS = answerDelay > 0 ? answerDelay : 0;
// Whether answers are held back: the run then looks at each screen's first reads, and leaves to
// the run without a hold what does not depend on when answers come (screenshots, axe, narrow
// windows, a second export).
export const ANSWERS_HELD = ANSWER_DELAY_MS > 0;

// How long a wait for the page may take: `ms`, what it needs with answers at once, stretched by
// how busy the machine is (the last minute's load over the cores this process may use, from 1 to
// 4: on two cores shared with two entries that compute, the held journey's browser and served
// instance get a third of a core or less), plus the time the `answers` held answers take that the awaited state needs one after
// another (three, unless the caller counts them). For a wait on what the page shows once its
// answers are in: a page that shows the wrong thing still fails, only later.
export function within(ms, answers = 3) {
    const busy = Math.min(4, Math.max(1, loadavg()[0] / availableParallelism()));
    return Math.round((ms + answers * ANSWER_DELAY_MS) * busy);
}

async function holdAnswers(context, ms) {
    await context.route(
        (url) => url.pathname.startsWith("/api/invoke/"),
        async (route) => {
            let response;
            try {
                response = await route.fetch();
            } catch {
                // The context closed with the request on its way.
                await route.abort().catch(() => {});
                return;
            }
            await new Promise((resolve) => setTimeout(resolve, ms));
            await route.fulfill({ response }).catch(() => {});
        },
    );
}

// The contexts ask for reduced motion, as a user may: the page's spinners and progress bars stand
// still then, instead of having the browser draw frames for as long as they are on the page.
// `options` are the context's own (a viewport, a device scale factor for a zoomed page).
export async function launchChromium(options = {}) {
    const started = await browser();
    const context = await started.newContext({ viewport: { width: 1400, height: 900 }, reducedMotion: "reduce", ...options });
    if (answerDelay > 0) await holdAnswers(context, answerDelay);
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
