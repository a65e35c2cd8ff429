#pragma once
// run_state_at: what the model server knows of some components at another git revision,
// read in a temporary worktree of that revision, with models of that revision carried over
// ("landed") into the project where it has none.
//
// The worktree's folder is made with mkdtemp under the data directory's scratch root, so no
// two runs share one (run ids start again at run-1 in every process, and several instances
// share the data directory), and only a worktree this run created is ever removed.
#include "studio/core/mcp/catalog/tools.hpp"
#include "studio/core/mcp/operator/run_scope.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavix::studio::mcp {

rt::Task<ToolAnswer> start_state_at(RunContext run, json::Json arguments, std::optional<std::string> project);

// What the run's task reads with.
struct StateRead {
    std::filesystem::path project;
    std::filesystem::path scratch_root;
    std::string commit; // the full id git printed for the agent's revision
    std::string run_id;
    std::vector<std::string> components; // the agent's order, duplicates kept
    std::filesystem::path data_dir;
    bool model = false;
    loops_wire::RunCommand command;
};

struct StateEntry {
    std::string component;
    std::variant<json::Json, std::string> state; // the state, or why it could not be read
};

struct ReadAt {
    std::optional<std::filesystem::path> scratch; // the worktree this run created
    std::optional<std::filesystem::path> worktree_project;
    std::vector<StateEntry> entries;
};

rt::Task<ReadAt> read_at(RunContext run, StateRead read);
// Removes the worktree this run created, prunes git's record of it and, 360 seconds later,
// deletes the worktree's project stores.
void close_scratch(const Ctx& ctx, const std::filesystem::path& project, const ReadAt& read,
                   const std::filesystem::path& data_dir);
// The whole task: read, close, file.
rt::Task<void> state_at_task(RunContext run, StateRead read);

bool awaits_state(runs::RunStore& store, const std::string& run_id, const std::string& component);
void complete_project(runs::RunStore& store, const std::string& run_id);

// "<pid>-<run id>-XXXXXX" made under the root (created with it when missing).
[[nodiscard]] Result<std::filesystem::path> make_scratch(const std::filesystem::path& root, const std::string& run_id);

} // namespace tavix::studio::mcp
