#pragma once
// The texts of a specification's definitions: constants, parameters and variables the evaluator
// finds unset (evaluator/compile_defs.cpp) and the symmetry declaration (evaluator/analyses.cpp,
// checker/spec.cpp).
// Each text exists once, here and in the .cpp beside it: peers and reports compare them. A new
// text goes under its code's heading (error_codes.hpp lists the codes).
#include "engine/ir/tavix_error.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavix::engine::ir::errors {

// TVX500
[[nodiscard]] TavixError uninitialized_const(std::string_view name);
[[nodiscard]] TavixError param_not_set(std::string_view name);

// TVX502
[[nodiscard]] TavixError variable_not_set(std::string_view name);

// TVX518
[[nodiscard]] TavixError symmetry_shape();
[[nodiscard]] TavixError symmetry_element_not_flat(std::string_view element);

// TAVIX500: the symmetry reducer refused the declared classes; `text` says which limit.
[[nodiscard]] TavixError symmetry_limit(std::string_view text);

} // namespace tavix::engine::ir::errors
