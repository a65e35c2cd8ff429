// What the Coverage section decides: which transitions can be picked, what each row says about
// its rule, its tests and the test asked for it, the figure, the transition card's steps and the
// test source's states. Pure.
import { triedReason, type Ask, type ComponentReport, type RuleDetail, type TransitionEntry } from "./report";
import type { TestLocation } from "./generated/command_answers";
import type { Condition } from "./generated/wire";

// A transition entry or a rule as the rules read them: any member may be missing, and an
// ask's state they do not know reads as none.
type LooseAsk = (Omit<Partial<Ask>, "state"> & { state?: string }) | null | undefined;
type LooseEntry = (Omit<Partial<TransitionEntry>, "ask" | "status"> & { ask?: LooseAsk; status?: string }) | null | undefined;
type LooseRule = Partial<RuleDetail> | null | undefined;

export const GUARD_MAX = 180;

const text = (v: unknown) => (typeof v === "string" && v.trim() ? v : "");

export function cutGuard(guard: string): { text: string; cut: boolean } {
    if (guard.length <= GUARD_MAX) return { text: guard, cut: false };
    return { text: guard.slice(0, GUARD_MAX - 1) + "…", cut: true };
}

export function rowTitle(e: LooseEntry): { text: string; code: boolean } {
    const t = text(e?.title) || text(e?.description);
    if (t) return { text: t, code: false };
    return { text: text(e?.action) || "step", code: true };
}

export const isTrueGuard = (g: unknown) => typeof g !== "string" || g.replace(/\s+/g, "").toLowerCase() === "true" || !g.trim();

export type Sentence =
    { kind: "when"; when: string; then: string } | { kind: "any"; then: string } | { kind: "guard"; guard: string; full: string; cut: boolean; then: string };

export function sentence(e: LooseEntry): Sentence {
    const then = text(e?.description) || text(e?.action) || "step";
    const when = text(e?.whenDescription);
    if (when) return { kind: "when", when, then };
    const guard = e?.guard;
    if (typeof guard !== "string" || isTrueGuard(guard)) return { kind: "any", then };
    const g = cutGuard(guard);
    return { kind: "guard", guard: g.text, full: guard, cut: g.cut, then };
}

export function joinAnd(items: string[]): string {
    if (items.length <= 1) return items.join("");
    return `${items.slice(0, -1).join(", ")} and ${items[items.length - 1]}`;
}

export function sharedRule(e: LooseEntry): string {
    const actions: string[] = Array.isArray(e?.actions) ? e.actions.filter((a: unknown) => typeof a === "string") : [];
    return actions.length > 1 ? `The same rule in ${joinAnd(actions)}` : "";
}

const timeOf = (v: string | null | undefined): number | null => {
    const t = v ? Date.parse(v) : NaN;
    return Number.isNaN(t) ? null : t;
};

export function dayMonth(t: number): string {
    const d = new Date(t);
    return `${d.getDate()} ${d.toLocaleString(undefined, { month: "short" })}`;
}

export function rowTag(e: LooseEntry): { label: string; tone: string } | null {
    const ask = e?.ask;
    if (ask?.state === "queued") return { label: "Test being written", tone: "rec" };
    if (e?.status !== "covered" && (ask?.state === "skipped" || ask?.state === "failing")) {
        if (ask.changedSince === true) return { label: "Tried before · the code or model changed since", tone: "pale" };
        const at = timeOf(ask.answeredAt);
        if (at !== null) return { label: `Tried ${dayMonth(at)} · ${triedReason(ask as Ask)}`, tone: "pale" };
    }
    return null;
}

export function askLine(e: LooseEntry): string {
    const ask = e?.ask;
    if (!ask || ask.state === "queued" || e?.status === "covered") return "";
    const why = text(ask.why);
    if (ask.state === "written") {
        const test = text(ask.test);
        if (ask.applyError !== undefined && ask.applyError !== null) return `Written, not applied: ${test}. ${ask.applyError}`;
        if (ask.waiting) return `Test written, waiting to be applied: ${test}`;
        return `Test written: ${test}`;
    }
    if (ask.state === "failing") return `The test failed, so it was left out: ${why}`;
    return `No test can drive it: ${why}`;
}

// ---- picking ------------------------------------------------------------------------------

export const canWrite = (readOnly: boolean, data: ComponentReport | null | undefined) =>
    !readOnly && !!data && data.coverageUnmeasured !== true && !!data.transitionRules;

export const isPickable = (e: TransitionEntry, writing: boolean, verdicts: boolean) =>
    writing && verdicts && e.status === "untouched" && !!e.gen && e.ask?.state !== "queued";

export type CheckColumn = "tested" | "queued" | "checkbox" | "empty";

export function checkColumn(e: TransitionEntry, pickable: boolean): CheckColumn {
    if (e.status === "covered") return "tested";
    if (e.ask?.state === "queued") return "queued";
    return pickable ? "checkbox" : "empty";
}

// "Select all": every pickable entry not tried unchanged, or none when those are all picked.
export function selectAll(pickable: TransitionEntry[], picked: Set<string>): Set<string> {
    const candidates = pickable.filter((e) => !e.triedUnchanged).map((e) => e.id);
    if (candidates.length > 0 && candidates.every((id) => picked.has(id))) return new Set();
    return new Set(candidates);
}

export const transitionsText = (n: number) => (n === 1 ? "1 transition" : `${n} transitions`);

export const forgetMessage = (count: number) => `Forget the tests asked for on ${transitionsText(count)}? They stay untested until you ask again.`;

