#pragma once
// The answer to "status": the runs the server carries out for the connection's project.
#include "common/json/codec.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tavix::studio::loops_wire {

enum class RunState { Running };

struct RunStatus {
    std::string name{};                 // the loop's name
    std::optional<std::string> scope{}; // none: a run on the whole project
    RunState state = RunState::Running;
    bool operator==(const RunStatus&) const = default;
};

struct StatusResult {
    std::vector<RunStatus> runs{};
    bool operator==(const StatusResult&) const = default;
};

} // namespace tavix::studio::loops_wire

namespace tavix::json {

template <> struct Words<studio::loops_wire::RunState> {
    using E = studio::loops_wire::RunState;
    static constexpr std::array<std::pair<std::string_view, E>, 1> words{{{"running", E::Running}}};
};

template <> struct Record<studio::loops_wire::RunStatus> {
    using T = studio::loops_wire::RunStatus;
    static constexpr std::string_view name = "RunStatus";
    static constexpr auto fields =
        entries(field<&T::name>("name"), field<&T::scope>("scope", Absent::Required, Write::SkipNone),
                field<&T::state>("state"));
};

template <> struct Record<studio::loops_wire::StatusResult> {
    using T = studio::loops_wire::StatusResult;
    static constexpr std::string_view name = "StatusResult";
    static constexpr auto fields = entries(field<&T::runs>("runs"));
};

} // namespace tavix::json
