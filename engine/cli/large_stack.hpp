#pragma once
// A subcommand's work on a thread with a large stack: reading, copying, compiling and
// evaluating deep IR recurse per level. The work returns the command's result; a thread that
// cannot be started is the command's error, raised where the command called this.
#include "common/thread/large_stack.hpp"
#include "engine/cli/command_error.hpp"

#include <source_location>
#include <type_traits>
#include <utility>

namespace tavix::engine::cli {

template <typename F>
requires std::is_same_v<std::invoke_result_t<F&>, CommandResult>
[[nodiscard]] CommandResult on_large_stack(F&& work, std::source_location where = std::source_location::current()) {
    auto ran = thread::on_large_stack(std::forward<F>(work));
    if (!ran) return std::unexpected(CommandError::raise(std::move(ran).error(), {}, where));
    return std::move(*ran);
}

} // namespace tavix::engine::cli
