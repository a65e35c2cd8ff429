#pragma once
#include <span>
#include <string_view>

namespace tavix::engine {

// The whole program behind main(): returns the process exit code.
int engine_main(std::span<const std::string_view> args);

}  // namespace tavix::engine
