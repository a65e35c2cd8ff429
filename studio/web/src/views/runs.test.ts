import { fireEvent, render, screen, within } from "@testing-library/svelte";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useComponentClient } from "../lib/components";
import { pipelines, resetTaskStores, tasks, type Task } from "../lib/tasks";
import { pausedSetups, useViewClient } from "../lib/viewStores";
import { focusedProject } from "../lib/workspace";
import { componentPipeline, fakeProgram, flush, taskRecord, todo } from "../testing/fakes";
import SetupPage from "./setup/SetupPage.svelte";
import StepDraftCard from "./setup/StepDraftCard.svelte";
import RunStatusView from "./task/RunStatusView.svelte";
import TaskPage from "./task/TaskPage.svelte";

const loops = (extra: Partial<Task> = {}): Task =>
    taskRecord({ id: 7, tool: "loops", status: "running", repoDir: "/w/proj", startedAt: Date.now() - 5000, ...extra });

beforeEach(() => {
    focusedProject.set("/w/proj");
    resetTaskStores();
    pausedSetups.set([]);
    location.hash = "";
});
afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
});

describe("SetupPage", () => {
    it("without a key it goes to the project route", async () => {
        const p = fakeProgram({});
        render(SetupPage, { hash: "setup/", api: p.api });
        await flush();
        expect(location.hash).toBe("#project/proj");
    });

    it("loads the pipeline; a failed load offers a retry", async () => {
        const p = fakeProgram({
            pipeline_get: () => {
                throw { error: "pipeline_get is not available yet" };
            },
        });
        render(SetupPage, { hash: "setup/bank", api: p.api });
        await flush();
        expect(screen.getByRole("heading", { name: "Couldn't load this component" })).toBeTruthy();
        expect(screen.getByText(/^✗ pipeline_get is not available yet/)).toBeTruthy();
        await fireEvent.click(screen.getByRole("button", { name: "Retry" }));
        expect(p.names().filter((n) => n === "pipeline_get")).toHaveLength(2);
    });

    it("without a run offers to set it up, and starts it through pipeline_generate", async () => {
        const p = fakeProgram({
            pipeline_get: componentPipeline({ key: "bank", name: "Bank", repoDir: "/w/proj" }),
            pipeline_generate: null,
            setups_paused: [],
        });
        useViewClient(p.api);
        render(SetupPage, { hash: "setup/bank", api: p.api });
        await flush();
        const region = screen.getByRole("region", { name: "Setup progress" });
        expect(region.textContent).toContain("Setting a component up captures its requirements");
        await fireEvent.click(within(region).getByRole("button", { name: "Set it up" }));
        await flush();
        expect(p.calls.find((c) => c.name === "pipeline_generate")?.args).toEqual({ repoDir: "/w/proj", key: "bank", target: null });
        expect(screen.getByRole("heading", { name: "Bank" })).toBeTruthy();
    });

    it("a failed setup with saved progress shows Try again with Uses saved progress, and Start over", async () => {
        const p = fakeProgram({
            pipeline_get: componentPipeline({ key: "bank", repoDir: "/w/proj", ownerTaskId: 7 }),
            pipeline_artifact: (a: any) => ({ artifact: a.artifact, exists: false }),
        });
        tasks.set([
            loops({
                status: "error",
                component: "bank",
                kind: "generate",
                result: { error: "The model server stopped" },
                todos: [
                    todo({ id: "1", subject: "Capture intents", status: "completed", loop: "intent" }),
                    todo({ id: "2", subject: "Model", status: "in_progress", loop: "modeling" }),
                ],
            }),
        ]);
        render(SetupPage, { hash: "setup/bank", api: p.api });
        await flush();
        expect(screen.getByRole("button", { name: /Try again/ })).toBeTruthy();
        expect(screen.getByText("Uses saved progress")).toBeTruthy();
        expect(screen.getByRole("button", { name: "Start over" })).toBeTruthy();
        expect(screen.getByRole("region", { name: "Saved progress" }).textContent).toContain("Capture intents");
    });
});

describe("StepDraftCard", () => {
    it("refreshes every few seconds while the run lives, then keeps the last draft", async () => {
        vi.useFakeTimers();
        let n = 0;
        const p = fakeProgram({
            pipeline_artifact: () => ({
                artifact: "step",
                exists: true,
                loop: "triage",
                spec: null,
                made: { kind: "verdicts", open: ["I1", "I2"], verdicts: n++ ? [{ issue: "I1", verdict: "benign" }] : [] },
            }),
        });
        const t = loops({ kind: "triage", component: "bank" });
        const view = render(StepDraftCard, { dir: "/w/proj", key: "bank", task: t, loop: "triage", api: p.api });
        await vi.advanceTimersByTimeAsync(10);
        expect(screen.queryByText("Verdicts")).toBeNull(); // every row waiting: an empty summary is not shown
        await vi.advanceTimersByTimeAsync(4000);
        expect(screen.getByText("1 of 2 issues judged")).toBeTruthy();
        expect(screen.getByText("Draft")).toBeTruthy();
        await view.rerender({ task: { ...t, status: "done" } });
        await vi.advanceTimersByTimeAsync(10);
        const asked = p.names().length;
        await vi.advanceTimersByTimeAsync(12000);
        expect(p.names().length).toBe(asked);
        expect(screen.getByText(/issues judged/)).toBeTruthy();
        expect(screen.queryByText("Draft")).toBeNull();
    });
});

