#pragma once
// Stand-in for the usage-limit helpers of the telemetry: the warning raised once per period
// and amount, and the text of a run stopped at the limit.
#include "studio/wire/loops_wire/usage.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::usage {

// Where the call that met the limit was made.
struct CallSetting {
    std::filesystem::path project;
    std::string loop;
    std::optional<std::string> component;
    std::optional<std::string> last_model; // the step clock's last call
};

void warned(const Ctx& ctx, const loops_wire::UsageStanding& standing, const CallSetting& setting);
std::string limited(const loops_wire::UsageStanding& standing, bool announced, const CallSetting& setting);

} // namespace tavix::studio::usage
