#pragma once
// Stand-ins for the background loops the services start: the analytics flush loop and the
// sign-in reload loop. Neither has work to do yet, so each ends at once.
#include "studio/core/ctx.hpp"
#include "studio/core/rt/rt.hpp"

namespace tavix::studio::telemetry {
inline rt::Task<void> start_flush_loop() {
    co_return;
}
} // namespace tavix::studio::telemetry

namespace tavix::studio::auth::reload {
inline rt::Task<void> start_reload_loop(Ctx) {
    co_return;
}
} // namespace tavix::studio::auth::reload
