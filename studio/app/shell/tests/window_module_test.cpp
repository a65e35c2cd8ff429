/*
 * Tests load_window_module on real files, from a missing module to the one the build made. The
 * refusals use a temporary folder laid out like an installation and compare the start of each
 * error text, which also shows which path was tried. load_window_module keeps no outcome, unlike
 * window_module(), so one process can try case after case.
 */
#include "studio/app/shell/window_module.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace window_module_test {
namespace fs = std::filesystem;
using namespace tavix::studio::shell;

// The process id keeps test programs running side by side apart, but the tests of one process
// share the path, so only one Folder may exist at a time. Only bin is created; lib is absent until
// a test writes there.
struct Folder {
    fs::path path = fs::temp_directory_path() / ("window-module-" + std::to_string(::getpid()));
    Folder() {
        fs::remove_all(path);
        fs::create_directories(path / "bin");
    }
    ~Folder() { fs::remove_all(path); }
};

void write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    // The temporary stream closes at the end of the statement, so the bytes are on file before the
    // loader opens it.
    std::ofstream(file, std::ios::binary) << bytes;
}

TEST(WindowModule, WhatIsNotTheModuleIsRefusedWithItsError) {
    struct Case {
        const char* name;
        // What the folder holds: none, a text file, or a shared library of another kind.
        enum { Nothing, Text, OtherLibrary } holds;
        // Only a prefix, since the text after the colon is the system loader's own reason.
        std::string starts;
    };
    const Folder folder;
    const fs::path bin = folder.path / "bin";
    const std::string beside = (bin / kWindowModuleFile).string();
    const std::string installed = (folder.path / "lib" / "tavix-studio" / kWindowModuleFile).string();
    const fs::path other = "/usr/lib/x86_64-linux-gnu/libz.so.1";
    const Case cases[] = {
        {"missing", Case::Nothing,
         "the window module is missing: neither " + beside + " nor " + installed +
             " exists; this installation of Tavix Studio is incomplete (reinstall it to open windows)"},
        {"not a shared object", Case::Text, "cannot load the window module " + beside + ": "},
        {"another library", Case::OtherLibrary, beside + " is not a window module of this program"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's file; copy_file would fail on an existing target.
        fs::remove(bin / kWindowModuleFile);
        if (c.holds == Case::Text) write(bin / kWindowModuleFile, "not a module\n");
        if (c.holds == Case::OtherLibrary) {
            // Without this library on the machine the case is passed over, not failed.
            if (!fs::exists(other)) continue;
            fs::copy_file(other, bin / kWindowModuleFile);
        }
        auto loaded = load_window_module(bin);
        ASSERT_FALSE(loaded.has_value());
        EXPECT_TRUE(loaded.error().starts_with(c.starts)) << loaded.error();
    }
}

TEST(WindowModule, TheInstalledPlaceIsFoundBesideTheProgramsFolder) {
    // Installed as bin/tavix-studio and lib/tavix-studio/tavix-studio-window.so: a text file there
    // is the one tried, and refused as no module.
    const Folder folder;
    // bin stays empty, so the first place fails and the error must name this path.
    const fs::path installed = folder.path / "lib" / "tavix-studio" / kWindowModuleFile;
    write(installed, "not a module\n");
    auto loaded = load_window_module(folder.path / "bin");
    ASSERT_FALSE(loaded.has_value());
    EXPECT_TRUE(loaded.error().starts_with("cannot load the window module " + installed.string() + ": "))
        << loaded.error();
}

TEST(WindowModule, TheBuiltModuleLoadsAndAnswersThisVersion) {
    // The folder comes from the build. The two functions are compared with null but not called, so
    // the test itself opens no window.
    auto loaded = load_window_module(TAVIX_WINDOW_MODULE_DIR);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ((*loaded)->version, kWindowModuleVersion);
    EXPECT_NE((*loaded)->create, nullptr);
    EXPECT_NE((*loaded)->open_url, nullptr);
}

} // namespace window_module_test
