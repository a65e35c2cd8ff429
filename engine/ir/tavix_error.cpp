/*
 * Builds engine errors and writes them as bracketed text, debug text or JSON. An error is one
 * pointer to a heap record that make allocates. The reference setters and the writers all go
 * through that pointer, so a moved-from error may only be assigned to or destroyed. json() starts
 * an empty string and leaves the writing to append_json, which adds to whatever its caller already
 * has.
 */
#include "engine/ir/tavix_error.hpp"

#include "common/json/json.hpp"
#include "engine/ir/debug_text.hpp"
#include "engine/ir/tavix_error_record.hpp"

#include <fmt/format.h>

namespace tavix::engine::ir {

TavixError::~TavixError() = default;

TavixError TavixError::make(std::string_view code, std::string_view message) {
    return TavixError(std::make_unique<TavixErrorData>(TavixErrorData{std::string(code), std::string(message), {}}));
}

// Moving out of the temporary lets make(...).with_reference(id) be returned as one expression
// without a deep copy.
TavixError TavixError::with_reference(IrId id) && {
    data_->trace.assign(1, id);
    return std::move(*this);
}

TavixError& TavixError::with_reference(IrId id) & {
    data_->trace.assign(1, id);
    return *this;
}

TavixError& TavixError::push_reference(IrId id) & {
    data_->trace.push_back(id);
    return *this;
}

std::string TavixError::text() const {
    return fmt::format("[{}] {}", code(), message());
}

std::string TavixError::debug() const {
    std::string out = "TavixError { code: ";
    append_quoted(out, code());
    out += ", message: ";
    append_quoted(out, message());
    out += fmt::format(", trace: [{}] }}", fmt::join(trace(), ", "));
    return out;
}

std::string TavixError::json() const {
    std::string out;
    append_json(out);
    return out;
}

void TavixError::append_json(std::string& out) const {
    // Strings and ids always have a JSON text: this cannot fail.
    (void)::tavix::json::append_ordered(*data_, out);
}

} // namespace tavix::engine::ir
