// The project screen's own model: the four project-wide figures, the copyable git command and
// the sync answers' texts. Pure.
import type { CoverageCounts, PropertyCounts } from "./components";

// One argument for a POSIX shell, whatever it holds: single quotes, a quote written as '\''.
export function shellQuote(text: string): string {
    return "'" + text.replace(/'/g, "'\\''") + "'";
}

export const gitInitCommand = (folder: string) => `cd ${shellQuote(folder)} && git init`;

// How the program refuses a project's reads while an older Studio's background process holds it.
export const OLDER_SERVER_TEXT = "An older Studio's background process is still running for this project.";
export const heldByOlderServer = (message: unknown) => typeof message === "string" && message.includes(OLDER_SERVER_TEXT);
// The first refusal once such a process holds the project, while this Studio's own would start:
// the two speak different protocols. The refusals after it say "an older Studio's".
const OTHER_PROTOCOL = /Studio's background process speaks protocol \d+, and this Studio speaks \d+/;

// Which Studio's process, if any, a failure says holds the project's reads.
function holder(message: unknown): "older" | "protocol" | null {
    if (typeof message !== "string") return null;
    return heldByOlderServer(message) ? "older" : OTHER_PROTOCOL.test(message) ? "protocol" : null;
}

// Whether a scan drift answer (`failure` its text when it failed) asks the project screen to read
// its component list and map again. A failure still counts as no drift; but one that says another
// Studio's process holds the project means the map's reads fail the same way now, and the screen
// should say so without a reload: at the first such refusal, not one poll later, and again when
// the refusal changes from the protocol's to the older process's. An answer again, once that map
// failure is on show, means they may read now.
export function reloadAfterDrift(failure: string | null, mapError: unknown): boolean {
    if (failure === null) return holder(mapError) !== null;
    const held = holder(failure);
    return held !== null && held !== holder(mapError);
}

export interface Segment {
    key: string;
    count: number;
}
export interface FigureCard {
    title: string;
    figure: number;
    of: number | null;
    unit: string;
    captions: Array<{ text: string; alarm?: boolean }>;
    segments: Segment[];
    blocks: boolean;
    alarm: boolean;
}

export const MAX_BLOCKS = 24;
const seg = (list: Segment[]) => list.filter((s) => s.count > 0);

export function dashboardCards(input: {
    keys: string[];
    found: Record<string, number>;
    fixed: Record<string, number>;
    properties: Record<string, PropertyCounts>;
    coverage: Record<string, CoverageCounts>;
    modelled: number;
    inSetup: number;
    drift: number;
}): FigureCard[] {
    let found = 0;
    let fixed = 0;
    let holds = 0;
    let violated = 0;
    let propTotal = 0;
    let tested = 0;
    let transitions = 0;
    let measured = false;
    for (const k of input.keys) {
        const f = Math.max(0, input.found[k] ?? 0);
        found += f;
        fixed += Math.min(f, Math.max(0, input.fixed[k] ?? 0));
        const p = input.properties[k];
        if (p) {
            holds += p.holds;
            violated += p.violated;
            propTotal += p.total;
        }
        const c = input.coverage[k];
        if (c) {
            transitions += c.total;
            if (c.measured) {
                measured = true;
                tested += c.tested;
            }
        }
    }
    const open = found - fixed;
    const total = input.keys.length;
    const modelCaptions: FigureCard["captions"] = [];
    if (input.inSetup) modelCaptions.push({ text: `${input.inSetup} in progress` });
    if (input.drift) modelCaptions.push({ text: `${input.drift} drift` });
    return [
        {
            title: "Misbehavior",
            figure: open,
            of: found,
            unit: "open",
            captions: [{ text: `${fixed} fixed` }],
            segments: seg([
                { key: "open", count: open },
                { key: "fixed", count: fixed },
            ]),
            blocks: found <= MAX_BLOCKS,
            alarm: open > 0,
        },
        {
            title: "Correctness",
            figure: holds,
            of: propTotal,
            unit: "",
            captions: [violated ? { text: `${violated} broken`, alarm: true } : { text: "holding" }],
            segments: seg([
                { key: "holding", count: holds },
                { key: "violated", count: violated },
                { key: "rest", count: propTotal - holds - violated },
            ]),
            blocks: false,
            alarm: false,
        },
        {
            title: "Coverage",
            figure: measured ? tested : transitions,
            of: measured ? transitions : null,
            unit: measured ? "tested" : "",
            captions: measured ? [] : [{ text: transitions ? "to test" : "nothing measured" }],
            segments: seg(
                measured
                    ? [
                          { key: "tested", count: tested },
                          { key: "gaps", count: transitions - tested },
                      ]
                    : [{ key: "waiting", count: transitions }],
            ),
            blocks: false,
            alarm: false,
        },
        {
            title: "Modeled",
            figure: input.modelled,
            of: total,
            unit: "",
            captions: modelCaptions,
            segments: seg([
                { key: "modelled", count: input.modelled },
                { key: "setup", count: input.inSetup },
                { key: "rest", count: total - input.modelled - input.inSetup },
            ]),
            blocks: false,
            alarm: false,
        },
    ];
}

export function syncMessage(answer: { outcome?: string; reason?: string } | null, failure?: string): { text: string; tone: "lavender" | "amber" } | null {
    if (failure !== undefined) return { text: `Project sync failed: ${failure}`, tone: "amber" };
    const outcome = answer?.outcome;
    switch (outcome) {
        case "local-work":
            return null;
        case "imported":
            return { text: "Project synced with the latest snapshot from the model server.", tone: "lavender" };
        case "up-to-date":
            return { text: "Project is already up to date with the model server.", tone: "lavender" };
        case "busy":
            return { text: "A sync of this project is already running.", tone: "amber" };
        case "unreachable":
            return { text: `Couldn't reach the model server: ${answer?.reason ?? ""}`, tone: "amber" };
        case "no-snapshot":
            return { text: "The model server has no snapshot for this commit yet.", tone: "amber" };
        case "incompatible":
            return { text: "The latest snapshot was made by a Studio version this one can't import. Update Studio, then sync again.", tone: "amber" };
        case "no-server":
            return { text: `This project names no model server${answer?.reason ? `: ${answer.reason}` : ""}`, tone: "amber" };
        default:
            return { text: `Project sync failed: ${outcome}`, tone: "amber" };
    }
}

export const decisionsText = (n: number) => (n === 1 ? "1 decision" : `${n} decisions`);

// The welcome page's four steps: done, the one to do now, or still to do.
export type StepState = "done" | "active" | "todo";
export function welcomeStates(ready: boolean, limit: boolean, connected: boolean): [StepState, StepState, StepState, StepState] {
    const provider: StepState = ready ? "done" : "active";
    const limits: StepState = limit ? "done" : ready ? "active" : "todo";
    const mcp: StepState = connected ? "done" : ready && limit ? "active" : "todo";
    return [provider, limits, mcp, "todo"];
}

// ---- a custom component being found ---------------------------------------------------------

export type DiscoveryTag = "finding…" | "failed" | "stopped";

export const DISCOVERY_TITLES: Record<DiscoveryTag, string> = {
    "finding…": "being found",
    failed: "finding it failed",
    stopped: "finding it was stopped",
};

// The tag of a custom component after its last discovery run (`run`: its status, and when the
// page saw it end), none once the row has paths (it is found). A run that ended well is found
// only by the map read after it: until a map read sent after the end answers (`mapReadAt`, when
// the last map read that answered was sent), the component is still being found, and only a map
// of then without its paths says the finding failed.
export function discoveryTag(
    run: { status?: string | null; finishedAt?: number } | null | undefined,
    hasPaths: boolean,
    mapReadAt: number,
): DiscoveryTag | null {
    if (hasPaths) return null;
    if (!run || run.status === "running") return "finding…";
    if (run.status === "stopped") return "stopped";
    if (run.status === "error") return "failed";
    return run.finishedAt !== undefined && mapReadAt > run.finishedAt ? "failed" : "finding…";
}
