#pragma once
// The commands' side of analytics: counting a finished command as "user_action", and the
// usage warning a run raises.
#include "studio/core/telemetry/usage.hpp"

#include <string_view>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::telemetry::app {

// Records "user_action" for a tabled command that succeeded; never fails or waits.
void command_invoked(const Ctx& ctx, std::string_view command, bool succeeded);

// A "usage-warning" step of a run: the event once per key, the page's "usage-warning" and,
// when the window is not focused, a desktop notification, once per period and amount while
// the context's loop runner lives (`LoopRunner::first_warning`).
void warned(const Ctx& ctx, const loops_wire::UsageStanding& standing, const usage::CallContext& call);

} // namespace tavix::studio::telemetry::app
