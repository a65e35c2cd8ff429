/*
 * Checks the path look-ups by changing the process environment and building small folder trees in
 * temporary folders. Most checks hand the detail functions an invented executable path, which need
 * not exist because it is only compared and taken apart. The environment changes are not undone,
 * so a test sets or clears the variables it depends on before it looks anything up.
 */
#include "studio/core/host/host_paths.hpp"

#include "studio/core/build_info/build_info.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tavix::studio {
namespace {
namespace fs = std::filesystem;
using tavix::testing::TempDir;
using tavix::testing::write_text;

void unset(const char* name) {
    ::unsetenv(name);
}
void set(const char* name, const std::string& value) {
    ::setenv(name, value.c_str(), 1);
}

// The variables start out all set and are removed one by one from the strongest down, so each step
// shows which one takes over next.
TEST(DefaultDataDir, TheOverrideWinsThenXdgThenHome) {
    const std::string id(build_info::app_identifier());
    set("TAVIX_STUDIO_DATA_DIR", "/x/data");
    set("XDG_DATA_HOME", "/x/xdg");
    set("HOME", "/x/home");
    EXPECT_EQ(host_paths::default_data_dir().value(), fs::path("/x/data"));
    unset("TAVIX_STUDIO_DATA_DIR");
    EXPECT_EQ(host_paths::default_data_dir().value(), fs::path("/x/xdg") / id);
    unset("XDG_DATA_HOME");
    EXPECT_EQ(host_paths::default_data_dir().value(), fs::path("/x/home/.local/share") / id);
    unset("HOME");
    EXPECT_EQ(host_paths::default_data_dir().error(), "no app data dir: set TAVIX_STUDIO_DATA_DIR or HOME");
}

TEST(LaunchDir, OwdCountsOnlyInsideARunningImage) {
    TempDir tmp;
    fs::create_directories(tmp / "owd");
    fs::create_directories(tmp / "mnt");
    const auto cwd = fs::current_path();
    set("OWD", (tmp / "owd").string());
    unset("APPDIR");
    // OWD alone is not enough: without APPDIR the current folder is the answer.
    EXPECT_EQ(host_paths::detail::launch_dir_for(fs::path(tmp / "mnt/usr/bin/app")).value(), cwd);
    set("APPDIR", (tmp / "mnt").string());
    EXPECT_EQ(host_paths::detail::launch_dir_for(fs::path(tmp / "mnt/usr/bin/app")).value(), tmp / "owd");
    // Both variables are set now, but this executable is outside APPDIR.
    EXPECT_EQ(host_paths::detail::launch_dir_for(fs::path("/elsewhere/app")).value(), cwd);
    set("OWD", (tmp / "missing").string());
    EXPECT_EQ(host_paths::detail::launch_dir_for(fs::path(tmp / "mnt/usr/bin/app")).value(), cwd);
}

TEST(TavixProgram, BareNamesStayRelativeFolderPathsJoinTheLaunchFolder) {
    // Without OWD the launch folder is the current folder, which makes the expected joins below
    // predictable.
    unset("OWD");
    const auto cwd = fs::current_path();
    unset("TAVIX_BIN");
    EXPECT_EQ(host_paths::tavix_program(), fs::path("tavix"));
    struct Case {
        const char* value;
        fs::path expected;
    };
    const Case cases[] = {
        {"tavix-dev", "tavix-dev"},
        {"bin/tavix", cwd / "bin/tavix"},
        {"./tavix", cwd / "./tavix"},
        {"/opt/tavix/bin/tavix", "/opt/tavix/bin/tavix"},
    };
    // Paths compare by component, so the "./tavix" case also shows that the "." survives the join.
    for (const auto& c : cases) {
        set("TAVIX_BIN", c.value);
        EXPECT_EQ(host_paths::tavix_program(), c.expected) << c.value;
    }
}

TEST(PackagedResources, TheEngineOrTheCompilerOutsideABuildTree) {
    TempDir tmp;
    const fs::path res = tmp / "Resources";
    fs::create_directories(res);
    EXPECT_FALSE(host_paths::has_bundled_resources(res));
    // Being a regular file is enough; the execute permission is not looked at.
    write_text(res / "tavix", "#!/bin/sh\n");
    EXPECT_TRUE(host_paths::has_bundled_resources(res));
    EXPECT_TRUE(host_paths::is_packaged_resource_dir(res));

    // The same folder inside a build tree is a development build.
    write_text(tmp / host_paths::kBuildTreeMarker, "");
    // The marker lies one level above the resource folder, so this passes only if ancestors are
    // searched as well.
    EXPECT_FALSE(host_paths::is_packaged_resource_dir(res));
}

TEST(PackagedResources, TheCandidatesBesideTheExecutableInOrder) {
    TempDir tmp;
    // bin has to exist even though the executable does not: the system resolves "bin/.." through
    // the real folder.
    fs::create_directories(tmp / "bin");
    EXPECT_FALSE(host_paths::detail::bundled_resource_dir_for(tmp / "bin/tavix-studio"));
    fs::create_directories(tmp / "Resources");
    write_text(tmp / "Resources/tavix-engine", "");
    EXPECT_EQ(host_paths::detail::bundled_resource_dir_for(tmp / "bin/tavix-studio").value(),
              tmp / "bin" / ".." / "Resources");
    // The folder name has to equal build_info::product_name(), from which the candidate is built.
    const fs::path lib = tmp / "lib" / "Tavix Studio" / "resources";
    fs::create_directories(lib);
    write_text(lib / "tavix-engine", "");
    // The Resources folder from the step before is still there and still valid, so this shows that
    // the lib folder comes first.
    EXPECT_EQ(host_paths::detail::bundled_resource_dir_for(tmp / "bin/tavix-studio").value(),
              tmp / "bin" / ".." / "lib" / "Tavix Studio" / "resources");
}

TEST(PackagedResources, ThisTestRunsInADevelopmentBuild) {
    EXPECT_FALSE(host_paths::bundled_resource_dir());
}

TEST(OwnExe, AnEmptyAppImageIsIgnored) {
    auto exe = host_paths::detail::current_exe().value();
    set("APPIMAGE", "");
    set("APPDIR", exe.parent_path().string());
    EXPECT_EQ(host_paths::own_exe().value(), exe);
    set("APPIMAGE", "/apps/Tavix.AppImage");
    EXPECT_EQ(host_paths::own_exe().value(), fs::path("/apps/Tavix.AppImage"));
    unset("APPDIR");
    // APPIMAGE is still set here; without APPDIR it no longer counts.
    EXPECT_EQ(host_paths::own_exe().value(), exe);
}

} // namespace
} // namespace tavix::studio
