#pragma once
// How subcommands print: whole lines to a stream, and the end of a subcommand (its text on
// standard output, or its failure on standard error with the exit code).
#include "common/expected.hpp"

#include <cstdio>
#include <string>
#include <string_view>

namespace tavix::studio::cli {

// Exit codes shared by every subcommand.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

struct ExitError {
    std::string message;
    int code = kExitFailed;
};

namespace output {
// Writes the text and a line break, and flushes. Error: the system's text.
[[nodiscard]] Status say(std::FILE* to, std::string_view text);
// Writes the text as it is (no line break added), and flushes.
[[nodiscard]] Status write(std::FILE* to, std::string_view text);
// Success: the text on standard output as it is, 0. Failure: the message and a line break on
// standard error, its code.
int finish(const std::expected<std::string, ExitError>& result);
// The message and a line break on standard error; returns the code.
int fail_with(std::string_view message, int code);
} // namespace output

} // namespace tavix::studio::cli
