#pragma once
// Running an outside program (git, the model server's command line) to its end with its
// output captured, starting a long-lived child (the model server) with its own streams, and
// testing whether a process id still names a live process.
#include "common/expected.hpp"
#include "common/sys.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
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
    // The child leads a new process group (its id = the child's pid), so one signal to the
    // group reaches it and everything it starts.
    bool new_process_group = false;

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

// A child of a process that raised its open-file limit (open_files.hpp) starts with the
// limit the process had.

// Runs the command with standard input empty and waits for it to end. The error is the
// system's text when the program cannot be started. `on_started` runs with the child's pid
// once it exists, before its output is read.
[[nodiscard]] Result<Output> run(const Command& command, const std::function<void(int pid)>& on_started = {});

// Where a spawned child's streams go: standard input is a new pipe or empty; standard output
// and error go to the given descriptors (duplicated into the child), else to /dev/null.
struct ChildStreams {
    bool stdin_pipe = false;
    int out = -1;
    int err = -1;
};

// A started child that nobody has waited for yet. Every descriptor this process keeps of it
// is close-on-exec, so no other child inherits it.
class Child {
public:
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child(); // a child never waited for is left running (it is reaped by whoever waits)

    int pid() const { return pid_; }
    // The write end of the child's standard input, when it was given a pipe; taken once.
    sys::Fd take_stdin() { return std::move(stdin_); }
    // Blocks until the child ends: its raw wait status, or the system's text.
    [[nodiscard]] Result<int> wait();

private:
    friend Result<Child> spawn(const Command& command, const ChildStreams& streams);
    Child(int pid, sys::Fd stdin_write) : pid_(pid), stdin_(std::move(stdin_write)) {}
    int pid_ = -1;
    sys::Fd stdin_;
};

// Starts the command without waiting for it. The error is the system's text.
[[nodiscard]] Result<Child> spawn(const Command& command, const ChildStreams& streams);

// True when the id can name a process (1..2147483647) and signal 0 reaches it or is refused
// only for lack of permission. Id 0 names no process (kill would address our own group).
bool alive(std::uint32_t pid);

// This process's id.
std::uint32_t self_pid();

} // namespace tavix::studio::proc
