// The hand-off prompts as whole texts: they are what the user's coding agent receives.
import { describe, expect, it } from "vitest";
import { blockedPrompt, bugPrompt, handoffFor, handoffText, propertyChatPrompt } from "./handoff";
import { componentReport } from "../testing/fakes";

const report = componentReport;

const lines = (...l: string[]) => l.join("\n");

describe("propertyChatPrompt", () => {
    const inv = {
        name: "NoLostItems",
        description: "An added item stays in the cart",
        definition: ["invariant NoLostItems =", "  items.size() >= 0"],
        seed: "42",
        samples: 1000,
        maxSteps: 20,
    };

    it("with a seed, a definition and a finding reproduced by a test with a suggested fix", () => {
        const r = report({
            correctness: { invariants: [inv] },
            bugs: [
                {
                    id: "f1",
                    subjectKey: "k1",
                    status: "reproduced",
                    properties: ["NoLostItems"],
                    title: "Removing drops a neighbour.",
                    test: { name: "keeps neighbours" },
                },
                {
                    id: "f2",
                    subjectKey: "k2",
                    status: "reproduced",
                    properties: ["NoLostItems"],
                    title: "Removing drops a neighbour.",
                    test: { name: "keeps neighbours" },
                },
                { id: "f3", status: "test-pending", properties: ["NoLostItems"], title: "pending" },
            ],
            fixDiagnoses: [{ id: "d", bugs: ["k1"], location: { file: "src/cart.rs", line: 42, symbol: "remove" } }],
        });
        expect(propertyChatPrompt(r, "cart", "NoLostItems")).toBe(
            lines(
                "I want to talk about a violated correctness property of the `cart` component.",
                "",
                "Property `NoLostItems`: An added item stays in the cart",
                "",
                "```tavix",
                "invariant NoLostItems =",
                "  items.size() >= 0",
                "```",
                "",
                "Studio's simulator found a counterexample with seed 42 (1000 samples, at most 20 steps).",
                "It is reproduced by the test `keeps neighbours`: Removing drops a neighbour.",
                "A fix is suggested in `remove`, src/cart.rs:42.",
                "",
                "Read the counterexample trace and this evidence with Studio's tools, then help me work out whether the code, the model or the property is wrong. Do not change any file unless I ask.",
            ),
        );
    });

    it("without a seed, findings or key it ends directly with the closing request", () => {
        const r = report({ correctness: { invariants: [{ name: "P", description: null, definition: null, seed: null }] } });
        expect(propertyChatPrompt(r, null, "P")).toBe(
            lines(
                "I want to talk about a violated correctness property.",
                "",
                "Property `P`",
                "",
                "Read the counterexample trace and this evidence with Studio's tools, then help me work out whether the code, the model or the property is wrong. Do not change any file unless I ask.",
            ),
        );
    });

    it("a seed without known samples has no budget", () => {
        const r = report({ correctness: { invariants: [{ name: "P", seed: 7, samples: null, maxSteps: null }] } });
        expect(propertyChatPrompt(r, "c", "P")).toContain("\n\nStudio's simulator found a counterexample with seed 7.\n");
    });
});

describe("bugPrompt", () => {
    const header = (lead: string) => [lead, "", "## The bug", "Checkout charges twice", "A retry after a timeout charges the card again.", "Kind: product bug"];

    it("a bug Studio could not fix, with its reproduction test, command and output", () => {
        const r = report({
            bugs: [
                {
                    id: "b1",
                    kind: "product-bug",
                    status: "reproduced",
                    title: "Checkout charges twice",
                    summary: "A retry after a timeout charges the card again.",
                    unfixable: "The retry lives in the payment client, outside this component.",
                    tests: [
                        {
                            name: "charges once",
                            file: "tests/pay.spec.ts",
                            code: "it('charges once', () => {})\n",
                            command: "npm test pay",
                            output: "expected 1 charge, got 2",
                        },
                    ],
                },
            ],
        });
        expect(bugPrompt(r, "checkout", "b1")).toBe(
            lines(
                ...header(
                    "Studio found a bug in the `checkout` component and could not fix it from Studio. Take it through the normal development flow here: decide the right change, make it, and keep the reproduction test green.",
                ),
                "",
                "## Why Studio did not fix it",
                "The retry lives in the payment client, outside this component.",
                "",
                "## Reproduction test (fails today)",
                "tests/pay.spec.ts",
                "```ts",
                "it('charges once', () => {})",
                "```",
                "Ran: npm test pay",
                "Output:",
                "```",
                "expected 1 charge, got 2",
                "```",
                "",
                "## What to do",
                "1. Decide what the right change is, given the reason above: the code, a caller outside the component, or the spec.",
                "2. Make the change and run the test above until it passes.",
                "3. Leave the test in place. Studio runs it again on its next check and marks the bug fixed when it passes.",
            ),
        );
    });

    it("a rejected fix without a recorded problem, with a test file without an extension", () => {
        const r = report({
            bugs: [
                {
                    id: "b1",
                    status: "reproduced",
                    title: "Checkout charges twice",
                    summary: "A retry after a timeout charges the card again.",
                    kind: "product-bug",
                    disputed: true,
                    test: { name: "t", file: "tests/Makefile", code: "check:\n\ttrue" },
                    evidence: { failure: "boom" },
                },
            ],
        });
        expect(bugPrompt(r, null, "b1")).toBe(
            lines(
                ...header(
                    "Studio found a bug and proposed a fix that its own review rejected. Take it through the normal development flow here: find the right change, make it, and keep the reproduction test green.",
                ),
                "",
                "## Why Studio's fix was rejected",
                "No problem was recorded.",
                "The rejected patch is not kept; a fix that answers the problem above is what is needed.",
                "",
                "## Reproduction test (fails today)",
                "tests/Makefile",
                "```",
                "check:",
                "\ttrue",
                "```",
                "Output:",
                "```",
                "boom",
                "```",
                "",
                "## What to do",
                "1. Decide what the right change is, given the problem above: the cause the rejected fix missed, or a caller or the spec if the fault is not in this component.",
                "2. Make the change and run the test above until it passes.",
                "3. Leave the test in place. Studio runs it again on its next check and marks the bug fixed when it passes.",
            ),
        );
    });

    it("a rejected fix names the review's problem", () => {
        const r = report({ bugs: [{ id: "b", status: "reproduced", title: "T", disputed: "It retries twice." }] });
        expect(bugPrompt(r, "c", "b")).toContain(lines("## Why Studio's fix was rejected", "It retries twice.", "The rejected patch"));
    });

    it("an unknown finding gives the empty text", () => expect(bugPrompt(report({}), "c", "nope")).toBe(""));
});

