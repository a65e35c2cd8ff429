import { fireEvent, render, screen, within } from "@testing-library/svelte";
import { afterEach, describe, expect, it } from "vitest";
import { mapLoaded, mappedComponents } from "../lib/components";
import { useTransport } from "../lib/transport";
import { focusedProject } from "../lib/workspace";
import { componentRecord, fakeProgram, fakeTransport, flush } from "../testing/fakes";
import FigureCards from "./project/FigureCards.svelte";
import ProjectScreen from "./project/ProjectScreen.svelte";

afterEach(() => {
    useTransport(null);
    focusedProject.set(null);
    mappedComponents.set([]);
    mapLoaded.set(false);
});

describe("the project screen", () => {
    it("a sync answering local-work asks before replacing; No leaves the local work untouched", async () => {
        const p = fakeProgram({
            project_server_status: () => ({ pending: 0 }),
            project_sync: () => ({ outcome: "local-work" }),
            project_in_git: () => true,
        });
        useTransport(fakeTransport(p));
        focusedProject.set("/w/shop");
        mapLoaded.set(true);
        mappedComponents.set([componentRecord({ key: "cart", name: "Cart", rank: 1 })]);
        render(ProjectScreen);
        await flush();
        await fireEvent.click(screen.getByRole("button", { name: "Project menu" }));
        await fireEvent.click(await screen.findByRole("menuitem", { name: "Sync project" }));
        const ask = await screen.findByRole("region", { name: "Newer snapshot" });
        expect(ask.textContent).toContain("Replace your local model work with the latest snapshot from the model server?");
        await fireEvent.click(screen.getByRole("button", { name: "No" }));
        expect(screen.queryByRole("region", { name: "Newer snapshot" })).toBeNull();
        expect(p.calls.filter((c) => c.name === "project_sync").map((c) => c.args)).toEqual([{ repoDir: "/w/shop", replaceLocal: false }]);
    });

    it("a folder that is not in git offers a git command quoted for the shell", async () => {
        const p = fakeProgram({ project_in_git: () => false });
        useTransport(fakeTransport(p));
        focusedProject.set("/w/it's mine");
        mapLoaded.set(true);
        mappedComponents.set([componentRecord({ key: "cart", name: "Cart" })]);
        render(ProjectScreen);
        const field = (await screen.findByRole("textbox", { name: "Command that sets up git in this folder" })) as HTMLInputElement;
        expect(field.value).toBe("cd '/w/it'\\''s mine' && git init");
    });

    it.each([
        ["Escape", () => fireEvent.keyDown(document.activeElement!, { key: "Escape" })],
        ["its close button", () => fireEvent.click(screen.getByRole("button", { name: "Close" }))],
    ])("the custom component dialog opens in its text area and, closed by %s, gives the focus back to Add…", async (_, close) => {
        useTransport(fakeTransport(fakeProgram({ project_in_git: () => true })));
        focusedProject.set("/w/shop");
        mapLoaded.set(true);
        mappedComponents.set([componentRecord({ key: "cart", name: "Cart", rank: 1 })]);
        render(ProjectScreen);
        await flush();
        const add = screen.getByRole("button", { name: "Add…" });
        add.focus();
        await fireEvent.click(add);
        const dialog = await screen.findByRole("dialog", { name: "Custom component" });
        await flush();
        expect(document.activeElement).toBe(within(dialog).getByRole("textbox", { name: "Describe the component" }));
        await close();
        await flush();
        expect(screen.queryByRole("dialog")).toBeNull();
        expect(document.activeElement).toBe(add);
    });

    it("the map counts the files the scan drift lists as not on the map", async () => {
        const p = fakeProgram({
            project_in_git: () => true,
            loops_scan_drift: () => ({ files: ["src/pay.ts", "src/refund.ts"], components: [], note: "two new files" }),
        });
        useTransport(fakeTransport(p));
        focusedProject.set("/w/shop");
        mapLoaded.set(true);
        mappedComponents.set([componentRecord({ key: "cart", name: "Cart", rank: 1 })]);
        render(ProjectScreen);
        expect(await screen.findByText("2 files not on the map")).toBeTruthy();
    });
});

describe("the figure cards", () => {
    const card = (figure: number, of: number | null, unit: string) => ({
        title: "Misbehavior",
        figure,
        of,
        unit,
        captions: [],
        segments: [],
        blocks: true,
        alarm: false,
    });
    it.each([
        [card(0, 0, "open"), "0 of 0 open"],
        [card(1, 1, "open"), "1 of 1 open"],
        [card(3, 4, ""), "3 of 4"],
        [card(7, null, ""), "7"],
    ])("the figure and its whole read apart: %#", (c, text) => {
        render(FigureCards, { cards: [c] });
        const figure = screen.getByRole("region", { name: "Misbehavior" }).querySelector(".figure-n");
        expect(figure?.textContent?.replace(/\s+/g, " ").trim()).toBe(text);
    });
});
