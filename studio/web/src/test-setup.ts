// jsdom lacks a few browser pieces the views touch.
if (typeof window !== "undefined" && !window.matchMedia) {
    window.matchMedia = ((q: string) => ({ matches: false, media: q, addEventListener() {}, removeEventListener() {} })) as never;
}

// Tests start with models ready and no usage standing, unless a test sets its own guard client.
import { useGuardClient, useReadyCheck } from "./lib/guards";
useReadyCheck(async () => true);
useGuardClient(async (name) => {
    if (name === "usage_report") return { limit: null, report: null };
    throw { error: `command ${name} not found` };
});
