#pragma once
// Short builders of bounds and indexes, and a panic catcher, for the pickers' tests.
#include "engine/nondet/nondet.hpp"
#include "engine/runtime/panic.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavix::engine::nondet::test {

inline Bounds N(std::uint64_t n) {
    return Bounds::normal(n);
}
inline Bounds C(std::vector<Bounds> parts) {
    return Bounds::composite(std::move(parts));
}
inline Bounds pow2(std::uint64_t e) {
    return Bounds::large(BigUnsigned::pow2(e));
}

// The positions of an index, as text: "4", "[0, 2]".
inline std::string pos(const Indexes& i) {
    return i.text();
}

template <typename F> std::string panic_text(F&& f) {
    try {
        f();
    } catch (const runtime::Panic& p) {
        return p.text();
    }
    return "no panic";
}

} // namespace tavix::engine::nondet::test
