// The sign-in state: fed by `auth_status` answers and the `auth-changed` event.
import { derived, writable } from "svelte/store";
import { analytics } from "./analytics";
import { api } from "./api";
import { onPageEvent } from "./events";
import type { AuthStatus } from "./generated/command_answers";
import { onEvent } from "./transport";

export type { AuthStatus };

export interface AuthUser {
    email: string;
    name: string | null;
    picture: string | null;
}

export const authState = writable<string | null>(null);
export const authScreen = derived(authState, (s) => (s === null ? "none" : s === "ok" ? "shell" : "login"));
export const authEmail = writable<string | null>(null);
export const authUser = writable<AuthUser | null>(null);
export const authLoginUrl = writable<string | null>(null);
export const telemetryAsk = writable(false);
export const termsUrl = writable<string | null>(null);

export function applyAuthStatus(status: AuthStatus): void {
    authState.set(status.state);
    termsUrl.set(status.termsUrl || null);
    if (status.state !== "ok") {
        authEmail.set(null);
        authUser.set(null);
        telemetryAsk.set(false);
        return;
    }
    const email = status.email || null;
    authEmail.set(email);
    authUser.set(email ? { email, name: status.name || null, picture: status.picture || null } : null);
    telemetryAsk.set(status.telemetryAsk);
    if (status.uid) analytics.identify(status.uid);
    analytics.setConsent(status.telemetryOptOut);
}

export async function loadAuthStatus(): Promise<void> {
    try {
        applyAuthStatus(await api.authStatus());
    } catch {
        authState.set("logged_out");
    }
}

export async function signInWithGoogle(termsAccepted: boolean): Promise<void> {
    authLoginUrl.set(null);
    try {
        applyAuthStatus(await api.authLogin(termsAccepted));
    } finally {
        authLoginUrl.set(null);
    }
}

export const pasteSignInAddress = (url: string) => api.authLoginPaste(url);
export const cancelSignIn = () => api.authLoginCancel();
export const emailCode = (email: string) => api.authEmailStart(email);
export async function signInWithCode(email: string, code: string, termsAccepted: boolean): Promise<void> {
    applyAuthStatus(await api.authEmailLogin(email, code, termsAccepted));
}
export const signOut = () => api.authLogout();
export const setAnalyticsConsent = (on: boolean) => api.setTelemetryOptOut(!on);

export function initials(user: { name?: string | null; email?: string | null } | null | undefined): string {
    const name = (user?.name ?? "").trim();
    const words = name.split(/\s+/).filter(Boolean);
    if (words.length >= 2) return (words[0][0] + words[words.length - 1][0]).toUpperCase();
    const source = name || (user?.email ?? "").split("@")[0];
    return source ? [...source].slice(0, 2).join("").toUpperCase() : "?";
}

let installed = false;

export function installAuthEvents(listen: typeof onEvent = onEvent, open = pageOpen): void {
    if (installed) return;
    installed = true;
    onPageEvent("auth-changed", applyAuthStatus, listen);
    onPageEvent("auth-login-url", (payload) => authLoginUrl.set(payload.url), listen);
    onPageEvent("auth-open-url", (payload) => open(payload.url), listen);
}

function pageOpen(url: string) {
    window.open(url, "_blank", "noopener,noreferrer");
}
