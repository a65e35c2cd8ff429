// A small stand-in for a served instance on loopback: the built page's files, a command API
// behind the access token (bearer header, then the per-port cookie) and the event stream.
import { createServer } from "node:http";
import { readFileSync } from "node:fs";
import { readFile } from "node:fs/promises";
import { extname, join, normalize } from "node:path";

const TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".svg": "image/svg+xml",
    ".png": "image/png",
};

// An answer sent as the given JSON text, untouched: for documents whose numbers must reach the
// page digit for digit (a parsed and re-encoded integer beyond 2^53 would be rounded).
export class RawJson {
    constructor(text) {
        this.text = text;
    }
}

// A component as the program lists it in its component map and list: an unmodelled, untouched
// scan row, with what the test gives (the record of src/testing/component_record.json, which
// src/testing/fakes.ts builds on for vitest too).
const UNMODELLED_COMPONENT = JSON.parse(readFileSync(new URL("../../src/testing/component_record.json", import.meta.url), "utf8"));
export function componentRecord(given) {
    return { ...structuredClone(UNMODELLED_COMPONENT), ...given };
}

export async function startFakeStudio({ dist, token, commands }) {
    const streams = new Set();
    const calls = [];
    // The commands asked that the stand-in has no answer for: a test fails on them, as the page
    // would show the real program's failure where the stand-in should have answered.
    const lacking = [];
    let cookieName = "";
    // Event streams the stand-in refuses next, as the program does past its stream bound.
    let refusedStreams = 0;
    const authorised = (req, url) => {
        const bearer = req.headers.authorization === `Bearer ${token}`;
        const query = url.searchParams.get("token") === token;
        const cookie = (req.headers.cookie ?? "").split(/;\s*/).includes(`${cookieName}=${token}`);
        return { ok: bearer || query || cookie, fresh: bearer || query };
    };
    const server = createServer(async (req, res) => {
        const url = new URL(req.url, "http://127.0.0.1");
        if (url.pathname.startsWith("/api/")) {
            const auth = authorised(req, url);
            if (!auth.ok) {
                res.writeHead(401, { "content-type": "application/json" }).end('{"error":"unauthorized"}');
                return;
            }
            const headers = auth.fresh ? { "set-cookie": `${cookieName}=${token}; HttpOnly; SameSite=Strict; Path=/` } : {};
            if (url.pathname === "/api/events" && refusedStreams > 0) {
                refusedStreams--;
                res.writeHead(503, { "content-type": "application/json", "retry-after": "5" });
                res.end(JSON.stringify({ error: "the server holds 32 streams, as many as it may; try again in 5 s", failureClass: "unavailable" }));
                return;
            }
            if (url.pathname === "/api/events") {
                res.writeHead(200, { ...headers, "content-type": "text/event-stream", "cache-control": "no-store" });
                res.write(": open\n\n");
                streams.add(res);
                req.on("close", () => streams.delete(res));
                return;
            }
            const name = decodeURIComponent(url.pathname.slice("/api/invoke/".length));
            let body = "";
            for await (const chunk of req) body += chunk;
            let args = {};
            try {
                args = body ? JSON.parse(body) : {};
            } catch {
                args = {};
            }
            calls.push({ name, args, authorization: req.headers.authorization ?? null, cookie: !!req.headers.cookie });
            const handler = commands[name];
            if (!handler) {
                lacking.push(name);
                // As the real program answers a command it does not have.
                res.writeHead(500, { ...headers, "content-type": "application/json" });
                res.end(JSON.stringify({ error: `${name} is not available yet`, failureClass: "unavailable" }));
                return;
            }
            try {
                const value = await handler(args);
                res.writeHead(200, { ...headers, "content-type": "application/json" });
                res.end(value instanceof RawJson ? value.text : JSON.stringify(value ?? null));
            } catch (e) {
                res.writeHead(500, { ...headers, "content-type": "application/json" });
                res.end(JSON.stringify({ error: String(e?.message ?? e), failureClass: "internal" }));
            }
            return;
        }
        // Every other path is a file of the page; an unknown one is the page itself.
        const path = normalize(url.pathname).replace(/^\/+/, "") || "index.html";
        let file = join(dist, path);
        let data;
        try {
            data = await readFile(file);
        } catch {
            file = join(dist, "index.html");
            data = await readFile(file);
        }
        res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" }).end(data);
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    const port = server.address().port;
    cookieName = `tavix_studio_${port}`;
    return {
        port,
        base: `http://127.0.0.1:${port}`,
        calls,
        lacking,
        streamCount: () => streams.size,
        refuseStreams: (n) => void (refusedStreams = n),
        emit(name, payload) {
            for (const s of streams) s.write(`event: ${name}\ndata: ${JSON.stringify(payload)}\n\n`);
        },
        close: () =>
            new Promise((resolve) => {
                for (const s of streams) s.end();
                server.closeAllConnections?.();
                server.close(resolve);
            }),
    };
}
