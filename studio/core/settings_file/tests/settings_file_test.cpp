/*
 * Runs the settings calls on real files in temporary directories and checks both what they return
 * and the exact bytes left on disk. The reading tests compare the three readers on missing, array,
 * truncated and non-UTF-8 files. The writing tests check that a refused or needless change leaves
 * the file as it was. The last test forks writers, because the data-directory lock has to hold
 * between processes, not just threads.
 */
#include "studio/core/settings_file/settings_file.hpp"

#include "studio/core/store/studio_state.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace tavix::studio::settings_file {
namespace {

using ::tavix::testing::read_text;
using ::tavix::testing::TempDir;
using ::tavix::testing::write_text;

// Two directory levels are missing here: reading still gives an empty object, and the first write
// creates both. The expected text also fixes the layout, a two-space indent and no newline at the
// end.
TEST(Settings, FreshDataDirectory) {
    TempDir tmp;
    auto dir = tmp / "data" / "dir";
    EXPECT_EQ(settings_in(dir).value(), Json::object());
    ASSERT_TRUE(write_setting_in(dir, keys::zoom_percent, 120));
    EXPECT_EQ(read_text(dir / "settings.json"), "{\n  \"zoomPercent\": 120\n}");
}

TEST(Settings, ArrayFileIsReadButNeverOverwritten) {
    TempDir tmp;
    write_text(tmp / "settings.json", "[1, 2]");
    EXPECT_EQ(settings_in(tmp.path()).value(), Json::array({1, 2}));
    EXPECT_EQ(write_setting_in(tmp.path(), "a", 1).error(), "settings.json is not a JSON object");
    // This change would succeed and edits nothing, so the error comes from the file's content
    // alone.
    EXPECT_EQ(update_settings_in(tmp.path(), [](Json&) -> Status { return {}; }).error(),
              "settings.json is not a JSON object");
    // Removal succeeds where a write fails: an array has no member "a", so there is nothing to
    // write and nothing to refuse.
    EXPECT_TRUE(remove_setting_in(tmp.path(), "a"));
    EXPECT_EQ(read_text(tmp / "settings.json"), "[1, 2]");
    // Single-key readers get an empty object here, while read_settings_in passes the array through
    // because it replaces errors only.
    EXPECT_EQ(settings_object_in(tmp.path()), Json::object());
    EXPECT_EQ(read_settings_in(tmp.path()), Json::array({1, 2}));
}

TEST(Settings, TruncatedFileIsNotValidJsonAndStaysUnchanged) {
    TempDir tmp;
    const std::string cut = "{\n  \"a\": 1,";
    write_text(tmp / "settings.json", cut);
    auto read = settings_in(tmp.path());
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().starts_with("settings.json is not valid JSON (")) << read.error();
    // The text breaks off on its second line, so the parser's position has to reach the message.
    EXPECT_NE(read.error().find("line 2"), std::string::npos) << read.error();
    EXPECT_EQ(write_setting_in(tmp.path(), "b", 2).error(), read.error());
    EXPECT_EQ(read_text(tmp / "settings.json"), cut);
    EXPECT_EQ(read_settings_in(tmp.path()), Json::object());
}

TEST(Settings, NonUtf8FileCannotBeRead) {
    TempDir tmp;
    // 0xFF never occurs in UTF-8, but the JSON around it is well formed. The different message
    // shows that the encoding is checked apart from the syntax.
    write_text(tmp / "settings.json", "{\"a\": \"\xFF\"}");
    auto read = settings_in(tmp.path());
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().starts_with("settings.json cannot be read (")) << read.error();
}

TEST(Settings, SetKeepsOtherMembersAndWritesSorted) {
    TempDir tmp;
    write_text(tmp / "settings.json", "{\"b\": [], \"a\": {}, \"unknownToUs\": {\"x\": true}}");
    // "ab" sorts between "a" and "b", so the new member lands in the middle instead of at the end.
    ASSERT_TRUE(write_setting_in(tmp.path(), "ab", "v"));
    EXPECT_EQ(read_text(tmp / "settings.json"),
              "{\n  \"a\": {},\n  \"ab\": \"v\",\n  \"b\": [],\n  \"unknownToUs\": {\n    \"x\": true\n  }\n}");
    ASSERT_TRUE(write_setting_in(tmp.path(), "ab", 3));
    EXPECT_EQ(settings_in(tmp.path()).value()["ab"], 3);
}

