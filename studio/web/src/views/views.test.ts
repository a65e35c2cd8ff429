import { fireEvent, render, screen } from "@testing-library/svelte";
import { get } from "svelte/store";
import { describe, expect, it } from "vitest";
import { deferred, fakeProgram, flush, projectRow } from "../testing/fakes";
import { currentWorkspace, pendingWorkspaceTrust, useWorkspaceClients, workspaceList, askTrust } from "../lib/workspace";
import { deleteMessage } from "../lib/workspacesModel";
import { moreText, OneLineList } from "./shared/oneLineList";
import CopyPrompt from "./shared/CopyPrompt.svelte";
import PageHeader from "./shared/PageHeader.svelte";
import StepsRail from "./shared/StepsRail.svelte";
import TrustPrompt from "./TrustPrompt.svelte";

describe("shared views", () => {
    it("PageHeader with running and no onStop shows only the disabled Running… button", () => {
        const { container } = render(PageHeader, { title: "Run", running: true });
        const buttons = [...container.querySelectorAll("button")];
        expect(buttons.map((b) => [b.textContent?.trim(), b.disabled])).toEqual([["Running…", true]]);
    });

    it("PageHeader with neither running nor onRunAgain shows no run control", () => {
        const { container } = render(PageHeader, { title: "Run", backHref: "#project" });
        expect(container.querySelectorAll("button")).toHaveLength(0);
        expect(screen.getByRole("link", { name: "Back to the previous screen" }).getAttribute("href")).toBe("#project");
    });

    it("StepsRail shows – for a skipped step and the position for a step without num", () => {
        const { container } = render(StepsRail, {
            steps: [
                { key: "survey", title: "Survey", state: "done" },
                { key: "x", title: "X", state: "skipped" },
                { key: "generate", title: "Generate", state: "todo" },
                { key: "y", title: "Y", state: "todo", num: 9 },
            ],
            current: 2,
        });
        const dots = [...container.querySelectorAll(".mstep-dot")].map((d) => d.textContent?.trim());
        expect(dots.slice(1)).toEqual(["–", "3", "9"]);
        expect([...container.querySelectorAll(".mstep-label")].map((l) => l.textContent)).toEqual(["Survey", "X", "Model", "Y"]);
        expect(container.querySelectorAll(".mstep")[2].classList.contains("current")).toBe(true);
        expect(container.querySelectorAll(".mstep")[1].classList.contains("prev-done")).toBe(true);
    });

    it("CopyPrompt keeps Copy prompt when the clipboard refuses the write", async () => {
        Object.defineProperty(navigator, "clipboard", { value: { writeText: () => Promise.reject(new Error("no")) }, configurable: true });
        render(CopyPrompt, { prompt: "do it" });
        await fireEvent.click(screen.getByRole("button"));
        await flush();
        expect(screen.getByRole("button").textContent?.trim()).toBe("Copy prompt");
        Object.defineProperty(navigator, "clipboard", { value: { writeText: () => Promise.resolve() }, configurable: true });
        await fireEvent.click(screen.getByRole("button"));
        await flush();
        expect(screen.getByRole("button").textContent?.trim()).toBe("Copied");
    });

    it.each([
        [1, "test", "+1 more test"],
        [3, "test", "+3 more tests"],
        [2, undefined, "+2 more"],
    ])("OneLineList: %i hidden with label %s reads %s", (n, label, text) => expect(moreText(n, label)).toBe(text));

    it("OneLineList drops empty items and escapes text", () => {
        expect(OneLineList([null, "", undefined])).toBe("");
        const html = OneLineList(["<b>", { html: "<i>x</i>", cls: "k" }], { label: "test", bare: true });
        expect(html).toContain('<li class="ol-item">&lt;b&gt;</li>');
        expect(html).toContain('<li class="ol-item k"><i>x</i></li>');
        expect(html).toContain('data-ol-label="test" data-ol-bare');
    });
});

