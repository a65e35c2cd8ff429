#pragma once
#include "engine/checker/tests/models/parsed.hpp"

namespace tavix::engine::checker::testing_models {

// The tokens model: m^k states, changing a few keys of a map and elements of a set per step.
struct Tokens {
    Tokens(int k, int m) : parts(models::tokens(b, k, m)) {}

    io::ParsedTavix spec() const { return parsed(parts, b); }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

} // namespace tavix::engine::checker::testing_models
