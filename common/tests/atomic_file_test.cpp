/*
 * Checks atomic file replacement against real temporary folders, looking afterwards at both the
 * target's content and the folder's whole listing. The listing is what shows that no temp file
 * stayed behind, as temp files sit beside the target under another name.
 */
#include "common/atomic_file.hpp"

#include "testing/pattern.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace tavix {
namespace {

// Sorted because directory iteration gives no fixed order.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(AtomicFile, TempNameHasTheDotNamePidCounterForm) {
    auto a = atomic_temp_path("/data/settings.json");
    auto b = atomic_temp_path("/data/settings.json");
    std::string pid = std::to_string(::getpid());
    // The counter is captured, not assumed, since earlier calls in the process may have advanced
    // it. The second name must then carry exactly one more.
    const auto m =
        ::tavix::testing::Pattern("\\.settings\\.json\\." + pid + "\\.([0-9]+)\\.tmp").match(a.filename().string());
    ASSERT_TRUE(m);
    EXPECT_EQ(a.parent_path(), "/data");
    EXPECT_EQ(b.filename().string(), ".settings.json." + pid + "." + std::to_string(std::stoull((*m)[1]) + 1) + ".tmp");
}

TEST(AtomicFile, ReplacesWholeAndLeavesNoTemp) {
    testing::TempDir dir;
    auto target = dir / "f.json";
    ASSERT_TRUE(write_file_atomic(target, "old"));
    ASSERT_TRUE(write_file_atomic(target, "new content"));
    EXPECT_EQ(testing::read_text(target), "new content");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f.json"});
}

TEST(AtomicFile, FailedWriterLeavesOldFileAndNoTemp) {
    testing::TempDir dir;
    auto target = dir / "f.json";
    ASSERT_TRUE(write_file_atomic(target, "old"));
    // The writer leaves a partial temp file before failing; otherwise there would be nothing to
    // clean up and the listing check would prove little.
    auto r = replace_atomically(target, [](const std::filesystem::path& temp) -> Status {
        testing::write_text(temp, "partial");
        return fail("disk full");
    });
    EXPECT_EQ(r.error(), "disk full");
    EXPECT_EQ(testing::read_text(target), "old");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f.json"});
}

TEST(AtomicFile, FailedRenameNeverDeletesTheTarget) {
    // A folder in the target's place makes both renames fail; it must survive.
    testing::TempDir dir;
    auto target = dir / "f.json";
    std::filesystem::create_directories(target / "inside");
    auto r = write_file_atomic(target, "new");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("replace " + target.string() + ": ")) << r.error();
    // The message must report both attempts, the first rename and the fallback.
    EXPECT_NE(r.error().find("; fallback: "), std::string::npos) << r.error();
    EXPECT_TRUE(std::filesystem::is_directory(target / "inside"));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f.json"});
}

TEST(AtomicFile, MissingFolderIsAWriteError) {
    testing::TempDir dir;
    auto target = dir / "no" / "f.json";
    auto r = write_file_atomic(target, "x");
    ASSERT_FALSE(r);
    // Only the start is compared, because the pid and counter in the temp name vary. The error
    // names the temp file, not the target.
    EXPECT_TRUE(r.error().starts_with("write " + (dir / "no").string() + "/.f.json.")) << r.error();
}

} // namespace
} // namespace tavix
