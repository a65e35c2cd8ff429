// While open, a click outside the element or the Escape key calls onClose, told which.
export interface ClickOutside {
    open: boolean;
    onClose: (by: "click" | "escape") => void;
}

export function clickOutside(node: HTMLElement, params: ClickOutside) {
    let p = params;
    const onClick = (e: MouseEvent) => {
        if (p.open && e.target instanceof Node && !node.contains(e.target)) p.onClose("click");
    };
    const onKey = (e: KeyboardEvent) => {
        if (p.open && e.key === "Escape") p.onClose("escape");
    };
    document.addEventListener("click", onClick, true);
    document.addEventListener("keydown", onKey);
    return {
        update(next: ClickOutside) {
            p = next;
        },
        destroy() {
            document.removeEventListener("click", onClick, true);
            document.removeEventListener("keydown", onKey);
        },
    };
}
