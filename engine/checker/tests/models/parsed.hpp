#pragma once
// The models of the model checker's tests, one header each in this folder: those of
// testing/models (the benchmark's) with the properties the tests check declared beside them, and
// models of their own, as engine records. What they share: the builder and the record.
#include "engine/io/parsed_tavix.hpp"
#include "testing/ir_builder/fn.hpp"
#include "testing/ir_builder/ir_builder.hpp"
#include "testing/models/models.hpp"

#include <map>
#include <string>
#include <vector>

namespace tavix::engine::checker::testing_models {

using B = tavix::testing::ir::IrBuilder;
using ir::OpQualifier;
namespace models = tavix::testing::models;

// The record the engine reads for the parts and the builder's table (the models make no
// transition rules).
inline io::ParsedTavix parsed(const tavix::testing::ir::ParsedSpec& parts, const B& b) {
    io::ParsedTavix p;
    p.init = parts.init;
    p.step = parts.step;
    p.invariants = parts.invariants;
    p.observations = parts.observations;
    p.state_constraints = parts.state_constraints;
    p.symmetry = parts.symmetry;
    p.action_observations = parts.action_observations;
    p.table = b.table();
    return p;
}

} // namespace tavix::engine::checker::testing_models
