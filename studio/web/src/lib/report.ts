// The component report the views read, from the raw bundle the program answers. This
// version keeps the bundle's own shaped fields; the component views that need the full
// shaping of coverage, findings and properties arrive with it.
export interface ComponentReport {
    bugs: any[];
    transitionRules: { actions: Array<{ entries: Array<{ status?: string }> }> } | null;
    correctness: { invariants: Array<{ state?: string }> };
    showCoverage: boolean;
    [k: string]: unknown;
}

export function buildComponentReport(bundle: unknown): ComponentReport | null {
    if (bundle === null || typeof bundle !== "object" || Array.isArray(bundle)) return null;
    const b = bundle as Record<string, any>;
    return {
        ...b,
        bugs: Array.isArray(b.bugs) ? b.bugs : [],
        transitionRules: b.transitionRules && Array.isArray(b.transitionRules.actions) ? b.transitionRules : null,
        correctness: { invariants: Array.isArray(b.correctness?.invariants) ? b.correctness.invariants : [] },
        showCoverage: b.showCoverage === true || b.coverage?.mapped === true,
    };
}
