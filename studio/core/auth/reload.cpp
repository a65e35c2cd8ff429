/*
 * Polls for changes made outside this process: a spawned coroutine sleeps, stops if the loop
 * runner is quitting, and otherwise runs check_once, which emits one event however many of the two
 * sources changed.
 */
#include "studio/core/auth/reload.hpp"

#include "studio/core/auth/identity.hpp"
#include "studio/core/auth/status.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/context/events.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/rt/rt.hpp"
#include "studio/core/telemetry/consent.hpp"

namespace tavix::studio::auth::reload {
namespace {

// Ends with the shutdown of its context: after it the window that announcements reach may
// be gone.
rt::Task<void> loop(Ctx ctx, std::chrono::milliseconds period) {
    for (;;) {
        co_await rt::sleep_for(period);
        // Tested after the sleep, so a quit is noticed on the next wake, before anything is
        // emitted.
        if (ctx->loop_runner().quitting()) co_return;
        (void)check_once(ctx);
    }
}

} // namespace

bool check_once(const Ctx& ctx) {
    // Both reloads run before the test; joined in one || expression, a changed choice would skip
    // the identity reload.
    const bool choice_changed = telemetry::reload_choice();
    const bool identity_changed = reload_identity();
    if (!choice_changed && !identity_changed) return false;
    ctx->emit(events::kAuthChanged, status_record(ctx->demo_bypass()));
    return true;
}

void start_reload_loop(const Ctx& ctx, std::chrono::milliseconds period) {
    rt::spawn(loop(ctx, period));
}

} // namespace tavix::studio::auth::reload
