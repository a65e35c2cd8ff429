// The sign-in state: fed by `auth_status` answers and the `auth-changed` event.
import { derived, writable } from "svelte/store";
import { analytics } from "./analytics";
import { api } from "./api";
import type { AuthStatus, SignedIn } from "./generated/command_answers";
import { onEvent } from "./transport";

export type { AuthStatus };

// What is read of a status, each member checked: the auth-changed event's payload reaches the
// page untyped.
type StatusSeen = Partial<SignedIn> & { state?: AuthStatus["state"] };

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

export function applyAuthStatus(status: unknown): void {
    if (status === null || typeof status !== "object" || Array.isArray(status)) return;
    const s = status as StatusSeen;
    const state = typeof s.state === "string" ? s.state : "logged_out";
    authState.set(state);
    const email = typeof s.email === "string" && s.email ? s.email : null;
    authEmail.set(email);
    authUser.set(
        email
            ? {
                  email,
                  name: typeof s.name === "string" && s.name ? s.name : null,
                  picture: typeof s.picture === "string" && s.picture ? s.picture : null,
              }
            : null,
    );
    telemetryAsk.set(state === "ok" && s.telemetryAsk === true);
    termsUrl.set(typeof s.termsUrl === "string" && s.termsUrl ? s.termsUrl : null);
    if (state === "ok") {
        if (typeof s.uid === "string" && s.uid) analytics.identify(s.uid);
        if (typeof s.telemetryOptOut === "boolean") analytics.setConsent(s.telemetryOptOut);
    }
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
    listen("auth-changed", (payload) => applyAuthStatus(payload));
    listen("auth-login-url", (payload) => authLoginUrl.set(typeof payload?.url === "string" ? payload.url : null));
    listen("auth-open-url", (payload) => {
        if (typeof payload?.url === "string") open(payload.url);
    });
}

function pageOpen(url: string) {
    window.open(url, "_blank", "noopener,noreferrer");
}
