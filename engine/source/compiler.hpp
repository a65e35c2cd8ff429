#pragma once
// Running the outside Tavix compiler on a source file.
#include "common/expected.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavix::engine::source {

// The compiler's program: TAVIX_BIN when set, else "tavix" (found on the search path).
std::string compiler_program();

// The options after "compile" and the source path: --init, --step, --invariant (the
// invariant or "true"), --main when given, --flatten false.
std::vector<std::string> compiler_arguments(const std::string& init, const std::string& step,
                                            const std::optional<std::string>& invariant,
                                            const std::optional<std::string>& main);

// A failure of the compiler step: its text, and whether the program could not be started at all.
struct CompilerFailure {
    CompilerFailure(std::string text, bool not_started = false) : message(std::move(text)), not_started(not_started) {}
    std::string message;
    bool not_started;
};

// Starts `program` with "compile", the source path and `arguments` (never through a shell),
// standard input empty, standard output into compiled.json of a fresh private temporary
// folder, standard error captured; returns what it wrote on standard output. Errors: the
// system's text when it cannot be started or its output read; "Tavix compilation failed:
// {standard error}" when it ends with another status than 0. The temporary folder is
// removed on every path.
[[nodiscard]] std::expected<std::string, CompilerFailure> run_compiler(const std::string& program,
                                                                       const std::filesystem::path& source,
                                                                       const std::vector<std::string>& arguments);

} // namespace tavix::engine::source
