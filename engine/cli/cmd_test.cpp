// test-from-stdin and smart-test-from-stdin: a test definition run on random samples, in the
// evaluator itself or through the observation-aware tester.
#include "common/json/json.hpp"
#include "engine/cli/commands.hpp"
#include "engine/cli/large_stack.hpp"
#include "engine/cli/metrics_interval.hpp"
#include "engine/cli/stdin_record.hpp"
#include "engine/io/std_streams.hpp"
#include "engine/io/test_records.hpp"
#include "engine/tester/test_command.hpp"
#include "engine/tester/tester.hpp"

#include <chrono>
#include <filesystem>
#include <system_error>

namespace tavix::engine::cli {

namespace {

// Sends one finished answer; once it is written the command counts as successful, whatever outcome
// the text describes.
[[nodiscard]] CommandResult answer(const std::string& text) {
    if (auto w = io::stdout_output().write(text); !w)
        return std::unexpected(CommandError::raise("failed to write the result", {w.error()}));
    return {};
}

// Takes the input by value and moves its strings and specification out, so a caller that moves its
// request in must have finished reading it.
tester::TestConfig config_of(io::SmartTestInput input) {
    tester::TestConfig c;
    c.seed = input.seed;
    c.test_def = std::move(input.test_def);
    c.source = std::move(input.source);
    c.spec = std::move(input.parsed);
    c.test_name = std::move(input.test_name);
    c.output_dir = std::move(input.output_dir);
    c.metrics_interval = metrics_interval_of(input.metrics_interval_ms);
    c.max_samples = input.max_samples;
    c.n_traces = input.n_traces;
    c.verbosity = input.verbosity;
    return c;
}

} // namespace

// run_test_input hands back the finished answer text, so this command fails only on reading the
// request or writing the answer.
CommandResult test_from_stdin(const TestTavixArgs&) {
    return on_large_stack([]() -> CommandResult {
        auto input = read_stdin_record<io::TestInput>();
        if (!input) return std::unexpected(std::move(input).error());
        return answer(tester::run_test_input(std::move(*input)));
    });
}

CommandResult smart_test_from_stdin(const SmartTestTavixArgs&) {
    return on_large_stack([]() -> CommandResult {
        auto input = read_stdin_record<io::SmartTestInput>();
        if (!input) return std::unexpected(std::move(input).error());
        // With the error code overload a failure lands in ec instead of being thrown, and an
        // existing folder is no failure.
        std::error_code ec;
        // Must come before config_of, which moves output_dir out of the input.
        std::filesystem::create_directories(input->output_dir, ec);
        if (ec)
            return std::unexpected(
                CommandError::raise("failed to create output directory " + input->output_dir, {ec.message()}));
        auto tested = tester::test(config_of(std::move(*input)));
        if (tested) return answer(tester::test_done_json(*tested));
        // A failed test run is answered with a fatal event on standard output instead of being
        // returned as a CommandError.
        std::string fatal = "{\"type\":\"fatal\",\"message\":";
        json::append_quoted(fatal, tested.error().text());
        return answer(fatal + "}");
    });
}

} // namespace tavix::engine::cli
