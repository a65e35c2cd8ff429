/*
 * Converts the explanation records to JSON through one shared helper, which treats a failed
 * conversion as a broken invariant.
 */
#include "studio/core/loops_view/trace_explain.hpp"

#include "common/check.hpp"

namespace tavix::studio::loops_view {

using json::Json;

namespace {
template <typename T> Json written_value(const T& value) {
    // The qualified name keeps this from calling the overloads below, which would recurse.
    auto out = json::to_json(value);
    TAVIX_CHECK(out.has_value()); // texts only: writing cannot fail
    return std::move(*out);
}
} // namespace

Json to_json(const StateChange& change) {
    return written_value(change);
}

Json to_json(const ExplainedStep& step) {
    return written_value(step);
}

Json to_json(const Explanation& explanation) {
    return written_value(explanation);
}

} // namespace tavix::studio::loops_view
