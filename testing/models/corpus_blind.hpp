#pragma once
// What the second corpus's builders (testing/models/corpus_blind_*.cpp) share: the
// expressions every model writes the same way.
#include "testing/models/models.hpp"

#include <utility>

namespace tavix::testing::models::blind {

using engine::ir::TavixEx;

// x := x, as every unchanged variable is written.
inline TavixEx keep(IrBuilder& b, const char* var) {
    return b.app("assign", {b.name(var), b.name(var)});
}

inline TavixEx assign(IrBuilder& b, const char* var, TavixEx value) {
    return b.app("assign", {b.name(var), std::move(value)});
}

inline TavixEx range(IrBuilder& b, int from, int to) {
    return b.app("to", {b.integer(from), b.integer(to)});
}

inline TavixEx field(IrBuilder& b, TavixEx rec, const char* name) {
    return b.app("field", {std::move(rec), b.str(name)});
}

inline TavixEx just(IrBuilder& b, TavixEx element) {
    return b.app("Set", {std::move(element)});
}

} // namespace tavix::testing::models::blind
