// Focus traps for dialogs: stacked, only the newest handles keys (in the capture phase).
const FOCUSABLE = "a[href], button, input, select, textarea, [tabindex]";

const takesFocus = (el: HTMLElement) =>
    el.matches(FOCUSABLE) && el.getAttribute("tabindex") !== "-1" && !(el as HTMLButtonElement).disabled && !el.closest("[hidden], [inert]");

export function focusables(root: HTMLElement): HTMLElement[] {
    return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(takesFocus);
}

const stack: HTMLElement[] = [];

const focusLost = () => {
    const at = document.activeElement;
    return !at || at === document.body;
};

// A step of a dialog that replaces the controls the focus was on (a wizard's next step, a form
// that follows the one sent): the focus, which went to the page with them, goes to the step's
// own control (`node` itself when it takes the focus, else its first), or to its heading, as
// long as the step is inside the newest trap. Anywhere else it leaves the focus alone.
export function stepFocus(node: HTMLElement) {
    queueMicrotask(() => {
        const top = stack[stack.length - 1];
        if (!node.isConnected || !top?.contains(node) || !focusLost()) return;
        const target = takesFocus(node) ? node : focusables(node)[0];
        if (target) return target.focus();
        const heading = node.querySelector<HTMLElement>("h1, h2, h3, h4");
        if (!heading) return;
        heading.tabIndex = -1;
        heading.focus();
    });
}

// How long a control that is disabled when its dialog closes (a button that waits for the
// dialog's answer) is watched for getting the focus back once it is enabled again.
export const RETURN_WAIT_MS = 10000;

// The element that has the focus now: what a dialog gives it back to. Taken when the dialog's
// component is created, before a field of its own takes the focus while it mounts.
export function focusOrigin(): HTMLElement | null {
    if (typeof document === "undefined") return null;
    const at = document.activeElement;
    return at instanceof HTMLElement && at !== document.body ? at : null;
}

// Gives the focus back to `to` if it is still in the page and nothing outside the closed dialog
// took the focus since; a disabled control gets it once it is enabled again.
function giveBack(to: HTMLElement | null, root: HTMLElement) {
    if (!to || to === document.body || !to.isConnected) return;
    const free = () => {
        const at = document.activeElement;
        return !at || at === document.body || root.contains(at);
    };
    if (!free()) return;
    to.focus();
    if (document.activeElement === to || !(to as HTMLButtonElement).disabled) return;
    const watch = new MutationObserver(() => {
        if (!to.isConnected || !free()) return stop();
        if ((to as HTMLButtonElement).disabled) return;
        to.focus();
        stop();
    });
    const timer = setTimeout(() => stop(), RETURN_WAIT_MS);
    function stop() {
        watch.disconnect();
        clearTimeout(timer);
    }
    watch.observe(to, { attributes: true, attributeFilter: ["disabled"] });
}

// `returnTo`: the element to give the focus back to on release; by default the one focused now.
export function trapFocus(root: HTMLElement, onEscape: () => void, returnTo: HTMLElement | null = focusOrigin()): () => void {
    const before = returnTo && !root.contains(returnTo) ? returnTo : null;
    stack.push(root);
    if (!root.contains(document.activeElement)) {
        // A control the dialog marks to start on (autofocus) goes first.
        const items = focusables(root);
        (items.find((el) => el.hasAttribute("autofocus")) ?? items[0])?.focus();
    }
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
        giveBack(before, root);
    };
}

// Svelte action form: the close action, or it with the element to return to (`focusOrigin()`
// taken in the dialog component's script, which runs before its children mount).
export type TrapParams = (() => void) | { close: () => void; returnTo: HTMLElement | null };
const closeOf = (p: TrapParams) => (typeof p === "function" ? p : p.close);

export function focusTrap(node: HTMLElement, params: TrapParams) {
    let escape = closeOf(params);
    const release = trapFocus(node, () => escape(), typeof params === "function" ? focusOrigin() : params.returnTo);
    return {
        update(next: TrapParams) {
            escape = closeOf(next);
        },
        destroy: release,
    };
}
