// What the Correctness section decides: the properties' tag and statuses, the observations and
// their witnesses, whether a check runs and whether it checks everything, and the definition
// form's rule. Pure.
import { diagnosisCovers, diagnosesOf } from "./misbehaviorModel";
import { hasTest } from "./handoff";
import { componentTasks, isLive } from "./progress";
import type { ComponentReport, LooseFinding, PropertyResult } from "./report";
import type { Task } from "./tasks";
import { definitionName, firstWords } from "./text";
import type { CheckTarget } from "./viewStores";

export interface Tag {
    label: string;
    tone: string;
}

// A property result as the rules read it: any member may be missing.
type LooseResult = Partial<PropertyResult> | null | undefined;

export function propertiesTag(invariants: LooseResult[]): Tag | null {
    const n = invariants.length;
    if (n === 0) return null;
    const violated = invariants.filter((i) => i?.state === "violated").length;
    const unsettled = invariants.filter((i) => i?.state !== "holds" && i?.state !== "violated").length;
    if (violated > 0) return { label: `${violated}/${n} violated`, tone: "bad" };
    if (unsettled > 0) return { label: `${unsettled}/${n} not checked`, tone: "mute" };
    return { label: n === 1 ? "holds" : `all ${n} hold`, tone: "ok" };
}

export function uncheckedLine(invariants: LooseResult[]): string {
    const u = invariants.filter((i) => i?.state !== "holds" && i?.state !== "violated").length;
    if (u === 0) return "";
    return `${u} ${u === 1 ? "property has" : "properties have"} no verdict yet`;
}

export function propertyStatus(row: LooseResult): { label: string; tone: string; meta: string } {
    if (row?.state === "holds") {
        let meta = "";
        if (typeof row.samples === "number" && row.samples > 0) meta = `in ${row.samples.toLocaleString("en-US")} samples of up to ${row.maxSteps} steps`;
        else if (row.samples === 0) meta = `in runs of up to ${row.maxSteps} steps`;
        return { label: "holds", tone: "ok", meta };
    }
    if (row?.state === "violated") return { label: "violated", tone: "bad", meta: "" };
    return { label: "not checked yet", tone: "pale", meta: "" };
}

export const PROPERTY_UNDOCUMENTED = "Declared property, not documented yet.";
export const OBSERVATION_UNDOCUMENTED = "Tracked observation, not documented yet.";

export const descriptionOf = (row: { description?: unknown } | null | undefined, fallback: string): string =>
    typeof row?.description === "string" && row.description.trim() ? row.description : fallback;
export const summaryOf = (row: { description?: unknown } | null | undefined, fallback: string) => firstWords(descriptionOf(row, fallback));

export const definitionText = (d: unknown) => (Array.isArray(d) ? d.join("\n") : typeof d === "string" ? d : "");

// ---- the check that runs ------------------------------------------------------------------

export interface CheckRun {
    running: boolean;
    whole: boolean;
    name: string | null;
}

export function checkRun(running: CheckTarget | null, tasks: Task[], dir: string | null, key: string): CheckRun {
    const mine = !!running && running.key === key && (!dir || running.dir === dir);
    const verify = componentTasks(tasks, dir, key).some((t) => isLive(t) && t.kind === "verify");
    return {
        running: mine || verify,
        whole: verify || (mine && !running!.name),
        name: mine ? (running!.name ?? null) : null,
    };
}

// ---- findings a property reproduces -------------------------------------------------------

export interface PropertyStory {
    kind: "test" | "fix";
    bugId: string;
    title: string;
}

const propertiesOf = (f: LooseFinding): string[] => (Array.isArray(f?.properties) && f.properties.length ? f.properties : f?.property ? [f.property] : []);

export function testOf(f: LooseFinding): string | null {
    const t = f?.test ?? (Array.isArray(f?.tests) ? f.tests[0] : null);
    const name = t?.name ?? t?.test ?? f?.evidence?.testName;
    return typeof name === "string" && name ? name : null;
}

