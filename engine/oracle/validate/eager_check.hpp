#pragma once
// The check of one just-completed run while the test suite is still running: the run is
// replayed alone within the request's budgets and a mismatch is answered at once. Coarser than
// the final verdicts (the replay's failure only, shorter sentences); the final validation
// judges every run again.
#include "engine/io/validate_records.hpp"
#include "engine/oracle/store/run_id.hpp"
#include "engine/oracle/store/test_trace_store.hpp"
#include "engine/oracle/validate/validate_run.hpp"

#include <optional>

namespace tavix::engine::oracle::validate {

// None when the run gives no reason for complaint (or cannot be checked yet); otherwise the
// eager failure record, an object with "action", "code", ("diagnostics",) "message", "run",
// "step" and "test" (written in that order, as every JSON value's members are).
std::optional<json::Json> eager_check(const io::ValidateInput& request, const store::TestTraceStore& store,
                                      const store::RunId& id, const ReplayFn& replay = default_replay());

} // namespace tavix::engine::oracle::validate
