#pragma once
// The slot closures against the general closures (every fast path off) on the states of real
// models: the general evaluator explores a model breadth first, a layout is learnt from the
// states it reached, the slot program is compiled against it, and on every state each
// combination of the step's choices is evaluated by both, with pickers kept in step: the same
// answer, the same successor words, the same choice points (positions, bounds, given-away
// flags) after each evaluation. Where the slot closure leaves, the general one must err, or the
// construct must be one the slot compiler does not cover (`LeaveWhy::Unsupported`), and the
// slot picker takes the general one's records from there. The invariants, observations and
// state constraints are judged by both on every state.
#include "engine/io/parsed_tavix.hpp"
#include "engine/slots/layout.hpp"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace tavix::engine::slots::testing {

struct Tally {
    std::size_t states = 0;       // states both judged
    std::size_t unencoded = 0;    // states the layout did not hold (skipped)
    std::size_t combinations = 0; // evaluations of a step or init compared
    std::size_t successors = 0;   // of them, true with the same successor
    std::size_t left = 0;         // of them, left with the general one erring or not covered
    std::size_t predicates = 0;   // judgements compared
    std::size_t predicate_left = 0;
    std::size_t uncovered = 0; // leaves for a construct not covered (the rest had the general one err)
    std::size_t predicate_uncovered = 0;
    std::size_t cursor_states = 0;                   // states whose successors the cursor gave in one walk
    std::size_t cursor_successors = 0;               // of them, the same successors with the same choice points
    std::map<std::string, std::size_t> why;          // leaves by reason
    std::map<std::string, std::size_t> uncovered_at; // leaves for a construct not covered, by the construct
    std::map<std::string, std::size_t> left_at;      // every leave, by its reason, construct and IR site
    std::size_t widenings = 0;                       // layouts a state did not fit, widened
    std::vector<std::string> general_nodes;          // the final layout's general nodes, by their paths
    std::vector<std::string> mismatches;             // the first few differences, described
};

// Explores up to `max_states` states of `parsed` with the general closures and compares the slot
// closures with them on each, as above. The layout is learnt from every state explored, or, with
// `pre_pass` n, from the pre-pass of n states the search makes, widened (and the slot program
// compiled again) wherever a later state does not fit, as the search does.
Tally compare(const io::ParsedTavix& parsed, std::size_t max_states, std::size_t pre_pass = 0);

// The same for each of `pre_passes` (0: every state explored) over one general exploration: each
// state's general evaluations are made once and every layout's slot closures compared with them.
std::vector<Tally> compare(const io::ParsedTavix& parsed, std::size_t max_states,
                           const std::vector<std::size_t>& pre_passes);

// The paths of a layout's general nodes ("msgs", "acc[].value", "chan.payload"), per variable.
std::vector<std::string> general_paths(const Layout& layout);

} // namespace tavix::engine::slots::testing
