#pragma once
// Pieces shared by the compilation of expressions and of definitions; not part of the
// evaluator's interface.
#include "engine/evaluator/interpreter.hpp"

#include <string>
#include <string_view>

namespace tavix::engine::evaluator::detail {

inline constexpr std::string_view kImportLikeHasNoId = "This import-like declaration doesn't have an id";

// The id of what the entry refers to; panics for an import-like declaration.
IrId entry_id(const LookupDefinition& entry);
// The declared name of a parameter, variable, constant, assumption or operator definition;
// empty for the kinds without one.
Name entry_name(const LookupDefinition& entry);
const OpDef* entry_opdef(const LookupDefinition& entry);

// True for an entry imported through an instance (compiled under the instance's context).
bool imported_through_instance(const LookupDefinition& entry);

// `nondet name = oneOf(set)`: the shape of a nondeterministic binding.
bool is_one_of_binding(const OpDef& def);

// Rust's text for an index past the end, used for applications with too few arguments.
[[noreturn]] void index_out_of_bounds(std::size_t len, std::size_t index);

} // namespace tavix::engine::evaluator::detail
