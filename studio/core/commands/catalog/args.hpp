/*
 * Pairs plain structs, which the command bodies read, with compile-time descriptions that tie
 * their members to JSON keys. The first half declares the structs; the second, in tavix::json,
 * specialises Record for each of them through two macros, and optional_arg marks the members a
 * call may leave out. A new argument therefore needs both a member and an entry in its record's
 * description. The descriptions have to follow the structs, since they take pointers to their
 * members.
 */
#pragma once
// The argument records of the page's commands: one record per shape of arguments (commands
// that take the same keys share one), its members in the order the command reads them, each
// under its camelCase key. The command table binds a call's arguments from these descriptions
// (commands/bind.hpp) and the page's TypeScript types are generated from them, so no second
// list of argument keys exists.
//
// Absent members: a required member is refused, an optional one (std::optional) is none, and
// null reads like absent for an optional member. A member that names a file or folder is a
// `Path`, whose text may hold no NUL character. The members listed in a record's `decoded`
// are read whole by the codec in its own words (the loops protocol's records and words); the
// others as the command table has always read them (doc/records.md has the texts).
#include "common/json/codec.hpp"
#include "common/json/path_text.hpp"
#include "studio/wire/loops_wire/permission.hpp"
#include "studio/wire/loops_wire/scan_scope.hpp"
#include "studio/wire/loops_wire/usage.hpp"
#include "studio/wire/records/disputes.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::studio::commands::catalog {

using Strings = std::vector<std::string>;
// A member that names a file or folder (json::PathText): a text with a NUL is refused.
using Path = json::PathText;

// The two folder lists of a project's settings.
enum class FolderList { Allowed, Denied };

