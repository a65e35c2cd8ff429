/*
 * Runs ProjectStore's load, save and update against a real studio.json in a temporary folder, then
 * checks report folders, setup states and extracted definitions. The verdict tests write or build
 * a document, call update, and read the result back, as bytes where a refusal must leave the file
 * untouched. Each test gets its own fixture and folder, so no document carries over to the next.
 */
#include "studio/core/store/project_document.hpp"

#include "studio/core/context/ctx.hpp"
#include "studio/core/store/studio_state.hpp"
#include "testing/fake_host/fake_host.hpp"
#include "testing/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

namespace tavix::studio::store {
namespace {

namespace fs = std::filesystem;
using json::Json;
using tavix::testing::read_text;
using tavix::testing::TempDir;
using tavix::testing::write_text;
using ::testing::HasSubstr;

class ProjectDocument : public ::testing::Test {
protected:
    TempDir tmp{"tavix-doc"};
    fs::path base = store::canonical(tmp.path());
    // Members are initialised in the order declared: base needs tmp, and store needs base. The
    // folder itself is not made here, which the first test relies on.
    ProjectStore store{base / "projects" / "k" / "worktrees" / "db35f8b8", "db35f8b8"};
    fs::path file() const { return store.dir / "studio.json"; }

    // The subject inside is "s" whatever key a test passes to update, and the three empty texts
    // are there to be left out when written.
    static Verdict verdict(std::string decision, std::uint64_t at = 1700000000) {
        return Verdict{"s", std::move(decision), "user", "", "because", "", "", at};
    }
};

TEST_F(ProjectDocument, AMissingDocumentLoadsFreshAndSavesPretty) {
    EXPECT_EQ(store.load(), (Json{{"version", 1}}));
    // Loading must not create the store's folder; the save below does.
    EXPECT_FALSE(fs::exists(store.dir));
    ASSERT_TRUE(store.save(store.load()));
    EXPECT_EQ(read_text(file()), "{\n  \"version\": 1\n}");
}

TEST_F(ProjectDocument, AnyReadableValueLoadsAsItIs) {
    write_text(file(), "[1, 2]");
    // load does not insist on an object. update does, because it has to add a member, so the same
    // array that loads is refused below.
    EXPECT_EQ(store.load(), Json::array({1, 2}));
    auto refused = store.update("Order Book", "s", verdict("accept"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "studio.json is not an object");
    EXPECT_EQ(read_text(file()), "[1, 2]");
}

TEST_F(ProjectDocument, VerdictsAreStoredPerComponentAndSubjectKeepingOtherMembers) {
    write_text(file(),
               R"({"version": 1, "mine": {"x": 1}, "findingVerdicts": {"B": {"t": {"subject": "t", "at": 1}}}})");
    ASSERT_TRUE(store.update("A", "s", verdict("accept")));
    // Same component and subject as the line before: the second verdict replaces the first whole,
    // so "reject" at 5 is left and nothing of "accept" at 1700000000.
    ASSERT_TRUE(store.update("A", "s", verdict("reject", 5)));
    Json doc = store.load();
    EXPECT_EQ(doc["mine"], (Json{{"x", 1}}));
    EXPECT_EQ(doc["findingVerdicts"]["B"]["t"]["at"], 1);
    EXPECT_EQ(doc["findingVerdicts"]["A"]["s"],
              (Json{{"subject", "s"}, {"decision", "reject"}, {"by", "user"}, {"reason", "because"}, {"at", 5}}));
}

TEST_F(ProjectDocument, AVerdictChangeNeverWritesOverADocumentItCannotRead) {
    // The fault this guards against: an unreadable file read as {"version": 1} and then
    // saved over, losing every verdict it held.
    const std::string damaged = R"({"version": 1, "findingVerdicts": {"A": {"s": {"subject": "s", "at": 1}}})";
    // The text opens four braces and closes three, so the outermost object never ends and parsing
    // fails.
    write_text(file(), damaged);
    // load gives the same value for a damaged file as for a missing one. Its result therefore
    // cannot tell a caller whether saving would lose data; update and save have to find that out
    // from the file.
    EXPECT_EQ(store.load(), (Json{{"version", 1}}));
    auto refused = store.update("A", "t", verdict("accept"));
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error(), HasSubstr("is not valid JSON, so Studio leaves it as it is"));
    // A save of a perfectly good value is refused as well, since it is the file already there that
    // matters.
    EXPECT_FALSE(store.save(Json{{"version", 1}}));
    EXPECT_EQ(read_text(file()), damaged);
}

TEST_F(ProjectDocument, ALevelThatIsNotAnObjectRefusesTheVerdictAndStays) {
    // One row for each level that update walks through: the document, its findingVerdicts, and the
    // component's entry. In the last row "B" is a proper object, but the verdict is for "A", whose
    // entry is a string.
    const std::pair<const char*, const char*> rows[] = {
        {R"("verdicts")", "studio.json is not an object"},
        {R"({"version": 1, "findingVerdicts": []})", "findingVerdicts is not an object"},
        {R"({"version": 1, "findingVerdicts": {"A": "x", "B": {}}})", "a component's findingVerdicts is not an object"},
    };
    for (const auto& [text, error] : rows) {
        write_text(file(), text);
        auto refused = store.update("A", "s", verdict("accept"));
        ASSERT_FALSE(refused) << text;
        EXPECT_EQ(refused.error(), error) << text;
        EXPECT_EQ(read_text(file()), text);
    }
}

TEST_F(ProjectDocument, ConcurrentVerdictsOfOneProcessAreAllKept) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([this, i] {
            for (int j = 0; j < 10; ++j) EXPECT_TRUE(store.update("A", fmt::format("s{}-{}", i, j), verdict("ok")));
        });
    }
    for (auto& t : threads) t.join();
    // Eight threads with ten subjects each make 80 distinct keys. Two updates that read the same
    // old document would lose one of them and leave fewer.
    EXPECT_EQ(store.load()["findingVerdicts"]["A"].size(), 80u);
    // Replaced atomically: no temporary file is left beside it.
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(store.dir)) entries += e.path().filename() != "studio.json";
    EXPECT_EQ(entries, 0u);
}

