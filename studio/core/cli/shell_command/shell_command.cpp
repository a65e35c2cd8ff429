/*
 * Places, recognises and removes the launcher script that starts this program by name, and reports
 * where it stands. Decisions about an existing file rest on owner(), which reads it and sorts it
 * into absent, ours or someone else's: install() writes over the first two, uninstall() deletes
 * the second. install() and status() search in one order, the program itself on PATH, then the
 * system folder, then the user folder, and shadowed() corrects the result when another file comes
 * first on PATH. Work that needs administrator rights goes through the caller's Asker: sudo from
 * run(), a refusal from set_installed(). The files on disk are the only record of what is
 * installed.
 */
#include "studio/core/cli/shell_command/shell_command.hpp"

#include "common/text.hpp"
#include "studio/core/host/host_paths.hpp"
#include "studio/core/proc/open_files.hpp"
#include "studio/core/proc/proc.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace tavix::studio::cli::shell_command {
namespace fs = std::filesystem;
namespace {

// Our shims are three short lines; a larger file is someone else's.
constexpr std::size_t kMaxShim = 4096;

// Component by component: a trailing "/" adds no component.
fs::path components(const fs::path& p) {
    // Purely lexical, so it works for folders that don't exist. "/a/b/" normalises to "/a/b/" with
    // an empty last component, and parent_path() turns that into "/a/b". The root is left alone
    // because it has no file name either.
    fs::path n = p.lexically_normal();
    if (!n.has_filename() && n.has_parent_path() && n != n.root_path()) n = n.parent_path();
    return n;
}

// Compares spelling, not files: a symlink to a folder does not match the folder it points to.
// same_file() is the one that follows links.
bool same_components(const fs::path& a, const fs::path& b) {
    return components(a) == components(b);
}

// Follows symlinks on both sides. A path that can't be resolved, for instance because it doesn't
// exist, equals nothing, not even itself.
bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec1, ec2;
    auto ca = fs::canonical(a, ec1);
    auto cb = fs::canonical(b, ec2);
    return !ec1 && !ec2 && ca == cb;
}

// Keeps empty entries: "/a::/b" gives "/a", "" and "/b", and an empty value gives one empty entry.
// The views point into the caller's value and must not outlive it.
std::vector<std::string_view> split_path(std::string_view value) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        auto colon = value.find(':', start);
        // For the last entry colon is npos, and substr() cuts the resulting large length at the
        // end of the value.
        out.push_back(value.substr(start, colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    return out;
}

std::optional<fs::path> first_hit(std::string_view path_value, std::string_view name) {
    auto hits = proc::cli_paths_in(path_value, name);
    if (hits.empty()) return std::nullopt;
    return hits.front();
}

// The three answers of owner(). Absent also covers a path whose status can't be read.
struct Absent {};
// The text is kept so that callers can tell an up-to-date shim from one that starts another
// program.
struct Ours {
    std::string text;
};
// Also stands for whatever can't be opened or read, is too large or isn't UTF-8: in doubt a file
// counts as someone else's, and it is neither overwritten nor removed.
struct Theirs {};
using Owner = std::variant<Absent, Ours, Theirs>;

Owner owner(const fs::path& path) {
    std::error_code ec;
    // symlink_status() looks at the link itself, so a dangling link exists here. open() then fails
    // on it and it becomes Theirs instead of Absent, which would let install() write there.
    const auto st = fs::symlink_status(path, ec);
    if (ec || !fs::exists(st)) return Absent{};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Theirs{};
    std::string text;
    char buffer[1024];
    // Reading stops soon after the limit is passed: with 1024-byte reads at most 5120 bytes are
    // held, however large the file is.
    while (text.size() <= kMaxShim) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ::close(fd);
            return Theirs{};
        }
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    // A text of exactly 4096 bytes still passes; one byte more does not.
    if (text.size() > kMaxShim || !is_valid_utf8(text)) return Theirs{};
    // The first two lines alone decide, so a shim for a program at another path is ours as well
    // and can be replaced or removed. Changing kMarker would turn shims already on disk into
    // someone else's.
    const std::string marked = fmt::format("#!/bin/sh\n# {}\n", kMarker);
    if (text.starts_with(marked)) return Ours{text};
    // The older form has no marker line, so its whole shape must match: a single exec line with
    // one quoted program and "$@".
    constexpr std::string_view head = "#!/bin/sh\nexec '";
    constexpr std::string_view tail = "' \"$@\"\n";
    // The head has 16 bytes and the tail 7. Without the size test a 22-byte text whose single
    // quote serves both would match each end, and 22 - 16 - 7 would wrap around in the substr()
    // below.
    if (text.size() >= 23 && text.starts_with(head) && text.ends_with(tail) &&
        text.substr(head.size(), text.size() - head.size() - tail.size()).find('\n') == std::string::npos)
        return Ours{text};
    return Theirs{};
}

