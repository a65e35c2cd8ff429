#pragma once
// The refusals of the eager operators whose fast paths (evaluator/fused_*.cpp) check the operands
// themselves instead of calling the operator: the operator and each of its fast paths call the
// same function here, so that they refuse the same inputs with the same text. A new refusal of
// one of these operators goes into its function, never into the operator's body alone. Inline:
// the fast paths call them on every evaluation.
#include "engine/ir/operator_errors.hpp"
#include "engine/ir/value_errors.hpp"
#include "engine/runtime/value.hpp"

#include <cstdint>
#include <optional>

namespace tavix::engine::evaluator::eager {

// `slice(list, from, to)`: from..to must lie within the list's `length` elements.
[[nodiscard]] inline std::optional<runtime::TavixError> slice_refusal(std::int64_t from, std::int64_t to,
                                                                      std::uint64_t length) {
    if (from < 0 || from > to || static_cast<std::uint64_t>(to) > length)
        return ir::errors::slice_out_of_range(from, to, length);
    return std::nullopt;
}

// An element of `Set(...)` (and so of `union(s, Set(e))`): an infinite set is none.
[[nodiscard]] inline std::optional<runtime::TavixError> set_element_refusal(const runtime::Value& v) {
    if (v.is(runtime::Kind::InfiniteInt)) return ir::errors::infinite_int();
    if (v.is(runtime::Kind::InfiniteNat)) return ir::errors::infinite_nat();
    return std::nullopt;
}

} // namespace tavix::engine::evaluator::eager
