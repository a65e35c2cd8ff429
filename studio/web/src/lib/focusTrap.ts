// Focus traps for dialogs: stacked, only the newest handles keys (in the capture phase).
const FOCUSABLE = "a[href], button, input, select, textarea, [tabindex]";

export function focusables(root: HTMLElement): HTMLElement[] {
    return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => {
        if (el.getAttribute("tabindex") === "-1") return false;
        if ((el as HTMLButtonElement).disabled) return false;
        if (el.closest("[hidden], [inert]")) return false;
        return true;
    });
}

const stack: HTMLElement[] = [];

export function trapFocus(root: HTMLElement, onEscape: () => void): () => void {
    const before = document.activeElement as HTMLElement | null;
    stack.push(root);
    if (!root.contains(document.activeElement)) focusables(root)[0]?.focus();
    const onKey = (e: KeyboardEvent) => {
        if (stack[stack.length - 1] !== root) return;
        if (e.key === "Escape") {
            e.preventDefault();
            e.stopPropagation();
            onEscape();
            return;
        }
        if (e.key !== "Tab") return;
        const items = focusables(root);
        if (items.length === 0) return;
        const first = items[0];
        const last = items[items.length - 1];
        const active = document.activeElement as HTMLElement | null;
        if (!active || !root.contains(active)) {
            e.preventDefault();
            first.focus();
        } else if (!e.shiftKey && active === last) {
            e.preventDefault();
            first.focus();
        } else if (e.shiftKey && active === first) {
            e.preventDefault();
            last.focus();
        }
    };
    document.addEventListener("keydown", onKey, true);
    return () => {
        document.removeEventListener("keydown", onKey, true);
        const at = stack.indexOf(root);
        if (at >= 0) stack.splice(at, 1);
        if (before && before !== document.body && document.contains(before)) before.focus();
    };
}

// Svelte action form.
export function focusTrap(node: HTMLElement, onEscape: () => void) {
    let escape = onEscape;
    const release = trapFocus(node, () => escape());
    return {
        update(next: () => void) {
            escape = next;
        },
        destroy: release,
    };
}
