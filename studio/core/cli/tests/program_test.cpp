// The command line met as its users meet it: the built program, run as a child process.
#include "common/crypto/crypto.hpp"
#include "common/json/json.hpp"
#include "studio/core/build_info/build_info.hpp"
#include "studio/core/cli/subcommands/status.hpp"
#include "testing/child.hpp"
#include "testing/fake_http.hpp"
#include "testing/live_child.hpp"
#include "testing/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <signal.h>
#include <sys/stat.h>

namespace tavix::studio::cli::subcommands {
namespace {

using ::tavix::testing::run_child;
using ::tavix::testing::TempDir;
using ::testing::HasSubstr;

// The path of the built program, set as a macro at build time.
const std::string kStudio = TAVIX_STUDIO_PATH;

// A private data directory, HOME and git repository for one test. `root` is declared first because
// the paths after it are built from it while the members are initialised.
struct Sandbox {
    TempDir root{"tavix-cli"};
    std::filesystem::path data = root / "data";
    std::filesystem::path home = root / "home";
    std::filesystem::path repo = root / "repo";
    Sandbox() {
        std::filesystem::create_directories(data);
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(repo);
        // A real repository, since commands such as status and connect answer differently outside
        // one.
        auto init = run_child({"/usr/bin/git", "init", "-q", repo.string()});
        EXPECT_EQ(init.exit_code, 0) << init.err;
    }
    // Settings, sign-in and the shell command all land below the temporary root, so a test neither
    // reads nor changes those of the person running it.
    std::map<std::string, std::string> env() const {
        return {{"TAVIX_STUDIO_DATA_DIR", data.string()}, {"HOME", home.string()}, {"XDG_DATA_HOME", ""}};
    }
    ::tavix::testing::ChildResult run(std::vector<std::string> args, std::string stdin_text = {}) const {
        // The program goes first, as argv[0]; callers pass only the words after it.
        args.insert(args.begin(), kStudio);
        ::tavix::testing::ChildOptions options;
        options.env = env();
        // Runs start in the repository, so commands that take the current directory as the project
        // find it.
        options.cwd = repo;
        // Input comes from this text and not from a terminal, so a command that must ask a
        // question has nobody to ask.
        options.stdin_text = std::move(stdin_text);
        return run_child(args, options);
    }
};

// Exit code 0 is an answer, 2 a refusal of the arguments. On a refusal standard output stays
// empty, so a script that reads it never takes an error for a result.
TEST(StudioCommandLine, AnswersUsageAndRefusesBadArgumentsWithItsExitCodes) {
    Sandbox box;
    const std::string usage =
        ::tavix::testing::read_text(::tavix::testing::source_dir() / "studio/core/cli/tests/testdata/usage.txt");
    // Empty expected text would match a program that printed nothing.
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
    // Help wins wherever it stands: after a workspace, and before an extra word that `status`
    // alone would refuse.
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
        // HasSubstr("") matches any text, so a row that expects silence needs an exact comparison.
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

// The "y" on standard input must not count as consent: without a terminal the question fails and
// the user has to pass the option.
TEST(StudioCommandLine, ServedTrustQuestionWithoutATerminalFailsNamingItsOption) {
    Sandbox box;
    auto got = box.run({"serve"}, "y\n");
    // The program names the folder by its canonical path, which differs from the sandbox's own
    // when the temporary directory lies behind a symbolic link.
    const auto root = std::filesystem::canonical(box.repo).string();
    EXPECT_EQ(got.exit_code, 1);
    EXPECT_EQ(got.out, "");
    // The explanation comes before the failure, both on standard error, so what the option would
    // allow is still told.
    EXPECT_EQ(got.err, "Studio reads the files in " + root +
                           " and runs its tests, which builds and runs its code; coding agents may change its "
                           "files.\nno terminal to ask \"Trust this folder?\" on: answer it with --trust-folder\n");
    // A question that went unanswered must not leave the folder recorded as trusted.
    EXPECT_EQ(::tavix::testing::read_text(box.data / "settings.json").find("trustedWorkspaces"), std::string::npos);
}

// Each block starts its own server on a pseudo-terminal. Port 0 lets the system pick a free one,
// so parallel runs do not collide.
TEST(StudioCommandLine, ServedTrustQuestionOnATerminal) {
    Sandbox box;
    const auto root = std::filesystem::canonical(box.repo).string();
    {
        ::tavix::testing::LiveChild refused({kStudio, "serve", "--port", "0"}, {box.env(), box.repo, true});
        // Wait for the prompt before typing, so that the answer belongs to this question.
        ASSERT_TRUE(refused.wait_for("Trust this folder? [y/N] "));
        refused.write("no\n");
        ASSERT_TRUE(refused.wait_for(root + " is not trusted: nothing to serve"));
        // A refusal ends the program by itself, with 1 and without a signal.
        EXPECT_EQ(refused.wait(), 1);
    }
    {
        ::tavix::testing::LiveChild trusted({kStudio, "serve", "--port", "0"}, {box.env(), box.repo, true});
        ASSERT_TRUE(trusted.wait_for("Trust this folder? [y/N] "));
        // Blanks and capitals are put in on purpose; " Yes " counts as yes.
        trusted.write(" Yes \n");
        ASSERT_TRUE(trusted.wait_for("Trusted " + root));
        // After a yes the server would run on, so it is stopped here; how it ended is not checked.
        trusted.signal(SIGTERM);
        trusted.wait();
    }
    // Trust is written to the settings, and so outlasts the process that asked.
    EXPECT_THAT(::tavix::testing::read_text(box.data / "settings.json"), HasSubstr(root));
}

// Follows the shim through its life in one sandbox: written, left alone, removed, not there, and
// refused because another file has its name. Each step starts from what the one before left.
TEST(StudioCommandLine, ShellCommandInstallsItsShimOnceAndRemovesIt) {
    Sandbox box;
    const auto shim = box.home / ".local/bin/tavix-studio";
    auto first = box.run({"shell-command", "install"});
    EXPECT_EQ(first.exit_code, 0) << first.err;
    // The shim holds the resolved path, so it works from any directory.
    const std::string program = std::filesystem::canonical(kStudio).string();
    // `exec` replaces the shell, so signals and the exit code are the program's own, and "$@"
    // passes words with spaces unbroken.
    EXPECT_EQ(::tavix::testing::read_text(shim),
              "#!/bin/sh\n# Tavix Studio's shell command\nexec '" + program + "' \"$@\"\n");
    // The test's PATH does not hold ~/.local/bin, and SHELL names the shell's rc file.
    EXPECT_THAT(first.out,
                ::testing::StartsWith("`tavix-studio` is " + shim.string() + ", but " + shim.parent_path().string() +
                                      " is not on your PATH. Add it with\n  "));
    EXPECT_THAT(first.out, ::testing::EndsWith("then open a new terminal, or run it now as " + shim.string() + "\n"));

    // Taken before the second install: an equal time afterwards shows that the file was not
    // written again.
    const auto written = std::filesystem::last_write_time(shim);
    auto second = box.run({"shell-command", "install"});
    EXPECT_EQ(second.exit_code, 0);
    // The advice about PATH is repeated although nothing was installed, since the PATH still lacks
    // the directory.
    EXPECT_EQ(second.out, first.out);
    EXPECT_EQ(std::filesystem::last_write_time(shim), written);

    auto removed = box.run({"shell-command", "uninstall"});
    EXPECT_EQ(removed.exit_code, 0);
    EXPECT_EQ(removed.out, "Removed " + shim.string() + "\n");
    EXPECT_FALSE(std::filesystem::exists(shim));
    // Removing what is not there is an answer, not a failure.
    auto none = box.run({"shell-command", "uninstall"});
    EXPECT_EQ(none.out, "No `tavix-studio` shell command of Tavix Studio's to remove.\n");

    // Someone else's file of that name is left alone.
    ::tavix::testing::write_text(shim, "#!/bin/sh\necho mine\n");
    auto refused = box.run({"shell-command", "install"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err,
              shim.string() + " is not Tavix Studio's, so it is left as it is; remove it and run this again\n");
    // The refusal leaves the foreign file byte for byte as it was.
    EXPECT_EQ(::tavix::testing::read_text(shim), "#!/bin/sh\necho mine\n");
}

// Text after the last line break is dropped: "a\nb" gives only "a". A command that forgets its
// final break thus shows up as a missing line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (auto nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

// With nothing set up, each step names the command that does it. The exit code is 1, so a script
// can test readiness, yet standard error stays empty because the command itself worked.
TEST(Status, AFreshRepositoryWithAnEmptyDataDirectoryIsNotReady) {
    Sandbox box;
    const auto root = std::filesystem::canonical(box.repo).string();
    ::tavix::testing::ChildOptions options;
    options.env = box.env();
    // A path with no program behind it makes starting the model server fail, whatever is installed
    // on the machine.
    options.env["TAVIX_LOOPS_BIN"] = (box.root / "no-such-program").string();
    options.cwd = box.repo;
    auto got = run_child({kStudio, "status"}, options);
    EXPECT_EQ(got.exit_code, 1) << got.err;
    EXPECT_EQ(got.err, "");
    auto lines = lines_of(got.out);
    // Asserted, not expected: the indexes below would otherwise read past the end.
    ASSERT_EQ(lines.size(), 6u) << got.out;
    EXPECT_EQ(lines[0], "\u2717 not signed in \u2014 run: tavix-studio login");
    EXPECT_EQ(lines[1], "\u2717 no model provider signed in \u2014 run: tavix-studio providers");
    EXPECT_EQ(lines[2], "\u2717 " + root + " is not trusted \u2014 run: tavix-studio connect <agent>");
    // Only the mark is checked, because the rest depends on which agents the machine has.
    EXPECT_THAT(lines[3], ::testing::StartsWith("\u2717 ")); // the coding agents
    EXPECT_EQ(lines[4], "\u2717 no Studio has " + root + " open \u2014 run: tavix-studio serve");
    EXPECT_THAT(lines[5],
                ::testing::StartsWith("\u2717 usage: cannot start Studio (" + (box.root / "no-such-program").string() +
                                      "): No such file or directory"));

    // HOME is not a git repository. Six lines become four, and the third tells the user to change
    // into a project.
    options.cwd = box.home;
    auto outside = run_child({kStudio, "status"}, options);
    EXPECT_EQ(outside.exit_code, 1);
    auto outside_lines = lines_of(outside.out);
    ASSERT_EQ(outside_lines.size(), 4u) << outside.out;
    EXPECT_EQ(outside_lines[2],
              "\u2717 " + box.home.string() + " is not in a git repository \u2014 cd into your project");

    // A bad word is a usage error, 2, which stays distinct from the 1 of a setup that is not
    // ready.
    auto extra = box.run({"status", "now"});
    EXPECT_EQ(extra.exit_code, 2);
    EXPECT_EQ(extra.out, "");
    EXPECT_EQ(extra.err, "status takes no arguments (got 'now')\n");
}

// A fake program answers in place of the model server: its replies come from FAKE_LOOPS_
// variables, and it logs the arguments of each call.
TEST(Status, ReadsProvidersAndUsageFromTheModelServersCommands) {
    Sandbox box;
    const auto root = std::filesystem::canonical(box.repo).string();
    ::tavix::testing::write_text(box.data / "settings.json",
                                 "{\"providerCredentialStore\": \"tavix-app-data\", \"trustedWorkspaces\": [\"" + root +
                                     "\"]}");
    ::tavix::testing::ChildOptions options;
    options.env = box.env();
    options.env["TAVIX_LOOPS_BIN"] = (::tavix::testing::source_dir() / "testing/fake_loops_terminal").string();
    options.env["FAKE_LOOPS_LOG"] = (box.root / "calls").string();
    // One provider in each state: signed in, signed in but expired, and not configured. The first
    // two get a line each; "x" is not named among those signed in.
    options.env["FAKE_LOOPS_PROVIDERS"] =
        R"([{"id":"anthropic","configured":true},{"id":"openai","configured":true,"expired":true},{"id":"x","configured":false}])";
    // Both ends lie outside what the calendar can show: -5 is negative and the end is the largest
    // unsigned 64-bit number. Spending equal to the limit, 5 of 5, already counts as reached.
    options.env["FAKE_LOOPS_USAGE"] =
        R"({"period":"day","start":-5,"end":18446744073709551615,"spentUsd":5,"limit":{"amountUsd":5,"period":"day","warnAtPercent":80}})";
    // Days are local dates, so the zone is fixed to keep the expected text the same everywhere.
    options.env["TZ"] = "UTC";
    options.cwd = box.repo;
    auto got = run_child({kStudio, "status"}, options);
    EXPECT_EQ(got.exit_code, 1) << got.err;
    auto lines = lines_of(got.out);
    // A lower bound is enough: the lines are read at fixed places from the front and at the very
    // end, and the agents between them vary.
    ASSERT_GE(lines.size(), 5u) << got.out;
    EXPECT_EQ(lines[1], "\u2713 model providers signed in: anthropic");
    EXPECT_EQ(lines[2], "\u2717 openai's sign-in has expired \u2014 run: tavix-studio providers login openai");
    EXPECT_EQ(lines[3], "\u2713 " + root + " is trusted");
    EXPECT_EQ(lines.back(), "\u2717 usage: day from -5 to 18446744073709551615: $5.00 of $5.00 a day, the limit is "
                            "reached \u2014 run: tavix-studio usage limit <amount> --per day");
    // Arguments end in a tab and calls in a line break, so this also shows that each command ran
    // once and in this order.
    EXPECT_EQ(::tavix::testing::read_text(box.root / "calls"),
              "auth\tproviders\t--stored\t--json\t\nusage\t--json\t\n");

    // A list where the server gave something else is named with the command it ran.
    options.env["FAKE_LOOPS_PROVIDERS"] = R"({"id":"anthropic"})";
    // Without a limit the line says so and is done. 86400000 ms is exactly one day, so the end
    // shows as 1970-01-02 in UTC.
    options.env["FAKE_LOOPS_USAGE"] = R"({"period":"week","start":0,"end":86400000,"spentUsd":1.5})";
    auto odd = run_child({kStudio, "status"}, options);
    auto odd_lines = lines_of(odd.out);
    ASSERT_GE(odd_lines.size(), 3u) << odd.out;
    // Only the start is compared; the JSON parser's own wording follows.
    EXPECT_THAT(odd_lines[1],
                ::testing::StartsWith(
                    "\u2717 model providers: Studio could not read its answer to `auth providers --stored --json`: "));
    // An unreadable provider answer spoils its own line only; the usage is still reported.
    EXPECT_EQ(odd_lines.back(), "\u2713 usage: week from 1970-01-01 to 1970-01-02: $1.50, no limit");
}

// Arguments are checked here before the model server is started, so a refused row has no call.
// What passes goes on in a fixed form: `--store=pi` becomes two words, and `--cheap` comes before
// `--complex` whichever way they were typed.
TEST(PassThrough, ProvidersModelsAndUsageRunTheModelServersCommands) {
    Sandbox box;
    ::tavix::testing::ChildOptions options;
    options.env = box.env();
    options.env["TAVIX_LOOPS_BIN"] = (::tavix::testing::source_dir() / "testing/fake_loops_terminal").string();
    options.env["FAKE_LOOPS_LOG"] = (box.root / "calls").string();
    options.env["FAKE_LOOPS_USAGE"] = "day: $1.00\n";
    options.cwd = box.repo;
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out;
        std::string err;
        std::string call; // the model server's arguments, "" for no call
    };
    const std::vector<Case> cases = {
        {{"providers"},
         1,
         "",
         "providers needs a terminal; without one, sign in with tavix-studio providers login <provider> and pick the "
         "models with tavix-studio models --cheap <provider/id> --complex <provider/id>\n",
         ""},
        {{"providers", "stray"}, 2, "", "providers takes no argument (got 'stray')\n", ""},
        {{"providers", "--store", "keychain"}, 2, "", "--store takes pi (got 'keychain')\n", ""},
        {{"providers", "login"}, 2, "", "providers login needs a provider (see --help)\n", ""},
        {{"providers", "login", "a", "b"}, 2, "", "providers login takes one provider (got 'a' and 'b')\n", ""},
        {{"providers", "login", "anthropic", "--store=pi"}, 0, "", "", "auth\tlogin\tanthropic\t--store\tpi\t"},
        {{"models", "--cheap", "a/b"}, 2, "", "models needs --cheap and --complex (see --help)\n", ""},
        {{"models", "--complex=c/d", "--cheap", "a/b"}, 0, "", "", "models\t--cheap\ta/b\t--complex\tc/d\t"},
        {{"usage"}, 0, "day: $1.00\n", "", "usage\t"},
        {{"usage", "week"}, 2, "", "usage takes no arguments (got 'week')\n", ""},
        {{"usage", "--all"}, 2, "", "unknown option '--all' (see --help)\n", ""},
    };
    for (const auto& c : cases) {
        // The log grows with each call; removing it leaves only this row's call to compare.
        std::filesystem::remove(box.root / "calls");
        std::vector<std::string> argv = {kStudio};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto got = run_child(argv, options);
        const std::string name = ::testing::PrintToString(c.args);
        EXPECT_EQ(got.exit_code, c.code) << name;
        EXPECT_EQ(got.out, c.out) << name;
        EXPECT_EQ(got.err, c.err) << name;
        // A row without a call expects an empty log, the others one line that ends in a break.
        EXPECT_EQ(::tavix::testing::read_text(box.root / "calls"), c.call.empty() ? "" : c.call + "\n") << name;
    }
    // The model server's own exit code is the command's.
    options.env["FAKE_LOOPS_EXIT"] = "3";
    // `models` hands on the child's exit code as it is, so 3 comes out as 3.
    EXPECT_EQ(run_child({kStudio, "models", "--cheap", "a", "--complex", "b"}, options).exit_code, 3);
    // `usage` collects the output instead, and turns a failing child into 1. Its standard error
    // would be the message, but here it is only blanks, so the exit status is told in its place.
    options.env["FAKE_LOOPS_STDERR"] = "   ";
    auto failed = run_child({kStudio, "usage"}, options);
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(failed.err, "Studio failed (exit status: 3)\n");
}

// Names are checked before the place: a wrong name or option is a usage error, 2, while a good
// name outside a repository fails with 1.
TEST(Connect, RefusesBadNamesAndPlacesBeforeDoingAnything) {
    Sandbox box;
    const std::string names = "claude, codex, cursor, copilot, opencode, pi";
    struct Case {
        std::vector<std::string> args;
        std::filesystem::path cwd;
        int code;
        std::string err;
    };
    // Agent names are matched exactly, so "Claude" is unknown. `disconnect` demands a name,
    // whereas a bare `connect` only lists the agents.
    const std::vector<Case> cases = {
        {{"connect", "Claude"}, box.repo, 2, "unknown agent 'Claude': the agents are " + names + "\n"},
        {{"connect", "claude", "--all"}, box.repo, 2, "unknown option '--all' (see --help)\n"},
        {{"disconnect"}, box.repo, 2, "name an agent to disconnect: " + names + "\n"},
        {{"connect", "codex"},
         box.home,
         1,
         box.home.string() + " is not in a git repository: run tavix-studio connect in your project\n"},
        {{"disconnect", "pi"},
         box.home,
         1,
         box.home.string() + " is not in a git repository: run tavix-studio disconnect in your project\n"},
    };
    for (const auto& c : cases) {
        ::tavix::testing::ChildOptions options;
        options.env = box.env();
        // The directory varies by row, which Sandbox::run does not allow.
        options.cwd = c.cwd;
        std::vector<std::string> argv = {kStudio};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto got = run_child(argv, options);
        EXPECT_EQ(got.exit_code, c.code) << ::testing::PrintToString(c.args);
        EXPECT_EQ(got.out, "");
        EXPECT_EQ(got.err, c.err);
    }
    // No refused row may have left settings behind, so one look after all of them is enough.
    EXPECT_FALSE(std::filesystem::exists(box.data / "settings.json"));
}

// The check exits with 1 both for a newer release and for a failed request; what tells them apart
// is the stream that carries the text.
TEST(Upgrade, CheckAsksTheUpdateServiceAndSaysWhatItFound) {
    Sandbox box;
    // The handler reads these two by reference, so the loop can change the reply without a new
    // server. Each child has ended before the next row sets them.
    std::string answer;
    int status = 200;
    ::tavix::testing::FakeHttpServer service([&](const ::tavix::testing::HttpRequest&) {
        return ::tavix::testing::HttpReply{
            status, status == 200 ? "OK" : "Not Found", {{"Content-Type", "application/json"}}, answer};
    });
    // The version of the program under test, so that "is the latest" holds for any build.
    const std::string own(build_info::product_version());
    struct Case {
        int status;
        std::string body;
        int code;
        std::string out;
        std::string err;
    };
    const std::vector<Case> cases = {
        {200, R"({"version": "99.0.0"})", 1, "Tavix Studio 99.0.0 is available (you have " + own + ")\n", ""},
        {200, R"({"version": ")" + own + R"("})", 0, "Tavix Studio " + own + " is the latest\n", ""},
        {404, "gone", 1, "", "the update service answered 404 Not Found\n"},
    };
    for (const auto& c : cases) {
        status = c.status;
        answer = c.body;
        ::tavix::testing::ChildOptions options;
        options.env = box.env();
        // The program fills in the doubled braces itself; the server ignores the path and gives
        // the same answer for whatever comes out.
        options.env["TAVIX_STUDIO_UPDATE_ENDPOINT"] =
            service.base_url() + "/update/stable/{{target}}-{{arch}}-{{bundle_type}}/{{current_version}}";
        options.cwd = box.repo;
        auto got = run_child({kStudio, "upgrade", "--check"}, options);
        EXPECT_EQ(got.exit_code, c.code) << c.body;
        EXPECT_EQ(got.out, c.out);
        EXPECT_EQ(got.err, c.err);
    }
    // One request for each of the three rows: the 404 is not tried again.
    EXPECT_EQ(service.requests().size(), 3u);
}

// The account service of the e-mail code sign-in, on loopback.
struct AccountService {
    ::tavix::testing::FakeHttpServer server{[](const ::tavix::testing::HttpRequest&) {
        // Each request gets the same empty object, which is all the e-mail flow needs to go on;
        // tests look at what was asked instead.
        return ::tavix::testing::HttpReply{200, "OK", {{"Content-Type", "application/json"}}, "{}", false};
    }};
    // The sandbox's variables plus the service address, so a sign-in made through it never leaves
    // the machine.
    std::map<std::string, std::string> env(const Sandbox& box) const {
        auto env = box.env();
        env["TAVIX_STUDIO_ACCOUNT_SERVICE"] = server.base_url();
        return env;
    }
};

::tavix::testing::ChildResult run_in(const Sandbox& box, std::map<std::string, std::string> env,
                                     std::vector<std::string> args, std::string stdin_text = {}) {
    // Does what Sandbox::run does, but with the caller's environment.
    args.insert(args.begin(), kStudio);
    ::tavix::testing::ChildOptions options;
    options.env = std::move(env);
    options.cwd = box.repo;
    options.stdin_text = std::move(stdin_text);
    return run_child(args, options);
}

// These runs have no account service of their own; refusing the words has to come before any
// request, which the exact error text shows.
TEST(Login, RefusesBadArgumentsBeforeAnythingElse) {
    Sandbox box;
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"login", "--telemetry", "maybe"}, "--telemetry takes on or off (got 'maybe')\n"},
        {{"login", "--email"}, "--email needs a value\n"},
        {{"login", "--accept-terms=yes"}, "--accept-terms takes no value\n"},
        {{"login", "--bogus"}, "unknown option '--bogus' (see --help)\n"},
        {{"login", "me"}, "login takes no arguments (got 'me')\n"},
        {{"logout", "now"}, "logout takes no arguments (got 'now')\n"},
    };
    for (const auto& c : cases) {
        auto got = box.run(c.args);
        const std::string name = ::testing::PrintToString(c.args);
        EXPECT_EQ(got.exit_code, 2) << name;
        EXPECT_EQ(got.out, "") << name;
        EXPECT_EQ(got.err, c.err) << name;
    }
}

