#pragma once
// Per-worker counters, each alone on its cache line and written only by its own worker, so
// that counting is a plain load and store (no locked add, which waits for the worker's
// outstanding stores on every state), registered by name so that a reporter thread can sum them while the workers
// run and the statistics can be read when they end.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace tavix::engine::checker::search {

struct alignas(64) PaddedCounter {
    std::atomic<std::uint64_t> value{0};
};
static_assert(sizeof(PaddedCounter) == 64);

// One writer per cell: the reporter thread reads it relaxed and may see the count a step late.
[[gnu::always_inline]] inline void bump(std::atomic<std::uint64_t>& cell) noexcept {
    cell.store(cell.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

class Counter {
public:
    Counter() : cell_(std::make_shared<PaddedCounter>()) {}
    [[gnu::always_inline]] void add() const noexcept { bump(cell_->value); }
    // `n` at once (a search that counts in batches).
    void add(std::uint64_t n) const noexcept {
        cell_->value.store(cell_->value.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
    }
    std::uint64_t get() const noexcept { return cell_->value.load(std::memory_order_relaxed); }

private:
    std::shared_ptr<PaddedCounter> cell_;
};

class Group {
public:
    explicit Group(std::size_t len = 0) : cells_(std::make_shared<std::vector<PaddedCounter>>(len)) {}
    void add(std::size_t i) const noexcept { bump((*cells_)[i].value); }
    std::uint64_t get(std::size_t i) const noexcept { return (*cells_)[i].value.load(std::memory_order_relaxed); }
    std::size_t size() const noexcept { return cells_->size(); }
    std::vector<std::uint64_t> values() const;

private:
    std::shared_ptr<std::vector<PaddedCounter>> cells_;
};

class Registry {
public:
    explicit Registry(std::uint16_t workers) : workers_(workers) {}

    // Registering a name under the other kind, or a group of another length, is a
    // programming error and stops the process.
    Counter counter(const std::string& name);
    Group group(const std::string& name, std::size_t len);

    // {"metrics":{...sums by name...},"type":"metrics"}, keys ascending.
    std::string line() const;

private:
    using Entry = std::variant<std::vector<Counter>, std::vector<Group>>;
    std::map<std::string, Entry> metrics_;
    std::uint16_t workers_;
};

// Starts the detached reporter: a line on standard error at once and after every interval,
// until the process ends. False when the thread cannot be started.
bool spawn_reporter_thread(std::unique_ptr<Registry> registry, std::chrono::nanoseconds interval);

} // namespace tavix::engine::checker::search
