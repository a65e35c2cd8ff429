// Component records, the component list and map, and the set-up state each component shows.
#include "studio/core/loops_view/component.hpp"

#include "studio/core/context/ctx.hpp"
#include "studio/core/controller/controller.hpp"
#include "studio/core/loops_view/tests/view_fixture.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/core/store/project_keys.hpp"
#include "studio/core/store/setup_record.hpp"
#include "testing/fake_host/fake_host.hpp"

#include <gtest/gtest.h>

namespace tavix::studio::testing {
namespace {

namespace lv = loops_view;
using json::Json;

// Gives a test its own temporary folder, a fake host that keeps its data below it, and a Ctx made
// over that host. The member order matters: project_ is built from tmp_, so tmp_ has to be
// declared first, and on destruction the Ctx goes before the host and the folder it works on.
class ComponentTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(project_);
        host_ = std::make_shared<FakeHost>(tmp_ / "data");
        // The Ctx sits in an optional because it can only be made once the host exists, and
        // because SetUpStateTable swaps in a new one halfway through.
        ctx_.emplace(Ctx::create(host_));
    }
    Ctx& ctx() { return *ctx_; }
    // A live task owning the component, or one that has ended.
    void own(std::uint64_t task, const std::string& key, bool live) {
        // An ended owner is first registered like a live one and then reported as exited, so the
        // controller has known the task and seen it go. That is a different state from a component
        // which had no task at all.
        auto& controller = ctx()->pipeline_controller();
        controller.register_loop_task(ctx(), task, project_, key, std::nullopt, "set up", "");
        if (!live) controller.on_exit(ctx(), task, 0, true);
    }

    tavix::testing::TempDir tmp_;
    std::filesystem::path project_ = tmp_ / "project";
    std::shared_ptr<FakeHost> host_;
    std::optional<Ctx> ctx_;
};

TEST_F(ComponentTest, ListAndMapOfTheFixtureMatchTheirGoldenFiles) {
    const loop_runner::LoopsView view = view_file("view.json");
    // Written to the host's store before the list and the map are built, so both golden files are
    // taken with a stopped set-up on record for beta.
    store::setup_record::set(*host_, project_, "beta", store::setup_record::Unfinished::stopped());
    Json list = lv::components_list(view, ctx(), project_);
    // The project's own folder and key differ from run to run.
    EXPECT_EQ(list["projectDir"], paths::text(project_));
    // The real values have to be checked before they are overwritten below. After that the golden
    // file only sees the fixed words.
    EXPECT_EQ(list["projectKey"], store::project_key(project_));
    list["projectDir"] = "PROJECT";
    list["projectKey"] = "KEY";
    expect_golden("components_list.json", list);
    // The map is compared as it comes, with nothing replaced, so a value that depends on the
    // temporary folder would break this golden file on the next run.
    expect_golden("component_map.json", lv::component_map(view, ctx(), project_));
}

TEST_F(ComponentTest, RanksCountScannedScoresOnly) {
    const loop_runner::LoopsView view = view_file("view.json");
    std::vector<std::uint32_t> ranks;
    for (const auto& row : view.components) ranks.push_back(lv::rank_of(view, row));
    // The ranks follow the order of the view's rows. The last two rows get 0, which marks a row
    // without a rank, while a ranked row starts at 1. The jump from 1 to 5 shows that a rank is
    // not a position among the four rows.
    EXPECT_EQ(ranks, (std::vector<std::uint32_t>{1, 5, 0, 0}));
    const Json map = lv::component_map(view, ctx(), project_);
    std::vector<std::uint32_t> written;
    // The map has to write the same numbers in the same row order as rank_of gives, so 0 is
    // written out too and not left off.
    for (const auto& c : map["components"]) written.push_back(c["rank"].get<std::uint32_t>());
    EXPECT_EQ(written, ranks);
}

