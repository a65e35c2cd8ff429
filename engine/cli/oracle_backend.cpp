// The oracle daemon's validation: validate requests read with the request's own reader, the
// validation run, the eager check of one run and the raw traces, from the oracle's
// validation library.
#include "engine/cli/oracle_backend.hpp"

#include "engine/io/validate_records.hpp"
#include "engine/oracle/report/report_writer.hpp"
#include "engine/oracle/validate/eager_check.hpp"
#include "engine/oracle/validate/raw_traces.hpp"
#include "engine/oracle/validate/validate_run.hpp"

#include <algorithm>

namespace tavix::engine::cli {

namespace {

// Keeps the parsed request behind the interface the server sees, so later calls work from it
// without reading the body again.
struct Prepared : oracle::server::PreparedInput {
    explicit Prepared(io::ValidateInput r) : request(std::move(r)) {}
    io::ValidateInput request;
    std::uint64_t max_samples() const override { return request.max_samples; }
    std::uint64_t max_steps() const override { return request.max_steps; }
};

class Validation : public oracle::server::ValidationBackend {
public:
    [[nodiscard]] Result<std::shared_ptr<const oracle::server::PreparedInput>>
    read_input(std::string_view body) const override {
        // A body that cannot be read ends here with the reader's own text as the error; a good one
        // is moved into a shared, const object.
        auto request = io::read_validate_input(body);
        if (!request) return fail(request.error().to_string());
        return std::shared_ptr<const oracle::server::PreparedInput>(std::make_shared<Prepared>(std::move(*request)));
    }

    [[nodiscard]] Result<oracle::server::ValidationAnswer>
    validate(const oracle::server::PreparedInput& input, oracle::store::TestTraceStore store) const override {
        // The cast is unchecked: the input must be one that this backend's read_input returned, as
        // no other PreparedInput has a request at that place.
        const auto& prepared = static_cast<const Prepared&>(input);
        // The run gets a deep copy, which leaves the prepared request as it was for another
        // validate or eager check. A failed run returns its error here, before an answer is built.
        auto report = TAVIX_TRY(oracle::validate::run_validate(prepared.request.deep_copy(), store));
        oracle::server::ValidationAnswer answer;
        answer.compact = oracle::report::to_compact(report);
        answer.families = report.families.size();
        answer.tests = report.tests.size();
        // Counts the tests flagged as matched, so matched is at most tests; with no tests both are
        // 0.
        answer.matched = static_cast<std::size_t>(std::count_if(
            report.tests.begin(), report.tests.end(), [](const oracle::report::TestReport& t) { return t.matched; }));
        return answer;
    }

    std::optional<json::Json> eager_check(const oracle::server::PreparedInput& input,
                                          oracle::store::TestTraceStore store,
                                          const oracle::store::RunId& run) const override {
        // Works on the prepared request itself, without a copy, under the same cast precondition
        // as validate.
        return oracle::validate::eager_check(static_cast<const Prepared&>(input).request, store, run);
    }

    [[nodiscard]] Status persist_raw_traces(oracle::store::TestTraceStore store,
                                            const std::string& folder) const override {
        return oracle::validate::persist_raw_traces(store, folder);
    }
};

} // namespace

std::shared_ptr<const oracle::server::ValidationBackend> make_oracle_backend() {
    return std::make_shared<Validation>();
}

} // namespace tavix::engine::cli
