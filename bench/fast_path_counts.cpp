// How often each fast path served and fell back (engine/runtime/fast_path_counts.hpp), from the
// counting build only (bench/fast_path_counts configures it in a build folder of its own):
//
//   fast_path_counts <subcommand> [--answer FILE] < record.json
//       runs the engine's subcommand (model-check, simulate-from-stdin, ...) on the record, its
//       answer to FILE (else dropped), then prints each path's counts: switch, family, served,
//       fell back, in the table's order
//   fast_path_counts --served [--write FILE]
//       searches every model of the checker's tests (engine/checker/tests/models/all.hpp) with
//       every path on, on 1 worker, and prints (or writes to FILE) the table of the models each
//       path served on, the smallest three first: the table FastPaths.EachPathOffChecksAsAllOn
//       reads (engine/checker/tests/testdata/fast_paths_served.txt)
#include "engine/runtime/fast_path_counts.hpp"
#include "engine/checker/search/model_check.hpp"
#include "engine/checker/tests/models/all.hpp"
#include "engine/cli/engine_main.hpp"
#include "engine/runtime/fast_paths.hpp"

#include "common/atomic_file.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifndef TAVIX_FAST_PATH_COUNTS
#error "fast_path_counts counts only in a build configured with TAVIX_FAST_PATH_COUNTS (bench/fast_path_counts)"
#endif

namespace {

namespace runtime = tavix::engine::runtime;
namespace counts = tavix::engine::runtime::path_counts;
namespace search = tavix::engine::checker::search;
namespace fs = std::filesystem;

std::string_view family_name(runtime::PathFamily f) {
    return runtime::kPathFamilies[static_cast<std::size_t>(f)].name;
}

void print_counts(const counts::Table& table) {
    std::printf("%-26s %-22s %14s %14s\n", "switch", "family", "served", "fell back");
    for (const runtime::PathRow& row : runtime::kPathRows) {
        const counts::Counts& c = table[static_cast<std::size_t>(row.path)];
        std::printf("%-26.*s %-22.*s %14llu %14llu\n", static_cast<int>(row.name.size()), row.name.data(),
                    static_cast<int>(family_name(row.family).size()), family_name(row.family).data(),
                    static_cast<unsigned long long>(c.served), static_cast<unsigned long long>(c.fell_back));
    }
}

// The engine's own subcommand on standard input; its answer (standard output) to `answer`.
int run_subcommand(std::string_view subcommand, const char* answer) {
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    const int to = ::open(answer != nullptr ? answer : "/dev/null", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (saved < 0 || to < 0) {
        std::fprintf(stderr, "fast_path_counts: cannot open %s\n", answer != nullptr ? answer : "/dev/null");
        return 2;
    }
    ::dup2(to, STDOUT_FILENO);
    ::close(to);
    counts::reset();
    const std::string_view args[] = {"tavix-engine", subcommand};
    const int status = tavix::engine::engine_main(args);
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    print_counts(counts::totals());
    return status;
}

// The fewest states a model searches for its path's check to count first.
constexpr std::uint64_t kFewest = 10;

// Every model of the checker's tests, all paths on, 1 worker: which paths served on which.
int served_table(const char* write) {
    using tavix::engine::checker::testing_models::all_models;
    using tavix::engine::checker::testing_models::Model;
    std::map<std::string_view, std::vector<const Model*>> served;
    const fs::path out = fs::temp_directory_path() / fmt::format("fast_path_counts.{}", ::getpid());
    for (const Model& model : all_models()) {
        fs::remove_all(out);
        fs::create_directories(out);
        search::ModelCheckConfig c;
        c.source = "model.tvx";
        c.parsed = model.spec();
        c.output_dir = out;
        c.workers = 1;
        c.undo_codes = tavix::engine::checker::testing_models::kUndoCodes;
        // The general search's paths, which FastPaths.EachPathOffChecksAsAllOn turns off one by one.
        c.slot_tier = false;
        counts::reset();
        auto stats = search::model_check(std::move(c));
        if (!stats) {
            std::fprintf(stderr, "fast_path_counts: %s: %s\n", model.name, stats.error().text().c_str());
            return 1;
        }
        const counts::Table t = counts::totals();
        for (const runtime::PathRow& row : runtime::kPathRows)
            if (t[static_cast<std::size_t>(row.path)].served != 0) served[row.name].push_back(&model);
    }
    fs::remove_all(out);
    std::string text =
        "# The models of engine/checker/tests/models/all.hpp each fast path served on (every path on, 1\n"
        "# worker), the three of fewest states (of ten at least) first: written by `bench/fast_path_counts "
        "--write-served`\n"
        "# from the counting build's counts, read by FastPaths.EachPathOffChecksAsAllOn. A path listed\n"
        "# with no model fails that test; give it a model of its shape in all.hpp.\n";
    std::vector<std::string_view> none;
    for (const runtime::PathRow& row : runtime::kPathRows) {
        std::vector<const Model*>& on = served[row.name];
        // The smallest of those that search a few states at least (one of none checks little).
        std::stable_sort(on.begin(), on.end(), [](const Model* a, const Model* b) {
            return std::pair(a->visited < kFewest, a->visited) < std::pair(b->visited < kFewest, b->visited);
        });
        if (on.size() > 3) on.resize(3);
        if (on.empty()) none.push_back(row.name);
        text += fmt::format("{}:", row.name);
        for (std::size_t i = 0; i < on.size(); ++i) text += fmt::format("{}{}", i == 0 ? " " : " | ", on[i]->name);
        text += '\n';
    }
    if (write == nullptr) {
        std::fputs(text.c_str(), stdout);
    } else if (auto written = tavix::write_file_atomic(write, text); !written) {
        std::fprintf(stderr, "fast_path_counts: %s\n", written.error().c_str());
        return 1;
    }
    for (std::string_view n : none)
        std::fprintf(stderr, "fast_path_counts: no model served %.*s\n", static_cast<int>(n.size()), n.data());
    return none.empty() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "--served") {
        if (args.size() == 3 && args[1] == "--write") return served_table(argv[3]);
        if (args.size() == 1) return served_table(nullptr);
    } else if (args.size() == 1 && !args[0].starts_with("-")) {
        return run_subcommand(args[0], nullptr);
    } else if (args.size() == 3 && args[1] == "--answer") {
        return run_subcommand(args[0], argv[3]);
    }
    std::fputs("usage: fast_path_counts <subcommand> [--answer FILE] < record.json\n"
               "       fast_path_counts --served [--write FILE]\n",
               stderr);
    return 2;
}
