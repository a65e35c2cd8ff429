// The component report the views read, shaped from the raw bundle the program answers: which
// transitions have gaps, which findings are one finding, which are fixed, and the order of all.
// Pure: no store, no command. Each section is a file of report/: transitions, properties,
// findings, proposed fixes; this file puts them together.
import type { BundleSpec, InvariantTraces, ObservationDocs, OracleConfig, RunFailure } from "./generated/views";
import type { CoverageOutdated } from "./generated/wire";
import { findingsOf, type Finding } from "./report/findings";
import { fixDiagnoses, type FixDiagnosisView } from "./report/fixes";
import { isObj, orNull, type BundleInput } from "./report/input";
import { correctness, type PropertyResult } from "./report/properties";
import { ruleDetail, transitionRules, type RuleDetails, type TransitionRules } from "./report/transitions";

export { type BlockerOption, type Finding, type FindingEvidence, type FindingTest, type FixedState, type LooseFinding } from "./report/findings";
export { type DiagnosisLocation, type DiagnosisTest, type FixDiagnosisView, type LooseDiagnosis } from "./report/fixes";
export { clearedVerdicts, verdictLabel, verdictLabels, type PropertyResult, type PropertyTriage } from "./report/properties";
export {
    filterTried,
    triedReason,
    type Ask,
    type RuleDetail,
    type RuleDetails,
    type TransitionEntry,
    type TransitionGroup,
    type TransitionRules,
} from "./report/transitions";

export interface ComponentReport {
    bugs: Finding[];
    transitionRules: TransitionRules | null;
    correctness: { invariants: PropertyResult[]; budget: { samples: number; maxSteps: number } };
    fixDiagnoses?: FixDiagnosisView[] | null;
    invariantTraces?: InvariantTraces | null;
    observationTraces?: Record<string, unknown> | null; // traces by observation, shown as they are
    runFailures?: Record<string, RunFailure>; // the component's failed loops, by loop
    observations?: ObservationDocs;
    oracleConfig?: OracleConfig;
    spec?: BundleSpec | null;
    coverageOutdated?: CoverageOutdated | null;
    showCoverage: boolean;
    ruleDetail: RuleDetails; // the transitions' rules, for the trace and the transition card
    [k: string]: unknown;
}

export function buildComponentReport(bundle: unknown): ComponentReport | null {
    if (!isObj(bundle)) return null;
    const b: BundleInput = bundle;
    const corr = correctness(b);
    const { findings, awaiting } = findingsOf(b, corr.invariants);
    const report: ComponentReport = {
        system: b.systemFallback ?? "spec",
        showCoverage: b.coverage?.mapped === true,
        coverageUnmeasured: b.coverage?.mapped !== true,
        transitionRules: transitionRules(b.coverage),
        ruleDetail: ruleDetail(b.coverage, b.coverageOutdated),
        bugs: findings.filter((f) => f.fixed?.closed !== true),
        awaitingTriage: awaiting,
        correctness: corr,
        fixDiagnoses: fixDiagnoses(b.fixDiagnoses, findings),
        observations: b.observations,
        oracleConfig: b.oracleConfig,
        spec: b.spec,
        coverageOutdated: orNull(b.coverageOutdated),
        modelDrift: orNull(b.modelDrift),
        unfixedBugs: b.unfixedBugs ?? 0,
        triageDue: b.triageDue ?? 0,
        proofsDue: b.proofsDue ?? 0,
        proposingFixes: !!b.proposingFixes,
        runFailures: b.runFailures ?? {},
    };
    if (b.description !== undefined) report.description = b.description;
    if (b.invariantTraces !== undefined) report.invariantTraces = b.invariantTraces;
    if (b.observationTraces !== undefined) report.observationTraces = b.observationTraces;
    return report;
}
