// The page's script: wires the stores to the program's events and mounts the application.
import "./bootFrame";
import { mount } from "svelte";
import { api } from "./lib/api";
import type { TelemetryConfig } from "./lib/generated/command_answers";
import icon from "./assets/128x128.png";
import { installAuthEvents } from "./lib/auth";
import { installComponentStores } from "./lib/components";
import { installBuses } from "./lib/events";
import { installTaskStores } from "./lib/tasks";
import { transport } from "./lib/transport";
import { installViewStores } from "./lib/viewStores";
import { installNoticeStores } from "./lib/notices";
import { installProviderEvents } from "./lib/providers";
import { useUpdater } from "./lib/updates";
import { installWorkspaceEvents } from "./lib/workspace";
import "./styles/app.css";
import App from "./views/App.svelte";

declare global {
    interface Window {
        __TAVIX_DEMO__?: boolean;
        __TAVIX_TELEMETRY__?: TelemetryConfig;
    }
}

window.addEventListener("error", (e) => console.error("[tavix-studio]", e.error ?? e.message));
window.addEventListener("unhandledrejection", (e) => {
    const reason = e.reason as { stack?: string } | undefined;
    console.error("[tavix-studio] unhandled rejection:", reason?.stack ?? e.reason);
});

const escape = (text: string) => text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

function start() {
    installNoticeStores();
    // This window has no updater of its own: the program's hourly check offers releases.
    useUpdater(null, { windowMode: t.mode === "window", demo: window.__TAVIX_DEMO__ === true });
    const target = document.getElementById("app")!;
    target.replaceChildren();
    try {
        mount(App, { target });
    } catch (e) {
        const text = e instanceof Error ? (e.stack ?? String(e)) : String(e);
        target.innerHTML = '<pre style="font:12px monospace;color:#b00020;white-space:pre-wrap;padding:18px">' + escape(text) + "</pre>";
    }
}

const t = transport();
installBuses();
installAuthEvents();
installWorkspaceEvents();
installTaskStores();
installComponentStores();
installViewStores();
installProviderEvents();

if (t.mode === "window") {
    start();
} else {
    // Served: the demo flag and the analytics settings come from the instance.
    api.features()
        .then((f) => {
            if (f.demo) window.__TAVIX_DEMO__ = true;
            window.__TAVIX_TELEMETRY__ ??= f.telemetry;
        })
        .catch(() => {})
        .finally(start);
}
if (t.mode !== "window") {
    const link = document.createElement("link");
    link.rel = "icon";
    link.href = icon;
    document.head.appendChild(link);
}
