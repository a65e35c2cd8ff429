#pragma once
// What a finding of the depth-first search was, as its evidence files keep it beside the
// path's length and the nondeterministic choices that lead there (archive.hpp).
#include "engine/runtime/bounds.hpp"

#include <compare>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tavix::engine::checker::store {

using runtime::Indexes;

struct Violation {
    std::uint32_t invariant = 0;
    friend auto operator<=>(const Violation&, const Violation&) = default;
};
struct ErrorKind {
    std::string code;
    std::string message;
    friend auto operator<=>(const ErrorKind&, const ErrorKind&) = default;
};
// A violation sorts before an error.
using Kind = std::variant<Violation, ErrorKind>;

// The order of choices: by shape (small, big, composite), then small and big scalars by
// position and bound, composites element by element, a prefix first.
int compare_indexes(const Indexes& a, const Indexes& b);

} // namespace tavix::engine::checker::store
