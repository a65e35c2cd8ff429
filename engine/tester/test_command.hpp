#pragma once
// test-from-stdin's work: the test definition evaluated sample after sample in one
// environment, the picker's random sequence running on from sample to sample, until it
// fails, returns false, makes no random choice, or the budget is used up.
#include "engine/io/test_records.hpp"
#include "engine/ktf/output.hpp"

#include <string>

namespace tavix::engine::tester {

// The compact TestOutput object. One progress line per sample goes to `progress` (standard
// error when null). A panic of the evaluation is reported as the test's TVX500 error.
std::string run_test_input(io::TestInput input, ktf::Output* progress = nullptr);

} // namespace tavix::engine::tester
