#pragma once
#include <span>
#include <string_view>

namespace tavix::studio::app {

// The whole program behind main(): returns the process exit code.
int studio_main(std::span<const std::string_view> args);

} // namespace tavix::studio::app
