#pragma once
// The "session_started" analytics event: whether a project is open and how far it is, with
// a salted hash standing for the project.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/rt/task.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tavix::studio {
class Ctx;
} // namespace tavix::studio

namespace tavix::studio::boot {

// Once per process, on the boot thread.
void emit_session_started(const Ctx& ctx);

// Components of the list with a selected finding that is neither rejected nor fixed; fails as
// a whole on the first failure.
rt::Task<Result<std::uint64_t>> components_with_misbehavior(Ctx ctx, std::filesystem::path project,
                                                            json::Json components, loop_runner::LoopsView view);

// What the event says of a project whose view was refreshed.
struct ViewFacts {
    bool survey_done = false;
    std::uint64_t total = 0;
    std::uint64_t ready = 0;
    std::uint64_t candidates = 0;
};
ViewFacts view_facts(const json::Json& component_list, const json::Json& component_map);
json::Json component_entries(const json::Json& component_list);

} // namespace tavix::studio::boot
