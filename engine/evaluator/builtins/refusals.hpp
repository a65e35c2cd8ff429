#pragma once
// The refusals of the eager operators whose fast paths (evaluator/fused_*.cpp) check the operands
// themselves instead of calling the operator: the operator and each of its fast paths call the
// same function here, so that they refuse the same inputs with the same text. A new refusal of
// one of these operators goes into its function, never into the operator's body alone. Each
// answers whether the input is allowed, after handing a refusal to `refuse`; inline, and with no
// value made on the way that allows, since the fast paths call them on every evaluation.
#include "engine/ir/operator_errors.hpp"
#include "engine/ir/value_errors.hpp"
#include "engine/runtime/value.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <utility>

namespace tavix::engine::evaluator::eager {

// `slice(list, from, to)`: from..to must lie within the list's `length` elements.
template <typename Refuse>
[[nodiscard]] inline bool slice_allowed(std::int64_t from, std::int64_t to, std::uint64_t length, Refuse&& refuse) {
    if (from >= 0 && from <= to && static_cast<std::uint64_t>(to) <= length) [[likely]]
        return true;
    refuse(ir::errors::slice_out_of_range(from, to, length));
    return false;
}

// An element of `Set(...)` (and so of `union(s, Set(e))`): an infinite set is none.
template <typename Refuse> [[nodiscard]] inline bool set_element_allowed(const runtime::Value& v, Refuse&& refuse) {
    if (v.is(runtime::Kind::InfiniteInt)) {
        refuse(ir::errors::infinite_int());
        return false;
    }
    if (v.is(runtime::Kind::InfiniteNat)) {
        refuse(ir::errors::infinite_nat());
        return false;
    }
    return true;
}

// A refusal kept as the error result an operator answers.
struct Refused {
    std::optional<runtime::TavixError> error;
    void operator()(runtime::TavixError e) { error = std::move(e); }
    [[nodiscard]] std::unexpected<runtime::TavixError> result() { return std::unexpected(std::move(*error)); }
};

} // namespace tavix::engine::evaluator::eager
