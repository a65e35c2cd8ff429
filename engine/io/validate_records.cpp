/*
 * Decodes one validate request from text under a fixed nesting limit and, when that limit is hit,
 * adds its value to the reader's message.
 */
#include "engine/io/validate_records.hpp"

#include <fmt/format.h>

namespace tavix::engine::io {

std::expected<ValidateInput, json::Error> read_validate_input(std::string_view text) {
    json::TextReader reader(text, kValidateNestingLimit);
    auto input = json::from_reader<ValidateInput>(reader);
    // The failure is recognised by its exact message text, so other errors pass through unchanged.
    if (!input && input.error().message == json::error_code_text(json::ErrorCode::RecursionLimitExceeded))
        input.error().message += fmt::format(" (the request nests deeper than {} levels)", kValidateNestingLimit);
    return input;
}

} // namespace tavix::engine::io