// Without `--accept-terms` the terms need a yes, and there is no terminal to give it.
TEST(Login, WithoutATerminalTheTermsNeedTheirOption) {
    Sandbox box;
    AccountService account;
    auto got = run_in(box, account.env(box), {"login", "--email", "ann@example.com"});
    EXPECT_EQ(got.exit_code, 1);
    EXPECT_EQ(got.out, "");
    EXPECT_THAT(got.err, ::testing::StartsWith("Terms and Conditions: "));
    EXPECT_THAT(got.err, HasSubstr("no terminal to ask \"Accept?\" on: answer it with --accept-terms\n"));
    // The terms come first: nobody is sent a code, and the service learns no address, until they
    // are accepted.
    EXPECT_TRUE(account.server.requests().empty());
    EXPECT_FALSE(std::filesystem::exists(box.data / "auth.json"));
}

// A whole round in one sandbox: sign in, be seen by status, sign out, and sign out again. The
// later steps depend on the auth.json that the first one wrote.
TEST(Login, AnEmailCodeSignsInAndLogoutSignsOut) {
    Sandbox box;
    AccountService account;
    const auto env = account.env(box);
    // Blank lines before the code are skipped; the code is trimmed.
    auto in = run_in(
        box, env,
        {"login", "--email", "x@example.com", "--email", " Ann@Example.COM ", "--accept-terms", "--telemetry", "off"},
        "\n  \n 123456 \n");
    EXPECT_EQ(in.exit_code, 0) << in.err;
    // The last `--email` wins. Its blanks and capitals are gone from the stored address, though
    // the prompt repeats it as typed.
    EXPECT_EQ(in.out, "Signed in as ann@example.com\n");
    EXPECT_THAT(in.err, HasSubstr("A sign-in code was emailed to  Ann@Example.COM . Type it here:\n"));
    const auto requests = account.server.requests();
    // Exactly one request to send the code and one to check it; the two blank lines were not tried
    // as codes.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/email/start");
    EXPECT_EQ(requests[1].target, "/email/verify");
    // Sent as "123456", without the blanks typed around it.
    EXPECT_THAT(requests[1].body, HasSubstr("\"code\":\"123456\""));
    // The code must not be repeated in the output, where it could end up in a log.
    EXPECT_THAT(in.err, ::testing::Not(HasSubstr("123456")));
    struct stat st {};
    ASSERT_EQ(::stat((box.data / "auth.json").c_str(), &st), 0);
    // The mask drops the file-type bits. What is left must be read and write for the owner alone,
    // since the file holds the sign-in.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // `--telemetry off` is stored as an opt-out, so it holds for later commands too.
    EXPECT_THAT(::tavix::testing::read_text(box.data / "settings.json"), HasSubstr("\"telemetryOptOut\": true"));

    // Status sees the same sign-in.
    EXPECT_THAT(box.run({"status"}).out, HasSubstr("signed in as ann@example.com"));

    auto out = box.run({"logout"});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    EXPECT_EQ(out.out, "Signed out of ann@example.com\n");
    EXPECT_FALSE(std::filesystem::exists(box.data / "auth.json"));
    // Signing out when nobody is signed in succeeds, so scripts can repeat it.
    auto again = box.run({"logout"});
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_EQ(again.out, "Not signed in\n");
}

