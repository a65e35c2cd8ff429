// test-from-stdin and smart-test-from-stdin: a test definition run on random samples, in the
// evaluator itself or through the observation-aware tester.
#include "common/json/json.hpp"
#include "common/thread/large_stack.hpp"
#include "engine/cli/commands.hpp"
#include "engine/cli/metrics_interval.hpp"
#include "engine/cli/stdin_record.hpp"
#include "engine/io/std_streams.hpp"
#include "engine/io/test_records.hpp"
#include "engine/tester/test_command.hpp"
#include "engine/tester/tester.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>

namespace tavix::engine::cli {

namespace {

CommandResult answer(const std::string& text) {
    if (auto w = io::stdout_output().write(text); !w)
        return std::unexpected(CommandError::raise("failed to write the result", {w.error()}));
    return {};
}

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

CommandResult test_from_stdin(const TestTavixArgs&) {
    std::optional<CommandResult> result;
    auto ran = thread::run_on_large_stack([&] {
        auto input = read_stdin_record<io::TestInput>();
        if (!input) {
            result.emplace(std::unexpected(std::move(input).error()));
            return;
        }
        result.emplace(answer(tester::run_test_input(std::move(*input))));
    });
    if (!ran) return std::unexpected(CommandError::raise(ran.error()));
    return std::move(*result);
}

CommandResult smart_test_from_stdin(const SmartTestTavixArgs&) {
    std::optional<CommandResult> result;
    auto ran = thread::run_on_large_stack([&] {
        auto input = read_stdin_record<io::SmartTestInput>();
        if (!input) {
            result.emplace(std::unexpected(std::move(input).error()));
            return;
        }
        std::error_code ec;
        std::filesystem::create_directories(input->output_dir, ec);
        if (ec) {
            result.emplace(std::unexpected(
                CommandError::raise("failed to create output directory " + input->output_dir, {ec.message()})));
            return;
        }
        auto tested = tester::test(config_of(std::move(*input)));
        result.emplace(answer(tested ? tester::test_done_json(*tested) : "{\"type\":\"fatal\",\"message\":" + [&] {
            std::string m;
            json::append_quoted(m, tested.error().text());
            return m;
        }() + "}"));
    });
    if (!ran) return std::unexpected(CommandError::raise(ran.error()));
    return std::move(*result);
}

} // namespace tavix::engine::cli
