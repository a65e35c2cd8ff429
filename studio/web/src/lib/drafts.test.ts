import type { PipelineArtifact } from "./generated/command_answers";
import { describe, expect, it } from "vitest";
import { currentLoop, draftSummary, keptStep, loopOfKind, setupCards, statementText, verifiedFix } from "./drafts";

const tags = (s: ReturnType<typeof draftSummary>) => s!.rows.map((r) => r.tag.label);

describe("draftSummary", () => {
    it("a draft of an unknown kind, or no draft, has no summary", () => {
        expect(draftSummary({ kind: "poems" })).toBeNull();
        expect(draftSummary(null)).toBeNull();
        expect(draftSummary("intents")).toBeNull();
    });

    it("intents: newest first, counted, tagged by kind", () => {
        const s = draftSummary({
            kind: "intents",
            intents: [
                { id: "a", statement: "a transfer  never\n loses money", kind: "safety" },
                { id: "b", statement: "Owners can close", kind: "caller-assumption" },
                { id: "c", statement: "x", kind: "wish" },
            ],
        })!;
        expect([s.title, s.sub]).toEqual(["Captured intents", "3 statements captured"]);
        expect(s.rows.map((r) => [r.title, r.tag.label, r.tag.tone])).toEqual([
            ["X", "wish", "pale"],
            ["Owners can close", "Caller assumption", "pale"],
            ["A transfer never loses money", "Safety", "pale"],
        ]);
        expect(s.empty).toBe(false);
        expect(draftSummary({ kind: "intents", intents: [{ id: "a", statement: "s" }] })!.sub).toBe("1 statement captured");
    });

    it.each([
        ["lower first word", "balances stay positive", "Balances stay positive"],
        ["a quoted first word", "“deposits” add up", "“Deposits” add up"],
        ["emphasis before it", "**never** overdraw", "**Never** overdraw"],
        ["a bracket before it", "(only) owners close", "(Only) owners close"],
        ["mixed case left alone", "iPhone users pay", "iPhone users pay"],
        ["already capital", "Balances stay", "Balances stay"],
        ["a number first", "3 retries at most", "3 retries at most"],
    ])("statement with %s", (_, text, out) => expect(statementText(text)).toBe(out));

    it("properties: by name, settled counted, tagged by state, typed", () => {
        const s = draftSummary({
            kind: "properties",
            properties: [
                { name: "b", type: "invariant", state: "checking" },
                { name: "a", type: "observation", state: "unreached" },
                { name: "c", type: "invariant", state: "odd" },
            ],
        })!;
        expect([s.title, s.sub]).toEqual(["Properties", "2 of 3 settled"]);
        expect(s.rows.map((r) => [r.title, r.tag.label, r.tag.tone, r.detail])).toEqual([
            ["a", "not reached", "warn", "observation"],
            ["b", "checking", "rec", "invariant"],
            ["c", "waiting", "pale", "invariant"],
        ]);
    });

    it("verdicts: three open issues and one verdict read 1 of 3 judged with two rows waiting", () => {
        const s = draftSummary({
            kind: "verdicts",
            open: ["I1", "I2", "I3"],
            verdicts: [{ issue: "I2", verdict: "product-bug", summary: "Overdraft allowed", proof: { path: "tests/p.rs", test: "overdraws" } }],
        })!;
        expect(s.sub).toBe("1 of 3 issues judged");
        expect(tags(s)).toEqual(["waiting", "product bug", "waiting"]);
        expect(s.rows[1]).toMatchObject({ detail: "Overdraft allowed", lines: ["Proof: tests/p.rs › overdraws"] });
    });

    it.each([
        ["product-bug", "product bug", "bad"],
        ["model", "model", "warn"],
        ["harness", "harness", "warn"],
        ["benign", "benign", "ok"],
        ["out-of-scope", "out of scope", "pale"],
        ["inconclusive", "inconclusive", "pale"],
        ["weird", "weird", "pale"],
    ])("the verdict %s", (verdict, label, tone) => {
        const s = draftSummary({ kind: "verdicts", open: ["I"], verdicts: [{ issue: "I", verdict }] })!;
        expect(s.rows[0].tag).toEqual({ label, tone });
    });

    it("proofs: runs neither pending nor running count as run", () => {
        const s = draftSummary({
            kind: "proofs",
            runs: [
                { issue: "I1", test: "t1", status: "pending" },
                { issue: "I2", test: "t2", status: "running" },
                { issue: "I3", test: "t3", status: "passed" },
                { issue: "I4", test: "t4", status: "failed" },
                { issue: "I5", test: "t5", status: "unrun" },
            ],
        })!;
        expect([s.title, s.sub]).toEqual(["Proof runs", "3 of 5 run"]);
        expect(s.rows.map((r) => [r.title, r.detail, r.tag.label])).toEqual([
            ["t1", "I1", "waiting"],
            ["t2", "I2", "running"],
            ["t3", "I3", "fixed"],
            ["t4", "I4", "still fails"],
            ["t5", "I5", "could not run"],
        ]);
    });

    it("fixes: a fix covering two issues reads Fix for A, B; unfixable and unanswered issues follow", () => {
        const s = draftSummary({
            kind: "fixes",
            open: ["A", "B", "C", "D"],
            fixes: [{ id: "f1", covers: ["A", "B"], explanation: "Check the balance", patch: "--- a\n+++ b\n", verified: { status: "passed" } }],
            unfixable: [{ issue: "C", reason: "In a library" }],
        })!;
        expect([s.title, s.sub]).toEqual(["Proposed fixes", "3 of 4 bugs answered"]);
        expect(s.rows.map((r) => [r.title, r.tag.label, r.detail])).toEqual([
            ["Fix for A, B", "verified", "Check the balance"],
            ["C", "can't fix here", "In a library"],
            ["D", "waiting", ""],
        ]);
        expect(s.rows[0].patch).toBe("--- a\n+++ b\n");
        expect(draftSummary({ kind: "fixes", open: ["A"], fixes: [{ covers: ["A"], verified: false }] })!.rows[0].tag).toEqual({
            label: "unverified",
            tone: "warn",
        });
    });

    it.each([
        [true, true],
        ["passed", true],
        [{ passed: true }, true],
        [{ status: "failed" }, false],
        [null, false],
    ])("verified %j is %s", (v, out) => expect(verifiedFix(v)).toBe(out));

    it("coverage: named first, then claimed-only fingerprints, with their claims as lines", () => {
        const s = draftSummary({
            kind: "coverage",
            named: [
                { fingerprint: "f1", title: "Deposit", when: "the account is open", then: "the balance grows" },
                { fingerprint: "f2", title: "Close", when: "empty", then: "closed" },
            ],
            claims: [
                { fingerprint: "f3", file: "t.rs", test: "x" },
                { fingerprint: "f1", file: "t.rs", test: "deposits" },
            ],
        })!;
        expect([s.title, s.sub]).toEqual(["Transition coverage", "2 named, 2 tests mapped"]);
        expect(s.rows.map((r) => [r.title, r.tag.label, r.detail, r.lines])).toEqual([
            ["Deposit", "tested", "the account is open → the balance grows", ["t.rs › deposits"]],
            ["Close", "no test yet", "empty → closed", []],
            ["f3", "tested", "", ["t.rs › x"]],
        ]);
        expect(draftSummary({ kind: "coverage", named: [], claims: [{ fingerprint: "f", file: "a", test: "b" }] })!.sub).toBe("0 named, 1 test mapped");
    });

    it("answers: the why unless written, the file and test unless skipped", () => {
        const s = draftSummary({
            kind: "answers",
            open: ["f1", "f2", "f3", "f4"],
            answers: [
                { fingerprint: "f1", answer: { kind: "written", file: "t.rs", test: "a", why: "ignored" } },
                { fingerprint: "f2", answer: { kind: "failing", file: "t.rs", test: "b", why: "panics" } },
                { fingerprint: "f3", answer: { kind: "skipped", why: "unreachable" } },
            ],
        })!;
        expect([s.title, s.sub]).toEqual(["Answers", "3 of 4 answered"]);
        expect(s.rows.map((r) => [r.tag.label, r.detail, r.lines])).toEqual([
            ["written", "", ["t.rs › a"]],
            ["fails on the code", "panics", ["t.rs › b"]],
            ["skipped", "unreachable", []],
            ["waiting", "", []],
        ]);
    });

    it.each([
        ["every row waiting", { kind: "verdicts", open: ["a", "b"], verdicts: [] }, true],
        ["checking and running rows", { kind: "properties", properties: [{ name: "a", state: "checking" }] }, true],
        ["no rows at all", { kind: "proofs", runs: [] }, true],
        [
            "one settled row",
            {
                kind: "proofs",
                runs: [
                    { test: "t", status: "running" },
                    { test: "u", status: "failed" },
                ],
            },
            false,
        ],
    ])("empty with %s", (_, draft, empty) => expect(draftSummary(draft)!.empty).toBe(empty));
});

