/*
 * Builds the errors for unset definitions and refused symmetry declarations, each pairing a fixed
 * code with a sentence that may carry the caller's text.
 */
#include "engine/ir/definition_errors.hpp"

#include "engine/ir/error_codes.hpp"

#include <fmt/format.h>

namespace tavix::engine::ir::errors {

// The name goes in twice: N gives "Uninitialized const N. Use: import <moduleName>(N=<value>).*".
TavixError uninitialized_const(std::string_view name) {
    return TavixError::make(code::kInternal,
                            fmt::format("Uninitialized const {}. Use: import <moduleName>({}=<value>).*", name, name));
}
TavixError param_not_set(std::string_view name) {
    return TavixError::make(code::kInternal, fmt::format("Param {} not set", name));
}

TavixError variable_not_set(std::string_view name) {
    return TavixError::make(code::kVariableNotSet, fmt::format("Variable {} not set", name));
}

TavixError symmetry_shape() {
    return TavixError::make(code::kSymmetry, "Symmetry declaration must be a tree of permutations(...) and union(...)");
}
TavixError symmetry_element_not_flat(std::string_view element) {
    return TavixError::make(code::kSymmetry, fmt::format("Symmetry set element is not of flat sum type: {}", element));
}

// The caller supplies the whole sentence, and the code is the checker's panic code, not kSymmetry.
TavixError symmetry_limit(std::string_view text) {
    return TavixError::make(code::kCheckerPanic, text);
}

} // namespace tavix::engine::ir::errors
