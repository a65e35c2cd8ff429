#pragma once
// The params of a "run" request: one agent loop on one part of the project, with the
// choices for that run. Sent as the params object itself, not wrapped.
#include "common/json/codec.hpp"
#include "studio/wire/loops_wire/model.hpp"
#include "studio/wire/loops_wire/permission.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavix::studio::loops_wire {

// Who started a run.
enum class TriggeredBy { StudioUi, StudioMcp, Cli, Automatic, Unknown };

struct RunCommand {
    std::string name{}; // the agent loop, by the server's name for it
    TriggeredBy triggered_by = TriggeredBy::Unknown;
    std::optional<std::string> parent_run_id{}; // the server's run id of the run that caused this one
    std::optional<std::string> reason{};
    std::optional<std::string> session{}; // the sending task's number as decimal text
    std::vector<Reconsider> reconsider{};
    std::optional<FolderAnswers> answered{};
    std::optional<std::string> scope{}; // a component's key; none for the whole project
    std::optional<TierModels> models{};
    std::optional<std::string> pipeline{};
    std::optional<std::uint32_t> max_parallel{};
    std::optional<bool> improve{};
    std::optional<std::vector<std::string>> components{};
    std::optional<bool> one_pass{};
    std::optional<bool> force{};
    std::optional<std::vector<std::string>> transitions{};
    std::optional<bool> apply_tests{};
    std::optional<std::vector<std::string>> retriage{};
    std::optional<std::vector<std::string>> refix{};
    std::optional<std::string> land_model{};
    std::optional<std::uint64_t> scan_scope_revision{};
    std::optional<std::string> definition{}; // the user's description for a discovery run

    // A command started from the user interface: "models" is present even when both of its
    // tiers are none.
    static RunCommand make(std::string name, std::optional<std::string> scope, TierModels models);

    bool operator==(const RunCommand&) const = default;
};

} // namespace tavix::studio::loops_wire

namespace tavix::json {

template <> struct Words<studio::loops_wire::TriggeredBy> {
    using E = studio::loops_wire::TriggeredBy;
    static constexpr std::array<std::pair<std::string_view, E>, 5> words{{
        {"studio_ui", E::StudioUi},
        {"studio_mcp", E::StudioMcp},
        {"cli", E::Cli},
        {"automatic", E::Automatic},
        {"unknown", E::Unknown},
    }};
};

// Members without Absent::Default need their element in the array form, so an array holds at
// least the first 19 (through "refix").
template <> struct Record<studio::loops_wire::RunCommand> {
    using T = studio::loops_wire::RunCommand;
    static constexpr std::string_view name = "RunCommand";
    static constexpr auto fields =
        entries(field<&T::name>("name"), field<&T::triggered_by>("triggeredBy", Absent::Default, Write::SkipDefault),
                field<&T::parent_run_id>("parentRunId", Absent::Default, Write::SkipNone),
                field<&T::reason>("reason", Absent::Default, Write::SkipNone),
                field<&T::session>("session", Absent::Default, Write::SkipNone),
                field<&T::reconsider>("reconsider", Absent::Default, Write::SkipEmpty),
                field<&T::answered>("answered", Absent::Default, Write::SkipNone),
                field<&T::scope>("scope", Absent::Required, Write::SkipNone),
                field<&T::models>("models", Absent::Required, Write::SkipNone),
                field<&T::pipeline>("pipeline", Absent::Required, Write::SkipNone),
                field<&T::max_parallel>("maxParallel", Absent::Required, Write::SkipNone),
                field<&T::improve>("improve", Absent::Required, Write::SkipNone),
                field<&T::components>("components", Absent::Required, Write::SkipNone),
                field<&T::one_pass>("onePass", Absent::Required, Write::SkipNone),
                field<&T::force>("force", Absent::Default, Write::SkipNone),
                field<&T::transitions>("transitions", Absent::Required, Write::SkipNone),
                field<&T::apply_tests>("applyTests", Absent::Required, Write::SkipNone),
                field<&T::retriage>("retriage", Absent::Required, Write::SkipNone),
                field<&T::refix>("refix", Absent::Required, Write::SkipNone),
                field<&T::land_model>("landModel", Absent::Default, Write::SkipNone),
                field<&T::scan_scope_revision>("scanScopeRevision", Absent::Default, Write::SkipNone),
                field<&T::definition>("definition", Absent::Default, Write::SkipNone));
};

} // namespace tavix::json
