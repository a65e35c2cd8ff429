#pragma once
// Invariant traces captured with the Tavix compiler's simulator: the component's main
// specification file, the compiler's command line, the trace file in the component's report
// folder and its index "invariant-traces.json" beside it; and running a capped command to its
// text.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/core/context/ctx.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavix::studio::tavix_runs::tavix {

inline constexpr std::string_view kIndexFile = "invariant-traces.json";

struct InvariantBudget {
    std::uint64_t samples = 1000;
    std::uint64_t steps = 20;
    // Absent values take the defaults; 0 becomes 1.
    static InvariantBudget make(std::optional<std::uint64_t> samples, std::optional<std::uint64_t> steps);
};

// The component's main specification file in the project's store, as the loop runner's
// current view of the project names it.
[[nodiscard]] Result<std::filesystem::path> trace_run_inputs(const Ctx& ctx, const std::filesystem::path& project,
                                                             const std::string& component);

// "inv-{invariant}-{seed}-{hash}.ktf.json": both reduced to [A-Za-z0-9.-] (others "_") for
// reading, then eight hexadecimal digits of the SHA-256 of the two exactly as given, so names
// that reduce alike (a "/" and a "_") keep traces of their own.
std::string trace_file_name(std::string_view invariant, std::string_view seed);

// The compiler's arguments for one capture, after the program.
std::vector<std::string> trace_run_args(const std::filesystem::path& spec, const std::string& invariant,
                                        const std::string& seed, std::uint64_t samples, std::uint64_t steps,
                                        const std::filesystem::path& out);

// Runs the compiler for one violating trace, with its arguments as a vector (no shell); the
// new trace file's name, or none when the run found no violation. A compiler that cannot be
// started fails with "could not start {program}: {error}"; one that exits non-zero without
// leaving its trace file fails with "tavix run failed ({code}): {output}"; a name or seed
// holding a NUL byte is refused before anything runs.
[[nodiscard]] Result<std::optional<std::string>>
write_invariant_trace(const std::filesystem::path& project, const std::filesystem::path& spec,
                      const std::filesystem::path& report_folder, const std::string& invariant, const std::string& seed,
                      std::uint64_t samples, std::uint64_t steps);

// The index, or a fresh one when it is missing or does not read.
json::Json read_traces_sidecar(const std::filesystem::path& report_folder);
bool index_invariant_trace(json::Json& index, const std::string& invariant, const std::string& seed,
                           const std::string& file, std::uint64_t recorded);
// Replaces the index atomically (pretty-printed).
[[nodiscard]] Status write_traces_sidecar(const std::filesystem::path& report_folder, const json::Json& index);
std::optional<json::Json> minimized_trace_entry(const json::Json& index, const std::string& invariant,
                                                const std::string& seed);
std::uint64_t unix_ms(std::chrono::system_clock::time_point at);

// The capture: the compiler's run, then the index entry, under the report folder's lock. True
// when a trace was captured and indexed, false when the run found no violation; a run that
// failed is the error. An index
// that exists but does not read is kept beside (never silently replaced) and a fresh one
// started.
[[nodiscard]] Result<bool> capture(const std::filesystem::path& project, const std::filesystem::path& spec,
                                   const std::filesystem::path& report_folder, const std::string& invariant,
                                   const std::string& seed, std::uint64_t samples, std::uint64_t steps);

struct RunOutput {
    int code = -1; // the exit code; -1 when a signal ended the program
    std::string text;
};
// Runs a capped command in `folder`: its standard output, then (when there is more than white
// space) a newline and its standard error, then the memory-kill text if the cap killed it.
[[nodiscard]] Result<RunOutput> run_sync(const std::filesystem::path& folder, const std::string& program,
                                         const std::vector<std::string>& args);

} // namespace tavix::studio::tavix_runs::tavix
