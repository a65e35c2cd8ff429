#pragma once
// Concrete counterexamples for one invariant of a component: a trace captured earlier and
// kept in the component's live report folder (the index "invariant-traces.json" and the
// documents in "traces"), a capture with the Tavix compiler when none is kept, and the
// explanation of the kept trace or, without one, of the trace the model server keeps.
#include "common/expected.hpp"
#include "common/json/json.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::commands {

// The stored index entry (its three flags true, its "file" a text) and its trace's path.
std::optional<std::pair<json::Json, std::filesystem::path>>
invariant_trace_file(const std::filesystem::path& report_folder, const std::string& name, const std::string& seed);
// The entry with its trace document as "trace"; none when either does not read.
std::optional<json::Json> load_invariant_trace(const std::filesystem::path& report_folder, const std::string& name,
                                               const std::string& seed);

// invariant_trace {repoDir, key, name, seed}.
[[nodiscard]] Result<json::Json> invariant_trace(const Ctx& ctx, const std::string& repo_dir, const std::string& key,
                                                 const std::string& name, const std::string& seed);
// capture_invariant_trace {repoDir, key, name, seed, samples?, maxSteps?}: the kept trace, else
// one run of the compiler; null when it found no violating trace.
[[nodiscard]] Result<json::Json> capture_invariant_trace(const Ctx& ctx, const std::string& repo_dir,
                                                         const std::string& key, const std::string& name,
                                                         const std::string& seed, std::optional<std::uint64_t> samples,
                                                         std::optional<std::uint64_t> max_steps);
// explain_invariant_trace {repoDir, key, name, seed}.
[[nodiscard]] Result<json::Json> explain_invariant_trace(const Ctx& ctx, const std::string& repo_dir,
                                                         const std::string& key, const std::string& name,
                                                         const std::string& seed);

} // namespace tavix::studio::commands
