#pragma once
// Continuing a paused run: a new run of the same tool and call (apart from which components
// it names) redoes the paused work; once one of its scopes gets going without failing, the
// paused scopes it covers are dropped, and a paused record left with nothing unfinished
// leaves the store. Everything here works on the store's map under its lock.
#include "studio/core/mcp/runs/store.hpp"
#include "studio/wire/loops_wire/run_command.hpp"

#include <set>
#include <string>
#include <variant>

namespace tavix::studio::mcp {

namespace lw = loops_wire;
using json::Json;

// The run command of a stored call without its "components" (or, for arguments that make no
// run command, the arguments without "components").
std::variant<lw::RunCommand, Json> call_of(std::string_view tool, const Json& arguments);

struct Continuation {
    std::variant<lw::RunCommand, Json> call;
    std::string tool;
    std::set<std::string> components;
    bool has_project_scope = false;

    static Continuation of(const runs::RunRecord& record);
    // Whether the run this was made from redoes the paused work of `other`.
    bool continues(const runs::RunRecord& other) const;
};

// Removes from a continued record the paused work the continuation covers.
bool drop_continued(runs::RunRecord& record, const Continuation& continuation);

// Settles the paused runs of the same project that the run `id` continues (once per run).
void continue_paused(runs::Runs& runs, const std::string& id);
bool continues_paused(const runs::Runs& runs, const std::string& id);

} // namespace tavix::studio::mcp
