/*
 * Gives each test its own project, home, data folder and environment, so that neither the
 * developer's settings nor an earlier test can affect it. The paths and variables are set while
 * the fixture is constructed, before a derived fixture's own members; SetUp then creates the
 * folders and the repository. Tests write project files, run the code and read back files, the
 * exclude list or the logged calls.
 */
#pragma once
// A temporary git repository as the project, a temporary HOME and data folder, and the fake
// agent programs (testing/fake_agents) first on PATH; the fake `claude` logs its argument
// vectors to claude.log.
#include "studio/core/proc/child_process.hpp"
#include "testing/git_repo.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tavix::studio::client_extensions::test {

namespace fs = std::filesystem;

inline fs::path fake_agents_dir() {
    return ::tavix::testing::source_dir() / "testing/fake_agents";
}

using ::tavix::testing::git;

class AgentWorld : public ::testing::Test {
protected:
    ::tavix::testing::TempDir root{"tavix-agents"};
    // The root is resolved first because canonical needs an existing path and the folder is not
    // there yet. Resolved paths also match those that git and the code report when the temporary
    // directory is behind a link.
    fs::path project = fs::canonical(root.path()) / "repo";
    fs::path home = fs::canonical(root.path()) / "home";
    fs::path data = fs::canonical(root.path()) / "data";
    fs::path log = fs::canonical(root.path()) / "claude.log";
    // Tests put plugins.json and marketplaces.json here to choose what the fake program lists.
    fs::path state = fs::canonical(root.path()) / "claude-state";
    ::tavix::testing::ScopedEnv home_env{"HOME", (fs::canonical(root.path()) / "home").string()};
    ::tavix::testing::ScopedEnv path_env{"PATH", fake_agents_dir().string() + ":/usr/bin:/bin"};
    ::tavix::testing::ScopedEnv log_env{"FAKE_CLAUDE_LOG", (fs::canonical(root.path()) / "claude.log").string()};
    ::tavix::testing::ScopedEnv state_env{"FAKE_CLAUDE_STATE", (fs::canonical(root.path()) / "claude-state").string()};
    ::tavix::testing::ScopedEnv hang_env{"FAKE_CLAUDE_HANG", std::nullopt};
    ::tavix::testing::ScopedEnv fail_env{"FAKE_CLAUDE_FAIL", std::nullopt};
    ::tavix::testing::ScopedEnv git_home{"GIT_CONFIG_GLOBAL", "/dev/null"};

    void SetUp() override {
        fs::create_directories(project);
        fs::create_directories(home);
        fs::create_directories(data);
        fs::create_directories(state);
        // Git is found through the system folders kept on PATH behind the fake programs, and runs
        // with an empty global configuration.
        git(project, {"init", "-q"});
    }

    std::string read(const fs::path& rel) const { return ::tavix::testing::read_text(project / rel); }
    void write(const fs::path& rel, const std::string& text) const {
        fs::create_directories((project / rel).parent_path());
        ::tavix::testing::write_text(project / rel, text);
    }
    // The fake claude's argument vectors, one string per call, arguments joined by a tab.
    std::vector<std::string> claude_calls() const {
        // The order of the calls is kept, so a test can compare the whole sequence.
        std::vector<std::string> calls;
        std::istringstream in(::tavix::testing::read_text(log));
        for (std::string line; std::getline(in, line);) calls.push_back(line);
        return calls;
    }
    std::string exclude() const { return ::tavix::testing::read_text(project / ".git/info/exclude"); }
};

} // namespace tavix::studio::client_extensions::test
