#pragma once
// A failed loop as the component page shows it ("runFailures" of the component page, by
// loop), described once so its JSON and the page's TypeScript come from one description.
#include "common/json/codec.hpp"
#include "studio/core/loop_runner/run_failures.hpp"
#include "studio/core/store/pause_cause.hpp"
#include "studio/wire/loops_wire/failure_reason.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tavix::studio::loop_runner {

struct RunFailure {
    std::optional<std::uint64_t> task; // null once the task is gone
    std::string title;
    std::string error;
    bool stopped = false;
    std::optional<store::setup_record::PauseCause> paused;
    std::uint64_t ended_at = 0; // milliseconds since the Unix epoch
    std::optional<loops_wire::FailureClass> failure_class;
    bool operator==(const RunFailure&) const = default;
};

} // namespace tavix::studio::loop_runner

namespace tavix::json {

template <> struct Record<studio::loop_runner::RunFailure> {
    using T = studio::loop_runner::RunFailure;
    static constexpr std::string_view name = "RunFailure";
    static constexpr auto fields =
        entries(field<&T::task>("task"), field<&T::title>("title"), field<&T::error>("error"),
                field<&T::stopped>("stopped"), field<&T::paused>("paused"), field<&T::ended_at>("endedAt"),
                field<&T::failure_class>("failureClass", Absent::Default, Write::SkipNone));
};

} // namespace tavix::json