// Each finding of the property that a test reproduces, with the fix that covers it.
export function reproductions(report: ComponentReport | null | undefined, property: string) {
    const bugs = Array.isArray(report?.bugs) ? report!.bugs : [];
    const diagnoses = diagnosesOf(report);
    return bugs
        .filter((f) => propertiesOf(f).includes(property) && hasTest(f))
        .map((f) => {
            const fix = diagnoses.find((d) => diagnosisCovers(d, f)) ?? null;
            const loc = fix?.location ?? null;
            const symbol = typeof loc?.symbol === "string" && loc.symbol ? loc.symbol : "";
            const file = typeof loc?.file === "string" && loc.file ? loc.file : "";
            return {
                finding: f,
                test: testOf(f) ?? "",
                title: typeof f?.title === "string" && f.title ? f.title : "Unexpected behavior",
                fix: fix
                    ? {
                          label: symbol || file || "open",
                          where: symbol && file ? `${file}${loc?.line !== undefined && loc?.line !== null ? `:${loc.line}` : ""}` : "",
                      }
                    : null,
            };
        });
}

// ---- observations -------------------------------------------------------------------------

// The oracle configuration's observations; older bundles sent the configuration as JSON text.
function rawConfig(report: ObservationsInput): { observations?: unknown } {
    const raw: unknown = report?.oracleConfig?.raw;
    if (typeof raw === "string") {
        try {
            const parsed = JSON.parse(raw);
            return parsed && typeof parsed === "object" ? parsed : {};
        } catch {
            return {};
        }
    }
    return raw && typeof raw === "object" ? raw : {};
}

export interface Observation {
    name: string;
    description: string | null;
    definition: string;
    witness: unknown | null;
}

// What the observations are read from: the report's members, possibly of an older program.
type ObservationsInput =
    { observations?: { observations?: unknown } | null; oracleConfig?: { raw?: unknown } | null; observationTraces?: unknown } | null | undefined;

export function observationsOf(report: ObservationsInput): Observation[] {
    const docs = report?.observations?.observations;
    const map = (docs && typeof docs === "object" && !Array.isArray(docs) ? docs : {}) as Record<string, { description?: unknown; definition?: unknown }>;
    const listed = rawConfig(report).observations;
    const names: string[] = Array.isArray(listed) && listed.length ? listed.filter((n: unknown) => typeof n === "string") : Object.keys(map);
    const traces = (report?.observationTraces && typeof report.observationTraces === "object" ? report.observationTraces : {}) as Record<string, unknown>;
    return [...new Set(names)].map((name) => {
        const doc: { description?: unknown; definition?: unknown } = map[name] && typeof map[name] === "object" ? map[name] : {};
        const witness = traces[name];
        return {
            name,
            description: typeof doc.description === "string" ? doc.description : null,
            definition: definitionText(doc.definition),
            witness: witness && typeof witness === "object" ? witness : null,
        };
    });
}

export function observationsTag(list: Observation[], pending: number): Tag | null {
    const n = list.length + pending;
    if (n === 0) return null;
    const missing = list.filter((o) => !o.witness).length + pending;
    if (missing > 0) return { label: `${missing}/${n} not observed`, tone: "warn" };
    return { label: n === 1 ? "observed" : `all ${n} observed`, tone: "ok" };
}

export function observationStatus(o: Observation | null, pending: boolean): { label: string; tone: string } {
    if (pending) return { label: "applies on next run", tone: "pale" };
    if (o?.witness) return { label: "observed", tone: "ok" };
    return { label: "not observed yet", tone: "pale" };
}

// ---- the definition form ------------------------------------------------------------------

export type FormCheck = { ok: true; name: string } | { ok: false; error: string | null };

export function checkDefinition(definition: string, keyword: string): FormCheck {
    if (!definition.trim()) return { ok: false, error: null };
    const name = definitionName(definition);
    if (!name) return { ok: false, error: `Write the definition as \`${keyword} <Name> = …\`.` };
    return { ok: true, name };
}
