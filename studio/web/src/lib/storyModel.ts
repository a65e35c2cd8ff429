// The finding story card's rules: its title and chips, what can be applied, archived, dismissed or
// settled, the tests that reproduce it, the violation note and the texts of its three steps.
import { diagnosisFixed, findingStatus, kindWord } from "./misbehaviorModel";
import { verdictLabel, type DiagnosisTest, type FindingTest, type FixedState, type LooseDiagnosis, type LooseFinding } from "./report";
import { miniMarkdown, renderPatch, splitPatch } from "./text";
import { subjectOf, type Subject } from "./viewStores";

// A finding or a diagnosis as the story reads them: each member may be missing.
type StoryFinding = NonNullable<LooseFinding>;
type StoryDiagnosis = LooseDiagnosis;

// A pull request as gh reports it: only its address and number are read.
const pullRequest = (pr: unknown) => (pr && typeof pr === "object" ? (pr as { url?: unknown; number?: unknown }) : null);

export const propsOf = (f: LooseFinding): string[] =>
    Array.isArray(f?.properties) && f.properties.length ? f.properties.map(String) : f?.property ? [String(f.property)] : [];

export function findingTitle(f: LooseFinding): string {
    const props = propsOf(f);
    if (props.length > 1) return `One counterexample breaks ${props.length} declared properties`;
    return f?.title ? String(f.title) : "Untitled finding";
}