// Has a description like the others, with an empty field list, so a command without arguments can
// name a record too.
struct NoArgs {};
struct MessageArgs {
    std::string message;
};
struct ZoomArgs {
    // The zero, like the other initialisers of required members here, only gives a fresh struct a
    // defined value. It does not stand in for a missing key.
    double level = 0;
};
struct ZoomPercentArgs {
    std::uint32_t percent = 0;
};
struct UrlArgs {
    std::string url;
};
struct DirArgs {
    // C file calls stop at the first NUL, so a text of "/a", a NUL and "b" would reach them as
    // "/a". The Path type refuses it before that can happen.
    Path dir;
};
struct OptionalDirArgs {
    // None is a different value from an empty path, so the handler can tell that no folder was
    // named.
    std::optional<Path> dir;
};
struct PathArgs {
    Path path;
};
struct OptionalPathArgs {
    std::optional<Path> path;
};
struct WorkspaceArgs {
    std::string id;
};
struct WorkspaceRenameArgs {
    std::string id;
    std::string name;
};
struct WorkspaceProjectArgs {
    std::string id;
    Path dir;
};
struct LegacyProjectStateArgs {
    Path repo_dir;
    bool recheck = false;
};
// The three limits can be left out independently, and a limit that is none stays distinct from one
// of 0. pressure_guard has to come with the call even when no limit does.
struct ResourceCapsSetArgs {
    std::optional<std::uint32_t> cpu_cores;
    std::optional<std::uint64_t> mem_mb;
    std::optional<std::uint64_t> swap_mb;
    bool pressure_guard = false;
};
struct RepoArgs {
    Path repo_dir;
};
struct OptionalRepoArgs {
    std::optional<Path> repo_dir;
};
struct ScenarioArgs {
    std::string name;
};
struct ShellCommandSetArgs {
    bool installed = false;
};
struct McpApplyArgs {
    std::string kind;
    // Three states reach the handler: none, false and true. Code that tests only whether the
    // optional holds a value would take an explicit false for a true.
    std::optional<bool> remove;
};
struct ComponentArgs {
    Path repo_dir;
    std::string key;
};
struct OptionalComponentArgs {
    Path repo_dir;
    // None leaves the call naming the project alone, where ComponentArgs insists on a component
    // key.
    std::optional<std::string> key;
};
struct LoginArgs {
    // A call that says false binds and reaches the handler, while one without the key is refused,
    // so the handler still has to look at the value.
    bool terms_accepted = false;
};
struct EmailStartArgs {
    std::string email;
};
struct EmailLoginArgs {
    std::string email;
    // Text rather than a number, so leading zeros survive: "012345" would become 12345 as a
    // number.
    std::string code;
    bool terms_accepted = false;
};
struct TelemetryOptOutArgs {
    bool opt_out = false;
};
// All three keys are required, so there is no none for a name or an email that was left blank.
struct BugReportArgs {
    std::string description;
    std::string name;
    std::string email;
};
// Every member is optional, so an empty object binds with all three none. What that means for the
// saved limit is for the handler to decide.
struct UsageLimitSetArgs {
    std::optional<double> amount_usd;
    std::optional<loops_wire::UsagePeriod> period;
    std::optional<std::uint8_t> warn_at_percent;
};
struct ComponentAddArgs {
    Path repo_dir;
    std::string description;
};
struct PipelineStopArgs {
    Path repo_dir;
    std::string key;
    bool pause = false;
};
struct PipelineGenerateArgs {
    Path repo_dir;
    std::string key;
    // Any JSON, handed on without being decoded into a record, so its shape is the handler's to
    // check. Because null counts as absent, the handler cannot tell an explicit null from a
    // missing key.
    std::optional<json::Json> target;
};
struct PipelineArtifactArgs {
    Path repo_dir;
    std::string key;
    std::string artifact;
};
struct IssuesArgs {
    Path repo_dir;
    std::string key;
    // A list even for a single issue; IssueArgs is the shape that carries one plain text.
    Strings issues;
};
struct TriageSettleArgs {
    Path repo_dir;
    std::string key;
    std::string issue;
    // Held as an enum, so the handler receives one of the known choices and not a free text.
    // Earlier is only the initial value, as the key is required.
    records::DisputeChoice keep = records::DisputeChoice::Earlier;
};
struct IssueArgs {
    Path repo_dir;
    std::string key;
    std::string issue;
};
struct TestgenStartArgs {
    Path repo_dir;
    std::string key;
    // The list itself is required, but its elements stay raw JSON and need checking where they are
    // used.
    std::vector<json::Json> families;
};
struct ApplyFixArgs {
    Path repo_dir;
    std::string key;
    std::string diagnosis;
};
struct SuggestionDecideArgs {
    Path repo_dir;
    std::string key;
    std::string suggestion_id;
    // A plain text, unlike the enum in TriageSettleArgs: the record does not limit which words
    // arrive, so the handler has to tell them apart.
    std::string decision;
    std::optional<std::string> reason;
};
// The same shape as SuggestionDecideArgs except for subject_key. The two cannot share a record,
// because the key is part of what the page sends.
struct ReproductionDecideArgs {
    Path repo_dir;
    std::string key;
    std::string subject_key;
    std::string decision;
    std::optional<std::string> reason;
};
struct ConditionAddArgs {
    Path repo_dir;
    std::string key;
    std::string name;
    std::string description;
    std::string definition;
};
struct ConditionArgs {
    Path repo_dir;
    std::string key;
    std::string name;
};
struct TraceArgs {
    Path repo_dir;
    std::string key;
    std::string name;
    // As text the seed keeps all its digits, whereas a JavaScript number is exact for whole
    // numbers only up to 2^53.
    std::string seed;
};
struct CaptureTraceArgs {
    Path repo_dir;
    std::string key;
    std::string name;
    std::string seed;
    // samples and max_steps are independent of each other, and none differs from 0 for both.
    std::optional<std::uint64_t> samples;
    std::optional<std::uint64_t> max_steps;
};
struct RepoPathArgs {
    Path repo_dir;
    Path path;
};
struct LocateTestSourceArgs {
    Path repo_dir;
    std::string name;
    // A none path leaves only the name to go by, so the handler must cope with both forms.
    std::optional<Path> path;
};
struct TestFileAddArgs {
    Path repo_dir;
    std::string key;
    Path path;
};
struct ComponentExportArgs {
    Path repo_dir;
    std::string key;
    Path dest;
};
struct RepoNameArgs {
    Path repo_dir;
    std::string name;
};
struct ScanScopeSetArgs {
    Path repo_dir;
    // The three scan scope records all require a revision, so none of these calls binds without
    // one, and 0 here is not a fallback.
    std::uint64_t revision = 0;
    // A folder of the repository that only the model server reads and checks ("Invalid scan
    // folder path"), as it checks the paths of `changes`.
    std::string path;
    bool selected = false;
};
struct ScanScopeSetManyArgs {
    Path repo_dir;
    std::uint64_t revision = 0;
    // Several changes travel under one revision in one call, where ScanScopeSetArgs carries a
    // single path and its flag.
    std::vector<loops_wire::ScanScopeChange> changes;
};
struct ScanScopeStartArgs {
    Path repo_dir;
    std::uint64_t revision = 0;
};
struct ProjectSyncArgs {
    Path repo_dir;
    bool replace_local = false;
};
struct ProjectExportArgs {
    Path repo_dir;
    Path dest;
};
struct ProjectImportArgs {
    Path repo_dir;
    Path source;
};
struct ProjectFoldersArgs {
    // The key in this record and the next is "repo", not the "repoDir" used by the other project
    // records. Making them alike would change what the page has to send.
    Path repo;
};
struct ProjectFolderArgs {
    Path repo;
    // Says which of the two lists the folder belongs to. It travels as "allowed" or "denied",
    // through the Words table below.
    FolderList list = FolderList::Allowed;
    Path folder;
};
struct TaskArgs {
    std::uint64_t id = 0;
};
struct TaskRestartArgs {
    std::uint64_t id = 0;
    // None and an empty list are different values: none says nothing about folders, while an empty
    // list names no folder. Test the optional itself before looking at its size.
    std::optional<std::vector<Path>> folders;
};
struct LoopsPermissionAnswerArgs {
    std::uint64_t id = 0;
    std::string request_id;
    loops_wire::PermissionAnswer answer = loops_wire::PermissionAnswer::Once;
};
// Carries no id, unlike LoopsPermissionAnswerArgs, so request_id is all that identifies the
// request.
struct AgentPermissionAnswerArgs {
    std::string request_id;
    loops_wire::PermissionAnswer answer = loops_wire::PermissionAnswer::Once;
};
struct CredentialStoreArgs {
    std::string choice;
};
struct ProviderLoginArgs {
    // Optional in all four provider records, so these commands can be called without naming a
    // project.
    std::optional<Path> repo_dir;
    std::string provider_id;
    std::string auth_type;
};
struct ProviderLoginAnswerArgs {
    std::optional<Path> repo_dir;
    std::string request_id;
    // None is distinct from an empty text, so a reply without an answer can be told from a blank
    // one.
    std::optional<std::string> answer;
};
struct ProviderLoginCancelArgs {
    std::optional<Path> repo_dir;
    std::string login_id;
};
struct ProviderArgs {
    std::optional<Path> repo_dir;
    std::string provider_id;
};
// Either tier may be left out. Since null reads like absent, a null tier and a missing one look
// the same to the handler.
struct ModelsSetArgs {
    std::optional<std::string> cheap;
    std::optional<std::string> complex;
};

} // namespace tavix::studio::commands::catalog