// The blank lines are skipped until the input runs out, and that must end the wait with an error.
// The sign-in was started but not completed, so no auth.json may exist.
TEST(Login, InputThatEndsBeforeACodeFails) {
    Sandbox box;
    AccountService account;
    auto got = run_in(box, account.env(box), {"login", "--email", "ann@example.com", "--accept-terms"}, "\n \n");
    EXPECT_EQ(got.exit_code, 1);
    EXPECT_EQ(got.out, "");
    EXPECT_THAT(got.err, ::testing::EndsWith("no sign-in code was typed\n"));
    EXPECT_FALSE(std::filesystem::exists(box.data / "auth.json"));
}

// A command-line start arms no crash-report client and sweeps nothing: a report that a crashed
// desktop process left and a temporary file of a writer that is gone both stay.
TEST(StudioCommandLine, ASubcommandLeavesCrashReportsAndTemporaryFiles) {
    Sandbox box;
    // The shell prints its own process id and ends, which yields the id of a process that is gone.
    auto ended = run_child({"/bin/sh", "-c", "echo $$"});
    // Cut at the line break, which would otherwise end up in the file name.
    const std::string dead = ended.out.substr(0, ended.out.find('\n'));
    const auto report = box.data / "crash-reports" / "0123456789abcdef0123456789abcdef.json";
    // The id in the name marks the writer. As that process has ended, the file is one that a sweep
    // could take for abandoned.
    const auto temporary = box.data / (".settings.json." + dead + ".0.tmp");
    ::tavix::testing::write_text(report, R"({"event_id":"0123456789abcdef0123456789abcdef"})");
    ::tavix::testing::write_text(temporary, "{}");
    auto env = box.env();
    // Analytics and crash reports are both configured, so the files cannot stay merely because the
    // features are off.
    env["TAVIX_STUDIO_ANALYTICS_KEY"] = "phc_test0000000000000000000000000000000000000000";
    env["TAVIX_STUDIO_CRASH_REPORT_DSN"] = "https://0123456789abcdef@127.0.0.1:9/1";
    auto got = run_in(box, env, {"status"});
    EXPECT_TRUE(std::filesystem::exists(report)) << got.err;
    EXPECT_TRUE(std::filesystem::exists(temporary)) << got.err;
}

