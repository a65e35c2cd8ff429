// diff-from-stdin: the behaviour comparison of two versions of a specification; one "done"
// or "fatal" object on standard output.
#include "common/thread/large_stack.hpp"
#include "engine/cli/commands.hpp"
#include "engine/cli/stdin_record.hpp"
#include "engine/diff/diff.hpp"
#include "engine/io/diff_records.hpp"
#include "engine/io/std_streams.hpp"

#include <optional>

namespace tavix::engine::cli {

CommandResult diff_from_stdin(const DiffTavixArgs&) {
    std::optional<CommandResult> result;
    // Reading, copying and compiling deep IR recurse per level.
    auto ran = thread::run_on_large_stack([&] {
        auto input = read_stdin_record<io::DiffInput>();
        if (!input) {
            result.emplace(std::unexpected(std::move(input).error()));
            return;
        }
        auto compared = diff::diff(std::move(*input));
        io::DiffOutput output;
        if (compared)
            output.outcome = std::move(*compared);
        else
            output.outcome = compared.error().text();
        const std::string answer = io::diff_output_json(output);
        if (auto w = io::stdout_output().write(answer); !w)
            result.emplace(std::unexpected(CommandError::raise("failed to write the result", {w.error()})));
        else
            result.emplace();
    });
    if (!ran) return std::unexpected(CommandError::raise(ran.error()));
    return std::move(*result);
}

} // namespace tavix::engine::cli
