// axe-core, the npm package, run inside the page: every moderate, serious or critical violation fails,
// except the two the interface keeps on purpose; so does a screen without exactly one level-1 heading.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

const source = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

// Kept on purpose: the Dashboard cards' meaning colours (pending lavender #8281AC, held or tested
// blue #3F8BE2) and the runs pill, whose name "Runs: {counts}" reads out what its dots show.
const KEPT = [
    (rule, node) => rule === "color-contrast" && (node.any ?? []).some((c) => /^#(8281ac|3f8be2)$/i.test(String(c.data?.fgColor ?? ""))),
    (rule, node) => rule === "label-content-name-mismatch" && /aria-label="Runs: /.test(node.html ?? ""),
];

const FAILING = new Set(["moderate", "serious", "critical"]);

export function createAxe() {
    const found = [];
    return {
        // Runs axe on the page as it stands; `screen` names it in the report. `rules` turns on
        // rules axe leaves off by default (such as "target-size"), for the part of the page
        // `within` selects when given (the whole page's heading is not checked then).
        async scan(page, screen, { within = null, rules = [] } = {}) {
            // Evaluated through the browser's protocol: the page's policy allows no inline script.
            if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.evaluate(source);
            const violations = await page.evaluate(
                async ({ within, rules }) => {
                    const context = within ? document.querySelector(within) : document;
                    if (!context) return [{ id: "missing-context", impact: "critical", nodes: [{ html: `nothing matches ${within}` }] }];
                    const r = await window.axe.run(context, {
                        resultTypes: ["violations"],
                        rules: Object.fromEntries(rules.map((id) => [id, { enabled: true }])),
                    });
                    return r.violations.map((v) => ({
                        id: v.id,
                        impact: v.impact,
                        nodes: v.nodes.map((n) => ({ html: n.html, impact: n.impact, any: n.any, target: n.target })),
                    }));
                },
                { within, rules },
            );
            // One level-1 heading a screen, the screen's own (dialogs title themselves at level 2).
            const h1s = within
                ? [""]
                : await page.evaluate(() => [...document.querySelectorAll("h1")].filter((h) => h.getClientRects().length > 0).map((h) => h.textContent.trim()));
            if (h1s.length !== 1) found.push(`${screen}: ${h1s.length} level-1 headings ${JSON.stringify(h1s)}`);
            for (const v of violations) {
                for (const n of v.nodes) {
                    const impact = n.impact ?? v.impact;
                    if (!FAILING.has(impact)) continue;
                    if (KEPT.some((k) => k(v.id, n))) continue;
                    found.push(`${screen}: ${v.id} (${impact}) ${String(n.html).slice(0, 160)}`);
                }
            }
        },
        found,
    };
}
