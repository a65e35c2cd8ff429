#pragma once
// Git in a test's repository: a real `git` child in a temporary folder, with a fixed author and
// "main" as the first branch, so that commits and branch names are the same on a machine with no
// git identity of its own or another default branch.
#include "testing/child.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tavix::testing {

// Runs `git <args>` in `dir`. A failure fails the test with git's standard error; the standard
// output comes back without its trailing line breaks.
inline std::string git(const std::filesystem::path& dir, const std::vector<std::string>& args) {
    std::vector<std::string> argv{
        "/usr/bin/git",           "-C", dir.string(), "-c", "user.name=t", "-c", "user.email=t@example.com", "-c",
        "init.defaultBranch=main"};
    argv.insert(argv.end(), args.begin(), args.end());
    const ChildResult ran = run_child(argv);
    EXPECT_EQ(ran.exit_code, 0) << "git " << ::testing::PrintToString(args) << ": " << ran.err;
    std::string out = ran.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// A new repository in `dir` (made when missing) with one commit on "main" that adds a.txt.
inline std::filesystem::path repo_with_commit(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    git(dir, {"init", "-q"});
    write_text(dir / "a.txt", "a");
    git(dir, {"add", "a.txt"});
    git(dir, {"commit", "-q", "-m", "one"});
    return dir;
}

} // namespace tavix::testing
