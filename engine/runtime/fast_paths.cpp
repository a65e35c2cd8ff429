#include "engine/runtime/fast_paths.hpp"

namespace tavix::engine::runtime {
namespace {

// Constant-initialized: the value layer reads it from its first operation on.
FastPaths& current() noexcept {
    static FastPaths paths;
    return paths;
}

} // namespace

const FastPaths& fast_paths() noexcept {
    return current();
}

void set_fast_paths(const FastPaths& paths) noexcept {
    current() = effective(paths);
}

} // namespace tavix::engine::runtime
