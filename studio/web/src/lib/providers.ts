// The provider and model answers the settings and the model wizard share, and the provider
// sign-in under way with the loops-login events that arrive for it.
import { get, writable } from "svelte/store";
import { onLoopsLogin } from "./events";
import type { LoginProgress } from "./generated/events";
import type { AuthEvent, AuthPrompt } from "./generated/wire";
import { modelsReady, providersCmd, providersReady, type Models, type ProviderList } from "./guards";

export const providerList = writable<ProviderList | null>(null);
export const modelList = writable<Models | null>(null);
export const providersError = writable("");
export const providersLoaded = writable(false);

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e)).replace(/^Error:\s*/, "");

let loads = 0;
export async function reloadProviders(): Promise<void> {
    const mine = ++loads;
    try {
        const [p, m] = await Promise.all([providersCmd.list(), providersCmd.models().catch(() => null)]);
        if (mine !== loads) return;
        providerList.set(p);
        modelList.set(m);
        providersError.set("");
    } catch (e) {
        if (mine === loads) providersError.set(messageOf(e));
    } finally {
        if (mine === loads) providersLoaded.set(true);
    }
}

export const readyNow = () => providersReady(get(providerList)) && modelsReady(get(modelList));

// ---- a provider sign-in -------------------------------------------------------------------

export interface SignInState {
    provider: string;
    loginId: string | null;
    step: AuthEvent | null;
    prompt: (AuthPrompt & { requestId: string }) | null;
    error: string;
}
export const providerSignIn = writable<SignInState | null>(null);
export const signInError = writable("");

// Events that arrive before the login id is known wait here.
let buffered: LoginProgress[] = [];
let cancelledEarly = false;

function apply(e: LoginProgress) {
    const s = get(providerSignIn);
    if (!s || !s.loginId || e.loginId !== s.loginId) return;
    if ("ended" in e) {
        providerSignIn.set(null);
        if (e.ended === "error") signInError.set(e.error ?? "The sign-in failed.");
        void reloadProviders();
        return;
    }
    if ("prompt" in e) providerSignIn.set({ ...s, prompt: { ...e.prompt, requestId: e.requestId } });
    else providerSignIn.set({ ...s, step: e.event });
}

export function onLoginEvent(e: LoginProgress): void {
    const s = get(providerSignIn);
    if (!s) return;
    if (!s.loginId) {
        buffered.push(e);
        return;
    }
    apply(e);
}

export async function startProviderSignIn(providerId: string, name: string, authType: string): Promise<void> {
    buffered = [];
    cancelledEarly = false;
    signInError.set("");
    providerSignIn.set({ provider: name, loginId: null, step: null, prompt: null, error: "" });
    try {
        const answer = await providersCmd.login(providerId, authType);
        const loginId = answer;
        if (cancelledEarly) {
            if (loginId) await providersCmd.cancel(String(loginId)).catch(() => {});
            return;
        }
        providerSignIn.set({ ...get(providerSignIn)!, loginId: String(loginId) });
        const waiting = buffered;
        buffered = [];
        for (const e of waiting) apply(e);
    } catch (e) {
        if (get(providerSignIn)?.provider === name) providerSignIn.set(null);
        signInError.set(messageOf(e));
    }
}

export async function answerSignIn(answer: string): Promise<void> {
    const s = get(providerSignIn);
    if (!s?.prompt) return;
    const requestId = s.prompt.requestId;
    providerSignIn.set({ ...s, prompt: null });
    try {
        await providersCmd.answer(String(requestId), answer);
    } catch (e) {
        signInError.set(messageOf(e));
    }
}

export async function closeSignIn(): Promise<void> {
    const s = get(providerSignIn);
    providerSignIn.set(null);
    if (!s) return;
    if (s.loginId) await providersCmd.cancel(s.loginId).catch(() => {});
    else cancelledEarly = true;
}

export function installProviderEvents(): void {
    onLoopsLogin(onLoginEvent);
}