TEST_F(ComponentTest, RanksOfEqualAndTopScores) {
    loop_runner::LoopsView view;
    // Two equal scores, the largest 32-bit score and a score of 1. The first entry fixes the
    // pair's type and the braces after it convert to that type.
    for (auto [key, score] : {std::pair{"a", 4u}, {"b", 4u}, {"c", 0xFFFFFFFFu}, {"d", 1u}}) {
        records::ComponentRow row;
        row.key = key;
        row.score = score;
        view.components.push_back(row);
    }
    std::vector<std::uint32_t> ranks;
    for (const auto& row : view.components) ranks.push_back(lv::rank_of(view, row));
    // The numbers are the distance from the highest score plus one. For 4 that is 0xFFFFFFFF - 4 +
    // 1 = 0xFFFFFFFC, shared by a and b; the highest score itself gets 1; a score of 1 gets
    // 0xFFFFFFFF, the largest value the type holds. Plain positions would have been 2, 2, 1 and 4.
    EXPECT_EQ(ranks, (std::vector<std::uint32_t>{0xFFFFFFFCu, 0xFFFFFFFCu, 1, 0xFFFFFFFFu}));
}

// One row of the table below: what the component has, then what its record must show. The rows are
// filled by position, so a field added in the middle shifts the values of the rows that are
// written out.
struct SetupCase {
    const char* name;
    bool spec = true;
    const char* main = "c/main.tvx";
    // Becomes the spec's checked_snapshot, next to a spec_snapshot fixed at "s1". Left empty, the
    // model counts as unchecked.
    std::optional<std::string> checked;
    std::optional<store::setup_record::Unfinished> unfinished;
    int owner = 0; // 0: none, 1: live, 2: ended
    // From here on the fields are expected results, not input.
    Json setup;
    const char* stage = "generate";
    bool specified = true;
};

// The rows pin an order of precedence. A live owner wins over the rest, even without a spec row.
// Next, a missing spec or an empty main gives "untouched", even with a failed set-up on record.
// Then an unfinished record or a missing check gives "in_progress" with no worker. What is left is
// "ready", and a check made at another snapshot is enough for that.
TEST_F(ComponentTest, SetUpStateTable) {
    using U = store::setup_record::Unfinished;
    const Json untouched{{"state", "untouched"}}, ready{{"state", "ready"}};
    const Json waiting{{"state", "in_progress"}, {"stage", "generate"}, {"worker", nullptr}};
    const std::vector<SetupCase> cases = {
        {"checked", true, "c/main.tvx", "s1", {}, 0, ready, "ready", true},
        {"checked at another snapshot", true, "c/main.tvx", "other", {}, 0, ready, "ready", true},
        {"checked but unfinished", true, "c/main.tvx", "s1", U::stopped(), 0, waiting, "generate", true},
        {"checked, unfinished, empty main", true, "", "s1", U::failed(), 0, untouched, "generate", false},
        {"checked, paused by the limit", true, "c/main.tvx", "s1", U::paused(store::setup_record::PauseCause::Limit), 0,
         waiting, "generate", true},
        {"unchecked", true, "c/main.tvx", {}, {}, 0, waiting, "generate", true},
        {"empty main", true, "", {}, {}, 0, untouched, "generate", false},
        {"no spec row", false, "", {}, {}, 0, untouched, "generate", false},
        {"owner live",
         true,
         "c/main.tvx",
         "s1",
         {},
         1,
         Json{{"state", "in_progress"}, {"stage", "generate"}, {"worker", 77}},
         "generate",
         true},
        {"owner live, no spec row",
         false,
         "",
         {},
         {},
         1,
         Json{{"state", "in_progress"}, {"stage", "generate"}, {"worker", 77}},
         "generate",
         true},
        {"owner ended", true, "c/main.tvx", "s1", {}, 2, ready, "ready", true},
        {"owner ended, empty main", true, "", {}, {}, 2, untouched, "generate", false},
    };
    // Rises by one per case, so the cases get the keys k70 to k81 and a task registered in one
    // case does not own the component of another. The two ended owners become tasks 1080 and 1081,
    // well away from the live task 77.
    std::uint64_t next_task = 70;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string key = std::string("k") + std::to_string(next_task);
        loop_runner::LoopsView view;
        records::ComponentRow row;
        row.key = key;
        view.components.push_back(row);
        if (c.spec) {
            records::SpecRow<Json> spec;
            spec.component = key;
            spec.main = c.main;
            spec.spec_snapshot = "s1";
            spec.checked_snapshot = c.checked;
            // The view finds a spec by the component's key, so the map key and spec.component have
            // to agree.
            view.specs[key] = spec;
        }
        // Handed straight to component(), so this table leaves the store alone.
        // UnfinishedRecordIsReadForTheRecord covers the call without this map.
        std::map<std::string, store::setup_record::Unfinished> unfinished;
        if (c.unfinished) unfinished[key] = *c.unfinished;
        std::uint64_t task = c.owner == 1 ? 77 : next_task + 1000;
        if (c.owner == 1) {
            ctx_.emplace(Ctx::create(host_)); // a fresh controller, so task 77 is new
            own(77, key, true);
        } else if (c.owner == 2) {
            own(task, key, false);
        }
        const Json record = lv::to_json(lv::component(view, ctx(), project_, view.components[0], unfinished));
        EXPECT_EQ(record["setup"], c.setup);
        EXPECT_EQ(record["stage"], c.stage);
        EXPECT_EQ(record["specified"], c.specified);
        // This follows the presence of the spec row and not its main: with an empty main the model
        // is not missing, yet "specified" is false. With a live owner and no spec row, both are
        // true.
        EXPECT_EQ(record["modelMissing"], !c.spec);
        EXPECT_EQ(record["unfinished"], c.unfinished ? store::setup_record::to_json(*c.unfinished) : Json(nullptr));
        ++next_task;
    }
}

