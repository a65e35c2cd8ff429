// The differential audit over many random models (testing/differential/audit.hpp): each seed's
// model is checked the reference way (fast paths off, slot tier off, 1 worker) and then the
// same way on more workers, with the fast paths on and with the slot tier on (its whole
// pre-pass and a short one), on each worker count; every mismatch is printed with its seed, the model as text and IR
// JSON, and the smallest reduction found that still mismatches. bench/tier_audit builds and runs it.
//   tier_audit_run [--first S] [--count N] [--workers 1,2,8] [--ways general,fast,tier,widening,split]
//                  [--states N] [--shrink TRIES] [--seed S | --text FILE] [--keep DIR] [--no-intervals]
//                  [--no-unassigned] [--verbose] [--coverage] [--progress FILE]
// --seed audits that one seed and prints its model whatever the outcome; --text FILE (again for
// more) the model of FILE, in the form the reports print (testing/differential/found/ holds the
// mismatches found so far); with --keep DIR one model's ways are each checked once more and their
// trace files kept in DIR/<n>; --progress FILE holds the seed being checked (bench/tier_audit
// goes on past a model that crashes the checker from the seed after it). Exits 1 when a model
// mismatched, 2 when the reference could not check one (a fault of the generator).
#include "testing/differential/audit.hpp"
#include "testing/random_models/reader.hpp"
#include "testing/random_models/syntax.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tavix::testing;
using Clock = std::chrono::steady_clock;

std::vector<std::string> split_list(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty()) out.push_back(item);
    return out;
}

int usage(const char* why) {
    std::cerr
        << "tier_audit_run: " << why
        << "\nusage: tier_audit_run [--first S] [--count N] [--workers 1,2,8] [--ways general,fast,tier,widening,split]"
           " [--states N] [--shrink TRIES] [--seed S | --text FILE] [--keep DIR] [--no-intervals] [--verbose] "
           "[--coverage] [--progress FILE]\n";
    return 64;
}

// Prints the seed of a model that runs far longer than a small model should, so that a model
// that does not end names itself.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds patience) : patience_(patience), thread_([this] { watch(); }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void start(std::uint64_t seed) {
        std::lock_guard lock(mutex_);
        seed_ = seed;
        since_ = Clock::now();
        told_ = false;
    }

private:
    void watch() {
        std::unique_lock lock(mutex_);
        while (!done_) {
            wake_.wait_for(lock, std::chrono::seconds(5));
            if (!done_ && !told_ && Clock::now() - since_ > patience_) {
                std::cerr << "seed " << seed_ << " still checking after " << patience_.count() << " s\n";
                told_ = true;
            }
        }
    }
    std::chrono::seconds patience_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    bool told_ = false;
    std::uint64_t seed_ = 0;
    Clock::time_point since_ = Clock::now();
    std::thread thread_;
};

} // namespace

