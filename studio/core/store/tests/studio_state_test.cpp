/*
 * Covers the small helpers for files, clock values and paths beneath the store: reading and
 * writing JSON, writing owner-only files, turning times into milliseconds, resolving paths and
 * locking the data folder. The tests work on real files in a temporary directory and concentrate
 * on the failure side, where some helpers return nothing, some fall back to a default and some
 * pass on an error text.
 */
#include "studio/core/store/studio_state.hpp"

#include "common/time.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tavix::studio::store {
namespace {

using ::tavix::testing::read_text;
using ::tavix::testing::TempDir;
using ::tavix::testing::write_text;

// White space after the value is fine but other text is not. The latin1 file holds a lone 0xE9
// byte, which is not valid UTF-8, and the last case tries to read a folder as a file.
TEST(StudioState, ReadJsonGivesNoneForEveryFailure) {
    TempDir tmp;
    write_text(tmp / "ok.json", "{\"a\": [1, 2.5, \"x\"]}  \n");
    write_text(tmp / "bad.json", "{\"a\": 1} x");
    write_text(tmp / "latin1.json", "\"\xE9\"");
    EXPECT_EQ(read_json(tmp / "ok.json").value()["a"][1], 2.5);
    EXPECT_FALSE(read_json(tmp / "bad.json"));
    EXPECT_FALSE(read_json(tmp / "latin1.json"));
    EXPECT_FALSE(read_json(tmp / "missing.json"));
    EXPECT_FALSE(read_json(tmp.path()));
}

TEST(StudioState, ReadJsonOrDefaultFallsBackOnMisfits) {
    TempDir tmp;
    write_text(tmp / "list.json", "[1, 2]");
    write_text(tmp / "obj.json", "{}");
    // The converter decides whether the JSON fits. Its empty result leads to the same default as a
    // missing file, so the caller can't tell the two apart.
    auto as_list = [](const Json& v) -> std::optional<std::vector<int>> {
        if (!v.is_array()) return std::nullopt;
        return v.get<std::vector<int>>();
    };
    EXPECT_EQ(read_json_or_default<std::vector<int>>(tmp / "list.json", as_list), (std::vector<int>{1, 2}));
    EXPECT_TRUE(read_json_or_default<std::vector<int>>(tmp / "obj.json", as_list).empty());
    EXPECT_TRUE(read_json_or_default<std::vector<int>>(tmp / "none.json", as_list).empty());
}

TEST(StudioState, WriteJsonIsPrettyAndMakesFolders) {
    TempDir tmp;
    Json v = {{"z", Json::array()}, {"a", {{"n", 1}}}, {"e", Json::object()}};
    ASSERT_TRUE(write_json(tmp / "x" / "y" / "f.json", v));
    // Keys come out sorted, not in the order given above. Empty containers stay on one line, and
    // there is no newline at the end.
    EXPECT_EQ(read_text(tmp / "x" / "y" / "f.json"), "{\n  \"a\": {\n    \"n\": 1\n  },\n  \"e\": {},\n  \"z\": []\n}");
    // A file where a folder should be: the system's text alone.
    write_text(tmp / "file", "");
    auto r = write_json(tmp / "file" / "sub" / "f.json", v);
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().starts_with("write ")) << r.error();
}

// The 0600 mode applies only when the file is created. A second write keeps the 0640 set in
// between, so swapping in a freshly created file would break this test.
TEST(StudioState, WritePrivateCreatesOwnerOnlyAndKeepsExistingModes) {
    TempDir tmp;
    ASSERT_TRUE(write_private(tmp / "p", "secret"));
    struct stat st {};
    ASSERT_EQ(::stat((tmp / "p").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ::chmod((tmp / "p").c_str(), 0640);
    ASSERT_TRUE(write_private(tmp / "p", "s2"));
    ASSERT_EQ(::stat((tmp / "p").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(read_text(tmp / "p"), "s2");
    EXPECT_FALSE(write_private(tmp / "no" / "p", "x"));
}

TEST(StudioState, ClockAndCanonicalPaths) {
    // Times before 1970 are clamped to 0, since the unsigned result would otherwise wrap to a huge
    // number.
    EXPECT_EQ(ms_since_epoch(std::chrono::system_clock::time_point(std::chrono::seconds(-5))), 0u);
    // 1,234,999,999 ns is 1234.999999 ms, and the fraction is cut off, not rounded up.
    EXPECT_EQ(ms_since_epoch(std::chrono::system_clock::time_point(std::chrono::nanoseconds(1'234'999'999))), 1234u);
    EXPECT_GT(now_ms(), 1'700'000'000'000u);
    TempDir tmp;
    std::filesystem::create_directories(tmp / "real");
    std::filesystem::create_directory_symlink(tmp / "real", tmp / "link");
    EXPECT_EQ(store::canonical(tmp / "link" / ".." / "link"), std::filesystem::canonical(tmp / "real"));
    // A path that can't be resolved comes back exactly as given, with its ".." still in it.
    EXPECT_EQ(store::canonical("/does/not/exist/../x"), "/does/not/exist/../x");
}

TEST(StudioState, DataDirLockIsNoneForAMissingFolder) {
    TempDir tmp;
    EXPECT_TRUE(hold_data_dir_lock(tmp.path()));
    EXPECT_FALSE(hold_data_dir_lock(tmp / "missing"));
}

} // namespace
} // namespace tavix::studio::store
