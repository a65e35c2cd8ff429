#pragma once
// Model-based testing: one test definition of a specification executed once per sample with
// random choices, its states watched for the tracked observations, the best traces per track
// family kept and written as "<test>_family_<label>__<i>.ktf.json". Sampling ends at the
// first failing sample, at the first passing one that made no random choice, or after
// max_samples.
#include "engine/checker/error.hpp"
#include "engine/io/parsed_tavix.hpp"
#include "engine/ir/records.hpp"
#include "engine/ir/tavix_error.hpp"
#include "engine/ktf/output.hpp"
#include "engine/simulator/sim_worker.hpp"
#include "engine/trace/trace_statistics.hpp"
#include "engine/trace/verbosity.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavix::engine::tester {

struct TestConfig {
    std::optional<std::uint64_t> seed;
    ir::LookupDefinition test_def;
    std::string source;
    io::ParsedTavix spec;
    std::string test_name;
    std::filesystem::path output_dir;
    std::chrono::nanoseconds metrics_interval{0};
    std::uint64_t max_samples = 0;
    std::uint64_t n_traces = 1;
    trace::Verbosity verbosity;
};

struct TestStatistics {
    std::string test_name;
    bool failed = false;
    std::uint64_t samples_run = 0;
    std::optional<std::uint64_t> failing_seed;
    std::vector<ir::TavixError> errors;
    std::vector<simulator::TrackCount> families;
    std::vector<std::uint64_t> observations_counts;
    trace::TraceStatistics trace_statistics;
};

// `progress` stands in for standard error (tests).
[[nodiscard]] checker::Outcome<TestStatistics> test(TestConfig config, ktf::Output* progress = nullptr);

// Letters and digits of any script and "-" stay; every other character becomes "_".
std::string sanitize_test_name(std::string_view name);

// {"type":"done","statistics":{...}}, compact.
std::string test_done_json(const TestStatistics& statistics);

} // namespace tavix::engine::tester
