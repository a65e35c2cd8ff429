#pragma once
// Folder questions of runs: a run that wants to reach a folder outside its copy of the
// repository asks ("run.permission"), the answer goes back as a bare word; folders nobody
// answered come back in the run's result, and a retry turns chosen ones into the steps to
// run again and the answers to hand over.
#include "common/expected.hpp"
#include "common/json/codec.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tavix::studio::loops_wire {

enum class PermissionAnswer {
    Once,   // allow this folder for the rest of the run's session
    Run,    // allow all commands for the rest of the run's session
    Reject, // decline this folder for the rest of the run's session
};

// The texts are the model server's and opaque here.
struct PermissionQuestion {
    std::string tool{};
    std::string written{}; // the call as the agent wrote it, shown as the command
    std::string folder{};  // outside the run's repository copy
    std::vector<PermissionAnswer> choices{};
    std::string loop{};
    std::string scope{};
    bool operator==(const PermissionQuestion&) const = default;
};

// The params of "run.permission".
struct RunPermissionParams {
    std::string id{}; // the asking run's "run" request id
    PermissionQuestion question{};
    bool operator==(const RunPermissionParams&) const = default;
};

// The success answer to a "run.permission" request: the bare word as its result.
json::Json permission_answer_message(std::string_view request_id, PermissionAnswer answer);

// A loop step to run again after the user answered folder questions.
struct Reconsider {
    std::string loop{};
    std::string scope{};
    std::vector<std::string> folders{}; // the folders it may now use
    bool operator==(const Reconsider&) const = default;
};

struct FolderAnswers {
    std::vector<std::string> allowed{};
    std::vector<std::string> declined{}; // went without and still not allowed
    bool operator==(const FolderAnswers&) const = default;
};

// A loop step that went without a folder.
struct MissedStep {
    std::string loop{};
    std::string scope{};
    bool operator==(const MissedStep&) const = default;
};

// A folder question of a run that nobody answered.
struct Unanswered {
    std::string folder{};
    std::vector<std::string> calls{}; // one line per refused call, as the model server words it
    std::vector<MissedStep> steps{};
    bool operator==(const Unanswered&) const = default;
};

// Folds `reported` into `kept`: one record per folder, whose calls and (loop, scope) steps
// are unions in order of first appearance, kept entries first. Records keep their places;
// folders compare byte for byte.
void merge_unanswered(std::vector<Unanswered>& kept, std::vector<Unanswered> reported);

inline constexpr std::string_view kNoFolderChosenText =
    "check at least one folder the run went without to try it again";

struct Retry {
    std::vector<Reconsider> reconsider{}; // one per (loop, scope), in order of first appearance
    FolderAnswers answered{};
};

// The steps to run again with the chosen `folders`, and the answers for every unanswered
// folder; fails with kNoFolderChosenText when no record's folder is among them.
[[nodiscard]] Result<Retry> retry_of(std::vector<Unanswered> unanswered, const std::vector<std::string>& folders);

} // namespace tavix::studio::loops_wire

namespace tavix::json {

template <> struct Words<studio::loops_wire::PermissionAnswer> {
    using E = studio::loops_wire::PermissionAnswer;
    static constexpr std::array<std::pair<std::string_view, E>, 3> words{{
        {"once", E::Once},
        {"run", E::Run},
        {"reject", E::Reject},
    }};
};

template <> struct Record<studio::loops_wire::PermissionQuestion> {
    using T = studio::loops_wire::PermissionQuestion;
    static constexpr std::string_view name = "PermissionQuestion";
    static constexpr auto fields =
        entries(field<&T::tool>("tool"), field<&T::written>("written"), field<&T::folder>("folder"),
                field<&T::choices>("choices"), field<&T::loop>("loop"), field<&T::scope>("scope"));
};

template <> struct Record<studio::loops_wire::RunPermissionParams> {
    using T = studio::loops_wire::RunPermissionParams;
    static constexpr std::string_view name = "RunPermissionParams";
    static constexpr auto fields = entries(field<&T::id>("id"), field<&T::question>("question"));
};

template <> struct Record<studio::loops_wire::Reconsider> {
    using T = studio::loops_wire::Reconsider;
    static constexpr std::string_view name = "Reconsider";
    static constexpr auto fields =
        entries(field<&T::loop>("loop"), field<&T::scope>("scope"), field<&T::folders>("folders"));
};

template <> struct Record<studio::loops_wire::FolderAnswers> {
    using T = studio::loops_wire::FolderAnswers;
    static constexpr std::string_view name = "FolderAnswers";
    static constexpr auto fields = entries(field<&T::allowed>("allowed"), field<&T::declined>("declined"));
};

template <> struct Record<studio::loops_wire::MissedStep> {
    using T = studio::loops_wire::MissedStep;
    static constexpr std::string_view name = "MissedStep";
    static constexpr auto fields = entries(field<&T::loop>("loop"), field<&T::scope>("scope"));
};

template <> struct Record<studio::loops_wire::Unanswered> {
    using T = studio::loops_wire::Unanswered;
    static constexpr std::string_view name = "Unanswered";
    static constexpr auto fields = entries(field<&T::folder>("folder"), field<&T::calls>("calls"),
                                           field<&T::steps>("steps", Absent::Default, Write::SkipEmpty));
};

} // namespace tavix::json
