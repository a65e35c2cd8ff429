import { describe, expect, it } from "vitest";
import {
    buildCodeTree,
    colouredLines,
    componentsAt,
    countSummary,
    filesOf,
    findNode,
    firstOpen,
    hasExtension,
    modelledPaths,
    normalisePath,
    openFor,
    sizeText,
    sourceLines,
    visibleRows,
    walk,
} from "./codeMap";

const names = (rows: Array<{ name: string }>) => rows.map((r) => r.name);

describe("paths", () => {
    it.each([
        ["src\\app\\a.rs", "src/app/a.rs"],
        ["./src/a.rs", "src/a.rs"],
        ["/src/dir/", "src/dir"],
        ["  src/a.rs  ", "src/a.rs"],
        ["", ""],
        ["tavix-specs/bank.tavix", ""],
        ["tavix-specs", ""],
        [".tavix/state.json", ""],
        [".tavix", ""],
        ["tavix-specs-old/x", "tavix-specs-old/x"],
        [7, ""],
    ])("%j becomes %j", (p, out) => expect(normalisePath(p)).toBe(out));

    it("modelled paths: the list when given, else the paths of a specified component, else none", () => {
        expect(modelledPaths({ modelledPaths: ["x"], paths: ["y"], specified: true })).toEqual(["x"]);
        expect(modelledPaths({ paths: ["y"], specified: true })).toEqual(["y"]);
        expect(modelledPaths({ paths: ["y"] })).toEqual([]);
    });
});

describe("buildCodeTree", () => {
    it("a component whose paths include a file under tavix-specs/ does not list it", () => {
        const t = buildCodeTree([{ key: "bank", paths: ["src/bank.rs", "tavix-specs/bank.tavix"] }]);
        expect([...walk(t)].map((n) => n.path).filter(Boolean)).toEqual(["src", "src/bank.rs"]);
    });

    it("a folder chain src → app → files shows one row src/app; the root is never merged", () => {
        const t = buildCodeTree([{ key: "a", paths: ["src/app/a.rs", "src/app/b.rs"] }]);
        expect(t.children.map((c) => [c.name, c.path])).toEqual([["src/app", "src/app"]]);
        expect(names(t.children[0].children)).toEqual(["a.rs", "b.rs"]);
    });

    it("owners flow down; a file is covered when some component models it; folders count their files", () => {
        const t = buildCodeTree([
            { key: "bank", paths: ["src"], modelledPaths: ["src/bank"] },
            { key: "ui", paths: ["src/ui/view.ts", "src/bank/api.rs"] },
            { key: "late", paths: [], modelledPaths: ["docs/x.md"] },
        ]);
        // "src" itself is listed by bank; every node below inherits it
        const api = findNode(t, "src/bank/api.rs")!;
        expect(api.owners).toEqual(["bank", "ui"]);
        expect(api.modelledBy).toEqual(["bank"]);
        expect(api.status).toBe("covered");
        const view = findNode(t, "src/ui/view.ts")!;
        expect([view.status, view.owners]).toEqual(["bare", ["bank", "ui"]]);
        const src = findNode(t, "src")!;
        expect([src.counts, src.status]).toEqual([{ covered: 1, bare: 1, leaves: 2 }, "bare"]);
        expect(findNode(t, "docs/x.md")!.status).toBe("covered");
        expect(t.counts).toEqual({ covered: 2, bare: 1, leaves: 3 });
        expect([...src.compsBelow].sort()).toEqual(["bank", "ui"]);
    });

    it("children: folders first, then by name", () => {
        const t = buildCodeTree([{ key: "a", paths: ["z.rs", "b/x.rs", "a.rs", "c/y.rs"] }]);
        expect(names(t.children)).toEqual(["b", "c", "a.rs", "z.rs"]);
    });
});

