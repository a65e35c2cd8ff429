#pragma once
// The host's C compiler as the native tier starts it: named by `CC` (its words split at spaces,
// never read by a shell), else `cc`, found on `PATH`, and run by posix_spawn with an argument
// vector; its identity (the resolved path and its `--version` output) is part of the cache key.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tavix::engine::native {

// A compiler's output past this is cut (a compile's diagnostics are for one line of the event).
inline constexpr std::size_t kMaxOutput = 64 * 1024;
// A compile that takes longer is ended: the closures run instead.
inline constexpr std::chrono::seconds kCompileDeadline{120};

struct CCompiler {
    std::string path;              // absolute, as found
    std::vector<std::string> args; // CC's words after the program's
    std::string identity;          // the path, its real path and its `--version` output
};

// `cc_env` is CC's value (null or empty: "cc"), `path_env` PATH's. Errors: "no C compiler: ...".
[[nodiscard]] std::expected<CCompiler, std::string> find_compiler(const char* cc_env, const char* path_env);

struct Ran {
    bool exited = false; // exited by itself (not by a signal or the deadline)
    int status = 0;      // its exit status when it exited
    std::string output;  // standard output and error, at most kMaxOutput bytes
};

// Runs `argv` (argv[0] an absolute path) with standard input from /dev/null and both outputs
// captured; ends it with SIGKILL past `deadline`. Errors: the spawn's or a wait's.
[[nodiscard]] std::expected<Ran, std::string> run_program(const std::vector<std::string>& argv,
                                                          std::chrono::milliseconds deadline);

} // namespace tavix::engine::native