const noTicks = (s: unknown) => String(s ?? "").replace(/`/g, "");

export interface Story {
    rows: StoryFinding[];
    lead: StoryFinding;
    single: boolean;
    diagnosis: StoryDiagnosis | null;
    readOnly: boolean;
}

export const story = (rows: StoryFinding[], diagnosis: StoryDiagnosis | null | undefined, readOnly: boolean): Story => ({
    rows,
    lead: rows[0] ?? {},
    single: rows.length === 1,
    diagnosis: diagnosis ?? null,
    readOnly,
});

export function cardTitle(s: Story): string {
    if (s.single) return findingTitle(s.lead);
    return s.diagnosis?.explanation ? noTicks(s.diagnosis.explanation) : findingTitle(s.lead);
}

export const isFixed = (s: Story) => (s.diagnosis ? diagnosisFixed(s.diagnosis) : s.lead?.status === "fixed");

export function chips(s: Story): Array<{ label: string; tone: string }> {
    const out: Array<{ label: string; tone: string }> = [];
    if (s.diagnosis) out.push(isFixed(s) ? { label: "Fixed", tone: "fixed" } : { label: "Fix proposed", tone: "proposed" });
    else {
        const st = findingStatus(s.lead);
        out.push({ label: st.label, tone: st.tone });
    }
    if (s.single) {
        const word = kindWord(s.lead?.kind);
        if (word) out.push({ label: word, tone: "kind" });
    } else out.push({ label: `${s.rows.length} findings, one cause`, tone: "kind" });
    return out;
}

// The summary under the band; every text goes through the mini Markdown escape.
export function summaryHtml(s: Story): string {
    if (s.single) {
        if (s.lead?.summary) return miniMarkdown(String(s.lead.summary));
        return s.diagnosis?.explanation ? miniMarkdown(String(s.diagnosis.explanation)) : "";
    }
    return s.diagnosis?.current ? miniMarkdown(String(s.diagnosis.current)) : "";
}

export function patchHtml(s: Story): string {
    if (!s.diagnosis?.patch) return "";
    return renderPatch(String(s.diagnosis.patch), s.diagnosis.location?.file ?? null);
}

export const canApply = (s: Story) => !!s.diagnosis && !s.readOnly && patchHtml(s) !== "" && !s.diagnosis.applied;

export function decisionSubject(s: Story): Subject | null {
    if (!s.diagnosis) return subjectOf(s.lead);
    const v = s.diagnosis.verdict ?? {};
    const vp: string[] = Array.isArray(v.properties) ? v.properties : [];
    const vs: string[] = Array.isArray(v.subjects) ? v.subjects.filter((x): x is string => typeof x === "string") : [];
    // The program lays a verdict onto the cards of its own subject key, so every addressed
    // finding's key goes too, not only the properties' verdicts.
    const own = s.rows.filter((r) => r?.subjectKey).map((r) => String(r.subjectKey));
    if (vp.length || vs.length) return { kind: "group", properties: vp, subjects: [...new Set([...vs, ...own])] };
    const properties = [...new Set(s.rows.flatMap(propsOf))];
    return { kind: "group", properties, subjects: [...new Set(own)] };
}

export function decisionTaken(s: Story): string | null {
    if (s.diagnosis) {
        if (s.diagnosis.verdict?.decided) return String(s.diagnosis.verdict.decided);
        if (s.diagnosis.applied) return "accepted";
        return s.single && s.lead?.decision ? String(s.lead.decision) : null;
    }
    return s.lead?.decision ? String(s.lead.decision) : null;
}

export function findingDismissable(f: LooseFinding, readOnly: boolean): boolean {
    return !readOnly && !!subjectOf(f) && f?.status !== "test-pending" && f?.status !== "fixed" && f?.decision !== "rejected";
}

export function canDismiss(s: Story): boolean {
    if (!s.diagnosis) return findingDismissable(s.lead, s.readOnly);
    const subject = decisionSubject(s);
    const empty = !subject || (subject.kind === "group" && subject.properties.length === 0 && subject.subjects.length === 0);
    return !s.readOnly && !empty && decisionTaken(s) !== "rejected";
}

export function dismissTitle(s: Story): string {
    const taken = decisionTaken(s);
    if (taken && taken !== "rejected") return "Changed your mind: not a bug after all.";
    return s.single ? "Not a bug: it leaves the list." : `Not a bug: all ${s.rows.length} findings leave the list.`;
}

export const reversalOf = (s: Story) => (s.diagnosis ? null : (s.lead?.reversal ?? null));

export function agentCase(s: Story): "unfixable" | "disputed" | "blocked" | null {
    if (s.diagnosis || reversalOf(s)) return null;
    if (findingStatus(s.lead).tone !== "unfixable") return null;
    if (s.lead?.status === "reproduced" && s.lead?.unfixable) return "unfixable";
    if (s.lead?.status === "reproduced" && s.lead?.disputed) return "disputed";
    return "blocked";
}

export const archivableIssue = (s: Story): string | null =>
    s.single && !s.readOnly && s.lead?.status === "fixed" && s.lead?.fixed?.issue ? String(s.lead.fixed.issue) : null;

export function violationNote(samples: unknown, maxSteps: unknown): string {
    if (maxSteps === null || maxSteps === undefined || maxSteps === "") return "";
    const n = Number(samples);
    if (!n) return `violated in a run of up to ${maxSteps} steps`;
    return `violated in ${n.toLocaleString()} samples of up to ${maxSteps} steps`;
}

// The finding's `covers` without its own properties and without what it was also found as.
export function alsoCovers(f: LooseFinding): string[] {
    const own = new Set(propsOf(f).map((p) => `property:${p}`));
    const also = new Set((Array.isArray(f?.alsoFoundAs) ? f.alsoFoundAs : []).map((a) => String(a?.key)));
    return (Array.isArray(f?.covers) ? f.covers : []).map(String).filter((c: string) => !own.has(c) && !also.has(c));
}

export interface StoryTest {
    name: string;
    file: string | null;
    code: string | null;
    output: string | null;
    command: string | null;
    passing: boolean | null;
    failing: boolean;
}

export function storyTests(s: Story): StoryTest[] {
    const dtests: Array<Partial<DiagnosisTest>> = Array.isArray(s.diagnosis?.tests) ? s.diagnosis.tests : [];
    if (dtests.length) {
        return dtests.map((t) => ({
            name: String(t?.name ?? "reproduction test"),
            file: t?.file ?? null,
            code: t?.code ?? null,
            output: t?.output ?? null,
            command: t?.command ?? null,
            passing: typeof t?.passing === "boolean" ? t.passing : null,
            failing: t?.passing === false || (t?.passing !== true && !!t?.output),
        }));
    }
    const out: StoryTest[] = [];
    const seen = new Set<string>();
    for (const r of s.rows) {
        const list: FindingTest[] = Array.isArray(r?.tests) && r.tests.length ? r.tests : r?.test ? [r.test] : [];
        for (const t of list) {
            const name = String(t?.name ?? t?.test ?? r?.evidence?.testName ?? "reproduction test");
            if (seen.has(name)) continue;
            seen.add(name);
            const failure = r?.evidence?.failure ?? t?.failure ?? null;
            out.push({
                name,
                file: t?.file ?? null,
                code: t?.code ?? null,
                output: t?.output ?? failure ?? null,
                command: t?.command ?? null,
                passing: typeof t?.passing === "boolean" ? t.passing : failure ? false : null,
                failing: !!failure,
            });
        }
    }
    return out;
}

export const blockerOf = (s: Story) => (s.single && s.lead?.status === "blocked" ? (s.lead?.blocker ?? { summary: null, obstacle: null, options: [] }) : null);

export function locationText(d: StoryDiagnosis | null | undefined): string {
    const loc = d?.location;
    if (loc?.file) return loc.line !== undefined && loc.line !== null ? `${loc.file}:${loc.line}` : String(loc.file);
    return splitPatch(d?.patch ?? "")
        .map((p) => p.file)
        .filter(Boolean)
        .join(", ");
}

export function fixedRecord(s: Story): { record: Partial<FixedState>; pr: string | null } | null {
    if (!s.single || s.lead?.status !== "fixed" || !s.lead?.fixed) return null;
    const pr = pullRequest(s.lead.fixed.pr);
    return { record: s.lead.fixed, pr: pr?.url ? String(pr.url) : null };
}

// The pull request or branch of a fix: "PR #12", else the branch, else "the branch".
export function prLink(record: Partial<FixedState> | null | undefined): { text: string; url: string | null; branch: string | null } | null {
    const pr = pullRequest(record?.pr);
    const branch = record?.branch ? String(record.branch) : null;
    if (pr?.url) {
        return { text: pr.number ? `PR #${pr.number}` : (branch ?? "the branch"), url: String(pr.url), branch };
    }
    return branch ? { text: branch, url: null, branch } : null;
}

