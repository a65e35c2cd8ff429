/*
 * Runs the compiler as a child process and hands back what it printed. run_compiler makes a
 * scratch folder, points the child's three standard streams at /dev/null, a file in that folder
 * and a pipe, and starts it. It then drains the pipe until the child closes it, reaps the child,
 * and reads the file only if the exit status was 0. That order matters: reaping before draining
 * could leave both processes waiting on each other.
 */
#include "engine/source/compiler.hpp"

#include "common/sys.hpp"
#include "common/text.hpp"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tavix::engine::source {

namespace fs = std::filesystem;

namespace {

// A private folder (mkdtemp, mode 0700) removed with its contents when it goes away.
class ScratchDir {
public:
    [[nodiscard]] static Result<ScratchDir> create() {
        std::error_code ec;
        fs::path base = fs::temp_directory_path(ec);
        if (ec) return fail("temporary folder: " + ec.message());
        std::string name = (base / "tavix-compile-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in place, so the buffer must be writable,
        // and the path is built from it only afterwards.
        if (::mkdtemp(name.data()) == nullptr)
            return fail("create a temporary folder in " + base.string() + ": " + sys::error_text(errno));
        return ScratchDir(fs::path(name));
    }
    // The exchange leaves the source's path empty, which its destructor takes as nothing to
    // remove; otherwise the folder would vanish on the move.
    ScratchDir(ScratchDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    ScratchDir& operator=(ScratchDir&&) = delete;
    ~ScratchDir() {
        if (path_.empty()) return;
        // The error_code form keeps the destructor from throwing on a removal error.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    explicit ScratchDir(fs::path path) : path_(std::move(path)) {}
    fs::path path_;
};

// Pairs init with destroy on every return path; copying is barred because two owners would destroy
// the same actions twice.
struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
};

} // namespace

std::string compiler_program() {
    const char* bin = std::getenv("TAVIX_BIN");
    return bin ? std::string(bin) : std::string("tavix");
}

std::vector<std::string> compiler_arguments(const std::string& init, const std::string& step,
                                            const std::optional<std::string>& invariant,
                                            const std::optional<std::string>& main) {
    std::vector<std::string> args = {"--init", init, "--step", step, "--invariant", invariant.value_or("true")};
    if (main) {
        args.push_back("--main");
        args.push_back(*main);
    }
    args.push_back("--flatten");
    args.push_back("false");
    return args;
}

std::expected<std::string, CompilerFailure> run_compiler(const std::string& program, const fs::path& source,
                                                         const std::vector<std::string>& arguments) {
    auto scratch = TAVIX_TRY(ScratchDir::create());
    const fs::path output = scratch.path() / "compiled.json";
    auto out = sys::open(output.string(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!out) return fail("create " + output.string() + ": " + sys::error_text(out.error()));
    auto devnull = sys::open("/dev/null", O_RDONLY);
    if (!devnull) return fail("open /dev/null: " + sys::error_text(devnull.error()));
    int err_pipe[2];
    // Close-on-exec keeps the original pipe ends out of the child. The copy made on descriptor 2
    // lacks the flag, so it survives the exec.
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return fail("pipe: " + sys::error_text(errno));
    sys::Fd err_read(err_pipe[0]);
    sys::Fd err_write(err_pipe[1]);

    std::vector<std::string> argv_text = {program, "compile", source.string()};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers lead into argv_text, which must not grow or change from here until the spawn.
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    SpawnActions fa;
    posix_spawn_file_actions_adddup2(&fa.actions, devnull->get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&fa.actions, out->get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&fa.actions, err_write.get(), STDERR_FILENO);
    pid_t pid = 0;
    // posix_spawnp returns the error number itself instead of setting errno. The true marks the
    // program as not started, which callers may word differently.
    if (const int rc = ::posix_spawnp(&pid, program.c_str(), &fa.actions, nullptr, argv.data(), environ); rc != 0)
        return std::unexpected(CompilerFailure(sys::error_text(rc), true));
    // While this process holds a write end, read never reports the end of the pipe and the loop
    // below would hang.
    err_write.reset();
    out->reset();

    std::string captured;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(err_read.get(), buf, sizeof buf);
        if (n > 0) {
            captured.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return fail("wait for " + program + ": " + sys::error_text(errno));
    }
    // A child killed by a signal has no exit status, so it counts as failed too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return fail("Tavix compilation failed: " + lossy_utf8(captured));

    auto text = sys::read_file(output.string());
    if (!text) return fail(sys::error_text(text.error()));
    return std::move(*text);
}

} // namespace tavix::engine::source