// True means nothing needs writing. False means the place is free or holds a shim of ours with
// other text, and either may be written. Someone else's file is an error, which ends the
// installation before anything is changed at this path.
[[nodiscard]] Result<bool> holds(const fs::path& path, const std::string& text) {
    auto who = owner(path);
    if (std::holds_alternative<Absent>(who)) return false;
    if (std::holds_alternative<Theirs>(who))
        return fail(fmt::format("{} is not Tavix Studio's, so it is left as it is; remove it and run this again",
                                path.string()));
    return std::get<Ours>(who).text == text;
}

// Compared byte for byte in runs_target(), so it has to stay exactly as such shims were written;
// owner() tests for the same shape.
std::string older_form(const fs::path& program) {
    return "#!/bin/sh\nexec " + proc::sh_quote(lossy_utf8(program.string())) + " \"$@\"\n";
}

// Stricter than owner(): the shim must start this very program. Both forms count, so an older shim
// that still works is reported as installed.
bool runs_target(const fs::path& path, const fs::path& program) {
    auto who = owner(path);
    const auto* ours = std::get_if<Ours>(&who);
    if (!ours) return false;
    // If the current text can't be made, the comparison with the older form still decides.
    auto current = shim_text(program);
    return (current && ours->text == *current) || ours->text == older_form(program);
}

// Turns a System or User result into Shadowed when a terminal would start something else by this
// name. With "/usr/bin:/home/u/.local/bin" and a foreign /usr/bin/tavix-studio, the user shim
// becomes the path and the file in /usr/bin the "by". Other results pass through unchanged.
Installed shadowed(Installed outcome, std::string_view name, const fs::path& program, std::string_view path_value) {
    fs::path path;
    if (auto* s = std::get_if<System>(&outcome)) {
        // A User result with a hint is passed over: its folder isn't on PATH, so the hint is the
        // message that matters and precedence means nothing yet.
        path = s->path;
    } else if (auto* u = std::get_if<User>(&outcome); u && !u->hint) {
        path = u->path;
    } else {
        return outcome;
    }
    // System carries no hint, so whether its folder is on PATH has to be looked up here.
    bool listed = false;
    for (auto folder : split_path(path_value))
        if (same_components(fs::path(folder), path.parent_path())) listed = true;
    if (!listed) return outcome;
    auto hit = first_hit(path_value, name);
    // A first hit that is the placed file, the program itself or another shim for the same program
    // leads to the same place, so nothing is shadowed.
    if (!hit || same_file(*hit, path) || same_file(*hit, program) || runs_target(*hit, program)) return outcome;
    return Shadowed{path, *hit};
}

[[nodiscard]] Result<Installed> install_user(std::string_view name, const fs::path& program, const std::string& shim,
                                             const Places& places, std::string_view path_value,
                                             const std::optional<std::string>& shell) {
    const fs::path path = places.user / name;
    auto hint = places.hint(path_value, shell);
    // If the user folder's entry is the program, or a link to it, writing a shim there would put a
    // script that starts itself in the program's place. Nothing is written and it counts as
    // installed.
    if (!same_file(path, program)) {
        const bool already = TAVIX_TRY(holds(path, shim));
        if (!already) TAVIX_TRY_VOID(proc::install_launcher(path, kMarker, program, {}));
    }
    return shadowed(User{path, hint}, name, program, path_value);
}

// Asks for administrator rights on the terminal through sudo.
[[nodiscard]] Status sudo_asker(const Privileged& action) {
    const std::string what = std::holds_alternative<Install>(action)
                                 ? "Installing " + std::get<Install>(action).to.string()
                                 : "Removing " + std::get<Remove>(action).path.string();
    std::fprintf(stderr, "%s needs an administrator password.\n", what.c_str());
    std::fflush(stderr);
    // sudo reads the password from the terminal itself: the streams stay this process's.
    std::vector<std::string> argv = {"sudo", "/bin/sh", "-c", script(action)};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // Like every child of a process that raised its open-file limit: the limit it had.
    rlimit open_files{};
    const auto child_limit = proc::child_open_file_limit();
    // getrlimit() fills in both limits and only the soft one is replaced below, so the hard limit
    // stays as it is.
    const bool give_back = child_limit && ::getrlimit(RLIMIT_NOFILE, &open_files) == 0;
    if (give_back) open_files.rlim_cur = static_cast<rlim_t>(*child_limit);
    pid_t pid = ::fork();
    if (pid < 0) return fail(fmt::format("run sudo: {}", std::strerror(errno)));
    // If sudo can't be started the child leaves with 127, which the parent reports as "sudo exit
    // status: 127". _exit() keeps the child from flushing stdio buffers copied from the parent.
    if (pid == 0) {
        if (give_back) (void)::setrlimit(RLIMIT_NOFILE, &open_files);
        ::execvp("sudo", args.data());
        ::_exit(127);
    }
    int status = 0;
    // A signal can interrupt the wait while the user is typing the password, so EINTR just waits
    // again.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return fail(fmt::format("run sudo: {}", std::strerror(errno)));
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    if (WIFEXITED(status)) return fail(fmt::format("sudo exit status: {}", WEXITSTATUS(status)));
    return fail(fmt::format("sudo signal: {}", WTERMSIG(status)));
}

