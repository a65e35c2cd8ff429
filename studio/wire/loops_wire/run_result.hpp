#pragma once
// The first and the last answer of a "run" request: the "run.started" notification that
// ties the request to the server's own run id, and the request's result.
#include "common/json/codec.hpp"
#include "studio/wire/loops_wire/permission.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tavix::studio::loops_wire {

struct RunStartedParams {
    std::string id{};                    // the "run" request's id
    std::optional<std::string> run_id{}; // the server's id for the run, when it gives one
    bool operator==(const RunStartedParams&) const = default;
};

struct RunResult {
    bool failed = false;
    std::vector<std::string> lines{}; // the run's report
    std::vector<Unanswered> unanswered{};
    bool no_component = false; // the run ended without a component to work on
    bool operator==(const RunResult&) const = default;
};

} // namespace tavix::studio::loops_wire

namespace tavix::json {

template <> struct Record<studio::loops_wire::RunStartedParams> {
    using T = studio::loops_wire::RunStartedParams;
    static constexpr std::string_view name = "RunStartedParams";
    static constexpr auto fields =
        entries(field<&T::id>("id"), field<&T::run_id>("runId", Absent::Default, Write::SkipNone));
};

// "no_component" is the one snake-case key of the protocol; no other spelling is read.
template <> struct Record<studio::loops_wire::RunResult> {
    using T = studio::loops_wire::RunResult;
    static constexpr std::string_view name = "RunResult";
    static constexpr auto fields = entries(field<&T::failed>("failed"), field<&T::lines>("lines"),
                                           field<&T::unanswered>("unanswered", Absent::Default, Write::SkipEmpty),
                                           field<&T::no_component>("no_component", Absent::Default, Write::SkipEmpty));
};

} // namespace tavix::json
