// diff-from-stdin: the behaviour comparison of two versions of a specification; one "done"
// or "fatal" object on standard output.
#include "engine/cli/commands.hpp"
#include "engine/cli/large_stack.hpp"
#include "engine/cli/stdin_record.hpp"
#include "engine/diff/diff.hpp"
#include "engine/io/diff_records.hpp"
#include "engine/io/std_streams.hpp"

namespace tavix::engine::cli {

CommandResult diff_from_stdin(const DiffTavixArgs&) {
    return on_large_stack([]() -> CommandResult {
        auto input = read_stdin_record<io::DiffInput>();
        if (!input) return std::unexpected(std::move(input).error());
        auto compared = diff::diff(std::move(*input));
        io::DiffOutput output;
        if (compared)
            output.outcome = std::move(*compared);
        else
            output.outcome = compared.error().text();
        const std::string answer = io::diff_output_json(output);
        if (auto w = io::stdout_output().write(answer); !w)
            return std::unexpected(CommandError::raise("failed to write the result", {w.error()}));
        return {};
    });
}

} // namespace tavix::engine::cli
