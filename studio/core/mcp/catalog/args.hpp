/*
 * Defines what each MCP tool accepts as plain structs, and maps them to JSON through
 * specialisations in tavix::json further down. parse_args runs the markup check and then reads the
 * struct through its description, while to_params goes the other way for the records passed on to
 * the model server. Three tools take a variant, whose alternative is chosen by one key of the JSON
 * object. A member added to a struct also needs an entry in that struct's field list, since the
 * lists name their members one by one.
 */
#pragma once
// The argument records of the operator's tools: one record per tool (export_project and
// import_project share one), their members, keys, presence and descriptions. The same
// descriptions read a call's arguments, write the forwarded ones back, and generate the
// tools' input schemas (schema.hpp), so no second reader or schema exists.
#include "common/json/codec.hpp"
#include "common/json/path_text.hpp"
#include "studio/core/mcp/tool_error/failures.hpp"
#include "studio/core/mcp/tool_error/malformed.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavix::studio::mcp::catalog {

using Strings = std::vector<std::string>;

// The JSON words for these values stand in the Words table further down. A new enumerator needs a
// pair there too, and nothing ties the size of that table to the enum.
enum class QuestionAnswer { Once, Run, Reject };
enum class LoopName { Scan, Describe, Modeling, Remodel, Intent, Checker, Triage, Coverage, Testing, Proof, Fixing };
// The enumerators are spelled like their JSON words, but the pairing is still made by the Words
// table and not by the names.
enum class DisputeChoice { earlier, proposed };

struct SetupProjectArgs {
    // An empty string in the list stands for the whole repository, so a list holding "" and a list
    // holding nothing are different requests. The type itself does not rule out the second.
    Strings folders;
};
struct DefineComponentArgs {
    // A plain string and not an optional: leaving the key out and sending blank text both mean
    // that Studio chooses the component.
    std::string definition;
};
// Has the same members as ReadProjectDashboardArgs but stays a type of its own, because the
// description and the to_params overload are both picked by type.
struct ReadProjectSummaryArgs {
    // nullopt and an empty list are different values here: the first means that no paths were
    // given, the second that a list without entries was.
    std::optional<Strings> paths;
    std::optional<std::string> cursor;
};
struct ReadProjectDashboardArgs {
    std::optional<Strings> paths;
    std::optional<std::string> cursor;
};
struct ReadComponentSummaryArgs {
    std::string component;
    std::optional<std::string> cursor;
};
// loops chooses what is inspected and details whose own work is returned, each independently of
// the other. For {"loops": ["scan", "proof"], "details": ["proof"]} they hold Scan and Proof, and
// Proof alone.
struct PipelineStatusArgs {
    std::optional<Strings> components;
    std::optional<std::vector<LoopName>> loops;
    std::optional<std::vector<LoopName>> details;
    std::optional<std::string> cursor;
};
struct DeleteComponentModelArgs {
    std::string component;
};
struct CloseFixedBugArgs {
    std::string issue;
};
struct SettleDisputeArgs {
    std::string issue;
    // The initialiser only gives the member a defined value. Unlike skipModeling, the field is not
    // marked Absent::Default, so this is not a declared answer for a call that leaves the key out.
    DisputeChoice keep = DisputeChoice::earlier;
};
// Whether the directory is written or read depends on the tool that parsed the record; nothing in
// the record itself tells the two apart.
struct ProjectSnapshotArgs {
    json::PathText path; // a text with a NUL is refused
};
struct RunWorkflowArgs {
    // nullopt means the whole project. An empty list must not be taken for the same thing, since
    // the tool's description calls it invalid.
    std::optional<Strings> components;
    bool skip_modeling = false;
};
struct RunStateAtArgs {
    std::string ref;
    // Not optional, unlike the components of RunWorkflowArgs: this tool has no form that means the
    // whole project, so the caller has to name the components.
    Strings components;
    // Starts as false because modeling spends agent calls, so that takes an explicit true.
    bool model = false;
};
struct ReadRunArgs {
    std::string run_id;
    std::optional<std::string> cursor;
};
struct CancelRunArgs {
    std::string run_id;
    std::optional<std::string> component;
};
struct ReadProjectRunsArgs {
    std::optional<std::string> cursor;
};
struct ResumePausedArgs {
    // nullopt means that the resume is not narrowed to one component.
    std::optional<std::string> component;
};
struct RetryWithFoldersArgs {
    std::string run_id;
    // These folders have meaning only against the unanswered list of the run named by run_id. The
    // record holds both values but cannot check one against the other.
    Strings folders;
};
// An empty record, so that a tool without arguments can still go through parse_args and its markup
// check like the others.
struct ReadQuestionsArgs {};
struct AnswerQuestionArgs {
    std::string request_id;
    // As with keep in SettleDisputeArgs, the initialiser is not a declared default: the field
    // carries no Absent::Default.
    QuestionAnswer answer = QuestionAnswer::Once;
};