export const askAgainMessage = (n: number) =>
    `${n === 1 ? "1 picked transition was" : `${n} picked transitions were`} tried with the code and model as they stand, and would likely come out the same. Ask again anyway?`;

export function figure(rules: { actions: Array<{ entries: TransitionEntry[] }> } | null | undefined) {
    const entries = (rules?.actions ?? []).flatMap((g) => g.entries ?? []);
    const tested = entries.filter((e) => e.status === "covered").length;
    const untested = entries.filter((e) => e.status === "untouched").length;
    const sum = tested + untested;
    return {
        total: entries.length,
        tested,
        untested,
        testedPct: sum ? (tested / sum) * 100 : 0,
        untestedPct: sum ? (untested / sum) * 100 : 0,
    };
}

export function triedParts(tried: { total: number; parts: Array<{ label: string; count: number; advice: string | null }> } | null | undefined) {
    if (!tried || tried.total === 0) return null;
    return {
        lead: `${tried.total === 1 ? "1 was" : `${tried.total} were`} tried and cannot be tested as the code and model stand: `,
        parts: tried.parts.map((p) => ({ ...p, text: `${p.count} ${p.label}`, advice: p.advice ? ` (${p.advice})` : "" })),
    };
}

// ---- the transition card ------------------------------------------------------------------

export interface CardPayload {
    ruleIdPath: string[];
    path?: string[];
    tests?: string[];
}

const factText = (c: Condition) => (c.negated ? `not (${c.text})` : c.text);

export const factsOf = (rule: LooseRule): string[] => [...(rule?.conjuncts ?? []), ...(rule?.pathConds ?? [])].map(factText).filter(Boolean);

export function effectsOf(rule: LooseRule): string[] {
    const updates: RuleDetail["updates"] = Array.isArray(rule?.updates) ? rule.updates : [];
    if (updates.length === 0) return ["no state change"];
    const shown = updates.filter((u) => text(u?.shownTarget) || (u?.value !== undefined && u?.value !== null && u.value !== u.target));
    const kept = updates.filter((u) => !shown.includes(u)).map((u) => String(u?.target ?? ""));
    const out = shown.map((u) => `${text(u.shownTarget) || u.target}: ${u.value ?? u.target}`);
    if (kept.length) out.push(`keeps ${joinAnd(kept)} unchanged`);
    return out;
}

export function transitionCard(payload: CardPayload, detail: { rules?: Record<string, LooseRule> } | null | undefined) {
    const ids = payload.ruleIdPath ?? [];
    const rules = ids.map((id) => detail?.rules?.[id] ?? null);
    const names = ids.map((id, i) => text(rules[i]?.description) || text(payload.path?.[i]) || text(rules[i]?.action) || "transition");
    const one = ids.length === 1;
    const first = rules[0];
    const title = one ? names[0] : (payload.path ?? []).length ? (payload.path ?? []).join(" → ") : "Transitions";
    const head = one ? "Transition" : "Transition sequence";
    const from = one && text(first?.whenDescription) ? `From a state where ${text(first?.whenDescription)}, ` : "";
    const setupFacts = factsOf(first);
    const setup = first && setupFacts.length ? { when: text(first.whenDescription), facts: setupFacts } : null;
    const steps = ids.map((id, i) => {
        const rule = rules[i];
        return {
            number: i + 1 + (setup ? 1 : 0),
            label: one ? "Action" : names[i],
            action: text(rule?.action),
            unknown: rule === null,
            id,
            facts: rule && i > 0 ? factsOf(rule) : [],
            effects: rule ? effectsOf(rule) : [],
        };
    });
    const tests = payload.tests ?? [];
    return {
        head,
        title,
        from,
        fromAction: from ? text(first?.action) : "",
        setup,
        steps,
        tests,
        drivenBy: tests.length === 1 ? "Driven by" : `Driven by ${tests.length} tests`,
    };
}

// ---- test sources -------------------------------------------------------------------------

// What locate_test_source answers, or the part of it beyond its state a caller knows.
export type Located = Pick<TestLocation, "state"> & Partial<TestLocation>;

export function sourceStory(found: Located, name: string, recorded: string | null): { title: string; text: string } | null {
    const file = found.file || recorded || "";
    switch (found.state) {
        case "found":
            return null;
        case "removed":
            return {
                title: `This test is no longer in ${file}`,
                text: `The file is still in the project but “${name}” is not found any more. It was renamed or deleted. No other file in the project declares it either.`,
            };
        case "file-gone":
            return {
                title: `${file} is no longer in the project`,
                text: `Studio recorded this test in that file. The file is gone, and “${name}” was not found in any other file.`,
            };
        case "outside":
            return {
                title: `${file} is outside this project`,
                text: "Studio reads files inside the project directory only, so it will not open this one. The path recorded for this test leaves the project.",
            };
        case "not-found":
            return {
                title: `Nothing in this project declares “${name}”`,
                text: "Studio searched the project’s own files. The test may live in a repository Studio is not looking at, or be generated at run time rather than written down.",
            };
        case "unsearchable":
            return {
                title: "Studio could not search this project’s files",
                text:
                    `The search over the project directory could not run, so Studio does not know whether “${name}” is still there.` +
                    (file ? ` It last recorded the test in ${file}.` : ""),
            };
    }
}

export function foundNotes(found: Located, recorded: string | null): string[] {
    const notes: string[] = [];
    const file = found.file || recorded || "";
    if (found.movedFrom) notes.push(`Studio recorded this test in ${found.movedFrom}. It is in ${file} now. The record is stale, but the test still exists.`);
    if (found.window)
        notes.push(`Studio could not tell where this test ends in ${file}, so this is the block of lines from its declaration on, not the whole test.`);
    return notes;
}