export const COST_WORDS: Record<string, string> = { small: "small change", moderate: "moderate change", invasive: "invasive" };
export const costWord = (c: unknown) => (c ? (COST_WORDS[String(c)] ?? String(c)) : "");

export const VERDICT_WORDS = verdictLabel;

export function reversalNote(proposed: unknown): string {
    return (
        "Studio will not choose for you. Keep it as a bug if the earlier reasoning still holds: its test and proposed fix " +
        "come back. Accept the new verdict if it is right: the finding is cleared" +
        (proposed === "model" ? ", and a model fault waits in Tavix model for you to choose Update the model" : "") +
        "."
    );
}

export function reproducedHead(tests: StoryTest[]): string {
    if (tests.length > 1) return `Reproduced by ${tests.length} tests`;
    return tests.length === 1 ? "Reproduced by a test" : "Reproduced";
}

export const applyNote = (tests: number) => `Apply fix patches your working tree and re-runs the ${tests > 1 ? "tests" : "test"} above. Nothing is committed.`;

export function intentLine(d: StoryDiagnosis | null | undefined): string {
    if (d?.intentChecked === true) return "Checked against the intents behind this bug: with the patch, the model meets them.";
    if (d?.intentChecked === false || d?.intentUnchecked)
        return `Not checked against the intents behind this bug${d?.intentUnchecked ? `: ${d.intentUnchecked}` : ""}.`;
    return "";
}

export function agentStep(kind: "unfixable" | "disputed" | "blocked", f: LooseFinding): { head: string; reason: string; tail: string } {
    const what = kind === "disputed" ? "what the review found wrong with the fix" : "why Studio stopped";
    return {
        head: kind === "disputed" ? "Studio's fix did not pass its review" : "Studio could not fix this",
        reason: ((r) => (typeof r === "string" ? r : ""))(kind === "disputed" ? f?.disputed : f?.unfixable),
        tail: `Take it to your own agent. The prompt carries the bug, its reproduction test and ${what}, so your usual development flow can weigh the change and make it.`,
    };
}

export function testOutputNote(t: StoryTest): string {
    return `Nothing was captured for this run${t.passing === true ? " — the test passed, and a passing run had no output to record" : ""}. Applying the fix re-runs every test here and stores what it prints.`;
}
