// Eight tabs of one browser on one served instance. A browser keeps at most six connections to
// one host: with an event stream per tab, the sixth tab left none for any command. The tabs share
// one stream, so the first and the last tab still get their answers at once, the last renders its
// screen, and every tab follows a change made in another. Not with answers held back: the test's
// own routing, not the browser's connections, then carries the commands.
import { ANSWERS_HELD, launchChromium, within } from "./chromium.mjs";

const TABS = 8;

// What a tab's page asks by itself, through the browser's connections: the command's time in ms.
const timed = (page, name, args = {}) =>
    page.evaluate(
        async ({ name, args }) => {
            const at = performance.now();
            const r = await fetch(`/api/invoke/${name}`, { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify(args) });
            return { ms: Math.round(performance.now() - at), status: r.status, body: await r.json().catch(() => null) };
        },
        { name, args },
    );

export async function checkTabsShareOneStream({ address, prefix, check }) {
    if (ANSWERS_HELD) return;
    const base = new URL(address).origin;
    const browser = await launchChromium();
    const errors = [];
    let streams = 0;
    browser.context.on("request", (r) => new URL(r.url()).pathname === "/api/events" && streams++);
    const nav = (page) => page.getByRole("navigation", { name: "Workspace navigation" });
    try {
        const pages = [];
        for (let i = 0; i < TABS; i++) {
            const page = await browser.context.newPage();
            page.on("pageerror", (e) => errors.push(`tab ${i + 1}: ${e}`));
            // The first from the printed address (it sets the cookie), the others by hand.
            await page
                .goto(i === 0 ? address : `${base}/#project`, { timeout: within(15000) })
                .catch((e) => errors.push(`tab ${i + 1}: ${e.message.split("\n")[0]}`));
            pages.push(page);
        }
        const last = pages[TABS - 1];
        const rendered = await nav(last)
            .waitFor({ timeout: within(15000) })
            .then(
                () => true,
                () => false,
            );
        const first = await timed(pages[0], "features").catch((e) => ({ ms: -1, error: String(e) }));
        const lastAnswer = await timed(last, "features").catch((e) => ({ ms: -1, error: String(e) }));
        const quick = (a) => a.status === 200 && a.ms >= 0 && a.ms < within(3000);
        check(
            `${prefix}: with ${TABS} tabs open the first and the last get features at once, and the last renders its screen`,
            rendered && quick(first) && quick(lastAnswer),
            JSON.stringify({ rendered, first: first.ms, last: lastAnswer.ms, errors }),
        );
        if (!rendered) return;

        // A change made through one tab: every tab shows it by itself.
        const current = (await timed(pages[0], "workspaces_current")).body;
        const renamed = `${current?.name ?? "workspace"} renamed`;
        await Promise.all(pages.map((p) => nav(p).waitFor({ timeout: within(15000) })));
        await timed(pages[0], "workspaces_rename", { id: current?.id, name: renamed });
        const followed = await Promise.all(
            pages.map((p) =>
                p
                    .waitForFunction((name) => document.querySelector('nav[aria-label="Workspace navigation"]')?.textContent.includes(name), renamed, {
                        polling: 100,
                        timeout: within(8000),
                    })
                    .then(
                        () => true,
                        () => false,
                    ),
            ),
        );
        if (current?.id) await timed(pages[0], "workspaces_rename", { id: current.id, name: current.name });
        check(
            `${prefix}: ${TABS} tabs hold one event stream and every one follows a change made through another`,
            followed.every(Boolean) && streams === 1 && errors.length === 0,
            JSON.stringify({ followed, streams, errors }),
        );
    } finally {
        await browser.close();
    }
}