describe("componentsAt and counts", () => {
    it("the components modelling a file below come first and cover it; other owners follow", () => {
        const t = buildCodeTree([
            { key: "ui", paths: ["src/a.rs", "src/b.rs"] },
            { key: "bank", paths: ["src/b.rs"], modelledPaths: ["src/b.rs"] },
        ]);
        // the folder: only the modelling component; no one claims the folder itself
        expect(componentsAt(findNode(t, "src")!)).toEqual([{ key: "bank", covers: true }]);
        expect(componentsAt(findNode(t, "src/b.rs")!)).toEqual([
            { key: "bank", covers: true },
            { key: "ui", covers: false },
        ]);
        expect(componentsAt(findNode(t, "src/a.rs")!)).toEqual([{ key: "ui", covers: false }]);
        expect(filesOf(t, "bank")).toBe(1);
        expect(filesOf(t, "ui")).toBe(2);
    });

    it.each([
        [{ covered: 2, bare: 1, leaves: 3 }, "2 covered · 1 not covered"],
        [{ covered: 0, bare: 4, leaves: 4 }, "4 not covered"],
        [{ covered: 3, bare: 0, leaves: 3 }, "3 covered"],
        [{ covered: 0, bare: 0, leaves: 0 }, ""],
    ])("countSummary %j", (c, out) => expect(countSummary(c)).toBe(out));

    it.each([
        [1536, "1.5 KB"],
        [1000, "1000 B"],
        [1023, "1023 B"],
        [1024, "1.0 KB"],
        [10_000_000, "9765.6 KB"],
    ])("%d bytes read %s", (b, out) => expect(sizeText(b)).toBe(out));
});

describe("open folders and visible rows", () => {
    const many = (n: number) => Array.from({ length: n }, (_, i) => `a/b/c${i % 2}/d${i % 3}/f${i}.rs`);

    it("a tree of 121 files opens only two levels at first; of 120 every folder", () => {
        const big = buildCodeTree([{ key: "x", paths: [...many(121), "z/y.rs"] }]);
        // "a/b" is one merged row at the first level, c0 and c1 the second, their d0…d2 the third
        expect([...firstOpen(big)].sort()).toEqual(["a/b", "a/b/c0", "a/b/c1", "z"]);
        const small = buildCodeTree([{ key: "x", paths: many(120) }]);
        expect(firstOpen(small).has("a/b/c0/d0")).toBe(true);
    });

    it("with the filter Not covered, a folder whose files are all covered disappears", () => {
        const t = buildCodeTree([
            { key: "bank", paths: ["done/a.rs", "done/b.rs"], modelledPaths: ["done"] },
            { key: "ui", paths: ["todo/c.rs"] },
        ]);
        const open = firstOpen(t);
        expect(names(visibleRows(t, open, "all", ""))).toEqual(["done", "a.rs", "b.rs", "todo", "c.rs"]);
        expect(names(visibleRows(t, open, "bare", ""))).toEqual(["todo", "c.rs"]);
        expect(names(visibleRows(t, open, "covered", ""))).toEqual(["done", "a.rs", "b.rs"]);
    });

    it("a component filter keeps its nodes and opens its folders", () => {
        const t = buildCodeTree([
            { key: "bank", paths: ["src/bank/deep/a.rs"] },
            { key: "ui", paths: ["src/ui/v.ts"] },
        ]);
        const open = openFor(t, "bank");
        expect([...open].sort()).toEqual(["src", "src/bank/deep"]);
        expect(names(visibleRows(t, open, "all", "bank"))).toEqual(["src", "bank/deep", "a.rs"]);
        expect(openFor(t, "")).toEqual(new Set());
    });
});

describe("previews", () => {
    it.each([
        ["lib.rs", true],
        [".eslintrc.json", true],
        ["Makefile", false],
        [".env", false],
    ])("%s has an extension: %s", (n, out) => expect(hasExtension(n)).toBe(out));

    it("drops one final line break", () => {
        expect(sourceLines("a\nb\n")).toEqual(["a", "b"]);
        expect(sourceLines("a\n\n")).toEqual(["a", ""]);
        expect(sourceLines("a\r\nb")).toEqual(["a", "b"]);
    });
});

describe("coloured lines", () => {
    it("a token over a line break is closed and opened again", () => {
        expect(colouredLines('a <span class="tok-c">/* x\ny */</span> b\nc &lt; d')).toEqual([
            'a <span class="tok-c">/* x</span>',
            '<span class="tok-c">y */</span> b',
            "c &lt; d",
        ]);
    });
});
