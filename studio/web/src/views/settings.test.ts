// Settings › Resources: what the CPU card says matches what the machine can do.
import { render, screen } from "@testing-library/svelte";
import { afterEach, describe, expect, it } from "vitest";
import { useTransport } from "../lib/transport";
import { fakeProgram, fakeTransport, flush } from "../testing/fakes";
import Resources from "./settings/Resources.svelte";

afterEach(() => useTransport(null));

const status = (cpu: string, cpuCores: number | null) => ({
    cpu,
    memory: "kernel",
    reason: cpu === "none" ? "cgroup v1" : null,
    cores: 8,
    memTotalMb: 16384,
    swapTotalMb: 0,
    caps: { cpuCores, memMb: null, swapMb: null, pressureGuard: false },
    defaults: { cpuCores: 4, memMb: 8192, swapMb: 1024 },
});

describe("the CPU cap switch", () => {
    it.each([
        // support, stored cap, switch on, switch disabled
        ["none", 4, false, true],
        ["none", null, false, true],
        ["kernel", 4, true, false],
        ["kernel", null, false, false],
        ["priority", 2, true, false],
    ])("with %s support and a stored cap of %s cores: on %s, disabled %s", async (cpu, cores, on, disabled) => {
        useTransport(fakeTransport(fakeProgram({ resource_caps_status: status(cpu as string, cores as number | null) })));
        render(Resources);
        await flush();
        const sw = await screen.findByRole("switch", { name: "CPU cap" });
        expect(sw.getAttribute("aria-checked")).toBe(String(on));
        expect(sw.textContent).toBe(on ? "On" : "Off");
        expect((sw as HTMLButtonElement).disabled).toBe(disabled);
    });
});
