#pragma once
// The statuses of a run and of its scopes and the record of a failed step, as the pages of
// read_run and read_project_runs write them and the run store (mcp/runs/store.hpp) keeps them:
// beneath both, so that the pages' records are descriptions the TypeScript generator reads
// without the store.
#include "common/json/codec.hpp"
#include "studio/wire/loops_wire/failure_reason.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tavix::studio::mcp::run_pages {

enum class ScopeStatus { Queued, Running, Completed, Failed, Cancelled, Paused };
enum class RunStatus { Running, Completed, Paused, Failed, Cancelled, Partial };

// A step that failed in a scope: its loop, and why when the step said.
struct StepFailure {
    std::string loop;
    std::optional<loops_wire::FailureClass> failure_class;
    std::optional<loops_wire::FailureReason> reason;
    json::Json value() const;
};

std::string_view word(ScopeStatus status);
std::string_view word(RunStatus status);

} // namespace tavix::studio::mcp::run_pages

namespace tavix::json {

template <> struct Words<studio::mcp::run_pages::ScopeStatus> {
    using E = studio::mcp::run_pages::ScopeStatus;
    static constexpr std::array<std::pair<std::string_view, E>, 6> words{{
        {"queued", E::Queued},
        {"running", E::Running},
        {"completed", E::Completed},
        {"failed", E::Failed},
        {"cancelled", E::Cancelled},
        {"paused", E::Paused},
    }};
};

template <> struct Words<studio::mcp::run_pages::RunStatus> {
    using E = studio::mcp::run_pages::RunStatus;
    static constexpr std::array<std::pair<std::string_view, E>, 6> words{{
        {"running", E::Running},
        {"completed", E::Completed},
        {"failed", E::Failed},
        {"cancelled", E::Cancelled},
        {"paused", E::Paused},
        {"partial", E::Partial},
    }};
};

template <> struct Record<studio::mcp::run_pages::StepFailure> {
    using T = studio::mcp::run_pages::StepFailure;
    static constexpr std::string_view name = "StepFailure";
    static constexpr auto fields =
        entries(field<&T::loop>("loop"), field<&T::failure_class>("failureClass", Absent::Default, Write::SkipNone),
                field<&T::reason>("reason"));
};

} // namespace tavix::json

namespace tavix::studio::mcp::run_pages {

// Inline, with the words' tables: the generator reads these records and links none of the
// studio's libraries.
inline std::string_view word(ScopeStatus status) {
    for (const auto& [w, value] : json::Words<ScopeStatus>::words)
        if (value == status) return w;
    return "queued";
}

inline std::string_view word(RunStatus status) {
    for (const auto& [w, value] : json::Words<RunStatus>::words)
        if (value == status) return w;
    return "partial";
}

inline json::Json StepFailure::value() const {
    // Words and strings only: writing cannot fail.
    return json::to_json(*this).value_or(json::Json());
}

} // namespace tavix::studio::mcp::run_pages
