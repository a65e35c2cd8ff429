import { fireEvent, render, screen } from "@testing-library/svelte";
import { afterEach, describe, expect, it, vi } from "vitest";
import { fakeProgram, fakeTransport, flush } from "../testing/fakes";
import { applyAuthStatus } from "../lib/auth";
import { useTransport } from "../lib/transport";
import { bugMail, helpMail, platformLine } from "../lib/shellModel";
import HelpDialog from "./HelpDialog.svelte";

afterEach(() => {
    useTransport(null);
    vi.useRealTimers();
});

describe("the bug report", () => {
    it("opens with the focus in its text area and gives it back to the opener when it closes", async () => {
        useTransport(fakeTransport(fakeProgram({})));
        const opener = document.createElement("button");
        document.body.append(opener);
        opener.focus();
        const shown = render(HelpDialog, { mode: "bug", onclose: () => {} });
        await flush();
        expect(document.activeElement).toBe(screen.getByPlaceholderText("What happened?"));
        shown.unmount();
        await flush();
        expect(document.activeElement).toBe(opener);
        opener.remove();
    });

    it("a sent report thanks and closes after 1600 ms", async () => {
        vi.useFakeTimers();
        const p = fakeProgram({ bug_report: { sent: true } });
        useTransport(fakeTransport(p));
        applyAuthStatus({ state: "ok", email: "ada@example.com", name: "Ada Lovelace", telemetryAsk: false, telemetryOptOut: false, termsUrl: "" });
        const onclose = vi.fn();
        render(HelpDialog, { mode: "bug", onclose });
        const send = screen.getByRole("button", { name: "Send report" }) as HTMLButtonElement;
        expect(send.disabled).toBe(true);
        await fireEvent.input(screen.getByPlaceholderText("What happened?"), { target: { value: "  it broke \n" } });
        expect((screen.getByPlaceholderText(/Contact info/) as HTMLInputElement).value).toBe("ada@example.com");
        await fireEvent.click(send);
        await vi.advanceTimersByTimeAsync(0);
        expect(p.calls[0]).toEqual({ name: "bug_report", args: { description: "it broke", name: "Ada Lovelace", email: "ada@example.com" } });
        expect(screen.getByText("✓ Report sent. Thank you!")).toBeTruthy();
        await vi.advanceTimersByTimeAsync(1599);
        expect(onclose).not.toHaveBeenCalled();
        await vi.advanceTimersByTimeAsync(1);
        expect(onclose).toHaveBeenCalledOnce();
    });

    it("anything else opens an e-mail instead and closes", async () => {
        const p = fakeProgram({ bug_report: () => Promise.reject({ error: "reporting is off" }), open_url: null });
        useTransport(fakeTransport(p));
        const onclose = vi.fn();
        render(HelpDialog, { mode: "bug", onclose });
        await fireEvent.input(screen.getByPlaceholderText("What happened?"), { target: { value: "x" } });
        await fireEvent.click(screen.getByRole("button", { name: "Send report" }));
        await flush();
        await flush();
        const opened = p.calls.find((c) => c.name === "open_url");
        expect(String(opened?.args.url)).toMatch(
            /^mailto:.*subject=Tavix%20Studio%20bug%20report&body=x%0D%0A%0D%0A%E2%80%94%0D%0ASent%20from%20Tavix%20Studio/,
        );
        expect(onclose).toHaveBeenCalledOnce();
    });

    it("the mails carry their lines with CR LF", () => {
        const platform = platformLine("", "Agent/1");
        expect(platform).toBe("unknown platform — Agent/1");
        const bug = decodeURIComponent(bugMail("broke", "kim@x", platform).split("&body=")[1]);
        expect(bug).toBe("broke\r\n\r\n—\r\nSent from Tavix Studio\r\nContact: kim@x\r\nunknown platform — Agent/1");
        const help = helpMail("Linux — A");
        expect(help).toContain("subject=Tavix%20Studio%20help%20request");
        expect(decodeURIComponent(help.split("&body=")[1])).toBe("\r\n—\r\nSent from Tavix Studio\r\nLinux — A");
    });
});
