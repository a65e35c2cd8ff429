import { fireEvent, render, screen } from "@testing-library/svelte";
import { createRawSnippet } from "svelte";
import { get } from "svelte/store";
import { describe, expect, it } from "vitest";
import { fakeProgram, flush } from "../testing/fakes";
import { focusOrigin, trapFocus } from "../lib/focusTrap";
import { findingsLoad, openFindingsFile, openedFindings, useFindingsClient, closeFindingsFile } from "../lib/findings";
import { memory } from "../lib/router";
import Dialog from "./Dialog.svelte";
import DefinitionRow from "./shared/DefinitionRow.svelte";

const body = createRawSnippet(() => ({ render: () => "<p>the body</p>" }));

describe("DefinitionRow", () => {
    it("a click on the line toggles, except a click that ends a text selection or hits a control", async () => {
        const { container } = render(DefinitionRow, { name: "NoLoss", children: body, onCheck: () => {} });
        const line = container.querySelector(".dr-line") as HTMLElement;
        await fireEvent.click(line);
        expect(screen.getByText("the body")).toBeTruthy();
        await fireEvent.click(line);
        expect(screen.queryByText("the body")).toBeNull();

        line.querySelector(".dr-name")!.textContent = "NoLoss";
        const range = document.createRange();
        range.selectNodeContents(line.querySelector(".dr-name")!);
        getSelection()!.removeAllRanges();
        getSelection()!.addRange(range);
        await fireEvent.click(line);
        expect(screen.queryByText("the body")).toBeNull();
        getSelection()!.removeAllRanges();

        await fireEvent.click(screen.getByRole("button", { name: "Check" }));
        expect(screen.queryByText("the body")).toBeNull();
    });
});

describe("a dialog's backdrop", () => {
    // Where the press went down (none: a click without one), where the click landed, its detail.
    it.each([
        ["one click beside the card closes it", "backdrop", "backdrop", 1, 1],
        ["the second click of a double-click keeps it", "backdrop", "backdrop", 2, 0],
        ["a drag from the card let go beside it keeps it", "card", "backdrop", 1, 0],
        ["a click on the card keeps it", "card", "card", 1, 0],
        ["a click no press began keeps it", null, "backdrop", 1, 0],
    ])("%s", async (_case, down, up, detail, closes) => {
        let closed = 0;
        render(Dialog, { title: "Dismiss this bug?", onclose: () => closed++ });
        const at = { backdrop: document.querySelector(".dlg-backdrop")!, card: document.querySelector(".dlg")! };
        if (down) await fireEvent.pointerDown(at[down as keyof typeof at]);
        await fireEvent.click(at[up as keyof typeof at], { detail });
        expect(closed).toBe(closes);
    });
});

describe("focus trap", () => {
    it("focuses the first control, wraps Tab both ways, only the newest handles keys, restores the focus", () => {
        document.body.innerHTML = `<button id="outside">o</button>
            <div id="a"><button id="a1">1</button><button id="off" disabled>x</button><div hidden><button>h</button></div>
            <span tabindex="-1">n</span><a id="a2" href="#x">2</a></div>
            <div id="b"><input id="b1" /></div>`;
        const outside = document.getElementById("outside")!;
        outside.focus();
        let escA = 0;
        let escB = 0;
        const releaseA = trapFocus(document.getElementById("a")!, () => escA++);
        expect(document.activeElement?.id).toBe("a1");
        document.getElementById("a2")!.focus();
        document.dispatchEvent(new KeyboardEvent("keydown", { key: "Tab", bubbles: true, cancelable: true }));
        expect(document.activeElement?.id).toBe("a1");
        document.dispatchEvent(new KeyboardEvent("keydown", { key: "Tab", shiftKey: true, bubbles: true, cancelable: true }));
        expect(document.activeElement?.id).toBe("a2");
        const releaseB = trapFocus(document.getElementById("b")!, () => escB++);
        document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
        expect([escA, escB]).toEqual([0, 1]);
        releaseB();
        document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
        expect([escA, escB]).toEqual([1, 1]);
        releaseA();
        expect(document.activeElement?.id).toBe("outside");
    });
});

