/*
 * Decides from the first argument whether to run a subcommand or open the desktop window, and
 * builds the help texts from one table. run() picks the subcommand, starts a release check in the
 * background where that is wanted, lets run_body() do the work, and then waits briefly for the
 * check before printing its notice. dispatch() wraps it: desktop arguments go back to the caller,
 * and otherwise the process ends there with the subcommand's code.
 */
#include "studio/core/cli/subcommands/dispatch.hpp"

#include "studio/core/cli/subcommands/bodies.hpp"
#include "studio/core/host/host_paths.hpp"
#include "studio/core/launcher/bridge.hpp"
#include "studio/core/rt/rt.hpp"
#include "studio/core/update/check.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

namespace tavix::studio::cli::subcommands {
namespace fs = std::filesystem;
namespace {

// One subcommand's help. Each synopsis becomes a usage line of its own, and an empty one stands
// for a call without arguments.
struct Row {
    Subcommand kind;
    std::string_view name;
    std::vector<std::string_view> synopses;
    std::vector<std::string_view> descriptions;
};

// Built on first use and shared afterwards. The order of rows is the order of the help text and
// must also match the enumeration, see row_of().
const std::vector<Row>& rows() {
    static const std::vector<Row> table = {
        {Subcommand::Serve,
         "serve",
         {"[--port N] [--bind ADDR] [--no-auth] [...]"},
         {"same Studio, served to a browser tab instead of a window:", "`serve --help` for its own options"}},
        {Subcommand::Mcp,
         "mcp",
         {""},
         {"the stdio MCP launcher an agent CLI is configured with; bridges",
          "the session to the running Studio whose workspace holds the cwd"}},
        {Subcommand::Login,
         "login",
         {"[--accept-terms] [--telemetry on|off] [--email <address>]"},
         {"sign in with Google, or a code emailed to --email, and accept the Terms"}},
        {Subcommand::Logout, "logout", {""}, {"sign out"}},
        {Subcommand::Providers,
         "providers",
         {"[--store pi]", "login <provider> [--store pi]"},
         {"sign in to a model provider, and pick each tier's model"}},
        {Subcommand::Models,
         "models",
         {"--cheap <provider/id> --complex <provider/id>"},
         {"pick each tier's model without the terminal UI"}},
        {Subcommand::Usage,
         "usage",
         {"", "limit <amount> --per day|week|month [--warn-at N] | none"},
         {"what Studio's agents spent this period, against the limit;",
          "`usage limit` sets the limit and `usage limit none` removes it"}},
        {Subcommand::Connect,
         "connect",
         {"[<agent>\u2026]"},
         {"connect coding agents to Studio in this repository; with no", "agent named, show each one's connection"}},
        {Subcommand::Disconnect, "disconnect", {"<agent>\u2026"}, {"remove what `connect` added"}},
        {Subcommand::Status, "status", {""}, {"each setup step: \u2713, or the command that does it"}},
        {Subcommand::Upgrade,
         "upgrade",
         {"[--check]"},
         {"install the newest release; `--check` only says whether there", "is one"}},
        {Subcommand::ShellCommand,
         "shell-command",
         {"install | uninstall"},
         {"put this program on your PATH, or take it off"}},
    };
    return table;
}

const Row& row_of(Subcommand kind) {
    // The enumerator's value is the index, without a check. A row inserted at another position
    // than its enumerator would give one subcommand the name and help of another.
    return rows()[static_cast<std::size_t>(kind)];
}

std::string trimmed_end(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    return s;
}

// The release check runs on its own thread while the subcommand works; the main thread waits
// for it at most this long afterwards.
constexpr std::chrono::seconds kReleaseCheckWait{2};

// Shared between the main thread and the release check. The mutex guards "finished", which records
// completion even if nobody is waiting yet.
struct Completion {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
};

// The thread is detached and may outlive run(), so it captures its own reference to the completion
// and a copy of the path instead of references to locals.
std::shared_ptr<Completion> spawn_refresh(const fs::path& data_dir) {
    auto completion = std::make_shared<Completion>();
    try {
        std::thread([completion, data_dir] {
            rt::block_on(update::refresh_if_stale(data_dir));
            std::lock_guard hold(completion->mutex);
            // Set only after the refresh has ended, so a waiter that sees it finds the result of
            // the check in place.
            completion->finished = true;
            completion->done.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
        std::abort();
    }
    return completion;
}

// Goes to stderr, so that output piped from a subcommand holds nothing but its own text.
void notice_at_exit(const fs::path& data_dir) {
    if (auto notice = update::take_notice(data_dir, update::Audience::Cli)) {
        std::string line = *notice + "\n";
        (void)!std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
}

// Drops the first word, a subcommand or a nested word such as "login"; an empty list stays empty
// instead of stepping past its end.
std::vector<std::string> rest_of(const std::vector<std::string>& args) {
    return args.empty() ? args : std::vector<std::string>(args.begin() + 1, args.end());
}

// Returns the exit code of the chosen body. Serving, opening a browser and installing come in
// through the handoffs.
int run_body(Subcommand kind, std::vector<std::string> args, const Handoffs& h) {
    const std::string program(kProgram);
    switch (kind) {
    case Subcommand::Serve:
        // Without a serve handoff the subcommand fails with 1.
        return h.serve ? h.serve(program, args) : 1;
    case Subcommand::Mcp:
        return launcher::run();
    case Subcommand::Login:
        return login::login(std::move(args), h.open_in_browser);
    case Subcommand::Logout:
        return login::logout(std::move(args));
    case Subcommand::Providers:
        // Only a first word "login" selects the nested command: "providers login x" passes on "x",
        // while "providers --store pi" goes to the terminal UI with its arguments unchanged.
        if (!args.empty() && args.front() == "login") return providers::login(rest_of(args));
        return providers::terminal_ui(program, std::move(args));
    case Subcommand::Models:
        return providers::models(std::move(args));
    case Subcommand::Usage:
        if (!args.empty() && args.front() == "limit") return usage::limit(rest_of(args));
        return usage::report(std::move(args));
    case Subcommand::Connect:
        return connect::connect(program, std::move(args));
    case Subcommand::Disconnect:
        return connect::disconnect(program, std::move(args));
    case Subcommand::Status:
        return status::status(program, args);
    case Subcommand::Upgrade:
        return upgrade::upgrade(std::move(args), h.install);
    case Subcommand::ShellCommand:
        return shell_command::run(program, std::move(args));
    }
    // Answers a value that no case names.
    return 1;
}

} // namespace

std::string_view name_of(Subcommand kind) {
    return row_of(kind).name;
}

// The match is exact and case-sensitive; anything else is left for the caller to take as a desktop
// argument.
std::optional<Subcommand> subcommand_named(std::string_view word) {
    for (const auto& row : rows())
        if (row.name == word) return row.kind;
    return std::nullopt;
}

bool asks_for_help(const std::vector<std::string>& args) {
    // Looks at each argument wherever it stands, so "login --email -h" asks for help as well.
    return std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "-h" || a == "--help"; });
}

std::string synopsis(Subcommand kind) {
    const auto& row = row_of(kind);
    std::string out;
    // An empty synopsis would leave a blank at the end: "tavix-studio mcp " becomes "tavix-studio
    // mcp".
    for (auto text : row.synopses) out += trimmed_end(fmt::format("{} {} {}", kProgram, row.name, text)) + "\n";
    return out;
}

// Prints two lines at most; a third text would be left out. The name is padded to 15 characters
// after two blanks, so "shell-command" with its 13 still has a gap, and a second line starts in
// the same column.
void described(std::string& text, std::string_view name, const std::vector<std::string_view>& texts) {
    if (texts.empty()) return;
    text += fmt::format("  {:<15}{}\n", name, texts[0]);
    if (texts.size() > 1) text += fmt::format("  {:15}{}\n", "", texts[1]);
}

// Usage lines for the whole table come first, then the descriptions, both in table order.
std::string usage_text() {
    std::string text = fmt::format("{} [WORKSPACE]\n", kProgram);
    for (const auto& row : rows()) text += synopsis(row.kind);
    text += "\n";
    described(text, "WORKSPACE", {"a project folder to open"});
    text += "\n";
    for (const auto& row : rows()) described(text, row.name, row.descriptions);
    return text;
}

std::string subcommand_usage(Subcommand kind) {
    std::string text = synopsis(kind) + "\n";
    described(text, row_of(kind).name, row_of(kind).descriptions);
    return text;
}

std::variant<Desktop, Exit> run(std::vector<std::string> args, const Handoffs& handoffs) {
    // A subcommand's name wins over a folder of the same name: "status" runs the subcommand, while
    // "./status" is passed on as a workspace.
    std::optional<Subcommand> kind = args.empty() ? std::nullopt : subcommand_named(args.front());
    if (!kind) {
        if (asks_for_help(args)) {
            const std::string text = usage_text();
            (void)!std::fwrite(text.data(), 1, text.size(), stdout);
            std::fflush(stdout);
            return Exit{0};
        }
        // The arguments go on complete and in order, including the first, which was no subcommand.
        return Desktop{std::move(args)};
    }
    std::vector<std::string> rest = rest_of(args);
    const bool help = asks_for_help(rest);

    std::shared_ptr<Completion> check;
    std::optional<fs::path> data_dir;
    // Serving, the MCP launcher, upgrading and help texts run without a release check, and so does
    // a program that finds no bundled resource folder. No data folder means no check either, but
    // the subcommand still runs.
    if (*kind != Subcommand::Serve && *kind != Subcommand::Mcp && *kind != Subcommand::Upgrade && !help &&
        host_paths::bundled_resource_dir()) {
        if (auto dir = host_paths::default_data_dir()) {
            data_dir = *dir;
            check = spawn_refresh(*dir);
        }
    }

    int code = 0;
    if (*kind == Subcommand::Serve) {
        // The served entry answers --help itself and ends the process with its own codes.
        code = run_body(*kind, std::move(rest), handoffs);
    } else if (help) {
        const std::string text = subcommand_usage(*kind);
        (void)!std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    } else {
        code = run_body(*kind, std::move(rest), handoffs);
    }

    if (check) {
        std::unique_lock hold(check->mutex);
        // The wait is counted from here, after the work is done. The predicate returns at once if
        // the check finished earlier and ignores spurious wake-ups; after a timeout the thread is
        // simply left running.
        check->done.wait_for(hold, kReleaseCheckWait, [&] { return check->finished; });
        hold.unlock();
        // Called after a timeout too. data_dir is set wherever check is, so it can be dereferenced
        // here.
        notice_at_exit(*data_dir);
    }
    return Exit{code};
}

// Returns only for the desktop case, with the arguments for the window; for a subcommand or a help
// text it never comes back.
std::vector<std::string> dispatch(std::vector<std::string> args, const Handoffs& handoffs) {
    auto outcome = run(std::move(args), handoffs);
    if (auto* desktop = std::get_if<Desktop>(&outcome)) return std::move(desktop->args);
    // _exit() doesn't flush stdio, so output still buffered would be lost without these two calls.
    std::fflush(stdout);
    std::fflush(stderr);
    // Threads of the runtime and the release check may still run: end without unwinding them.
    ::_exit(std::get<Exit>(outcome).code);
}

} // namespace tavix::studio::cli::subcommands
