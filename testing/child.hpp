#pragma once
// Running a real child process in tests and collecting what it wrote.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavix::testing {

struct ChildResult {
    int exit_code = -1; // -1 when killed by a signal or the deadline
    int signal = 0;
    std::string out;
    std::string err;
};

struct ChildOptions {
    std::string stdin_text;
    std::map<std::string, std::string> env; // added to (or replacing in) the current environment
    std::filesystem::path cwd;
    std::chrono::milliseconds deadline{60'000};
    // A reader that goes away: once this many lines of standard output have been read, its
    // end is closed, and only then is `stdin_after_close` written. The child then starts with
    // SIGPIPE at its default action, as a shell starts it.
    std::optional<std::size_t> close_stdout_after_lines;
    std::string stdin_after_close;
};

// Starts `argv[0]` (a path) with the arguments, feeds stdin, waits for it to end.
ChildResult run_child(const std::vector<std::string>& argv, const ChildOptions& options = {});

} // namespace tavix::testing
