// Unified diffs and patches, as rows and as HTML.
import { highlightCode } from "./highlight";
import { escapeHtml } from "./markdown";

export interface DiffRow {
    kind: "add" | "del" | "ctx" | "gap";
    num: string;
    body: string;
}

const SKIPPED = ["diff --git", "index ", "--- ", "+++ ", "new file", "deleted file"];

export function parseDiffLines(text: string | null | undefined): DiffRow[] {
    const clean = (text ?? "").replace(/\r/g, "").replace(/\n+$/, "");
    if (!clean.trim()) return [];
    const rows: DiffRow[] = [];
    let counter: number | null = null;
    for (const line of clean.split("\n")) {
        const hunk = /^@@+\s+-(\d+)/.exec(line);
        if (hunk) {
            if (rows.length > 0) rows.push({ kind: "gap", num: "", body: "" });
            counter = Number(hunk[1]);
            continue;
        }
        if (SKIPPED.some((p) => line.startsWith(p))) continue;
        const kind = line.startsWith("+") ? "add" : line.startsWith("-") ? "del" : "ctx";
        if (kind === "ctx" && line === "" && counter === null && rows.length === 0) continue;
        const body = kind === "ctx" ? (line.startsWith(" ") ? line.slice(1) : line) : line.slice(1);
        let num = "";
        if (kind === "add") num = "+";
        else if (counter !== null) num = String(counter++);
        rows.push({ kind, num, body });
    }
    return rows;
}

export function diffSpan(text: string | null | undefined): { span: string; added: number; removed: number } {
    const rows = parseDiffLines(text);
    const added = rows.filter((r) => r.kind === "add").length;
    const removed = rows.filter((r) => r.kind === "del").length;
    const nums = rows.filter((r) => r.kind !== "add" && r.kind !== "gap" && r.num !== "").map((r) => Number(r.num));
    let span = "";
    if (nums.length > 0) {
        const first = nums[0];
        const last = nums[nums.length - 1];
        span = last > first ? `lines ${first}–${last}` : `line ${first}`;
    }
    return { span, added, removed };
}

export function renderFileDiff(text: string | null | undefined, fileName: string | null | undefined): string {
    const rows = parseDiffLines(text);
    if (rows.length === 0) return "";
    const { span } = diffSpan(text);
    const body = rows
        .map((r) =>
            r.kind === "gap"
                ? `<div class="cd-row gap"><span class="cd-num">&middot;&middot;&middot;</span><span class="cd-code"></span></div>`
                : `<div class="cd-row ${r.kind}"><span class="cd-num">${escapeHtml(r.num)}</span>` +
                  `<span class="cd-code">${r.body === "" ? " " : highlightCode(r.body, fileName ?? "")}</span></div>`,
        )
        .join("");
    return (
        `<div class="cdiff"><div class="cd-head"><span class="cd-file">${escapeHtml(fileName ?? "")}</span>` +
        (span ? `<span class="cd-span">${escapeHtml(span)}</span>` : "") +
        // The lines scroll sideways in a narrow column, so the keyboard can reach them too.
        `</div><div class="cd-body" role="group" tabindex="0" aria-label="${escapeHtml(`Changes to ${fileName || "the file"}`)}">${body}</div></div>`
    );
}

export interface PatchSection {
    file: string | null;
    patch: string[];
}

function nameAfterMarker(line: string): string {
    let name = line.slice(4);
    const tab = name.indexOf("\t");
    if (tab >= 0) name = name.slice(0, tab);
    if (name.startsWith("a/") || name.startsWith("b/")) name = name.slice(2);
    return name;
}

export function splitPatch(text: string | null | undefined): PatchSection[] {
    const lines = (text ?? "").replace(/\r/g, "").split("\n");
    const sections: Array<PatchSection & { from: string | null; opening: boolean }> = [];
    let current: (PatchSection & { from: string | null; opening: boolean }) | null = null;
    const start = (opening: boolean) => {
        current = { file: null, patch: [], from: null, opening };
        sections.push(current);
    };
    lines.forEach((line, i) => {
        const next = lines[i + 1] ?? "";
        if (current === null) start(line.startsWith("diff --git "));
        else if (line.startsWith("diff --git ")) start(true);
        else if (line.startsWith("--- ") && next.startsWith("+++ ") && !(current.opening && current.file === null)) start(false);
        const c = current!;
        if (line.startsWith("--- ") && c.from === null) c.from = nameAfterMarker(line);
        if (line.startsWith("+++ ") && c.file === null) {
            const name = nameAfterMarker(line);
            c.file = name === "/dev/null" ? c.from : name;
        }
        if (line.startsWith("@@")) c.opening = false;
        c.patch.push(line);
    });
    return sections.map(({ file, patch }) => ({ file, patch }));
}

export function renderPatch(text: string | null | undefined, fallbackName: string | null | undefined): string {
    return splitPatch(text)
        .map((s) => renderFileDiff(s.patch.join("\n"), s.file ?? fallbackName))
        .join("");
}