// A build whose account-service address is still a placeholder refuses the e-mail sign-in
// before it looks at the address, and never calls the service.
TEST(Login, AnEmailSignInOfABuildWithPlaceholderSettingsIsRefused) {
    Sandbox box;
    AccountService account;
    auto env = account.env(box);
    // The placeholder hangs on a server that does answer, so a call made in spite of it would show
    // in the request list.
    env["TAVIX_STUDIO_ACCOUNT_SERVICE"] = account.server.base_url() + "/REPLACE_WITH_THE_ACCOUNT_SERVICE";
    // An address that could never be valid gets the same message as a good one, which shows which
    // check comes first.
    for (const std::string address : {"not an address", "ann@example.com"}) {
        auto got = run_in(box, env, {"login", "--email", address, "--accept-terms", "--telemetry", "off"}, "123456\n");
        EXPECT_EQ(got.exit_code, 1) << address;
        EXPECT_EQ(got.out, "") << address;
        EXPECT_THAT(got.err, ::testing::EndsWith("\nemail sign-in is not configured in this build\n")) << address;
        // The prompt for a code must not appear, since no code was sent.
        EXPECT_THAT(got.err, ::testing::Not(HasSubstr("Type it here"))) << address;
    }
    EXPECT_TRUE(account.server.requests().empty());
    EXPECT_FALSE(std::filesystem::exists(box.data / "auth.json"));
}
// The Google flow at a terminal: the address is shown, the browser cannot be opened here, a
// pasted address of another attempt is refused and the wait goes on, the right one signs in.
TEST(Login, GoogleAtATerminalTakesAPastedAddress) {
    Sandbox box;
    // The claims the program takes the address from; they go into the middle of the token's three
    // dot-separated parts, base64url-encoded.
    const std::string claims = R"({"email":"ann@example.com","email_verified":true,"sub":"1234"})";
    ::tavix::testing::FakeHttpServer token([&](const ::tavix::testing::HttpRequest&) {
        return ::tavix::testing::HttpReply{200,
                                           "OK",
                                           {{"Content-Type", "application/json"}},
                                           R"({"id_token":"eyJhbGciOiJub25lIn0.)" + crypto::base64url_encode(claims) +
                                               R"(.sig"})",
                                           false};
    });
    ::tavix::testing::LiveOptions options;
    options.env = box.env();
    // Both endpoints are replaced: the code is exchanged on loopback, and the sign-in address is
    // only shown and read back here, never fetched.
    options.env["TAVIX_STUDIO_OAUTH_TOKEN_ENDPOINT"] = token.base_url() + "/token";
    options.env["TAVIX_STUDIO_OAUTH_AUTH_ENDPOINT"] = "https://accounts.example.test/auth";
    // No desktop here: nothing opens the address.
    options.env["XDG_DATA_DIRS"] = box.home.string();
    // With the search paths and both display variables emptied of the machine's own values, the
    // outcome does not depend on the desktop the test runs on.
    options.env["XDG_CONFIG_DIRS"] = box.home.string();
    options.env["XDG_CONFIG_HOME"] = box.home.string();
    options.env["DISPLAY"] = "";
    options.env["WAYLAND_DISPLAY"] = "";
    options.cwd = box.repo;
    // Pasting is offered at a terminal, so the child gets a pseudo-terminal.
    options.pty = true;
    ::tavix::testing::LiveChild child({kStudio, "login", "--accept-terms", "--telemetry", "off"}, options);
    ASSERT_TRUE(child.wait_for("paste its address here:"));
    const std::string shown = child.seen();
    EXPECT_THAT(shown, HasSubstr("Sign in with Google in the browser that opens, or at:"));
    const auto start = shown.find("https://accounts.example.test/auth?");
    ASSERT_NE(start, std::string::npos) << shown;
    // A terminal ends lines with a carriage return and a line feed, so the address stops at
    // whichever comes first.
    const std::string address = shown.substr(start, shown.find_first_of("\r\n", start) - start);
    // Reads the value up to the next "&". For the last key find returns npos, and npos minus the
    // start is still large enough for substr to take the rest. A key that is absent gives "".
    auto query_value = [&](const std::string& key) {
        const auto at = address.find(key + "=");
        if (at == std::string::npos) return std::string();
        const auto from = at + key.size() + 1;
        return address.substr(from, address.find('&', from) - from);
    };
    const std::string state = query_value("state");
    std::string redirect = query_value("redirect_uri");
    for (std::size_t at; (at = redirect.find("%3A")) != std::string::npos;) redirect.replace(at, 3, ":");
    for (std::size_t at; (at = redirect.find("%2F")) != std::string::npos;) redirect.replace(at, 3, "/");
    // The wrong state below is made 32 characters long to match, so it is refused for its content
    // and not for its length.
    ASSERT_EQ(state.size(), 32u) << address;
    ASSERT_TRUE(redirect.starts_with("http://127.0.0.1:")) << address;

    // A blank line first, which is passed over, then an address that is right in all but its
    // state.
    child.write("   \n" + redirect + "/?code=c&state=" + std::string(32, 'x') + "\n");
    ASSERT_TRUE(child.wait_for("that address belongs to a different sign-in attempt"));
    // The same process takes the second address, so the refusal did not end the attempt.
    child.write(redirect + "/?code=c&state=" + state + "\n");
    ASSERT_TRUE(child.wait_for("Signed in as ann@example.com"));
    EXPECT_EQ(child.wait(), 0);
    // Failing to open a browser is reported but does not stop the sign-in.
    EXPECT_THAT(child.seen(), HasSubstr("Could not open a browser ("));
    // One exchange only: the address with the foreign state never got as far as the token
    // endpoint.
    ASSERT_EQ(token.requests().size(), 1u);
    EXPECT_THAT(token.requests()[0].body, HasSubstr("code=c&"));
    EXPECT_TRUE(std::filesystem::exists(box.data / "auth.json"));
}

