// Syntax colouring: one alternation per language, the class of the first group that matched.
// Token classes: tok-c comment, tok-s string, tok-k keyword, tok-t type, tok-n literal or
// number, tok-f called function. Everything else is escaped and left plain.
import { escapeHtml } from "./markdown";

const CLASSES = ["tok-c", "tok-s", "tok-k", "tok-t", "tok-n", "tok-f"] as const;

function colour(code: string, pattern: RegExp): string {
    let out = "";
    let last = 0;
    pattern.lastIndex = 0;
    for (let m = pattern.exec(code); m !== null; m = pattern.exec(code)) {
        if (m[0] === "") {
            pattern.lastIndex++;
            continue;
        }
        out += escapeHtml(code.slice(last, m.index));
        const group = m.slice(1).findIndex((g) => g !== undefined);
        const cls = CLASSES[group];
        // A called function's match ends at its name; the blanks and "(" are left to the text.
        const text = group === 5 ? m[6] : m[0];
        out += `<span class="${cls}">${escapeHtml(text)}</span>`;
        last = m.index + text.length;
        pattern.lastIndex = last;
    }
    return out + escapeHtml(code.slice(last));
}

const words = (list: string) => `\\b(?:${list.trim().split(/\s+/).join("|")})\\b`;

const TAVIX = new RegExp(
    [
        `(\\/\\/[^\\n]*)`,
        `("(?:[^"\\\\\\n]|\\\\.)*")`,
        `(${words(`module import from export as if else match not or and implies iff all any leadsTo strongFair
            weakFair type assume const var val nondet def pure action temporal run invariant observation`)})`,
        `(${words("Set List Map Tup Rec int str bool Bool Int Nat")})`,
        `(\\b(?:true|false|\\d+)\\b)`,
        `\\b([A-Za-z_]\\w*)(?=\\()`,
    ].join("|"),
    "g",
);

export function highlightTavix(source: string | null | undefined): string {
    return colour(source ?? "", TAVIX);
}

interface Language {
    hash?: boolean; // comments start with #
    triple?: boolean; // triple-quoted strings
    keywords: string;
    types: string;
    literals: string;
}

const C_LIKE_TYPES = "int long short char float double void bool unsigned signed size_t auto";

const LANGUAGES: Record<string, Language> = {
    rust: {
        keywords: `as async await break const continue crate dyn else enum extern fn for if impl in let loop match mod
            move mut pub ref return self Self static struct super trait type unsafe use where while`,
        types: "i8 i16 i32 i64 i128 isize u8 u16 u32 u64 u128 usize f32 f64 bool char str String Vec Option Result Box",
        literals: "true false None Some Ok Err",
    },
    javascript: {
        keywords: `async await break case catch class const continue debugger default delete do else export extends
            finally for from function if import in instanceof let new of return static super switch this throw try
            typeof var void while with yield`,
        types: "Array Object String Number Boolean Map Set Promise Date RegExp Error Symbol BigInt",
        literals: "true false null undefined NaN Infinity",
    },
    typescript: {
        keywords: `abstract as async await break case catch class const continue declare default delete do else
            enum export extends finally for from function if implements import in instanceof interface keyof let
            namespace new of private protected public readonly return static super switch this throw try type
            typeof var void while yield`,
        types: "string number boolean any unknown never object void bigint symbol Array Record Promise Map Set",
        literals: "true false null undefined NaN Infinity",
    },
    go: {
        keywords: `break case chan const continue default defer else fallthrough for func go goto if import interface
            map package range return select struct switch type var`,
        types: `bool byte complex64 complex128 error float32 float64 int int8 int16 int32 int64 rune string uint uint8
            uint16 uint32 uint64 uintptr any`,
        literals: "true false nil iota",
    },
    python: {
        hash: true,
        triple: true,
        keywords: `and as assert async await break class continue def del elif else except finally for from global if
            import in is lambda nonlocal not or pass raise return try while with yield match case`,
        types: "int float str bool list dict set tuple bytes object type complex frozenset",
        literals: "True False None",
    },
    java: {
        keywords: `abstract assert break case catch class const continue default do else enum extends final finally
            for goto if implements import instanceof interface native new package private protected public return
            static strictfp super switch synchronized this throw throws transient try volatile while var record`,
        types: "boolean byte char double float int long short void String Object Integer Long Double List Map",
        literals: "true false null",
    },
    kotlin: {
        keywords: `as break class continue do else for fun if in interface is object package return super this throw
            try typealias typeof val var when while by catch constructor finally get import init override private
            protected public internal set data sealed enum companion suspend`,
        types: "Int Long Short Byte Double Float Boolean Char String Unit Any Nothing List Map Set Array",
        literals: "true false null",
    },
    c: {
        keywords: `auto break case catch class const constexpr continue default delete do else enum explicit extern
            for friend goto if inline namespace new noexcept operator private protected public register return
            sizeof static struct switch template this throw try typedef typename union using virtual volatile while
            include define`,
        types: `${C_LIKE_TYPES} std string vector map int8_t int16_t int32_t int64_t uint8_t uint16_t uint32_t
            uint64_t`,
        literals: "true false nullptr NULL",
    },
    csharp: {
        keywords: `abstract as base break case catch checked class const continue default delegate do else enum event
            explicit extern finally fixed for foreach goto if implicit in interface internal is lock namespace new
            operator out override params private protected public readonly ref return sealed sizeof static struct
            switch this throw try typeof unchecked unsafe using virtual volatile while async await var`,
        types: "bool byte char decimal double float int long object sbyte short string uint ulong ushort void",
        literals: "true false null",
    },
    ruby: {
        hash: true,
        triple: true,
        keywords: `alias and begin break case class def defined do else elsif end ensure for if in module next not or
            redo rescue retry return self super then undef unless until when while yield require`,
        types: "Array Hash String Integer Float Symbol Proc Object",
        literals: "true false nil",
    },
};

