/*
 * Installs the real embedded skills into a temporary project and checks which folders appear, stay
 * or go. Markers written directly with mf::write_marker play folders left by other installs, and
 * folders without a marker play the user's own. A "sentinel" file shows whether a folder was
 * rewritten, because a rewrite clears everything in it.
 */
#include "studio/core/skills/skills.hpp"

#include "studio/assets/embedded.hpp"
#include "studio/core/managed_folders/managed.hpp"
#include "testing/log_capture.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace tavix::studio::skills {
namespace {

namespace fs = std::filesystem;
namespace mf = managed_folders;

// HOME points to a temporary directory, so the global clean-up cannot reach the real home of
// whoever runs the tests. home is declared before home_env, which needs its path during
// construction.
class Skills : public ::testing::Test {
protected:
    ::tavix::testing::TempDir project{"tavix-skills"};
    ::tavix::testing::TempDir home{"tavix-skills-home"};
    ::tavix::testing::ScopedEnv home_env{"HOME", home.path().string()};

    fs::path at(const std::string& rel) const { return project.path() / rel; }
};

TEST_F(Skills, EachAgentGetsItsFoldersInOrder) {
    EXPECT_EQ(*install_project_skill(project.path(), "claude"),
              std::vector<std::string>{".claude/skills/tavix-studio"});
    // "codex" is not a name that skill_folder knows, so this covers the default folder and the
    // full set.
    EXPECT_EQ(*install_project_skill(project.path(), "codex"),
              (std::vector<std::string>{".agents/skills/tavix-studio", ".agents/skills/tavix-setup",
                                        ".agents/skills/tavix-review", ".agents/skills/tavix-base"}));
    // A file in a subfolder shows that nested paths survive the copy.
    EXPECT_TRUE(fs::exists(at(".agents/skills/tavix-studio/references/review.md")));
    EXPECT_FALSE(fs::exists(at(".claude/skills/tavix-setup")));
}

TEST_F(Skills, TheMarkerCarriesTheFingerprint) {
    ASSERT_TRUE(install_project_skill(project.path(), "pi"));
    auto print = fingerprint("tavix-studio");
    ASSERT_TRUE(print);
    // The length stays 16 even for a small hash, because leading zeros are kept.
    EXPECT_EQ(print->size(), 16u);
    EXPECT_EQ(print->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*print, *fingerprint("tavix-base"));
    EXPECT_EQ(::tavix::testing::read_text(at(".pi/skills/tavix-studio/.tavix-studio-sync.json")),
              mf::marker_text("tavix-studio", *print));
    // A skill without files gives none, not the hash of empty input.
    EXPECT_FALSE(fingerprint("nothing"));
}

TEST_F(Skills, AnUpToDateFolderIsLeftAndAnyOtherMarkerIsRewritten) {
    const fs::path folder = at(".opencode/skills/tavix-studio");
    ASSERT_TRUE(install_project_skill(project.path(), "opencode"));
    ::tavix::testing::write_text(folder / "sentinel", "x");
    ASSERT_TRUE(install_project_skill(project.path(), "opencode"));
    // The second install found a matching marker and returned before clearing the folder.
    EXPECT_TRUE(fs::exists(folder / "sentinel"));
    // The three markers are a different version, text that is not JSON, and a version that is a
    // number. Each still counts as managed, so the folder is replaced and not left alone. The
    // sentinel is put back after each round for the next one.
    for (const char* marker :
         {"{\"source\": \"tavix-studio\", \"version\": \"0000000000000000\"}", "not json", "{\"version\": 7}"}) {
        ::tavix::testing::write_text(folder / ".tavix-studio-sync.json", marker);
        ASSERT_TRUE(install_project_skill(project.path(), "opencode"));
        EXPECT_FALSE(fs::exists(folder / "sentinel")) << marker;
        ::tavix::testing::write_text(folder / "sentinel", "x");
    }
}

TEST_F(Skills, AUsersOwnFolderIsLeftWithAWarningAndStillListed) {
    fs::create_directories(at(".claude/skills/tavix-studio"));
    ::tavix::testing::write_text(at(".claude/skills/tavix-studio/SKILL.md"), "mine");
    ::tavix::testing::LogCapture logs;
    // The path is returned although nothing was written, so callers cannot tell from the list that
    // the folder was skipped.
    EXPECT_EQ(*install_project_skill(project.path(), "claude"),
              std::vector<std::string>{".claude/skills/tavix-studio"});
    EXPECT_EQ(::tavix::testing::read_text(at(".claude/skills/tavix-studio/SKILL.md")), "mine");
    EXPECT_TRUE(logs.contains("skills sync: " + at(".claude/skills/tavix-studio").string() +
                              " exists and is not Studio-managed; leaving it alone"));
}

TEST_F(Skills, RetiredSkillsGoOnlyWhenManaged) {
    ASSERT_TRUE(mf::write_marker(at(".opencode/skills/tavix-supported-dev"), "tavix-supported-dev", "1"));
    // This retired name has no marker, so it counts as the user's and must outlive the install.
    fs::create_directories(at(".opencode/skills/tavix-studio-operator"));
    ASSERT_TRUE(install_project_skill(project.path(), "opencode"));
    EXPECT_FALSE(fs::exists(at(".opencode/skills/tavix-supported-dev")));
    EXPECT_TRUE(fs::exists(at(".opencode/skills/tavix-studio-operator")));
}

TEST_F(Skills, RemovingTriesAllFourSkills) {
    ASSERT_TRUE(install_project_skill(project.path(), "pi"));
    // Installing for "pi" places only tavix-studio; the other three are made by hand to show that
    // removal goes beyond the agent's current set.
    for (auto skill : {"tavix-setup", "tavix-review", "tavix-base"})
        ASSERT_TRUE(mf::write_marker(at(std::string(".pi/skills/") + skill), skill, "1"));
    ASSERT_TRUE(remove_project_skill(project.path(), "pi"));
    // The skills folder itself stays, empty.
    EXPECT_TRUE(fs::is_empty(at(".pi/skills")));
}

TEST_F(Skills, GlobalCleanUpRemovesOnlyManagedFolders) {
    EXPECT_TRUE(remove_legacy_global_skills()); // neither folder exists
    const fs::path global = home.path() / ".claude/skills";
    // "old" is no known skill name: in the global folders the marker alone decides.
    ASSERT_TRUE(mf::write_marker(global / "old", "old", "1"));
    fs::create_directories(global / "users");
    ASSERT_TRUE(mf::write_marker(home.path() / "elsewhere", "x", "1"));
    // The link leads to a managed folder outside the skills folder. Were it followed, "elsewhere"
    // would be deleted.
    fs::create_symlink(home.path() / "elsewhere", global / "link");
    ASSERT_TRUE(remove_legacy_global_skills());
    EXPECT_FALSE(fs::exists(global / "old"));
    EXPECT_TRUE(fs::exists(global / "users"));
    EXPECT_TRUE(fs::exists(home.path() / "elsewhere"));
    ::tavix::testing::ScopedEnv no_home("HOME", std::nullopt);
    // An unset HOME is an error, unlike the missing folders at the start of this test.
    EXPECT_EQ(remove_legacy_global_skills().error(), "HOME not set");
}

} // namespace
} // namespace tavix::studio::skills