// run_stage, tagged by "stage".
namespace stage {
struct Model {
    std::string component;
    // Has three states: not given, false and true. Only true is described as running a stage that
    // would otherwise be skipped after two failures.
    std::optional<bool> force;
};
// Has the same single member as Coverage and Proof, yet they must stay separate types: the
// variant's alternative is what records which stage was asked for.
struct Checker {
    std::string component;
};
struct Triage {
    std::string component;
    // The optional keeps "not given" apart from "given as an empty list". The same holds for
    // transitions in Testing and refix in Fixing.
    std::optional<Strings> retriage;
};
struct Coverage {
    std::string component;
};
struct Testing {
    std::string component;
    std::optional<Strings> transitions;
};
struct Proof {
    std::string component;
};
struct Fixing {
    std::string component;
    std::optional<Strings> refix;
};
} // namespace stage
using RunStageArgs = std::variant<stage::Model, stage::Checker, stage::Triage, stage::Coverage, stage::Testing,
                                  stage::Proof, stage::Fixing>;

// edit_component, tagged by "action".
namespace edit {
struct AddProperty {
    // All three members are strings, so a positional initialiser with two of them swapped still
    // compiles.
    std::string component, name, code;
};
struct RemoveProperty {
    std::string component, name;
};
struct AddTestFile {
    std::string component, path;
};
struct ForgetTestRequests {
    std::string component;
};
} // namespace edit
using EditComponentArgs =
    std::variant<edit::AddProperty, edit::RemoveProperty, edit::AddTestFile, edit::ForgetTestRequests>;

// read_component_entry, tagged by "kind".
namespace entry {
struct Property {
    std::string component, name;
    std::optional<std::string> cursor;
};
// Needs no name or id besides the component, because the entry is the component's whole spec file.
struct Source {
    std::string component;
    std::optional<std::string> cursor;
};
struct Issue {
    std::string component, id;
    // Optional instead of using 0 for "none", because 0 is a real state of the trace, the initial
    // one.
    std::optional<std::uint32_t> state;
    std::optional<std::string> cursor;
};
struct Transition {
    std::string component, fingerprint;
    std::optional<std::string> cursor;
};
struct Fix {
    // The id may be that of a fix or of an issue, and the kind of answer depends on which one it
    // is.
    std::string component, id;
    std::optional<std::string> cursor;
};
// Names a proof to read, whereas stage::Proof asks for the proof stage to run. The namespaces keep
// the two types apart.
struct Proof {
    std::string component, id;
    std::optional<std::string> cursor;
};
} // namespace entry
using ReadComponentEntryArgs =
    std::variant<entry::Property, entry::Source, entry::Issue, entry::Transition, entry::Fix, entry::Proof>;

// Reads the tool's record after the leaked-markup check. Error: the markup refusal, or
// "{tool}: invalid arguments — {reader's text}" (malformed, with its hint).
template <typename T>
[[nodiscard]] std::expected<T, ToolError> parse_args(std::string_view tool, const json::Json& arguments);

// The malformed-arguments refusal of parse_args, out of line so each tool's reader stays small.
[[nodiscard]] ToolError invalid_arguments(std::string_view tool, const json::Error& error);

// The forwarded records written back as params of the model server's reads.
json::Json to_params(const ReadProjectSummaryArgs& args);
json::Json to_params(const ReadProjectDashboardArgs& args);
json::Json to_params(const ReadComponentSummaryArgs& args);
// Takes the whole variant and not a single alternative, because an alternative does not hold its
// own kind. That word comes from the Tagged description.
json::Json to_params(const ReadComponentEntryArgs& args);
json::Json to_params(const PipelineStatusArgs& args);

