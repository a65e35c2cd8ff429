import { describe, expect, it } from "vitest";
import { curve, findingsChip, layoutMap, modelMark, rankCut, recommended, searchComponents, wouldStart, type MapEntry } from "./mapModel";

const ranked = (ranks: Array<number | null>): MapEntry[] => ranks.map((rank, i) => ({ key: `c${i}`, rank }));

describe("recommendation", () => {
    it.each([
        [[1, 2, 10, 11], 2],
        [[1, 2, 3, 4], 1],
        [[1, 10, 11, 12], 1],
        [[1, 2, 3, 20], 3],
        [[1, 2, 3, null], 1],
        [[5], 1],
    ])("ranks %o recommend %i", (ranks, n) => {
        expect(rankCut(ranks)).toBe(n);
        expect(recommended(ranked(ranks), false).size).toBe(n);
    });

    it("user components with paths come first; specified ones do not count; a scan withholds it", () => {
        const entries: MapEntry[] = [
            { key: "u", origin: "user", paths: ["src/u"] },
            { key: "u2", origin: "user", paths: [] },
            { key: "s", rank: 1, specified: true },
            { key: "a", rank: 2 },
            { key: "b", rank: 3 },
        ];
        expect([...recommended(entries, false)]).toEqual(["u", "a"]);
        expect(recommended(entries, true).size).toBe(0);
    });

    it("a component the scan scored 0 has rank 0, which is no rank: it comes after the ranked ones", () => {
        const entries: MapEntry[] = [
            { key: "zero", rank: 0 },
            { key: "a", rank: 1 },
            { key: "b", rank: 2 },
            { key: "c", rank: 10 },
        ];
        expect([...recommended(entries, false)]).toEqual(["a", "b"]);
    });
});

describe("layout", () => {
    it("without dependencies the cards fill columns of 6 in order", () => {
        const l = layoutMap(ranked(Array.from({ length: 8 }, (_, i) => i)));
        expect(l.cards.map((c) => [c.col, c.row])).toEqual([
            [0, 0],
            [0, 1],
            [0, 2],
            [0, 3],
            [0, 4],
            [0, 5],
            [1, 0],
            [1, 1],
        ]);
        expect(l.height).toBe(6 * 138 - 14);
        expect(l.cards[7]).toMatchObject({ x: 312, y: 138 + 138 });
    });

    it("a cycle A → B → A still lays out without looping", () => {
        const l = layoutMap([
            { key: "A", dependencies: ["B"] },
            { key: "B", dependencies: ["A"] },
        ]);
        expect(l.cards).toHaveLength(2);
        expect(l.edges).toHaveLength(2);
        expect(l.columns).toBeLessThanOrEqual(2);
    });

    it("columns follow the longest chain; dependencies outside the map are ignored", () => {
        const l = layoutMap([{ key: "db" }, { key: "repo", dependencies: ["db", "elsewhere"] }, { key: "api", dependencies: ["repo", "db"] }]);
        const col = Object.fromEntries(l.cards.map((c) => [c.key, c.col]));
        expect(col).toEqual({ db: 0, repo: 1, api: 2 });
        expect(l.edges.find((e) => e.from === "db" && e.to === "api")?.skips).toBe(true);
        expect(l.height).toBe(124);
    });

    it("ordering passes put a card beside the mean row of its neighbours", () => {
        const l = layoutMap([{ key: "x" }, { key: "y" }, { key: "needsY", dependencies: ["y"] }, { key: "needsX", dependencies: ["x"] }]);
        const row = Object.fromEntries(l.cards.map((c) => [c.key, c.row]));
        expect(row.needsX).toBe(row.x);
        expect(row.needsY).toBe(row.y);
    });

    it("curves: forward handles are 22% of the distance within 28..70; backwards they bend 46 pixels", () => {
        expect(curve({ x: 0, y: 0 }, { x: 312, y: 0 })).toBe("M272,62 C300,62 284,62 312,62");
        expect(curve({ x: 0, y: 0 }, { x: 936, y: 0 })).toBe("M272,62 C342,62 866,62 936,62");
        expect(curve({ x: 312, y: 0 }, { x: 0, y: 138 })).toBe("M584,62 C630,62 318,200 272,200");
    });

    it("placeholders and the unmapped card take extra columns to the right", () => {
        const l = layoutMap([{ key: "a" }], { placeholders: 1, unmapped: true });
        expect(l.extra.map((e) => [e.kind, e.x])).toEqual([
            ["placeholder", 312],
            ["unmapped", 312],
        ]);
        expect(l.columns).toBe(2);
    });
});

describe("search and texts", () => {
    const entries: MapEntry[] = [
        { key: "cart", name: "Cart", paths: ["src/cart.ts"], description: "Holds the items a shopper picked before the checkout takes them over for payment" },
        { key: "pay", name: "Payments", paths: ["src/pay/stripe.ts"], description: "Talks to the card processor" },
        { key: "ship", name: "Shipping", testPaths: ["tests/cart_ship.rs"], description: "Sends parcels" },
    ];

    it("name first, then path, then description, at most 8", () => {
        const r = searchComponents("cart", entries);
        expect(r.hits.map((h) => [h.key, h.kind, h.shown])).toEqual([
            ["cart", "name", "Cart"],
            ["ship", "path", "tests/cart_ship.rs"],
        ]);
        const d = searchComponents("checkout", entries).hits[0];
        expect(d.kind).toBe("description");
        expect(d.shown.startsWith("…")).toBe(true);
        const many = searchComponents(
            "c",
            Array.from({ length: 11 }, (_, i) => ({ key: `c${i}` })),
        );
        expect([many.hits.length, many.more]).toEqual([8, 3]);
    });

    it("the findings chip and the model mark", () => {
        expect(findingsChip(2, 1)?.title).toBe("2 misbehaviors: something this code does that nobody asked for");
        expect(findingsChip(1, 0)?.title).toBe("1 misbehavior, all fixed: kept as the record of what was found");
        expect(findingsChip(0, 0)).toBeNull();
        expect(modelMark("none", { stage: "model", modelMissing: true, modelOutdated: true }).label).toBe("code changed");
        expect(modelMark("none", null).label).toBe("not modeled");
        expect(modelMark("running", null).label).toBe("modeling");
    });

    it("a component that became modelled no longer counts as one that would start", () => {
        expect(["none", "paused", "started", "running", "modelled"].map((s) => wouldStart(s as never))).toEqual([true, true, true, false, false]);
    });
});