describe("RunStatusView", () => {
    it("shows the quiet time only after a minute without activity", async () => {
        vi.useFakeTimers();
        const start = Date.now();
        const t = loops({ startedAt: start, activity: [{ at: start, note: "Reading the code" }] });
        render(RunStatusView, { task: t });
        await vi.advanceTimersByTimeAsync(30_000);
        expect(screen.queryByText(/quiet for/)).toBeNull();
        await vi.advanceTimersByTimeAsync(31_000);
        expect(screen.getByText(/quiet for 1m/)).toBeTruthy();
        expect(screen.getByLabelText("Run status").textContent).toContain("Running");
    });

    it("a failed run without saved rows says why", () => {
        render(RunStatusView, { task: loops({ status: "error", result: { error: "Out of credit" } }) });
        expect(screen.getByLabelText("Run status").textContent).toContain("Failed");
        expect(screen.getByRole("alert", { name: "Why the run failed" }).textContent).toContain("Out of credit");
    });
});

describe("TaskPage", () => {
    it("a task no longer in the store is gone", () => {
        render(TaskPage, { id: "41", api: fakeProgram({}).api });
        expect(screen.getByRole("heading", { name: "Task 41" })).toBeTruthy();
        expect(screen.getByText("gone")).toBeTruthy();
        expect(screen.getByText("Studio no longer has this task's output: it was dismissed, or Studio restarted since it ran.")).toBeTruthy();
    });

    it("a process that ended with exit code 2 is tagged failed (exit 2) and shows its output", () => {
        tasks.set([
            {
                ...taskRecord({ id: 5, title: "cargo test", tool: "agent", status: "error", code: 2, command: "cargo test" }),
                lines: [
                    { text: "ok", stream: "stdout" },
                    { text: "<b>boom</b>", stream: "stderr" },
                ],
            },
        ]);
        render(TaskPage, { id: "5", api: fakeProgram({}).api });
        expect(screen.getByText("failed (exit 2)")).toBeTruthy();
        expect(screen.getByText("$ cargo test")).toBeTruthy();
        expect(document.querySelector(".stderr")?.textContent?.trim()).toBe("<b>boom</b>");
        expect(document.querySelector(".taskp-lines b")).toBeNull();
    });

    it("restarting a run with folders goes to the new task's page", async () => {
        const p = fakeProgram({ loops_task_restart: 8 });
        tasks.set([loops({ kind: "verify", component: "bank", status: "stopped", result: { unanswered: [{ folder: "/etc/x", calls: [] }] } })]);
        render(TaskPage, { id: "7", api: p.api });
        await fireEvent.click(screen.getByRole("checkbox", { name: "/etc/x" }));
        await fireEvent.click(screen.getByRole("button", { name: /Try again|Allow/ }));
        await flush();
        expect(p.calls.find((c) => c.name === "loops_task_restart")?.args).toEqual({ id: 7, folders: ["/etc/x"] });
        expect(location.hash).toBe("#task/8");
    });

    it("a finished test-writing run whose three entries were all skipped: no tests written", async () => {
        const transition = (fp: string) => ({ rule: { fingerprint: fp, action: "a" }, name: { then: `does ${fp}` }, tests: [] });
        const bundle = {
            coverage: {
                mapped: true,
                transitions: ["f1", "f2", "f3"].map(transition),
                requests: ["f1", "f2", "f3"].map((fp) => ({ fingerprint: fp, answer: { kind: "skipped", why: "unreachable" }, changedSince: false })),
            },
        };
        const p = fakeProgram({ load_component_report: bundle, pipeline_artifact: (a: any) => ({ artifact: a.artifact, exists: false }) });
        useComponentClient(p.api);
        tasks.set([
            loops({
                kind: "testing",
                status: "done",
                returnHash: "#component/bank/coverage",
                result: { transitions: ["f1", "f2", "f3"] },
                activity: [{ at: 1, note: "Writing", attempt: 1, of: 2 }],
            }),
        ]);
        render(TaskPage, { id: "7", api: p.api });
        await flush();
        await flush();
        expect(screen.getByText("no tests written")).toBeTruthy();
        expect(screen.getByText("0 of 3 tests written; each row says why.")).toBeTruthy();
        expect(screen.getByText("landed")).toBeTruthy();
        expect(screen.getByRole("region", { name: "Tests in this batch" }).querySelectorAll(".tr")).toHaveLength(3);
    });
});
