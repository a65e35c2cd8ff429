#pragma once
#include "engine/checker/tests/models/parsed.hpp"

namespace tavix::engine::checker::testing_models {

// Records set again (models::records_set_again), participants 1 and 2 unless told: chains of
// `with`s setting a row's records to what they hold (the step then a stutter), and failing on
// an integer put in a participant's place (error findings).
struct RecordsSetAgain {
    explicit RecordsSetAgain(int participants = 2) : parts(models::records_set_again(b, participants)) {}

    io::ParsedTavix spec() const { return parsed(parts, b); }

    B b;
    tavix::testing::ir::ParsedSpec parts;
};

} // namespace tavix::engine::checker::testing_models
