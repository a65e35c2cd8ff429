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
        const search = screen.getByRole("searchbox", { name: "Search components" }) as HTMLInputElement;
        await fireEvent.input(search, { target: { value: "pay" } });
        expect(screen.getByRole("option").textContent).toContain("Payments");
        await fireEvent.keyDown(search, { key: "Escape" });
        expect(search.value).toBe("");
        expect(screen.queryByRole("option")).toBeNull();
        expect(outside).toBe(0);
        window.removeEventListener("keydown", onKey);
    });

    it("an empty map outside a scan invites a scan", () => {
        focusedProject.set("/p/shop");
        mapLoaded.set(true);
        render(ComponentMap);
        expect(screen.getByText(/Scan your code and its components appear here/)).toBeTruthy();
        expect(screen.getByRole("link", { name: "Scan shop →" })).toBeTruthy();
    });
});
