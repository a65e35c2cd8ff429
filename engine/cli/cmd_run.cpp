// run: compiles a specification source file, simulates it and writes the best traces into
// the current directory.
#include "engine/cli/commands.hpp"
#include "engine/cli/large_stack.hpp"
#include "engine/simulator/run_command.hpp"
#include "engine/source/from_path.hpp"

#include <utility>

namespace tavix::engine::cli {

CommandResult run_command(const RunArgs& settings) {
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
