// The page zoom inside the desktop: a percent of the window's base zoom.
import { api, type Api } from "./api";
import { setZoom } from "./transport";

export interface ZoomRange {
    min: number;
    max: number;
}

export function zoomRange(base: number): ZoomRange {
    return {
        min: Math.min(100, Math.ceil((0.5 / base) * 100 - 1e-9)),
        max: Math.max(100, Math.floor((3.0 / base) * 100 + 1e-9)),
    };
}

export function clampPercent(percent: number, base: number): number {
    const { min, max } = zoomRange(base);
    return Math.min(max, Math.max(min, Math.round(percent)));
}

export function baseZoom(w: { __tavixZoom?: unknown } = globalThis as never): number {
    const b = Number(w.__tavixZoom);
    return typeof w.__tavixZoom === "number" && Number.isFinite(b) && b > 0 ? b : 1.5;
}

export function startPercent(value: unknown, base: number): number {
    const n = typeof value === "string" && value.trim() !== "" ? Number(value) : value;
    if (typeof n !== "number" || !Number.isFinite(n) || n <= 0) return 100;
    return clampPercent(n, base);
}

export interface ZoomState {
    percent: number;
    atMin: boolean;
    atMax: boolean;
}

export interface ZoomDeps {
    setZoom(level: number): Promise<unknown>;
    client: Pick<Api, "setZoomPercent">;
}

export function createZoom(base: number, start: unknown, deps: ZoomDeps) {
    let percent = startPercent(start, base);
    const listeners = new Set<(s: ZoomState) => void>();
    const state = (): ZoomState => {
        const { min, max } = zoomRange(base);
        return { percent, atMin: percent <= min, atMax: percent >= max };
    };
    function set(p: number) {
        percent = clampPercent(p, base);
        const level = Math.round(((base * percent) / 100) * 1000) / 1000;
        deps.setZoom(level).catch(() => {});
        deps.client.setZoomPercent(percent).catch(() => {});
        const s = state();
        for (const l of [...listeners]) l(s);
    }
    return {
        zoomState: state,
        onZoom(listener: (s: ZoomState) => void) {
            listeners.add(listener);
            return () => void listeners.delete(listener);
        },
        zoomBy: (step: number) => set(percent + 10 * step),
        zoomReset: () => set(100),
        setPercent: set,
    };
}

// What a key press or wheel turn asks of the zoom, or nothing.
export function zoomKey(e: { ctrlKey: boolean; metaKey: boolean; key: string }): "in" | "out" | "reset" | null {
    if (!e.ctrlKey && !e.metaKey) return null;
    if (e.key === "+" || e.key === "=") return "in";
    if (e.key === "-" || e.key === "_") return "out";
    if (e.key === "0") return "reset";
    return null;
}

const w = globalThis as { __tavixZoom?: unknown; __tavixZoomPct?: unknown };
export const zoom = createZoom(baseZoom(w), w.__tavixZoomPct, {
    setZoom: (level) => setZoom(level),
    client: api,
});
export const { zoomState, onZoom, zoomBy, zoomReset } = zoom;

let keysInstalled = false;

// Once at start, and only inside the desktop.
export function installZoomKeys(target: Window = window): void {
    if (keysInstalled) return;
    keysInstalled = true;
    target.addEventListener("keydown", (e) => {
        const what = zoomKey(e);
        if (!what) return;
        e.preventDefault();
        if (what === "in") zoomBy(1);
        else if (what === "out") zoomBy(-1);
        else zoomReset();
    });
    target.addEventListener(
        "wheel",
        (e) => {
            if (!e.ctrlKey && !e.metaKey) return;
            e.preventDefault();
            zoomBy(e.deltaY < 0 ? 1 : -1);
        },
        { passive: false },
    );
}
