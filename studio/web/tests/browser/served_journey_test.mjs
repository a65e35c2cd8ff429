// The journey against the real program: `tavix-studio serve` in demo mode (signed in) on
// loopback with a temporary data directory. First the demo project it opens is walked from its
// scan to a component's trace (demo_journey.mjs); then a project folder of the test's own is
// opened and walked before any scan; last, the demo's busy older server is said on the demo
// project's screen (demo_legacy.mjs). Also what `scripts/demo --check` runs. With
// TAVIX_TEST_ANSWER_DELAY_MS the browser holds every command's answer back that long
// (chromium.mjs): every screen and step still runs, its waits longer by the answers they wait
// for, but without what does not depend on when answers come (screenshots, axe, the narrow
// windows, pressing every button of a findings file, a second export). Given a part, it walks
// that half alone against an instance of its own: `demo` the demo project and its older server,
// `projects` the test's own project. CTest runs the held journey's halves side by side: a held
// answer costs the run time, not CPU.
//   node served_journey_test.mjs <path of tavix-studio> [demo|projects]
import { spawn } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { closeChromium } from "./chromium.mjs";
import { runComponentJourney } from "./component_journey.mjs";
import { runComponentViews } from "./component_views.mjs";
import { runDemoJourney } from "./demo_journey.mjs";
import { checkOlderServer } from "./demo_legacy.mjs";
import { runJourney, summarise } from "./journey.mjs";
import { runScreens } from "./screens.mjs";
import { checkTabsShareOneStream } from "./tabs.mjs";

const given = process.argv[2] || process.env.TAVIX_STUDIO_PATH;
const program = given ? resolve(given) : null;
const part = process.argv[3] ?? "";
if (!["", "demo", "projects"].includes(part)) {
    console.error(`unknown part ${part}: demo or projects`);
    process.exit(2);
}
const walksDemo = part !== "projects";
const walksProjects = part !== "demo";
const artifacts = process.env.TAVIX_TEST_ARTIFACTS || join(process.cwd(), "test-results");
mkdirSync(artifacts, { recursive: true });
if (!program) {
    console.error("usage: served_journey_test.mjs <tavix-studio> [demo|projects]");
    process.exit(2);
}

const root = realpathSync(mkdtempSync(join(tmpdir(), "tavix-served-journey-")));
const data = join(root, "data");
const project = join(root, "shop");
mkdirSync(data);
mkdirSync(project);
writeFileSync(join(project, "README.md"), "# shop\n");
// A fake coding agent on PATH for the MCP connection, and a home of the run's own for what an
// agent keeps there.
const bin = join(root, "bin");
const home = join(root, "home");
mkdirSync(bin);
mkdirSync(home);
writeFileSync(join(bin, "codex"), "#!/bin/sh\nexit 0\n");
chmodSync(join(bin, "codex"), 0o755);

const child = spawn(program, ["serve", "--port", "0"], {
    cwd: root,
    env: {
        ...process.env,
        TAVIX_STUDIO_DATA_DIR: data,
        TAVIX_STUDIO_DEMO: "1",
        TAVIX_STUDIO_OPERATOR_ADDR: "127.0.0.1:0",
        // A discovery run of the demo ends in about 2 s; a slower beat keeps its strip on show
        // long enough for the journey to read it.
        TAVIX_STUDIO_DEMO_BEAT_MS: "discovery=4000",
        HOME: home,
        PATH: `${bin}:${process.env.PATH ?? "/usr/bin:/bin"}`,
    },
    stdio: ["ignore", "pipe", "pipe"],
});
let stderr = "";
child.stderr.on("data", (d) => (stderr += d));
child.on("error", (e) => (stderr += `cannot start ${program}: ${e.message}\n`));
const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve(code ?? 128 + (signal === "SIGTERM" ? 15 : 9))));

// The address to open is the first line on standard output.
const address = await new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error(`no address printed within 60 s; stderr:\n${stderr}`)), 60000);
    child.stdout.on("data", (d) => {
        out += d;
        const line = out.split("\n").find((l) => /^https?:\/\//.test(l.trim()));
        if (line) {
            clearTimeout(timer);
            resolve(line.trim());
        }
    });
    child.on("exit", (code) => reject(new Error(`tavix-studio serve exited with ${code}; stderr:\n${stderr}`)));
    child.on("error", () => reject(new Error(stderr)));
}).catch((e) => {
    console.error(String(e.message ?? e));
    console.log("0 passed, 1 failed");
    rmSync(root, { recursive: true, force: true });
    process.exit(1);
});
console.log(`[web] serving at ${address.replace(/token=[^&#]+/, "token=…")}`);

let results = [];
const check = (name, ok, detail = "") => {
    results.push({ name, ok: !!ok });
    console.log(`${ok ? "ok  " : "FAIL"} ${name}${ok || !detail ? "" : ": " + detail}`);
};
try {
    if (walksDemo) await runDemoJourney({ address, artifacts, prefix: "served", check, folder: root, agent: { name: "Codex" } });
    if (walksProjects) {
        results.push(...(await runJourney({ address, project, artifacts, prefix: "served", dist: process.env.TAVIX_WEB_DIST || null })));
        await runScreens({
            address,
            project,
            artifacts,
            prefix: "served",
            served: true,
            check,
        });
        await runComponentJourney({
            address,
            project,
            artifacts,
            prefix: "served",
            agent: { kind: "codex", name: "Codex", file: ".codex/config.toml" },
            check,
        });
        // A project never scanned: these views show the states they have without a map.
        await runComponentViews({
            address,
            project,
            artifacts,
            prefix: "served",
            served: true,
            check,
        });
        // Eight tabs of one browser share one event stream.
        await checkTabsShareOneStream({ address, prefix: "served", check });
    }
    // Last: the older server it leaves running holds the demo project's reads from then on.
    if (walksDemo) await checkOlderServer({ address, artifacts, prefix: "served", check });
} finally {
    child.kill("SIGTERM");
    const code = await exited;
    const ok = code === 0;
    results.push({ name: "the served instance stops in order on SIGTERM", ok });
    console.log(`${ok ? "ok  " : "FAIL"} the served instance stops in order on SIGTERM${ok ? "" : `: exit ${code}\n${stderr}`}`);
    rmSync(root, { recursive: true, force: true });
    await closeChromium();
}
process.exit(summarise(results));
