/*
 * Resolves the C compiler to an absolute path, checks that it starts, and runs programs with their
 * output captured. find_compiler splits CC into words, looks for the program, then hands the path,
 * CC's other words and `--version` to run_program, whose output ends up in the identity.
 * run_program spawns the child with both outputs on one pipe, reads until end of file or the
 * deadline, and only then reaps it. Failures travel back as text in std::expected.
 */
#include "engine/native/toolchain.hpp"

#include "common/sys.hpp"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tavix::engine::native {

namespace {

// Splits at runs of space, tab and newline, with no quoting: `cc -DX="a b"` gives three words, the
// quotes kept. Blank text gives no words, which find_compiler turns into an error.
std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> out;
    std::string word;
    for (const char ch : text) {
        if (ch == ' ' || ch == '\t' || ch == '\n') {
            if (!word.empty()) out.push_back(std::move(word));
            // A moved-from string has an unspecified value, so it is emptied before the next word
            // starts.
            word.clear();
        } else {
            word.push_back(ch);
        }
    }
    if (!word.empty()) out.push_back(std::move(word));
    return out;
}

// The regular-file test matters because X_OK alone also accepts a directory one may search. stat
// follows symbolic links, so a link to a program passes.
bool executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Ties the destroy call to scope, so run_program's early return on a failed spawn releases the
// actions too. Copying is off because two owners would destroy them twice.
struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
};

} // namespace

std::expected<CCompiler, std::string> find_compiler(const char* cc_env, const char* path_env) {
    const std::string named = cc_env != nullptr && *cc_env != '\0' ? std::string(cc_env) : std::string("cc");
    std::vector<std::string> words = words_of(named);
    if (words.empty()) return std::unexpected(std::string("no C compiler: CC holds no program"));
    const std::string program = words.front();
    CCompiler out;
    out.args.assign(words.begin() + 1, words.end());
    // A slash anywhere makes the name a path, and PATH is then not searched.
    if (program.find('/') != std::string::npos) {
        if (program.front() != '/') {
            // Relative to the working folder, as exec would take it; kept absolute for the key.
            char cwd[PATH_MAX];
            if (::getcwd(cwd, sizeof cwd) == nullptr)
                return std::unexpected("no C compiler: " + program + ": " + sys::error_text(errno));
            out.path = std::string(cwd) + "/" + program;
        } else {
            out.path = program;
        }
        if (!executable_file(out.path))
            return std::unexpected("no C compiler: " + program + " is not an executable file");
    } else {
        const std::string path = path_env != nullptr ? std::string(path_env) : std::string();
        std::size_t from = 0;
        // `<=` lets the last entry have its turn: for "/a:/b" the passes take "/a" (from becomes
        // 3) and "/b" (from becomes 6, past size 5). An empty PATH gives one empty entry, which is
        // skipped.
        while (from <= path.size()) {
            const std::size_t colon = std::min(path.find(':', from), path.size());
            const std::string dir = path.substr(from, colon - from);
            from = colon + 1;
            // An empty or relative entry would make the compiler depend on the working folder.
            if (dir.empty() || dir.front() != '/') continue;
            const std::string candidate = dir + "/" + program;
            if (executable_file(candidate)) {
                out.path = candidate;
                break;
            }
        }
        if (out.path.empty()) return std::unexpected("no C compiler: " + program + " is not on PATH");
    }
    // CC's extra words go before `--version`: `wrap cc -m32` runs wrap's path with cc, -m32 and
    // --version.
    std::vector<std::string> version = {out.path};
    version.insert(version.end(), out.args.begin(), out.args.end());
    version.push_back("--version");
    auto ran = run_program(version, std::chrono::seconds(30));
    if (!ran) return std::unexpected("no C compiler: " + out.path + ": " + ran.error());
    if (!ran->exited || ran->status != 0) return std::unexpected("no C compiler: " + out.path + " --version failed");
    char real[PATH_MAX];
    // A failing realpath is no error: the path as found stands in for the resolved one.
    const std::string resolved = ::realpath(out.path.c_str(), real) != nullptr ? std::string(real) : out.path;
    // A path cannot hold a zero byte, so these separators keep the three fields from running into
    // each other.
    out.identity = out.path + '\0' + resolved + '\0' + ran->output;
    return out;
}

std::expected<Ran, std::string> run_program(const std::vector<std::string>& argv, std::chrono::milliseconds deadline) {
    auto devnull = sys::open("/dev/null", O_RDONLY);
    if (!devnull) return std::unexpected("open /dev/null: " + sys::error_text(devnull.error()));
    int pipe_fds[2];
    // Close-on-exec drops the child's original pipe descriptors at exec, while the duplicates made
    // by dup2 stay open. An inherited extra write end would hold back end of file.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected("pipe: " + sys::error_text(errno));
    sys::Fd read_end(pipe_fds[0]);
    sys::Fd write_end(pipe_fds[1]);

    // posix_spawn takes non-const pointers, so the words are copied. `text` must stay unchanged
    // while `args` points into it.
    std::vector<std::string> text = argv;
    std::vector<char*> args;
    for (std::string& a : text) args.push_back(a.data());
    args.push_back(nullptr);

    SpawnActions fa;
    posix_spawn_file_actions_adddup2(&fa.actions, devnull->get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&fa.actions, write_end.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&fa.actions, write_end.get(), STDERR_FILENO);
    pid_t pid = 0;
    // posix_spawn, not posix_spawnp: the path was resolved already and is part of the key.
    if (const int rc = ::posix_spawn(&pid, text[0].c_str(), &fa.actions, nullptr, args.data(), environ); rc != 0)
        return std::unexpected("start " + argv[0] + ": " + sys::error_text(rc));
    // With the parent's write end still open, read would not report end of file and the loop would
    // last until the deadline.
    write_end.reset();

    Ran out;
    bool killed = false;
    const auto end = std::chrono::steady_clock::now() + deadline;
    char buf[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // The cast truncates, so less than one millisecond left already counts as expired.
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        pollfd p{read_end.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno == EINTR) continue;
        // A poll that timed out only goes round to check the deadline again.
        if (ready <= 0) continue;
        const ssize_t n = ::read(read_end.get(), buf, sizeof buf);
        if (n > 0) {
            // Reading goes on past the limit so that the child does not block on a full pipe. With
            // 65000 bytes held and 4096 read, room is 536 and the rest is dropped.
            const std::size_t room = kMaxOutput - std::min(kMaxOutput, out.output.size());
            out.output.append(buf, std::min(room, static_cast<std::size_t>(n)));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    int status = 0;
    // Reaps the child after a kill as well, or it would stay a zombie. A signal that interrupts
    // the wait just repeats it.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected("wait for " + argv[0] + ": " + sys::error_text(errno));
    }
    // A run that hit the deadline counts as not exited, even if the child finished by itself just
    // before the kill.
    out.exited = !killed && WIFEXITED(status);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

} // namespace tavix::engine::native
