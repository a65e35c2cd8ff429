// The page in the two desktop modes, with a stand-in of the shell's bridge placed before the
// page's scripts: in the window every command and event goes through the bridge; in a window
// attached to a served instance commands go over HTTP and only the zoom uses the bridge.
import { launchChromium } from "./chromium.mjs";

const BRIDGE = (attached) => `
  window.__calls = [];
  window.__tavixZoom = 1.5;
  ${attached ? "window.__TAVIX_ATTACHED__ = true;" : ""}
  const answers = {
    auth_status: { state: "ok", email: "win@tavix.dev" },
    workspaces_current: { id: "w", name: "desk", projects: [], focus: null },
    workspaces_list: { last: null, workspaces: [] },
  };
  window.__TAVIX__ = {
    invoke(cmd, args) {
      window.__calls.push(cmd);
      if (cmd in answers) return Promise.resolve(answers[cmd]);
      if (cmd.startsWith("plugin:")) return Promise.resolve(null);
      return Promise.reject("command " + cmd + " not found");
    },
    listen() { return () => {}; },
  };`;

export async function runModes({ studio, token, check }) {
    const browser = await launchChromium();
    try {
        // The window.
        const w = await browser.context.newPage();
        await w.addInitScript(BRIDGE(false));
        const httpCalls = [];
        w.on("request", (r) => new URL(r.url()).pathname.startsWith("/api/") && httpCalls.push(r.url()));
        await w.goto(`${studio.base}/index.html#project`);
        await w.locator(".ws-name", { hasText: "desk" }).waitFor({ timeout: 20000 });
        const calls = await w.evaluate(() => window.__calls);
        check(
            "in the window, commands go through the bridge and never over HTTP",
            calls.includes("auth_status") && httpCalls.length === 0,
            httpCalls.join(" "),
        );
        check(
            "in the window, the page mounts without asking features and adds no icon link",
            !calls.includes("features") && (await w.locator("link[rel=icon]").count()) === 0,
        );
        // The zoom control floats, but over a strip of its own: the main column ends above it,
        // so that its last line, scrolled to the end, is not under the control.
        const zoomRoom = await w.evaluate(() => {
            const main = document.querySelector("main.main-col");
            const zoom = document.querySelector('[role="group"][aria-label="Zoom"]');
            if (!main || !zoom) return null;
            main.insertAdjacentHTML("beforeend", `<p id="last-line" style="height:2000px;margin:0"></p><p id="last-words">the last line</p>`);
            main.scrollTop = main.scrollHeight;
            const z = zoom.getBoundingClientRect();
            const m = main.getBoundingClientRect();
            const words = document.getElementById("last-words").getBoundingClientRect();
            const out = { zoomTop: z.top, zoomHeight: z.height, mainBottom: m.bottom, wordsBottom: words.bottom };
            document.getElementById("last-line").remove();
            document.getElementById("last-words").remove();
            return out;
        });
        check(
            "in the window, the zoom control floats over room of its own under the main column",
            zoomRoom && zoomRoom.zoomHeight > 0 && zoomRoom.mainBottom <= zoomRoom.zoomTop + 0.5 && zoomRoom.wordsBottom <= zoomRoom.zoomTop,
            JSON.stringify(zoomRoom),
        );
        await w.keyboard.press("Control+Equal");
        await w.waitForFunction(() => window.__calls.includes("set_zoom_percent"), null, { polling: 100 });
        check("in the window, Ctrl+= zooms through set_zoom", (await w.evaluate(() => window.__calls)).includes("set_zoom"));

        // The attached window.
        const a = await browser.context.newPage();
        await a.addInitScript(BRIDGE(true));
        const attachedHttp = [];
        a.on("request", (r) => {
            const u = new URL(r.url());
            if (u.pathname.startsWith("/api/invoke/")) attachedHttp.push({ name: u.pathname.slice(12), auth: r.headers().authorization ?? null });
        });
        await a.goto(`${studio.base}/?token=${token}#project`);
        await a.getByRole("navigation", { name: "Workspace navigation" }).waitFor({ timeout: 20000 });
        await a.keyboard.press("Control+Minus");
        await a.waitForFunction(() => window.__calls.includes("plugin:webview|set_webview_zoom"), null, { polling: 100 });
        const bridged = await a.evaluate(() => window.__calls);
        check(
            "attached, commands go over HTTP with the token and only the zoom uses the bridge",
            bridged.every((c) => c === "plugin:webview|set_webview_zoom") && attachedHttp.some((c) => c.name === "auth_status" && c.auth === `Bearer ${token}`),
            JSON.stringify({ bridged, attachedHttp: attachedHttp.slice(0, 4) }),
        );
        await a.waitForFunction(() => true);
        for (let i = 0; i < 50 && !attachedHttp.some((c) => c.name === "set_zoom_percent"); i++) await new Promise((r) => setTimeout(r, 100));
        check(
            "attached, the zoom percent is still told to the instance",
            attachedHttp.some((c) => c.name === "set_zoom_percent"),
        );
        check("outside the window the page adds its icon link", (await a.locator("link[rel=icon]").count()) === 1);
    } catch (e) {
        check("the desktop modes ran to their end", false, String(e?.stack ?? e));
    } finally {
        await browser.close();
    }
}
