/*
 * Reruns one sample by turning the validate request into a simulator configuration and replaying
 * the given seed with it.
 */
#include "engine/oracle/server/regenerate.hpp"

#include "engine/oracle/validate/simulation_config.hpp"
#include "engine/simulator/parallel_simulation.hpp"

namespace tavix::engine::oracle::regenerate {

Result<std::optional<ktf::trace::Trace>> replay_seed(const io::ValidateInput& request, std::uint64_t seed,
                                                     std::size_t steps, const std::vector<std::uint32_t>& track) {
    const simulator::SimulateConfig config = validate::simulation_config(request, {}, 1);
    auto trace = simulator::replay(config, seed, steps, track);
    if (!trace) return fail("replay failed: " + trace.error().text());
    // An empty inner optional is still a success; only a simulator error becomes a failure.
    return std::move(*trace);
}

} // namespace tavix::engine::oracle::regenerate