describe("step artifacts and cards", () => {
    const intents = { kind: "intents" as const, intents: [] };
    it.each([
        ["not existing", { artifact: "step", exists: false }, null, false],
        ["without a draft", { artifact: "step", exists: true, loop: "intent", made: null, spec: null }, null, false],
        ["of another loop", { artifact: "step", exists: true, made: intents, loop: "triage", spec: null }, "intent", false],
        ["of the loop", { artifact: "step", exists: true, made: intents, loop: "intent", spec: null }, "intent", true],
        ["any loop when none is asked", { artifact: "step", exists: true, made: intents, loop: "triage", spec: null }, null, true],
        ["of the specification", { artifact: "spec", exists: true, path: "a/main.tvx", text: "" }, null, false],
    ] satisfies [string, PipelineArtifact, string | null, boolean][])("an answer %s is kept: %s", (_, answer, loop, kept) =>
        expect(keptStep(answer, loop) !== null).toBe(kept),
    );

    it.each([
        ["intent", { step: true, spec: false, intents: true }],
        ["modeling", { step: false, spec: true, intents: false }],
        ["remodel", { step: false, spec: true, intents: false }],
        ["checker", { step: true, spec: true, intents: false }],
        [null, { step: true, spec: true, intents: false }],
    ])("a setup in the loop %s shows %j", (loop, cards) => expect(setupCards(loop)).toEqual(cards));

    it("run kinds with a loop", () => {
        expect(["verify", "triage", "proof", "fixing", "coverage", "testing", "generate", 3].map(loopOfKind)).toEqual([
            "checker",
            "triage",
            "proof",
            "fixing",
            "coverage",
            "testing",
            null,
            null,
        ]);
    });

    it("the loop of the to-do in progress", () => {
        expect(
            currentLoop({
                todos: [
                    { status: "completed", loop: "intent" },
                    { status: "in_progress", loop: "modeling" },
                ],
            }),
        ).toBe("modeling");
        expect(currentLoop({ todos: [] })).toBeNull();
        expect(currentLoop(null)).toBeNull();
    });
});
