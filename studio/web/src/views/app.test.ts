// The page paints its frame before the program has answered anything.
import { render, screen } from "@testing-library/svelte";
import { get } from "svelte/store";
import { afterEach, describe, expect, it } from "vitest";
import { authState } from "../lib/auth";
import { noteHashChange, route, routeHash } from "../lib/router";
import { useTransport } from "../lib/transport";
import { fakeProgram, fakeTransport } from "../testing/fakes";
import App from "./App.svelte";

afterEach(() => {
    useTransport(null);
    authState.set(null);
    history.replaceState(null, "", location.pathname + location.search);
    noteHashChange("");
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

describe("the route at mount", () => {
    it("an address changed before the page mounted, its event unheard, is the route it mounts with", () => {
        const p = fakeProgram({ auth_status: () => new Promise(() => {}), features: () => new Promise(() => {}) });
        useTransport(fakeTransport(p));
        noteHashChange("#project");
        // As a change that came while the served page still waited for its features: no one heard it.
        history.replaceState(null, "", location.pathname + location.search + "#workspaces");
        render(App);
        expect(get(routeHash)).toBe("#workspaces");
        expect(get(route).screen).toBe("workspaces");
    });
});
