#include "studio/core/proc/child_process.hpp"

#include "common/check.hpp"
#include "common/sys.hpp"
#include "studio/core/proc/open_files.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <set>

#include <fmt/format.h>

extern char** environ;

namespace tavix::studio::proc {
namespace {

std::string name_of(const char* entry) {
    const char* eq = std::strchr(entry, '=');
    return eq ? std::string(entry, eq) : std::string(entry);
}

// This process's environment without the removed names, with the set pairs (a later pair
// for the same name wins).
std::vector<std::string> child_environment(const Command& command) {
    std::set<std::string> removed(command.env_remove.begin(), command.env_remove.end());
    std::vector<std::pair<std::string, std::string>> set;
    for (const auto& [name, value] : command.env_set) {
        if (removed.contains(name)) continue;
        auto same = std::find_if(set.begin(), set.end(), [&](const auto& p) { return p.first == name; });
        if (same != set.end())
            same->second = value;
        else
            set.emplace_back(name, value);
    }
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string name = name_of(*e);
        bool replaced = std::any_of(set.begin(), set.end(), [&](const auto& p) { return p.first == name; });
        if (!removed.contains(name) && !replaced) env.emplace_back(*e);
    }
    for (const auto& [name, value] : set) env.push_back(name + "=" + value);
    return env;
}

// Children start with no blocked signals and the default action for these, which a parent may
// have changed, whatever the thread that starts them had set; a child started with vfork also
// drops every handler of the parent (become_child).
constexpr int kDefaultedSignals[] = {SIGPIPE, SIGINT, SIGTERM, SIGHUP};

class SpawnAttributes {
public:
    explicit SpawnAttributes(bool new_group) {
        ok_ = ::posix_spawnattr_init(&attr_) == 0;
        if (!ok_) return;
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int s : kDefaultedSignals) sigaddset(&defaults, s);
        int rc = ::posix_spawnattr_setsigmask(&attr_, &none);
        if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&attr_, &defaults);
        if (rc == 0 && new_group) {
            flags |= POSIX_SPAWN_SETPGROUP;
            rc = ::posix_spawnattr_setpgroup(&attr_, 0);
        }
        if (rc == 0) rc = ::posix_spawnattr_setflags(&attr_, flags);
        ok_ = rc == 0;
    }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attr_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    const posix_spawnattr_t* get() const { return &attr_; }
    bool ok() const { return ok_; }

private:
    posix_spawnattr_t attr_{};
    bool ok_ = false;
};

class SpawnActions {
public:
    SpawnActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
    ~SpawnActions() {
        if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }
    bool ok() const { return ok_; }

private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

struct Pipe {
    sys::Fd read;
    sys::Fd write;
};

[[nodiscard]] std::expected<Pipe, int> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
    return Pipe{sys::Fd(fds[0]), sys::Fd(fds[1])};
}

// Reads both pipes until the child closes them.
void drain(sys::Fd& out_fd, sys::Fd& err_fd, Output& output) {
    char buf[65536];
    while (out_fd.valid() || err_fd.valid()) {
        pollfd fds[2];
        int n = 0;
        sys::Fd* owners[2];
        std::string* sinks[2];
        if (out_fd.valid()) {
            owners[n] = &out_fd;
            sinks[n] = &output.out;
            fds[n++] = {out_fd.get(), POLLIN, 0};
        }
        if (err_fd.valid()) {
            owners[n] = &err_fd;
            sinks[n] = &output.err;
            fds[n++] = {err_fd.get(), POLLIN, 0};
        }
        if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int i = 0; i < n; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
            ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                std::size_t room = kOutputCap - std::min(kOutputCap, sinks[i]->size());
                sinks[i]->append(buf, std::min(room, static_cast<std::size_t>(got)));
            } else if (got == 0 || errno != EINTR) {
                owners[i]->reset();
            }
        }
    }
}

