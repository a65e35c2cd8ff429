// A tab the program refuses an event stream (every stream it may hold is taken): it says it is
// not following live changes, asks again by itself with a growing wait, and stops saying so
// once it has a stream.
import { launchChromium } from "./chromium.mjs";

const NOTICE = "This tab is not following live changes.";

export async function runStreamRefusal({ studio, token, check }) {
    const browser = await launchChromium();
    try {
        const page = await browser.context.newPage();
        const asked = [];
        page.on("request", (r) => new URL(r.url()).pathname === "/api/events" && asked.push(Date.now()));
        studio.refuseStreams(2);
        await page.goto(`${studio.base}/?token=${token}#workspaces`);
        const notice = page.getByRole("status", { name: "Live changes" });
        let shown = false;
        try {
            await notice.getByText(NOTICE).waitFor({ timeout: 15000 });
            shown = true;
        } catch {
            shown = false;
        }
        check("a tab refused its event stream says it is not following live changes", shown);
        let gone = false;
        try {
            await notice.waitFor({ state: "detached", timeout: 20000 });
            gone = true;
        } catch {
            gone = false;
        }
        const waits = asked.slice(1).map((t, i) => t - asked[i]);
        check(
            "it asks again after a second, then after two, and once it has a stream the notice goes",
            gone && asked.length >= 3 && waits[0] >= 900 && waits[1] >= 1800,
            `asked ${asked.length} times, waits ${waits.join(", ")} ms`,
        );
    } finally {
        await browser.close();
    }
}