// The resolved path goes into the shim, so the shim doesn't depend on a symlink through which the
// program was started.
[[nodiscard]] Result<fs::path> target() {
    auto exe = TAVIX_TRY(host_paths::own_exe());
    std::error_code ec;
    auto resolved = fs::canonical(exe, ec);
    if (ec) return fail(fmt::format("resolve {}: {}", exe.string(), ec.message()));
    return resolved;
}

// Judged by the file name of the running executable alone; a build under another name gets no
// shell command from read_status() or set_installed().
[[nodiscard]] Result<bool> supported() {
    auto exe = host_paths::detail::current_exe();
    if (!exe) return fail(exe.error());
    return exe->filename() == kName;
}

// A value that isn't UTF-8 is treated like an unset one, and hint() then falls back to .profile.
std::optional<std::string> shell_env() {
    const char* s = std::getenv("SHELL");
    if (!s || !is_valid_utf8(s)) return std::nullopt;
    return std::string(s);
}

} // namespace

// An empty HOME is refused like a missing one, since it would give the relative folder
// ".local/bin". The system folder stays empty, which sends install() straight to the user folder.
Result<Places> Places::here() {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return fail("HOME is not set, so there is no ~/.local/bin");
    return Places{fs::path(home) / ".local" / "bin", std::nullopt};
}

std::optional<std::string> Places::hint(std::string_view path_value, const std::optional<std::string>& shell) const {
    for (auto folder : split_path(path_value))
        if (same_components(fs::path(folder), user)) return std::nullopt;
    // Only the last component of the shell's path counts, so "/bin/bash" and "/usr/local/bin/bash"
    // get the same answer. An unknown or missing shell keeps .profile.
    const std::string base = shell ? fs::path(*shell).filename().string() : "";
    std::string file = ".profile";
    if (base == "bash") {
        file = system ? ".bash_profile" : ".bashrc";
    } else if (base == "fish") {
        return "fish_add_path ~/.local/bin";
    } else if (base == "zsh") {
        file = ".zshrc";
    }
    // The single quotes keep $HOME and $PATH unexpanded until the shell reads the file. The folder
    // is spelled out to match what here() sets, not taken from the user member.
    return "echo 'export PATH=\"$HOME/.local/bin:$PATH\"' >> ~/" + file;
}

// The command line the administrator shell runs. Paths are quoted because they pass through "sh
// -c", where a blank or a quote would otherwise split them. For a target /usr/local/bin/x it makes
// /usr/local/bin first, and "&&" skips the copy if that fails.
std::string script(const Privileged& action) {
    if (const auto* i = std::get_if<Install>(&action)) {
        const fs::path parent = i->to.has_parent_path() ? i->to.parent_path() : fs::path("/");
        return fmt::format("mkdir -p {} && install -m 0755 {} {}", proc::sh_quote(lossy_utf8(parent.string())),
                           proc::sh_quote(lossy_utf8(i->from.string())), proc::sh_quote(lossy_utf8(i->to.string())));
    }
    return "rm -f " + proc::sh_quote(lossy_utf8(std::get<Remove>(action).path.string()));
}

// Uses the same marker and arguments as the install_launcher() calls, so holds() and runs_target()
// can compare this text with what was written.
Result<std::string> shim_text(const fs::path& program) {
    return proc::launcher_script(kMarker, program, {});
}