// What a child does before it runs the program, made ready in the parent for either way of
// starting it: argv and envp with their text, the standard streams, the folder, the group.
struct ChildPlan {
    std::vector<std::string> argv_text;
    std::vector<char*> argv;
    std::vector<std::string> env_text;
    std::vector<char*> envp;
    int fds[3] = {-1, -1, -1};
    const char* cwd = nullptr;
    bool new_group = false;

    ChildPlan(const Command& command, const int (&streams)[3]) {
        argv_text.push_back(command.program);
        argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        env_text = child_environment(command);
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::copy(std::begin(streams), std::end(streams), fds);
        if (command.cwd) cwd = command.cwd->c_str();
        new_group = command.new_process_group;
    }
    const char* program() const { return argv_text.front().c_str(); }
};

[[nodiscard]] std::expected<pid_t, int> posix_spawn_child(const ChildPlan& plan) {
    SpawnActions actions;
    if (!actions.ok()) return std::unexpected(ENOMEM);
    SpawnAttributes attributes(plan.new_group);
    if (!attributes.ok()) return std::unexpected(ENOMEM);
    int rc = 0;
    for (int target = 0; target < 3 && rc == 0; ++target)
        rc = ::posix_spawn_file_actions_adddup2(actions.get(), plan.fds[target], target);
    if (rc == 0 && plan.cwd) rc = ::posix_spawn_file_actions_addchdir_np(actions.get(), plan.cwd);
    if (rc != 0) return std::unexpected(rc);
    pid_t pid = 0;
    rc = ::posix_spawnp(&pid, plan.program(), actions.get(), attributes.get(), plan.argv.data(), plan.envp.data());
    if (rc != 0) return std::unexpected(rc);
    return pid;
}

// A child started with vfork shares the parent's memory until exec, so it only makes system
// calls on what the plan holds, and reports the errno of a step that failed in `failed`.
struct VforkPlan {
    const ChildPlan& plan;
    const char* program;
    rlimit open_files;
    volatile int failed = 0;
};

[[noreturn]] void become_child(VforkPlan& child) {
    const ChildPlan& plan = child.plan;
    // No handler of the parent may run in memory the parent still uses; the ones a parent
    // changes go back to their default, as with the attributes of a posix_spawn child.
    for (int s = 1; s < NSIG; ++s) {
        struct sigaction now {};
        if (::sigaction(s, nullptr, &now) != 0) continue;
        const bool handled = now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN;
        const bool defaulted =
            std::find(std::begin(kDefaultedSignals), std::end(kDefaultedSignals), s) != std::end(kDefaultedSignals);
        if (!handled && !defaulted) continue;
        struct sigaction fresh {};
        fresh.sa_handler = SIG_DFL;
        sigemptyset(&fresh.sa_mask);
        (void)::sigaction(s, &fresh, nullptr);
    }
    auto give_up = [&child] {
        child.failed = errno;
        ::_exit(127);
    };
    if (plan.new_group && ::setpgid(0, 0) != 0) give_up();
    for (int target = 0; target < 3; ++target) {
        // dup2 onto itself would keep close-on-exec.
        const int rc = plan.fds[target] == target ? ::fcntl(target, F_SETFD, 0) : ::dup2(plan.fds[target], target);
        if (rc < 0) give_up();
    }
    if (plan.cwd && ::chdir(plan.cwd) != 0) give_up();
    if (::setrlimit(RLIMIT_NOFILE, &child.open_files) != 0) give_up();
    sigset_t none;
    sigemptyset(&none);
    (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execvpe(child.program, plan.argv.data(), plan.envp.data());
    give_up();
    ::_exit(127);
}

// Kept out of line: the frame that vfork returns to twice holds nothing but the plan.
[[gnu::noinline]] pid_t vfork_child(VforkPlan& child) {
    const pid_t pid = ::vfork();
    if (pid == 0) become_child(child);
    return pid;
}

// The child gets the open-file limit `limit` instead of this process's: no attribute of
// posix_spawn sets it, so such a child is started with vfork.
[[nodiscard]] std::expected<pid_t, int> vfork_child_with_limit(const ChildPlan& plan, std::uint64_t limit) {
    VforkPlan child{plan, plan.program(), {}};
    if (::getrlimit(RLIMIT_NOFILE, &child.open_files) != 0) return std::unexpected(errno);
    child.open_files.rlim_cur = static_cast<rlim_t>(limit);

    // Blocked while the child shares our memory; the child sets its own mask before exec.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t pid = vfork_child(child);
    const int vfork_errno = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (pid < 0) return std::unexpected(vfork_errno);
    if (child.failed != 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(static_cast<int>(child.failed));
    }
    return pid;
}

// Starts the program with `fds` as its standard streams: the pid, or the system's text of
// what failed. A child of a process that raised its open-file limit gets the limit the
// process had.
[[nodiscard]] Result<pid_t> start_child(const Command& command, const int (&fds)[3]) {
    ChildPlan plan(command, fds);
    const auto child_limit = child_open_file_limit();
    auto started = child_limit ? vfork_child_with_limit(plan, *child_limit) : posix_spawn_child(plan);
    if (!started) return fail(sys::error_text(started.error()));
    return *started;
}

[[nodiscard]] Result<int> wait_status(int pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return fail(sys::error_text(errno));
    }
    return status;
}

} // namespace

