#pragma once
// Git in a test's repository: the tests' author and "main" as a new repository's first
// branch, so a commit never depends on the machine's git settings.
#include "testing/child.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tavix::testing {

// The git program on PATH (a child is started by its path).
inline std::string git_program() {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/bin:/bin";
    while (!dirs.empty()) {
        const auto colon = dirs.find(':');
        const auto dir = dirs.substr(0, colon);
        dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
        if (dir.empty()) continue;
        std::error_code ec;
        const auto candidate = std::filesystem::path(dir) / "git";
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate.string();
    }
    return "/usr/bin/git";
}

// Runs git with `args` in `dir`; its output without the final line breaks. A failure fails
// the calling test with git's error and gives what git wrote.
inline std::string git(const std::filesystem::path& dir, const std::vector<std::string>& args) {
    std::vector<std::string> argv{
        git_program(), "-c", "user.name=t", "-c", "user.email=t@example.com", "-c", "init.defaultBranch=main"};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildOptions options;
    options.cwd = dir;
    auto ran = run_child(argv, options);
    EXPECT_EQ(ran.exit_code, 0) << "git " << (args.empty() ? std::string() : args.front()) << ": " << ran.err;
    while (!ran.out.empty() && (ran.out.back() == '\n' || ran.out.back() == '\r')) ran.out.pop_back();
    return ran.out;
}

} // namespace tavix::testing
