#pragma once
// What the daemon needs of the oracle's validation: reading a validate request, the
// validation run, the eager check of one run and the writing of the raw traces. The engine's
// command wires the validation library in; tests give their own.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "engine/oracle/store/run_id.hpp"
#include "engine/oracle/store/test_trace_store.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavix::engine::oracle::server {

// A validate request as read from a body; shared read-only with the eager workers.
class PreparedInput {
public:
    virtual ~PreparedInput() = default;
    virtual std::uint64_t max_samples() const = 0;
    virtual std::uint64_t max_steps() const = 0;
};

// The validation report as the daemon answers it.
struct ValidationAnswer {
    Result<std::string> compact; // the report's compact JSON, or why it could not be written
    std::size_t families = 0;
    std::size_t tests = 0;
    std::size_t matched = 0; // test entries whose matched flag is set
};

class ValidationBackend {
public:
    virtual ~ValidationBackend() = default;
    // The error is the JSON reader's message (it ends with the line and column of the fault).
    [[nodiscard]] virtual Result<std::shared_ptr<const PreparedInput>> read_input(std::string_view body) const = 0;
    [[nodiscard]] virtual Result<ValidationAnswer> validate(const PreparedInput& input,
                                                            store::TestTraceStore store) const = 0;
    // None when the run replays without a failure; else the failure, whose "message" is a text.
    virtual std::optional<json::Json> eager_check(const PreparedInput& input, store::TestTraceStore store,
                                                  const store::RunId& run) const = 0;
    [[nodiscard]] virtual Status persist_raw_traces(store::TestTraceStore store, const std::string& folder) const = 0;
};

} // namespace tavix::engine::oracle::server
