#include "studio/core/child_process.hpp"

#include "common/sys.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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

std::expected<Pipe, int> make_pipe() {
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

} // namespace

std::string Output::status_text() const {
    if (exit_code) return fmt::format("exit status: {}", *exit_code);
    return fmt::format("signal: {}", signal);
}

Result<Output> run(const Command& command) {
    auto err_text = [](int e) { return fail(sys::error_text(e)); };
    auto null_in = sys::open("/dev/null", O_RDONLY);
    if (!null_in) return err_text(null_in.error());
    auto out_pipe = make_pipe();
    if (!out_pipe) return err_text(out_pipe.error());
    auto err_pipe = make_pipe();
    if (!err_pipe) return err_text(err_pipe.error());

    SpawnActions actions;
    if (!actions.ok()) return err_text(ENOMEM);
    int rc = ::posix_spawn_file_actions_adddup2(actions.get(), null_in->get(), 0);
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(actions.get(), out_pipe->write.get(), 1);
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(actions.get(), err_pipe->write.get(), 2);
    if (rc == 0 && command.cwd) rc = ::posix_spawn_file_actions_addchdir_np(actions.get(), command.cwd->c_str());
    if (rc != 0) return err_text(rc);

    std::vector<std::string> argv_text;
    argv_text.push_back(command.program);
    argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto env_text = child_environment(command);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    rc = ::posix_spawnp(&pid, command.program.c_str(), actions.get(), nullptr, argv.data(), envp.data());
    if (rc != 0) return err_text(rc);
    out_pipe->write.reset();
    err_pipe->write.reset();
    null_in->reset();

    Output output;
    drain(out_pipe->read, err_pipe->read, output);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return err_text(errno);
    }
    if (WIFEXITED(status)) output.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) output.signal = WTERMSIG(status);
    return output;
}

bool alive(std::uint32_t pid) {
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::uint32_t self_pid() {
    return static_cast<std::uint32_t>(::getpid());
}

} // namespace tavix::studio::proc