describe("the trust prompt", () => {
    it("Escape while Opening… does nothing; otherwise it declines", async () => {
        const opening = deferred<unknown>();
        const p = fakeProgram({ workspace_trust: () => opening.promise, workspace_trust_decline: null });
        useWorkspaceClients(p.api, p.ws);
        askTrust({ dir: "/srv/a/shop", name: null, trusted: false }, async () => {});
        render(TrustPrompt);
        expect(screen.getByRole("dialog", { name: "Do you trust this project?" }).textContent).toContain("shop");
        await fireEvent.click(screen.getByRole("button", { name: "Trust and open" }));
        expect(screen.getByRole("button", { name: "Opening…" })).toBeTruthy();
        await fireEvent.keyDown(document, { key: "Escape" });
        expect(p.names()).toEqual(["workspace_trust"]);
        expect(get(pendingWorkspaceTrust)).not.toBeNull();
        opening.resolve(null);
        await flush();
        await flush();
        expect(get(pendingWorkspaceTrust)).toBeNull();

        askTrust({ dir: "/srv/b", name: null, trusted: false }, async () => {});
        await flush();
        await fireEvent.keyDown(document, { key: "Escape" });
        await flush();
        expect(p.names()).toEqual(["workspace_trust", "workspace_trust_decline"]);
        expect(location.hash).toBe("#workspaces");
    });
});

describe("the workspaces screen", () => {
    const held = projectRow("/h", { name: "held", opened: true, heldBy: 4242 });
    const mine = projectRow("/m", { name: "mine", opened: true });
    const other = { id: "w2", name: "other", projects: [projectRow("/o", { localDecisions: 0 })] };

    async function show(table: Record<string, unknown> = {}) {
        const current = { id: "w1", name: "main", projects: [held, mine], focus: "/m" };
        const p = fakeProgram({ workspaces_current: current, workspaces_list: { last: "w1", workspaces: [current, other] }, ...table });
        useWorkspaceClients(p.api, p.ws);
        currentWorkspace.set(current);
        workspaceList.set([current, other]);
        const { default: WorkspacesScreen } = await import("./WorkspacesScreen.svelte");
        render(WorkspacesScreen);
        await flush();
        return p;
    }

    it("a project held by another instance shows Open in another window and no Open", async () => {
        await show();
        const card = screen.getByRole("article", { name: "main" });
        const rows = [...card.querySelectorAll("li")];
        expect(rows[0].textContent).toContain("Open in another window");
        expect(rows[0].querySelector("[title='pid 4242']")).not.toBeNull();
        expect([...rows[0].querySelectorAll("button")].map((b) => b.textContent)).toEqual(["Remove"]);
        expect([...rows[1].querySelectorAll("button")].map((b) => b.textContent)).toEqual(["Open", "Remove"]);
    });

    it("removing a project of a workspace that is not current, without decisions, asks nothing", async () => {
        const p = await show({ workspaces_remove_project: null });
        const card = screen.getByRole("article", { name: "other" });
        await fireEvent.click(card.querySelector("li button")!);
        await flush();
        expect(p.names().filter((n) => !n.startsWith("workspaces_current") && n !== "workspaces_list")).toEqual(["workspaces_remove_project"]);
    });

    it("renaming to the same name or to blanks sends nothing", async () => {
        const p = await show({ workspaces_rename: null });
        for (const typed of ["main", "   "]) {
            await fireEvent.click(screen.getAllByRole("button", { name: "Rename" })[0]);
            const field = screen.getByRole("textbox", { name: "Workspace name" }) as HTMLInputElement;
            await fireEvent.input(field, { target: { value: typed } });
            await fireEvent.keyDown(field, { key: "Enter" });
        }
        await flush();
        expect(p.names()).not.toContain("workspaces_rename");
    });

    it("deleting a workspace whose projects hold 3 local decisions says so", () => {
        expect(
            deleteMessage({
                id: "x",
                name: "old",
                projects: [projectRow("/a", { localDecisions: 2 }), projectRow("/b", { localDecisions: 1 })],
            }),
        ).toBe(
            "Delete “old”? Its projects stay on disk; Studio's state for those no other workspace lists is deleted. Deleting the workspace deletes 3 decisions the model server never took.",
        );
    });
});
