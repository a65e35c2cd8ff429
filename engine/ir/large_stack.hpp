#pragma once
// Work on deep IR runs on a thread with a large stack.
//
// Standard input and request bodies may nest IR 100 000 levels deep, and reading, copying,
// printing, compiling and releasing those trees recurse once or more per level. Rather than
// make every stage iterative, the engine runs each command's reading and evaluation on a
// thread whose stack is reserved large: address space only, committed page by page as the
// recursion touches it. The nesting budget of the reader bounds how deep any stage goes.
#include "common/expected.hpp"

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace tavix::engine::ir {

// Reading the deepest input the budget admits takes about 250 MiB of stack in a Release
// build and 700 MiB in a sanitizer build (whose frames are several times larger); the rest
// is room for the stages after reading.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::size_t kLargeStackBytes = std::size_t{4} << 30;
#else
inline constexpr std::size_t kLargeStackBytes = std::size_t{1} << 30;
#endif

// Runs `work` on a new thread with a stack of `stack_bytes` and waits for it. An exception
// that `work` throws is thrown again here. Fails only when no such thread can be made.
Status run_on_large_stack(const std::function<void()>& work, std::size_t stack_bytes = kLargeStackBytes);

// The same for work with a result.
template <typename F>
requires(!std::is_void_v<std::invoke_result_t<F&>>) Result<std::invoke_result_t<F&>> on_large_stack(
    F&& work, std::size_t stack_bytes = kLargeStackBytes) {
    std::optional<std::invoke_result_t<F&>> result;
    TAVIX_TRY_VOID(run_on_large_stack([&] { result.emplace(work()); }, stack_bytes));
    return std::move(*result);
}

} // namespace tavix::engine::ir
