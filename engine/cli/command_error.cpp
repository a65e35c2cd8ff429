#include "engine/cli/command_error.hpp"

#include <fmt/core.h>

namespace tavix::engine::cli {
namespace {

// Source positions are shown relative to the source tree.
std::string_view relative_to_tree(std::string_view file) {
    constexpr std::string_view root = TAVIX_SOURCE_ROOT "/";
    if (file.starts_with(root)) file.remove_prefix(root.size());
    // A compiler cache with a base folder compiles with paths relative to the build folder
    // ("../../engine/..."); the tree-relative part follows the parent steps.
    while (file.starts_with("../")) file.remove_prefix(3);
    return file;
}

} // namespace

CommandError CommandError::raise(std::string message, std::vector<std::string> causes, std::source_location where) {
    return CommandError{std::move(message), std::move(causes), where};
}

std::string error_report(const CommandError& error) {
    std::string out = "Error: " + error.message + "\n";
    if (!error.causes.empty()) {
        out += "\nCaused by:\n";
        if (error.causes.size() == 1) {
            out += "    " + error.causes.front() + "\n";
        } else {
            for (std::size_t i = 0; i < error.causes.size(); ++i)
                out += fmt::format("    {}: {}\n", i, error.causes[i]);
        }
    }
    if (error.location) {
        out += fmt::format("\nLocation:\n    {}:{}\n", relative_to_tree(error.location->file_name()),
                           error.location->line());
    }
    return out;
}

} // namespace tavix::engine::cli
