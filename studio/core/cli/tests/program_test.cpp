// The command line met as its users meet it: the built program, run as a child process.
#include "testing/child.hpp"
#include "testing/live_child.hpp"
#include "testing/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

namespace tavix::studio::cli {
namespace {

using ::testing::HasSubstr;
using testing::run_child;
using testing::TempDir;

const std::string kStudio = TAVIX_STUDIO_PATH;

struct Sandbox {
    TempDir root{"tavix-cli"};
    std::filesystem::path data = root / "data";
    std::filesystem::path home = root / "home";
    std::filesystem::path repo = root / "repo";
    Sandbox() {
        std::filesystem::create_directories(data);
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(repo);
        auto init = run_child({"/usr/bin/git", "init", "-q", repo.string()});
        EXPECT_EQ(init.exit_code, 0) << init.err;
    }
    std::map<std::string, std::string> env() const {
        return {{"TAVIX_STUDIO_DATA_DIR", data.string()}, {"HOME", home.string()}, {"XDG_DATA_HOME", ""}};
    }
    testing::ChildResult run(std::vector<std::string> args, std::string stdin_text = {}) const {
        args.insert(args.begin(), kStudio);
        testing::ChildOptions options;
        options.env = env();
        options.cwd = repo;
        options.stdin_text = std::move(stdin_text);
        return run_child(args, options);
    }
};

TEST(CommandLine, AnswersUsageAndRefusesBadArgumentsWithItsExitCodes) {
    Sandbox box;
    const std::string usage = testing::read_text(testing::source_dir() / "studio/core/cli/tests/testdata/usage.txt");
    ASSERT_FALSE(usage.empty());
    const std::string status_usage =
        "tavix-studio status\n\n  status         each setup step: \u2713, or the command that "
        "does it\n";
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out;          // exact
        std::string err_contains; // "" for an empty standard error
    };
    const std::vector<Case> cases = {
        {{"--help"}, 0, usage, ""},
        {{"ws", "-h"}, 0, usage, ""},
        {{"status", "--help"}, 0, status_usage, ""},
        {{"status", "-h", "extra"}, 0, status_usage, ""},
        // Command words are matched exactly: this is a desktop launch with a workspace.
        {{"Status", "again"}, 2, "", "one workspace at most (got 'Status' and 'again')\n"},
        {{"--verbose"}, 2, "", "unknown option '--verbose' (see --help)\n"},
        {{"serve", "--no-auth=1"}, 2, "", "--no-auth takes no value\n"},
        {{"serve", "--port", "65536"}, 2, "", "--port must be a number (got '65536')\n"},
        {{"serve", "--port"}, 2, "", "--port needs a value\n"},
        {{"serve", "a", "b"}, 2, "", "one workspace at most (got 'a' and 'b')\n"},
        {{"shell-command"}, 2, "", "shell-command takes install or uninstall (see --help)\n"},
        {{"shell-command", "install", "now"}, 2, "", "shell-command takes install or uninstall (see --help)\n"},
        {{"upgrade", "--check=1"}, 2, "", "--check takes no value\n"},
        {{"upgrade", "now"}, 2, "", "upgrade takes no arguments (got 'now')\n"},
        {{"upgrade"},
         2,
         "",
         "this build cannot upgrade itself; install the latest release with:\n  sh -c \"$(curl -fsSL "},
    };
    for (const auto& c : cases) {
        auto got = box.run(c.args);
        const std::string name = ::testing::PrintToString(c.args);
        EXPECT_EQ(got.exit_code, c.code) << name << "\n" << got.err;
        EXPECT_EQ(got.out, c.out) << name;
        if (c.err_contains.empty())
            EXPECT_EQ(got.err, "") << name;
        else
            EXPECT_THAT(got.err, HasSubstr(c.err_contains)) << name;
    }
    // Served mode answers --help with its own usage.
    auto served = box.run({"serve", "--help"});
    EXPECT_EQ(served.exit_code, 0);
    EXPECT_THAT(served.out, ::testing::StartsWith("tavix-studio serve [--port N]"));
}

TEST(CommandLine, ServedTrustQuestionWithoutATerminalFailsNamingItsOption) {
    Sandbox box;
    auto got = box.run({"serve"}, "y\n");
    const auto root = std::filesystem::canonical(box.repo).string();
    EXPECT_EQ(got.exit_code, 1);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "Studio reads the files in " + root +
                           " and runs its tests, which builds and runs its code; coding agents may change its "
                           "files.\nno terminal to ask \"Trust this folder?\" on: answer it with --trust-folder\n");
    EXPECT_EQ(testing::read_text(box.data / "settings.json").find("trustedWorkspaces"), std::string::npos);
}

