/*
 * Converts logged steps and unscoped counts to and from JSON through the record codec, turning the
 * codec's structured read errors into plain text for the callers.
 */
#include "engine/oracle/store/logged_step.hpp"

#include "common/check.hpp"

namespace tavix::engine::oracle::store {

Result<LoggedStep> read_logged_step(std::string_view text) {
    auto step = json::from_text<LoggedStep>(text);
    if (!step) return fail(step.error().to_string());
    // The dereferenced result is an lvalue, so without the move the whole step would be copied.
    return std::move(*step);
}

Result<LoggedStep> logged_step_from_json(const json::Json& value) {
    auto step = json::from_json<LoggedStep>(value);
    if (!step) return fail(step.error().to_string());
    return std::move(*step);
}

// Unlike a step, both members are required here: a missing count or list is an error, not a
// default.
Result<UnscopedEvents> unscoped_from_json(const json::Json& value) {
    auto events = json::from_json<UnscopedEvents>(value);
    if (!events) return fail(events.error().to_string());
    return std::move(*events);
}

json::Json logged_step_to_json(const LoggedStep& step) {
    auto value = json::to_json(step);
    // Every member is text, lists or a JSON value: nothing here can fail to write.
    TAVIX_CHECK(value.has_value());
    return std::move(*value);
}

json::Json unscoped_to_json(const UnscopedEvents& events) {
    auto value = json::to_json(events);
    TAVIX_CHECK(value.has_value());
    return std::move(*value);
}

} // namespace tavix::engine::oracle::store
