// The paste-ready prompts that hand a finding or a violated property to the user's own coding
// agent: plain text, one line per entry, with Markdown headings and fenced code for the agent.
import { diagnosesOf, diagnosisCovers, kindWord } from "./misbehaviorModel";
import type { ExplainedStep, StateChange } from "./generated/views";
import type { BlockerOption, ComponentReport, DiagnosisLocation, LooseFinding } from "./report";
import { costWord, propsOf } from "./storyModel";

const fence = (code: string, lang = "") => ["```" + lang, code.replace(/\n+$/, ""), "```"];
const ticked = (s: string) => "`" + s + "`";
const inComponent = (key: string | null | undefined) => (key ? ` in the ${ticked(key)} component` : "");
const text = (v: unknown) => (v === null || v === undefined ? "" : String(v));
const definitionText = (d: unknown) => (Array.isArray(d) ? d.map(String).join("\n") : text(d));

export function findingHeader(f: LooseFinding, lead: string, heading: string): string[] {
    const props = propsOf(f);
    const lines = [lead, "", `## ${heading}`, f?.title ? String(f.title) : "Untitled finding"];
    if (f?.summary) lines.push(String(f.summary));
    lines.push(`Kind: ${kindWord(f?.kind) || "bug"}${props.length ? ` · Broken properties: ${props.map(ticked).join(", ")}` : ""}`);
    return lines;
}

const budget = (samples: unknown, maxSteps: unknown) => (samples !== null && samples !== undefined ? ` (${samples} samples, at most ${maxSteps} steps)` : "");

// A finding that a test reproduces: not pending or blocked and with a test, or fixed.
export function hasTest(f: LooseFinding): boolean {
    if (f?.status === "fixed") return true;
    if (f?.status === "test-pending" || f?.status === "blocked") return false;
    return !!f?.test || (Array.isArray(f?.tests) && f.tests.length > 0) || !!f?.evidence?.testName;
}

const testNameOf = (f: LooseFinding) => text(f?.test?.name ?? f?.tests?.[0]?.name ?? f?.evidence?.testName);

function locationOf(loc: DiagnosisLocation | null | undefined): string {
    if (!loc?.file) return "";
    const where = loc.line !== undefined && loc.line !== null ? `${loc.file}:${loc.line}` : String(loc.file);
    return [loc.symbol ? ticked(String(loc.symbol)) : "", where].filter(Boolean).join(", ");
}

export function propertyChatPrompt(report: ComponentReport | null | undefined, key: string | null, name: string): string {
    const inv = (report?.correctness?.invariants ?? []).find((i) => i?.name === name);
    const lines = [
        key ? `I want to talk about a violated correctness property of the ${ticked(key)} component.` : "I want to talk about a violated correctness property.",
        "",
        `Property ${ticked(name)}${inv?.description ? `: ${inv.description}` : ""}`,
    ];
    const def = definitionText(inv?.definition);
    if (def) lines.push("", ...fence(def, "tavix"));
    if (inv && inv.seed !== null && inv.seed !== undefined && inv.seed !== "")
        lines.push("", `Studio's simulator found a counterexample with seed ${inv.seed}${budget(inv.samples, inv.maxSteps)}.`);
    const said = new Set<string>();
    for (const f of report?.bugs ?? []) {
        if (!propsOf(f).includes(name) || !hasTest(f)) continue;
        const title = f?.title ? `: ${String(f.title).replace(/\.$/, "")}` : "";
        const sentences = [`It is reproduced by the test ${ticked(testNameOf(f))}${title}.`];
        const d = diagnosesOf(report).find((x) => diagnosisCovers(x, f) && x?.location?.file);
        if (d) sentences.push(`A fix is suggested in ${locationOf(d.location)}.`);
        for (const s of sentences) {
            if (said.has(s)) continue;
            said.add(s);
            lines.push(s);
        }
    }
    lines.push(
        "",
        "Read the counterexample trace and this evidence with Studio's tools, then help me work out whether the code, the model or the property is wrong. Do not change any file unless I ask.",
    );
    return lines.join("\n");
}

const findingOf = (report: ComponentReport | null | undefined, id: unknown) => (report?.bugs ?? []).find((f) => f?.id === id);

const extensionOf = (file: unknown) => {
    const base = text(file).split("/").pop() ?? "";
    const dot = base.lastIndexOf(".");
    return dot > 0 ? base.slice(dot + 1) : "";
};

export function bugPrompt(report: ComponentReport | null | undefined, key: string | null, id: unknown): string {
    const f = findingOf(report, id);
    if (!f) return "";
    const notFixable = !!f.unfixable || !f.disputed;
    const lines = findingHeader(
        f,
        notFixable
            ? `Studio found a bug${inComponent(key)} and could not fix it from Studio. Take it through the normal development flow here: decide the right change, make it, and keep the reproduction test green.`
            : `Studio found a bug${inComponent(key)} and proposed a fix that its own review rejected. Take it through the normal development flow here: find the right change, make it, and keep the reproduction test green.`,
        "The bug",
    );
    if (notFixable) lines.push("", "## Why Studio did not fix it", text(f.unfixable));
    else
        lines.push(
            "",
            "## Why Studio's fix was rejected",
            typeof f.disputed === "string" && f.disputed.trim() ? f.disputed : "No problem was recorded.",
            "The rejected patch is not kept; a fix that answers the problem above is what is needed.",
        );
    const test = (Array.isArray(f.tests) && f.tests[0]) || f.test || null;
    if (test?.code) {
        lines.push("", "## Reproduction test (fails today)");
        if (test.file) lines.push(String(test.file));
        lines.push(...fence(String(test.code), extensionOf(test.file)));
    }
    if (test?.command) lines.push(`Ran: ${test.command}`);
    const output = test?.output ?? f.evidence?.failure;
    if (output) lines.push("Output:", ...fence(String(output)));
    lines.push(
        "",
        "## What to do",
        notFixable
            ? "1. Decide what the right change is, given the reason above: the code, a caller outside the component, or the spec."
            : "1. Decide what the right change is, given the problem above: the cause the rejected fix missed, or a caller or the spec if the fault is not in this component.",
        "2. Make the change and run the test above until it passes.",
        "3. Leave the test in place. Studio runs it again on its next check and marks the bug fixed when it passes.",
    );
    return lines.join("\n");
}

