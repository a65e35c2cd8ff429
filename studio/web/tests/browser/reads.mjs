// The page's commands and the program's events, in the order the page met them, logged inside the
// page, and the reads it asked twice with nothing between that could have changed their answer: no
// program event and no action (a command that is not a read). Used by the demo journey and by
// bench/first_load.mjs on a scanned project's first load.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));

// The commands the clients' table marks as reads (studio/typegen writes it).
export function readCommands() {
    const table = readFileSync(join(here, "../../src/lib/generated/client.ts"), "utf8");
    // One row a line: `name: { command: "…", keys: […], defaults: {…}, read: true, … },`.
    return new Set([...table.matchAll(/^ {2}\w+: \{ command: "([a-z_]+)".*\bread: true\b/gm)].map((m) => m[1]));
}

// Installed with `page.addInitScript` before the page loads: wraps the page's fetch and its event
// stream's listeners so that each command sent and each event received lands in `window.__tavixLog`.
export function logPageTraffic() {
    const log = [];
    window.__tavixLog = log;
    const fetch = window.fetch;
    window.fetch = function (url, init) {
        const path = String(url);
        if (path.startsWith("/api/invoke/")) log.push({ kind: "command", name: decodeURIComponent(path.slice(12)), args: String(init?.body ?? "{}") });
        return fetch.apply(this, arguments);
    };
    const Stream = window.EventSource;
    if (Stream)
        window.EventSource = class extends Stream {
            addEventListener(name, listener, options) {
                return super.addEventListener(
                    name,
                    (e) => {
                        log.push({ kind: "event", name });
                        listener(e);
                    },
                    options,
                );
            }
        };
}

// The reads (name and arguments) asked again with no event and no action since they were asked.
export function readsAskedTwice(log, reads = readCommands()) {
    const twice = [];
    let asked = new Set();
    for (const entry of log) {
        if (entry.kind === "event" || !reads.has(entry.name)) {
            asked = new Set();
            continue;
        }
        const key = `${entry.name} ${entry.args}`;
        if (asked.has(key)) twice.push(key);
        asked.add(key);
    }
    return twice;
}
