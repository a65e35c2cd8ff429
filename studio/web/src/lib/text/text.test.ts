import { describe, expect, it } from "vitest";
import {
    definitionName,
    diffSpan,
    escapeHtml,
    firstWords,
    highlightCode,
    highlightFences,
    highlightTavix,
    infoTipHtml,
    markCode,
    miniMarkdown,
    parseDiffLines,
    renderFileDiff,
    renderInlineMarkdown,
    renderMarkdown,
    renderPatch,
    sanitizeHtml,
    snippetBlock,
    splitPatch,
} from "./index";

describe("markCode", () => {
    it.each([
        ["plain prose stays", "the cart holds items", "the cart holds items"],
        ["a file path with line and column", "see src/cart.rs:12:4 now", "see `src/cart.rs:12:4` now"],
        ["a call with arguments", "call add_item(cart, 3) first", "call `add_item(cart, 3)` first"],
        ["chained method calls", "use Cart.new().add(1) here", "use `Cart.new().add(1)` here"],
        ["a plural is not a call", "the file(s) changed", "the file(s) changed"],
        ["a :: path", "std::vec::Vec grows", "`std::vec::Vec` grows"],
        ["snake_case", "max_items is 3", "`max_items` is 3"],
        ["camelCase and PascalCase", "call addItem on CartStore", "call `addItem` on `CartStore`"],
        ["existing backticks stay untouched", "keep `max_items` and add_item", "keep `max_items` and `add_item`"],
        ["no double wrapping", "`src/a.ts` and `f(x)`", "`src/a.ts` and `f(x)`"],
        ["an unknown extension is no path", "open notes.docx", "open notes.docx"],
    ])("%s", (_n, input, output) => expect(markCode(input)).toBe(output));

    it("wrapping twice changes nothing more", () => {
        const once = markCode("see src/a.ts and add_item(x) and fooBar");
        expect(markCode(once)).toBe(once);
    });
});

describe("parseDiffLines", () => {
    it("numbers nothing before the first hunk header and puts one gap between hunks", () => {
        const rows = parseDiffLines([" before", "-gone", "@@ -10,3 +10,3 @@", " ctx", "-old", "+new", "@@ -40,2 +40,2 @@", " far", ""].join("\n"));
        expect(rows).toEqual([
            { kind: "ctx", num: "", body: "before" },
            { kind: "del", num: "", body: "gone" },
            { kind: "gap", num: "", body: "" },
            { kind: "ctx", num: "10", body: "ctx" },
            { kind: "del", num: "11", body: "old" },
            { kind: "add", num: "+", body: "new" },
            { kind: "gap", num: "", body: "" },
            { kind: "ctx", num: "40", body: "far" },
        ]);
    });

    it.each([
        ["blank text", "  \n", []],
        [
            "headers are skipped",
            "diff --git a/x b/x\nindex 1..2\n--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b",
            [
                { kind: "del", num: "1", body: "a" },
                { kind: "add", num: "+", body: "b" },
            ],
        ],
        ["an empty first context line is skipped", "\n@@ -3 +3 @@\n x", [{ kind: "ctx", num: "3", body: "x" }]],
        ["carriage returns go", "@@ -1 +1 @@\r\n x\r\n", [{ kind: "ctx", num: "1", body: "x" }]],
    ])("%s", (_n, input, rows) => expect(parseDiffLines(input)).toEqual(rows));

    it.each([
        ["@@ -5,3 +5,3 @@\n a\n-b\n+c\n d", "lines 5–7", 1, 1],
        ["@@ -5 +5 @@\n-b\n+c", "line 5", 1, 1],
        ["+only\n+added", "", 2, 0],
    ])("diffSpan of %j", (text, span, added, removed) => expect(diffSpan(text)).toEqual({ span, added, removed }));

    it("renderFileDiff of headers alone is empty; otherwise a coloured block", () => {
        expect(renderFileDiff("diff --git a/x b/x\n--- a/x\n+++ b/x", "x")).toBe("");
        const html = renderFileDiff("@@ -1 +1 @@\n-let a = 1;\n+let a = 2;\n@@ -9 +9 @@\n ", "x.ts");
        expect(html).toContain('class="cdiff"');
        expect(html).toContain('<span class="cd-span">lines 1–9</span>');
        expect(html).toContain("&middot;&middot;&middot;");
        expect(html).toContain('<span class="tok-k">let</span>');
    });
});

