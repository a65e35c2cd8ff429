// A dialog's backdrop closes it on a single click that began on the backdrop itself: the second
// click of a double-click whose first click opened the dialog lands on the backdrop, and so does
// the end of a drag that began inside the card (a text selected past its edge); neither closes it.
// Escape, the close button and one click beside the card still do.
export function closesOnBackdrop(
    pressedOnBackdrop: boolean,
    click: { target: EventTarget | null; currentTarget: EventTarget | null; detail: number },
): boolean {
    return pressedOnBackdrop && click.target === click.currentTarget && click.detail === 1;
}

// The action on the backdrop element: `use:backdrop={close}`. A backdrop that is a button also
// closes on a click without a pointer (detail 0: pressed by assistive technology), which no
// double-click makes.
export function backdrop(node: HTMLElement, close: () => void) {
    let onClose = close;
    let pressed = false;
    const down = (e: PointerEvent) => {
        pressed = e.target === node;
    };
    const click = (e: MouseEvent) => {
        const closing = closesOnBackdrop(pressed, e) || (node instanceof HTMLButtonElement && e.detail === 0);
        pressed = false;
        if (closing) onClose();
    };
    node.addEventListener("pointerdown", down);
    node.addEventListener("click", click);
    return {
        update(next: () => void) {
            onClose = next;
        },
        destroy() {
            node.removeEventListener("pointerdown", down);
            node.removeEventListener("click", click);
        },
    };
}
