#include "engine/cli/engine_main.hpp"

#include "common/text.hpp"
#include "engine/cli/command_line.hpp"
#include "engine/cli/dispatch.hpp"
#include "engine/cli/parent_watch.hpp"

#include <csignal>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

namespace tavix::engine {
namespace {

void out(std::FILE* f, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fflush(f);
}

} // namespace

int engine_main(std::span<const std::string_view> args) {
    // A reader that went away makes a write fail with EPIPE, which every subcommand reports as
    // its error; the default action would end the process with no report at all.
    std::signal(SIGPIPE, SIG_IGN);
    cli::start_parent_watch();

    for (std::string_view arg : args) {
        if (!is_valid_utf8(arg)) {
            out(stderr, "Invalid utf8: " + lossy_utf8(arg) + "\n");
            return 1;
        }
    }
    if (args.empty()) {
        out(stderr, "No program name, argv is empty\n");
        return 1;
    }
    const std::string name = cli::command_name(args[0]);
    const auto rest = args.subspan(1);

    // Kept beside the subcommands for the tools that ask every program for its version.
    if (rest.size() == 1 && rest[0] == "--version") {
        out(stdout, std::string("tavix-engine ") + TAVIX_VERSION + "\n");
        return 0;
    }

    auto parsed = cli::parse_command_line(name, rest);
    if (auto* exit = std::get_if<cli::ParseExit>(&parsed)) {
        if (exit->help) {
            out(stdout, exit->text + "\n");
            return 0;
        }
        out(stderr, exit->text + "\nRun " + name + " --help for more information.\n");
        return 1;
    }

    const auto& top = std::get<cli::TopLevel>(parsed);
    auto result = cli::dispatch(top.command);
    if (!result) {
        out(stderr, cli::error_report(result.error()));
        return 1;
    }
    return 0;
}

} // namespace tavix::engine
