/*
 * Answers the commands that look up, capture and explain one invariant's counterexample trace.
 * Each command first resolves the repository directory to a folder and the key to a report folder,
 * and a failure in either step ends it. A lookup goes from the index file to an entry and from
 * there to the trace document; whatever is missing on that way becomes none, which the commands
 * that answer with a stored trace return as JSON null, not as an error. A capture runs the
 * compiler and then repeats the same lookup to get its answer.
 */
#include "studio/core/commands/trace_commands.hpp"
#include "studio/core/rt/rt.hpp"

#include "studio/core/commands/env/env_helpers.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/loops_view/property_trace.hpp"
#include "studio/core/loops_view/traces.hpp"
#include "studio/core/store/project_document.hpp"
#include "studio/core/store/studio_state.hpp"
#include "studio/core/tavix_runs/tavix.hpp"

#include <fmt/format.h>

namespace tavix::studio::commands {

namespace fs = std::filesystem;
using json::Json;
namespace tavix_trace = tavix_runs::tavix;

namespace {

// Accepts one or more ASCII letters and digits: "a1F" passes, while "", "a-1" and "../x" do not.
// The explicit ranges keep the answer independent of the locale.
bool tavix_seed(const std::string& seed) {
    if (seed.empty()) return false;
    for (char c : seed)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

[[nodiscard]] Result<fs::path> report_folder(const Ctx& ctx, const fs::path& folder, const std::string& key) {
    return store::report_dir_for(ctx->host(), folder, key);
}

Json or_null(std::optional<Json> value) {
    return value ? std::move(*value) : Json(nullptr);
}

} // namespace

std::optional<std::pair<Json, fs::path>> invariant_trace_file(const fs::path& report, const std::string& name,
                                                              const std::string& seed) {
    auto index = store::read_json(report / tavix_trace::kIndexFile);
    if (!index) return std::nullopt;
    auto entry = tavix_trace::minimized_trace_entry(*index, name, seed);
    if (!entry) return std::nullopt;
    auto file = entry->find("file");
    // The type is checked first because get<std::string>() throws on a value that is not text.
    if (file == entry->end() || !file->is_string()) return std::nullopt;
    // The path must be built before the entry is moved into the pair, as `file` is an iterator
    // into that entry.
    fs::path trace = report / "traces" / file->get<std::string>();
    return std::make_pair(std::move(*entry), std::move(trace));
}

std::optional<Json> load_invariant_trace(const fs::path& report, const std::string& name, const std::string& seed) {
    auto found = invariant_trace_file(report, name, seed);
    if (!found) return std::nullopt;
    auto trace = store::read_json(found->second);
    if (!trace) return std::nullopt;
    Json entry = std::move(found->first);
    // Replaces a "trace" member if the entry already has one.
    entry["trace"] = std::move(*trace);
    return entry;
}

Result<Json> invariant_trace(const Ctx& ctx, const std::string& repo_dir, const std::string& key,
                             const std::string& name, const std::string& seed) {
    const fs::path folder = TAVIX_TRY(require_dir(repo_dir));
    const fs::path report = TAVIX_TRY(report_folder(ctx, folder, key));
    return or_null(load_invariant_trace(report, name, seed));
}

Result<Json> capture_invariant_trace(const Ctx& ctx, const std::string& repo_dir, const std::string& key,
                                     const std::string& name, const std::string& seed,
                                     std::optional<std::uint64_t> samples, std::optional<std::uint64_t> max_steps) {
    const fs::path folder = TAVIX_TRY(require_dir(repo_dir));
    const fs::path report = TAVIX_TRY(report_folder(ctx, folder, key));
    // A kept trace is returned before the seed is checked and whatever `samples` and `max_steps`
    // ask for, so those two matter only when a run is needed.
    if (auto kept = load_invariant_trace(report, name, seed)) return std::move(*kept);
    if (!tavix_seed(seed)) return fail(fmt::format("'{}' is not a tavix seed", seed));
    const fs::path spec = TAVIX_TRY(tavix_trace::trace_run_inputs(ctx, folder, key));
    const auto budget = tavix_trace::InvariantBudget::make(samples, max_steps);
    // The command already runs off the runtime's workers, so the compiler's run waits here.
    TAVIX_TRY(tavix_trace::capture(folder, spec, report, name, seed, budget.samples, budget.steps));
    // The run's result is read back through the index, so a run that succeeded without leaving a
    // matching entry answers null.
    return or_null(load_invariant_trace(report, name, seed));
}

Result<Json> explain_invariant_trace(const Ctx& ctx, const std::string& repo_dir, const std::string& key,
                                     const std::string& name, const std::string& seed) {
    const fs::path folder = TAVIX_TRY(require_dir(repo_dir));
    const fs::path report = TAVIX_TRY(report_folder(ctx, folder, key));
    // The index entry alone decides this branch: the trace document is not read here, and once an
    // entry is found the model server's trace is not consulted.
    if (auto found = invariant_trace_file(report, name, seed))
        return rt::block_on(loops_view::explain_file(ctx, folder, key, name, found->second));
    auto kept = loops_view::invariant_trace(ctx->loop_runner().view(folder), key, name, seed);
    auto explained = TAVIX_TRY(rt::block_on(loops_view::explain_kept(ctx, folder, key, name, std::move(kept))));
    return or_null(std::move(explained));
}

} // namespace tavix::studio::commands