describe("splitPatch", () => {
    it.each([
        [
            "a deleted file is named by its old path",
            "diff --git a/old.rs b/old.rs\ndeleted file mode 100644\n--- a/old.rs\n+++ /dev/null\n@@ -1 +0,0 @@\n-x",
            ["old.rs"],
        ],
        [
            "two files with diff headers",
            "diff --git a/a.ts b/a.ts\n--- a/a.ts\n+++ b/a.ts\n@@ -1 +1 @@\n-x\n+y\ndiff --git a/b.ts b/b.ts\n--- a/b.ts\n+++ b/b.ts\n@@ -1 +1 @@\n-x\n+y",
            ["a.ts", "b.ts"],
        ],
        [
            "plain --- / +++ pairs without diff headers",
            "--- a/a.py\t2024\n+++ b/a.py\t2024\n@@ -1 +1 @@\n-x\n+y\n--- a/b.py\n+++ b/b.py\n@@ -1 +1 @@\n-x\n+y",
            ["a.py", "b.py"],
        ],
        ["text with no file", "just text", [null]],
    ])("%s", (_n, patch, files) => expect(splitPatch(patch).map((s) => s.file)).toEqual(files));

    it("renderPatch renders each file, with the fallback name for a nameless part", () => {
        const html = renderPatch("@@ -1 +1 @@\n-a\n+b", "fallback.rs");
        expect(html).toContain('<span class="cd-file">fallback.rs</span>');
    });
});

describe("highlighting", () => {
    it.each([
        ["an unknown extension gives escaped text", "if (a < b) {}", "notes.xyz", "if (a &lt; b) {}"],
        ["no extension at all", "x", "Makefile", "x"],
        [
            "python comment and keyword",
            "def f(): # hi",
            "a.py",
            '<span class="tok-k">def</span> <span class="tok-f">f</span>(): <span class="tok-c"># hi</span>',
        ],
        ["a string with an escaped quote", 'let s = "a\\"b";', "m.rs", '<span class="tok-k">let</span> s = <span class="tok-s">&quot;a\\&quot;b&quot;</span>;'],
        [
            "numbers and literals",
            "x = 1_000.5 or None",
            "a.py",
            'x = <span class="tok-n">1_000.5</span> <span class="tok-k">or</span> <span class="tok-n">None</span>',
        ],
        ["an upper-case extension", "int x;", "A.CPP", '<span class="tok-t">int</span> x;'],
    ])("%s", (_n, code, file, html) => expect(highlightCode(code, file)).toBe(html));

    it("colours the specification language", () => {
        expect(highlightTavix('val total = sum(items) // all\nSet("x")')).toBe(
            '<span class="tok-k">val</span> total = <span class="tok-f">sum</span>(items) <span class="tok-c">// all</span>\n' +
                '<span class="tok-t">Set</span>(<span class="tok-s">&quot;x&quot;</span>)',
        );
    });

    it("colours fenced blocks and escapes the rest", () => {
        const html = highlightFences("Run <this>:\n```tavix\nval x = 1\n```\nand\n```py\nimport os\n```");
        expect(html).toBe(
            "Run &lt;this&gt;:\n```tavix\n" +
                '<span class="tok-k">val</span> x = <span class="tok-n">1</span>\n```\nand\n```py\n' +
                '<span class="tok-k">import</span> os\n```',
        );
    });
});