TEST(Settings, RemovingAnAbsentKeyWritesNothing) {
    TempDir tmp;
    ASSERT_TRUE(write_setting_in(tmp.path(), "a", 1));
    auto before = std::filesystem::last_write_time(tmp / "settings.json");
    // Without the pause a rewrite could fall within the same timestamp step as the first write and
    // go unnoticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(remove_setting_in(tmp.path(), "b"));
    EXPECT_EQ(std::filesystem::last_write_time(tmp / "settings.json"), before);
    // Taking out the last member leaves an empty object; the file itself stays.
    ASSERT_TRUE(remove_setting_in(tmp.path(), "a"));
    EXPECT_EQ(read_text(tmp / "settings.json"), "{}");
    // A data directory that does not exist is neither created nor an error.
    EXPECT_TRUE(remove_setting_in(tmp / "absent", "a"));
    EXPECT_FALSE(std::filesystem::exists(tmp / "absent"));
}

TEST(Settings, FailedChangeWritesNothing) {
    TempDir tmp;
    ASSERT_TRUE(write_setting_in(tmp.path(), "a", 1));
    auto r = update_settings_in(tmp.path(), [](Json& s) -> Status {
        // The edit happens before the failure, so the old value 1 below proves that the edited
        // object was dropped.
        s["a"] = 2;
        return fail("refused");
    });
    EXPECT_EQ(r.error(), "refused");
    EXPECT_EQ(settings_in(tmp.path()).value()["a"], 1);
}

TEST(Settings, RecentFolders) {
    // In the first case "/b" moves to the front without a duplicate and the number 3 is dropped.
    // In the second, eight stored folders plus "/n" make nine, so the limit of 8 cuts off "/8".
    struct Case {
        Json stored;
        std::string folder;
        std::vector<std::string> expected;
    } cases[] = {
        {Json::array({"/a", "/b", 3, "/c"}), "/b", {"/b", "/a", "/c"}},
        {Json::array({"/1", "/2", "/3", "/4", "/5", "/6", "/7", "/8"}),
         "/n",
         {"/n", "/1", "/2", "/3", "/4", "/5", "/6", "/7"}},
        {Json("not a list"), "/x", {"/x"}},
        {Json(), "/x", {"/x"}},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        // A null case means the key was never stored, so the change starts without a
        // settings.json.
        if (!c.stored.is_null()) {
            ASSERT_TRUE(write_setting_in(tmp.path(), keys::recent_workspaces, c.stored));
        }
        ASSERT_TRUE(update_settings_in(tmp.path(), remember_recent_folder(c.folder)));
        EXPECT_EQ(settings_in(tmp.path()).value()["recentWorkspaces"], Json(c.expected)) << c.stored.dump();
    }
    // Non-UTF-8 folder bytes are stored as replacement characters.
    TempDir tmp;
    // A raw 0xFF written to the file would make it unreadable from then on, as
    // NonUtf8FileCannotBeRead shows.
    ASSERT_TRUE(update_settings_in(tmp.path(), remember_recent_folder("/f\xFF")));
    EXPECT_EQ(settings_in(tmp.path()).value()["recentWorkspaces"][0], "/f\xEF\xBF\xBD");
}

TEST(Settings, ConcurrentWritersFromManyProcessesLoseNoKey) {
    TempDir tmp;
    // Each process writes its own keys, "k0_0" to "k7_49", 400 in all. If one writer overwrote
    // another's change, the final count would be lower.
    constexpr int kProcesses = 8, kWrites = 50;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child leaves through _exit, which skips destructors: returning would run the rest of
        // the test and let TempDir delete the directory under the other writers. Its exit status
        // carries the result, since the child's own test state never reaches the parent.
        if (pid == 0) {
            int failures = 0;
            for (int i = 0; i < kWrites; ++i)
                if (!write_setting_in(tmp.path(), "k" + std::to_string(p) + "_" + std::to_string(i), i)) ++failures;
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto text = read_text(tmp / "settings.json");
    auto parsed = json::parse(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->size(), static_cast<std::size_t>(kProcesses * kWrites));
    // Formatting the parsed value again must give the same bytes, which rules out a mix of two
    // writes.
    EXPECT_EQ(store::pretty_text(*parsed), text);
    std::size_t entries = 0;
    for (auto& e : std::filesystem::directory_iterator(tmp.path())) {
        (void)e;
        ++entries;
    }
    // The one entry is settings.json, so no separate lock file may stay here either.
    EXPECT_EQ(entries, 1u) << "temporary files were left behind";
}

} // namespace
} // namespace tavix::studio::settings_file