std::string_view word_of(DisputeChoice choice);
std::string_view word_of(QuestionAnswer answer);

} // namespace tavix::studio::mcp::catalog

// ---- the record descriptions ----------------------------------------------------------------

namespace tavix::json {

// Type is written relative to the catalog namespace, as in stage::Model, and the alias T lets each
// field list say &T::member without the long name. The expansion ends without a semicolon, so each
// use supplies one. The field list may be empty, as it is for ReadQuestionsArgs.
#define TAVIX_MCP_ARGS_RECORD(Type, Name, ...)                                                                         \
    template <> struct Record<tavix::studio::mcp::catalog::Type> {                                                     \
        using T = tavix::studio::mcp::catalog::Type;                                                                   \
        static constexpr std::string_view name = Name;                                                                 \
        static constexpr auto fields = entries(__VA_ARGS__);                                                           \
    }

template <> struct Words<tavix::studio::mcp::catalog::QuestionAnswer> {
    using E = tavix::studio::mcp::catalog::QuestionAnswer;
    // The size is written by hand. A pair too many does not compile, but a size raised without a
    // new pair would add an empty word that stands for Once, the enumerator with value 0.
    static constexpr std::array<std::pair<std::string_view, E>, 3> words{
        {{"once", E::Once}, {"run", E::Run}, {"reject", E::Reject}}};
    static constexpr std::string_view description =
        "The person's answer: run the call this time, run every call outside the copy until the\nrun ends, or "
        "refuse it. Only one of the question's choices is taken.";
};

template <> struct Words<tavix::studio::mcp::catalog::LoopName> {
    using E = tavix::studio::mcp::catalog::LoopName;
    // Covers all eleven enumerators in the order of LoopName. As above, a size larger than the
    // list would add an empty word, here standing for Scan.
    static constexpr std::array<std::pair<std::string_view, E>, 11> words{{{"scan", E::Scan},
                                                                           {"describe", E::Describe},
                                                                           {"modeling", E::Modeling},
                                                                           {"remodel", E::Remodel},
                                                                           {"intent", E::Intent},
                                                                           {"checker", E::Checker},
                                                                           {"triage", E::Triage},
                                                                           {"coverage", E::Coverage},
                                                                           {"testing", E::Testing},
                                                                           {"proof", E::Proof},
                                                                           {"fixing", E::Fixing}}};
};

template <> struct Words<tavix::studio::mcp::catalog::DisputeChoice> {
    using E = tavix::studio::mcp::catalog::DisputeChoice;
    static constexpr std::array<std::pair<std::string_view, E>, 2> words{
        {{"earlier", E::earlier}, {"proposed", E::proposed}}};
    // Matched to words by position: the first text belongs to "earlier", the second to "proposed".
    // Reordering one array alone would tell the caller the opposite of what each answer does.
    static constexpr std::array<std::string_view, 2> word_descriptions{
        "Keep the earlier product bug, with its test and proposed fix.",
        "Accept the verdict triage proposed: the finding is cleared."};
    static constexpr std::string_view description =
        "How a person settles a verdict triage holds for overturning an earlier report's product\nbug, as "
        "`issue.settleDispute` names it.";
};

TAVIX_MCP_ARGS_RECORD(SetupProjectArgs, "SetupProjectArgs",
                      field<&T::folders>("folders").describe(
                          "The repository-relative folders to scan, at least one; \"\" is the whole repository. "
                          "They\nreplace the folders chosen before."));
TAVIX_MCP_ARGS_RECORD(DefineComponentArgs, "DefineComponentArgs",
                      field<&T::definition>("definition", Absent::Default)
                          .describe("What the component is, in the person's own words. It may point at files, "
                                    "folders or\nsymbols, and may describe a behaviour that crosses several "
                                    "modules. Leave it out, or\nblank, for Studio to choose a component worth "
                                    "modeling that the project does not have."));
// SkipNone stands on the optional members of the records that to_params forwards, so a value the
// caller left out is left out of the params as well.
TAVIX_MCP_ARGS_RECORD(ReadProjectSummaryArgs, "ReadProjectSummaryArgs",
                      field<&T::paths>("paths", Absent::Required, Write::SkipNone)
                          .describe("Repository-relative paths to match against component source and test paths."),
                      field<&T::cursor>("cursor", Absent::Required, Write::SkipNone)
                          .describe("The previous page's nextCursor, read with the same paths."));
TAVIX_MCP_ARGS_RECORD(ReadProjectDashboardArgs, "ReadProjectDashboardArgs",
                      field<&T::paths>("paths", Absent::Required, Write::SkipNone)
                          .describe("Repository-relative paths to match against component source and test paths."),
                      field<&T::cursor>("cursor", Absent::Required, Write::SkipNone)
                          .describe("The previous page's nextCursor, read with the same paths."));
TAVIX_MCP_ARGS_RECORD(ReadComponentSummaryArgs, "ReadComponentSummaryArgs", field<&T::component>("component"),
                      field<&T::cursor>("cursor", Absent::Required, Write::SkipNone)
                          .describe("The previous page's nextCursor, read for the same component."));
TAVIX_MCP_ARGS_RECORD(
    PipelineStatusArgs, "PipelineStatusArgs",
    field<&T::components>("components", Absent::Required, Write::SkipNone)
        .describe("Components to inspect. Omit for the project. An empty list is invalid."),
    field<&T::loops>("loops", Absent::Required, Write::SkipNone)
        .describe("Sensors to inspect. Omit for every implemented loop."),
    field<&T::details>("details", Absent::Required, Write::SkipNone)
        .describe("Sensors whose loop-specific work should be returned."),
    field<&T::cursor>("cursor", Absent::Required, Write::SkipNone)
        .describe("The previous page's nextCursor, read with the same components, loops and details."));
TAVIX_MCP_ARGS_RECORD(DeleteComponentModelArgs, "DeleteComponentModelArgs", field<&T::component>("component"));
TAVIX_MCP_ARGS_RECORD(CloseFixedBugArgs, "CloseFixedBugArgs",
                      field<&T::issue>("issue").describe(
                          "The product-bug issue to close after Studio confirms that it is absent from the current "
                          "code."));
TAVIX_MCP_ARGS_RECORD(
    SettleDisputeArgs, "SettleDisputeArgs",
    field<&T::issue>("issue").describe("The issue whose `needsDecision` names an `earlier` product bug."),
    field<&T::keep>("keep").describe("The person's answer."));
TAVIX_MCP_ARGS_RECORD(
    ProjectSnapshotArgs, "ProjectSnapshotArgs",
    field<&T::path>("path").describe("Absolute directory to write or read the project-state snapshot."));
// The key skipModeling belongs to the member skip_modeling. Callers send the key, so the member
// can be renamed freely, while a changed key breaks existing calls.
TAVIX_MCP_ARGS_RECORD(RunWorkflowArgs, "RunWorkflowArgs",
                      field<&T::components>("components")
                          .describe("Components to update. Omit for the project. An empty list is invalid."),
                      field<&T::skip_modeling>("skipModeling", Absent::Default)
                          .describe("Run against the models as they are: no component is modeled or remodeled."));
TAVIX_MCP_ARGS_RECORD(
    RunStateAtArgs, "RunStateAtArgs", field<&T::ref>("ref").describe("A git revision: a branch, tag, or commit."),
    field<&T::components>("components").describe("Components to read at that revision. Must not be empty."),
    field<&T::model>("model", Absent::Default)
        .describe("Model the components the model server's snapshot cannot answer for, which spends "
                  "agent calls.\nPass it only once the person agreed."));
// The cursor has no SkipNone here, because no to_params overload writes this record back.
TAVIX_MCP_ARGS_RECORD(ReadRunArgs, "ReadRunArgs", field<&T::run_id>("runId"),
                      field<&T::cursor>("cursor").describe("The previous page's nextCursor, read for the same run."));
TAVIX_MCP_ARGS_RECORD(CancelRunArgs, "CancelRunArgs", field<&T::run_id>("runId"), field<&T::component>("component"));
TAVIX_MCP_ARGS_RECORD(ReadProjectRunsArgs, "ReadProjectRunsArgs",
                      field<&T::cursor>("cursor").describe("The previous page's nextCursor."));
TAVIX_MCP_ARGS_RECORD(ResumePausedArgs, "ResumePausedArgs",
                      field<&T::component>("component")
                          .describe("Resume only this component's paused setup, and continue only the agent runs "
                                    "paused on it."));
TAVIX_MCP_ARGS_RECORD(
    RetryWithFoldersArgs, "RetryWithFoldersArgs",
    field<&T::run_id>("runId").describe("The finished run whose `unanswered` list names the folders it went without."),
    field<&T::folders>("folders").describe(
        "The folders of that list the person allows for the new run; every other folder on "
        "the\nlist stays declined."));
TAVIX_MCP_ARGS_RECORD(ReadQuestionsArgs, "ReadQuestionsArgs");
// answer has no text of its own in this list; the explanation of the choices stands on
// Words<QuestionAnswer>. requestId has to come from an earlier read_questions call.
TAVIX_MCP_ARGS_RECORD(AnswerQuestionArgs, "AnswerQuestionArgs",
                      field<&T::request_id>("requestId").describe("The requestId read_questions listed."),
                      field<&T::answer>("answer"));

// component is repeated in each stage's list because every alternative is described as a full
// record, with no shared base for the common member.
TAVIX_MCP_ARGS_RECORD(stage::Model, "Model", field<&T::component>("component"),
                      field<&T::force>("force").describe(
                          "True runs the model stage although it failed twice in a row on unchanged inputs, "
                          "which\nthe run would otherwise skip."));
TAVIX_MCP_ARGS_RECORD(stage::Checker, "Checker", field<&T::component>("component"));
TAVIX_MCP_ARGS_RECORD(stage::Triage, "Triage", field<&T::component>("component"), field<&T::retriage>("retriage"));
TAVIX_MCP_ARGS_RECORD(stage::Coverage, "Coverage", field<&T::component>("component"));
TAVIX_MCP_ARGS_RECORD(stage::Testing, "Testing", field<&T::component>("component"),
                      field<&T::transitions>("transitions"));
TAVIX_MCP_ARGS_RECORD(stage::Proof, "Proof", field<&T::component>("component"));
TAVIX_MCP_ARGS_RECORD(stage::Fixing, "Fixing", field<&T::component>("component"), field<&T::refix>("refix"));

TAVIX_MCP_ARGS_RECORD(edit::AddProperty, "AddProperty", field<&T::component>("component"), field<&T::name>("name"),
                      field<&T::code>("code"));
TAVIX_MCP_ARGS_RECORD(edit::RemoveProperty, "RemoveProperty", field<&T::component>("component"),
                      field<&T::name>("name"));
TAVIX_MCP_ARGS_RECORD(edit::AddTestFile, "AddTestFile", field<&T::component>("component"), field<&T::path>("path"));
TAVIX_MCP_ARGS_RECORD(edit::ForgetTestRequests, "ForgetTestRequests", field<&T::component>("component"));

TAVIX_MCP_ARGS_RECORD(entry::Property, "Property", field<&T::component>("component"), field<&T::name>("name"),
                      field<&T::cursor>("cursor", Absent::Required, Write::SkipNone));
TAVIX_MCP_ARGS_RECORD(entry::Source, "Source", field<&T::component>("component"),
                      field<&T::cursor>("cursor", Absent::Required, Write::SkipNone));
// state and cursor are separate optionals, and nothing in this description forbids sending both.
TAVIX_MCP_ARGS_RECORD(entry::Issue, "Issue", field<&T::component>("component"), field<&T::id>("id"),
                      field<&T::state>("state", Absent::Required, Write::SkipNone)
                          .describe("One state of the trace, 0 being init, in place of its steps."),
                      field<&T::cursor>("cursor", Absent::Required, Write::SkipNone));
TAVIX_MCP_ARGS_RECORD(entry::Transition, "Transition", field<&T::component>("component"),
                      field<&T::fingerprint>("fingerprint"),
                      field<&T::cursor>("cursor", Absent::Required, Write::SkipNone));
TAVIX_MCP_ARGS_RECORD(entry::Fix, "Fix", field<&T::component>("component"), field<&T::id>("id"),
                      field<&T::cursor>("cursor", Absent::Required, Write::SkipNone));
TAVIX_MCP_ARGS_RECORD(entry::Proof, "Proof", field<&T::component>("component"), field<&T::id>("id"),
                      field<&T::cursor>("cursor", Absent::Required, Write::SkipNone));

#undef TAVIX_MCP_ARGS_RECORD

// The "stage" key selects the alternative: {"stage": "triage", "component": "cache"} reads as
// stage::Triage for the component "cache".
template <> struct Tagged<tavix::studio::mcp::catalog::RunStageArgs> {
    static constexpr std::string_view name = "RunStageArgs";
    static constexpr std::string_view tag = "stage";
    // A lambda called on the spot, because a namespace alias is allowed inside a function but not
    // in a class body. Being constexpr, the list is still built at compile time.
    static constexpr auto variants = [] {
        namespace s = tavix::studio::mcp::catalog::stage;
        // Each entry gives the word expected under the tag, then the name, which repeats the one
        // in that type's Record above. A new stage needs its struct, its Record, a place in
        // RunStageArgs and an entry here.
        return entries(variant_of<s::Model>("model", "Model"), variant_of<s::Checker>("checker", "Checker"),
                       variant_of<s::Triage>("triage", "Triage"), variant_of<s::Coverage>("coverage", "Coverage"),
                       variant_of<s::Testing>("testing", "Testing"), variant_of<s::Proof>("proof", "Proof"),
                       variant_of<s::Fixing>("fixing", "Fixing"));
    }();
};

template <> struct Tagged<tavix::studio::mcp::catalog::EditComponentArgs> {
    static constexpr std::string_view name = "EditComponentArgs";
    static constexpr std::string_view tag = "action";
    static constexpr auto variants = [] {
        namespace e = tavix::studio::mcp::catalog::edit;
        // The tag words are hyphenated and not derived from the type names: {"action":
        // "forget-test-requests", "component": "cache"} selects ForgetTestRequests.
        return entries(variant_of<e::AddProperty>("add-property", "AddProperty"),
                       variant_of<e::RemoveProperty>("remove-property", "RemoveProperty"),
                       variant_of<e::AddTestFile>("add-test-file", "AddTestFile"),
                       variant_of<e::ForgetTestRequests>("forget-test-requests", "ForgetTestRequests"));
    }();
};

template <> struct Tagged<tavix::studio::mcp::catalog::ReadComponentEntryArgs> {
    static constexpr std::string_view name = "ReadComponentEntryArgs";
    static constexpr std::string_view tag = "kind";
    static constexpr std::string_view description = "One expanded part of a component, named by its summary.";
    // Matched to variants by position, so the third text describes Issue. A new kind has to go
    // into both lists at the same place, and the size of six has to grow with it.
    static constexpr std::array<std::string_view, 6> variant_descriptions{
        "A property's Tavix definition.",
        "The component's whole spec file.",
        "An issue's trace as its steps, or one state of it, and triage's reasoning.",
        "A transition's rule and the tests that reach it, with why.",
        "A fix's patch and explanation, by fix id; by issue id, why the fixing loop left that issue unfixed.",
        "A product bug's proof test source, by the id of the finding triage judged or the bug it handed on."};
    static constexpr auto variants = [] {
        namespace k = tavix::studio::mcp::catalog::entry;
        // The order is that of the ReadComponentEntryArgs variant and of variant_descriptions, so
        // all three have to be changed together.
        return entries(variant_of<k::Property>("property", "Property"), variant_of<k::Source>("source", "Source"),
                       variant_of<k::Issue>("issue", "Issue"), variant_of<k::Transition>("transition", "Transition"),
                       variant_of<k::Fix>("fix", "Fix"), variant_of<k::Proof>("proof", "Proof"));
    }();
};

} // namespace tavix::json

namespace tavix::studio::mcp::catalog {

// Defined down here so that the Record, Words and Tagged specialisations are declared before the
// template can be instantiated with them. T appears only in the return type, so callers must name
// it, as in parse_args<ReadRunArgs>("read_run", arguments).
template <typename T>
[[nodiscard]] std::expected<T, ToolError> parse_args(std::string_view tool, const json::Json& arguments) {
    // Runs before the reader, so arguments that would fail both checks are answered with the
    // markup refusal and not with the reader's error.
    if (auto refused = mcp::malformed::check(tool, arguments)) return std::unexpected(std::move(*refused));
    auto read = json::from_json<T>(arguments);
    if (!read) return std::unexpected(invalid_arguments(tool, read.error()));
    return std::move(*read);
}

} // namespace tavix::studio::mcp::catalog
