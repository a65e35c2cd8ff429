#pragma once
// Driving one scope of an agent's run: the "run" request, its events into the scope's record,
// folder questions relayed to the person (or declined for a read at a revision), and the
// refresh of what landed.
#include "studio/core/context/ctx.hpp"
#include "studio/core/mcp/boundary/boundary.hpp"
#include "studio/core/mcp/operator/progress.hpp"
#include "studio/core/rt/task.hpp"
#include "studio/wire/loops_wire/run_command.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace tavix::studio::mcp {

// What every run task shares: the context, the store and the way to the model servers.
struct RunContext {
    Ctx ctx;
    std::shared_ptr<runs::RunStore> store;
    std::shared_ptr<const Services> services;
};

// Marks the scope as being started; false (and nothing changed) for a missing, cancelled or
// paused scope.
bool begin_start(runs::RunStore& store, const std::string& run_id, const ScopeKey& key);

// Attaches the started request to its scope: true when the driver goes on. A scope stopped
// while its request was on its way gets a cancel of that request (with who stopped it), and
// whoever waits for that hears of it once the cancel is written.
rt::Task<bool> attach(runs::RunStore& store, const std::string& run_id, const ScopeKey& key, std::string request_id,
                      LoopsClientPtr client);

// Runs the command for the scope to its end; everything it learns goes into the record.
rt::Task<void> run_scope(RunContext run, std::filesystem::path project, LoopsClientPtr client, std::string run_id,
                         ScopeKey key, loops_wire::RunCommand command, bool show_landed);

// The text and class a scope gets when its driver ended by an exception.
void fail_abandoned(runs::RunStore& store, const std::string& run_id, const ScopeKey& key, const std::string& why);

} // namespace tavix::studio::mcp
