#pragma once
// The run's timeline, for finding where a parallel run's wall time goes: when TAVIX_TIMELINE is
// set in the environment, each worker marks when it started, compiled, took its layout, began
// and ended its units and how long it waited for work, and the driver prints the marks on
// standard error once the workers' results are in ("joined": each thread may still be giving
// its memory back, and is joined after the print; milliseconds from the model check's start; the
// origin's CLOCK_MONOTONIC reading beside them, to place the run in the process's life), and a
// last line once the threads are joined. Without the variable nothing is marked.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace tavix::engine::checker::search {

struct WorkerMarks {
    std::int64_t started = 0;    // the thread's entry
    std::int64_t compiled = 0;   // today's closures compiled
    std::int64_t ready = 0;      // its search built, before its first unit or request
    std::int64_t first_unit = 0; // its first unit begun
    std::int64_t posted = 0;     // the layout it learnt posted for the others (the first worker)
    std::int64_t layout = 0;     // its slot layout taken and its slot programs compiled
    std::int64_t last_end = 0;   // its last unit ended
    std::int64_t finished = 0;   // the thread's exit
    std::int64_t waited = 0;     // nanoseconds between units, asking for work
    std::uint32_t units = 0;
    std::uint32_t refusals = 0;
};

class Timeline {
public:
    explicit Timeline(std::size_t workers) : origin_(now()), workers_(workers) {}

    static std::int64_t now() noexcept {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    WorkerMarks& worker(std::size_t i) noexcept { return workers_[i]; }
    void mark_spawned() noexcept { spawned_ = now(); }
    void mark_joined() noexcept { joined_ = now(); }
    void mark_reset() noexcept { reset_ = now(); }
    void mark_reported() noexcept { reported_ = now(); }

    void print(std::FILE* out) const {
        const auto ms = [&](std::int64_t t) { return t == 0 ? -1.0 : static_cast<double>(t - origin_) / 1e6; };
        std::fprintf(out,
                     "timeline origin %lld spawned %.2f joined %.2f set-freed %.2f reported %.2f "
                     "work-dir-removed %.2f\n",
                     static_cast<long long>(origin_), ms(spawned_), ms(joined_), ms(reset_), ms(reported_), ms(now()));
        for (std::size_t i = 0; i < workers_.size(); ++i) {
            const WorkerMarks& w = workers_[i];
            std::fprintf(out,
                         "timeline worker %zu started %.2f compiled %.2f ready %.2f first-unit %.2f posted %.2f "
                         "layout %.2f last-end %.2f finished %.2f waited %.2f units %u refusals %u\n",
                         i, ms(w.started), ms(w.compiled), ms(w.ready), ms(w.first_unit), ms(w.posted), ms(w.layout),
                         ms(w.last_end), ms(w.finished), static_cast<double>(w.waited) / 1e6, w.units, w.refusals);
        }
    }

    // After the threads are joined, each having given its memory back: the end of what the run
    // leaves to the process's exit, with the memory still resident then (kB, /proc/self/status),
    // which the exit unmaps.
    void print_threads_joined(std::FILE* out) const {
        const double at = static_cast<double>(now() - origin_) / 1e6;
        long anon = -1;
        long file = -1;
        if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, status) != nullptr) {
                (void)std::sscanf(line, "RssAnon: %ld", &anon);
                (void)std::sscanf(line, "RssFile: %ld", &file);
            }
            std::fclose(status);
        }
        std::fprintf(out, "timeline threads-joined %.2f rss-anon-kb %ld rss-file-kb %ld\n", at, anon, file);
    }

private:
    std::int64_t origin_;
    std::int64_t spawned_ = 0;
    std::int64_t joined_ = 0;
    std::int64_t reset_ = 0;
    std::int64_t reported_ = 0;
    std::vector<WorkerMarks> workers_; // each written by its worker alone, read once they are joined
};

} // namespace tavix::engine::checker::search
