/*
 * Checks that the file exists, compiles it through the caller's callback, runs the simulation
 * against one evaluator environment and writes each returned trace to its own file. Panics are
 * caught in two places with different results: one from the simulation becomes a simulation error
 * and is logged, while one from building a trace document ends the command with a failure.
 */
#include "engine/simulator/run_command.hpp"

#include "engine/evaluator/env.hpp"
#include "engine/evaluator/picker.hpp"
#include "engine/evaluator/storage.hpp"
#include "engine/io/log.hpp"
#include "engine/ktf/document_writer.hpp"
#include "engine/simulator/sampling.hpp"
#include "engine/simulator/simulation_run.hpp"

#include <fmt/format.h>

#include <memory>
#include <system_error>
#include <utility>
#include <vector>

namespace tavix::engine::simulator {

namespace {

// The evaluation's level for a person reading the traces.
constexpr std::uint8_t kRunVerbosity = 2;

} // namespace

// The unit is picked from the raw count before rounding, and a negative duration counts as zero.
// For example, 340,070,000 ns misses the seconds test, passes the milliseconds one and prints as
// 340.07ms.
std::string elapsed_text(std::chrono::nanoseconds elapsed) {
    const auto ns = static_cast<std::uint64_t>(elapsed.count() < 0 ? 0 : elapsed.count());
    if (ns >= 1'000'000'000) return fmt::format("{:.2f}s", static_cast<double>(ns) / 1e9);
    if (ns >= 1'000'000) return fmt::format("{:.2f}ms", static_cast<double>(ns) / 1e6);
    if (ns >= 1'000) return fmt::format("{:.2f}µs", static_cast<double>(ns) / 1e3);
    return fmt::format("{:.2f}ns", static_cast<double>(ns));
}

Status run_spec_file(const RunCommandSettings& settings, const SpecSource& compile,
                     const std::filesystem::path& trace_dir) {
    io::log::set_json_mode(false);

    std::error_code ec;
    const bool exists = std::filesystem::exists(settings.file, ec);
    // This overload reports a missing file as plain false with no error, so ec is set only when
    // the file's status could not be determined.
    if (ec) return fail(ec.message());
    if (!exists) return fail(fmt::format("File not found: {}", settings.file));

    io::log::log("Parsing", "Parsing file: {}", settings.file);
    ParsedTavix spec = TAVIX_TRY(compile(settings));

    // The clock starts after compilation and stops before any trace is written, so the elapsed
    // time covers just the setup and the simulation.
    const auto start = std::chrono::steady_clock::now();
    io::log::log("Simulation", "Starting simulation");

    SimulationConfig config;
    config.seed = settings.seed; // installed after compilation, so the first sample starts there
    config.nsteps = settings.max_steps;
    config.samples = settings.max_samples;
    config.traces = settings.n_traces;
    config.mbt = settings.mbt;
    config.verbosity = trace::Verbosity(kRunVerbosity);

    auto storage = std::make_shared<evaluator::Storage>();
    evaluator::Env env(storage, kRunVerbosity);
    if (settings.seed) env.picker = evaluator::Picker::random(*settings.seed);

    // A panic outside the samples (while compiling, say) is reported like one inside them.
    auto outcome = [&]() -> std::expected<SimulationResult, SimulationError> {
        // There are two layers of expected here: the outer one holds a panic, the inner one is the
        // simulation's own result and is passed on unchanged.
        auto caught = catching_panics([&] { return run_simulation(spec, env, config); });
        if (!caught) return std::unexpected(SimulationError{{}, std::move(caught).error(), {}, 0});
        return std::move(*caught);
    }();
    const auto elapsed = std::chrono::steady_clock::now() - start;

    if (!outcome) {
        io::log::log("Error", "Simulation failed: {}", outcome.error().text());
    } else {
        io::log::log("Result", outcome->result ? "true" : "false");
        std::vector<runtime::Trace>& traces = outcome->best_traces;
        for (std::size_t i = 0; i < traces.size(); ++i) {
            const std::string name = fmt::format("out_{}.ktf.json", i);
            auto document = catching_panics(
                [&] { return std::move(traces[i]).to_ktf_with_pending_diagnostics(settings.file, {}); });
            // Returning here skips the elapsed line and leaves the files of earlier positions on
            // disk.
            if (!document) return fail(document.error().text());
            TAVIX_TRY_VOID(ktf::write_trace_file((trace_dir / name).string(), *document));
            io::log::log("Trace", name);
        }
    }
    io::log::log("Elapsed", elapsed_text(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed)));
    return {};
}

} // namespace tavix::engine::simulator
