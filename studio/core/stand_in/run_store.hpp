#pragma once
// Stand-in for the store of runs started through MCP: no such runs exist yet.
#include <chrono>
#include <filesystem>
#include <string_view>

namespace tavix::studio {

class RunStore {
public:
    void cancel_live(const std::filesystem::path&, std::string_view /*reason*/, std::chrono::milliseconds /*wait*/) {}
};

} // namespace tavix::studio
