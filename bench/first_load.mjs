// First load of the served page beside a trivial Svelte 5 + Vite page, in one run: first
// contentful paint of each (median of alternating cold loads) and the page's command requests
// in its first 3 seconds, with the program's events it received and the reads it asked again
// with no event and no action (a command that is not a read) between.
//   node bench/first_load.mjs <tavix-studio> [loads]
// The studio runs `serve` in demo mode with a data folder of its own; its demo project is
// scanned once through the page first, so the measured load is that of a project with a map.
// Goal: a paint within twice the trivial page's, and no read asked twice with nothing between.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, extname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const web = resolve(here, "../studio/web");
const need = createRequire(join(web, "package.json"));
const { chromium } = need("playwright-core");
const { build } = await import(need.resolve("vite"));
const { svelte } = await import(need.resolve("@sveltejs/vite-plugin-svelte"));
const { runFirstScan } = await import(join(web, "tests/browser/first_scan.mjs"));
const { logPageTraffic, readsAskedTwice } = await import(join(web, "tests/browser/reads.mjs"));

const program = process.argv[2] ? resolve(process.argv[2]) : null;
const loads = Number(process.argv[3] ?? 7);
if (!program) {
    console.error("usage: node bench/first_load.mjs <tavix-studio> [loads]");
    process.exit(2);
}
const root = realpathSync(mkdtempSync(join(tmpdir(), "tavix-first-load-")));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// ---- the trivial page: one Svelte component, built by the same Vite ----------------------
// Inside studio/web's folder, so that its packages resolve.
const trivial = mkdtempSync(join(web, "node_modules", ".first-load-trivial-"));
mkdirSync(join(trivial, "src"), { recursive: true });
writeFileSync(join(trivial, "index.html"), '<!doctype html><html lang="en"><head><meta charset="utf-8"><title>t</title></head><body><div id="app"></div><script type="module" src="/src/main.js"></script></body></html>\n');
writeFileSync(join(trivial, "src/App.svelte"), "<script>let n = $state(0);</script>\n<h1>Hello</h1><button onclick={() => n++}>{n}</button>\n");
writeFileSync(join(trivial, "src/main.js"), 'import { mount } from "svelte";\nimport App from "./App.svelte";\nmount(App, { target: document.getElementById("app") });\n');
await build({ root: trivial, base: "./", logLevel: "silent", plugins: [svelte()], build: { outDir: join(trivial, "dist") } });
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };
const server = createServer((req, res) => {
    const path = new URL(req.url, "http://x").pathname.replace(/^\/+/, "") || "index.html";
    let body;
    try {
        body = readFileSync(join(trivial, "dist", path));
    } catch {
        res.writeHead(404).end();
        return;
    }
    res.writeHead(200, { "content-type": TYPES[extname(path)] ?? "application/octet-stream" }).end(body);
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const trivialUrl = `http://127.0.0.1:${server.address().port}/`;

// ---- the studio ------------------------------------------------------------------------------
const child = spawn(program, ["serve", "--port", "0"], {
    cwd: root,
    env: { ...process.env, TAVIX_STUDIO_DATA_DIR: join(root, "data"), TAVIX_STUDIO_DEMO: "1", TAVIX_STUDIO_OPERATOR_ADDR: "127.0.0.1:0", TAVIX_STUDIO_NOTIFY_CMD: "" },
    stdio: ["ignore", "pipe", "pipe"],
});
const address = await new Promise((resolveAddress, reject) => {
    let out = "";
    child.stdout.on("data", (d) => {
        out += d;
        const line = out.split("\n").find((l) => /^https?:\/\//.test(l.trim()));
        if (line) resolveAddress(line.trim());
    });
    child.on("exit", (c) => reject(new Error(`tavix-studio serve exited with ${c}`)));
});
const base = new URL(address).origin;

const browser = await chromium.launch({ executablePath: process.env.TAVIX_CHROMIUM || "/usr/bin/chromium", headless: true, args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking"] });
let status = 0;
try {
    // One scan, once: the loads below then find a project with its map.
    {
        const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
        const page = await context.newPage();
        await page.goto(address);
        await page.getByRole("navigation", { name: "Workspace navigation" }).waitFor({ timeout: 30000 });
        await runFirstScan(page, base);
        await context.close();
    }
    const paint = async (url, watch) => {
        const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
        const page = await context.newPage();
        if (watch) await page.addInitScript(logPageTraffic);
        await page.goto(url);
        await page.waitForFunction(() => performance.getEntriesByName("first-contentful-paint").length > 0, null, { timeout: 30000 });
        const fcp = await page.evaluate(() => performance.getEntriesByName("first-contentful-paint")[0].startTime);
        let log = [];
        if (watch) {
            await page.waitForTimeout(3000);
            log = await page.evaluate(() => window.__tavixLog);
        }
        await context.close();
        return { fcp, log };
    };
    const studio = [];
    const plain = [];
    let log = [];
    for (let i = 0; i < loads; i++) {
        plain.push((await paint(trivialUrl, false)).fcp);
        const s = await paint(`${address}${address.includes("#") ? "" : "#project"}`, true);
        studio.push(s.fcp);
        log = s.log;
    }
    const requests = log.filter((e) => e.kind === "command").map((e) => `${e.name} ${e.args}`);
    const events = log.length - requests.length;
    const twice = readsAskedTwice(log).map((r) => r.split(" ")[0]);
    const ratio = median(studio) / median(plain);
    console.log(`first contentful paint: studio ${median(studio).toFixed(0)} ms, trivial Svelte page ${median(plain).toFixed(0)} ms (${ratio.toFixed(2)}×; median of ${loads})`);
    console.log(
        `requests in the first 3 s: ${requests.length}, with ${events} events; reads asked again with the same arguments and no event or action between: ${twice.length ? twice.join(", ") : "none"}`,
    );
    const byName = new Map();
    for (const r of requests) byName.set(r.split(" ")[0], (byName.get(r.split(" ")[0]) ?? 0) + 1);
    console.log(`by command: ${[...byName].map(([n, c]) => `${n} ${c}`).join(", ")}`);
    if (ratio > 2 || twice.length) status = 1;
} finally {
    await browser.close();
    child.kill("SIGTERM");
    server.close();
    await new Promise((r) => child.on("exit", r));
    rmSync(root, { recursive: true, force: true });
    rmSync(trivial, { recursive: true, force: true });
}
process.exit(status);