const BY_EXTENSION: Record<string, string> = {
    rs: "rust",
    js: "javascript",
    jsx: "javascript",
    mjs: "javascript",
    cjs: "javascript",
    ts: "typescript",
    tsx: "typescript",
    go: "go",
    py: "python",
    java: "java",
    kt: "kotlin",
    kts: "kotlin",
    c: "c",
    h: "c",
    cc: "c",
    cpp: "c",
    cxx: "c",
    hpp: "c",
    cs: "csharp",
    rb: "ruby",
};

const compiled = new Map<string, RegExp>();

function patternFor(name: string): RegExp {
    const cached = compiled.get(name);
    if (cached) return cached;
    const lang = LANGUAGES[name];
    const comment = lang.hash ? `#[^\\n]*` : `\\/\\/[^\\n]*|\\/\\*[\\s\\S]*?\\*\\/`;
    const quoted = `"(?:[^"\\\\\\n]|\\\\.)*"|'(?:[^'\\\\\\n]|\\\\.)*'|\`(?:[^\`\\\\]|\\\\.)*\``;
    const strings = lang.triple ? `"""[\\s\\S]*?"""|'''[\\s\\S]*?'''|${quoted}` : quoted;
    const pattern = new RegExp(
        [
            `(${comment})`,
            `(${strings})`,
            `(${words(lang.keywords)})`,
            `(${words(lang.types)})`,
            `(${words(lang.literals)}|\\b\\d[\\d_]*(?:\\.\\d[\\d_]*)?\\b)`,
            `\\b([A-Za-z_]\\w*)(?=\\s*\\()`,
        ].join("|"),
        "g",
    );
    compiled.set(name, pattern);
    return pattern;
}

export function languageOf(fileName: string | null | undefined): string | null {
    const name = fileName ?? "";
    const dot = name.lastIndexOf(".");
    if (dot < 0) return null;
    return BY_EXTENSION[name.slice(dot + 1).toLowerCase()] ?? null;
}

export function highlightCode(code: string | null | undefined, fileName: string | null | undefined): string {
    const lang = languageOf(fileName);
    if (!lang) return escapeHtml(code ?? "");
    return colour(code ?? "", patternFor(lang));
}

const FENCE = /^```([A-Za-z0-9_-]*)[^\n]*\n([\s\S]*?)^```[ \t]*$/gm;

export function highlightFences(text: string | null | undefined): string {
    const source = text ?? "";
    let out = "";
    let last = 0;
    FENCE.lastIndex = 0;
    for (let m = FENCE.exec(source); m !== null; m = FENCE.exec(source)) {
        const open = m[0].slice(0, m[0].indexOf("\n") + 1);
        const body = m[2];
        const close = m[0].slice(open.length + body.length);
        const word = m[1].toLowerCase();
        const coloured = word === "tavix" ? highlightTavix(body) : highlightCode(body, "x." + word);
        out += escapeHtml(source.slice(last, m.index)) + escapeHtml(open) + coloured + escapeHtml(close);
        last = m.index + m[0].length;
    }
    return out + escapeHtml(source.slice(last));
}

export interface Snippet {
    file?: string | null;
    code?: string | null;
}

export function snippetBlock(snippet: Snippet | null | undefined, tag?: string, name?: string): string {
    if (!snippet || !snippet.code) return "";
    const file = snippet.file || "test";
    return (
        `<div class="ev-block"><div class="ev-file"><span class="ev-file-path">${escapeHtml(file)}</span>` +
        (name ? `<span class="ev-file-name">${escapeHtml(name)}</span>` : "") +
        `<span class="ev-file-spacer"></span>` +
        (tag ? `<span class="ev-file-tag">${escapeHtml(tag)}</span>` : "") +
        `</div><pre class="spec-src ev-code">${highlightCode(snippet.code, snippet.file ?? "")}</pre></div>`
    );
}
