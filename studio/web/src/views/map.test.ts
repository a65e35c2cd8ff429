import { fireEvent, render, screen } from "@testing-library/svelte";
import { componentRecord } from "../testing/fakes";
import { afterEach, describe, expect, it } from "vitest";
import { mapLoaded, mappedComponents } from "../lib/components";
import { focusedProject } from "../lib/workspace";
import ComponentMap from "./project/ComponentMap.svelte";

afterEach(() => {
    mappedComponents.set([]);
    mapLoaded.set(false);
    focusedProject.set(null);
});

describe("the component map", () => {
    it("Escape in the search field clears it and closes nothing else", async () => {
        focusedProject.set("/p");
        mapLoaded.set(true);
        mappedComponents.set([componentRecord({ key: "cart", name: "Cart", rank: 1 }), componentRecord({ key: "pay", name: "Payments", rank: 2 })]);
        let outside = 0;
        const onKey = () => outside++;
        window.addEventListener("keydown", onKey);
        render(ComponentMap);
        const search = screen.getByRole("combobox", { name: "Search components" }) as HTMLInputElement;
        await fireEvent.input(search, { target: { value: "pay" } });
        expect(screen.getByRole("option").textContent).toContain("Payments");
        await fireEvent.keyDown(search, { key: "Escape" });
        expect(search.value).toBe("");
        expect(screen.queryByRole("option")).toBeNull();
        expect(outside).toBe(0);
        window.removeEventListener("keydown", onKey);
    });

    // One interactive element per result: the box holds the focus and the keys, the options
    // hold no button of their own, and the rows that say how many matched are not options.
    const many = ["Cart", "Catalog", "Checkout", "Coupons", "Currency", "Customers", "Claims", "Credits", "Carriers", "Channels"];
    it.each([
        ["one match", "pay", ["Payments"], null],
        ["no match", "zzz", [], "No component matches."],
        ["more than eight", "c", [...many].sort().slice(0, 8), "and 2 more"],
    ])("the results for %s", async (_, typed, names, note) => {
        focusedProject.set("/p");
        mapLoaded.set(true);
        mappedComponents.set([
            componentRecord({ key: "pay", name: "Payments", rank: 1 }),
            ...many.map((name, i) => componentRecord({ key: name.toLowerCase(), name, rank: i + 2 })),
        ]);
        render(ComponentMap);
        const search = screen.getByRole("combobox", { name: "Search components" }) as HTMLInputElement;
        await fireEvent.input(search, { target: { value: typed } });
        const options = screen.queryAllByRole("option");
        expect(options.map((o) => o.textContent?.trim())).toEqual(names);
        for (const o of options) expect(o.querySelector("button, a, input, [tabindex='0']")).toBeNull();
        if (note) {
            const row = screen.getByText(note);
            expect(row.closest("[role=listbox], [role=option]")).toBeNull();
        }
        expect(search.getAttribute("aria-expanded")).toBe(String(names.length > 0));
    });

    it("Up and Down move the active result from the box and Enter picks it", async () => {
        // jsdom lays nothing out; the pick scrolls the card into view.
        Element.prototype.scrollIntoView ??= () => {};
        focusedProject.set("/p");
        mapLoaded.set(true);
        mappedComponents.set([
            componentRecord({ key: "cart", name: "Cart", rank: 1 }),
            componentRecord({ key: "checkout", name: "Checkout", rank: 2 }),
            componentRecord({ key: "coupons", name: "Coupons", rank: 3 }),
        ]);
        render(ComponentMap);
        const search = screen.getByRole("combobox", { name: "Search components" }) as HTMLInputElement;
        await fireEvent.input(search, { target: { value: "c" } });
        const active = () => document.getElementById(search.getAttribute("aria-activedescendant") ?? "")?.textContent?.trim();
        const selected = () => screen.getAllByRole("option", { selected: true }).map((o) => o.textContent?.trim());
        expect([active(), selected()]).toEqual(["Cart", ["Cart"]]);
        await fireEvent.keyDown(search, { key: "ArrowDown" });
        await fireEvent.keyDown(search, { key: "ArrowDown" });
        await fireEvent.keyDown(search, { key: "ArrowDown" });
        expect([active(), selected()]).toEqual(["Coupons", ["Coupons"]]);
        await fireEvent.keyDown(search, { key: "ArrowUp" });
        expect(active()).toBe("Checkout");
        await fireEvent.keyDown(search, { key: "Enter" });
        expect(search.value).toBe("");
        expect(screen.queryByRole("listbox")).toBeNull();
    });

    it("an empty map outside a scan invites a scan", () => {
        focusedProject.set("/p/shop");
        mapLoaded.set(true);
        render(ComponentMap);
        expect(screen.getByText(/Scan your code and its components appear here/)).toBeTruthy();
        expect(screen.getByRole("link", { name: "Scan shop →" })).toBeTruthy();
    });
});