TEST_F(ComponentTest, UnfinishedRecordIsReadForTheRecord) {
    loop_runner::LoopsView view = view_file("view.json");
    // The record goes to the host's store under alpha, the key of the first row. The component()
    // call below gets no map of unfinished records, so it has to look this one up itself.
    store::setup_record::set(*host_, project_, "alpha",
                             store::setup_record::Unfinished::paused(store::setup_record::PauseCause::Quit));
    const Json record = lv::to_json(lv::component(view, ctx(), project_, view.components[0]));
    EXPECT_EQ(record["unfinished"], (Json{{"paused", "quit"}}));
    // No task owns alpha here, so the worker is null although the set-up counts as in progress.
    EXPECT_EQ(record["setup"], (Json{{"state", "in_progress"}, {"stage", "generate"}, {"worker", nullptr}}));
}

TEST_F(ComponentTest, EmptyViewAndRowsWithoutSpecs) {
    const loop_runner::LoopsView empty;
    const Json list = lv::components_list(empty, ctx(), project_);
    EXPECT_EQ(list["components"], Json::array());
    EXPECT_TRUE(list.contains("projectDir") && list.contains("projectKey"));
    // An empty view gives only this flag, while the list above still carries the project's folder
    // and key around an empty array.
    EXPECT_EQ(lv::component_map(empty, ctx(), project_), (Json{{"exists", false}}));

    loop_runner::LoopsView rows_only = view_file("view.json");
    // With the specs gone the two outputs part: the list drops rows that have no spec, and the map
    // keeps all four rows.
    rows_only.specs.clear();
    EXPECT_EQ(lv::components_list(rows_only, ctx(), project_)["components"], Json::array());
    EXPECT_EQ(lv::component_map(rows_only, ctx(), project_)["components"].size(), 4u);
}

TEST_F(ComponentTest, PipelineRecordOfOneComponent) {
    const loop_runner::LoopsView view = view_file("view.json");
    auto record = lv::component_pipeline(view, ctx(), project_, "gamma");
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ((*record)["key"], "gamma");
    // gamma shows how a component without a model is written: an empty array and an empty string,
    // but no "definition" key at all. A reader of the record has to test for that key.
    EXPECT_EQ((*record)["modelledPaths"], Json::array());
    EXPECT_EQ((*record)["spec"], "");
    EXPECT_FALSE(record->contains("definition"));
    // Keys are matched with their case, so "Gamma" is unknown although gamma exists, and the error
    // repeats the name as it was asked for.
    auto missing = lv::component_pipeline(view, ctx(), project_, "Gamma");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "Studio has no component named Gamma");
}

TEST_F(ComponentTest, TestFilesAndTestsAreDistinct) {
    const loop_runner::LoopsView view = view_file("view.json");
    // The helper gives four entries for alpha, while the record below names two files and counts
    // three tests. The three numbers measure different things and need not agree.
    EXPECT_EQ(lv::test_files(view, "alpha").size(), 4u);
    const Json record = lv::to_json(lv::component(view, ctx(), project_, view.components[0]));
    EXPECT_EQ(record["testFiles"], (Json{"tests/alpha/a_test.rs", "tests/alpha/b_test.rs"}));
    EXPECT_EQ(record["tests"], 3);
    EXPECT_EQ(record["modelledPaths"], (Json{"src/alpha/lib.rs", "src/alpha/io.rs"}));
}

} // namespace
} // namespace tavix::studio::testing
