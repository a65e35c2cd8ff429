#include "engine/runtime/fast_paths.hpp"

namespace tavix::engine::runtime {

FastPaths& fast_paths() noexcept {
    static FastPaths paths;
    return paths;
}

} // namespace tavix::engine::runtime
