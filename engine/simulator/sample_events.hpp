#pragma once
// What the pieces of the observation-aware samplers (the parallel simulator's workers and the
// tester) hand each other: the simulation configuration, a kept trace of the result, a
// sample's outcome and the events of the reporting chain.
#include "engine/evaluator/env.hpp"
#include "engine/io/parsed_tavix.hpp"
#include "engine/ktf/trace.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavix::engine::simulator {

// Observation indices in the order they first held during a sample; empty: none held.
using Family = std::vector<std::uint32_t>;

struct SimulateConfig {
    std::optional<std::uint64_t> seed; // present: one worker on the calling thread
    std::string source;
    io::ParsedTavix spec;
    std::filesystem::path trace_dir;
    std::vector<std::string> observation_names;
    std::vector<std::uint64_t> soft_guard_force;
    std::chrono::nanoseconds metrics_interval{0}; // zero: no live progress
    std::optional<std::chrono::nanoseconds> max_duration;
    std::uint64_t max_samples = 0;
    std::uint64_t max_steps = 0;
    std::uint64_t n_traces = 1;
    std::uint16_t workers = 1;
    bool skip_trace_files = false;
    bool mbt = false;
    bool record_actions = false;
    bool random_steps = false;
    bool track_log = false;
    bool log_all_actions = false;
    bool tolerate_errors = false;
};

struct BestTrace {
    ktf::trace::Trace trace;
    std::uint64_t seed = 0;
};

struct SampleOutcome {
    bool stopped_early = false; // a check failed; the sample's event is "violated"
    bool stop_sampling = false; // this driver runs no further sample
};

struct SampleStart {};
struct SampleFinished {
    Family family;
    std::vector<std::size_t> steps; // recorded states when each family entry first held
    std::vector<evaluator::ActionRecord> log;
    std::uint64_t seed = 0;
    bool violated = false;
};
using SampleEvent = std::variant<SampleStart, SampleFinished>;

} // namespace tavix::engine::simulator