// ---- the record descriptions ----------------------------------------------------------------

namespace tavix::json {

// Gives the enumerators their JSON words. An enumerator added to FolderList needs a row here as
// well, or it has no word to be read from or written as.
template <> struct Words<studio::commands::catalog::FolderList> {
    using E = studio::commands::catalog::FolderList;
    // The size is spelled out, so a third row does not compile until the 2 is raised.
    static constexpr std::array<std::pair<std::string_view, E>, 2> words{
        {{"allowed", E::Allowed}, {"denied", E::Denied}}};
};

// Turns one line into a Record specialisation. TAVIX_COMMAND_ARGS(UrlArgs, field<&T::url>("url"))
// yields Record<UrlArgs> with the name "UrlArgs" and one field under "url". The name is the
// struct's own, so renaming a struct renames the record too. T is declared inside the
// specialisation, which is why the field lists can say &T::member without naming the struct. The
// list is variadic because its commas would otherwise split it into separate macro arguments.
#define TAVIX_COMMAND_ARGS(Type, ...)                                                                                  \
    template <> struct Record<tavix::studio::commands::catalog::Type> {                                                \
        using T = tavix::studio::commands::catalog::Type;                                                              \
        static constexpr std::string_view name = #Type;                                                                \
        static constexpr auto fields = entries(__VA_ARGS__);                                                           \
    }
// A record with members the codec reads whole.
#define TAVIX_COMMAND_ARGS_DECODED(Type, Decoded, ...)                                                                 \
    template <> struct Record<tavix::studio::commands::catalog::Type> {                                                \
        using T = tavix::studio::commands::catalog::Type;                                                              \
        static constexpr std::string_view name = #Type;                                                                \
        static constexpr auto fields = entries(__VA_ARGS__);                                                           \
        static constexpr std::array decoded = Decoded;                                                                 \
    }

// An optional member: none when absent or null.
template <auto Member> constexpr Field<Member> optional_arg(std::string_view key) {
    // With "dir" as the key, both an empty object and one whose dir is null leave the member none.
    // SkipNone is the other direction: a none is left out when the record is written. An optional
    // member described with plain field would get neither setting.
    return field<Member>(key, Absent::Default, Write::SkipNone);
}

// No field follows the type, so entries() is called empty and the record has a name but no keys.
TAVIX_COMMAND_ARGS(NoArgs);
TAVIX_COMMAND_ARGS(MessageArgs, field<&T::message>("message"));
TAVIX_COMMAND_ARGS(ZoomArgs, field<&T::level>("level"));
TAVIX_COMMAND_ARGS(ZoomPercentArgs, field<&T::percent>("percent"));
TAVIX_COMMAND_ARGS(UrlArgs, field<&T::url>("url"));
TAVIX_COMMAND_ARGS(DirArgs, field<&T::dir>("dir"));
TAVIX_COMMAND_ARGS(OptionalDirArgs, optional_arg<&T::dir>("dir"));
TAVIX_COMMAND_ARGS(PathArgs, field<&T::path>("path"));
TAVIX_COMMAND_ARGS(OptionalPathArgs, optional_arg<&T::path>("path"));
TAVIX_COMMAND_ARGS(WorkspaceArgs, field<&T::id>("id"));
TAVIX_COMMAND_ARGS(WorkspaceRenameArgs, field<&T::id>("id"), field<&T::name>("name"));
TAVIX_COMMAND_ARGS(WorkspaceProjectArgs, field<&T::id>("id"), field<&T::dir>("dir"));
TAVIX_COMMAND_ARGS(LegacyProjectStateArgs, field<&T::repo_dir>("repoDir"), field<&T::recheck>("recheck"));
// The keys are written by hand and nothing derives them from the members, so cpu_cores is
// "cpuCores" only because this line says so. A misspelt key still compiles.
TAVIX_COMMAND_ARGS(ResourceCapsSetArgs, optional_arg<&T::cpu_cores>("cpuCores"), optional_arg<&T::mem_mb>("memMb"),
                   optional_arg<&T::swap_mb>("swapMb"), field<&T::pressure_guard>("pressureGuard"));
TAVIX_COMMAND_ARGS(RepoArgs, field<&T::repo_dir>("repoDir"));
TAVIX_COMMAND_ARGS(OptionalRepoArgs, optional_arg<&T::repo_dir>("repoDir"));
TAVIX_COMMAND_ARGS(ScenarioArgs, field<&T::name>("name"));
TAVIX_COMMAND_ARGS(ShellCommandSetArgs, field<&T::installed>("installed"));
TAVIX_COMMAND_ARGS(McpApplyArgs, field<&T::kind>("kind"), optional_arg<&T::remove>("remove"));
TAVIX_COMMAND_ARGS(ComponentArgs, field<&T::repo_dir>("repoDir"), field<&T::key>("key"));
TAVIX_COMMAND_ARGS(OptionalComponentArgs, field<&T::repo_dir>("repoDir"), optional_arg<&T::key>("key"));
TAVIX_COMMAND_ARGS(LoginArgs, field<&T::terms_accepted>("termsAccepted"));
TAVIX_COMMAND_ARGS(EmailStartArgs, field<&T::email>("email"));
TAVIX_COMMAND_ARGS(EmailLoginArgs, field<&T::email>("email"), field<&T::code>("code"),
                   field<&T::terms_accepted>("termsAccepted"));
TAVIX_COMMAND_ARGS(TelemetryOptOutArgs, field<&T::opt_out>("optOut"));
TAVIX_COMMAND_ARGS(BugReportArgs, field<&T::description>("description"), field<&T::name>("name"),
                   field<&T::email>("email"));
// period is an enum of the loops protocol but is not listed as decoded, so the command table reads
// it itself, as it does the two plain numbers.
TAVIX_COMMAND_ARGS(UsageLimitSetArgs, optional_arg<&T::amount_usd>("amountUsd"), optional_arg<&T::period>("period"),
                   optional_arg<&T::warn_at_percent>("warnAtPercent"));
TAVIX_COMMAND_ARGS(ComponentAddArgs, field<&T::repo_dir>("repoDir"), field<&T::description>("description"));
TAVIX_COMMAND_ARGS(PipelineStopArgs, field<&T::repo_dir>("repoDir"), field<&T::key>("key"), field<&T::pause>("pause"));
TAVIX_COMMAND_ARGS(PipelineGenerateArgs, field<&T::repo_dir>("repoDir"), field<&T::key>("key"),
                   optional_arg<&T::target>("target"));
TAVIX_COMMAND_ARGS(PipelineArtifactArgs, field<&T::repo_dir>("repoDir"), field<&T::key>("key"),
                   field<&T::artifact>("artifact"));
TAVIX_COMMAND_ARGS(IssuesArgs, field<&T::repo_dir>("repoDir"), field<&T::key>("key"), field<&T::issues>("issues"));
// keep is read by the command table too. Moving it to a decoded list would change the words in
// which a bad value is refused.
TAVIX_COMMAND_ARGS(TriageSettleArgs, field<&T::repo_dir>("repoDir"), field<&T::key>("key"), field<&T::issue>("issue"),
                   field<&T::keep>("keep"));
TAVIX_COMMAND_ARGS(IssueArgs, field<&T::repo_dir>("repoDir"), field<&T::key>("key"), field<&T::issue>("issue"));
// families is not a decoded member, although its elements are raw JSON.
TAVIX_COMMAND_ARGS(TestgenStartArgs, field<&T::repo_dir>("repoDir"), field<&T::key>("key"),
                   field<&T::families>("families"));
TAVIX_COMMAND_ARGS(ApplyFixArgs, field<&T::repo_dir>("repoDir"), field<&T::key>("key"),
                   field<&T::diagnosis>("diagnosis"));
TAVIX_COMMAND_ARGS(SuggestionDecideArgs, field<&T::repo_dir>("repoDir"), field<&T::key>("key"),
                   field<&T::suggestion_id>("suggestionId"), field<&T::decision>("decision"),
                   optional_arg<&T::reason>("reason"));
TAVIX_COMMAND_ARGS(ReproductionDecideArgs, field<&T::repo_dir>("repoDir"), field<&T::key>("key"),
                   field<&T::subject_key>("subjectKey"), field<&T::decision>("decision"),
                   optional_arg<&T::reason>("reason"));
TAVIX_COMMAND_ARGS(ConditionAddArgs, field<&T::repo_dir>("repoDir"), field<&T::key>("key"), field<&T::name>("name"),
                   field<&T::description>("description"), field<&T::definition>("definition"));
TAVIX_COMMAND_ARGS(ConditionArgs, field<&T::repo_dir>("repoDir"), field<&T::key>("key"), field<&T::name>("name"));
TAVIX_COMMAND_ARGS(TraceArgs, field<&T::repo_dir>("repoDir"), field<&T::key>("key"), field<&T::name>("name"),
                   field<&T::seed>("seed"));
// The order here is the reading order, so the required members come before the two optional ones.
TAVIX_COMMAND_ARGS(CaptureTraceArgs, field<&T::repo_dir>("repoDir"), field<&T::key>("key"), field<&T::name>("name"),
                   field<&T::seed>("seed"), optional_arg<&T::samples>("samples"),
                   optional_arg<&T::max_steps>("maxSteps"));
TAVIX_COMMAND_ARGS(RepoPathArgs, field<&T::repo_dir>("repoDir"), field<&T::path>("path"));
TAVIX_COMMAND_ARGS(LocateTestSourceArgs, field<&T::repo_dir>("repoDir"), field<&T::name>("name"),
                   optional_arg<&T::path>("path"));
TAVIX_COMMAND_ARGS(TestFileAddArgs, field<&T::repo_dir>("repoDir"), field<&T::key>("key"), field<&T::path>("path"));
TAVIX_COMMAND_ARGS(ComponentExportArgs, field<&T::repo_dir>("repoDir"), field<&T::key>("key"), field<&T::dest>("dest"));
TAVIX_COMMAND_ARGS(RepoNameArgs, field<&T::repo_dir>("repoDir"), field<&T::name>("name"));
TAVIX_COMMAND_ARGS(ScanScopeSetArgs, field<&T::repo_dir>("repoDir"), field<&T::revision>("revision"),
                   field<&T::path>("path"), field<&T::selected>("selected"));
// The parentheses around the array are needed: angle brackets do not shield a comma from the
// preprocessor, so the one after string_view would split the argument in two. The text inside is
// the JSON key and must match the one given to field below. For a second decoded member, raise the
// 1 as well.
TAVIX_COMMAND_ARGS_DECODED(ScanScopeSetManyArgs, (std::array<std::string_view, 1>{"changes"}),
                           field<&T::repo_dir>("repoDir"), field<&T::revision>("revision"),
                           field<&T::changes>("changes"));
TAVIX_COMMAND_ARGS(ScanScopeStartArgs, field<&T::repo_dir>("repoDir"), field<&T::revision>("revision"));
TAVIX_COMMAND_ARGS(ProjectSyncArgs, field<&T::repo_dir>("repoDir"), field<&T::replace_local>("replaceLocal"));
TAVIX_COMMAND_ARGS(ProjectExportArgs, field<&T::repo_dir>("repoDir"), field<&T::dest>("dest"));
TAVIX_COMMAND_ARGS(ProjectImportArgs, field<&T::repo_dir>("repoDir"), field<&T::source>("source"));
TAVIX_COMMAND_ARGS(ProjectFoldersArgs, field<&T::repo>("repo"));
TAVIX_COMMAND_ARGS(ProjectFolderArgs, field<&T::repo>("repo"), field<&T::list>("list"), field<&T::folder>("folder"));
TAVIX_COMMAND_ARGS(TaskArgs, field<&T::id>("id"));
// folders is both optional and decoded: optional_arg settles what happens when it is missing, and
// the codec reads the whole list when it is there.
TAVIX_COMMAND_ARGS_DECODED(TaskRestartArgs, (std::array<std::string_view, 1>{"folders"}), field<&T::id>("id"),
                           optional_arg<&T::folders>("folders"));
// Only answer goes through the codec whole; id and requestId are read by the command table.
TAVIX_COMMAND_ARGS_DECODED(LoopsPermissionAnswerArgs, (std::array<std::string_view, 1>{"answer"}), field<&T::id>("id"),
                           field<&T::request_id>("requestId"), field<&T::answer>("answer"));
TAVIX_COMMAND_ARGS_DECODED(AgentPermissionAnswerArgs, (std::array<std::string_view, 1>{"answer"}),
                           field<&T::request_id>("requestId"), field<&T::answer>("answer"));
TAVIX_COMMAND_ARGS(CredentialStoreArgs, field<&T::choice>("choice"));
TAVIX_COMMAND_ARGS(ProviderLoginArgs, optional_arg<&T::repo_dir>("repoDir"), field<&T::provider_id>("providerId"),
                   field<&T::auth_type>("authType"));
// answer is the optional member here, while requestId is required, so a reply always says which
// request it belongs to.
TAVIX_COMMAND_ARGS(ProviderLoginAnswerArgs, optional_arg<&T::repo_dir>("repoDir"), field<&T::request_id>("requestId"),
                   optional_arg<&T::answer>("answer"));
TAVIX_COMMAND_ARGS(ProviderLoginCancelArgs, optional_arg<&T::repo_dir>("repoDir"), field<&T::login_id>("loginId"));
TAVIX_COMMAND_ARGS(ProviderArgs, optional_arg<&T::repo_dir>("repoDir"), field<&T::provider_id>("providerId"));
// Both members are optional, so an empty object binds to a record with neither model set.
TAVIX_COMMAND_ARGS(ModelsSetArgs, optional_arg<&T::cheap>("cheap"), optional_arg<&T::complex>("complex"));

#undef TAVIX_COMMAND_ARGS_DECODED
#undef TAVIX_COMMAND_ARGS

} // namespace tavix::json
