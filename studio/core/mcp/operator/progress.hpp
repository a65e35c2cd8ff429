#pragma once
// How a run's events move its scope records: each operation is one short update of the run
// store under its lock. A run or scope that is no longer stored makes them no-ops.
#include "studio/core/loops/client.hpp"
#include "studio/core/mcp/runs/store.hpp"

#include <optional>
#include <string>
#include <variant>

namespace tavix::studio::mcp {

// The run's whole scope (none) or a component.
using ScopeKey = std::optional<std::string>;

// The label of a loop in messages; other names as they are.
std::string activity_name(std::string_view loop);
// "Failed", "Failed: {label} ({reason})", with " (and {n} more in failures)".
std::string failed_message(const std::vector<runs::StepFailure>& failures);

// Applies one event; true when the scope has finished (or is gone) and its driver should stop.
bool finish_or_update(runs::RunStore& store, const std::string& run_id, const ScopeKey& key, loops::RunEvent event);
// The previous message; none (and nothing changed) without the scope.
std::optional<std::string> set_message(runs::RunStore& store, const std::string& run_id, const ScopeKey& key,
                                       std::string message);
// Ends a queued or running scope as failed; always clears the starting mark and signals a
// waiting canceller.
void fail_scope(runs::RunStore& store, const std::string& run_id, const ScopeKey& key, const std::string& text,
                std::optional<loops_wire::FailureClass> klass = std::nullopt);
void failed_scope(runs::ScopeRecord& scope, const std::string& text);
// The state read at a revision, or why it could not be read.
void file_state(runs::RunStore& store, const std::string& run_id, const std::string& component,
                std::variant<json::Json, std::string> outcome);

} // namespace tavix::studio::mcp
