/*
 * Builds the errors for failed runs, pairing each condition with a code and a message. The same
 * message can carry different codes: "Expected boolean" is internal in one function and a checker
 * panic in another, so tell errors apart by code.
 */
#include "engine/ir/run_errors.hpp"

#include "engine/ir/error_codes.hpp"

#include <fmt/format.h>

namespace tavix::engine::ir::errors {

// The fallback is used only when no text is given; a present but empty text is kept as the
// message.
TavixError worker_panic(std::optional<std::string_view> text) {
    return TavixError::make(code::kInternal, text ? *text : "Unknown panic in thread");
}
TavixError test_not_boolean() {
    return TavixError::make(code::kInternal, "Expected boolean");
}

TavixError test_returned_false() {
    return TavixError::make(code::kTestFalse, "Test returned false");
}
TavixError named_test_returned_false(std::string_view name, std::optional<IrId> test_id) {
    TavixError e = TavixError::make(code::kTestFalse, fmt::format("Test {} returned false", name));
    // Without an id the error still names the test, but no reference is attached.
    if (test_id) e.with_reference(*test_id);
    return e;
}

TavixError diff_graph_too_large() {
    return TavixError::make(code::kDiffTooLarge, "behavior diff state graph is too large; lower --max-depth");
}

TavixError boolean_expression_panic(std::optional<std::string_view> text) {
    return TavixError::make(code::kCheckerPanic, text ? *text : "Unknown panic when processing boolean expression");
}
TavixError simulator_worker_panicked() {
    return TavixError::make(code::kCheckerPanic, "simulator worker panicked");
}
TavixError expected_boolean() {
    return TavixError::make(code::kCheckerPanic, "Expected boolean");
}

} // namespace tavix::engine::ir::errors
