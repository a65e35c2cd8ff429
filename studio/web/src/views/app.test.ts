// The page paints its frame before the program has answered anything.
import { render, screen } from "@testing-library/svelte";
import { afterEach, describe, expect, it } from "vitest";
import { authState } from "../lib/auth";
import { useTransport } from "../lib/transport";
import { fakeProgram, fakeTransport } from "../testing/fakes";
import App from "./App.svelte";

afterEach(() => {
    useTransport(null);
    authState.set(null);
});

describe("first paint", () => {
    it("before the sign-in state is known the frame and the logo show", () => {
        // No answer ever comes back.
        const p = fakeProgram({ auth_status: () => new Promise(() => {}), features: () => new Promise(() => {}) });
        useTransport(fakeTransport(p));
        render(App);
        expect(screen.getByRole("img", { name: "Tavix Studio" })).toBeTruthy();
        expect(document.querySelector(".boot-frame")?.getAttribute("aria-busy")).toBe("true");
    });
});
