// The counts of the counting build (fast_path_counts.hpp); nothing in any other build.
#include "engine/runtime/fast_path_counts.hpp"

#ifdef TAVIX_FAST_PATH_COUNTS
#include <memory>
#include <mutex>
#include <vector>

namespace tavix::engine::runtime::path_counts {
namespace {

// Every thread's table, kept after its thread ends so that its counts are still added up.
struct Tables {
    std::mutex lock;
    std::vector<std::unique_ptr<Table>> all;
};

Tables& tables() {
    static Tables* t = new Tables; // never destroyed: threads may count until the process ends
    return *t;
}

} // namespace

Table& here() noexcept {
    thread_local Table* mine = [] {
        Tables& t = tables();
        const std::lock_guard held(t.lock);
        t.all.push_back(std::make_unique<Table>());
        return t.all.back().get();
    }();
    return *mine;
}

Table totals() {
    Tables& t = tables();
    const std::lock_guard held(t.lock);
    Table sum{};
    for (const std::unique_ptr<Table>& table : t.all)
        for (std::size_t i = 0; i < sum.size(); ++i) {
            sum[i].served += (*table)[i].served;
            sum[i].fell_back += (*table)[i].fell_back;
        }
    return sum;
}

void reset() {
    Tables& t = tables();
    const std::lock_guard held(t.lock);
    for (const std::unique_ptr<Table>& table : t.all) *table = Table{};
}

} // namespace tavix::engine::runtime::path_counts
#endif
