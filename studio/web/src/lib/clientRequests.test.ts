// Every request the page's command clients send, against a committed table: each method called
// with nothing, with a distinct value in each position and with null in each position, every
// command answering that the page must show the dialog itself. A changed command name, key, key
// order or default shows as a difference (`npx vitest run clientRequests --update` rewrites the
// table after a change that is meant; `-u` would take the word after it as its value).
import { describe, expect, it } from "vitest";
import { createApi, createWorkspacesApi, readOnly, type PageActions } from "./api";
import { READ_COMMANDS } from "./transport";

const POSITIONS = 8;
const CALLS: Record<string, unknown[]> = {
    bare: [],
    values: Array.from({ length: POSITIONS }, (_, i) => `v${i + 1}`),
    nulls: Array.from({ length: POSITIONS }, () => null),
};
const DELEGATE = { delegate: true, url: "https://example.test/page" };

type Loose = (...args: unknown[]) => Promise<unknown>;
type Client = Record<string, Loose>;

// One line per call: the requests in order, then what the page itself did.
async function recordCall(make: (invoke: Loose, page: PageActions) => object, method: string, values: unknown[]): Promise<string> {
    const sent: unknown[] = [];
    const invoke = async (name: unknown, args: unknown) => {
        sent.push([name, args]);
        return DELEGATE;
    };
    const page: PageActions = {
        pick: async (options) => (sent.push(["page.pick", options]), "/picked"),
        confirm: async (message) => (sent.push(["page.confirm", message]), true),
        openWindow: (url) => void sent.push(["page.open", url]),
    };
    const client = make(invoke as Loose, page) as Client;
    await client[method](...values);
    // Both transports send the arguments as JSON text (the HTTP body, the desktop bridge's
    // message), so JSON text is what the table pins: a key left undefined is not sent.
    return JSON.stringify(sent);
}

async function tableOf(make: (invoke: Loose, page: PageActions) => object): Promise<string[]> {
    const methods = Object.keys(make(async () => null, {} as PageActions)).sort();
    const lines: string[] = [];
    for (const method of methods) {
        lines.push(`${method}:`);
        for (const [call, values] of Object.entries(CALLS)) lines.push(`  ${call} ${await recordCall(make, method, values)}`);
    }
    return lines;
}

async function readOnlyLines(): Promise<string[]> {
    const sent: string[] = [];
    const client = readOnly(createApi(async (name) => void sent.push(name))) as unknown as Client;
    const lines: string[] = [];
    for (const method of Object.keys(client).sort()) {
        sent.length = 0;
        let outcome: string;
        try {
            await client[method](...CALLS.values);
            outcome = `passes ${JSON.stringify(sent)}`;
        } catch (e) {
            outcome = `refused ${JSON.stringify({ command: (e as { command?: unknown }).command, message: (e as Error).message, sent })}`;
        }
        lines.push(`  ${method} ${outcome}`);
    }
    return lines;
}

describe("the command clients' requests", () => {
    it("match the committed table", async () => {
        const text = [
            "# api",
            ...(await tableOf((invoke, page) => createApi(invoke, page))),
            "# workspacesApi",
            ...(await tableOf((invoke) => createWorkspacesApi(invoke))),
            "# readOnlyApi",
            ...(await readOnlyLines()),
            "# reads whose identical requests in flight share one answer",
            ...[...READ_COMMANDS].sort().map((c) => `  ${c}`),
            "",
        ].join("\n");
        await expect(text).toMatchFileSnapshot("../testing/client-requests.txt");
    });
});