Result<Installed> install(std::string_view name, const fs::path& program, const Places& places,
                          std::string_view path_value, const std::optional<std::string>& shell, const Asker& asker) {
    // The program is already reachable by this name, so no shim is written and no folder is
    // touched.
    if (auto hit = first_hit(path_value, name); hit && same_file(*hit, program)) return OnPath{*hit};
    const std::string shim = TAVIX_TRY(shim_text(program));
    if (!places.system) return install_user(name, program, shim, places, path_value, shell);

    const fs::path to = *places.system / name;
    const bool already = TAVIX_TRY(holds(to, shim));
    // The plain write comes first, so a writable system folder needs no password. Whatever the
    // reason it fails, the next step is the asker, or the user folder when there is none.
    if (!already && !proc::install_launcher(to, kMarker, program, {})) {
        if (!asker) return install_user(name, program, shim, places, path_value, shell);
        // Process id and counter together keep the folder names of parallel calls, in this process
        // or another, apart.
        static std::atomic<unsigned> staged{0};
        const fs::path folder = fs::temp_directory_path() /
                                fmt::format("tavix-studio-shell-command-{}-{}", ::getpid(), staged.fetch_add(1));
        // mkdir() fails if the name is taken, so the shim is staged only in a folder just created
        // with access for this user alone.
        if (::mkdir(folder.c_str(), 0700) != 0)
            return fail(
                fmt::format("could not install {}: create {}: {}", to.string(), folder.string(), std::strerror(errno)));
        // The lambda confines the early return of TAVIX_TRY, so the staging folder is removed
        // after a failure too. The asker has to be finished when it returns, because the file it
        // copies is gone right after.
        Status done = [&]() -> Status {
            auto staged_shim = TAVIX_TRY(proc::install_launcher(folder / "shim", kMarker, program, {}));
            return asker(Install{staged_shim, to});
        }();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        if (!done) return fail(fmt::format("could not install {}: {}", to.string(), done.error()));
    }
    std::optional<fs::path> removed;
    const fs::path user_path = places.user / name;
    // With the system shim in place, one in the user folder is superfluous. same_file() guards the
    // case where both folders are the same through a link: removing the "older" one would then
    // delete the shim just installed. A failed removal is not an error; it is merely not reported
    // as removed.
    if (!same_file(user_path, to) && std::holds_alternative<Ours>(owner(user_path))) {
        std::error_code ec;
        if (fs::remove(user_path, ec) && !ec) removed = user_path;
    }
    return shadowed(System{to, removed}, name, program, path_value);
}

// Absent and foreign files are passed over without an error, so an empty list means there was
// nothing of ours. A failure ends the loop at once, and shims removed before it stay removed
// although the error doesn't list them.
Result<std::vector<fs::path>> uninstall(std::string_view name, const Places& places, const Asker& asker) {
    std::vector<fs::path> removed;
    std::vector<fs::path> folders = {places.user};
    if (places.system) folders.push_back(*places.system);
    for (const auto& folder : folders) {
        const fs::path path = folder / name;
        if (!std::holds_alternative<Ours>(owner(path))) continue;
        std::error_code ec;
        if (fs::remove(path, ec) && !ec) {
            removed.push_back(path);
            continue;
        }
        // Reached when the plain removal did not succeed; without an asker there is nothing
        // further to try.
        if (!asker)
            return fail(fmt::format("could not remove {}: no way to ask for an administrator password", path.string()));
        if (auto asked = asker(Remove{path}); !asked)
            return fail(fmt::format("could not remove {}: {}", path.string(), asked.error()));
        removed.push_back(path);
    }
    return removed;
}

// Only reads. It looks in the order install() uses, and a shim for a different program doesn't
// count as installed.
std::optional<Installed> status(std::string_view name, const fs::path& program, const Places& places,
                                std::string_view path_value, const std::optional<std::string>& shell) {
    if (auto hit = first_hit(path_value, name); hit && same_file(*hit, program)) return OnPath{*hit};
    if (places.system && runs_target(*places.system / name, program))
        return shadowed(System{*places.system / name, std::nullopt}, name, program, path_value);
    const fs::path user_path = places.user / name;
    // The program itself, or a link to it, in the user folder counts as well as a shim, matching
    // what install_user() accepts.
    if (same_file(user_path, program) || runs_target(user_path, program))
        return shadowed(User{user_path, places.hint(path_value, shell)}, name, program, path_value);
    return std::nullopt;
}

