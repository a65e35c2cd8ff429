/*
 * Checks how unfinished setups are recorded for each checkout in unfinished-setups.json inside
 * that checkout's store. The tests write through set, then look at the raw JSON and at what read
 * makes of it, or put JSON on disk themselves and see how both functions react. The file maps a
 * worktree key to setup names, and each name to a state. The fixture collects log lines, because
 * set has no result to check and reports a failed write there.
 */
#include "studio/core/store/setup_record.hpp"

#include "common/log.hpp"
#include "studio/core/store/project_store.hpp"
#include "studio/core/store/studio_state.hpp"
#include "testing/fake_host/fake_host.hpp"
#include "testing/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tavix::studio::store::setup_record {
namespace {

namespace fs = std::filesystem;
using json::Json;
using tavix::testing::read_text;
using tavix::testing::TempDir;
using tavix::testing::write_text;

// host is built from data, and data from base, so the declaration order of these fields matters.
class SetupRecords : public ::testing::Test {
protected:
    TempDir tmp{"tavix-setup"};
    fs::path base = store::canonical(tmp.path());
    fs::path data = base / "data";
    fs::path checkout = base / "shop";
    testing::FakeHost host{data};
    Location where;
    std::vector<std::string> log_lines;
    LogSink previous;

    void SetUp() override {
        fs::create_directories(checkout);
        where = location(host, checkout).value();
        // The sink captures this and is global to the process, so the former one is kept and put
        // back in TearDown. Otherwise later log lines would reach a destroyed fixture.
        previous = set_log_sink([this](std::string_view line) { log_lines.emplace_back(line); });
    }
    void TearDown() override { set_log_sink(previous); }
    Json on_disk() { return json::parse(read_text(where.file)).value(); }
};

TEST_F(SetupRecords, LocationIsInTheCheckoutsStore) {
    auto store = store::layout(data, checkout).value();
    EXPECT_EQ(where.file, store.dir / "unfinished-setups.json");
    EXPECT_EQ(where.worktree_key, store.worktree_key);
    // Without a data folder there is no place for a record. set and read then do nothing and stay
    // silent, unlike the unreadable file further down, which is logged.
    testing::FakeHost lost(fail("no data folder"));
    EXPECT_EQ(location(lost, checkout).error(), "no data folder");
    set(lost, checkout, "A", Unfinished::running()); // nothing to do, nothing said
    EXPECT_TRUE(read(lost, checkout).empty());
    EXPECT_TRUE(log_lines.empty());
}

TEST_F(SetupRecords, SetThenClearLeavesAnEmptyObject) {
    set(host, checkout, "A", Unfinished::running());
    EXPECT_EQ(on_disk(), (Json{{where.worktree_key, {{"A", "running"}}}}));
    set(host, checkout, "A", std::nullopt);
    // Removing the last setup also removes the checkout's own entry, so the file holds an empty
    // object and not a key with nothing under it.
    EXPECT_EQ(read_text(where.file), "{}");
    // Clearing what is not there still rewrites the file.
    fs::remove(where.file);
    set(host, checkout, "B", std::nullopt);
    EXPECT_EQ(read_text(where.file), "{}");
}

TEST_F(SetupRecords, EveryStateReadsBack) {
    std::vector<Unfinished> states = {Unfinished::running(), Unfinished::stopped(), Unfinished::failed()};
    for (auto cause : {PauseCause::Switch, PauseCause::Quit, PauseCause::Crash, PauseCause::Sleep, PauseCause::Limit})
        states.push_back(Unfinished::paused(cause));
    // All states go to the same name, so each write must replace the one before. Limit comes last
    // in the list and is what the final check still finds under A.
    for (const auto& state : states) {
        set(host, checkout, "A", state);
        EXPECT_EQ(read(host, checkout), (std::map<std::string, Unfinished>{{"A", state}})) << to_json(state).dump();
    }
    set(host, checkout, "B", Unfinished::failed());
    EXPECT_EQ(on_disk()[where.worktree_key], (Json{{"A", {{"paused", "limit"}}}, {"B", "failed"}}));
}

// A state may be a bare word or an object with that word as its single key and null as its value.
// Paused also needs a known cause, so the bare word is refused, as are other capitals, a second
// key and a value other than null.
TEST_F(SetupRecords, StateForms) {
    struct Case {
        Json value;
        std::optional<Unfinished> reads;
    } cases[] = {
        {"running", Unfinished::running()},
        {Json{{"running", nullptr}}, Unfinished::running()},
        {Json{{"failed", nullptr}}, Unfinished::failed()},
        {Json{{"paused", "sleep"}}, Unfinished::paused(PauseCause::Sleep)},
        {Json{{"paused", {{"quit", nullptr}}}}, Unfinished::paused(PauseCause::Quit)},
        {"paused", std::nullopt},
        {"Running", std::nullopt},
        {"done", std::nullopt},
        {Json{{"running", 1}}, std::nullopt},
        {Json{{"paused", "nap"}}, std::nullopt},
        {Json{{"running", nullptr}, {"failed", nullptr}}, std::nullopt},
        {3, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(unfinished_from_json(c.value), c.reads) << c.value.dump();
}

// Reading is all or nothing: the unknown word for B also hides the valid record of A.
TEST_F(SetupRecords, AnUnknownWordMakesTheWholeFileReadAsEmpty) {
    write_text(where.file, Json{{where.worktree_key, {{"A", "running"}, {"B", "later"}}}}.dump());
    EXPECT_TRUE(read(host, checkout).empty());
}

// set has to read the file before it can add to it. When that fails it leaves the bytes alone and
// logs one line, since writing just C would destroy the records of A and B.
TEST_F(SetupRecords, AFileThatDoesNotReadIsNotWrittenOver) {
    const std::string kept = Json{{where.worktree_key, {{"A", "running"}, {"B", "someday"}}}}.dump();
    write_text(where.file, kept);
    set(host, checkout, "C", Unfinished::failed());
    EXPECT_EQ(read_text(where.file), kept);
    ASSERT_EQ(log_lines.size(), 1u);
    EXPECT_THAT(log_lines[0], ::testing::StartsWith("[setup] could not record the setup of C: "));
}

TEST_F(SetupRecords, OtherCheckoutsRecordsInTheFileStay) {
    write_text(where.file, Json{{"0badc0de", {{"X", "stopped"}}}}.dump());
    set(host, checkout, "A", Unfinished::running());
    EXPECT_EQ(on_disk(), (Json{{"0badc0de", {{"X", "stopped"}}}, {where.worktree_key, {{"A", "running"}}}}));
    // read returns this checkout's setups only, although the file now holds two checkouts.
    EXPECT_EQ(read(host, checkout).size(), 1u);
}

} // namespace
} // namespace tavix::studio::store::setup_record
