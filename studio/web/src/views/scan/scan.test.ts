import { render, screen } from "@testing-library/svelte";
import { afterEach, describe, expect, it } from "vitest";
import { setScopeProject, useComponentClient } from "../../lib/components";
import { resetTaskStores, tasks, type Task } from "../../lib/tasks";
import { useTransport } from "../../lib/transport";
import { focusedProject } from "../../lib/workspace";
import { fakeProgram, fakeTransport, flush, taskRecord } from "../../testing/fakes";
import ScanScreen from "./ScanScreen.svelte";

const scan = (status: Task["status"]): Task =>
    taskRecord({ id: 9, kind: "survey", tool: "loops", component: "__new__", stage: "survey", repoDir: "/w/shop", status, startedAt: Date.now() - 4000 });

afterEach(() => {
    useTransport(null);
    setScopeProject(null);
    focusedProject.set(null);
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