// A sign-out that leaves auth.json behind would sign the user in again: it fails, saying why.
TEST(Logout, AFileThatCannotBeRemovedFailsTheSignOut) {
    Sandbox box;
    // A directory with something in it stands where the file should be; a plain remove fails on
    // it, whatever rights the test runs with.
    std::filesystem::create_directories(box.data / "auth.json" / "kept");
    auto got = box.run({"logout"});
    EXPECT_EQ(got.exit_code, 1);
    EXPECT_EQ(got.out, "");
    EXPECT_THAT(got.err, HasSubstr("[auth] could not remove auth.json: "));
    // The contents are still there, so the sign-out does not remove a tree by that name.
    EXPECT_TRUE(std::filesystem::exists(box.data / "auth.json" / "kept"));
}

// One run of `usage limit`: the words after it and the exact result.
struct LimitCase {
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err;
};

// The rows share one sandbox and run in order, so a row sees the limit that earlier ones left.
void run_limit_cases(const Sandbox& box, const std::vector<LimitCase>& cases) {
    for (const auto& c : cases) {
        std::vector<std::string> argv = {"usage", "limit"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto got = box.run(argv);
        const std::string name = ::testing::PrintToString(c.args);
        EXPECT_EQ(got.exit_code, c.code) << name;
        EXPECT_EQ(got.out, c.out) << name;
        EXPECT_EQ(got.err, c.err) << name;
    }
}

// Mistakes in the words give 2. "99999999999999999999" is above 18446744073709551615, the largest
// 64-bit number, so it is not read as a percentage at all.
TEST(CliUsageLimit, BadSyntaxIsAUsageError) {
    Sandbox box;
    run_limit_cases(
        box, {
                 {{"none", "--per", "week"}, 2, "", "usage limit none takes no --per or --warn-at\n"},
                 {{"5"}, 2, "", "usage limit needs --per day, week or month (see --help)\n"},
                 {{}, 2, "", "usage limit needs an amount and --per, or none (see --help)\n"},
                 {{"5", "6"}, 2, "", "usage limit takes one amount (got '5' and '6')\n"},
                 {{"5", "--per", "year"}, 2, "", "--per takes day, week or month (got 'year')\n"},
                 {{"five", "--per", "day"}, 2, "", "the amount is a number of dollars (got 'five')\n"},
                 {{"5", "--per", "day", "--warn-at", "99999999999999999999"},
                  2,
                  "",
                  "--warn-at must be a whole number (got '99999999999999999999')\n"},
                 {{"5", "--per", "day", "--warn-at", "-1"}, 2, "", "--warn-at must be a whole number (got '-1')\n"},
                 {{"5", "--cap"}, 2, "", "unknown option '--cap' (see --help)\n"},
             });
    // Parsing is complete before anything is stored, so not even an empty settings file may
    // appear.
    EXPECT_FALSE(std::filesystem::exists(box.data / "settings.json"));
}

// Well-formed words with a value the limit refuses give 1, not 2. "inf" parses as a number and 300
// reads as 255, and both are turned down only when the limit is set. "1e2" is 100 and "+50" is 50.
// Removing works with or without a limit.
TEST(CliUsageLimit, SetsShowsAndRemovesTheLimit) {
    Sandbox box;
    run_limit_cases(
        box,
        {
            {{"none"}, 0, "No usage limit\n", ""},
            {{"5", "--per=day"}, 0, "Usage limit: $5.00 a day, warning at 80%\n", ""},
            {{"0", "--per", "day"}, 1, "", "a usage limit is an amount above $0\n"},
            {{"inf", "--per", "day"}, 1, "", "a usage limit is an amount above $0\n"},
            {{"5", "--per", "day", "--warn-at", "300"}, 1, "", "the warning is a share of the limit from 1% to 99%\n"},
            {{"1e2", "--per", "month", "--warn-at", "+50"}, 0, "Usage limit: $100.00 a month, warning at 50%\n", ""},
            {{"none"}, 0, "No usage limit\n", ""},
        });
    // After the last "none" the key itself is gone, not merely set to an empty value.
    EXPECT_THAT(::tavix::testing::read_text(box.data / "settings.json"), ::testing::Not(HasSubstr("usageLimit")));
}

// With analytics allowed, a change of the limit is sent once, from the command line's own
// memory queue, before the command ends.
TEST(CliUsageLimit, AChangeIsRecordedOnce) {
    Sandbox box;
    ::tavix::testing::FakeHttpServer analytics([](const ::tavix::testing::HttpRequest&) {
        return ::tavix::testing::HttpReply{200, "OK", {{"Content-Type", "application/json"}}, "{}", false};
    });
    {
        // The inner scope closes the stream, so the settings are on disk before the program reads
        // them.
        std::ofstream settings(box.data / "settings.json");
        settings << R"({"telemetryOptOut": false})";
    }
    auto env = box.env();
    env["TAVIX_STUDIO_ANALYTICS_HOST"] = analytics.base_url();
    env["TAVIX_STUDIO_ANALYTICS_KEY"] = "phc_test0000000000000000000000000000000000000000";
    // The second run sets the limit that is already there. It prints the same line, but as nothing
    // changed it must send no event.
    for (int i = 0; i < 2; ++i) {
        auto got = run_in(box, env, {"usage", "limit", "5", "--per", "day"});
        EXPECT_EQ(got.exit_code, 0) << got.err;
        EXPECT_EQ(got.out, "Usage limit: $5.00 a day, warning at 80%\n");
    }
    std::vector<json::Json> changed;
    // Every request is parsed and its batch searched, since other events may travel along; only
    // those about the limit are kept.
    for (const auto& request : analytics.requests()) {
        auto body = json::parse(request.body);
        ASSERT_TRUE(body) << request.body;
        for (const auto& event : (*body)["batch"])
            if (event["event"] == "usage_limit_changed") changed.push_back(event["properties"]);
    }
    // Sent by the first run and already here when that run ended, because the command flushes
    // before it exits.
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0]["amount_usd"], 5.0);
    EXPECT_EQ(changed[0]["period"], "day");
    // `--warn-at` was not given, so the event carries the default that applies.
    EXPECT_EQ(changed[0]["warn_at_percent"], 80);
    EXPECT_EQ(changed[0]["via"], "cli");
}

