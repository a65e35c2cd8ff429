#pragma once
// Stand-in for the store of runs started through MCP: no such runs exist yet.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::studio {

// A live run an outside agent started.
struct LiveAgentRun {
    std::filesystem::path repo_dir;
    std::optional<std::string> component;
    std::optional<std::string> loop;
};

class RunStore {
public:
    void cancel_live(const std::filesystem::path&, std::string_view /*reason*/, std::chrono::milliseconds /*wait*/) {}
    // By project folder (component by component), then component, runs without one first.
    std::vector<LiveAgentRun> live() const { return {}; }
};

} // namespace tavix::studio