TEST_F(ProjectDocument, VerdictValueLeavesEmptyTextsOut) {
    // Four of the eight members are empty texts, so four are written. With all of them filled, as
    // below, all eight are.
    Verdict v{"subj", "accept", "", "", "fine", "", "", 42};
    EXPECT_EQ(verdict_value(v), (Json{{"subject", "subj"}, {"decision", "accept"}, {"reason", "fine"}, {"at", 42}}));
    Verdict all{"s", "d", "b", "v", "r", "e", "o", 1};
    EXPECT_EQ(verdict_value(all).size(), 8u);
}

TEST_F(ProjectDocument, ReportFolders) {
    // The store's worktree key names the level under "reports", and the blank in the component's
    // name becomes an underscore.
    EXPECT_EQ(store.component_reports_dir("Order Book"), store.dir / "reports" / "db35f8b8" / "Order_Book");
    auto data = base / "data";
    fs::create_directories(base / "checkout");
    testing::FakeHost host(data);
    auto live = report_dir_for(host, base / "checkout", "Order Book");
    ASSERT_TRUE(live) << live.error();
    auto laid = layout(data, base / "checkout").value();
    EXPECT_EQ(*live, laid.dir / "reports" / laid.worktree_key / "Order_Book" / "live");
    // report_dir_for only works out the path; creating the folder is left to others.
    EXPECT_FALSE(fs::exists(*live));
    testing::FakeHost lost(fail("no data folder"));
    // The host's own error text comes through unchanged.
    EXPECT_EQ(report_dir_for(lost, base / "checkout", "A").error(), "no data folder");
}

} // namespace
} // namespace tavix::studio::store

namespace tavix::studio::store {
namespace {

using json::Json;

TEST(SetupStates, WrittenTaggedByState) {
    EXPECT_EQ(to_json(SetupState(SetupUntouched{})), (Json{{"state", "untouched"}}));
    EXPECT_EQ(to_json(SetupState(SetupReady{})), (Json{{"state", "ready"}}));
    // An absent worker is written as null, not left out as a verdict's empty texts are.
    EXPECT_EQ(to_json(SetupState(SetupInProgress{pipeline::StageId::Generate, std::nullopt})),
              (Json{{"state", "in_progress"}, {"stage", "generate"}, {"worker", nullptr}}));
    EXPECT_EQ(to_json(SetupState(SetupInProgress{pipeline::StageId::Ready, 7})),
              (Json{{"state", "in_progress"}, {"stage", "ready"}, {"worker", 7}}));
}

TEST(ExtractDefinitions, EachNameOnceWithoutTheDefinitionsIndentation) {
    int asked = 0;
    DefinitionFinder find = [&](std::string_view, std::string_view name) -> std::optional<ExtractedDef> {
        ++asked;
        // With 4 as the indentation, up to four leading blanks go from each line: six before
        // "deeper" leave two, and the two before "less" are simply used up. The line holding only
        // "\r" becomes an empty one, and the final line break adds no further entry.
        if (name == "a") return ExtractedDef{"    a ==\n      deeper\n  less\n\r\n", {"first", "second"}, 4};
        if (name == "b") return ExtractedDef{"b == 1\n", {}, 0};
        return std::nullopt;
    };
    Json out = extract_definitions("spec text", {"a", "b", "a", "missing"}, find);
    // Four names are given, but the second "a" is not looked up again. "missing" is looked up,
    // found nowhere and left out of the result.
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(out, (Json{{"a", {{"definition", {"a ==", "  deeper", "less", ""}}, {"description", "first second"}}},
                         {"b", {{"definition", {"b == 1"}}}}}));
}

} // namespace
} // namespace tavix::studio::store