TEST(CommandLine, ServedTrustQuestionOnATerminal) {
    Sandbox box;
    const auto root = std::filesystem::canonical(box.repo).string();
    {
        testing::LiveChild refused({kStudio, "serve", "--port", "0"}, {box.env(), box.repo, true});
        ASSERT_TRUE(refused.wait_for("Trust this folder? [y/N] "));
        refused.write("no\n");
        ASSERT_TRUE(refused.wait_for(root + " is not trusted: nothing to serve"));
        EXPECT_EQ(refused.wait(), 1);
    }
    {
        testing::LiveChild trusted({kStudio, "serve", "--port", "0"}, {box.env(), box.repo, true});
        ASSERT_TRUE(trusted.wait_for("Trust this folder? [y/N] "));
        trusted.write(" Yes \n");
        ASSERT_TRUE(trusted.wait_for("Trusted " + root));
        trusted.signal(SIGTERM);
        trusted.wait();
    }
    EXPECT_THAT(testing::read_text(box.data / "settings.json"), HasSubstr(root));
}

TEST(CommandLine, ShellCommandInstallsItsShimOnceAndRemovesIt) {
    Sandbox box;
    const auto shim = box.home / ".local/bin/tavix-studio";
    auto first = box.run({"shell-command", "install"});
    EXPECT_EQ(first.exit_code, 0) << first.err;
    const std::string program = std::filesystem::canonical(kStudio).string();
    EXPECT_EQ(testing::read_text(shim), "#!/bin/sh\n# Tavix Studio's shell command\nexec '" + program + "' \"$@\"\n");
    // The test's PATH does not hold ~/.local/bin, and SHELL names the shell's rc file.
    EXPECT_THAT(first.out,
                ::testing::StartsWith("`tavix-studio` is " + shim.string() + ", but " + shim.parent_path().string() +
                                      " is not on your PATH. Add it with\n  "));
    EXPECT_THAT(first.out, ::testing::EndsWith("then open a new terminal, or run it now as " + shim.string() + "\n"));

    const auto written = std::filesystem::last_write_time(shim);
    auto second = box.run({"shell-command", "install"});
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(second.out, first.out);
    EXPECT_EQ(std::filesystem::last_write_time(shim), written);

    auto removed = box.run({"shell-command", "uninstall"});
    EXPECT_EQ(removed.exit_code, 0);
    EXPECT_EQ(removed.out, "Removed " + shim.string() + "\n");
    EXPECT_FALSE(std::filesystem::exists(shim));
    auto none = box.run({"shell-command", "uninstall"});
    EXPECT_EQ(none.out, "No `tavix-studio` shell command of Tavix Studio's to remove.\n");

    // Someone else's file of that name is left alone.
    testing::write_text(shim, "#!/bin/sh\necho mine\n");
    auto refused = box.run({"shell-command", "install"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err,
              shim.string() + " is not Tavix Studio's, so it is left as it is; remove it and run this again\n");
    EXPECT_EQ(testing::read_text(shim), "#!/bin/sh\necho mine\n");
}

} // namespace
} // namespace tavix::studio::cli
