import { fireEvent, render, screen, within } from "@testing-library/svelte";
import { beforeEach, describe, expect, it } from "vitest";
import { scopeProject, useComponentClient } from "../lib/components";
import { focusedProject } from "../lib/workspace";
import { fakeProgram, flush } from "../testing/fakes";
import CodeMap from "./codemap/CodeMap.svelte";

const map = {
    exists: true,
    components: [
        {
            key: "bank",
            name: "Bank",
            spec: "tavix-specs/bank.tavix",
            specified: true,
            paths: ["src/bank/a.rs", "src/bank/b.rs", "tavix-specs/bank.tavix"],
            modelledPaths: ["src/bank"],
            testFiles: ["tests/bank.rs"],
        },
        { key: "ui", name: "UI", paths: ["src/ui/view.ts"] },
    ],
};

function setup(table: Record<string, unknown> = {}, component = "") {
    const p = fakeProgram({ component_map: map, ...table });
    useComponentClient(p.api);
    render(CodeMap, { component, api: p.api });
    return p;
}

beforeEach(() => {
    focusedProject.set("/w/proj");
    scopeProject.set("/w/proj");
});

const rowNames = () => [...document.querySelectorAll(".cm-row .cm-name")].map((n) => n.textContent);

describe("CodeMap", () => {
    it("lists the claimed files without the model folder, covered ones marked", async () => {
        setup();
        await flush();
        await flush();
        expect(rowNames()).toEqual(["src", "bank", "a.rs", "b.rs", "ui", "view.ts"]);
        expect(screen.getByRole("button", { name: "All 3" })).toBeTruthy();
        expect(screen.getByRole("button", { name: "Not covered 1" })).toBeTruthy();
    });

    it("Not covered hides a folder whose files are all covered", async () => {
        setup();
        await flush();
        await flush();
        await fireEvent.click(screen.getByRole("button", { name: "Not covered 1" }));
        expect(rowNames()).toEqual(["src", "ui", "view.ts"]);
    });

    it("a picked file names the components at it, and previews its source as text", async () => {
        setup({ source_file: { path: "src/bank/a.rs", text: 'fn main() { let s = "<img src=x onerror=alert(1)>"; }\n', binary: false, bytes: 1536 } });
        await flush();
        await flush();
        await fireEvent.click(screen.getByRole("button", { name: /a\.rs/ }));
        const side = screen.getByRole("complementary", { name: "Picked file or folder" });
        expect(within(side).getByText("models this")).toBeTruthy();
        expect(within(side).getByText("tests/bank.rs")).toBeTruthy();
        await fireEvent.click(within(side).getByRole("button", { name: "Click to view" }));
        await flush();
        expect(within(side).getByText("1 line · 1.5 KB")).toBeTruthy();
        expect(side.querySelector("img")).toBeNull();
        expect(side.textContent).toContain("<img src=x onerror=alert(1)>");
    });

    it("a binary file says it has nothing to read", async () => {
        setup({ source_file: { path: "src/ui/view.ts", text: "", binary: true, bytes: 1000 } });
        await flush();
        await flush();
        await fireEvent.click(screen.getByRole("button", { name: /view\.ts/ }));
        await fireEvent.click(screen.getByRole("button", { name: "Click to view" }));
        await flush();
        expect(screen.getByText("view.ts is binary, 1000 B with nothing to read.")).toBeTruthy();
    });

    it("a component filter keeps that component's files; an unknown key is cleared", async () => {
        setup({}, "ui");
        await flush();
        await flush();
        expect(rowNames()).toEqual(["src", "ui", "view.ts"]);
    });

    it("an unknown filter key shows everything", async () => {
        setup({}, "nobody");
        await flush();
        await flush();
        expect(rowNames()).toHaveLength(6);
    });

    it("a project never scanned says so", async () => {
        setup({ component_map: { exists: false, components: [] } });
        await flush();
        await flush();
        expect(screen.getByRole("link", { name: "Scan it" }).getAttribute("href")).toBe("#scan");
    });
});
