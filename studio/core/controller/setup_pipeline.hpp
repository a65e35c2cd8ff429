#pragma once
// The one facade through which commands, agents and workspace changes start, retry, pause
// and stop the work on a component. It keeps nothing between calls: ownership and tasks
// live in the pipeline controller, unfinished setups in the project's store.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/core/store/pause_cause.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::controller {

class PipelineController;

// The key, or "<key> is not a component: empty pipeline key".
[[nodiscard]] Result<std::string> setup_component(const std::string& key);
// Whether stopping the key's work goes through the set-up pipeline (not "__new__", not empty).
bool routes(const std::string& key);
// The texts of the "transition" members that are strings, in order; refused with the Coverage
// tab's text when there is none.
[[nodiscard]] Result<std::vector<std::string>> picked_transitions(const std::vector<json::Json>& picked);

class SetupPipeline {
public:
    explicit SetupPipeline(PipelineController& controller) : controller_(controller) {}

    using Dir = std::filesystem::path;
    [[nodiscard]] Result<std::uint64_t> generate(const Ctx& ctx, const Dir& dir, const std::string& key);
    [[nodiscard]] Result<std::uint64_t> remodel(const Ctx& ctx, const Dir& dir, const std::string& key);
    [[nodiscard]] Result<std::uint64_t> check(const Ctx& ctx, const Dir& dir, const std::string& key);
    [[nodiscard]] Result<std::uint64_t> triage(const Ctx& ctx, const Dir& dir, const std::string& key);
    [[nodiscard]] Result<std::uint64_t> triage_again(const Ctx& ctx, const Dir& dir, const std::string& key,
                                                     const std::vector<std::string>& issues);
    [[nodiscard]] Result<std::uint64_t> write_tests(const Ctx& ctx, const Dir& dir, const std::string& key,
                                                    const std::vector<std::string>& transitions);
    [[nodiscard]] Result<std::uint64_t> fix(const Ctx& ctx, const Dir& dir, const std::string& key);
    [[nodiscard]] Result<std::uint64_t> fix_again(const Ctx& ctx, const Dir& dir, const std::string& key,
                                                  const std::vector<std::string>& issues);
    [[nodiscard]] Result<std::uint64_t> remap_coverage(const Ctx& ctx, const Dir& dir, const std::string& key);
    [[nodiscard]] Status stop(const Ctx& ctx, const Dir& dir, const std::string& key);
    [[nodiscard]] Result<std::optional<std::uint64_t>> take_up(const Ctx& ctx, const Dir& dir, const std::string& key);
    // Components recorded as paused, by key in byte order.
    std::vector<std::pair<std::string, store::setup_record::PauseCause>> paused(const Ctx& ctx, const Dir& dir);
    // For a project that joins the workspace: setups recorded as running whose run is gone
    // were cut off by the program's end and become paused with "crash".
    void pause_interrupted(const Ctx& ctx, const Dir& dir);
    [[nodiscard]] Status discard_pause(const Ctx& ctx, const Dir& dir, const std::string& key);

private:
    PipelineController& controller_;
};

} // namespace tavix::studio::controller
