// The pipeline controller's paced task events: 100 running tasks each updated a thousand
// times a second for 5 s, counting the task-update events that reach the host (per second
// per task) and the CPU time spent per event and per update. And the run log: records
// written per second by 1, 4 and 16 threads at once, each on its own project.
#include "studio/core/context/ctx.hpp"
#include "studio/core/controller/controller.hpp"
#include "studio/core/runlog/runlog.hpp"
#include "testing/fake_host/fake_host.hpp"
#include "testing/temp_dir.hpp"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tavix::studio;
using tavix::json::Json;
using Clock = std::chrono::steady_clock;

// "p3"; built by appending (g++ 12 at -O3 warns falsely on operator+ here).
std::string numbered(const char* prefix, int n) {
    std::string out(prefix);
    out += std::to_string(n);
    return out;
}

// User plus system time of the whole process, so work done on any of its threads counts, while
// time spent asleep adds almost nothing.
double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // Microseconds become a fraction: 2 s and 500,000 us give 2.5.
    auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return secs(usage.ru_utime) + secs(usage.ru_stime);
}

void BM_PacedTaskUpdates(benchmark::State& state) {
    constexpr int kTasks = 100;
    constexpr auto kRun = std::chrono::seconds(5);
    for (auto _ : state) {
        // Declared first, so the directory outlives the host, context and controller created below
        // it.
        tavix::testing::TempDir tmp{"tavix-bench-controller"};
        runlog::set_log_base(tmp / "data");
        auto host = std::make_shared<testing::FakeHost>(tmp / "data");
        Ctx ctx = Ctx::create(host);
        controller::PipelineController book;
        std::vector<std::uint64_t> ids;
        for (int i = 0; i < kTasks; ++i) {
            ids.push_back(book.next_task_id());
            book.register_loop_task(ctx, ids.back(), tmp / "p", std::nullopt, controller::TaskKind::Triage, "t", "#");
        }
        // Events emitted up to this point, while the tasks are being registered, are subtracted
        // later so that only those from the update phase count.
        std::size_t before = 0;
        {
            // The host's mutex guards `emitted` here and in the final count.
            std::lock_guard lock(host->mutex);
            before = host->emitted.size();
        }
        const double cpu0 = cpu_seconds();
        const auto start = Clock::now();
        // An absolute deadline advanced by 1 ms a round: the time a round takes doesn't add to the
        // period, and after a late round the next sleeps return at once until the pace is
        // regained. On schedule, 5 s gives about 5,000 rounds, or 500,000 updates.
        auto tick = start;
        std::uint64_t updates = 0;
        while (Clock::now() - start < kRun) {
            for (auto id : ids) book.set_task_todos(ctx, id, Json::array({updates}));
            updates += ids.size();
            tick += std::chrono::milliseconds(1);
            std::this_thread::sleep_until(tick);
        }
        // Let the last delayed events land.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        const double cpu = cpu_seconds() - cpu0;
        // Includes the settling sleep, so the event rate is taken over about 5.4 s rather than 5.
        const double secs = std::chrono::duration<double>(Clock::now() - start).count();
        std::size_t events = 0;
        {
            std::lock_guard lock(host->mutex);
            events = host->emitted.size() - before;
        }
        state.counters["updates"] = static_cast<double>(updates);
        state.counters["events"] = static_cast<double>(events);
        state.counters["events_per_s_per_task"] = static_cast<double>(events) / secs / kTasks;
        // The floor of 1 keeps the division defined when no event arrived.
        state.counters["cpu_us_per_event"] = cpu * 1e6 / static_cast<double>(std::max<std::size_t>(events, 1));
        state.counters["cpu_us_per_update"] = cpu * 1e6 / static_cast<double>(std::max<std::uint64_t>(updates, 1));
    }
}
// One iteration already lasts over 5 s; real time is used because the loop mostly sleeps.
BENCHMARK(BM_PacedTaskUpdates)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RunlogWriters(benchmark::State& state) {
    const int writers = static_cast<int>(state.range(0));
    constexpr int kRecords = 500;
    double total = 0;
    double secs = 0;
    for (auto _ : state) {
        tavix::testing::TempDir tmp{"tavix-bench-runlog"};
        runlog::Runlog log;
        log.set_log_base(tmp / "data");
        log.set_boot_id("bench");
        std::vector<fs::path> projects;
        for (int w = 0; w < writers; ++w) {
            // Filled completely before any thread starts; the writers then only read it, so it
            // needs no lock.
            projects.push_back(tmp / numbered("p", w));
            fs::create_directories(projects.back());
            log.record_shutdown(); // nothing yet: no line
        }
        // Directory setup is left out of the measured time, but starting and joining the threads
        // is included.
        const auto start = Clock::now();
        std::vector<std::thread> threads;
        // `w` is copied because the loop changes it; the other captures are references, valid
        // because every thread is joined before they go out of scope.
        for (int w = 0; w < writers; ++w)
            threads.emplace_back([&, w] {
                // Names cycle through c0 to c19, so each recurs 25 times in a writer's 500
                // records.
                for (int i = 0; i < kRecords; ++i)
                    log.record_stage_change(projects[w], numbered("c", i % 20), std::nullopt,
                                            static_cast<std::uint64_t>(i), std::string("generate"), "ready");
            });
        for (auto& t : threads) t.join();
        secs += std::chrono::duration<double>(Clock::now() - start).count();
        // With 16 writers, 8,000 records per iteration.
        total += static_cast<double>(writers) * kRecords;
    }
    state.counters["records_per_s"] = total / secs;
}
BENCHMARK(BM_RunlogWriters)->Arg(1)->Arg(4)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
