#include "studio/core/cli/launch.hpp"

#include "common/text.hpp"
#include "studio/core/checkout/checkout.hpp"
#include "studio/core/host/host_paths.hpp"
#include "studio/core/workspaces/trust.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

namespace tavix::studio::cli {
namespace fs = std::filesystem;

std::optional<std::string> process_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

bool is_demo() {
    return process_env("TAVIX_STUDIO_DEMO") == std::optional<std::string>("1");
}

Result<Launch> parse_in(std::vector<std::string> args, const OptionCallback& on_option, const EnvLookup& env) {
    Launch launch;
    Args cursor(std::move(args));
    for (;;) {
        auto item = TAVIX_TRY(cursor.next_arg());
        if (!item) break;
        if (auto* option = std::get_if<Long>(&*item)) {
            TAVIX_TRY_VOID(on_option(option->name, cursor));
            continue;
        }
        const auto& word = std::get<Positional>(*item).word;
        if (launch.workspace)
            return fail(fmt::format("one workspace at most (got '{}' and '{}')", *launch.workspace, word));
        launch.workspace = word;
    }
    launch.demo = env("TAVIX_STUDIO_DEMO") == std::optional<std::string>("1");
    launch.demo_telemetry = env("TAVIX_STUDIO_DEMO_TELEMETRY") == std::optional<std::string>("1");
    return launch;
}

Result<Launch> parse_desktop(std::vector<std::string> args, const EnvLookup& env) {
    return parse_in(
        std::move(args), [](const std::string& name, Args&) -> Status { return fail(args::unknown_option(name)); },
        env);
}

namespace {
std::optional<std::uint16_t> port_number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint16_t port = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return port;
}
} // namespace

OptionCallback served_option_callback(ServedOptions& into) {
    return [&into](const std::string& name, Args& cursor) -> Status {
        if (name == "--trust-folder") {
            into.trust = true;
        } else if (name == "--no-auth") {
            into.no_auth = true;
        } else if (name == "--port") {
            auto value = TAVIX_TRY(cursor.value());
            auto port = port_number(value);
            if (!port) return fail(fmt::format("--port must be a number (got '{}')", value));
            into.port = *port;
        } else if (name == "--bind") {
            into.bind = TAVIX_TRY(cursor.value());
        } else {
            return fail(args::unknown_option(name));
        }
        return {};
    };
}

std::optional<fs::path> Launch::workspace_arg() const {
    if (!workspace) return std::nullopt;
    fs::path p(*workspace);
    if (p.is_relative()) {
        if (auto base = host_paths::launch_dir()) p = *base / p;
    }
    std::error_code ec;
    const auto st = fs::status(p, ec);
    if (ec) return std::nullopt;
    if (fs::is_regular_file(st) || (fs::exists(st) && !fs::is_directory(st))) {
        if (!p.has_parent_path()) return std::nullopt;
        p = p.parent_path();
    } else if (!fs::is_directory(st)) {
        return std::nullopt;
    }
    auto resolved = fs::canonical(p, ec);
    if (ec) return std::nullopt;
    return resolved;
}

registry::DesktopOutcome Launch::desktop_outcome() const {
    auto folder = workspace_arg();
    if (!folder || demo) return registry::Normal{};
    return registry::desktop_outcome(*folder);
}

Launch Launch::or_repository_of(const fs::path& launch_folder) const {
    if (workspace || demo) return *this;
    Launch out = *this;
    if (auto root = checkout::repository_root(launch_folder)) out.workspace = root->string();
    return out;
}

Status trust_folder(const fs::path& data_dir, const fs::path& folder, std::optional<bool> answer,
                    const Terminal& terminal) {
    if (workspaces::trust::workspace_is_trusted_in(data_dir, folder)) return {};
    const std::string shown = folder.string();
    if (!answer)
        TAVIX_TRY_VOID(terminal.tell(fmt::format(
            "Studio reads the files in {} and runs its tests, which builds and runs its code; coding agents may "
            "change its files.",
            shown)));
    const bool yes = TAVIX_TRY(terminal.confirm(Question{"Trust this folder?", "--trust-folder"}, answer));
    if (!yes) return fail(fmt::format("{} is not trusted: nothing to serve", shown));
    TAVIX_TRY_VOID(workspaces::trust::remember_trusted_workspace_in(data_dir, folder));
    return terminal.tell("Trusted " + shown);
}

} // namespace tavix::studio::cli
