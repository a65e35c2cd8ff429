/*
 * Holds the parts of argument handling that need no template: the refusal for unreadable
 * arguments, the writing of forwarded records and the words of two enums. The to_params overloads
 * all end in written, which treats a failed write as a broken assumption and not as an error to
 * return.
 */
#include "studio/core/mcp/catalog/args.hpp"

#include "common/check.hpp"

namespace tavix::studio::mcp::catalog {

namespace {
template <typename T> json::Json written(const T& record) {
    auto out = json::to_json(record);
    // These records hold only text, lists and numbers: writing cannot fail.
    TAVIX_CHECK_MSG(out.has_value(), "a forwarded argument record writes");
    return std::move(*out);
}
} // namespace

// The tool's name leads the text, as in "read_run: invalid arguments — ...", so the caller sees
// which call was refused.
ToolError invalid_arguments(std::string_view tool, const json::Error& error) {
    return ToolError{std::string(tool) + ": invalid arguments — " + error.to_string(), hint::kMalformed,
                     FailureClass::Malformed};
}

json::Json to_params(const ReadProjectSummaryArgs& args) {
    return written(args);
}
json::Json to_params(const ReadProjectDashboardArgs& args) {
    return written(args);
}
json::Json to_params(const ReadComponentSummaryArgs& args) {
    return written(args);
}
json::Json to_params(const ReadComponentEntryArgs& args) {
    return written(args);
}
json::Json to_params(const PipelineStatusArgs& args) {
    return written(args);
}

std::string_view word_of(DisputeChoice choice) {
    return json::word_of(choice);
}
std::string_view word_of(QuestionAnswer answer) {
    return json::word_of(answer);
}

} // namespace tavix::studio::mcp::catalog
