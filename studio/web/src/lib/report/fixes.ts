// The proposed fixes section: each diagnosis with the findings it addresses and their tests.
import type { Explanation, FixDiagnosis } from "../generated/views";
import { isObj, list, orNull } from "./input";
import type { Finding } from "./findings";

// A fix diagnosis as the section rules read it: each member may be missing.
export type LooseDiagnosis = Omit<Partial<FixDiagnosisView>, "verdict" | "tests"> & {
    verdict?: Partial<FixDiagnosisView["verdict"]>;
    tests?: Array<Partial<DiagnosisTest>>;
};

// A test of a proposed fix with the findings it reproduces.
export interface DiagnosisTest {
    name: string;
    file: string | null;
    code: string | null;
    output: string | null;
    command: null;
    passing: boolean | null;
    findings: Array<{
        subjectKey: string | null | undefined;
        kind: "property" | null;
        property: string | null;
        contract: string;
        seed: string | null;
        traceExplanation: Explanation | null;
        decision: string | null;
        reason: string | null;
    }>;
}

// A proposed fix as the fix views show it: the diagnosis with the findings it addresses.
export interface FixDiagnosisView {
    id: string;
    patch: string;
    explanation: string;
    bugs: string[];
    applied: boolean | null;
    verified: FixDiagnosis["verified"] | null;
    intentChecked: boolean | null;
    intentUnchecked: string | null;
    location: DiagnosisLocation | null;
    current: string | null;
    required: string | null;
    tests: DiagnosisTest[];
    verdict: { properties: string[]; subjects: Array<string | null | undefined>; decided: string | null; reason: string | null };
}

// Where an engine diagnosis places the fix; loops diagnoses carry none.
export interface DiagnosisLocation {
    file?: string;
    line?: number | null;
    symbol?: string;
}

// A diagnosis as it is read: loops bundles send FixDiagnosis; older ones named the findings
// `subjects` and placed the fix.
type DiagnosisInput = Partial<FixDiagnosis> & { subjects?: string[]; location?: DiagnosisLocation; current?: string; required?: string };

export function fixDiagnoses(diagnoses: unknown, findings: Finding[]): FixDiagnosisView[] | null {
    // The program sends {diagnoses: [...]}; a bare list is read the same way.
    const rows = list<DiagnosisInput>(isObj(diagnoses) ? diagnoses.diagnoses : diagnoses).filter((d) => isObj(d));
    if (rows.length === 0) return null;
    return rows.map((d): FixDiagnosisView => {
        const keys: string[] = list(d.bugs ?? d.subjects).map(String);
        const addressed = findings.filter((f) => keys.includes(String(f.subjectKey)));
        const groups = new Map<string, DiagnosisTest>();
        for (const f of addressed) {
            const name = f.test?.name ?? f.test?.test;
            if (!name) continue;
            const g: DiagnosisTest = groups.get(name) ?? {
                name,
                file: orNull(f.test?.file),
                code: orNull(f.test?.code),
                output: orNull(f.evidence?.failure),
                command: null,
                passing: null,
                findings: [],
            };
            g.findings.push({
                subjectKey: f.subjectKey,
                kind: f.property ? "property" : null,
                property: orNull(f.property ?? f.properties?.[0]),
                contract: f.title ?? "",
                seed: orNull(f.evidence?.seed),
                traceExplanation: orNull(f.traceExplanation),
                decision: orNull(f.decision),
                reason: orNull(f.reason),
            });
            groups.set(name, g);
        }
        const props = [...new Set(addressed.map((f) => f.property ?? f.properties?.[0]).filter((p): p is string => !!p))];
        const subjects = [...new Set(addressed.filter((f) => !(f.property ?? f.properties?.[0])).map((f) => f.subjectKey))];
        const decided = addressed.find((f) => f.decision);
        const reasoned = addressed.find((f) => f.reason);
        return {
            id: String(d.id),
            patch: typeof d.patch === "string" ? d.patch : "",
            explanation: typeof d.explanation === "string" ? d.explanation : "",
            bugs: keys,
            applied: orNull(d.applied),
            verified: orNull(d.verified),
            intentChecked: typeof d.intentChecked === "boolean" ? d.intentChecked : null,
            intentUnchecked: orNull(d.intentUnchecked),
            location: orNull(d.location),
            current: orNull(d.current),
            required: orNull(d.required),
            tests: [...groups.values()],
            verdict: { properties: props, subjects, decided: decided?.decision ?? null, reason: reasoned?.reason ?? null },
        };
    });
}
