// The sign-in screen's small rules: the resend countdown and opening links.
import { api } from "./api";

export const RESEND_SECONDS = 120;

// "Send a new code in 1:59": the seconds shown never above 119.
export function resendText(left: number): string {
    if (left <= 0) return "Send a new code";
    const shown = Math.min(RESEND_SECONDS - 1, Math.ceil(left));
    return `Send a new code in ${Math.floor(shown / 60)}:${String(shown % 60).padStart(2, "0")}`;
}

export async function openLink(url: string): Promise<void> {
    try {
        await api.openUrl(url);
    } catch {
        window.open(url, "_blank", "noopener");
    }
}

export const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e)).replace(/^Error:\s*/, "");
