/*
 * Holds the wording agents see for the catalog's tools as compile-time strings, with no logic of
 * its own. Each text is a run of adjacent literals that the compiler joins into one, so a fragment
 * must end with its own space or two words fuse at the seam. Declaring them inline constexpr lets
 * many files include this header and share one object per text, with the views pointing at static
 * storage. The texts make promises that the handlers and the model server keep: field names,
 * refusals and paging described here have to change together with the code that produces them.
 */
#pragma once
// The tools' descriptions, exactly as agents read them.
#include <string_view>

namespace tavix::studio::mcp::catalog::text {

// The agent is told only about cursor and nextCursor, because the handler adds the page size
// itself, chosen by client. The paths must be repeated with a cursor, since the next page
// continues that same selection.
inline constexpr std::string_view kReadProjectSummary =
    "Return the project's component map: key, name, description, source and test paths, and dependencies. With "
    "paths, return only the components owning them and the paths no component owns. A large project continues on "
    "another page: pass nextCursor back as cursor, with the same paths.";
// failedSetups and paused do not come from the model server: read_project_dashboard merges them
// into its answer, and dashboard_additions leaves each key out when it has nothing to report. An
// agent must therefore read a missing key as none.
inline constexpr std::string_view kReadProjectDashboard =
    "Return the component summaries and active runs a client dashboard renders, failedSetups naming each component "
    "whose last setup failed, and paused, when work is paused, with a summary of what paused and why, each paused "
    "setup with its cause and each paused agent run with pausedBy and continueWith, the call that continues it, all "
    "of which resume_paused continues. With paths, return only the components owning them and the paths no "
    "component owns. Pass nextCursor back as cursor, with the same paths, when the result has another page. A "
    "component with too many properties, issues or transitions for one page continues on the next under the same "
    "component key: join its lists.";
// The names and ids returned here are what read_component_entry takes, so this is the call to make
// first. needsDecision is also the field settle_dispute's text refers to, so renaming it means
// changing both.
inline constexpr std::string_view kReadComponentSummary =
    "Return one component in names, states and counts: its model's revisions, each property with its doc and "
    "whether it holds, is violated or is unchecked, its active issues with verdict and fix (or unfixable / "
    "fixDisputed), and needsDecision on one whose triage verdict its review rejected (both sides; a person decides), "
    "its transition coverage with the tested and untested ones, and how many bugs the code is free of. "
    "read_component_entry returns the expanded entries. A component with many of them continues on another page: "
    "pass nextCursor back as cursor, and each page repeats the component and the counts.";
// States count from zero: 0 is the initial state, so 1 is the first state after it. The kind fix
// has two uses, a fix's patch or, given an issue's id, the reason no fix was made.
inline constexpr std::string_view kReadComponentEntry =
    "Return one expanded part of a component, by the name or id read_component_summary gave it: a property's Tavix "
    "definition, the whole spec source, an issue's trace, triage reasoning and any dispute (triage's proposed "
    "verdict and the review's objection), a transition's rule and tests, or a fix's patch, with whether its intent "
    "check held it to anything (intentChecked) and why not (intentUnchecked); kind fix with an issue's id gives why "
    "the fixing loop left it unfixed; kind proof with an issue's id gives its proof test's source. An issue's trace "
    "is its steps, each with the action taken, its picks and what it changed; pass state for one whole state, 0 "
    "being init. Pass nextCursor back as cursor when the result has another page.";
// A selection is optional, but an empty one is not: simple_read rejects an empty components list,
// so an agent that wants the whole project leaves components out.
inline constexpr std::string_view kReadPipelineStatus =
    "Return current runs and sensor answers for the project or selected components without running work. A large "
    "project continues on another page of sensor answers: pass nextCursor back as cursor, with the same selection; "
    "each page repeats the runs and problems.";
// Paused and cancelled are kept apart because only paused work can be continued. Oversized results
// need care: if one scope's resultText is split over pages 2 and 3, neither piece is valid JSON
// alone, so the agent has to join them in page order before parsing.
inline constexpr std::string_view kReadRun =
    "Return the current state, progress and result of a run started by setup_project, run_workflow, run_stage or "
    "run_state_at. A run Studio paused with nobody asking, on a sleep or a workspace switch, reads as paused: "
    "pausedBy names the cause, and its message and continueWith name the call that continues it, the same tool with "
    "its arguments narrowed to the paused parts, which resume_paused makes when the person says to continue. "
    "Calling the paused run's continueWith, or the same call over its paused components, continues it once that run "
    "starts work, and lists it under continues: the paused run drops those components, and is gone once nothing in "
    "it is paused. Any other call, such as another stage or other options, leaves it paused. One the person, an "
    "agent or a client stopped reads as cancelled, with cancelledBy. A large run continues on another page: pass "
    "nextCursor back as cursor. Every page repeats the run's status, message and counts per status; its components "
    "are each on one page, by key, except a scope whose result or error is too large, which continues on the next "
    "pages as resultText or errorText under the same component: join them in order and parse the JSON.";
// One runId can appear on two pages, with its status and counts repeated. The agent has to merge
// such entries by runId, or it would count one run twice.
inline constexpr std::string_view kReadProjectRuns =
    "Return current and recent MCP runs for this project, newest first, with project and per-component progress. "
    "Many runs continue on another page: pass nextCursor back as cursor. A run too large for one page continues on "
    "the next under the same runId, repeating its status, message and counts per status.";
// The choice replaces the earlier one and does not add to it: scanning b after a leaves b as the
// only scan folder, while the components found in a stay on the map. The escaped quotes reach the
// agent as two plain quote characters.
inline constexpr std::string_view kSetupProject =
    "Scan the folders named in folders to discover their components, each with a name, description and files; \"\" "
    "is the whole repository. Studio saves them as the project's scan folders in place of the earlier choice and "
    "reads every file in them; components outside them stay on the map. On a large repository, narrower folders "
    "take less time and fewer tokens. A component's operations, properties, threats and intents are captured once "
    "it is selected for modeling. Refused before a run is created when folders is empty, names a folder the "
    "repository lacks, or another scan of chosen folders runs. Returns a runId immediately; read_run reports "
    "progress and the result.";
// The definition acts as the component's identity. Sending the same words again leads to the same
// component, so repeating a call makes no duplicate, while changed words make a second component
// beside the first.
inline constexpr std::string_view kDefineComponent =
    "Define a component in words instead of taking one the scan found, and find the source files it is about. Use "
    "it for a part of the code the person describes, such as a flow or a state machine that crosses several "
    "modules. With no definition, Studio chooses a component worth modeling that the project does not have yet; "
    "when it finds none, the run completes with a message saying no component was added, and component names "
    "nothing. Studio picks the component's key and returns it as component. The run gives the component a name, a "
    "description, its files and its tests; its operations, properties, threats and intents are captured once "
    "run_workflow is called on it, which does not scan the repository. A definition is never edited: another "
    "definition is another component, and the same definition again is the same one. Returns a runId immediately; "
    "read_run reports progress and the result.";
// One call does not loop until nothing is due. If triage finds a model error, the remodel it asks
// for waits until run_workflow is called again.
inline constexpr std::string_view kRunWorkflow =
    "Start every stage whose sensor fires for the project or selected components, each component's stages once: "
    "work a stage asks for after them, such as a remodel for a model error triage found, stays due for a later run. "
    "Pass skipModeling to check, cover and triage against the models as they are, without creating or updating any. "
    "Unknown components and components with active MCP work are refused before a run is created. Returns a runId "
    "immediately; read_run reports progress and the result.";
// force matters only for a model stage that failed twice in a row on the same inputs. After one
// failure, or once the inputs change, the stage is not skipped for that reason and needs no force.
inline constexpr std::string_view kRunStage =
    "Start one sensor-gated stage for a component. Unknown components and components with active MCP work are "
    "refused before a run is created. Model describes the selected component's operations, properties and threats "
    "and captures its intent, then covers initial modeling or remodeling; a model stage that failed twice in a row "
    "on unchanged inputs is skipped, which read_run's message and result.skipped report, unless force is true. "
    "Returns a runId immediately; read_run reports progress and the result.";
// With a fitting snapshot there are three outcomes per component: matching code is read with no
// agent call, other code reports needsModel and is left unread, and with model set to true just
// that remainder is modeled.
inline constexpr std::string_view kRunStateAt =
    "Start reading the selected components as they are at a git revision, from a temporary checkout of it. Content "
    "Studio has checked before is restored from its cache; other content runs agents. A component the current "
    "checkout has no model of gets the model read there, so its next run remodels it to the current code. In a "
    "Studio build that pulls model server snapshots, when one fits the revision, a component whose code there "
    "matches the snapshot's is read from it with no agent call, as origin snapshot; every other component reports "
    "needsModel true and is not read, unless model is true, which models those alone. Returns a runId immediately; "
    "read_run reports, per component, its summary, its spec source, how many agent calls the run made, whether its "
    "model came from the snapshot or was restored, modeled or remodeled, whether it needs a model, and whether it "
    "was landed on the current checkout.";
// Leaving component out widens the request to every unfinished scope, so the agent must name one
// to spare the rest. On a paused run the effect is to discard, not to stop.
inline constexpr std::string_view kCancelRun =
    "Request cancellation of one component in a run, or every unfinished scope when component is omitted. On a "
    "paused run it discards the paused scopes instead: they read as cancelled, and the dashboard lists them as "
    "paused no more.";
// The checks come before the first resume, so a refusal leaves nothing half continued. A run that
// Loops refuses is listed under runs, not under failed, so the agent learns of it only by
// following it with read_run.
inline constexpr std::string_view kResumePaused =
    "Continue the work Studio paused in this project: resume its paused setups, as Studio's Resume all does, and "
    "continue each paused agent run by starting its continueWith as a new run, without waiting for it. component "
    "continues only that component's setup and paused runs. Call it only when the person says to continue. Before "
    "resuming anything it checks, as Studio does, that the usage limit is not reached, that a credential store is "
    "set up and a model provider signed in, and that a signed-in provider offers a model for each tier; refused, it "
    "starts nothing, leaves everything paused, and answers why. Returns setups, each component with the Studio task "
    "running it; runs, each new run's runId and tool with the paused run it resumes, to follow with read_run, where "
    "a run Loops refuses reads as failed and its paused run stays paused; and failed for setups and runs it could "
    "not start at all, which stay paused.";
// The handler answers from the questions this process holds for the project's folder and sends the
// model server no request.
inline constexpr std::string_view kReadQuestions =
    "Return the questions this project's runs wait on, oldest first: each run that wants to reach outside its "
    "repository copy asks the person, and read_run says it is waiting. For showing the questions to the person "
    "only; it never answers one.";
// The wording steers agents, while answer_question enforces the rule by checking the caller's
// client before it touches the question. answered: false is a normal result, not an error.
inline constexpr std::string_view kAnswerQuestion =
    "Send the person's own answer to a question read_questions listed, with one of its choices. Only an interface "
    "sends it, on the person's own action there, such as the Claude Code extension's buttons. An agent never calls "
    "it on its own or on the person's behalf, even when asked to pick; Studio's Claude Code extension refuses such "
    "a call, and Studio refuses every other client. Returns answered: false when the question was already answered "
    "or is gone.";
// Folders that were not picked are declined, not left open: picking one of three listed folders
// declines the other two.
inline constexpr std::string_view kRetryWithFolders =
    "Run a finished run again for the steps that went without folders because no one answered, with the folders "
    "the person picked allowed and every other listed folder declined. Only an interface sends it, on the person's "
    "own action there, such as the folder checklist in the Claude Code, Pi or OpenCode Tavix pane. An agent never "
    "calls it on its own or on the person's behalf, even when asked to pick folders; Studio refuses every other "
    "client.";
// edit_component turns these into four edits: a property can be added or removed, a test file can
// be added, and test requests are forgotten for the component as a whole.
inline constexpr std::string_view kEditComponent =
    "Edit a component's properties, watched test files, or open test requests.";
// delete_component_model decides what can affect the component: a run on that component, or one
// with no scope, which counts against every component.
inline constexpr std::string_view kDeleteComponentModel =
    "Delete a component's model and derived data while keeping its scan entry and user intent. Refused while a run "
    "can affect the component.";
// The handler passes on the issue's id and reports success only if the model server accepts the
// close.
inline constexpr std::string_view kCloseFixedBug =
    "Close a product-bug issue after Studio confirms that it is absent from the current code. The issue and its "
    "evidence remain in history.";
// The answer travels as keep in the request. The two choices have opposite effects on the finding,
// which is why the text sends the agent to the person first.
inline constexpr std::string_view kSettleDispute =
    "Settle an issue whose needsDecision names an earlier product bug: triage's new verdict on a finding reported "
    "again would overturn it. `earlier` keeps that bug with its test and proposed fix; `proposed` accepts triage's "
    "verdict and clears the finding. The person decides: ask them, and pass their answer.";
// The handler rejects a relative path before it sends anything.
inline constexpr std::string_view kExportProject =
    "Write the project's Studio records and committed Tavix artifacts to an absolute snapshot directory. Refused "
    "while a run is in progress.";
// Import replaces state and does not merge it, so the handler refreshes the whole project
// afterwards, not a list of components.
inline constexpr std::string_view kImportProject =
    "Replace the project's Studio state from an absolute snapshot directory and refresh Studio. Refused while a run "
    "is in progress.";

} // namespace tavix::studio::mcp::catalog::text
