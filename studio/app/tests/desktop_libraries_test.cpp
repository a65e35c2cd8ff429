// A process that opens no window maps none of the desktop's libraries: GTK, WebKit and what they
// bring come with the window module, loaded when the first application is created.
#include "testing/live_child.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace desktop_libraries_test {

const std::string kStudio = TAVIX_STUDIO_PATH;

// The first desktop library named in `text` (a maps file or a loader's list), or "".
std::string desktop_library_in(const std::string& text) {
    for (const char* name : {"libgtk-3.so", "libgdk-3.so", "libwebkit2gtk-4.1.so", "libjavascriptcoregtk-4.1.so",
                             "libsoup-3.0.so", "tavix-studio-window.so"}) {
        if (text.find(name) != std::string::npos) return name;
    }
    return "";
}

std::string read_all(const std::string& path) {
    std::ifstream in(path);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(DesktopLibraries, TheProgramLoadsNoneAtItsStart) {
    // What the loader maps before main, the same for every mode: the command line's among them.
    ::tavix::testing::LiveChild listed({kStudio, "--version"}, {{{"LD_TRACE_LOADED_OBJECTS", "1"}}, {}, false});
    std::string text;
    while (auto line = listed.read_line()) text += *line + "\n";
    EXPECT_EQ(listed.wait(), 0);
    ASSERT_NE(text.find("libc.so"), std::string::npos) << text;
    EXPECT_EQ(desktop_library_in(text), "") << text;
}

TEST(DesktopLibraries, AServedInstanceMapsNone) {
    ::tavix::testing::TempDir root{"tavix-served-maps"};
    const std::map<std::string, std::string> env = {{"TAVIX_STUDIO_DATA_DIR", (root / "data").string()},
                                                    {"HOME", root.path().string()},
                                                    {"TAVIX_STUDIO_DEMO", "1"},
                                                    {"TAVIX_STUDIO_PROJECT", ""}};
    std::filesystem::create_directories(root / "cwd");
    ::tavix::testing::LiveChild served({kStudio, "serve", "--port", "0", "--no-auth"}, {env, root / "cwd", false});
    ASSERT_TRUE(served.read_line()) << "served mode ended before it served";
    const std::string maps = read_all("/proc/" + std::to_string(served.pid()) + "/maps");
    served.signal(SIGTERM);
    served.wait();
    ASSERT_NE(maps.find("libc.so"), std::string::npos) << maps;
    EXPECT_EQ(desktop_library_in(maps), "");
}

} // namespace desktop_libraries_test
