// failed-loop-runs.json as a table of changes: written only when its content changes, "{}"
// once the last entry goes, the cut-off of failures no longer due, forgetting one workspace's
// component only, the defaults of an entry, and a file that does not read kept aside before
// the next change rewrites it.
#include "studio/core/loop_runner/run_failures.hpp"
#include "studio/core/loop_runner/tests/runner_fixture.hpp"
#include "studio/wire/records/component_model.hpp"

#include <gmock/gmock.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace tavix::studio::testing {
namespace {

using loop_runner::run_failures::Components;
using loop_runner::run_failures::KeptFailure;
using store::setup_record::PauseCause;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Works on the real store file of one project. Its path and the key of the project inside it come
// from location(), the tests' changes go through the runner's own functions, and write() and
// bytes() go straight to the file to set up or compare exact text.
class FailedRuns : public RunnerTest {
protected:
    void SetUp() override {
        RunnerTest::SetUp();
        auto where = loop_runner::run_failures::location(ctx(), project_);
        ASSERT_TRUE(where);
        file_ = where->file;
        key_ = where->store_key;
    }
    // Goes around update(), so a test can put down text that update() would not produce. The
    // folder is created first because nothing may have been stored yet.
    void write(std::string_view text) {
        fs::create_directories(file_.parent_path());
        std::ofstream(file_, std::ios::binary | std::ios::trunc) << text;
    }
    std::string bytes() {
        std::ifstream in(file_, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Text that does not parse marks the test as failed and gives a null value, since the function
    // has to return something.
    Json document() {
        auto parsed = json::parse(bytes());
        EXPECT_TRUE(parsed) << bytes();
        return parsed ? *parsed : Json();
    }
    // A file replaced by a new one gets another inode even if the bytes are equal, so this shows a
    // rewrite that comparing text would miss. A missing file gives 0.
    ino_t inode() {
        struct stat st {};
        if (::stat(file_.c_str(), &st) != 0) return 0;
        return st.st_ino;
    }
    // The names in the store folder, the file's own excepted.
    std::vector<std::string> others() {
        std::vector<std::string> out;
        if (!fs::exists(file_.parent_path())) return out;
        for (auto& entry : fs::directory_iterator(file_.parent_path()))
            if (entry.path().filename() != loop_runner::run_failures::kFile)
                out.push_back(entry.path().filename().string());
        // Directory order is not specified, and two listings are compared with each other.
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<std::string> kept_aside() {
        std::vector<std::string> out;
        for (auto& name : others())
            if (name.starts_with(std::string(loop_runner::run_failures::kFile) + ".unreadable-")) out.push_back(name);
        return out;
    }
    // Sets a single entry through update(), whose callback sees only this project's components. An
    // entry already there for the same loop is replaced.
    void keep(std::string component, std::string loop, KeptFailure failure) {
        loop_runner::run_failures::update(ctx(), project_,
                                          [&](Components& project) { project[component][loop] = failure; });
    }
    // The lookup by key gives an empty set of components when the file or the project's entry is
    // missing.
    Components read() { return loop_runner::run_failures::read_file(file_)[key_]; }
    static KeptFailure failure(std::uint64_t ended_at, std::string error = "boom") {
        // The values go by position: title, error, stopped, pause cause, time of the end, failure
        // class.
        return KeptFailure{"Triage auth", std::move(error), false, std::nullopt, ended_at, std::nullopt};
    }

    fs::path file_;
    std::string key_;
};

TEST_F(FailedRuns, AChangeThatAltersNothingWritesNothing) {
    const auto before = others();
    loop_runner::run_failures::update(ctx(), project_, [](Components&) {});
    // The callback does run a change here, but it removes a component that is not there. What
    // counts is whether the content differs afterwards.
    loop_runner::run_failures::update(ctx(), project_, [](Components& project) { project.erase("nothing"); });
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_EQ(others(), before) << "no temporary file either";
    keep("auth", "triage", failure(5));
    const ino_t written = inode();
    const std::string text = bytes();
    keep("auth", "triage", failure(5));
    // "pay" has no entry, so forgetting it must leave the file alone as well.
    runner().forget_endings(ctx(), project_, "pay");
    EXPECT_EQ(inode(), written) << "the same entry again is no change";
    EXPECT_EQ(bytes(), text);
}

TEST_F(FailedRuns, TheLastEntryGoingLeavesAnEmptyObject) {
    keep("auth", "triage", failure(5));
    runner().forget_endings(ctx(), project_, "auth");
    // The project's own key goes along with its last component; an empty object under that key
    // would fail here.
    EXPECT_EQ(document(), Json::object());
    EXPECT_THAT(read(), IsEmpty());
}

TEST_F(FailedRuns, TheCutOffRemovesWhatEndedAtOrBeforeIt) {
    keep("a", "triage", failure(500));
    keep("b", "triage", failure(501));
    keep("c", "fixing", failure(499));
    keep("d", "triage", failure(1));
    // With the cut-off at 500, "a" (500) and "c" (499) go and "b" (501) stays. "d" ended at 1,
    // long before, but its row still has a triage due, and that outweighs the time.
    std::vector<records::ComponentRow> rows{{.key = "a"}, {.key = "b"}, {.key = "c"}, {.key = "d", .triage_due = 1}};
    runner().drop_undue(ctx(), project_, rows, 500);
    Components left = read();
    EXPECT_FALSE(left.contains("a")) << "ended at the cut-off";
    EXPECT_TRUE(left.contains("b")) << "ended a millisecond after it";
    EXPECT_FALSE(left.contains("c"));
    EXPECT_TRUE(left.contains("d")) << "still due";
}

TEST_F(FailedRuns, ForgettingAComponentLeavesOtherWorkspacesAlone) {
    Json other = Json::object();
    // The same component name is used under two workspace keys, so removing by component name
    // alone would be noticed.
    other["elsewhere"] = Json{{"auth", Json{{"triage", Json{{"title", "t"}, {"error", "e"}}}}}};
    other[key_] = Json{{"auth", Json{{"triage", Json{{"title", "t"}, {"error", "e"}}}}},
                       {"pay", Json{{"fixing", Json{{"title", "t"}, {"error", "e"}}}}}};
    write(json::to_compact(other));
    runner().forget_endings(ctx(), project_, "auth");
    Json after = document();
    EXPECT_TRUE(after["elsewhere"].contains("auth"));
    EXPECT_FALSE(after[key_].contains("auth"));
    EXPECT_TRUE(after[key_].contains("pay"));
    EXPECT_THAT(kept_aside(), IsEmpty());
}

TEST_F(FailedRuns, AnEntryCanLeaveOutAllButTitleAndErrorOrBeAnArray) {
    Json doc = Json::object();
    // The array form goes by position in the order title, error, stopped, paused, ended_at,
    // failure_class, and may end after the first two. In the object form an unknown member is
    // ignored and a null "paused" reads as no pause.
    doc[key_] = Json{{"auth", Json{{"triage", Json{{"title", "t"}, {"error", "e"}, {"note", "ignored"}}},
                                   {"fixing", Json::array({"t2", "e2", true, "quit", 7, "timed_out"})},
                                   {"proof", Json::array({"t3", "e3"})},
                                   {"coverage", Json{{"title", "t4"}, {"error", "e4"}, {"paused", nullptr}}}}}};
    write(json::to_compact(doc));
    auto file = loop_runner::run_failures::read_kept(file_);
    EXPECT_FALSE(file.unreadable);
    Components read = file.kept[key_];
    EXPECT_EQ(read["auth"]["triage"], (KeptFailure{"t", "e", false, std::nullopt, 0, std::nullopt}));
    EXPECT_EQ(read["auth"]["fixing"],
              (KeptFailure{"t2", "e2", true, PauseCause::Quit, 7, loops_wire::FailureClass::TimedOut}));
    EXPECT_EQ(read["auth"]["proof"], (KeptFailure{"t3", "e3", false, std::nullopt, 0, std::nullopt}));
    EXPECT_EQ(read["auth"]["coverage"].paused, std::nullopt);
}

TEST_F(FailedRuns, TheFileIsWrittenWithOnlyTheMembersThatAreThere) {
    keep("auth", "triage", failure(5));
    keep("auth", "fixing", KeptFailure{"t", "e", true, PauseCause::Sleep, 6, loops_wire::FailureClass::Rejected});
    Json doc = document();
    // A pause cause or failure class that is not set is left out, not written as null. "stopped"
    // and "ended_at" are written even when the first is false.
    EXPECT_EQ(doc[key_]["auth"]["triage"],
              (Json{{"title", "Triage auth"}, {"error", "boom"}, {"stopped", false}, {"ended_at", 5}}));
    EXPECT_EQ(doc[key_]["auth"]["fixing"], (Json{{"title", "t"},
                                                 {"error", "e"},
                                                 {"stopped", true},
                                                 {"paused", "sleep"},
                                                 {"ended_at", 6},
                                                 {"failure_class", "rejected"}}));
    // The order is looked up in the raw bytes, because a parsed document need not show how the
    // members stood in the file.
    EXPECT_LT(bytes().find("\"error\""), bytes().find("\"title\"")) << "members in byte order";
}

TEST_F(FailedRuns, AKeyGivenTwiceKeepsItsLaterValue) {
    // A loop named twice is accepted and the later entry wins. This differs from a member named
    // twice inside one entry, which makes the file unreadable in the table of the next test.
    write("{\"" + key_ +
          R"(": {"auth": {"triage": {"title": "old", "error": "e"}, "triage": {"title": "new", "error": "e"}}}})");
    auto file = loop_runner::run_failures::read_kept(file_);
    EXPECT_FALSE(file.unreadable);
    EXPECT_EQ(file.kept[key_]["auth"]["triage"].title, "new");
}

TEST_F(FailedRuns, AFileThatDoesNotReadIsKeptAsideBeforeTheNextChange) {
    struct Row {
        std::string name;
        std::string text;
    };
    const std::string k = "\"" + key_ + "\"";
    // Each row has one flaw, and one is enough to give up the whole file: nothing is taken over
    // from it, not even when the rest would read.
    const Row rows[] = {
        {"no title", "{" + k + R"(: {"auth": {"triage": {"error": "e"}}}})"},
        {"a member twice", "{" + k + R"(: {"auth": {"triage": {"title": "t", "title": "u", "error": "e"}}}})"},
        {"a wrong type", "{" + k + R"(: {"auth": {"triage": {"title": "t", "error": "e", "stopped": "yes"}}}})"},
        {"an unknown pause", "{" + k + R"(: {"auth": {"triage": {"title": "t", "error": "e", "paused": "nap"}}}})"},
        {"text after it", "{" + k + R"(: {"auth": {"triage": {"title": "t", "error": "e"}}}} x)"},
        {"a short array", "{" + k + R"(: {"auth": {"triage": ["t"]}}})"},
        {"no JSON", "{"},
        {"another shape", "[]"},
    };
    for (const Row& row : rows) {
        // Clears what the row before left, so that the count of one further down speaks for this
        // row alone.
        for (auto& name : kept_aside()) fs::remove(file_.parent_path() / name);
        write(row.text);
        auto file = loop_runner::run_failures::read_kept(file_);
        EXPECT_TRUE(file.unreadable) << row.name;
        EXPECT_THAT(file.kept, IsEmpty()) << row.name;
        // Reading alone keeps the file as it is.
        EXPECT_THAT(read(), IsEmpty()) << row.name;
        // Moving the file aside belongs to the next change. Reading must leave it where it is,
        // byte for byte.
        EXPECT_EQ(bytes(), row.text) << row.name;
        // The first real change after the failed reading: it must first save the old text under
        // another name and then write a new file.
        keep("pay", "fixing", failure(9));
        auto aside = kept_aside();
        ASSERT_EQ(aside.size(), 1u) << row.name;
        std::ifstream in(file_.parent_path() / aside[0], std::ios::binary);
        std::stringstream kept;
        kept << in.rdbuf();
        // The saved copy has to be the exact text, since it is the only place where the old
        // entries remain.
        EXPECT_EQ(kept.str(), row.text) << row.name;
        // The new file starts from nothing and holds only the entry just added.
        EXPECT_EQ(document(), (Json{{key_, Json{{"pay", Json{{"fixing", Json{{"title", "Triage auth"},
                                                                             {"error", "boom"},
                                                                             {"stopped", false},
                                                                             {"ended_at", 9}}}}}}}}))
            << row.name;
    }
}

TEST_F(FailedRuns, AnUnreadableFileWithNothingToChangeStaysInPlace) {
    write("{");
    // The unreadable file counts as empty and the callback adds nothing, so there is no difference
    // to write and no reason to move the file aside.
    loop_runner::run_failures::update(ctx(), project_, [](Components&) {});
    EXPECT_EQ(bytes(), "{");
    EXPECT_THAT(kept_aside(), IsEmpty());
}

} // namespace
} // namespace tavix::studio::testing
