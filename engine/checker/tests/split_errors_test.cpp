// An evaluation error in a state's step abandons the rest of that step, whichever worker holds
// it: with work split off at every successor where some can be (the search's test hook), any
// number of workers gives one worker's answer, errors and all.
#include "engine/checker/search/model_check.hpp"

#include "engine/checker/tests/models/records_set_again.hpp"
#include "engine/checker/tests/models/slot_choices.hpp"
#include "engine/checker/tests/models/step_errors.hpp"
#include "engine/io/model_check_records.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavix::engine::checker::search {
namespace {

namespace fs = std::filesystem;
using testing_models::B;
using testing_models::RecordsSetAgain;
using testing_models::SlotChoices;
using testing_models::StepErrors;
using ErrorShape = tavix::testing::models::ErrorShape;

struct Answer {
    std::string stats; // the command's answer
    // Per trace file: its status, invariant, occurrences and error.
    std::map<std::string, std::string> findings;
};

Answer check(const io::ParsedTavix& spec, std::uint16_t workers, bool split_everywhere, bool slot_tier = false) {
    tavix::testing::TempDir out;
    ModelCheckConfig c;
    c.source = "model.tvx";
    c.parsed = spec.deep_copy();
    c.output_dir = out.path();
    c.workers = workers;
    c.split_at_every_successor = split_everywhere;
    c.slot_tier = slot_tier;
    auto stats = model_check(std::move(c));
    Answer a;
    if (!stats.has_value()) {
        ADD_FAILURE() << stats.error().text();
        return a;
    }
    a.stats = io::model_check_done_json(*stats);
    for (const auto& e : fs::directory_iterator(out / "traces")) {
        const nlohmann::json meta = nlohmann::json::parse(tavix::testing::read_text(e.path()))["#meta"];
        std::string f = meta.value("status", "?") + " invariant " + meta.value("invariant", "-") + " occurrences " +
                        meta.value("occurrences", "?");
        if (meta.contains("error")) f += " error " + meta["error"].get<std::string>();
        a.findings[e.path().filename().string()] = f;
    }
    return a;
}

// The step-errors model of `shape` over 0..12, with the path's states kept (an invariant
// reads the recorded trace) where `traced`: stolen work then replays the path from the start.
io::ParsedTavix step_errors(ErrorShape shape, bool traced) {
    StepErrors m(shape, 12);
    if (traced) {
        m.b.def("traceRead", ir::OpQualifier::Val, [](B& b) {
            return b.app("ilte", {b.integer(0), b.app("length", {b.builtin("tv::lastTrace")})});
        });
        m.parts.invariants.push_back(m.b.name("traceRead"));
    }
    return m.spec();
}

TEST(SplitErrors, EveryWorkerCountGivesOneWorkersAnswerWithWorkSplitAtEverySuccessor) {
    struct Row {
        std::string name;
        tavix::testing::Fn<io::ParsedTavix()> spec;
        std::optional<Statistics> one; // one worker's statistics, where written out here
        bool traced = false;
    };
    std::vector<Row> rows;
    for (const bool traced : {false, true}) {
        const std::string kept = traced ? ", path kept" : "";
        // The invariant over the trace holds throughout: one more zero.
        const std::vector<std::uint64_t> none =
            traced ? std::vector<std::uint64_t>{0, 0} : std::vector<std::uint64_t>{0};
        const auto row = [&](const char* name, ErrorShape shape, Statistics one) {
            rows.push_back(
                {name + kept, [shape, traced] { return step_errors(shape, traced); }, std::move(one), traced});
        };
        // 13 states (x from 0 to 12), each step ending at its error.
        row("a successor, an error, then a successor that violates", ErrorShape::ThenViolation, {13, 13, 13, none, {}});
        row("a successor, an error, then an observed one", ErrorShape::ThenObserved,
            {13, 13, 13, traced ? std::vector<std::uint64_t>{0} : std::vector<std::uint64_t>{}, {0}});
        row("a successor, an error, then another error", ErrorShape::ThenError, {13, 13, 13, none, {}});
        row("an error in init after its first initial state", ErrorShape::InInit, {13, 13, 1, none, {}});
        row("an error inside a nested choice", ErrorShape::InNestedChoice, {13, 13, 13, none, {}});
    }
    rows.push_back({"records set again, 4 participants", [] { return RecordsSetAgain(4).spec(); }, std::nullopt});
    // Alternatives led by guards on one map's slots, passed over together, one holding a choice
    // of its own: each walk of a step after a successor it entered goes down through the
    // recorded alternative again, where a thief may have taken the rest of the level; and a
    // division by zero under the last alternative leaves the tier in the middle of a walk.
    rows.push_back({"slot-led choices, an error among them", [] { return SlotChoices().spec(); }, std::nullopt});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const io::ParsedTavix spec = row.spec();
        const Answer one = check(spec, 1, false);
        if (row.one) {
            EXPECT_EQ(one.stats, io::model_check_done_json(*row.one));
            EXPECT_EQ(one.findings.size(), 1u); // the error's, one kind
        }
        EXPECT_FALSE(one.findings.empty());
        // Work changes hands at every place it can, differently on each run; with the slot
        // tier on too, the split level's state crossing as values into the thief's layout (a
        // model that reads its trace runs without the tier: its runs would be those above).
        // One worker takes back the work it split off in the same order on every run, so it
        // runs in the first round only.
        for (int round = 0; round < 3; ++round) {
            for (const std::uint16_t workers : {1, 2, 8}) {
                if (workers == 1 && round > 0) continue;
                SCOPED_TRACE(std::to_string(workers) + " workers, round " + std::to_string(round));
                const Answer split = check(spec, workers, true);
                EXPECT_EQ(split.stats, one.stats);
                EXPECT_EQ(split.findings, one.findings);
                if (workers == 1 || row.traced) continue;
                SCOPED_TRACE("slot tier on");
                const Answer tier = check(spec, workers, true, true);
                EXPECT_EQ(tier.stats, one.stats);
                EXPECT_EQ(tier.findings, one.findings);
            }
        }
    }
}

} // namespace
} // namespace tavix::engine::checker::search
