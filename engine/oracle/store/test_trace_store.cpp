/*
 * Keeps the runs in one vector and refers to open ones by their position in it, so whatever
 * removes a run must also correct those positions. Steps reach a run through the open map;
 * completing takes the name out of the map but leaves the run in the vector. Numbers come from a
 * separate counter per name that only grows. Public operations take the lock themselves, and the
 * helpers that work on the inner state expect it to be held already.
 */
#include "engine/oracle/store/test_trace_store.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tavix::engine::oracle::store {

std::optional<std::size_t> StoreInner::open_or_create(const std::string& test_name) {
    if (auto it = open.find(test_name); it != open.end()) return it->second;
    // A name seen for the first time starts at 1. The reference lets the increment below update
    // the map entry directly.
    auto& next = next_number.try_emplace(test_name, 1).first->second;
    if (next > kLastRunNumber) return std::nullopt;
    const auto number = static_cast<std::uint32_t>(next);
    // The counter is 64 bits wide, so after handing out 4294967294 it rests at 4294967295 and the
    // check above refuses every later run.
    next += 1;
    runs.push_back(TestRun{test_name, {}, {}, number, false});
    const std::size_t position = runs.size() - 1;
    open.emplace(test_name, position);
    return position;
}

TestTraceStore::TestTraceStore()
    : inner_(std::make_shared<Guarded<StoreInner>>("test-trace store", PoisonPolicy::Abort)) {}

// The run is opened before the scopes are looked at, so a refused step also creates a run when
// none is open.
Result<bool> TestTraceStore::append_step(const std::string& test_name, LoggedStep step) {
    auto inner = inner_->lock();
    const auto position = inner->open_or_create(test_name);
    if (!position) return fail(fmt::format(fmt::runtime(kRunNumbersUsedUp), test_name));
    TestRun& run = inner->runs[*position];
    if (!step.scopes.empty()) {
        run.steps.push_back(std::move(step));
        return false;
    }
    run.unscoped.count += 1;
    // Repeated action names raise the count but are listed once; the linear search keeps them in
    // first-seen order.
    if (std::find(run.unscoped.actions.begin(), run.unscoped.actions.end(), step.action) == run.unscoped.actions.end())
        run.unscoped.actions.push_back(std::move(step.action));
    return true;
}

Result<RunId> TestTraceStore::complete_open_run(const std::string& test_name) {
    auto inner = inner_->lock();
    std::size_t position = 0;
    if (auto it = inner->open.find(test_name); it != inner->open.end()) {
        position = it->second;
        inner->open.erase(it);
    } else {
        const auto created = inner->open_or_create(test_name);
        if (!created) return fail(fmt::format(fmt::runtime(kRunNumbersUsedUp), test_name));
        position = *created;
        // open_or_create has just registered the name as open, so it must be taken out again or
        // later steps would land in the completed run.
        inner->open.erase(test_name);
    }
    TestRun& run = inner->runs[position];
    run.completed = true;
    return RunId{run.test_name, run.run};
}

void TestTraceStore::discard_open_run(const std::string& test_name) {
    auto inner = inner_->lock();
    const auto it = inner->open.find(test_name);
    if (it == inner->open.end()) return;
    const std::size_t position = it->second;
    inner->open.erase(it);
    // The run's number is not returned to the counter, so the next run of this name gets a higher
    // one.
    inner->runs.erase(inner->runs.begin() + static_cast<std::ptrdiff_t>(position));
    // Erasing shifts later runs down by one. With open runs at 0 and 2, discarding the one at 0
    // turns 2 into 1; left at 2, it would point at the wrong run or past the end.
    for (auto& [name, p] : inner->open)
        if (p > position) p -= 1;
}

void TestTraceStore::complete_all_open() {
    auto inner = inner_->lock();
    for (const auto& [name, position] : inner->open) inner->runs[position].completed = true;
    inner->open.clear();
}

std::vector<TestRunSnapshot> TestTraceStore::runs() const {
    auto inner = inner_->lock();
    std::vector<TestRunSnapshot> out;
    out.reserve(inner->runs.size());
    for (const TestRun& run : inner->runs) {
        std::optional<UnscopedEvents> unscoped;
        if (run.unscoped.count != 0) unscoped = run.unscoped;
        out.push_back(TestRunSnapshot{run.test_name, run.run, run.steps, std::move(unscoped), run.completed});
    }
    return out;
}

std::size_t TestTraceStore::run_count() const {
    // The temporary lock lives until the end of the full expression, so the size is read under it.
    return inner_->lock()->runs.size();
}

void TestTraceStore::for_each_run(const std::function<void(const TestRun&)>& visit) const {
    auto inner = inner_->lock();
    for (const TestRun& run : inner->runs) visit(run);
}

namespace {
// The pointer leads into the vector, so callers copy what they need before releasing the lock.
const TestRun* find_run(const StoreInner& inner, const RunId& id) {
    for (const TestRun& run : inner.runs)
        if (run.run == id.run && run.test_name == id.test_name) return &run;
    return nullptr;
}
} // namespace

std::optional<std::vector<LoggedStep>> TestTraceStore::trace_of_run(const RunId& id) const {
    auto inner = inner_->lock();
    const TestRun* run = find_run(*inner, id);
    if (run == nullptr) return std::nullopt;
    return run->steps;
}

std::optional<UnscopedEvents> TestTraceStore::unscoped_of_run(const RunId& id) const {
    auto inner = inner_->lock();
    const TestRun* run = find_run(*inner, id);
    if (run == nullptr || run->unscoped.count == 0) return std::nullopt;
    return run->unscoped;
}

Status TestTraceStore::seed_run(const std::string& test_name, std::uint32_t run, std::vector<LoggedStep> steps,
                                std::optional<UnscopedEvents> unscoped) {
    // Checked before anything is touched, so a refused seed leaves both the runs and the counter
    // as they were.
    if (run > kLastRunNumber) return fail(fmt::format(fmt::runtime(kSeedRunTooLarge), test_name, run));
    auto inner = inner_->lock();
    auto& next = inner->next_number.try_emplace(test_name, 1).first->second;
    // Seeding run 3 of a new name moves the counter from 1 to 4; seeding run 1 when it is at 5
    // leaves it at 5. The sum is done in 64 bits.
    next = std::max<std::uint64_t>(next, std::uint64_t{run} + 1);
    TestRun seeded{test_name, std::move(steps), unscoped ? std::move(*unscoped) : UnscopedEvents{}, run, true};
    for (TestRun& existing : inner->runs) {
        if (existing.run == run && existing.test_name == test_name) {
            // Overwriting in place keeps the creation order and the positions held in the open
            // map.
            existing = std::move(seeded);
            return {};
        }
    }
    inner->runs.push_back(std::move(seeded));
    return {};
}

} // namespace tavix::engine::oracle::store
