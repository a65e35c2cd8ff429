/*
 * Answers the resource-cap and process clean-up calls with fixed or empty results; its only
 * lasting data is one State, which init builds once.
 */
#include "studio/core/stand_in/caps.hpp"

#include <mutex>

namespace tavix::studio::caps {

namespace settings {
Settings load(const std::optional<std::filesystem::path>&) {
    return {};
}
} // namespace settings

std::string Status::summary() const {
    return "not enforced: resource caps are not built yet";
}

namespace {
std::once_flag g_once;
// Never deleted, so references from state() stay valid until the process ends.
State* g_state = nullptr;
} // namespace

void init(Settings) {
    std::call_once(g_once, [] { g_state = new State; });
}

const State& state() {
    // Makes state() usable without an earlier init.
    init({});
    return *g_state;
}

namespace report {
void caps_status(const Platform&) {}
} // namespace report

} // namespace tavix::studio::caps

namespace tavix::studio::proc {
void stop_all() {}
} // namespace tavix::studio::proc

namespace tavix::studio::loops {
void sweep_hosts(const std::filesystem::path&) {}
} // namespace tavix::studio::loops
