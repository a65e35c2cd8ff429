import { fireEvent, render, screen } from "@testing-library/svelte";
import { afterEach, describe, expect, it, vi } from "vitest";
import { get } from "svelte/store";
import { fakeProgram, fakeTransport, flush } from "../testing/fakes";
import { useTransport } from "../lib/transport";
import { onLoginEvent, providerSignIn, startProviderSignIn } from "../lib/providers";
import { useGuardClient } from "../lib/guards";
import { deferred } from "../testing/fakes";
import SignInScreen from "./screens/SignInScreen.svelte";
import ProviderList from "./models/ProviderList.svelte";

afterEach(() => {
    useTransport(null);
    vi.useRealTimers();
});

describe("the sign-in screen", () => {
    it("Continue with Google without the terms sends nothing and asks for them", async () => {
        const p = fakeProgram({ auth_login: () => ({ state: "ok" }) });
        useTransport(fakeTransport(p));
        render(SignInScreen);
        await fireEvent.click(screen.getByRole("button", { name: "Continue with Google" }));
        expect(screen.getByText("Accept the Terms to sign in.")).toBeTruthy();
        expect(p.names()).toEqual([]);
        await fireEvent.click(screen.getByRole("checkbox"));
        expect(screen.queryByText("Accept the Terms to sign in.")).toBeNull();
    });

    it("right after a code is sent the resend button counts down from 1:59 and is disabled, then enabled", async () => {
        vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
        const p = fakeProgram({ auth_email_start: () => null });
        useTransport(fakeTransport(p));
        render(SignInScreen);
        await fireEvent.click(screen.getByRole("checkbox"));
        await fireEvent.click(screen.getByRole("button", { name: "Continue with email" }));
        await fireEvent.input(screen.getByLabelText("Email address"), { target: { value: " kim@example.com " } });
        await fireEvent.click(screen.getByRole("button", { name: "Email me a sign-in code" }));
        await vi.waitFor(() => expect(screen.getByRole("button", { name: "Send a new code in 1:59" })).toBeTruthy());
        expect((screen.getByRole("button", { name: "Send a new code in 1:59" }) as HTMLButtonElement).disabled).toBe(true);
        expect(p.calls[0]).toEqual({ name: "auth_email_start", args: { email: "kim@example.com" } });
        vi.advanceTimersByTime(120_500);
        await flush();
        expect((screen.getByRole("button", { name: "Send a new code" }) as HTMLButtonElement).disabled).toBe(false);
    });

    it("switching to e-mail while Google is waiting cancels the Google sign-in", async () => {
        const login = deferred<unknown>();
        const p = fakeProgram({ auth_login: () => login.promise, auth_login_cancel: () => login.reject({ error: "cancelled" }) });
        useTransport(fakeTransport(p));
        render(SignInScreen);
        await fireEvent.click(screen.getByRole("checkbox"));
        await fireEvent.click(screen.getByRole("button", { name: "Continue with Google" }));
        await screen.findByText("Waiting for Google…");
        await fireEvent.click(screen.getByRole("button", { name: "Sign in with an emailed code" }));
        await flush();
        expect(p.names()).toEqual(["auth_login", "auth_login_cancel"]);
        expect(screen.queryByRole("alert")?.textContent ?? "").not.toContain("cancelled");
    });
});

describe("provider sign-in", () => {
    it("a loops-login event that arrives before loops_login answered is applied once the id is known", async () => {
        const answer = deferred<unknown>();
        useGuardClient(async (name) => {
            if (name === "loops_login") return answer.promise;
            return null;
        });
        const started = startProviderSignIn("anthropic", "Anthropic", "oauth");
        onLoginEvent({ loginId: "L1", event: { type: "auth_url", url: "https://x.example/a" } });
        expect(get(providerSignIn)?.step).toBeNull();
        answer.resolve("L1");
        await started;
        expect(get(providerSignIn)?.step).toEqual({ type: "auth_url", url: "https://x.example/a" });
        providerSignIn.set(null);
    });

    it("choosing an option of a select prompt answers the option's id", async () => {
        const sent: Array<{ name: string; args: unknown }> = [];
        useGuardClient(async (name, args) => {
            sent.push({ name, args });
            return name === "loops_login" ? "L1" : null;
        });
        render(ProviderList, {});
        await startProviderSignIn("openai", "OpenAI", "oauth");
        const options = [
            { id: "org-a", label: "Team A" },
            { id: "org-b", label: "Team B" },
        ];
        onLoginEvent({ loginId: "L1", prompt: { type: "select", message: "Which account?", options }, requestId: "loops:p1" });
        await flush();
        await fireEvent.click(screen.getByRole("button", { name: "Team B" }));
        await flush();
        expect(sent.filter((c) => c.name === "loops_login_answer")).toEqual([{ name: "loops_login_answer", args: { requestId: "loops:p1", answer: "org-b" } }]);
        providerSignIn.set(null);
    });
});