// Values at the edges: a day before 1970 or too far ahead stays a plain number. 1.005 has no exact
// binary form and lies slightly below, so it rounds to $1.00 and not $1.01.
TEST(Status, DaysAndAmounts) {
    EXPECT_EQ(status::day(-1), "-1");
    EXPECT_EQ(status::day(185'480'451'504'000'000), "185480451504000000");
    EXPECT_EQ(status::dollars(-2), "$0.00");
    EXPECT_EQ(status::dollars(1.005), "$1.00");
    EXPECT_EQ(status::shown(status::Pending{"a", "b"}), "\u2717 a \u2014 run: b");
    EXPECT_EQ(status::shown(status::Done{"a"}), "\u2713 a");
}

// Connecting agents as a user does it: the built program in a temporary repository, with a
// temporary HOME and the fake agent programs first on PATH.
TEST(StudioCommandLine, ConnectAndDisconnectAgentsInARepository) {
    Sandbox box;
    // Resolved once, because the output names the repository by its canonical path.
    const auto repo = std::filesystem::canonical(box.repo);
    const std::string root = repo.string();
    const auto fakes = ::tavix::testing::source_dir() / "testing/fake_agents";
    const auto log = box.root / "claude.log";
    auto env = box.env();
    // The fakes shadow any agent installed on the machine, while git and the shell are still
    // found.
    env["PATH"] = fakes.string() + ":/usr/bin:/bin";
    // Keeps the user's own git settings out of the test.
    env["GIT_CONFIG_GLOBAL"] = "/dev/null";
    env["FAKE_CLAUDE_LOG"] = log.string();
    env["FAKE_CLAUDE_STATE"] = (box.root / "claude-state").string();
    // Takes `env` by reference and copies it into the options for each run.
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), kStudio);
        ::tavix::testing::ChildOptions options;
        options.env = env;
        options.cwd = repo;
        return run_child(args, options);
    };
    std::filesystem::create_directories(repo / ".codex");
    // Ends inside a table on purpose: in TOML a key belongs to the last header above it, so the
    // new entry needs its own header after these lines.
    const std::string own_config =
        "model = \"o4\"\n\n[profiles.fast]\nmodel = \"mini\"\n\n[mcp_servers.other]\ncommand = \"x\"\n";
    ::tavix::testing::write_text(repo / ".codex/config.toml", own_config);

    auto connected = run({"connect", "codex", "cursor", "opencode", "pi"});
    ASSERT_EQ(connected.exit_code, 0) << connected.err;
    EXPECT_EQ(connected.out, "Connected Codex in " + root + "\nConnected Cursor in " + root +
                                 "\nConnected opencode in " + root + "\nConnected Pi in " + root + "\nTrusted " + root +
                                 "\nSessions already running won't see the change; new sessions will.\n");
    EXPECT_EQ(connected.err, "");
    const std::string config = ::tavix::testing::read_text(repo / ".codex/config.toml");
    // The user's lines stay as they were; the entry follows them.
    EXPECT_TRUE(config.starts_with(own_config + "\n[mcp_servers.tavix-studio]\n")) << config;
    const std::string cli = ::tavix::testing::read_text(repo / ".cursor/cli.json");
    // First and last match at the same place means no duplicate; that also holds when there is
    // none, so the next check is needed as well.
    EXPECT_EQ(cli.find("Mcp(tavix-studio:*)"), cli.rfind("Mcp(tavix-studio:*)")) << cli;
    EXPECT_NE(cli.find("Mcp(tavix-studio:*)"), std::string::npos) << cli;
    // A marker file in each folder shows that the skills and extensions were written, for the
    // shared folder and for each agent's own.
    for (auto folder : {".agents/skills/tavix-studio", ".agents/skills/tavix-base", ".opencode/skills/tavix-studio",
                        ".pi/skills/tavix-studio", ".opencode/plugins/tavix-studio", ".pi/extensions/tavix-studio"})
        EXPECT_TRUE(std::filesystem::is_regular_file(repo / folder / ".tavix-studio-sync.json")) << folder;
    // Read before connecting again, to show that a second run finds its entries and does not
    // append them once more.
    const std::string exclude = ::tavix::testing::read_text(repo / ".git/info/exclude");
    ASSERT_EQ(run({"connect", "codex", "cursor", "opencode", "pi"}).exit_code, 0);
    EXPECT_EQ(::tavix::testing::read_text(repo / ".git/info/exclude"), exclude) << "a second run adds nothing";
    for (auto entry : {"/.codex/config.toml\n", "/.pi/extensions/tavix-studio\n", "/.agents/skills/tavix-studio\n"})
        EXPECT_EQ(exclude.find(entry), exclude.rfind(entry)) << entry;

    // Without names the command changes nothing and lists all six agents with their state.
    auto listed = run({"connect"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_EQ(listed.out, "Agents in " + root +
                              ":\n  Claude Code  Not connected\n  Codex        Connected\n  Cursor       Connected\n"
                              "  Copilot      Not connected\n  opencode     Connected\n  Pi           Connected\n");

    // Codex shares the .agents skills with Cursor, so only what is Codex's alone may go.
    auto dropped = run({"disconnect", "codex"});
    ASSERT_EQ(dropped.exit_code, 0) << dropped.err;
    EXPECT_EQ(dropped.out, "Disconnected Codex in " + root + "\n");
    EXPECT_TRUE(std::filesystem::exists(repo / ".agents/skills/tavix-studio/.tavix-studio-sync.json"))
        << "Cursor still uses the shared skills";
    // Byte for byte the first text: the blank line put in before the entry is gone too.
    EXPECT_EQ(::tavix::testing::read_text(repo / ".codex/config.toml"), own_config) << "as the user wrote it";

    // The comment makes this invalid as plain JSON. Writing it anew would lose the user's comment,
    // so the command must fail, name the file and leave it.
    const std::string unparsable = "{\n  // mine\n  \"mcp\": {}\n}\n";
    ::tavix::testing::write_text(repo / "opencode.json", unparsable);
    auto refused = run({"connect", "opencode"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_THAT(refused.err, HasSubstr((repo / "opencode.json").string()));
    EXPECT_EQ(::tavix::testing::read_text(repo / "opencode.json"), unparsable);

    // Claude Code is set up by running its own program instead of editing files, so the log of the
    // fake is what gets compared.
    auto claude = run({"connect", "claude"});
    ASSERT_EQ(claude.exit_code, 0) << claude.err;
    const std::string exe = std::filesystem::canonical(kStudio).string();
    const std::string market = (box.data / "claude-marketplace").string();
    // The order matters: the marketplace is added before the plugin that comes from it, and each
    // is listed first to see what is there. The server is registered by the program's full path,
    // so it does not depend on PATH.
    EXPECT_EQ(::tavix::testing::read_text(log),
              "mcp\tadd\t--scope\tlocal\ttavix-studio\t--\t" + exe +
                  "\tmcp\nplugin\tmarketplace\tlist\t--json\nplugin\tmarketplace\tadd\t" + market +
                  "\t--json\nplugin\tlist\t--json\nplugin\tinstall\ttavix-studio@tavix-"
                  "studio-local\t--scope\tlocal\t--json\n");
}

} // namespace
} // namespace tavix::studio::cli::subcommands
