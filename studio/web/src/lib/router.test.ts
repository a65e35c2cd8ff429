import { describe, expect, it } from "vitest";
import { MEMORY_LIMIT, ReturnMemory, componentHref, parseRoute, screenOf, taskHref, baseName } from "./router";
import { clampSidebar, sidebarBounds, workspaceHints } from "./shellModel";

describe("parseRoute", () => {
    it.each([
        ["", { screen: "project", seg1: "", seg2: "", raw1: "" }],
        ["#", { screen: "project", seg1: "", seg2: "", raw1: "" }],
        ["#project/app", { screen: "project", seg1: "app", seg2: "", raw1: "app" }],
        ["#component/a%2Fb/coverage", { screen: "component", seg1: "a/b", seg2: "coverage", raw1: "a%2Fb" }],
        ["#findings/bad%E0%A4name", { screen: "findings", seg1: "bad%E0%A4name", seg2: "", raw1: "bad%E0%A4name" }],
        ["#scan/scope/folders", { screen: "scan", seg1: "scope", seg2: "folders", raw1: "scope" }],
    ])("%s", (hash, route) => expect(parseRoute(hash)).toEqual(route));

    it.each([
        ["", "project"],
        ["#nowhere/x", "project"],
        ["#workspaces", "workspaces"],
        ["#task/7", "task"],
    ])("%s shows the %s screen", (hash, screen) => expect(screenOf(parseRoute(hash))).toBe(screen));

    it("builders encode their arguments and round-trip", () => {
        expect(componentHref("a/b", "coverage")).toBe("#component/a%2Fb/coverage");
        expect(parseRoute(taskHref("x y")).seg1).toBe("x y");
        expect(baseName("/work/a/app/")).toBe("app");
    });
});

describe("return memory", () => {
    it("remembers where an overlay was opened from, through a chain of overlays", () => {
        const m = new ReturnMemory();
        m.record("#component/x", "#task/7");
        expect(m.returnTo("#task/7")).toBe("#component/x");
        m.record("#task/7", "#findings/f");
        expect(m.returnTo("#findings/f")).toBe("#component/x");
        // Not keyed screens remember nothing.
        m.record("#task/7", "#project/app");
        expect(m.returnTo("#project/app")).toBe("");
    });

    it.each([
        ["same class: setup to setup keeps the first origin", ["#project/a", "#setup/k1"], ["#setup/k1", "#setup/k2"], "#setup/k2", "#project/a"],
        ["settings alone has a key", ["#component/x", "#settings"], ["#settings", "#settings/models"], "#settings/models", "#component/x"],
        ["an overlay with no origin of its own removes the entry", ["#project/a", "#task/1"], ["#task/9", "#task/1"], "#task/1", ""],
    ])("%s", (_n, first, second, probe, expected) => {
        const m = new ReturnMemory();
        m.record(first[0], first[1]);
        m.record(second[0], second[1]);
        expect(m.returnTo(probe)).toBe(expected);
    });

    it("the 41st remembered overlay drops the oldest", () => {
        const m = new ReturnMemory();
        for (let i = 1; i <= MEMORY_LIMIT + 1; i++) m.record(`#component/c${i}`, `#task/${i}`);
        expect(m.size).toBe(MEMORY_LIMIT);
        expect(m.returnTo("#task/1")).toBe("");
        expect(m.returnTo("#task/2")).toBe("#component/c2");
        expect(m.returnTo("#task/41")).toBe("#component/c41");
    });
});

describe("the sidebar", () => {
    it.each([
        [700, 200, 380],
        [1400, 200, 480],
        [400, 160, 160],
        [200, 160, 160],
    ])("a window %i pixels wide limits it to %i..%i", (w, min, max) => {
        expect(sidebarBounds(w)).toEqual({ min, max });
        expect(clampSidebar(10, w)).toBe(min);
        expect(clampSidebar(9999, w)).toBe(max);
    });

    it.each([
        [
            "two 'app' workspaces",
            [
                ["app", "/work/a/app"],
                ["app", "/home/b/app"],
            ],
            ["a", "b"],
        ],
        [
            "same parent names",
            [
                ["app", "/x/a/app"],
                ["app", "/y/a/app"],
            ],
            ["x/a", "y/a"],
        ],
        [
            "last segment differs from the name",
            [
                ["w", "/a/one"],
                ["w", "/a/two"],
            ],
            ["one", "two"],
        ],
    ])("hints for %s", (_n, items, hints) => {
        expect(workspaceHints(items.map(([name, firstProject]) => ({ name, firstProject })))).toEqual(hints);
    });
});
