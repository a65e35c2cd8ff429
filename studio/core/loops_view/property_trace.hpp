#pragma once
// A property's recorded trace explained by the Tavix compiler ("tavix explain"), with the
// built-in operator names added for the page. A trace the view keeps only as a JSON value is
// first written to a temporary file beside the component's reports and removed afterwards;
// the compiler's explanation file is read once and removed whatever the outcome.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/core/rt/task.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::loops_view {

// Numbers the temporary trace files of this process, from 1; never reset.
extern std::atomic<std::uint64_t> NEXT_TRACE;

// The trace file's path with its last extension replaced by "explain.json".
std::filesystem::path explanation_file(const std::filesystem::path& trace_file);

// The compiler's arguments after the program.
std::vector<std::string> explain_args(const std::filesystem::path& spec, const std::string& property,
                                      const std::filesystem::path& trace_file,
                                      const std::filesystem::path& explanation);

// The explanation document, or "tavix explain failed ({code}): {output}".
rt::Task<Result<json::Json>> explain_file(Ctx ctx, std::filesystem::path project, std::string key, std::string property,
                                          std::filesystem::path trace_file);

// None without a kept trace; else explain_file of a temporary copy of it.
rt::Task<Result<std::optional<json::Json>>> explain_kept(Ctx ctx, std::filesystem::path project, std::string key,
                                                         std::string property, std::optional<json::Json> kept);

// ".explain-{pid}-{n}.ktf.json" in the folder (made when missing), holding the trace as
// compact JSON.
[[nodiscard]] Result<std::filesystem::path> write_temporary_trace(const std::filesystem::path& report_folder,
                                                                  const json::Json& trace);

} // namespace tavix::studio::loops_view
