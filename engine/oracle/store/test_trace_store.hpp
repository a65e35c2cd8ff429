#pragma once
// The daemon's store of what instrumented tests logged, kept in memory for the daemon's life:
// per test name a sequence of numbered runs (one per attempt), each a list of logged steps and
// a count of the steps refused for naming no scope. The HTTP handlers, the eager-check
// workers and validation share it through copies of one handle; one lock guards everything
// and each operation holds it for its own duration only. Results are deep copies.
//
// Run numbers: a test's runs are numbered 1, 2, 3, ... in the order they are opened, and a
// number once given out is never given again (also when its run is discarded). The largest
// number is `kLastRunNumber`: a run of that number is never seeded or opened, so the next
// number always fits and no number is handed out twice. A test whose numbers are used up
// has its new runs refused with `kRunNumbersUsedUp`.
#include "common/expected.hpp"
#include "common/guarded.hpp"
#include "engine/oracle/store/logged_step.hpp"
#include "engine/oracle/store/run_id.hpp"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavix::engine::oracle::store {

// One below the 32-bit maximum, so that "the number after the last one" still fits.
inline constexpr std::uint32_t kLastRunNumber = std::numeric_limits<std::uint32_t>::max() - 1;

// Refusal texts, "{}" the test name.
inline constexpr std::string_view kRunNumbersUsedUp = "test '{}' has used up its run numbers (the last is 4294967294)";
inline constexpr std::string_view kSeedRunTooLarge =
    "test '{}' (run {}): run number is beyond the last run number 4294967294";

struct TestRun {
    std::string test_name;
    std::vector<LoggedStep> steps;
    UnscopedEvents unscoped;
    std::uint32_t run = 1;
    bool completed = false;
};

struct TestRunSnapshot {
    std::string test_name;
    std::uint32_t run = 1;
    std::vector<LoggedStep> steps;
    std::optional<UnscopedEvents> unscoped; // present exactly when its count is not 0
    bool completed = false;

    RunId id() const { return RunId{test_name, run}; }
};

struct StoreInner {
    std::vector<TestRun> runs;                                  // creation order
    std::unordered_map<std::string, std::size_t> open;          // test name -> position of its open run
    std::unordered_map<std::string, std::uint64_t> next_number; // absent counts as 1

    // The open run of the name, created when missing; none when the name's numbers are used up.
    std::optional<std::size_t> open_or_create(const std::string& test_name);
};

class TestTraceStore {
public:
    TestTraceStore();

    // Opens a run for the name if none is open and stores the step; a step with no scopes is
    // counted as unscoped instead and the answer is true ("refused"). Fails only when a run
    // must be opened and the test's run numbers are used up.
    [[nodiscard]] Result<bool> append_step(const std::string& test_name, LoggedStep step);
    // Closes the name's open run (an empty one is created first when none is open).
    [[nodiscard]] Result<RunId> complete_open_run(const std::string& test_name);
    // Removes the name's open run with its steps; nothing when none is open.
    void discard_open_run(const std::string& test_name);
    void complete_all_open();
    std::vector<TestRunSnapshot> runs() const;
    std::size_t run_count() const;
    // Reads every run in creation order under the store's lock, without copying: for reads
    // over the whole store that keep only a summary. `visit` must not call into the store.
    void for_each_run(const std::function<void(const TestRun&)>& visit) const;
    std::optional<std::vector<LoggedStep>> trace_of_run(const RunId& id) const;
    // None also when the run's unscoped count is 0.
    std::optional<UnscopedEvents> unscoped_of_run(const RunId& id) const;
    // Puts a completed run into the store, replacing one with the same id in place. Refuses a
    // run number beyond `kLastRunNumber`.
    [[nodiscard]] Status seed_run(const std::string& test_name, std::uint32_t run, std::vector<LoggedStep> steps,
                                  std::optional<UnscopedEvents> unscoped);

private:
    std::shared_ptr<Guarded<StoreInner>> inner_;
};

} // namespace tavix::engine::oracle::store
