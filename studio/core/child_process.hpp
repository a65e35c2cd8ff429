#pragma once
// Running an outside program (git, the model server's command line) to its end with its
// output captured, and testing whether a process id still names a live process.
#include "common/expected.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavix::studio::proc {

// A program with its arguments and the changes to this process's environment that it runs
// with. A program name without "/" is looked up on the search path.
struct Command {
    std::string program{};
    std::vector<std::string> args{};
    std::vector<std::pair<std::string, std::string>> env_set{};
    std::vector<std::string> env_remove{};
    std::optional<std::filesystem::path> cwd{};

    Command& arg(std::string a) {
        args.push_back(std::move(a));
        return *this;
    }
};

struct Output {
    std::optional<int> exit_code; // none when a signal ended the program
    int signal = 0;
    std::string out;
    std::string err;

    bool success() const { return exit_code == 0; }
    // "exit status: 3" or "signal: 9".
    std::string status_text() const;
};

// A hostile or runaway child must not exhaust our memory; what it writes beyond this per
// stream is read and dropped.
inline constexpr std::size_t kOutputCap = 16u << 20;

// Runs the command with standard input empty and waits for it to end. The error is the
// system's text when the program cannot be started.
Result<Output> run(const Command& command);

// True when the id can name a process (1..2147483647) and signal 0 reaches it or is refused
// only for lack of permission. Id 0 names no process (kill would address our own group).
bool alive(std::uint32_t pid);

// This process's id.
std::uint32_t self_pid();

} // namespace tavix::studio::proc
