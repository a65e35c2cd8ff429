/*
 * Checks the PATH hint for each kind of shell, which files uninstall() accepts as shims, and how
 * an unsupported program is answered.
 */
#include "studio/core/cli/shell_command/shell_command.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

namespace tavix::studio::cli::shell_command {
namespace {

TEST(ShellCommand, HintNamesTheShellsOwnFile) {
    const Places places{"/home/u/.local/bin", std::nullopt};
    // The part shared by the shells that read a startup file; fish has a command of its own.
    const std::string append = "echo 'export PATH=\"$HOME/.local/bin:$PATH\"' >> ~/";
    const std::vector<std::pair<std::optional<std::string>, std::string>> shells = {
        {"/bin/bash", append + ".bashrc"},
        {"/usr/bin/zsh", append + ".zshrc"},
        {"/usr/bin/fish", "fish_add_path ~/.local/bin"},
        {"/bin/dash", append + ".profile"},
        {std::nullopt, append + ".profile"},
    };
    for (const auto& [shell, hint] : shells)
        EXPECT_EQ(places.hint("/usr/bin:/bin", shell), hint) << shell.value_or("-");
    // The trailing slash must not hide that the folder is already on PATH, so no hint is due.
    EXPECT_EQ(places.hint("/usr/bin:/home/u/.local/bin/", "/bin/bash"), std::nullopt);
}

TEST(ShellCommand, RecognisesItsOwnShimsOnly) {
    ::tavix::testing::TempDir home;
    const Places places{home / "bin", std::nullopt};
    // The apostrophe tests the quoting: the shell needs the quote closed, an escaped one added and
    // the quote opened again.
    const std::filesystem::path program = "/opt/it's/tavix-studio";
    auto text = shim_text(program).value();
    EXPECT_EQ(text, "#!/bin/sh\n# Tavix Studio's shell command\nexec '/opt/it'\\''s/tavix-studio' \"$@\"\n");
    std::filesystem::create_directories(home / "bin");
    struct Case {
        std::string content;
        bool ours;
    };
    // The 5000 bytes exceed the limit of 4096 for a shim. The last text has the head and tail of
    // the older form but holds a byte that isn't UTF-8.
    const std::vector<Case> cases = {
        {text, true},
        {"#!/bin/sh\nexec '/opt/it'\\''s/tavix-studio' \"$@\"\n", true}, // the older form
        {"#!/bin/sh\necho hello\n", false},
        {std::string(5000, '#'), false},
        {"#!/bin/sh\nexec '\xff' \"$@\"\n", false},
    };
    for (const auto& c : cases) {
        ::tavix::testing::write_text(home / "bin/tavix-studio", c.content);
        // The empty asker is never needed, as the folder is writable; a foreign file yields
        // success with an empty list and has to survive.
        auto removed = uninstall(kName, places, {});
        ASSERT_TRUE(removed) << removed.error();
        EXPECT_EQ(removed->size(), c.ours ? 1u : 0u) << c.content.substr(0, 40);
        EXPECT_EQ(std::filesystem::exists(home / "bin/tavix-studio"), !c.ours);
    }
}

TEST(ShellCommand, AProgramNotNamedTavixStudioHasNoShellCommand) {
    // This test program is such a file.
    auto status = read_status().value();
    EXPECT_TRUE(status.unsupported);
    EXPECT_EQ(
        json::to_text_ordered(status).value(),
        R"({"name":"tavix-studio","installed":null,"kind":null,"hint":null,"removable":false,"unsupported":true})");
    // The name is checked before anything else, so the call fails without writing to the home
    // folder of whoever runs the tests.
    EXPECT_EQ(set_installed(true).error(),
              "this server binary has no shell command; install `tavix-studio` from the desktop app");
}

} // namespace
} // namespace tavix::studio::cli::shell_command
