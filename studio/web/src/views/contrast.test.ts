// The property explainer marks the sub-expression that made a property false with a highlight,
// over the model's coloured source: every colour the source can take must stay readable on it.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";

const read = (path: string) => readFileSync(new URL(path, import.meta.url), "utf8");
const styles = read("../styles/app.css");
const explainer = read("./trace/PropertyExplainer.svelte");

function ruleColour(css: string, selector: string, property: string): string {
    const escaped = selector.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
    const m = new RegExp(`${escaped}\\s*\\{[^}]*?(?:^|[;{\\s])${property}:\\s*(#[0-9a-fA-F]{6})`, "m").exec(css);
    if (!m) throw new Error(`no ${property} for ${selector}`);
    return m[1];
}

function luminance(hex: string): number {
    const [r, g, b] = [1, 3, 5].map((i) => {
        const c = parseInt(hex.slice(i, i + 2), 16) / 255;
        return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

const ratio = (a: string, b: string) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
};

const tokens = [...styles.matchAll(/\.(tok-[a-z])\s*\{\s*color:\s*(#[0-9a-fA-F]{6})/g)].map((m) => [m[1], m[2]] as const);
const ink = /--ink:\s*(#[0-9a-fA-F]{6})/.exec(styles)?.[1] ?? "";

describe("the blame highlight", () => {
    const highlight = ruleColour(explainer, ".pe-node.leaf", "background");

    it("sees every token class of the source colouring", () => {
        expect(tokens.map(([name]) => name).sort()).toEqual(["tok-c", "tok-f", "tok-k", "tok-n", "tok-s", "tok-t"]);
    });

    it.each([["plain text", ink] as const, ...tokens, ["a bound parameter", ruleColour(explainer, ".pe-param", "color")] as const])(
        "%s (%s) reads at 4.5:1 or more on it",
        (_, colour) => {
            expect(ratio(colour, highlight)).toBeGreaterThanOrEqual(4.5);
        },
    );
});
