// The two prompts the legacy project screen offers a coding agent: "Migrate" and "Start fresh".
// Every path placed in a command is quoted for a POSIX shell, so a folder name with a quote, a
// blank, "$" or a backtick still reaches the tool as one argument.
import type { LegacyProject } from "./generated/command_answers";
import { shellQuote } from "./projectModel";

// The project as legacy_project_state answers it.
export type LegacyState = LegacyProject;

export type Choice = "migrate" | "start_fresh";

export const CHOICES: Array<{ id: Choice; name: string; blurb: string; explanation: string }> = [
    {
        id: "migrate",
        name: "Migrate",
        blurb: "Keep your components, models and decisions.",
        explanation: "Migrates your components, their models and your decisions across. Existing files are backed up.",
    },
    {
        id: "start_fresh",
        name: "Start fresh",
        blurb: "Set the project up as new.",
        explanation:
            "Cleans up what the earlier Studio added out of your repository, including the code instrumentation that is no longer needed, and starts the project as new. Existing files are backed up.",
    },
];

// An inline code span that still holds when the text itself carries backticks.
export function code(text: string): string {
    const longest = Math.max(0, ...[...text.matchAll(/`+/g)].map((m) => m[0].length));
    const fence = "`".repeat(longest + 1);
    const pad = longest ? " " : "";
    return fence + pad + text + pad + fence;
}

// The commands the "Migrate" prompt has the agent run, in order.
export function toolCommands(s: LegacyState) {
    const p = promptPaths(s);
    const repo = shellQuote(s.repo);
    return {
        providers: `${p.tool} auth providers`,
        scan: `${p.tool} ${repo} scan --seed ${shellQuote(p.seed)}`,
        setup: `${p.tool} ${repo} factory --pipeline setup`,
        adopt: (key: string) => `${p.tool} ${repo} modeling ${key} --adopt ${shellQuote(`${p.specs}/${key}.tvx`)}`,
        decisions: `${p.tool} import-decisions ${repo} ${shellQuote(p.decisions)}`,
    };
}

const trim = (p: string) => p.replace(/\/+$/, "") || "/";

export function promptPaths(s: LegacyState) {
    const archive = trim(s.archive);
    const store = trim(s.store);
    const work = `${archive}/work`;
    return { archive, store, work, seed: `${work}/seed.json`, specs: `${work}/specs`, decisions: `${work}/decisions.json`, tool: shellQuote(s.launcher) };
}

// The current key of a legacy key: kebab-case, words split where the case changes.
export function kebabKey(key: string): string {
    const k = key
        .replace(/([a-z0-9])([A-Z])/g, "$1-$2")
        .replace(/([A-Z]+)([A-Z][a-z])/g, "$1-$2")
        .toLowerCase()
        .replace(/[^a-z0-9]+/g, "-")
        .replace(/^-+|-+$/g, "");
    return k || "component";
}

// Keys already in kebab-case stay; the others convert in sorted order, a taken key gets -2, -3…
export function currentKeys(keys: string[]): Record<string, string> {
    const out: Record<string, string> = {};
    const taken = new Set<string>();
    const isKebab = (k: string) => /^[a-z0-9]+(-[a-z0-9]+)*$/.test(k);
    for (const k of keys)
        if (isKebab(k)) {
            out[k] = k;
            taken.add(k);
        }
    for (const k of [...keys].filter((k) => !isKebab(k)).sort()) {
        const base = kebabKey(k);
        let key = base;
        for (let n = 2; taken.has(key); n++) key = `${base}-${n}`;
        out[k] = key;
        taken.add(key);
    }
    return out;
}

export const moduleName = (key: string) => key.replace(/[^A-Za-z0-9_]+/g, "_").replace(/^_+|_+$/g, "");

function frame(task: string, reportStep: number, project: string[], steps: string[], trouble: string[], extra: string[] = []): string {
    return [
        `You are helping me ${task}. I do not know Studio's internals: explain every problem in terms of my project and what I can do about it, in the words of my code rather than Studio's files. Ask me before any step that deletes or overwrites something beyond what the steps below move. At the end, report to me in plain terms (step ${reportStep}).`,
        "",
        "## The project",
        "",
        ...project,
        "",
        "## Steps",
        "",
        'Run them in order. Each ends on a "Done when"; a step is done only once that holds.',
        "",
        ...steps.map((s, i) => `${i + 1}. ${s}`),
        "",
        ...extra,
        "## When something goes wrong",
        "",
        ...trouble,
        "",
    ].join("\n");
}

function sharedSteps(s: LegacyState, p: ReturnType<typeof promptPaths>) {
    const repo = shellQuote(s.repo);
    const lockNote = s.lockTracked ? " git tracks `tavix-specs/tavix.lock`, so its deletion shows in `git status`;" : "";
    const archive = [
        `**Archive what the earlier Studio left.** Create \`repo/\` and \`app-data/\` in the archive: ${code(`mkdir -p ${shellQuote(p.archive + "/repo")} ${shellQuote(p.archive + "/app-data")}`)}. Move \`tavix-specs/\`, every \`tavix-oracle*.json\` and every \`mc-out-*/\` folder at the repository's root (${repo}) into \`repo/\`, and \`studio.json\`, \`reports/\`, \`logs/\` and every folder under \`legacy/\` whose name is not a date from the project's store (${shellQuote(p.store)}) into \`app-data/\`. Skip what is missing; ask me before replacing anything archived earlier. Leave committing the deletions to me and say so:${lockNote} I commit them myself. Done when the repository has no \`tavix-specs/\`.`,
        "**Find what the earlier Studio instrumented.** Read the archived lock (`repo/tavix-specs/tavix.lock`): its `[components.<key>.fingerprints.instrumented]` tables list instrumented files, often incompletely. Also search the repository, outside `.git/` and build output, for the oracle library by its names in each language of my code (Rust: the `tavix-oracle` crate, `tavix_oracle::…` paths, `#[tavix_oracle::test]`, `use tavix_oracle`; Go: the `tavixoracle` package; Python: the `tavix_oracle` package and its test plug-in; TypeScript and JavaScript: imports from `tavix-oracle` or the vendored client; Java: the `co.tavix.oracle` package), for older `log_action(...)`-style helpers, and for every file naming `tavix-oracle` or pointing into `tavix-specs/`. Done with four lists (code using the library, manifests and configuration, files reading Studio's specs, other mentions), each lock entry marked archived, still present, or gone.",
        "**Take it out.** Remove a vendored client whole (ask me first outside the listed folders); remove every use of the library while keeping the surrounding behaviour; undo the manifest edits per language; leave my own files that read Studio's specs to me. Done when no file of the first two lists uses the library.",
        "**Build and test.** Run the project's build and tests even when nothing was removed. When something fails, compare with the last commit in a separate worktree and fix only what the removal caused. Done when they pass, or fail only as before or on my spec-reading files.",
    ];
    return archive;
}

const SHARED_TROUBLE = [
    "- **No component of the archived lock has a `fingerprints.instrumented` table**: rely on the search of step 3 alone and say so in the report.",
    "- **A listed file no longer exists**: mark the entry gone and go on.",
    "- **The build or tests cannot run here**: say what is missing, go on with the other steps, and list it in the report.",
];

export function migratePrompt(s: LegacyState): string {
    const p = promptPaths(s);
    const repo = shellQuote(s.repo);
    const cmd = toolCommands(s);
    const steps = [
        `**Check the tool.** Run ${code(cmd.providers)}. It must list a provider that is not \`signed out\`; otherwise stop and ask me to sign in in Studio. Done when a provider is signed in.`,
        ...sharedSteps(s, p),
        '**Read the legacy lock** by the rules under "The legacy lock" below. Done when every legacy component has its current key.',
        `**Map the project from the legacy components.** Write ${code(p.seed)}: a JSON array with one entry per legacy component that still has a live file, ordered by rank (unranked last) then key, each {key, name, description, paths, tests, adversarySurface: [{phrase}], keep (true only for components with a spec)}; a folder stands for every file under it and a file belongs to the first entry that lists it. Then run ${code(cmd.scan)}, and then ${code(cmd.setup)}. Done when both exit 0; each "seed: <key> did not land: …" line names a gone component.`,
        `**Carry the specs over.** For each landed component with a spec, rewrite it into ${code(p.specs + "/<key>.tvx")} ("Rewriting a spec" below) and run ${code(cmd.adopt("<key>"))}. When the checks still reject it, explain which property or definition failed and offer to model the component afresh (the same command without \`--adopt\`); run that only once I agree. Components without a spec stay as they landed. Done when every landed component with a spec is adopted or waits on my answer.`,
        `**Carry the decisions over.** Write ${code(p.decisions)}: {cards: [{component, kind ("goal" or "hazard"), id, card (the whole table)}], findingVerdicts: [{component, subject, verdict (the whole table)}]} for the components that landed, and run ${code(cmd.decisions)} (rows with the same ids are replaced, so it can run again). Done when it prints \`imported\` with the counts.`,
        '**Report.** What was taken out of the code and manifests, file by file; how the build and tests went; where the archive is; that committing is mine. Then per legacy component: carried over with its model, modelled afresh and why, waiting and on what, or gone and why; which decisions carried over; that checks and coverage start afresh; and that I should open Studio and press "Check again".',
    ];
    const extra = [
        "## The legacy lock",
        "",
        "TOML with `version` and one `[components.<legacy-key>]` table per component, holding `name`, `description`, `role`, `rank` (0 or absent: unranked), `paths` and `tests`, `operations`, `headlineProperties`, `adversarySurface`, `specHints`, `spec` (the main spec file), `productIntent.goals[]` and `productIntent.hazards[]` (cards with `id` and, once answered, `decision`; only decided cards carry over), and `findingVerdicts[]`. `oracle.main`, `oracle.observations` and `oracle.studio.invariants` name the spec's main module, observations and invariants.",
        "",
        'The current key of a legacy key is its kebab-case form: words split where the case changes, lower case, every run of other characters one "-", none at either end (`OrderBook` and `order_book` both become `order-book`; a key with no letter or digit becomes `component`). Keys already in kebab-case stay; the others convert in sorted order, and a taken key gets the first free "-2", "-3" and so on.',
        "",
        "## Rewriting a spec",
        "",
        'One self-contained file without imports: inline what it imports from shared files, keeping only what it uses; drop the helper `require` and write each `require(cond)` as `(cond)`; declare the named invariants as `invariant <name>` and the named observations as `observation <name>`; name the main module after the key, every run of characters other than letters, digits and "_" becoming one "_" with none at either end (`order-book` becomes `order_book`), and point every reference at the new name.',
        "",
        "## Reading the tool's output",
        "",
        "The tool prints each step as it ends, exits 0 only when everything succeeded and 1 otherwise. Stop at the first failure and quote it word for word.",
        "",
    ];
    const trouble = [
        ...SHARED_TROUBLE,
        "- **The legacy lock does not parse**: quote the parser's error and the line; do not guess its content.",
        "- **A seeded file no longer exists**: drop it from the entry; a component left with no file is gone.",
        "- **The scan added components the lock did not have**: list them; they stay.",
        "- **A model needs my decision in Studio**: stop and tell me which component and what Studio asks.",
        "- **The AI provider's quota is used up**: stop and tell me; the steps can run again later.",
        "- **The provider's sign-in was rejected or has expired**: ask me to sign in again in Studio, then repeat the step.",
        '- **Studio\'s usage limit is reached** ("Usage limit reached"): tell me to raise it in Settings › Usage, then repeat the step.',
        "- **Any other failure**: quote it word for word and stop.",
        "- **A run was interrupted**: run the same command again; it carries on.",
        '- **Studio still shows the move screen after "Check again"**: check that the repository has no `tavix-specs/` left (step 2).',
    ];
    const project = [
        `- Repository: ${repo}`,
        `- Tool (this project's Studio): ${p.tool}`,
        `- Work folder: ${shellQuote(p.work)}`,
        `- Archive: ${shellQuote(p.archive)}`,
    ];
    return frame("move a project that an earlier Tavix Studio set up into the current Tavix Studio", 10, project, steps, trouble, extra);
}

export function startFreshPrompt(s: LegacyState): string {
    const p = promptPaths(s);
    const steps = [
        ...sharedSteps(s, p),
        "**Report.** What was taken out of the code and manifests, file by file; how the build and tests went; where the archive is; that committing is mine. Then tell me to open Studio and press Check again; Studio will treat the project as new.",
    ];
    const trouble = [
        ...SHARED_TROUBLE,
        '- **Studio still shows the move screen after "Check again"**: check that the repository has no `tavix-specs/` left (step 1).',
    ];
    return frame(
        "take what an earlier Tavix Studio left in a project out of it, so that the current Tavix Studio sets the project up as new",
        5,
        [`- Repository: ${shellQuote(s.repo)}`, `- Archive: ${shellQuote(p.archive)}`],
        steps,
        trouble,
    );
}

export const promptFor = (choice: Choice, s: LegacyState) => (choice === "migrate" ? migratePrompt(s) : startFreshPrompt(s));
