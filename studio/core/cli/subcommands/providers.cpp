/*
 * Turns the words typed after the provider and model subcommands into a command line for the model
 * server program and runs it. Parsing and running are separate: each parser returns either the
 * words to forward or an error text, and `loops::run` accepts both, so usage errors are printed in
 * one place. `loops::run` attaches the child to the terminal, while `output_in` captures its
 * output and `json_in` builds on that to read a JSON answer. Both ways of running start from the
 * same `cli_command`, which supplies the program and its leading arguments.
 */
#include "studio/core/cli/subcommands/providers.hpp"

#include "common/text.hpp"
#include "studio/core/cli/args.hpp"
#include "studio/core/cli/output.hpp"
#include "studio/core/cli/subcommands/attached.hpp"
#include "studio/core/cli/subcommands/bodies.hpp"
#include "studio/core/host/host_paths.hpp"
#include "studio/core/loops/server_start.hpp"
#include "studio/core/proc/child_process.hpp"

#include <unistd.h>

#include <cctype>

#include <fmt/format.h>

namespace tavix::studio::cli::subcommands {
namespace fs = std::filesystem;

namespace loops {

// Takes the parser's result unopened, so callers can pass it straight on. An error ends here,
// before the data directory is looked up or a process started.
int run(const Result<std::vector<std::string>>& args) {
    if (!args) return output::fail_with(args.error(), kExitUsage);
    auto data_dir = host_paths::default_data_dir();
    if (!data_dir) return output::fail_with(data_dir.error(), kExitFailed);
    const proc::Command command = studio::loops::cli_command(*data_dir);
    Attached attached{command.program, command.args, command.env_set, command.env_remove};
    // The caller's words go after the arguments the command already has, as they do in
    // `output_in`.
    attached.args.insert(attached.args.end(), args->begin(), args->end());
    auto code = run_attached(attached);
    if (!code) return output::fail_with(fmt::format("cannot start Studio ({}): {}", command.program, code.error()), 1);
    return *code;
}

Result<std::string> output_in(const fs::path& data_dir, const std::vector<std::string>& args) {
    proc::Command command = studio::loops::cli_command(data_dir);
    command.args.insert(command.args.end(), args.begin(), args.end());
    auto output = proc::run(command);
    if (!output) return fail(fmt::format("cannot start Studio ({}): {}", command.program, output.error()));
    // The program ran but reported failure. Its own error text is preferred, with trailing white
    // space removed; if nothing is left, the exit status stands in for it.
    if (!output->success()) {
        std::string err = lossy_utf8(output->err);
        while (!err.empty() && std::isspace(static_cast<unsigned char>(err.back()))) err.pop_back();
        if (err.empty()) return fail(fmt::format("Studio failed ({})", output->status_text()));
        return fail(err);
    }
    return lossy_utf8(output->out);
}

// Takes `args` by value because it adds to them. The failure text quotes the extended list, so
// {"usage"} is shown as `usage --json`.
Result<json::Json> json_in(const fs::path& data_dir, std::vector<std::string> args) {
    args.push_back("--json");
    const std::string out = TAVIX_TRY(output_in(data_dir, args));
    auto parsed = json::parse(out);
    if (!parsed) {
        std::string joined;
        for (const auto& a : args) joined += (joined.empty() ? "" : " ") + a;
        return fail(fmt::format("Studio could not read its answer to `{}`: {}", joined, parsed.error().to_string()));
    }
    return std::move(*parsed);
}

} // namespace loops

namespace providers {
namespace {

// Call it right after the cursor has returned `--store`, since it consumes that option's value. It
// returns the words to forward, and any value other than "pi" is an error.
[[nodiscard]] Result<std::vector<std::string>> pi_store(Args& cursor) {
    auto value = TAVIX_TRY(cursor.value());
    if (value != "pi") return fail(fmt::format("--store takes pi (got '{}')", value));
    return std::vector<std::string>{"--store", "pi"};
}

// No words give `auth`; `--store pi` gives `auth --store pi`. Positional words are refused.
[[nodiscard]] Result<std::vector<std::string>> terminal_ui_args(std::vector<std::string> words) {
    Args cursor(std::move(words));
    std::vector<std::string> store;
    for (;;) {
        auto item = TAVIX_TRY(cursor.next_arg());
        if (!item) break;
        if (auto* p = std::get_if<Positional>(&*item))
            return fail(fmt::format("providers takes no argument (got '{}')", p->word));
        if (std::get<Long>(*item).name != "--store") return fail(args::unexpected("providers", *item));
        // Assigned, not appended, so repeating the option still forwards it once.
        store = TAVIX_TRY(pi_store(cursor));
    }
    std::vector<std::string> out = {"auth"};
    out.insert(out.end(), store.begin(), store.end());
    return out;
}

// Accepts the provider and `--store` in either order and forwards them in a fixed one: `--store pi
// NAME` becomes `auth login NAME --store pi`.
[[nodiscard]] Result<std::vector<std::string>> login_args(std::vector<std::string> words) {
    Args cursor(std::move(words));
    std::vector<std::string> store;
    std::optional<std::string> provider;
    for (;;) {
        auto item = TAVIX_TRY(cursor.next_arg());
        if (!item) break;
        if (auto* p = std::get_if<Positional>(&*item)) {
            // A second provider is an error that names both words, instead of silently replacing
            // the first.
            if (provider)
                return fail(fmt::format("providers login takes one provider (got '{}' and '{}')", *provider, p->word));
            provider = p->word;
            continue;
        }
        if (std::get<Long>(*item).name != "--store") return fail(args::unexpected("providers login", *item));
        store = TAVIX_TRY(pi_store(cursor));
    }
    if (!provider) return fail("providers login needs a provider (see --help)");
    std::vector<std::string> out = {"auth", "login", *provider};
    out.insert(out.end(), store.begin(), store.end());
    return out;
}

// Both models are required, and they are forwarded in a fixed order however they were typed. A
// repeated option keeps its last value.
[[nodiscard]] Result<std::vector<std::string>> models_args(std::vector<std::string> words) {
    Args cursor(std::move(words));
    std::optional<std::string> cheap, complex;
    for (;;) {
        auto item = TAVIX_TRY(cursor.next_arg());
        if (!item) break;
        if (auto* p = std::get_if<Positional>(&*item))
            return fail(fmt::format("models takes no argument (got '{}')", p->word));
        const auto& name = std::get<Long>(*item).name;
        if (name == "--cheap")
            cheap = TAVIX_TRY(cursor.value());
        else if (name == "--complex")
            complex = TAVIX_TRY(cursor.value());
        else
            return fail(args::unexpected("models", *item));
    }
    if (!cheap || !complex) return fail("models needs --cheap and --complex (see --help)");
    return std::vector<std::string>{"models", "--cheap", *cheap, "--complex", *complex};
}

} // namespace

int terminal_ui(std::string_view program, std::vector<std::string> words) {
    auto args = terminal_ui_args(std::move(words));
    // Argument errors go first, so a mistyped option gets its usage error even where there is no
    // terminal.
    if (!args) return loops::run(args);
    // Input and output must both be terminals; redirecting either one leads to the message below,
    // which names the commands that work without one.
    if (::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO)) return loops::run(args);
    return output::fail_with(fmt::format("providers needs a terminal; without one, sign in with {} providers login "
                                         "<provider> and pick the models with {} models --cheap <provider/id> "
                                         "--complex <provider/id>",
                                         program, program),
                             kExitFailed);
}

int login(std::vector<std::string> words) {
    return loops::run(login_args(std::move(words)));
}

int models(std::vector<std::string> words) {
    return loops::run(models_args(std::move(words)));
}

} // namespace providers
} // namespace tavix::studio::cli::subcommands
