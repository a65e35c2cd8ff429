#pragma once
// The runner's cached loops views, by project folder (read.cpp, state.cpp).
#include "common/guarded.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/loop_runner/view.hpp"

#include <filesystem>
#include <map>

namespace tavix::studio::loop_runner {

struct ViewCache {
    Guarded<std::map<std::filesystem::path, LoopsView, PathLess>> views{"view", PoisonPolicy::Abort};
};

} // namespace tavix::studio::loop_runner
