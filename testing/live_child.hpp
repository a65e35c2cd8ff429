#pragma once
// A child process driven line by line, as a user at a terminal or an agent on a pipe drives
// it: write a line, wait for the line or text it answers with, then close its input or stop
// it. With `pty`, standard input, output and error are one pseudo-terminal.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavix::testing {

struct LiveOptions {
    std::map<std::string, std::string> env; // added to (or replacing in) the current environment
    std::filesystem::path cwd;
    bool pty = false;
    // A guard against a hung child only: every wait below ends with a failure after it.
    std::chrono::milliseconds guard{120'000};
};

class LiveChild {
public:
    LiveChild(const std::vector<std::string>& argv, const LiveOptions& options = {});
    ~LiveChild(); // kills a child still running
    LiveChild(const LiveChild&) = delete;
    LiveChild& operator=(const LiveChild&) = delete;

    void write(const std::string& text);
    void close_input();
    // The next line of standard output without its line ending; none at its end.
    std::optional<std::string> read_line();
    // Reads until the output so far holds `text`; false when it ended first.
    bool wait_for(const std::string& text);
    // Everything read from standard output so far (for a pty: everything the child wrote).
    const std::string& seen() const { return seen_; }
    void signal(int sig);
    // Waits for the end: the exit code, -1 for a signal. Standard error is then in err().
    int wait();
    const std::string& err() const { return err_; }
    pid_t pid() const { return pid_; }

private:
    bool fill();
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int err_fd_ = -1;
    bool pty_ = false;
    std::string buffer_;
    std::string seen_;
    std::string err_;
    std::chrono::steady_clock::time_point guard_until_;
    int status_ = -2;
};

} // namespace tavix::testing
