#include "engine/slots/program.hpp"

namespace tavix::engine::slots {

std::optional<std::string> without_tier(const TierConditions& c) {
    if (c.symmetry) return "the specification declares symmetry";
    if (c.reads_trace) return "the specification reads the recorded trace";
    if (c.collects_metadata) return "the run collects step metadata";
    if (c.site_switches) return "the run switches sites (mutation, soft guards)";
    if (c.replay_guide) return "the run follows a replay guide";
    return std::nullopt;
}

} // namespace tavix::engine::slots
