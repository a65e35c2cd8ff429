/*
 * Forks and executes a program with its standard streams on pipes, moves data over them in one
 * poll loop until both outputs end or the deadline passes, then reaps the child. The argument and
 * environment arrays are built before the fork, since the child of a threaded process may not
 * allocate before execve. The parent drops its copies of the child's pipe ends, or end of file
 * would never show on the outputs.
 */
#include "testing/child.hpp"

#include "common/check.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace tavix::testing {

ChildResult run_child(const std::vector<std::string>& argv, const ChildOptions& options) {
    TAVIX_CHECK(!argv.empty());
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // Close-on-exec keeps spare pipe ends out of the new program; a kept writing end of its own
    // stdin would hide end of file from it. The copies dup2 makes do not carry the flag.
    TAVIX_CHECK(::pipe2(in_pipe, O_CLOEXEC) == 0);
    TAVIX_CHECK(::pipe2(out_pipe, O_CLOEXEC) == 0);
    TAVIX_CHECK(::pipe2(err_pipe, O_CLOEXEC) == 0);

    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        auto eq = entry.find('=');
        // With `env` {"PATH": "/x"}, the inherited "PATH=/bin" is skipped here and "PATH=/x" added
        // below, so the name does not appear twice.
        if (eq != std::string::npos && options.env.count(entry.substr(0, eq))) continue;
        env_strings.push_back(entry);
    }
    for (auto& [k, v] : options.env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    // These pointers reach into the strings, so `env_strings` must not grow from here on.
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& s : argv_copy) args.push_back(s.data());
    args.push_back(nullptr);

    pid_t pid = ::fork();
    TAVIX_CHECK(pid >= 0);
    if (pid == 0) {
        ::dup2(in_pipe[0], 0);
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        // A failed chdir shows up as exit code 126 and a failed execve as 127. _exit leaves out
        // the exit handlers and stdio buffers inherited from the parent.
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
        // An ignored SIGPIPE would be inherited from this process.
        if (options.close_stdout_after_lines) ::signal(SIGPIPE, SIG_DFL);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);

    ChildResult result;
    std::string input = options.stdin_text;
    // While this holds, stdin stays open even when all of `input` is written, because close_stdout
    // will add more.
    bool input_pending = options.close_stdout_after_lines.has_value();
    std::size_t written = 0;
    int in_fd = in_pipe[1];
    int open_outputs = 2;
    // Closes the reading end of standard output and lets the rest of the input go.
    auto close_stdout = [&] {
        ::close(out_pipe[0]);
        out_pipe[0] = -1;
        --open_outputs;
        input += options.stdin_after_close;
        input_pending = false;
        if (in_fd >= 0 && written == input.size()) {
            ::close(in_fd);
            in_fd = -1;
        }
    };
    if (options.close_stdout_after_lines == 0u) close_stdout();
    if (in_fd >= 0 && input.empty() && !input_pending) {
        ::close(in_fd);
        in_fd = -1;
    }
    ::signal(SIGPIPE, SIG_IGN);
    auto deadline = std::chrono::steady_clock::now() + options.deadline;
    bool killed = false;
    while (open_outputs > 0) {
        pollfd fds[3];
        int n = 0;
        // The outputs keep slots 0 and 1 even when closed: poll skips a descriptor of -1 and
        // reports no events for it.
        fds[n++] = {out_pipe[0], POLLIN, 0};
        fds[n++] = {err_pipe[0], POLLIN, 0};
        if (in_fd >= 0 && written < input.size()) fds[n++] = {in_fd, POLLOUT, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        int r = ::poll(fds, n, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        char buf[65536];
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(got));
                if (i == 0 && options.close_stdout_after_lines &&
                    static_cast<std::size_t>(std::count(result.out.begin(), result.out.end(), '\n')) >=
                        *options.close_stdout_after_lines)
                    close_stdout();
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                (i == 0 ? out_pipe[0] : err_pipe[0]) = -1;
                --open_outputs;
            }
        }
        // close_stdout may have closed `in_fd` in the loop just above, so it is tested again; slot
        // 2 was filled only when `n` is 3.
        if (in_fd >= 0 && n == 3 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t w = ::write(in_fd, input.data() + written, input.size() - written);
            if (w > 0) written += static_cast<size_t>(w);
            // SIGPIPE is ignored by now, so writing to a child that no longer reads gives an error
            // here, which ends the input without failing the run.
            if (w < 0 || (written == input.size() && !input_pending)) {
                ::close(in_fd);
                in_fd = -1;
            }
        }
        if (out_pipe[0] < 0 && err_pipe[0] < 0) break;
    }
    if (in_fd >= 0) ::close(in_fd);
    if (out_pipe[0] >= 0) ::close(out_pipe[0]);
    if (err_pipe[0] >= 0) ::close(err_pipe[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // After a deadline kill the code stays -1 even if the child managed to exit by itself first.
    if (WIFEXITED(status) && !killed) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

} // namespace tavix::testing