describe("blockedPrompt", () => {
    const finding = {
        id: "x",
        status: "blocked",
        kind: "property-violation",
        title: "Stock goes negative",
        properties: ["StockNonNegative", "Reserved"],
        evidence: { seed: "99", samples: 500, maxSteps: 12 },
        traceExplanation: {
            headline: "It leaves the state wrong.",
            steps: [
                { action: "reserve", changes: [{ name: "stock", from: "1", to: "0" }], note: null },
                {
                    action: "reserve",
                    changes: [
                        { name: "stock", from: "0", to: "-1" },
                        { name: "held", from: "1", to: "2" },
                    ],
                    note: "no guard",
                },
                { action: "src/cart.rs:12", changes: [], note: "reads stock" },
            ],
            breaks: "stock is -1",
        },
        blocker: {
            summary: "The clock is global.",
            options: [
                { title: "Inject the clock", cost: "small", gist: "Pass a clock in." },
                { title: null, cost: "unusual", gist: "Simulate time." },
            ],
        },
    };
    const head = [
        "Studio found a likely bug in the `cart` component but could not write a test that reaches it. Help me either make the code reachable from a test, or confirm the bug by hand.",
        "",
        "## The finding",
        "Stock goes negative",
        "Kind: broken correctness property · Broken properties: `StockNonNegative`, `Reserved`",
        "Studio's simulator found a counterexample with seed 99 (500 samples, at most 12 steps); its trace is readable through the Studio MCP.",
        "",
        "## The path through the code",
        "It leaves the state wrong.",
        "1. reserve: stock 1 → 0",
        "2. reserve: stock 0 → -1, held 1 → 2 (no guard)",
        "3. src/cart.rs:12 (reads stock)",
        "stock is -1",
        "",
        "## Why no test reaches it",
        "The clock is global.",
    ];
    const tail = [
        "2. Keep the change small: seams and test setup only, no behavior change.",
        "3. Back in Studio, press Reproduce on the Misbehavior tab: triage writes the reproduction test against the opened code.",
    ];

    it("with options and none chosen", () => {
        expect(blockedPrompt(report({ bugs: [finding] }), "cart", "x")).toBe(
            lines(
                ...head,
                "",
                "## Ways to unblock it (Studio's suggestions)",
                "1. Inject the clock (small change, recommended): Pass a clock in.",
                "2. Option 2 (unusual): Simulate time.",
                "",
                "## What to do",
                "1. Decide how a test could drive this path: one of the ways out above, or a seam of your own. If the path is unreachable by design, say so and I will dismiss the finding in Studio.",
                ...tail,
            ),
        );
    });

    it("with two options and option index 1 chosen, only that option, without recommended", () => {
        expect(blockedPrompt(report({ bugs: [finding] }), "cart", "x", 1)).toBe(
            lines(
                ...head,
                "",
                "## The way to unblock it",
                "Option 2 (unusual): Simulate time.",
                "",
                "## What to do",
                "1. Open the code to a test the way above describes. If the path is unreachable by design, say so and I will dismiss the finding in Studio.",
                ...tail,
            ),
        );
    });

    it("without options, seed or explanation; an invalid option index counts as none", () => {
        const bare = { id: "x", status: "blocked", title: null, blocker: { summary: null, options: [] } };
        expect(blockedPrompt(report({ bugs: [bare] }), null, "x", 5)).toBe(
            lines(
                "Studio found a likely bug but could not write a test that reaches it. Help me either make the code reachable from a test, or confirm the bug by hand.",
                "",
                "## The finding",
                "Untitled finding",
                "Kind: bug",
                "",
                "## Why no test reaches it",
                "No short reason was recorded for this finding.",
                "",
                "## What to do",
                "1. Decide how a test could drive this path, with a seam of your own if the code needs one. If the path is unreachable by design, say so and I will dismiss the finding in Studio.",
                ...tail,
            ),
        );
    });

    it("handoffFor picks the blocked prompt for a blocked finding and the bug prompt otherwise", () => {
        const r = report({ bugs: [finding, { id: "b", status: "reproduced", unfixable: "no", title: "B" }] });
        expect(handoffFor(r, "cart", "x", 0)).toMatchObject({ kind: "blocked", subject: "this finding" });
        expect(handoffFor(r, "cart", "x", 0).prompt).toBe(blockedPrompt(r, "cart", "x", 0));
        expect(handoffFor(r, "cart", "b")).toMatchObject({ kind: "bug", subject: "this bug", prompt: bugPrompt(r, "cart", "b") });
        expect(handoffText("work", "this work")).toBe(
            "Studio does not run this work in-app. Try this with your own agent for more autonomy. This prompt includes the context Studio has for this work.",
        );
    });
});
