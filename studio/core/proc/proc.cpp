/*
 * Stops and signals children and prepares what they start with. Stopping goes through the child's
 * systemd scope first and falls back to its process group when there is no scope or systemctl
 * reports failure. The environment part turns this process's variables into a list of fixes and
 * then applies them to a command, so the fixes must be in the command before it is run. The search
 * and launcher helpers work on text and file status and start nothing.
 */
#include "studio/core/proc/proc.hpp"

#include "common/text.hpp"
#include "common/white_space.hpp"
#include "studio/core/paths/compare.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace tavix::studio::proc {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Scopes of capped processes stop within their own timeout; a bare group gets this long to
// exit on SIGTERM before it is killed.
constexpr auto kStopGrace = 2s;
// Within the 2 second grace this gives about 40 looks at the group, so a quick exit is noticed
// within about 50 ms.
constexpr auto kStopPoll = 50ms;

// Colon-separated lists: they are edited entry by entry, so the host's own folders survive.
constexpr std::array<std::string_view, 7> kSearchPathVars = {"LD_LIBRARY_PATH",
                                                             "PERL5LIB",
                                                             "PYTHONPATH",
                                                             "QT_PLUGIN_PATH",
                                                             "GST_PLUGIN_SYSTEM_PATH",
                                                             "GST_PLUGIN_SYSTEM_PATH_1_0",
                                                             "XDG_DATA_DIRS"};
// Each of these is compared as one path, never split at ":", and removed as a whole when it lies
// inside the image.
constexpr std::array<std::string_view, 8> kSinglePathVars = {
    "GDK_PIXBUF_MODULE_FILE", "GTK_DATA_PREFIX", "GI_TYPELIB_PATH", "GSETTINGS_SCHEMA_DIR",
    "GIO_MODULE_DIR",         "GTK_EXE_PREFIX",  "GTK_PATH",        "GTK_IM_MODULE_FILE"};

template <std::size_t N> bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Empty pieces are kept: "a::b" gives three, and an empty text gives one empty piece, so the
// result is never empty. The pieces are views into the text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> out;
    for (;;) {
        auto at = text.find(sep);
        out.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return out;
        text.remove_prefix(at + 1);
    }
}

bool inside(const fs::path& appdir, std::string_view entry) {
    return paths::starts_with(fs::path(std::string(entry)), appdir);
}

// Only ASCII letters, digits and "_" pass, with no digit first. The name goes into a script
// unquoted, so anything wider could change what the script does.
bool shell_identifier(std::string_view name) {
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

} // namespace

void stop(const StartedProcess& process) {
    // A failed scope stop is not the end: control goes on to the process group.
    if (process.scope && systemctl({"stop", *process.scope})) return;
    // Negated below, pid 0 would mean this process's own group and pid 1 would become -1, every
    // process it may signal.
    if (process.pid < 2) return;
    ::kill(-process.pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
    // Signal 0 delivers nothing and only asks whether the group exists. A zombie still counts, so
    // someone must reap the child or the loop lasts the whole grace.
    while (std::chrono::steady_clock::now() < deadline && ::kill(-process.pid, 0) == 0)
        std::this_thread::sleep_for(kStopPoll);
    ::kill(-process.pid, SIGKILL);
}

bool signal(Target target, std::int32_t pid, int signo) {
    if (pid < 2) return false;
    return ::kill(target == Target::Group ? -pid : pid, signo) == 0;
}

std::vector<EnvFix> bundle_env_fixes(const fs::path& appdir,
                                     const std::vector<std::pair<std::string, std::string>>& environment) {
    std::vector<EnvFix> fixes;
    for (const auto& [name, value] : environment) {
        // Names that are not valid UTF-8 are left alone.
        if (!is_valid_utf8(name)) continue;
        if (listed(kSearchPathVars, name)) {
            auto entries = split(value, ':');
            // A list with nothing from the image stays byte for byte as it was, empty entries
            // included.
            if (std::none_of(entries.begin(), entries.end(), [&](auto e) { return !e.empty() && inside(appdir, e); }))
                continue;
            std::string kept;
            for (auto e : entries) {
                // Once a list is rewritten its empty entries go too: with the image at /app,
                // "/app/share::/usr/share" becomes "/usr/share".
                if (e.empty() || inside(appdir, e)) continue;
                if (!kept.empty()) kept += ':';
                kept += e;
            }
            // With nothing kept the variable is removed instead of being set to an empty text.
            fixes.push_back({name, kept.empty() ? std::nullopt : std::optional<std::string>(kept)});
        } else if (listed(kSinglePathVars, name)) {
            if (!value.empty() && inside(appdir, value)) fixes.push_back({name, std::nullopt});
        }
    }
    return fixes;
}

void host_env(Command& command) {
    const char* appdir = std::getenv("APPDIR");
    if (!appdir) return;
    std::vector<std::pair<std::string, std::string>> environment;
    for (char** e = environ; e && *e; ++e) {
        // The first "=" ends the name, so a value may itself contain "=".
        const char* eq = std::strchr(*e, '=');
        if (!eq) continue;
        environment.emplace_back(std::string(*e, static_cast<std::size_t>(eq - *e)), std::string(eq + 1));
    }
    for (auto& fix : bundle_env_fixes(appdir, environment)) {
        if (fix.value) {
            command.env_set.emplace_back(fix.name, std::move(*fix.value));
        } else {
            // A value the command already set under this name is dropped as well, so it does not
            // both set and remove the variable.
            std::erase_if(command.env_set, [&](const auto& p) { return p.first == fix.name; });
            command.env_remove.push_back(fix.name);
        }
    }
}

std::vector<fs::path> cli_paths_in(std::string_view search_path, std::string_view name) {
    std::vector<fs::path> found;
    for (auto folder : split(search_path, ':')) {
        // An empty folder stands for the current one, as in a shell: ":/usr/bin" tries "git", then
        // "/usr/bin/git".
        fs::path candidate = folder.empty() ? fs::path(std::string(name)) : fs::path(std::string(folder)) / name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) != 0) continue;
        if (S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH))) found.push_back(candidate);
    }
    return found;
}

std::string sh_quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

Result<std::string> launcher_script(std::string_view comment, const fs::path& program, const LauncherVars& vars) {
    std::string one_line(comment);
    // A line break would end the comment, and the shell would run what follows as a command.
    std::replace_if(
        one_line.begin(), one_line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    std::string text = "#!/bin/sh\n# " + one_line + "\n";
    for (const auto& [name, value] : vars) {
        if (!shell_identifier(name)) return fail("not a shell variable name: " + lossy_utf8(name));
        text += "export " + name + "=" + sh_quote(value) + "\n";
    }
    // With exec the program takes over the shell's pid, so signals sent to that pid reach it; "$@"
    // passes the arguments on without splitting them.
    text += "exec " + sh_quote(paths::text(program)) + " \"$@\"\n";
    return text;
}

Result<std::string> systemctl(const std::vector<std::string>& args) {
    proc::Command command{.program = "systemctl"};
    command.args.push_back("--user");
    command.args.insert(command.args.end(), args.begin(), args.end());
    auto output = proc::run(command);
    if (!output) return fail("systemctl: " + output.error());
    if (!output->success()) return fail(std::string(trim_white_space(lossy_utf8(output->err))));
    return lossy_utf8(output->out);
}

} // namespace tavix::studio::proc
