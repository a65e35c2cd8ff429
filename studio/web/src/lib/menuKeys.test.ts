// A menu's keyboard: arrows, Home and End move the focus, Escape closes and hands it back.
import { afterEach, describe, expect, it } from "vitest";
import { menuKeys } from "./menuKeys";

afterEach(() => (document.body.innerHTML = ""));

function menu() {
    document.body.innerHTML = `<button id="opener">Menu</button>
        <div role="menu"><button role="menuitem">One</button><button role="menuitem" disabled>Off</button>
        <button role="menuitem">Two</button><a role="menuitem" href="#x">Three</a></div>`;
    const opener = document.getElementById("opener") as HTMLButtonElement;
    opener.focus();
    const node = document.querySelector<HTMLElement>('[role="menu"]')!;
    let closed = 0;
    const action = menuKeys(node, () => closed++);
    const press = (key: string) => (document.activeElement ?? node).dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
    return { opener, action, press, closed: () => closed, focused: () => document.activeElement?.textContent };
}

describe("menu keys", () => {
    it.each([
        [[], "One"],
        [["ArrowDown"], "Two"],
        [["ArrowDown", "ArrowDown"], "Three"],
        [["ArrowDown", "ArrowDown", "ArrowDown"], "One"],
        [["ArrowUp"], "Three"],
        [["End"], "Three"],
        [["End", "Home"], "One"],
    ])("%j focuses %s, skipping the disabled item", (keys, want) => {
        const m = menu();
        for (const k of keys) m.press(k);
        expect(m.focused()).toBe(want);
        m.action.destroy();
    });

    it("choosing an item gives the focus back to the button before the item's own handler runs", () => {
        const m = menu();
        // The page's handlers are delegated to the document, as Svelte attaches them.
        let at: Element | null = null;
        const onClick = () => (at = document.activeElement);
        document.addEventListener("click", onClick);
        m.press("ArrowDown");
        (document.activeElement as HTMLElement).click();
        document.removeEventListener("click", onClick);
        expect(at).toBe(m.opener);
        m.action.destroy();
    });

    it("Escape closes the menu and gives the focus back to its button", () => {
        const m = menu();
        m.press("ArrowDown");
        m.press("Escape");
        expect(m.closed()).toBe(1);
        expect(document.activeElement).toBe(m.opener);
    });

    it("Enter on a link item chooses it", () => {
        const m = menu();
        let chosen = 0;
        document.querySelector("a")!.addEventListener("click", (e) => {
            e.preventDefault();
            chosen++;
        });
        m.press("End");
        m.press("Enter");
        expect(chosen).toBe(1);
    });
});
