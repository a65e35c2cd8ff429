import { render, screen, fireEvent } from "@testing-library/svelte";
import { describe, expect, it } from "vitest";
import { fakeProgram, flush } from "../testing/fakes";
import { applyLoopsCheckedEvent, useViewClient } from "../lib/viewStores";
import CheckoutLabel from "./shared/CheckoutLabel.svelte";
import LoopCheckChip from "./shared/LoopCheckChip.svelte";
import PausedStrip from "./shared/PausedStrip.svelte";

describe("shared view-store views", () => {
    it.each([
        ["limit", "Paused (usage limit)"],
        ["somethingelse", "Paused (paused by Studio)"],
    ])("PausedStrip for %s", (by, text) => {
        const { container } = render(PausedStrip, { by, busy: true, onResume: () => {}, onDiscard: () => {} });
        expect(container.querySelector("strong")?.textContent).toBe(text);
        expect([...container.querySelectorAll("button")].every((b) => b.disabled)).toBe(true);
    });

    it("CheckoutLabel shows the branch, or the commit, and the worktree", () => {
        const { container, rerender } = render(CheckoutLabel, { checkout: { branch: "main", sha: "abc", worktree: null } });
        expect(container.textContent?.trim()).toBe("main");
        rerender({ checkout: { branch: null, sha: "abc123", worktree: "/w/x" } });
        expect(container.textContent?.replace(/\s+/g, " ").trim()).toBe("abc123 · /w/x");
        rerender({ checkout: null });
        expect(container.textContent?.trim()).toBe("");
    });

    it("LoopCheckChip shows only a wait or an error, and Check again keeps a failure as its own error", async () => {
        const p = fakeProgram({
            loops_checked: { checkedAt: null, error: null, checking: false, waiting: null },
            loops_check_now: () => Promise.reject({ error: "Error: server gone" }),
        });
        useViewClient(p.api);
        const { container } = render(LoopCheckChip, { dir: "/p" });
        await flush();
        expect(container.textContent?.trim()).toBe("");
        applyLoopsCheckedEvent({ repoDir: "/p", checkedAt: null, error: "could not reach the model server", checking: false, waiting: null });
        await flush();
        expect(container.textContent).toContain("Couldn't check for changes");
        await fireEvent.click(screen.getByRole("button", { name: "Check again" }));
        await flush();
        expect(screen.getByRole("status").getAttribute("title")).toBe("server gone");
        applyLoopsCheckedEvent({ repoDir: "/p", checkedAt: null, error: null, checking: false, waiting: "waiting for the model server" });
        await flush();
        expect(container.textContent?.trim()).toBe("waiting for the model server");
    });
});
