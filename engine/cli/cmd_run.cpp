// run: compiles a specification source file, simulates it and writes the best traces into
// the current directory.
#include "engine/cli/commands.hpp"
#include "engine/cli/large_stack.hpp"
#include "engine/simulator/run_command.hpp"
#include "engine/source/from_path.hpp"

#include <utility>

namespace tavix::engine::cli {

CommandResult run_command(const RunArgs& args) {
    simulator::RunCommandSettings settings;
    settings.file = args.file;
    settings.init = args.init;
    settings.step = args.step;
    settings.inv = args.inv;
    settings.main = args.main;
    settings.max_steps = args.max_steps;
    settings.max_samples = args.max_samples;
    settings.n_traces = args.n_traces;
    settings.seed = args.seed;
    settings.mbt = args.mbt;

    const simulator::SpecSource compile = [](const simulator::RunCommandSettings& s) {
        return source::parse_for_run(s.file, s.init, s.step, s.inv, s.main);
    };
    return on_large_stack([&]() -> CommandResult {
        if (auto done = simulator::run_spec_file(settings, compile); !done)
            return std::unexpected(CommandError::raise(std::move(done).error()));
        return {};
    });
}

} // namespace tavix::engine::cli
