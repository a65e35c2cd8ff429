import { fireEvent, render, screen, within } from "@testing-library/svelte";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { buildComponentReport } from "../lib/report";
import { useComponentClient } from "../lib/components";
import { resetTaskStores } from "../lib/tasks";
import { focusedProject } from "../lib/workspace";
import { fakeProgram, flush } from "../testing/fakes";
import CoverageTab from "./coverage/CoverageTab.svelte";
import TestSourceView from "./coverage/TestSourceView.svelte";

const transition = (fp: string, action: string, tests: string[], name: Record<string, string> = {}, guard = "") => ({
    rule: { fingerprint: fp, action, guard },
    name,
    tests: tests.map((t) => ({ test: t, file: "tests/t.rs" })),
});

const bundle = (mapped: boolean, requests: unknown[] = []) => ({
    coverage: {
        mapped,
        transitions: [
            transition("f1", "deposit", ["deposits_money"], { then: "adds the amount" }),
            transition("f2", "withdraw", [], { then: "takes the amount" }, "balance >= amount"),
            transition("f3", "withdraw", [], { then: "refuses" }, "balance < amount"),
            transition("f4", "close", [], { then: "closes the account" }),
        ],
        requests,
    },
});

function setup(b: any, table: Record<string, unknown> = {}, readOnly = false) {
    const p = fakeProgram({ load_component_report: b, testgen_start: 7, locate_test_source: { state: "not-found", name: "t", file: null }, ...table });
    useComponentClient(p.api);
    render(CoverageTab, { data: buildComponentReport(b), componentKey: "bank", readOnly, api: p.api });
    return p;
}

beforeEach(() => {
    focusedProject.set("/p");
    resetTaskStores();
});
afterEach(() => vi.restoreAllMocks());

describe("CoverageTab", () => {
    it("before any test run: no checkboxes, no 'Reached by', no ask lines, and the figure counts them all", () => {
        setup(bundle(false));
        expect(screen.queryAllByRole("checkbox")).toHaveLength(0);
        expect(screen.queryByText("Reached by")).toBeNull();
        expect(document.querySelector(".tr-ask")).toBeNull();
        expect(document.querySelector(".cv-figure")?.textContent).toContain("4 transitions");
        expect(screen.getByText("Adding tests for a transition is offered once this component has a test run.")).toBeTruthy();
    });

    it("after a test run: tested and not-tested cards, the figure and the tests reaching a transition", () => {
        setup(bundle(true));
        expect(document.querySelector(".cv-figure")?.textContent).toContain("1 of 4 transitions tested");
        const tested = screen.getByRole("region", { name: "Tested" });
        expect(within(tested).getByText("Reached by")).toBeTruthy();
        expect(within(tested).getByRole("button", { name: "deposits_money" })).toBeTruthy();
        expect(screen.getAllByRole("checkbox", { name: "Ask for a test" })).toHaveLength(3);
    });

    it("picking two with one tried before asks again before starting", async () => {
        const p = setup(
            bundle(true, [
                { fingerprint: "f2", answer: { kind: "skipped", obstacle: "unreachable" }, answeredAt: "2024-03-02T10:00:00Z", changedSince: false },
            ]),
        );
        const box = (name: string) => within(screen.getByRole("group", { name })).getByRole("checkbox");
        await fireEvent.click(box("takes the amount"));
        await fireEvent.click(box("refuses"));
        await fireEvent.click(screen.getByRole("button", { name: /Write tests/ }));
        expect(screen.getByRole("alertdialog", { name: "Ask again for tests already tried?" })).toBeTruthy();
        expect(p.calls.some((c) => c.name === "testgen_start")).toBe(false);
        await fireEvent.click(screen.getByRole("button", { name: "Ask again" }));
        await flush();
        const call = p.calls.find((c) => c.name === "testgen_start");
        expect(call?.args.families).toHaveLength(2);
    });

    it("a queued transition says its test is being written, offers the run, and cannot be picked", () => {
        setup(bundle(true, [{ fingerprint: "f4" }]));
        const row = screen.getByRole("group", { name: "closes the account" });
        expect(within(row).getByText("Test being written")).toBeTruthy();
        expect(within(row).getByRole("button", { name: "Open run" })).toBeTruthy();
        expect(within(row).queryByRole("checkbox")).toBeNull();
    });

    it("a transition tried before carries the day and the reason", () => {
        setup(
            bundle(true, [
                {
                    fingerprint: "f3",
                    answer: { kind: "skipped", obstacle: "unreachable", why: "balance is never short" },
                    answeredAt: "2024-03-02T10:00:00Z",
                    changedSince: false,
                },
            ]),
        );
        const row = screen.getByRole("group", { name: "refuses" });
        expect(row.querySelector(".tag")?.textContent).toMatch(/^Tried 2 Mar · not reachable$/);
        expect(row.querySelector(".tr-ask")?.textContent).toBe("No test can drive it: balance is never short");
    });
});

describe("TestSourceView", () => {
    it("shows the test's code as text, never as markup", async () => {
        const p = fakeProgram({
            locate_test_source: { state: "found", file: "tests/t.rs", line: 3, code: 'fn deposits_money() { let s = "<img src=x onerror=alert(1)>"; }' },
        });
        render(TestSourceView, { dir: "/p", name: "deposits_money", path: "tests/t.rs", api: p.api });
        await flush();
        expect(document.querySelector("img")).toBeNull();
        expect(document.body.textContent).toContain("<img src=x onerror=alert(1)>");
    });

    it("a failed read says so", async () => {
        const p = fakeProgram({
            locate_test_source: () => {
                throw new Error("locate_test_source is not available yet");
            },
        });
        render(TestSourceView, { dir: "/p", name: "deposits_money", api: p.api });
        await flush();
        expect(screen.getByText("This test could not be read")).toBeTruthy();
    });
});
