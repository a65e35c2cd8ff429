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

// The control a closed dialog waits to give the focus back to once it is enabled again.
let awaitingReturn: HTMLElement | null = null;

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
    awaitingReturn = to;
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
        if (awaitingReturn === to) awaitingReturn = null;
        scheduleSettle();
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

// ---- a dropped focus ------------------------------------------------------------------------
// An action may take away the control that had the focus: a finding that leaves the queue, a
// step whose run starts, a dialog that closes onto another screen. The browser then leaves the
// focus on the page's body and a screen reader loses its place. The page watches for that and
// lands the focus on what replaced the control, when the action marked it (`armLanding`, and
// `landing` on the element), else on the newest dialog's heading, else on the screen's heading:
// never on a control, which could undo the step at a second press. A control that only went
// disabled while its action runs gets the focus back when it is enabled again.

// How long after the focus dropped the page looks for where to land it (the next screen may
// still be reading), and how long a landing the action marked may take over the screen's
// heading the focus went to meanwhile.
export const LANDING_WAIT_MS = 10000;
const TAKE_OVER_MS = 2000;

let dropped: { el: HTMLElement; at: number } | null = null;
let onHeading: { el: HTMLElement; at: number } | null = null;
let armed: { key: string; until: number } | null = null;
const landings = new Map<HTMLElement, string>();

// The action about to run names the element (`landing` of the same key) that replaces its control.
export function armLanding(key: string): void {
    armed = { key, until: Date.now() + LANDING_WAIT_MS };
}

// Svelte action: this element replaces the control of the action that armed `key`.
export function landing(node: HTMLElement, key: string) {
    landings.set(node, key);
    scheduleSettle();
    return {
        update(next: string) {
            landings.set(node, next);
            scheduleSettle();
        },
        destroy() {
            landings.delete(node);
        },
    };
}

const shown = (el: HTMLElement) => el.isConnected && el.getClientRects().length > 0 && !el.closest("[inert]");
const inScope = (el: HTMLElement) => {
    const top = stack[stack.length - 1];
    return top ? top.contains(el) : !el.closest('[aria-modal="true"]');
};

function markedLanding(): HTMLElement | null {
    if (!armed || armed.until < Date.now()) return null;
    const key = armed.key;
    const found = [...landings].filter(([el, k]) => k === key && shown(el) && inScope(el)).map(([el]) => el);
    return found[found.length - 1] ?? null;
}

function screenHeading(): HTMLElement | null {
    const top = stack[stack.length - 1];
    const among = top
        ? [...top.querySelectorAll<HTMLElement>("h1, h2")]
        : [...document.querySelectorAll<HTMLElement>("main h1"), ...document.querySelectorAll<HTMLElement>("h1")];
    return among.find((h) => shown(h) && inScope(h)) ?? null;
}

function focusOn(el: HTMLElement) {
    if (!takesFocus(el) && !el.hasAttribute("tabindex")) el.tabIndex = -1;
    el.focus();
}

function settle() {
    const at = document.activeElement;
    const free = !at || at === document.body;
    const now = Date.now();
    if (dropped) {
        if (!free || now - dropped.at > LANDING_WAIT_MS) {
            dropped = null;
            return;
        }
        const was = dropped.el;
        if (was.isConnected) {
            // Disabled while its action runs: back to it once it is enabled, unless it goes.
            if (!(was as HTMLButtonElement).disabled) {
                dropped = null;
                was.focus();
            }
            return;
        }
        if (awaitingReturn?.isConnected) return;
        const marked = markedLanding();
        const target = marked ?? screenHeading();
        if (!target) return;
        dropped = null;
        focusOn(target);
        if (marked) armed = null;
        else onHeading = { el: target, at: now };
        return;
    }
    if (onHeading) {
        if (at !== onHeading.el || now - onHeading.at > TAKE_OVER_MS) {
            onHeading = null;
            return;
        }
        const marked = markedLanding();
        if (!marked) return;
        onHeading = null;
        armed = null;
        focusOn(marked);
    }
}

let settling = false;
function scheduleSettle() {
    if (settling || (!dropped && !onHeading)) return;
    settling = true;
    setTimeout(() => {
        settling = false;
        settle();
    }, 0);
}

let watching = false;

// Installed once, when the page mounts.
export function watchDroppedFocus(): void {
    if (watching || typeof document === "undefined") return;
    watching = true;
    document.addEventListener("focusin", (e) => {
        dropped = null;
        if (onHeading && e.target !== onHeading.el) onHeading = null;
    });
    document.addEventListener("focusout", (e) => {
        if (e.relatedTarget) return;
        const el = e.target as HTMLElement;
        // Removed, or disabled while its action runs: the browser moves the focus to the body
        // (a click beside the control does too, and leaves it in the page and enabled).
        setTimeout(() => {
            const at = document.activeElement;
            if ((at && at !== document.body) || (el.isConnected && !(el as HTMLButtonElement).disabled)) return;
            dropped = { el, at: Date.now() };
            onHeading = null;
            settle();
        }, 0);
    });
    new MutationObserver(scheduleSettle).observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["disabled"] });
}
