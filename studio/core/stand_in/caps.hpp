#pragma once
// Stand-in for resource caps and the background-process helpers: no caps are enforced yet,
// no model-server hosts are swept and no child processes of this instance exist.
#include <filesystem>
#include <optional>
#include <string>

namespace tavix::studio::caps {

struct Settings {};
namespace settings {
Settings load(const std::optional<std::filesystem::path>& data_dir);
}

struct Status {
    std::string summary() const;
};
struct State {
    Status status() const { return {}; }
};

// Builds the process-wide state once; later calls change nothing.
void init(Settings settings);
const State& state();

namespace report {
struct Platform {
    static Platform detect() { return {}; }
};
void caps_status(const Platform& platform);
} // namespace report

} // namespace tavix::studio::caps

namespace tavix::studio::proc {
void stop_all();
}

namespace tavix::studio::loops {
void sweep_hosts(const std::filesystem::path& instances_dir);
}
