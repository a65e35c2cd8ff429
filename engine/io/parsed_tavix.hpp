#pragma once
// The compiled specification as the engine receives it inside its standard-input records and
// the oracle's validate requests: the initial and step actions, the checked and tracked
// properties, the declarations that shape the search, the rule catalogue and the lookup table.
//
// Read only: the outside compiler writes it, the engine never does (the IR has no writers).
// Rules and conjuncts are written too, because the oracle copies them into its report.
// Copies are deep (texts are shared immutable names); a service that compiles the record on
// several threads takes one copy per thread.
#include "common/json/codec.hpp"
#include "engine/ir/lookup_table.hpp"
#include "engine/ir/record_codecs.hpp"
#include "engine/ir/records.hpp"

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace tavix::engine::io {

// One top-level conjunct of a rule's guard.
struct GuardConjunct {
    std::int64_t id = 0;
    std::string text;
    bool negated = false;
    bool droppable = false;

    friend bool operator==(const GuardConjunct&, const GuardConjunct&) = default;
};

// One guarded transition of the specification. The three free-form members are kept as the
// compiler wrote them; an explicit null equals absence.
struct TransitionRule {
    std::string id;
    std::string action;
    std::string guard;
    json::Json guard_tree;
    std::vector<std::int64_t> guard_ids;
    std::vector<std::string> writes;
    json::Json updates;
    std::vector<std::int64_t> transition_ids;
    std::vector<std::int64_t> branch_ids;
    std::vector<GuardConjunct> guard_conjuncts;
    std::string label;
    json::Json path_conds;

    friend bool operator==(const TransitionRule&, const TransitionRule&) = default;
};

struct ParsedTavix {
    ir::TavixEx init;
    ir::TavixEx step;
    std::vector<ir::TavixEx> invariants;
    std::vector<ir::TavixEx> observations;
    std::vector<ir::TavixEx> state_constraints;
    std::vector<ir::TavixEx> symmetry;
    std::vector<std::string> action_observations;
    std::vector<TransitionRule> transition_rules;
    ir::LookupTable table;

    // The ids of every rule's "branchIds": the guard branches that enter a step's
    // transition-rule id. Empty without rules or branch ids.
    std::unordered_set<ir::IrId, ir::IdHash> guard_branch_ids() const;

    // An equal record that shares nothing mutable with this one.
    ParsedTavix deep_copy() const { return *this; }

    friend bool operator==(const ParsedTavix&, const ParsedTavix&) = default;
};

} // namespace tavix::engine::io

namespace tavix::json {

template <> struct Record<engine::io::GuardConjunct> {
    using T = engine::io::GuardConjunct;
    static constexpr std::string_view name = "GuardConjunct";
    static constexpr auto fields =
        entries(field<&T::id>("id"), field<&T::text>("text"), field<&T::negated>("negated", Absent::Default),
                field<&T::droppable>("droppable", Absent::Default));
};

template <> struct Record<engine::io::TransitionRule> {
    using T = engine::io::TransitionRule;
    static constexpr std::string_view name = "TransitionRule";
    static constexpr auto fields =
        entries(field<&T::id>("id"), field<&T::action>("action"), field<&T::guard>("guard"),
                field<&T::guard_tree>("guardTree", Absent::Default), field<&T::guard_ids>("guardIds", Absent::Default),
                field<&T::writes>("writes", Absent::Default), field<&T::updates>("updates", Absent::Default),
                field<&T::transition_ids>("transitionIds", Absent::Default),
                field<&T::branch_ids>("branchIds", Absent::Default),
                field<&T::guard_conjuncts>("guardConjuncts", Absent::Default), field<&T::label>("label"),
                field<&T::path_conds>("pathConds", Absent::Default));
};

// Read from every source of the record layer; compiled once, in parsed_tavix.cpp.
template <> struct Codec<engine::io::ParsedTavix> {
    [[nodiscard]] static Step read(TextSource& s, engine::io::ParsedTavix& out);
    [[nodiscard]] static Step read(ContentSource& s, engine::io::ParsedTavix& out);
    [[nodiscard]] static Step read(ValueSource& s, engine::io::ParsedTavix& out);
};

} // namespace tavix::json
