// The page's commands and the program's events, in the order the page met them, logged inside the
// page, and the reads it asked twice with nothing between that could have changed their answer: no
// program event and no action (a command that is not a read), while the first ask was on its way
// or within a second of its answer (the page keeps an answer that long). Used by the demo journey
// and by bench/first_load.mjs on a scanned project's first load.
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

// Installed with `page.addInitScript` before the page loads: wraps the page's fetch, its event
// stream's listeners and the channel on which another tab relays the stream they share, so that
// each command sent and each event received lands in `window.__tavixLog`.
export function logPageTraffic() {
    const log = [];
    window.__tavixLog = log;
    const fetch = window.fetch;
    window.fetch = function (url, init) {
        const path = String(url);
        if (!path.startsWith("/api/invoke/")) return fetch.apply(this, arguments);
        const entry = { kind: "command", name: decodeURIComponent(path.slice(12)), args: String(init?.body ?? "{}"), at: performance.now() };
        log.push(entry);
        const answer = fetch.apply(this, arguments);
        const answered = () => (entry.answeredAt = performance.now());
        answer.then(answered, answered);
        return answer;
    };
    // The events another tab of the browser relays when it holds the stream they share.
    const Channel = window.BroadcastChannel;
    if (Channel)
        window.BroadcastChannel = class extends Channel {
            addEventListener(type, listener, options) {
                return super.addEventListener(
                    type,
                    (e) => {
                        if (type === "message" && e.data?.kind === "event") log.push({ kind: "event", name: e.data.name });
                        listener(e);
                    },
                    options,
                );
            }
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

export const KEEP_ANSWER_MS = 1000;

// The reads (name and arguments) asked again with no event and no action since they were asked,
// before their answer or within KEEP_ANSWER_MS of it.
export function readsAskedTwice(log, reads = readCommands()) {
    const twice = [];
    let asked = new Map();
    for (const entry of log) {
        if (entry.kind === "event" || !reads.has(entry.name)) {
            asked = new Map();
            continue;
        }
        const key = `${entry.name} ${entry.args}`;
        const before = asked.get(key);
        if (before && (before.answeredAt === undefined || before.answeredAt > entry.at || entry.at - before.answeredAt <= KEEP_ANSWER_MS)) twice.push(key);
        asked.set(key, entry);
    }
    return twice;
}