describe("small helpers", () => {
    it.each([
        ["nine words come back unchanged", "one two three four five six seven eight nine", "one two three four five six seven eight nine"],
        ["ten words are cut", "a b c d e f g h i j", "a b c d e f g h i…"],
        ["empty", "", ""],
    ])("firstWords: %s", (_n, text, out) => expect(firstWords(text)).toBe(out));

    it.each([
        ["val total = 1", "total"],
        ["  pure val isOk(x) = true", "isOk"],
        ["// note\ninvariant NoNegative = all(...)", "NoNegative"],
        ["def helper = 1", null],
    ])("definitionName(%j)", (text, name) => expect(definitionName(text)).toBe(name));

    it.each([
        ["code, bold and italic", "use `x` and **bold** and *it*.", 'use <code class="md-code">x</code> and <strong>bold</strong> and <em>it</em>.'],
        ["line breaks become one blank", "a\n\n  b", "a b"],
        ["a link keeps its label", "see [the docs](https://x.y)", "see the docs"],
        ["no emphasis inside a word", "snake_case_name", "snake_case_name"],
        ["escaped first", "<b>x</b>", "&lt;b&gt;x&lt;/b&gt;"],
    ])("miniMarkdown: %s", (_n, text, html) => expect(miniMarkdown(text)).toBe(html));

    it("escapeHtml escapes the five and reads null as empty", () => {
        expect(escapeHtml(`<a href="x">'&'</a>`)).toBe("&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
        expect(escapeHtml(null)).toBe("");
    });

    it("snippetBlock names a fileless snippet 'test' and gives nothing without code", () => {
        expect(snippetBlock(null)).toBe("");
        expect(snippetBlock({ file: "a.rs", code: "" })).toBe("");
        const html = snippetBlock({ code: "x" }, "new", "adds");
        expect(html).toContain('<span class="ev-file-path">test</span>');
        expect(html).toContain('<span class="ev-file-tag">new</span>');
    });
});

describe("hostile text", () => {
    const HOSTILE = [
        "<script>window.__pwned = 1</script>",
        '<img src=x onerror="window.__pwned = 2">',
        '<a href="javascript:window.__pwned=3">click</a>',
        "[link](javascript:window.__pwned=4)",
        '<svg onload="window.__pwned=5"></svg>',
        '<div class="cm-info" data-x="1" onclick="x()">styled</div>',
    ].join("\n\n");

    const paths: Array<[string, (s: string) => string]> = [
        ["sanitizeHtml", sanitizeHtml],
        ["renderMarkdown", renderMarkdown],
        ["renderInlineMarkdown", renderInlineMarkdown],
        ["renderInlineMarkdown of markCode", (s) => renderInlineMarkdown(markCode(s))],
        ["miniMarkdown", miniMarkdown],
        ["highlightCode", (s) => highlightCode(s, "a.ts")],
        ["highlightTavix", highlightTavix],
        ["highlightFences", (s) => highlightFences("```js\n" + s + "\n```\n" + s)],
        [
            "renderPatch",
            (s) =>
                renderPatch(
                    s
                        .split("\n")
                        .map((l) => "+" + l)
                        .join("\n"),
                    "<b>.js",
                ),
        ],
        ["snippetBlock", (s) => snippetBlock({ file: s, code: s }, s, s)],
        ["infoTipHtml of sanitized HTML", (s) => infoTipHtml(sanitizeHtml(s))],
    ];

    it.each(paths)("%s leaves no script, handler or javascript: link in the DOM", (_n, render) => {
        const host = document.createElement("div");
        host.innerHTML = render(HOSTILE);
        document.body.appendChild(host);
        expect(host.querySelectorAll("script").length).toBe(0);
        for (const el of host.querySelectorAll("*")) {
            for (const attr of el.getAttributeNames()) {
                expect(attr.startsWith("on"), `${el.tagName} ${attr}`).toBe(false);
                expect((el.getAttribute(attr) ?? "").trim().toLowerCase().startsWith("javascript:")).toBe(false);
            }
        }
        expect((window as { __pwned?: unknown }).__pwned).toBeUndefined();
        host.remove();
    });

    it("the sanitizer drops class and data attributes", () => {
        const host = document.createElement("div");
        host.innerHTML = sanitizeHtml('<p class="x" data-y="1">t</p>');
        expect(host.innerHTML).toBe("<p>t</p>");
    });
});