function optionLine(o: BlockerOption | null | undefined, index: number): string {
    const parts = [costWord(o?.cost), index === 0 ? "recommended" : ""].filter(Boolean);
    return `${o?.title ? String(o.title) : `Option ${index + 1}`}${parts.length ? ` (${parts.join(", ")})` : ""}: ${text(o?.gist)}`;
}

// A step of a trace's explanation; older ones named a change's parts variable, old and new.
type StepChange = Partial<StateChange> & { variable?: string; old?: string; new?: string };
function stepLine(step: (Omit<Partial<ExplainedStep>, "changes"> & { changes?: StepChange[] }) | null | undefined, i: number): string {
    const changes: StepChange[] = Array.isArray(step?.changes) ? step.changes : [];
    const said = changes.map((c) => `${text(c?.name ?? c?.variable)} ${text(c?.from ?? c?.old)} → ${text(c?.to ?? c?.new)}`).join(", ");
    return `${i + 1}. ${text(step?.action)}${said ? `: ${said}` : ""}${step?.note ? ` (${step.note})` : ""}`;
}

export function blockedPrompt(report: ComponentReport | null | undefined, key: string | null, id: unknown, option?: number | null): string {
    const f = findingOf(report, id);
    if (!f) return "";
    const lines = findingHeader(
        f,
        `Studio found a likely bug${inComponent(key)} but could not write a test that reaches it. Help me either make the code reachable from a test, or confirm the bug by hand.`,
        "The finding",
    );
    const seed = f.evidence?.seed;
    if (seed !== null && seed !== undefined && seed !== "" && propsOf(f).length)
        lines.push(
            `Studio's simulator found a counterexample with seed ${seed}${budget(f.evidence?.samples, f.evidence?.maxSteps)}; its trace is readable through the Studio MCP.`,
        );
    const ex = f.traceExplanation;
    const steps: ExplainedStep[] = Array.isArray(ex?.steps) ? ex.steps : [];
    if (steps.length) {
        lines.push("", "## The path through the code");
        if (ex?.headline) lines.push(String(ex.headline));
        steps.forEach((s, i) => lines.push(stepLine(s, i)));
        if (ex?.breaks) lines.push(String(ex.breaks));
    }
    const blocker = f.blocker;
    lines.push("", "## Why no test reaches it", blocker?.summary ? String(blocker.summary) : "No short reason was recorded for this finding.");
    const options: BlockerOption[] = Array.isArray(blocker?.options) ? blocker.options : [];
    const chosen = typeof option === "number" && Number.isInteger(option) && option >= 0 && option < options.length ? option : null;
    if (chosen !== null) lines.push("", "## The way to unblock it", optionLine(options[chosen], chosen));
    else if (options.length) lines.push("", "## Ways to unblock it (Studio's suggestions)", ...options.map((o, i) => `${i + 1}. ${optionLine(o, i)}`));
    lines.push(
        "",
        "## What to do",
        chosen !== null
            ? "1. Open the code to a test the way above describes. If the path is unreachable by design, say so and I will dismiss the finding in Studio."
            : options.length
              ? "1. Decide how a test could drive this path: one of the ways out above, or a seam of your own. If the path is unreachable by design, say so and I will dismiss the finding in Studio."
              : "1. Decide how a test could drive this path, with a seam of your own if the code needs one. If the path is unreachable by design, say so and I will dismiss the finding in Studio.",
        "2. Keep the change small: seams and test setup only, no behavior change.",
        "3. Back in Studio, press Reproduce on the Misbehavior tab: triage writes the reproduction test against the opened code.",
    );
    return lines.join("\n");
}

export interface Handoff {
    kind: "blocked" | "bug";
    subject: string;
    prompt: string;
}

export function handoffFor(report: ComponentReport | null | undefined, key: string | null, id: unknown, option?: number | null): Handoff {
    const f = findingOf(report, id);
    if (f?.status === "blocked") return { kind: "blocked", subject: "this finding", prompt: blockedPrompt(report, key, id, option) };
    return { kind: "bug", subject: "this bug", prompt: bugPrompt(report, key, id) };
}

export function handoffText(kind: string, subject: string): string {
    if (kind === "blocked")
        return "Studio could not write a test that reaches this misbehavior. Try this with your own agent for more autonomy. This prompt carries the finding, why no test reaches it, and the ways out.";
    if (kind === "bug")
        return "Studio could not fix this misbehavior. Try this with your own agent for more autonomy. This prompt carries the bug, the reproduction test and why Studio stopped.";
    return `Studio does not run this work in-app. Try this with your own agent for more autonomy. This prompt includes the context Studio has for ${subject}.`;
}

export const CONNECT_FIRST =
    "Connect the Studio MCP to the agent you use first. Choose it below and confirm the project config change, then start a new session there and return here for the paste-ready prompt.";
