#pragma once
// What differs between two checks of one model: the check's own error, each statistic, the
// set of trace files and each finding, and where `same_traces` (both on one worker) each
// trace's text and each error's text with its "#trace" ids. On several workers a finding's
// trace is the shortest path the search happened to record to one of its states, so the error
// its last state shows may be another of the finding's (doc/model-checker.md): there the
// findings must agree and each must show an error where the reference's does. One line per
// difference, empty when they agree.
#include "testing/differential/check.hpp"

#include <string>
#include <vector>

namespace tavix::testing::differential {

std::vector<std::string> differences(const Checked& reference, const Checked& got, bool same_traces);

} // namespace tavix::testing::differential
