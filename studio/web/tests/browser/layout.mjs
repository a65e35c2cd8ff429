// Narrow windows: each screen the demo walk photographs is laid out again at 1024 and 700
// pixels wide, and there the sidebar, the main column (and an open dialog) must not scroll sideways and
// nothing in it may end past its right edge or be cut off by a box that hides what overflows.
// What lies inside a box that scrolls by itself (code blocks, the map's pannable area) is that
// box's business, and text cut off on purpose (an ellipsis) is left alone.
import { join } from "node:path";

export const NARROW_WIDTHS = [1024, 700];

// Runs in the page: what sticks out of each root, as short descriptions.
function overflowIn() {
    const roots = [document.querySelector("main.main-col"), ...document.querySelectorAll('[role="dialog"], [role="alertdialog"]')].filter(Boolean);
    const out = [];
    // The sidebar scrolls up and down with its tree, never sideways.
    const side = document.querySelector("nav.sidebar");
    if (side && side.scrollWidth > side.clientWidth) out.push(`sidebar scrolls sideways: ${side.scrollWidth} > ${side.clientWidth}`);
    const name = (e) => {
        const cls = typeof e.className === "string" && e.className.trim() ? "." + e.className.trim().split(/\s+/).slice(0, 2).join(".") : "";
        const text = (e.textContent ?? "").replace(/\s+/g, " ").trim().slice(0, 40);
        return `<${e.tagName.toLowerCase()}${cls}>${text ? ` "${text}"` : ""}`;
    };
    for (const root of roots) {
        const where = root.matches("main") ? "main column" : `dialog "${root.getAttribute("aria-label") ?? root.querySelector("h2")?.textContent ?? ""}"`;
        if (root.scrollWidth > root.clientWidth) out.push(`${where} scrolls sideways: ${root.scrollWidth} > ${root.clientWidth}`);
        const box = root.getBoundingClientRect();
        const edge = box.left + root.clientLeft + root.clientWidth;
        // From `from` up to the root: whether a box there scrolls by itself, cuts its text off
        // with an ellipsis or hides it from sight (what is inside is that box's business), else
        // the nearest box that clips (what is inside must fit it), else null.
        const container = (from) => {
            let clips = null;
            for (let a = from; a && a !== root; a = a.parentElement) {
                const s = getComputedStyle(a);
                if (s.overflowX === "auto" || s.overflowX === "scroll") return { scrolls: true };
                // Text for screen readers only, clipped to nothing on purpose.
                if (s.clip !== "auto" && s.clip !== "") return { scrolls: true };
                if (s.overflowX === "hidden" || s.overflowX === "clip") {
                    if (s.textOverflow === "ellipsis") return { scrolls: true };
                    clips ??= a;
                }
            }
            return clips ? { clips } : null;
        };
        const seen = new Set();
        const judge = (from, right, what) => {
            const c = container(from);
            if (c?.scrolls) return;
            const limit = c?.clips ? Math.min(edge, c.clips.getBoundingClientRect().right) : edge;
            if (right > limit + 1 && !seen.has(what)) {
                seen.add(what);
                out.push(`${where}: ${what} ends at ${Math.round(right)} past ${Math.round(limit)}${c?.clips ? ` (cut by ${name(c.clips)})` : ""}`);
            }
        };
        for (const e of root.querySelectorAll("*")) {
            const r = e.getBoundingClientRect();
            if (r.width <= 1 || r.height <= 1) continue;
            const s = getComputedStyle(e);
            if (s.visibility === "hidden" || s.position === "fixed") continue;
            // An icon's drawing is the icon's own business.
            if (e instanceof SVGElement && e.tagName.toLowerCase() !== "svg") continue;
            judge(e.parentElement, r.right, name(e));
        }
        const walk = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
        for (let t = walk.nextNode(); t; t = walk.nextNode()) {
            if (!t.textContent.trim() || !t.parentElement) continue;
            const range = document.createRange();
            range.selectNodeContents(t);
            const r = range.getBoundingClientRect();
            if (r.width <= 1) continue;
            const what = `text "${t.textContent.trim().slice(0, 30)}"`;
            judge(t.parentElement, r.right, what);
            // Text that runs out of its own box runs into its neighbour's, though it may stay
            // inside the column.
            let block = t.parentElement;
            while (
                block !== root &&
                getComputedStyle(block).display.startsWith("inline") &&
                !/^inline-(block|flex|grid)$/.test(getComputedStyle(block).display)
            )
                block = block.parentElement;
            if (container(t.parentElement)?.scrolls) continue;
            const s = getComputedStyle(block);
            // A turned caret's box is not where its glyph is.
            if (s.transform !== "none") continue;
            const inner = block.getBoundingClientRect().right - parseFloat(s.borderRightWidth) - parseFloat(s.paddingRight);
            if (block !== root && r.right > inner + 2 && !seen.has(`${what} in`)) {
                seen.add(`${what} in`);
                out.push(`${where}: ${what} runs out of ${name(block)} (${Math.round(r.right)} past ${Math.round(inner)})`);
            }
        }
        // Controls whose words belong on one line: the findings pager, the runs pill.
        for (const e of root.querySelectorAll(".pager, .rx-pill")) {
            const range = document.createRange();
            range.selectNodeContents(e);
            const mids = [...range.getClientRects()].filter((r) => r.width > 1).map((r) => r.top + r.height / 2);
            if (mids.length && Math.max(...mids) - Math.min(...mids) > 8) out.push(`${where}: ${name(e)} wraps onto a second line`);
        }
    }
    return out;
}

// Whether every narrow width of every screen is photographed (TAVIX_TEST_NARROW_SHOTS=1, for a
// look at the layouts). Else a width is photographed only where something sticks out: the check
// above says what fits, and full-page shots at both widths of every screen took about a tenth
// of the served journey's CPU. The walk's own shot of each screen at 1400 pixels is taken
// either way.
const EVERY_WIDTH_PHOTOGRAPHED = process.env.TAVIX_TEST_NARROW_SHOTS === "1";

// Lays the page out at each narrow width and records what sticks out (photographed where
// something does); ends at 1400 × 900.
export function createNarrow() {
    const found = [];
    return {
        // `scan`, when given, checks each width's screen too (axe: a box that scrolls at this
        // width must be reachable by keyboard).
        async visit(page, { artifacts, prefix, name, scan }) {
            const size = page.viewportSize() ?? { width: 1400, height: 900 };
            try {
                for (const width of NARROW_WIDTHS) {
                    await page.setViewportSize({ width, height: size.height });
                    // Two frames: the resize's layout and whatever the page does on it.
                    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
                    const out = await page.evaluate(overflowIn);
                    for (const o of out) found.push(`${name} at ${width}: ${o}`);
                    if (EVERY_WIDTH_PHOTOGRAPHED || out.length)
                        await page.screenshot({ path: join(artifacts, `${prefix}-${name}-${width}.png`), fullPage: true });
                    if (scan) await scan(page, `${name} at ${width}`);
                }
            } finally {
                await page.setViewportSize(size);
            }
        },
        found,
    };
}
