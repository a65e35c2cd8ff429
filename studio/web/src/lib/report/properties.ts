// The properties section: each declared property with its definition, its check and its
// triage; and the verdicts' words.
import type { DefinitionDoc, PropertyCheck } from "../generated/views";
import { isObj, list, orNull, type BundleInput } from "./input";

export const verdictLabels: Record<string, string> = {
    model: "model fault, not a code bug",
    harness: "test harness fault, not a code bug",
    benign: "benign, not a code bug",
    "out-of-scope": "out of scope, not a code bug",
    "product-bug": "a bug in the code",
    inconclusive: "inconclusive",
};
export const clearedVerdicts = new Set(["benign", "out-of-scope", "model", "harness"]);
export const verdictLabel = (v: unknown) => verdictLabels[String(v)] ?? String(v ?? "");

// A property check with its name; older bundles sent a list of such checks, a bare verdict as
// the triage and the reversal's verdict as `verdict`.
type Check = Partial<Omit<PropertyCheck, "triage" | "reversal">> & {
    name: string;
    triage?: PropertyCheck["triage"] | string;
    reversal?: Partial<NonNullable<PropertyCheck["reversal"]>> & { verdict?: string };
};

export interface PropertyTriage {
    verdict: string | undefined;
    summary: string;
    label: string;
    cleared: boolean;
}

// A declared property with its definition and its check, as the correctness views show it.
export interface PropertyResult {
    name: string;
    description: string | null;
    definition: DefinitionDoc["definition"] | null;
    state: string | null;
    verdict: string | null;
    samples: number | null;
    maxSteps: number | null;
    seed: string | null;
    triage: PropertyTriage | null;
}

function triageOf(inv: Check | undefined): PropertyTriage | null {
    const triage = inv?.triage;
    const reversal = inv?.reversal;
    if (reversal && !triage) {
        return {
            verdict: "reversal",
            summary: `Triage judged this a bug in the code before, and now says: ${verdictLabel(reversal.proposed ?? reversal.verdict)}. Decide which is right on the Misbehavior tab.`,
            label: "waiting for your decision",
            cleared: false,
        };
    }
    if (triage) {
        const verdict = typeof triage === "string" ? triage : triage.verdict;
        return {
            verdict,
            summary: (typeof triage === "string" ? "" : triage.summary) ?? "",
            label: verdictLabel(verdict),
            cleared: clearedVerdicts.has(String(verdict)),
        };
    }
    return null;
}

// The property results: the program sends the invariants document {format, version,
// invariants: {name: check}}; a list of checks that carry their names reads the same.
export function invariantResults(v: unknown): Check[] {
    if (isObj(v) && isObj(v.invariants))
        return Object.entries(v.invariants as Record<string, PropertyCheck>).map(([name, check]) => (isObj(check) ? { ...check, name } : { name }));
    return list<Check>(v).filter((inv) => isObj(inv) && typeof inv.name === "string");
}

export function correctness(b: BundleInput): { invariants: PropertyResult[]; budget: { samples: number; maxSteps: number } } {
    const results = new Map<string, Check>();
    for (const inv of invariantResults(b.invariants)) results.set(inv.name, inv);
    const docs: Record<string, DefinitionDoc> = isObj(b.propertyDocs) ? b.propertyDocs : {};
    // Older bundles named each declared property in an object.
    const declared = list<string | { name?: string }>(b.declaredProperties)
        .map((p) => (isObj(p) ? p.name : p))
        .filter((n): n is string => typeof n === "string");
    const invariants = declared.map((name: string): PropertyResult => {
        const doc: Partial<DefinitionDoc> = isObj(docs[name]) ? docs[name] : {};
        const r = results.get(name);
        if (!r) {
            return {
                name,
                description: orNull(doc.description),
                definition: orNull(doc.definition),
                state: "unchecked",
                verdict: null,
                samples: null,
                maxSteps: null,
                seed: null,
                triage: null,
            };
        }
        return {
            name,
            description: orNull(doc.description),
            definition: orNull(doc.definition),
            state: orNull(r.verdict),
            verdict: orNull(r.verdict),
            samples: orNull(r.samples),
            maxSteps: orNull(r.maxSteps),
            seed: orNull(r.seed),
            triage: triageOf(r),
        };
    });
    return { invariants, budget: { samples: 1000, maxSteps: 20 } };
}