std::string Output::status_text() const {
    if (exit_code) return fmt::format("exit status: {}", *exit_code);
    return fmt::format("signal: {}", signal);
}

Result<Output> run(const Command& command, const std::function<void(int pid)>& on_started) {
    auto err_text = [](int e) { return fail(sys::error_text(e)); };
    auto null_in = sys::open("/dev/null", O_RDONLY);
    if (!null_in) return err_text(null_in.error());
    auto out_pipe = make_pipe();
    if (!out_pipe) return err_text(out_pipe.error());
    auto err_pipe = make_pipe();
    if (!err_pipe) return err_text(err_pipe.error());

    const int fds[3] = {null_in->get(), out_pipe->write.get(), err_pipe->write.get()};
    const pid_t pid = TAVIX_TRY(start_child(command, fds));
    out_pipe->write.reset();
    err_pipe->write.reset();
    null_in->reset();
    if (on_started) on_started(pid);

    Output output;
    drain(out_pipe->read, err_pipe->read, output);
    int status = TAVIX_TRY(wait_status(pid));
    if (WIFEXITED(status)) output.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) output.signal = WTERMSIG(status);
    return output;
}

Child::Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)), stdin_(std::move(other.stdin_)) {}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        pid_ = std::exchange(other.pid_, -1);
        stdin_ = std::move(other.stdin_);
    }
    return *this;
}

Child::~Child() = default;

Result<int> Child::wait() {
    TAVIX_CHECK(pid_ > 0);
    auto status = wait_status(pid_);
    pid_ = -1;
    return status;
}

Result<Child> spawn(const Command& command, const ChildStreams& streams) {
    auto err_text = [](int e) { return fail(sys::error_text(e)); };
    auto null_dev = sys::open("/dev/null", O_RDWR);
    if (!null_dev) return err_text(null_dev.error());
    std::optional<Pipe> in_pipe;
    if (streams.stdin_pipe) {
        auto made = make_pipe();
        if (!made) return err_text(made.error());
        in_pipe = std::move(*made);
    }
    const int fds[3] = {in_pipe ? in_pipe->read.get() : null_dev->get(),
                        streams.out >= 0 ? streams.out : null_dev->get(),
                        streams.err >= 0 ? streams.err : null_dev->get()};
    const pid_t pid = TAVIX_TRY(start_child(command, fds));
    return Child(pid, in_pipe ? std::move(in_pipe->write) : sys::Fd());
}

bool alive(std::uint32_t pid) {
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::uint32_t self_pid() {
    return static_cast<std::uint32_t>(::getpid());
}

} // namespace tavix::studio::proc
