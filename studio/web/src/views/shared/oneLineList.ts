// A list shown on one line, with "+N more" for what does not fit.
import { escapeHtml } from "../../lib/text";

export type OneLineItem = string | { html: string; cls?: string } | null | undefined;

export interface OneLineOptions {
    cls?: string;
    itemCls?: string;
    label?: string;
    bare?: boolean;
}

export function OneLineList(items: OneLineItem[], options: OneLineOptions = {}): string {
    const kept = items.filter((i) => i !== null && i !== undefined && i !== "" && !(typeof i === "object" && !i.html));
    if (kept.length === 0) return "";
    const attrs = ` data-one-line` + (options.label ? ` data-ol-label="${escapeHtml(options.label)}"` : "") + (options.bare ? ` data-ol-bare` : "");
    const lis = kept
        .map((i) => {
            const extra = [options.itemCls, typeof i === "object" ? i?.cls : ""].filter(Boolean).join(" ");
            const body = typeof i === "string" ? escapeHtml(i) : (i as { html: string }).html;
            return `<li class="ol-item${extra ? " " + extra : ""}">${body}</li>`;
        })
        .join("");
    return (
        `<div class="ol${options.cls ? " " + options.cls : ""}"${attrs}><ul class="ol-items">${lis}</ul>` +
        `<button type="button" class="ol-more" hidden></button></div>`
    );
}

export function moreText(hidden: number, label: string | undefined): string {
    if (!label) return `+${hidden} more`;
    return `+${hidden} more ${label}${hidden === 1 ? "" : "s"}`;
}

const wired = new WeakSet<Element>();

function measure(list: HTMLElement) {
    const button = list.querySelector<HTMLButtonElement>(".ol-more");
    // The inner list is clipped, not the wrapper: the button beside it stays in view.
    const box = list.querySelector<HTMLElement>(".ol-items");
    const items = [...list.querySelectorAll<HTMLElement>(".ol-item")];
    if (!button || !box || items.length === 0) return;
    list.classList.remove("ol-clip", "ol-open");
    box.style.maxHeight = "";
    const top = items[0].getBoundingClientRect().top;
    const firstRow = items.filter((i) => Math.abs(i.getBoundingClientRect().top - top) <= 2);
    const hidden = items.length - firstRow.length;
    if (hidden <= 0) {
        button.hidden = true;
        return;
    }
    const rowHeight = Math.max(...firstRow.map((i) => i.getBoundingClientRect().bottom)) - top;
    list.classList.add("ol-clip");
    box.style.maxHeight = `${rowHeight}px`;
    const label = list.dataset.olLabel;
    const text = moreText(hidden, label);
    button.hidden = false;
    if (list.hasAttribute("data-ol-bare")) {
        button.textContent = `+${hidden}`;
        button.setAttribute("aria-label", text);
        const last = firstRow[firstRow.length - 1];
        button.style.left = `${last.offsetLeft + last.offsetWidth + 6}px`;
    } else {
        button.textContent = text;
    }
    button.onclick = () => {
        const open = list.classList.toggle("ol-open");
        box.style.maxHeight = open ? "" : `${rowHeight}px`;
        button.textContent = open ? "show fewer" : list.hasAttribute("data-ol-bare") ? `+${hidden}` : text;
    };
}

// Wires every one-line list inside the container, once each.
export function wireOneLineLists(container: HTMLElement): void {
    for (const list of container.querySelectorAll<HTMLElement>("[data-one-line]")) {
        if (wired.has(list)) continue;
        wired.add(list);
        measure(list);
        if (typeof ResizeObserver !== "undefined") {
            let width = list.getBoundingClientRect().width;
            new ResizeObserver(() => {
                const now = list.getBoundingClientRect().width;
                if (now !== width) {
                    width = now;
                    measure(list);
                }
            }).observe(list);
        }
    }
}
