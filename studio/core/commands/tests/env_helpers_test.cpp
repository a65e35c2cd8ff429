/*
 * Checks the helpers that prepare the process environment and read or write the zoom setting. The
 * environment tests change real variables of the test process and do not put them back, so each
 * one sets or clears those its exact results rest on before it calls a helper. The zoom tests work
 * on a settings file in a temporary folder of their own.
 */
#include "studio/core/commands/env/env_helpers.hpp"

#include "studio/core/settings_file/settings_file.hpp"
#include "studio/server/host/host.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tavix::studio::commands {
namespace {
namespace fs = std::filesystem;
using tavix::testing::TempDir;
using tavix::testing::write_text;

// Tells an unset variable, shown as "<unset>", from one set to an empty string, a difference
// several tests here depend on.
std::string env_or(const char* name, const char* fallback = "<unset>") {
    const char* v = std::getenv(name);
    return v ? v : fallback;
}

TEST(RequireDir, OnlyExistingFoldersPass) {
    TempDir tmp;
    write_text(tmp / "file", "x");
    fs::create_symlink(tmp.path(), tmp / "link");
    // A link to a folder passes, and the answer is the path as given, not the folder it leads to.
    // The errors quote their input unchanged too, so an empty path leaves a message that begins
    // with a space.
    EXPECT_EQ(require_dir((tmp / "link").string()).value(), tmp / "link");
    EXPECT_EQ(require_dir((tmp / "file").string()).error(), (tmp / "file").string() + " is not a directory");
    EXPECT_EQ(require_dir("").error(), " is not a directory");
    EXPECT_EQ(require_dir("rel/../missing").error(), "rel/../missing is not a directory");
}

TEST(HomeDir, HomeEvenWhenEmptyThenUserProfile) {
    ::setenv("HOME", "", 1);
    ::setenv("USERPROFILE", "/c/users/u", 1);
    // An empty HOME still counts as set, so USERPROFILE is not asked until HOME is gone.
    EXPECT_EQ(home_dir().value(), fs::path(""));
    ::unsetenv("HOME");
    EXPECT_EQ(home_dir().value(), fs::path("/c/users/u"));
    ::unsetenv("USERPROFILE");
    EXPECT_FALSE(home_dir());
}

TEST(AugmentPath, AppendsTheUsualFoldersOnce) {
    ::setenv("PATH", "/usr/bin:/bin", 1);
    ::setenv("HOME", "/home/u", 1);
    augment_path(fs::path("/opt/app/res"));
    // The resource folder goes to the front and the usual folders to the end. /usr/bin and /bin
    // are already present and are not added twice.
    EXPECT_EQ(env_or("PATH"), "/opt/app/res:/usr/bin:/bin:/usr/local/bin:/opt/homebrew/bin:/home/u/.local/bin:"
                              "/home/u/.nix-profile/bin:/run/current-system/sw/bin");

    ::setenv("PATH", "/usr/local/bin/:/x", 1);
    ::unsetenv("HOME");
    augment_path(std::nullopt);
    // "/usr/local/bin/" counts as /usr/local/bin in spite of its slash and keeps its spelling.
    // Without a home folder the two entries below it are left out.
    EXPECT_EQ(env_or("PATH"), "/usr/local/bin/:/x:/usr/bin:/bin:/opt/homebrew/bin:/run/current-system/sw/bin");

    ::setenv("PATH", "/x", 1);
    // The colon separates entries in PATH, so this folder would fall into two. PATH then stays
    // entirely as it was, without even the usual folders.
    augment_path(fs::path("/opt/a:b")); // cannot be joined
    EXPECT_EQ(env_or("PATH"), "/x");
}

TEST(BootstrapEnv, SetsWhatTheResourcesHoldAndLeavesSetValues) {
    TempDir tmp;
    write_text(tmp / "tavix-engine", "");
    write_text(tmp / "tavix", "");
    write_text(tmp / "codebase-memory-mcp", "");
    ::unsetenv("TAVIX_ENGINE_BIN");
    ::unsetenv("TAVIX_STACK_BUMPED");
    ::setenv("CBM_MCP_BIN", "", 1);
    ::setenv("PATH", "/bin", 1);
    server::host::ServerHost host(fail("none"), tmp.path());
    bootstrap_env(host);
    EXPECT_EQ(env_or("TAVIX_ENGINE_BIN"), (tmp / "tavix-engine").string());
    EXPECT_EQ(env_or("TAVIX_STACK_BUMPED"), "1");
    // A variable set to an empty string counts as set, so the file in the resource folder does not
    // replace it.
    EXPECT_EQ(env_or("CBM_MCP_BIN"), "");
    EXPECT_TRUE(env_or("PATH").starts_with(tmp.path().string() + ":/bin:"));

    ::unsetenv("TAVIX_ENGINE_BIN");
    ::unsetenv("TAVIX_STACK_BUMPED");
    // The first call left both variables in the environment, so they are cleared before a host
    // without a resource folder is tried.
    server::host::ServerHost bare(fail("none"), std::nullopt);
    bootstrap_env(bare);
    EXPECT_EQ(env_or("TAVIX_ENGINE_BIN"), "<unset>");
    EXPECT_EQ(env_or("TAVIX_STACK_BUMPED"), "<unset>");
}

TEST(ZoomPercent, ReadsOnlyPositiveIntegers) {
    struct Case {
        const char* settings; // nullptr: no settings.json
        std::uint32_t percent;
    };
    // Positive integers are brought into the range 25 to 400, so 10 gives 25 and 500 gives 400.
    // Everything else gives 100, including 0 and numbers written as a fraction or with an
    // exponent: 150.0 and 1.5e2 equal 150 but are not read as integers.
    const Case cases[] = {
        {nullptr, 100},
        {R"({"zoomPercent": 0})", 100},
        {R"({"zoomPercent": 10})", 25},
        {R"({"zoomPercent": 500})", 400},
        {R"({"zoomPercent": 150})", 150},
        {R"({"zoomPercent": 150.0})", 100},
        {R"({"zoomPercent": 1.5e2})", 100},
        {R"({"zoomPercent": "150"})", 100},
        {R"({"zoomPercent": -20})", 100},
        {R"([150])", 100},
        {R"(not json)", 100},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        if (c.settings) write_text(tmp / "settings.json", c.settings);
        EXPECT_EQ(zoom_percent_in(tmp.path()), c.percent) << (c.settings ? c.settings : "none");
    }
}

TEST(ZoomPercent, WriteKeepsOtherSettings) {
    TempDir tmp;
    write_text(tmp / "settings.json", R"({"telemetryOptOut": true})");
    EXPECT_EQ(write_zoom_percent_in(tmp.path(), 0).error(), "zoom percent must be positive");
    // 24 is raised to 25 before it is stored, while 0 is refused and not raised.
    ASSERT_TRUE(write_zoom_percent_in(tmp.path(), 24));
    auto settings = settings_file::read_settings_in(tmp.path());
    EXPECT_EQ(settings["zoomPercent"], 25);
    EXPECT_EQ(settings["telemetryOptOut"], true);
    EXPECT_EQ(zoom_percent_in(tmp.path()), 25u);
}

} // namespace
} // namespace tavix::studio::commands