// Judges by kDesktopPath rather than this process's PATH, so the answer doesn't depend on how the
// program was started. An unsupported build returns before HOME or the program's path is needed.
Result<StatusRecord> read_status() {
    StatusRecord record;
    record.name = kName;
    if (!TAVIX_TRY(supported())) {
        record.unsupported = true;
        return record;
    }
    const fs::path program = TAVIX_TRY(target());
    const Places places = TAVIX_TRY(Places::here());
    auto found = status(kName, program, places, kDesktopPath, shell_env());
    if (!found) return record;
    if (auto* on = std::get_if<OnPath>(&*found)) {
        record.installed = on->path.string();
        record.kind = "onPath";
    } else if (auto* sys = std::get_if<System>(&*found)) {
        record.installed = sys->path.string();
        record.kind = "system";
        record.removable = true;
    } else if (auto* sh = std::get_if<Shadowed>(&*found)) {
        // A Shadowed here can only stand for a system shim: the user folder ends in ".local/bin",
        // which no folder of kDesktopPath does, so User carries a hint and passes through
        // shadowed() unchanged.
        record.installed = sh->path.string();
        record.kind = "system";
        record.removable = true;
    } else if (auto* user = std::get_if<User>(&*found)) {
        record.installed = user->path.string();
        record.kind = "user";
        record.hint = user->hint;
        // When the entry is the program itself or a link to it, it isn't a shim that uninstall()
        // would recognise, so no removal is offered.
        record.removable = !same_file(user->path, program);
    }
    return record;
}

// The outcome of the change is dropped and the record is read afresh from disk, so both commands
// answer in the same form.
Result<StatusRecord> set_installed(bool installed) {
    if (!TAVIX_TRY(supported()))
        return fail(fmt::format("this server binary has no shell command; install `{}` from the desktop app", kName));
    const Places places = TAVIX_TRY(Places::here());
    // Linux has no administrator dialog: what needs rights fails with the reason.
    Asker dialog = [](const Privileged&) -> Status { return fail("run osascript: No such file or directory"); };
    if (installed) {
        const fs::path program = TAVIX_TRY(target());
        TAVIX_TRY_VOID(install(kName, program, places, kDesktopPath, shell_env(), dialog));
    } else {
        TAVIX_TRY_VOID(uninstall(kName, places, dialog));
    }
    return read_status();
}

// Exit codes are 2 for wrong usage, 1 for a failure and 0 otherwise, including an uninstall that
// found nothing and an install that ended up shadowed.
int run(std::string_view, std::vector<std::string> args) {
    if (args.size() != 1 || (args[0] != "install" && args[0] != "uninstall")) {
        std::fputs("shell-command takes install or uninstall (see --help)\n", stderr);
        return 2;
    }
    auto places = Places::here();
    auto err = [](const std::string& text) {
        std::fprintf(stderr, "%s\n", text.c_str());
        return 1;
    };
    if (!places) return err(places.error());
    // sudo needs a terminal for the password. Without one the asker stays empty: install() falls
    // back to the user folder and uninstall() reports that it can't ask.
    Asker asker = ::isatty(STDIN_FILENO) ? Asker(sudo_asker) : Asker{};
    std::string out;
    if (args[0] == "uninstall") {
        auto removed = uninstall(kName, *places, asker);
        if (!removed) return err(removed.error());
        if (removed->empty()) out = fmt::format("No `{}` shell command of Tavix Studio's to remove.\n", kName);
        for (const auto& path : *removed) out += fmt::format("Removed {}\n", path.string());
    } else {
        auto program = target();
        if (!program) return err(program.error());
        // The terminal's own PATH decides here, unlike in read_status(); an unset one is treated
        // as empty.
        const char* path_env = std::getenv("PATH");
        auto outcome = install(kName, *program, *places, path_env ? path_env : "", shell_env(), asker);
        if (!outcome) return err(outcome.error());
        if (auto* on = std::get_if<OnPath>(&*outcome)) {
            out = fmt::format("`{}` runs {}\n", kName, on->path.string());
        } else if (auto* sys = std::get_if<System>(&*outcome)) {
            out = fmt::format("`{}` runs {}\n", kName, sys->path.string());
            if (sys->removed) out += fmt::format("Removed the older {}\n", sys->removed->string());
        } else if (auto* user = std::get_if<User>(&*outcome)) {
            if (!user->hint)
                out = fmt::format("`{}` runs {}\n", kName, user->path.string());
            else
                out = fmt::format("`{}` is {}, but {} is not on your PATH. Add it with\n  {}\nthen open a new "
                                  "terminal, or run it now as {}\n",
                                  kName, user->path.string(), user->path.parent_path().string(), *user->hint,
                                  user->path.string());
        } else if (auto* sh = std::get_if<Shadowed>(&*outcome)) {
            out = fmt::format("`{}` is {}, but {} comes first on your PATH, so a terminal runs that. Remove it, or "
                              "run this one as {}\n",
                              kName, sh->path.string(), sh->by.string(), sh->path.string());
        }
    }
    (void)!std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

} // namespace tavix::studio::cli::shell_command
