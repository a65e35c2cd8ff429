// model-check: exhaustive depth-first exploration of a compiled specification from a request
// on standard input; one "done" or "fatal" object on standard output.
#include "engine/checker/error.hpp"
#include "engine/checker/search/model_check.hpp"
#include "engine/cli/commands.hpp"
#include "engine/cli/large_stack.hpp"
#include "engine/cli/metrics_interval.hpp"
#include "engine/cli/stdin_record.hpp"
#include "engine/io/model_check_records.hpp"
#include "engine/io/std_streams.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

namespace tavix::engine::cli {

namespace {

// Runs one model check from a request on standard input: the request is read, its output directory
// is created, its fields are moved into the checker's configuration, and the outcome is written as
// one JSON answer. The limit here is the largest value a 16-bit worker count can hold.
constexpr std::size_t kMaxWorkers = 65535;

checker::search::ModelCheckConfig config_of(io::ModelCheckInput input) {
    checker::search::ModelCheckConfig c;
    c.source = std::move(input.source);
    c.parsed = std::move(input.parsed);
    c.output_dir = std::move(input.output_dir);
    c.metrics_interval = metrics_interval_of(input.metrics_interval_ms);
    c.set_bytes = input.set_bytes;
    // A count given in the request is used as it stands. Otherwise the machine's maximum is capped
    // before the narrowing cast: 70000 becomes 65535, where the cast alone would wrap it to 4464.
    c.workers =
        input.workers ? *input.workers : static_cast<std::uint16_t>(std::min(checker::max_workers(), kMaxWorkers));
    c.slot_tier = input.slot_tier;
    c.native_code = input.native_code;
    return c;
}

} // namespace

CommandResult model_check(const ModelCheckArgs&) {
    return on_large_stack([]() -> CommandResult {
        auto input = read_stdin_record<io::ModelCheckInput>();
        if (!input) return std::unexpected(std::move(input).error());
        std::error_code ec;
        std::filesystem::create_directories(input->output_dir, ec);
        if (ec)
            return std::unexpected(
                CommandError::raise("failed to create output directory " + input->output_dir.string(), {ec.message()}));
        // The request is moved away here, so the directory step above has to come first.
        auto checked = checker::search::model_check(config_of(std::move(*input)));
        std::string answer;
        if (checked) {
            answer = io::model_check_done_json(*checked);
        } else {
            // A failed check is still an answer: it is written to standard output and the command
            // itself succeeds.
            answer = io::model_check_fatal_json(checked.error().text());
        }
        if (auto w = io::stdout_output().write(answer); !w)
            return std::unexpected(CommandError::raise("failed to write the result", {w.error()}));
        return {};
    });
}

} // namespace tavix::engine::cli