describe("focus given back when a dialog closes", () => {
    const page = () => {
        document.body.innerHTML = `<button id="opener">Add…</button><button id="other">o</button>
            <div id="d"><button id="close">×</button><textarea id="field"></textarea><button id="ok" autofocus>OK</button></div>`;
        const el = (id: string) => document.getElementById(id) as HTMLButtonElement;
        el("opener").focus();
        return el;
    };
    const settled = () => new Promise((r) => setTimeout(r, 0));

    it.each([
        // The dialog's field took the focus while it mounted; the origin was taken before.
        [
            "its field took the focus first",
            (el: (id: string) => HTMLElement) => {
                const origin = focusOrigin();
                el("field").focus();
                return trapFocus(el("d"), () => {}, origin);
            },
            "field",
            "opener",
        ],
        ["nothing of it has the focus", (el: (id: string) => HTMLElement) => trapFocus(el("d"), () => {}), "ok", "opener"],
        [
            "the user moved the focus out after it closed",
            (el: (id: string) => HTMLElement) => {
                const release = trapFocus(el("d"), () => {});
                return () => {
                    el("other").focus();
                    release();
                };
            },
            "ok",
            "other",
        ],
    ])("%s", async (_, open, inside, after) => {
        const el = page();
        const release = open(el);
        expect(document.activeElement?.id).toBe(inside);
        release();
        await settled();
        expect(document.activeElement?.id).toBe(after);
    });

    it("a button disabled while its dialog was open gets the focus back once enabled", async () => {
        const el = page();
        const release = trapFocus(el("d"), () => {});
        (el("opener") as HTMLButtonElement).disabled = true;
        el("d").remove();
        release();
        expect(document.activeElement).toBe(document.body);
        (el("opener") as HTMLButtonElement).disabled = false;
        await settled();
        expect(document.activeElement?.id).toBe("opener");
    });
});

describe("findings files", () => {
    it("opens a file, routes to it and closes back to where it was opened from", async () => {
        const p = fakeProgram({
            imports_open: (a: any) =>
                a.name === "empty.json"
                    ? { bundle: null }
                    : a.name === "bad.json"
                      ? Promise.reject({ error: "Error: unreadable file" })
                      : { component: { name: "Cart" }, exportedAt: 1700000000, studioVersion: "0.3.0", bundle: { bugs: [] } },
        });
        useFindingsClient(p.api);
        location.hash = "#component/cart";
        memory.record("#component/cart", "#findings/f.json");
        await openFindingsFile("/p/shop", "f.json");
        expect(get(openedFindings)?.name).toBe("f.json");
        expect(get(findingsLoad)).toBeNull();
        expect(location.hash).toBe("#findings/f.json");
        closeFindingsFile("/p/shop");
        expect(get(openedFindings)).toBeNull();
        expect(location.hash).toBe("#component/cart");

        await openFindingsFile("/p/shop", "empty.json");
        expect(get(findingsLoad)).toEqual({ name: "empty.json", error: "That imported file has no report to show." });
        await openFindingsFile("/p/shop", "bad.json");
        expect(get(findingsLoad)).toEqual({ name: "bad.json", error: "unreadable file" });
        await flush();
    });

    it.each<[string, unknown, unknown]>([
        [
            "its texts",
            { key: "cart", name: "Cart", description: "Keeps the cart.", paths: ["src/cart.ts"], proofsDue: 2 },
            { key: "cart", name: "Cart", description: "Keeps the cart." },
        ],
        ["no member of another kind", { key: "cart", name: 7, description: null }, { key: "cart" }],
        ["nothing that is not a record", "Cart", null],
        ["nothing from a list", [{ name: "Cart" }], null],
    ])("takes from the exported component %s", async (_, component, kept) => {
        const p = fakeProgram({ imports_open: () => ({ component, exportedAt: 1700000000, bundle: { bugs: [] } }) });
        useFindingsClient(p.api);
        await openFindingsFile("/p/shop", "f.json");
        expect(get(openedFindings)?.component).toEqual(kept);
        closeFindingsFile("/p/shop");
    });
});
