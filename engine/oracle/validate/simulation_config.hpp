#pragma once
// How a validate request becomes the simulator's configuration: the main simulation of a
// validation run (also the regeneration of one run from its seed) and the guard-scenario
// simulations with guard conjuncts switched off; and two small helpers of the verdicts.
#include "engine/io/validate_records.hpp"
#include "engine/simulator/sample_events.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tavix::engine::oracle::validate {

// The request's worker count, never above the engine's worker cap and never 0 (none and 0
// mean the cap).
std::uint16_t effective_workers(const io::ValidateInput& request);

// The main simulation: the request's source, specification, observations, sample and step
// bounds and time limit, `n_traces` kept traces, only the trace index written, branch
// tracking on, errors fatal.
simulator::SimulateConfig simulation_config(const io::ValidateInput& request, std::filesystem::path trace_dir,
                                            std::uint64_t n_traces);

// A guard-scenario simulation: `soft` switched off, `samples` samples, no kept traces, no time
// limit, failing samples counted and passed over.
simulator::SimulateConfig soft_sim_config(const io::ValidateInput& request, std::vector<std::uint64_t> soft,
                                          std::uint64_t samples, std::filesystem::path trace_dir);

// "actionTakenPath" when the request gives one (even an empty one), else "mbt".
std::string_view replay_mode(const std::optional<std::vector<std::string>>& action_taken_path);

// The tracks without repeats, each at its first occurrence.
std::vector<std::vector<std::uint32_t>> distinct_tracks(const std::vector<std::vector<std::uint32_t>>& tracks);

} // namespace tavix::engine::oracle::validate