int main(int argc, char** argv) {
    differential::AuditOptions options;
    std::uint64_t first = 1;
    std::uint64_t count = 1000;
    int shrink = 300;
    bool verbose = false;
    bool coverage = false;
    bool one = false;
    std::string keep;
    std::string progress;
    std::vector<std::string> text_files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) return "";
            return argv[++i];
        };
        if (arg == "--first") {
            first = std::strtoull(value().c_str(), nullptr, 10);
        } else if (arg == "--count") {
            count = std::strtoull(value().c_str(), nullptr, 10);
        } else if (arg == "--seed") {
            first = std::strtoull(value().c_str(), nullptr, 10);
            count = 1;
            one = true;
        } else if (arg == "--workers") {
            options.workers.clear();
            for (const std::string& w : split_list(value())) {
                const unsigned long n = std::strtoul(w.c_str(), nullptr, 10);
                if (n == 0 || n > 64) return usage("workers are 1 to 64");
                options.workers.push_back(static_cast<std::uint16_t>(n));
            }
        } else if (arg == "--ways") {
            options.general = options.fast_paths = options.slot_tier = options.widening = options.split = false;
            for (const std::string& w : split_list(value())) {
                if (w == "general")
                    options.general = true;
                else if (w == "fast")
                    options.fast_paths = true;
                else if (w == "tier")
                    options.slot_tier = true;
                else if (w == "widening")
                    options.widening = true;
                else if (w == "split")
                    options.split = true;
                else
                    return usage("ways are general, fast, tier, widening and split");
            }
        } else if (arg == "--states") {
            options.model.states = std::strtod(value().c_str(), nullptr);
        } else if (arg == "--shrink") {
            shrink = std::atoi(value().c_str());
        } else if (arg == "--text") {
            text_files.push_back(value());
        } else if (arg == "--keep") {
            keep = value();
        } else if (arg == "--no-intervals") {
            options.model.intervals = false;
        } else if (arg == "--no-unassigned") {
            options.model.unassigned = false;
        } else if (arg == "--progress") {
            progress = value();
        } else if (arg == "--verbose") {
            verbose = true;
        } else if (arg == "--coverage") {
            coverage = true;
        } else {
            return usage("unknown argument");
        }
    }

    // Models given as text, audited in place of generated ones (their seed from their module name).
    std::vector<random_models::Generated> given;
    for (const std::string& file : text_files) {
        std::ifstream in(file);
        std::stringstream all;
        all << in.rdbuf();
        if (!in) return usage(("cannot read " + file).c_str());
        auto m = random_models::read_model(all.str());
        if (!m) return usage((file + ": " + m.error()).c_str());
        given.push_back(random_models::Generated{std::move(*m), {}, 0, 0});
    }
    if (!given.empty()) {
        first = 0;
        count = given.size();
        one = given.size() == 1;
    }

    Watchdog watchdog(std::chrono::seconds(120));
    const Clock::time_point began = Clock::now();
    std::vector<std::uint64_t> visited;
    std::uint64_t with_errors = 0, with_violations = 0, observed = 0, faults = 0, mismatched = 0;
    std::map<std::string, std::uint64_t> by_way;
    std::map<std::string, std::size_t> operators;
    for (std::uint64_t seed = first; seed < first + count; ++seed) {
        watchdog.start(seed);
        // Named before it is checked, so that a model that crashes the checker names itself (and
        // with --seed shows itself).
        if (verbose || one) std::cout << "# seed " << seed << std::endl;
        if (!progress.empty()) std::ofstream(progress, std::ios::trunc) << seed << "\n" << std::flush;
        if (one && given.empty())
            std::cout << random_models::text(random_models::generate(seed, options.model).model) << std::flush;
        const Clock::time_point at = Clock::now();
        const differential::Audit a =
            given.empty() ? differential::audit(seed, options) : differential::audit(given[seed - first], options);
        if (!given.empty()) std::cout << "# " << text_files[seed - first] << "\n";
        const auto& ref = a.reference;
        if (coverage)
            for (const auto& [op, n] : random_models::operators(a.generated.model)) operators[op] += n;
        if (!ref.failure.empty()) {
            ++faults;
            std::cout << "seed " << seed << ": the reference did not check: " << ref.failure << "\n"
                      << random_models::text(a.generated.model) << std::flush;
            continue;
        }
        visited.push_back(ref.stats.states_visited);
        if (ref.stats.errors_found > 0) ++with_errors;
        for (std::uint64_t n : ref.stats.invariants_counts)
            if (n > 0) {
                ++with_violations;
                break;
            }
        for (std::uint64_t n : ref.stats.observations_counts)
            if (n > 0) {
                ++observed;
                break;
            }
        if (verbose || one) {
            std::cout << "seed " << seed << ": " << ref.stats.states_visited << " states, " << ref.findings.size()
                      << " findings, "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - at).count() << " ms\n";
            for (const auto& [file, finding] : ref.findings) std::cout << "  " << file << " " << finding << "\n";
            std::cout << std::flush;
        }
        if (one && !keep.empty()) {
            // Each way's check again, its trace files kept in a folder of its own.
            const auto spec = differential::parsed(random_models::build(a.generated.model));
            std::vector<differential::Way> all{differential::reference_way()};
            for (const differential::Way& w : differential::ways(options, seed)) all.push_back(w);
            for (std::size_t i = 0; i < all.size(); ++i) {
                const std::string dir = keep + "/" + std::to_string(i);
                differential::check(spec, all[i], dir);
                std::cout << dir << ": " << differential::describe(all[i]) << "\n";
            }
        }
        if (one && a.mismatches.empty()) {
            if (!given.empty()) std::cout << random_models::text(a.generated.model);
            std::cout << "IR: " << random_models::build(a.generated.model).json() << "\n";
        }
        if (!a.mismatches.empty()) {
            ++mismatched;
            for (const differential::Mismatch& m : a.mismatches) ++by_way[differential::describe(m.way)];
            std::cout << differential::report(a, shrink) << std::flush;
        }
    }

    std::sort(visited.begin(), visited.end());
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    std::uint64_t total = 0;
    for (std::uint64_t v : visited) total += v;
    std::cout << "models " << count << " (seeds " << first << "-" << first + count - 1 << "), workers";
    for (std::uint16_t w : options.workers) std::cout << " " << w;
    std::cout << ", " << seconds << " s\n";
    if (!visited.empty()) {
        std::cout << "states visited: min " << visited.front() << ", median " << visited[visited.size() / 2]
                  << ", 90th " << visited[visited.size() * 9 / 10] << ", max " << visited.back() << ", total " << total
                  << "\n";
    }
    std::cout << "with errors " << with_errors << ", with violations " << with_violations << ", observed " << observed
              << ", reference failures " << faults << "\n";
    if (coverage) {
        std::cout << "operators:";
        for (const auto& [op, n] : operators) std::cout << " " << op << "=" << n;
        std::cout << "\n";
    }
    std::cout << "mismatched models " << mismatched << "\n";
    for (const auto& [way, n] : by_way) std::cout << "  " << way << ": " << n << "\n";
    if (mismatched > 0) return 1;
    return faults > 0 ? 2 : 0;
}
