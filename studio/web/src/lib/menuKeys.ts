// The keyboard of a menu (an element with role "menu"): opening it puts the focus on its first
// item; Up and Down move between the items and wrap, Home and End go to the first and the last;
// Escape closes it and gives the focus back to what opened it; Enter and Space choose the item
// (a button chooses itself), and choosing one gives the focus back to the opener too.
const ITEMS = '[role="menuitem"], [role="menuitemcheckbox"], [role="menuitemradio"]';

export function menuKeys(node: HTMLElement, onClose?: () => void) {
    let close = onClose;
    const opener = document.activeElement instanceof HTMLElement && !node.contains(document.activeElement) ? document.activeElement : null;
    const items = () => [...node.querySelectorAll<HTMLElement>(ITEMS)].filter((i) => !(i as HTMLButtonElement).disabled);
    items()[0]?.focus();
    function key(e: KeyboardEvent) {
        const list = items();
        const at = list.indexOf(document.activeElement as HTMLElement);
        let next: number;
        switch (e.key) {
            case "ArrowDown":
                next = at < 0 ? 0 : (at + 1) % list.length;
                break;
            case "ArrowUp":
                next = at <= 0 ? list.length - 1 : at - 1;
                break;
            case "Home":
                next = 0;
                break;
            case "End":
                next = list.length - 1;
                break;
            case "Escape":
                e.preventDefault();
                e.stopPropagation();
                close?.();
                if (opener?.isConnected) opener.focus();
                return;
            case "Enter":
            case " ":
                if (at >= 0 && list[at].tagName !== "BUTTON") {
                    e.preventDefault();
                    list[at].click();
                }
                return;
            default:
                return;
        }
        e.preventDefault();
        list[next]?.focus();
    }
    // Choosing an item gives the focus back to the opener first (the page's handlers of the item
    // run after this listener): a dialog the item opens then returns the focus there, not to an
    // item that left with the menu.
    function chose(e: MouseEvent) {
        const item = e.target instanceof Element ? e.target.closest<HTMLElement>(ITEMS) : null;
        if (item && node.contains(item) && !(item as HTMLButtonElement).disabled && opener?.isConnected) opener.focus();
    }
    node.addEventListener("keydown", key);
    node.addEventListener("click", chose);
    return {
        update(f?: () => void) {
            close = f;
        },
        destroy() {
            node.removeEventListener("keydown", key);
            node.removeEventListener("click", chose);
        },
    };
}
