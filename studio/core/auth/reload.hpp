#pragma once
// The reload loop of a desktop or served process: every 2 seconds it re-reads the analytics
// choice and auth.json, and announces a change made by another process with auth-changed.
#include <chrono>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::auth::reload {

inline constexpr std::chrono::milliseconds kReloadPeriod{2'000};

// Once per context; the loop keeps its copy of the context until the context shuts down
// (its loop runner quits).
void start_reload_loop(const Ctx& ctx, std::chrono::milliseconds period = kReloadPeriod);
// One check of the loop: true when it announced a change.
bool check_once(const Ctx& ctx);

} // namespace tavix::studio::auth::reload
