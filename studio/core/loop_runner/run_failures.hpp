#pragma once
// The failed loops kept across restarts ("failed-loop-runs.json" in the project's store:
// store key -> component -> loop -> KeptFailure), and the helpers that record a run's failure
// on the live run and in the task's result.
#include "common/expected.hpp"
#include "studio/core/store/pause_cause.hpp"
#include "studio/wire/loops_wire/failure_reason.hpp"
#include "studio/wire/loops_wire/step.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::loop_runner::run_failures {

using store::setup_record::PauseCause;

inline constexpr std::string_view kFile = "failed-loop-runs.json";

// Serialises every read-change-write of the file in this process.
extern std::mutex WRITES;

struct KeptFailure {
    std::string title;
    std::string error;
    bool stopped = false;
    std::optional<PauseCause> paused;
    std::uint64_t ended_at = 0;
    std::optional<loops_wire::FailureClass> failure_class;
    bool operator==(const KeptFailure&) const = default;
};

using Loops = std::map<std::string, KeptFailure>;
using Components = std::map<std::string, Loops>;
using Kept = std::map<std::string, Components>; // by project store key

// The whole file; empty when it is missing or not of this shape.
Kept read_file(const std::filesystem::path& file);
json::Json to_json(const Kept& kept);

// The file as read, and whether it was there but did not read (its entries then count as none).
struct FileRead {
    Kept kept;
    bool unreadable = false;
};
FileRead read_kept(const std::filesystem::path& file);

struct Location {
    std::filesystem::path file;
    std::string store_key;
};
std::optional<Location> location(const Ctx& ctx, const std::filesystem::path& dir);

// Applies the change to the project's object under WRITES; writes only when something changed.
void update(const Ctx& ctx, const std::filesystem::path& dir, const std::function<void(Components&)>& change);

int fail_classed(const Ctx& ctx, std::uint64_t task, const std::string& message,
                 std::optional<loops_wire::FailureReason> reason, std::optional<loops_wire::FailureClass> klass);
int fail(const Ctx& ctx, std::uint64_t task, const std::string& message);
int fail_ended(const Ctx& ctx, std::uint64_t task, const std::optional<loops_wire::StepEvent>& last,
               const std::vector<std::string>& lines);

} // namespace tavix::studio::loop_runner::run_failures

namespace tavix::json {

template <> struct Words<studio::store::setup_record::PauseCause> {
    using E = studio::store::setup_record::PauseCause;
    static constexpr std::array<std::pair<std::string_view, E>, 5> words{{
        {"switch", E::Switch},
        {"quit", E::Quit},
        {"crash", E::Crash},
        {"sleep", E::Sleep},
        {"limit", E::Limit},
    }};
};

// Also read as an array of the values in this order, "title" and "error" required.
template <> struct Record<studio::loop_runner::run_failures::KeptFailure> {
    using T = studio::loop_runner::run_failures::KeptFailure;
    static constexpr std::string_view name = "KeptFailure";
    static constexpr auto fields = entries(
        field<&T::title>("title"), field<&T::error>("error"), field<&T::stopped>("stopped", Absent::Default),
        field<&T::paused>("paused", Absent::Default, Write::SkipNone), field<&T::ended_at>("ended_at", Absent::Default),
        field<&T::failure_class>("failure_class", Absent::Default, Write::SkipNone));
};

} // namespace tavix::json
