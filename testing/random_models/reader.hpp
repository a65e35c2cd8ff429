#pragma once
// Reads a model in the form text() writes (syntax.hpp), so that a reduced model can be edited
// by hand and checked again: "var" and its names, one definition a line ("val", "def",
// "pure def", "pure val", "action", a name with parameters in parentheses, "=", an expression),
// "action init", "action step", and "invariant", "observation" and "constraint" lines; a line
// whose first character past blanks is # is a comment.
// Expressions: (opcode args...), (\ params -> body), (let name = value in body),
// (nondet name = (oneOf set) in body), names, integers, "texts", true and false.
#include "testing/random_models/syntax.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace tavix::testing::random_models {

// The model, or where the text is not of that form and why.
[[nodiscard]] std::expected<Model, std::string> read_model(std::string_view text);

} // namespace tavix::testing::random_models
