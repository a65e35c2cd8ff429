#pragma once
// Real processes for the store tests: one that lives until released, one that is gone, and
// a group of forked children that race through the same call at once.
#include "common/check.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tavix::studio::test_support {

// A child that lives until this object goes away.
class LiveChild {
public:
    LiveChild() {
        pid_ = ::fork();
        TAVIX_CHECK(pid_ >= 0);
        if (pid_ == 0) {
            for (;;) ::pause();
        }
    }
    ~LiveChild() {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    LiveChild(const LiveChild&) = delete;
    LiveChild& operator=(const LiveChild&) = delete;
    std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

private:
    pid_t pid_ = -1;
};

// The id of a process that has ended and been reaped.
inline std::uint32_t dead_pid() {
    pid_t pid = ::fork();
    TAVIX_CHECK(pid >= 0);
    if (pid == 0) ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return static_cast<std::uint32_t>(pid);
}

struct RaceResult {
    std::uint32_t pid;
    std::string report; // what the child's body wrote back
};

// Forks `n` children that start `body` at the same moment; each writes its report, then
// stays alive until every child has reported, so a winner's claim is still live while the
// others look at it. Returns the reports in no particular order.
inline std::vector<RaceResult> race(int n, const std::function<std::string()>& body) {
    int go[2], done[2], release[2];
    TAVIX_CHECK(::pipe(go) == 0 && ::pipe(done) == 0 && ::pipe(release) == 0);
    std::vector<pid_t> children;
    for (int i = 0; i < n; ++i) {
        pid_t pid = ::fork();
        TAVIX_CHECK(pid >= 0);
        if (pid == 0) {
            ::close(go[1]);
            ::close(done[0]);
            ::close(release[1]);
            char c;
            while (::read(go[0], &c, 1) > 0) {
            }
            std::string report = std::to_string(::getpid()) + " " + body() + "\n";
            // One write per report, below PIPE_BUF, so reports never interleave.
            (void)!::write(done[1], report.data(), report.size());
            while (::read(release[0], &c, 1) > 0) {
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    ::close(go[0]);
    ::close(done[1]);
    ::close(release[0]);
    ::close(go[1]); // start them all
    std::string all;
    char buf[4096];
    std::size_t lines = 0;
    while (lines < static_cast<std::size_t>(n)) {
        ssize_t got = ::read(done[0], buf, sizeof buf);
        if (got <= 0) break;
        all.append(buf, static_cast<std::size_t>(got));
        lines = static_cast<std::size_t>(std::count(all.begin(), all.end(), '\n'));
    }
    ::close(release[1]);
    ::close(done[0]);
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    std::vector<RaceResult> results;
    std::size_t at = 0;
    while (at < all.size()) {
        auto nl = all.find('\n', at);
        std::string line = all.substr(at, nl - at);
        at = nl + 1;
        auto blank = line.find(' ');
        results.push_back({static_cast<std::uint32_t>(std::stoul(line.substr(0, blank))), line.substr(blank + 1)});
    }
    return results;
}

} // namespace tavix::studio::test_support
