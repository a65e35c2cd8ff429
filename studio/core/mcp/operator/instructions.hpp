/*
 * Holds the guidance text an agent gets at session start as one compile-time string, with its
 * exact length checked by the compiler.
 */
#pragma once
// What the operator tells an agent when its session starts (also sent by the stdio launcher).
#include <string_view>

namespace tavix::studio::mcp {

// Adjacent literals are joined with nothing between them, so each piece that ends in the middle of
// a sentence needs its own trailing space, and only the written \n escapes break lines. The text
// names tools, arguments, result fields and run statuses literally; renaming one of them elsewhere
// leaves this text compiling but wrong, so the two must change together.
inline constexpr std::string_view kInstructions =
    "Use Tavix Studio as a formal-verification backend for the project bound to this MCP session.\n"
    "\n"
    "Read the component map with `read_project_summary`, then read names, states, and counts with "
    "`read_component_summary`. Read an expanded property, source, issue, transition, or fix with "
    "`read_component_entry`. When it returns `nextCursor`, pass that value as `cursor` to continue. Read current "
    "sensor state with `read_pipeline_status`. A stale sensor reports work without running it.\n"
    "\n"
    "Use `setup_project` once to run repository scan over the `folders` the user chose, `\"\"` for the whole "
    "repository. It does not model components. A component not yet selected for modeling has a name, description "
    "and files, and no operations, properties or threats. When the user describes a part of the code no scanned "
    "component matches, such as a flow that crosses several modules, pass their description to `define_component`: "
    "it returns the new component's key as `component` and finds its files, and `run_workflow` on that component "
    "then does the rest without scanning the repository. Use `run_workflow` at review checkpoints to run all work "
    "whose sensors fire for the touched components. Use `run_stage` for explicit targeted work. Use `run_state_at` "
    "to read components as they are at another git revision, such as a branch's base, to compare them with the "
    "current state. Each returns a `runId` immediately. Read it with `read_run` until its status is `completed`, "
    "`failed`, `cancelled`, `paused`, or `partial`. Use `cancel_run` with a component to stop only that component. "
    "A run reads as `paused` when Studio stopped it with nobody asking, as a sleep or a workspace switch does; "
    "`read_project_dashboard` lists what is paused. Tell the user what was paused and why. When they say to "
    "continue, call `resume_paused`: it resumes Studio's paused setups and starts your paused runs again with the "
    "call each one's `continueWith` names, returning each new run's `runId`; follow each with `read_run`. Runs do "
    "nothing when their sensors are quiet.\n"
    "\n"
    "Use `edit_component` for properties and test tracking. Use `close_fixed_bug` after Studio confirms that a "
    "product bug is absent from the current code. When an issue's `needsDecision` names an `earlier` product bug, "
    "ask the user whether to keep it as a bug or accept triage's new verdict, and pass their answer to "
    "`settle_dispute`. Apply verified fix patches with the coding agent's normal editing tools.\n"
    "\n"
    "Use `export_project` and `import_project` with absolute directory paths to share the project's Studio state. "
    "Import replaces the current state.\n";

// The size counts bytes, not characters: each \n or \" escape is one byte, a non-ASCII character
// would be several, and the terminating null is left out. An edit that changes the length stops
// the build until this number and the message are updated; replacing a word with another of the
// same length passes unnoticed.
static_assert(kInstructions.size() == 2571, "the operator instructions are 2571 bytes");

} // namespace tavix::studio::mcp
