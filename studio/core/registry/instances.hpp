#pragma once
// The folder of the instance registry, which also holds the model servers' host folders: the
// registry and the loops client's connect flow both need it.
#include "common/expected.hpp"

#include <filesystem>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::registry {

// <data dir>/instances, created when missing. Errors: the host's text, "create {}: {}".
[[nodiscard]] Result<std::filesystem::path> instances_dir(const Ctx& ctx);

} // namespace tavix::studio::registry
