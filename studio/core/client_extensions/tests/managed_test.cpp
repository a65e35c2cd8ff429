/*
 * Checks how the studio marks folders as its own, removes them and hides their files from Git. A
 * marker file inside a folder decides ownership: removal and installing both leave a folder
 * without one as it is. The Git tests call git_exclude and read the repository's exclude file back
 * as text.
 */
#include "studio/core/managed_folders/managed.hpp"

#include "studio/core/client_extensions/tests/fixture.hpp"

namespace tavix::studio::client_extensions::test {
namespace {

class Managed : public AgentWorld {};

TEST_F(Managed, MarkerTextIsSourceThenVersion) {
    EXPECT_EQ(managed_folders::marker_text("pi-extension", "0.3.0"),
              "{\n  \"source\": \"pi-extension\",\n  \"version\": \"0.3.0\"\n}");
}

// The marker is looked up through symbolic links, so a link to a regular file counts, while a
// directory with the marker's name does not. A missing folder answers false.
TEST_F(Managed, OnlyARegularMarkerFileMakesAFolderOurs) {
    const fs::path plain = project / "plain", dir_marker = project / "dir-marker", linked = project / "linked";
    fs::create_directories(plain);
    fs::create_directories(dir_marker / managed_folders::kMarkerName);
    fs::create_directories(linked);
    ::tavix::testing::write_text(project / "marker-file", "{}");
    fs::create_symlink(project / "marker-file", linked / managed_folders::kMarkerName);
    EXPECT_FALSE(managed_folders::is_managed(plain));
    EXPECT_FALSE(managed_folders::is_managed(dir_marker));
    EXPECT_TRUE(managed_folders::is_managed(linked));
    EXPECT_FALSE(managed_folders::is_managed(project / "missing"));
}

TEST_F(Managed, RemovingTouchesOnlyManagedFoldersAndFollowsNoLinks) {
    const fs::path mine = project / "mine", theirs = project / "theirs", outside = project / "outside";
    fs::create_directories(theirs);
    fs::create_directories(outside);
    ::tavix::testing::write_text(outside / "keep.txt", "keep");
    ASSERT_TRUE(managed_folders::write_managed_folder(mine, std::vector<managed_folders::FolderFile>{{"a/b.txt", "b"}},
                                                      "s", "1"));
    // Removal must delete this link itself; following it would delete keep.txt in outside.
    fs::create_symlink(outside, mine / "link");
    // Leaving an unmanaged or missing folder alone counts as success, not as an error.
    ASSERT_TRUE(managed_folders::remove_managed(theirs));
    ASSERT_TRUE(managed_folders::remove_managed(project / "missing"));
    ASSERT_TRUE(managed_folders::remove_managed(mine));
    EXPECT_TRUE(fs::exists(theirs));
    EXPECT_FALSE(fs::exists(mine));
    EXPECT_EQ(::tavix::testing::read_text(outside / "keep.txt"), "keep");
}

TEST_F(Managed, InstallingOverAnUnmanagedFolderIsRefused) {
    fs::create_directories(project / "x");
    auto cleared = managed_folders::clear_for_install(project / "x");
    ASSERT_FALSE(cleared);
    EXPECT_EQ(cleared.error(), (project / "x").string() + " exists and is not managed by Tavix Studio");
}

TEST_F(Managed, ExcludeEntriesByPlaceInTheRepository) {
    struct Row {
        const char* folder;
        const char* entry;
    };
    // An entry at the repository root needs a leading slash to be anchored; a deeper one is
    // anchored by the slash in its middle. Characters that Git reads as pattern syntax are
    // escaped, so a[1] becomes a\[1], and a leading # or ! gets a backslash too.
    for (const Row& row :
         {Row{"", "/.pi/mcp.json"}, Row{"apps/web", "apps/web/.pi/mcp.json"}, Row{"a[1]", "a\\[1]/.pi/mcp.json"},
          Row{"#tmp", "\\#tmp/.pi/mcp.json"}, Row{"!x/y*z", "\\!x/y\\*z/.pi/mcp.json"}}) {
        const fs::path folder = project / row.folder;
        fs::create_directories(folder);
        managed_folders::git_exclude(folder, {".pi/mcp.json"});
        // The line feeds on both sides demand a whole line, not a match inside a longer entry.
        EXPECT_NE(exclude().find(std::string("\n") + row.entry + "\n"), std::string::npos) << row.entry;
    }
}

TEST_F(Managed, ExcludeFileKeepsItsLinesAndAddsNothingPresent) {
    ::tavix::testing::write_text(project / ".git/info/exclude", "# mine\n  /a  \r\n/b");
    // Here a is found as /a despite the blanks and carriage return around it, and b although no
    // line feed ends its line. Only c is added, after that open line is closed.
    managed_folders::git_exclude(project, {"a", "b", "c"});
    EXPECT_EQ(exclude(), "# mine\n  /a  \r\n/b\n/c\n");
    managed_folders::git_exclude(project, {"a", "c"});
    EXPECT_EQ(exclude(), "# mine\n  /a  \r\n/b\n/c\n");
}

TEST_F(Managed, ExcludeFileIsCreatedWithItsFolder) {
    fs::remove_all(project / ".git/info");
    managed_folders::git_exclude(project, {"x"});
    EXPECT_EQ(exclude(), "/x\n");
}

} // namespace
} // namespace tavix::studio::client_extensions::test
