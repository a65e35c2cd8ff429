#pragma once
// The committed IR fixtures, each made by a function of the builder. The files in
// fixtures/ are these functions' output: `<name>.compiled.json` (the compiler's output
// document) and `<name>.parsed.json` (the compiled specification record of the engine's
// inputs). Regenerate them with TAVIX_UPDATE_FIXTURES=1 and the kit's tests.
#include "testing/ir_builder/ir_builder.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace tavix::testing::ir {

struct Fixture {
    std::string name;
    Fn<ParsedSpec(IrBuilder&)> build; // builds the modules, gives the record's parts
};

// counter: x from 0 by one, invariant x < 5.
// choice: a nondeterministic start and step.
// structures: records, maps and variants, a user operator with parameters, a lambda.
// instance: a module with a constant, instantiated with an override.
const std::vector<Fixture>& fixtures();

struct FixtureTexts {
    std::string compiled; // pretty JSON, members in the builder's order
    std::string parsed;
};
FixtureTexts fixture_texts(const Fixture& f);

std::filesystem::path fixtures_dir();

// Pretty form that keeps member order (the table's order is meaningful).
std::string pretty_in_order(const std::string& compact);

} // namespace tavix::testing::ir
