/*
 * Workers register counters and groups under shared names, and the registry adds up all
 * registrations of a name when it renders a line of JSON. Registration takes no lock here, so it
 * has to be finished before the registry is handed to the reporter thread. That thread then owns
 * the registry and writes a line to stderr at each interval until a write fails or the process
 * ends.
 */
#include "engine/checker/search/metrics.hpp"

#include "common/check.hpp"
#include "engine/io/std_streams.hpp"

#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <thread>

namespace tavix::engine::checker::search {

std::vector<std::uint64_t> Group::values() const {
    std::vector<std::uint64_t> out;
    out.reserve(size());
    for (std::size_t i = 0; i < size(); ++i) out.push_back(get(i));
    return out;
}

namespace {

[[noreturn]] void other_type(const std::string& name) {
    std::fprintf(stderr, "metric %s already registered with other type\n", name.c_str());
    std::abort();
}

} // namespace

Counter Registry::counter(const std::string& name) {
    // An existing entry is left as it is, so a name first used for a group still holds groups and
    // the get_if below yields null.
    auto [it, fresh] = metrics_.try_emplace(name, std::vector<Counter>{});
    auto* list = std::get_if<std::vector<Counter>>(&it->second);
    if (list == nullptr) other_type(name);
    if (fresh) list->reserve(workers_);
    list->emplace_back();
    return list->back();
}

Group Registry::group(const std::string& name, std::size_t len) {
    auto [it, fresh] = metrics_.try_emplace(name, std::vector<Group>{});
    auto* list = std::get_if<std::vector<Group>>(&it->second);
    if (list == nullptr) other_type(name);
    if (fresh) list->reserve(workers_);
    // Equal lengths let line() add the groups slot by slot; the first registration of a name sets
    // the length.
    TAVIX_CHECK_MSG(list->empty() || list->front().size() == len, "group already registered with different length");
    list->emplace_back(len);
    return list->back();
}

std::string Registry::line() const {
    std::string out = "{\"metrics\":{";
    bool first = true;
    for (const auto& [name, entry] : metrics_) {
        if (!first) out += ',';
        first = false;
        out += '"';
        out += name; // registered names are plain words
        out += "\":";
        if (const auto* counters = std::get_if<std::vector<Counter>>(&entry)) {
            std::uint64_t sum = 0;
            for (const Counter& c : *counters) sum += c.get();
            out += std::to_string(sum);
        } else {
            const auto& groups = std::get<std::vector<Group>>(entry);
            const std::size_t len = groups.empty() ? 0 : groups.front().size();
            std::vector<std::uint64_t> sums(len, 0);
            // Sums go slot by slot: groups {1, 2} and {3, 4} under one name print as [4,6].
            for (const Group& g : groups)
                for (std::size_t k = 0; k < len && k < g.size(); ++k) sums[k] += g.get(k);
            out += '[';
            for (std::size_t k = 0; k < len; ++k) {
                if (k != 0) out += ',';
                out += std::to_string(sums[k]);
            }
            out += ']';
        }
    }
    out += "},\"type\":\"metrics\"}";
    return out;
}

namespace {

struct ReporterJob {
    std::unique_ptr<Registry> registry;
    std::chrono::nanoseconds interval;
};

void* run_reporter(void* arg) {
    std::unique_ptr<ReporterJob> job(static_cast<ReporterJob*>(arg));
    for (;;) {
        {
            // The lock covers the line and its newline together, and the scope ends before the
            // sleep so that other writers to stderr aren't held up for a whole interval.
            auto lock = io::lock_stderr();
            if (!io::stderr_output().write(job->registry->line())) {
                std::fprintf(stderr, "unexpected failure while writting to stderr\n");
                return nullptr;
            }
            (void)io::stderr_output().write("\n");
        }
        // sleep_for resumes after interruptions until the whole interval has passed.
        std::this_thread::sleep_for(job->interval);
    }
}

} // namespace

bool spawn_reporter_thread(std::unique_ptr<Registry> registry, std::chrono::nanoseconds interval) {
    auto* job = new ReporterJob{std::move(registry), interval};
    pthread_t thread;
    if (pthread_create(&thread, nullptr, &run_reporter, job) != 0) {
        // No thread took the job, so it is freed here, and the registry with it: the caller
        // doesn't get it back on false.
        delete job;
        return false;
    }
    // From here on job belongs to the thread, which may already have freed it.
    pthread_detach(thread);
    return true;
}

} // namespace tavix::engine::checker::search
