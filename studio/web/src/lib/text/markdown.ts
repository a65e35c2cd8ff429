// Text from the program and from agent runs, made into safe HTML. Every HTML-typed value a
// view shows goes through one of these.
import DOMPurify from "dompurify";
import { marked } from "marked";

export function escapeHtml(value: unknown): string {
    const text = value === null || value === undefined ? "" : String(value);
    return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;").replace(/'/g, "&#39;");
}

const SANITIZE = { FORBID_ATTR: ["class"], ALLOW_DATA_ATTR: false };

export function sanitizeHtml(html: string | null | undefined): string {
    if (!html) return "";
    return String(DOMPurify.sanitize(html, SANITIZE));
}

const MARKED = { gfm: true, breaks: true, async: false } as const;

export function renderMarkdown(text: string | null | undefined): string {
    if (!text) return "";
    return sanitizeHtml(marked.parse(String(text), MARKED) as string);
}

export function renderInlineMarkdown(text: string | null | undefined): string {
    if (!text) return "";
    return sanitizeHtml(marked.parseInline(String(text), MARKED) as string);
}

export function miniMarkdown(text: string | null | undefined): string {
    let html = escapeHtml(text);
    html = html.replace(/\s*\n\s*/g, " ");
    const codes: string[] = [];
    // Code spans are set aside so the emphasis rules leave their content alone.
    html = html.replace(/`([^`]+)`/g, (_m, code: string) => {
        codes.push(`<code class="md-code">${code}</code>`);
        return `\u0000${codes.length - 1}\u0000`;
    });
    html = html.replace(/\[([^\]]+)\]\([^)]*\)/g, "$1");
    html = html.replace(/\*\*(.+?)\*\*/g, "<strong>$1</strong>");
    html = html.replace(/(^|[\s(])([*_])(?!\s)(.+?)\2(?=$|[\s.,;:)])/g, "$1<em>$3</em>");
    html = html.replace(/\u0000(\d+)\u0000/g, (_m, i: string) => codes[Number(i)]);
    return html.trim();
}

const EXTENSIONS = "rs|ts|tsx|js|jsx|mjs|cjs|py|go|java|kt|rb|c|h|cpp|tvx|json|toml|yaml|yml|sql|proto";
const CODE_LIKE = new RegExp(
    [
        // a file path, optionally with line and column
        `[\\w./-]*\\w\\.(?:${EXTENSIONS})(?![\\w])(?::\\d+(?::\\d+)?)?`,
        // a call, with further method calls; "file(s)" is a plural, not a call
        `(?<![\\w:.])[A-Za-z_][\\w:.]*(?!\\(s\\))\\([^()]{0,80}\\)(?:\\.[A-Za-z_]\\w*\\([^()]{0,40}\\))*`,
        // a path with ::
        `(?<![\\w:])[A-Za-z_]\\w*(?:::[A-Za-z_]\\w*)+`,
        // snake_case
        `\\b[a-z][a-zA-Z0-9]*(?:_[a-zA-Z0-9]+)+\\b`,
        // camelCase or PascalCase
        `\\b[A-Za-z][a-z0-9]*(?:[A-Z][a-z0-9]+)+\\b`,
    ].join("|"),
    "g",
);

export function markCode(text: string | null | undefined): string {
    if (!text) return "";
    return String(text)
        .split(/(`[^`]*`)/g)
        .map((piece) => (piece.startsWith("`") && piece.endsWith("`") && piece.length >= 2 ? piece : piece.replace(CODE_LIKE, "`$&`")))
        .join("");
}

export function firstWords(text: string | null | undefined): string {
    const value = text ?? "";
    const words = value.split(/\s+/).filter(Boolean);
    if (words.length <= 9) return value;
    return words.slice(0, 9).join(" ") + "…";
}

export function definitionName(definition: string | null | undefined): string | null {
    for (const line of (definition ?? "").split("\n")) {
        const m = /^\s*(?:pure\s+)?(?:val|invariant|observation)\s+([A-Za-z_]\w*)/.exec(line);
        if (m) return m[1];
    }
    return null;
}

const INFO_ICON =
    '<svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true"><circle cx="8" cy="8" r="7" fill="none" stroke="currentColor" stroke-width="1.5"/><path d="M8 7v4M8 4.5v.5" stroke="currentColor" stroke-width="1.5" stroke-linecap="round"/></svg>';

// `html` must already be safe: it is placed as it is.
export function infoTipHtml(html: string, placement?: string): string {
    const cls = "cm-info sm" + (placement === "start" ? " start" : "");
    // A named note: the mark is reached by Tab and its tip read with it.
    return `<span class="${cls}" role="note" tabindex="0" aria-label="More info">${INFO_ICON}<span class="cm-info-tip" role="tooltip">${html}</span></span>`;
}
