#pragma once
// One worker of the depth-first model check: its own environment and compiled copy of the
// specification, two evidence files, and the search loop that evaluates init and step with a
// backtracking picker and runs every new state through the state checks.
#include "engine/checker/error.hpp"
#include "engine/checker/fpset/table.hpp"
#include "engine/checker/search/metrics.hpp"
#include "engine/checker/search/model_check.hpp"
#include "engine/checker/search/statistics.hpp"
#include "engine/checker/search/steal.hpp"
#include "engine/checker/search/undo_codes.hpp"
#include "engine/checker/store/store.hpp"
#include "engine/io/parsed_tavix.hpp"
#include "engine/native/cache.hpp"

#include <filesystem>
#include <memory>

namespace tavix::engine::checker::search {

struct Metrics {
    Counter states;
    Counter visited;
    Group invariants;
    Group observations;
    Counter errors;

    Statistics statistics() const;
};

struct WorkerOutput {
    store::Store errors;
    store::Store violations;
    Statistics statistics;
};

struct WorkerInputs {
    std::uint16_t index = 0;
    std::filesystem::path dir; // the run's work directory, where its files are named by `index`
    io::ParsedTavix parsed;
    Metrics metrics;
    Shared* shared = nullptr;
    fpset::HashTable* table = nullptr;
    std::size_t undo_codes = UndoCodes::kCapacity;        // the capacity of its undo codes' table
    bool split_at_every_successor = false;                // ModelCheckConfig's test hook
    bool slot_tier = true;                                // ModelCheckConfig's
    std::size_t slot_pre_pass = 0;                        // ModelCheckConfig's
    CheckParts slot_check_parts = CheckParts::Tried;      // ModelCheckConfig's
    LateAnswers slot_late_answers = LateAnswers::Weighed; // ModelCheckConfig's
    std::shared_ptr<native::NativeCache> native;          // the run's, with ModelCheckConfig's native_code
    // ModelCheckConfig's
    std::atomic<std::uint64_t>* slot_words_held = nullptr;
};

// Runs the worker to its end; its inbox is closed on every path.
[[nodiscard]] Outcome<WorkerOutput> run_worker(WorkerInputs inputs);

} // namespace tavix::engine::checker::search
