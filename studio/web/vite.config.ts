import { defineConfig } from "vitest/config";
import { svelte } from "@sveltejs/vite-plugin-svelte";
import { svelteTesting } from "@testing-library/svelte/vite";

// The web-font host is a build setting: an empty value leaves the page on local fonts only.
const fontCss = process.env.TAVIX_WEB_FONT_CSS ?? "";

export default defineConfig({
    base: "./",
    plugins: [
        svelte(),
        svelteTesting(),
        {
            name: "tavix-font-link",
            transformIndexHtml(html) {
                const link = fontCss ? `<link rel="stylesheet" href="${fontCss}">` : "";
                return html.replace("<!--font-link-->", link);
            },
        },
    ],
    build: {
        outDir: process.env.TAVIX_WEB_OUT_DIR || "dist",
        emptyOutDir: true,
        // Every picture stays a file of its own, so the program's file table names each one.
        assetsInlineLimit: 0,
        cssCodeSplit: false,
        // The page is one module script by design (the program embeds a fixed set of files), so its
        // one chunk is larger than Vite's default warning size; the first-load budget is measured in
        // bench/, not by this limit.
        chunkSizeWarningLimit: 1024,
        modulePreload: { polyfill: false },
        rollupOptions: {
            output: {
                // The one style sheet is named after the page like the script.
                assetFileNames: (info) =>
                    (info.names ?? []).some((n) => n.endsWith(".css")) ? "assets/index-[hash][extname]" : "assets/[name]-[hash][extname]",
            },
        },
    },
    test: {
        environment: "jsdom",
        include: ["src/**/*.test.ts"],
        setupFiles: ["src/test-setup.ts"],
        // Each test file gets a fresh context in a worker thread that keeps the imported packages:
        // setting up jsdom in a new process per file was two thirds of the suite's CPU time.
        pool: "vmThreads",
        // Two workers: enough for the suite, and on a busy machine a worker that has to wait for a
        // core does not miss the pool's start-up deadline.
        maxWorkers: 2,
        // A test that renders views can take seconds on a loaded machine; what the tests check is
        // order and content, not speed.
        testTimeout: 30000,
    },
});
