#pragma once
#include "engine/checker/tests/models/parsed.hpp"

namespace tavix::engine::checker::testing_models {

// A step that meets an evaluation error between its successors (models::step_errors).
struct StepErrors {
    StepErrors(models::ErrorShape shape, int n) : parts(models::step_errors(b, shape, n)) {}

    io::ParsedTavix spec() const { return parsed(parts, b); }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

} // namespace tavix::engine::checker::testing_models
