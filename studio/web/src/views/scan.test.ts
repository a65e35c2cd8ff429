import { render, screen, within } from "@testing-library/svelte";
import { afterEach, describe, expect, it } from "vitest";
import { mappedComponents, setScopeProject, useComponentClient } from "../lib/components";
import { resetTaskStores, tasks, type Task } from "../lib/tasks";
import { useTransport } from "../lib/transport";
import { focusedProject } from "../lib/workspace";
import { componentRecord, fakeProgram, fakeTransport, flush, taskRecord } from "../testing/fakes";
import DiscoveryStrip from "./scan/DiscoveryStrip.svelte";
import ScanScreen from "./scan/ScanScreen.svelte";

const scan = (status: Task["status"]): Task =>
    taskRecord({ id: 9, kind: "survey", tool: "loops", component: "__new__", stage: "survey", repoDir: "/w/shop", status, startedAt: Date.now() - 4000 });

afterEach(() => {
    useTransport(null);
    setScopeProject(null);
    focusedProject.set(null);
    mappedComponents.set([]);
    resetTaskStores();
});

describe("the scan screen", () => {
    it("a finished scan counts the components of the map written at its end, not the one read before it", async () => {
        // As the served demo answers: no map while the scan reads, the new map once it has ended.
        let written = false;
        const p = fakeProgram({
            component_map: () =>
                written
                    ? {
                          exists: true,
                          components: [
                              { key: "cart", name: "Cart" },
                              { key: "pay", name: "Payments" },
                          ],
                      }
                    : { exists: false },
            components_list: { components: [] },
            scan_scope_get: { revision: 1, folders: [], areas: [], rules: {}, run: { state: "idle", withdrawable: [] }, canStart: false },
        });
        useTransport(fakeTransport(p));
        useComponentClient(p.api);
        focusedProject.set("/w/shop");
        setScopeProject("/w/shop");
        tasks.set([scan("running")]);
        render(ScanScreen);
        await flush();
        written = true;
        tasks.set([scan("done")]);
        await screen.findByRole("heading", { name: "Scan complete" });
        expect(screen.queryByText(/0 components found/)).toBeNull();
        expect(await screen.findByText("2 components found")).toBeTruthy();
    });
});

describe("the discovery strip", () => {
    // The program registers a discovery run without a component; the key it finds is in the route
    // the run returns to.
    const discovery = (given: Partial<Task>): Task =>
        taskRecord({ id: 12, kind: "discovery", tool: "loops", repoDir: "/w/shop", status: "running", startedAt: Date.now() - 2000, ...given });
    const described = componentRecord({ key: "restock", name: "restock", origin: "user", definition: "restocking of items after a return is received" });
    const blank = componentRecord({ key: "chosen", name: "chosen", origin: "user", definition: "" });

    it.each([
        ["its own component", { component: "restock", returnHash: "" }, "Finding “restocking of items after a return is received”", "#component/restock"],
        [
            "no component, the key in its route",
            { component: null, returnHash: "#component/restock" },
            "Finding “restocking of items after a return is received”",
            "#component/restock",
        ],
        ["no component, an encoded key in its route", { component: null, returnHash: "#component/a%20b" }, "Finding “a b’s text”", "#component/a%20b"],
        ["no component, a blank definition", { component: null, returnHash: "#component/chosen" }, "Choosing a component for you", "#component/chosen"],
    ])("a run with %s names what it finds and opens it", async (_, given, text, href) => {
        focusedProject.set("/w/shop");
        mappedComponents.set([described, blank, componentRecord({ key: "a b", name: "a b", origin: "user", definition: "a b’s text" })]);
        tasks.set([discovery(given)]);
        render(DiscoveryStrip);
        const strip = await screen.findByRole("region", { name: "Finding custom components" });
        expect(within(strip).getByText(text)).toBeTruthy();
        expect(within(strip).getByRole("link", { name: "Open" }).getAttribute("href")).toBe(href);
    });
});
