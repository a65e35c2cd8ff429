/*
 * Runs a program as a child process, on a pseudo-terminal or on three pipes, and lets a test
 * converse with it. Output enters through fill alone, which appends each chunk to buffer_, the
 * text not yet taken by read_line, and to seen_, the full record that wait_for searches. One
 * deadline, fixed at construction, bounds all waiting for output. wait drains the output before it
 * reaps the child; a child never waited for is killed by the destructor.
 */
#include "testing/live_child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace tavix::testing {
namespace {

// Everything the child needs, made before the fork: the test program has threads (fake servers,
// the sanitizers' own), and a child of a threaded process may only call async-signal-safe
// functions until it execs. setenv in the child could wait forever on an allocator lock that a
// thread of the parent held at the fork, and the child never started.
struct ExecPlan {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::vector<char*> argv;
    std::vector<char*> envp;
    std::string cwd;

    ExecPlan(const std::vector<std::string>& command, const LiveOptions& options)
        : args(command), cwd(options.cwd.string()) {
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string_view entry(*e);
            const auto eq = entry.find('=');
            // Drops inherited entries that the options replace, so each such name occurs once:
            // with A set to 1, an inherited A=0 is skipped and A=1 is added below.
            if (eq != std::string_view::npos && options.env.contains(std::string(entry.substr(0, eq)))) continue;
            env.emplace_back(entry);
        }
        for (const auto& [k, v] : options.env) env.push_back(k + "=" + v);
        // The pointers are taken only once both string vectors are complete, as further growth
        // could move the strings. For the same reason a copy of the plan would point into the
        // original.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
    }

    [[noreturn]] void exec() const {
        // Exit code 126 means the directory could not be entered, 127 that the program could not
        // be started. _exit skips the exit handlers and stream buffers inherited from the parent.
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::signal(SIGPIPE, SIG_DFL);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
};

} // namespace

LiveChild::LiveChild(const std::vector<std::string>& argv, const LiveOptions& options)
    : pty_(options.pty), guard_until_(std::chrono::steady_clock::now() + options.guard) {
    const ExecPlan plan(argv, options);
    if (pty_) {
        int master = -1;
        pid_ = ::forkpty(&master, nullptr, nullptr, nullptr);
        if (pid_ < 0) throw std::runtime_error(std::string("forkpty: ") + std::strerror(errno));
        if (pid_ == 0) plan.exec();
        in_ = master;
        // A second descriptor for the same terminal lets in_ and out_ be closed independently.
        out_ = ::dup(master);
        return;
    }
    int in[2], out[2], err[2];
    // dup2 does not pass on close-on-exec, so the child keeps only 0, 1 and 2. If it also held the
    // write end of its own input, it would never see that input end.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        plan.exec();
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // The parent has given up the child's ends; with out[1] still open here, fill would never see
    // the end of the output.
    in_ = in[1];
    out_ = out[0];
    err_fd_ = err[0];
}

LiveChild::~LiveChild() {
    // After wait the status is an exit code or -1, so a pid already reaped, which the system may
    // have reused, is not signalled.
    if (status_ == -2 && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_, err_fd_})
        if (fd >= 0) ::close(fd);
}

void LiveChild::write(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("write to the child failed");
        done += static_cast<std::size_t>(n);
    }
}

void LiveChild::close_input() {
    // A terminal has one descriptor for both directions, so the end is sent as a character. In the
    // usual line mode it counts as end of input only at the start of a line.
    if (pty_) {
        write("\x04"); // end of input on a terminal
        return;
    }
    if (in_ >= 0) ::close(in_);
    in_ = -1;
}

bool LiveChild::fill() {
    if (out_ < 0) return false;
    for (;;) {
        // Recomputed each round, so interruptions do not extend the deadline. A poll that times
        // out comes back here and throws.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(guard_until_ - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            throw std::runtime_error("the child did not answer before the guard ran out; it wrote: " + seen_);
        pollfd p{out_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) continue;
        char chunk[4096];
        const ssize_t n = ::read(out_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // On Linux a terminal whose child side is closed reports an error rather than 0, so both
        // count as the end.
        if (n <= 0) {
            ::close(out_);
            out_ = -1;
            return false;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
        seen_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
}

std::optional<std::string> LiveChild::read_line() {
    for (;;) {
        if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            // Terminals usually turn a newline into "\r\n", so "ok\r\n" is returned as "ok".
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        if (!fill()) {
            if (buffer_.empty()) return std::nullopt;
            // An unfinished last line is handed out once; the next call finds the buffer empty and
            // gives nullopt.
            return std::exchange(buffer_, std::string());
        }
    }
}

bool LiveChild::wait_for(const std::string& text) {
    // Searches everything received so far, so text already taken by read_line still matches, as
    // does text split across two reads.
    while (seen_.find(text) == std::string::npos)
        if (!fill()) return false;
    return true;
}

void LiveChild::signal(int sig) {
    ::kill(pid_, sig);
}

int LiveChild::wait() {
    while (fill()) {
    }
    if (err_fd_ >= 0) {
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::read(err_fd_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            err_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal gives -1.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
}

} // namespace tavix::testing
