/*
 * Describes how a component's transitions are covered, as value types with a `Record` table each
 * that gives the JSON names and says which members may be missing. A `CoverageView` is the
 * outermost value: it holds the covered transitions and the test requests. Each
 * `CoveredTransition` wraps the bare rule with its name and the tests claimed for it, so a
 * `Transition` itself knows nothing of tests. All the types compare member by member.
 */
#pragma once
// A component's transitions and their coverage by tests (answer of "read.coverage").
#include "common/json/codec.hpp"
#include "studio/wire/records/test_requests.hpp"
#include "studio/wire/records/transition_name.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tavix::studio::records {

// One guard conjunct or path condition; `negated` when the transition needs it false.
struct Condition {
    // The condition as it stands, without the negation: text "x > 0" with `negated` true means
    // that the transition needs "x > 0" to be false. Showing the text alone would turn the meaning
    // around.
    std::string text{};
    bool negated = false;
    bool operator==(const Condition&) const = default;
};

// One state update; a variable that keeps its value has `value` equal to `target`.
struct Update {
    // Compare with `value` to find the variables that really change: target "x" with value "x"
    // leaves x as it was.
    std::string target{};
    std::string value{};
    // Optional extra to `target`, which is required in any case; none leaves "shownTarget" out of
    // the JSON.
    std::optional<std::string> shown_target{};
    bool operator==(const Update&) const = default;
};

// One way in which an action of a component's model can fire. `fingerprint` is opaque and
// only compared for equality.
struct Transition {
    // Equal fingerprints do not make two `Transition` objects equal under ==, which compares the
    // other members too; to match by fingerprint, compare this member alone.
    std::string fingerprint{};
    // Unlike the fingerprint it may be missing, so it cannot serve as the key for every
    // transition.
    std::optional<std::string> id{};
    std::string action{};
    // May be absent on the wire and is then empty, even though `action` is required.
    std::vector<std::string> actions{};
    // Required, whereas the conjuncts below may be absent: an empty `guard_conjuncts` does not
    // prove that there is no guard.
    std::string guard{};
    std::vector<Condition> guard_conjuncts{};
    std::vector<Condition> path_conds{};
    std::vector<Update> updates{};
    std::vector<std::string> writes{};
    std::string label{};
    bool operator==(const Transition&) const = default;
};

struct CoveredTransition {
    Transition rule{};
    TransitionName name{};
    // Has to be on the wire even for an untested transition, as [], because its table entry has no
    // default.
    std::vector<TestClaim> tests{}; // empty: untested
    bool operator==(const CoveredTransition&) const = default;
};

struct CoverageView {
    // False when the answer does not mention it, so a missing member and an explicit false read
    // the same.
    bool mapped = false;
    std::vector<CoveredTransition> transitions{};
    // Independent of the transitions above: an absent list reads as no requests.
    std::vector<TestRequest> requests{};
    bool operator==(const CoverageView&) const = default;
};

} // namespace tavix::studio::records

namespace tavix::json {

template <> struct Record<studio::records::Condition> {
    using T = studio::records::Condition;
    static constexpr std::string_view name = "Condition";
    static constexpr auto fields = entries(field<&T::text>("text"), field<&T::negated>("negated"));
};

template <> struct Record<studio::records::Update> {
    using T = studio::records::Update;
    static constexpr std::string_view name = "Update";
    static constexpr auto fields = entries(field<&T::target>("target"), field<&T::value>("value"),
                                           field<&T::shown_target>("shownTarget", Absent::Default, Write::SkipNone));
};

template <> struct Record<studio::records::Transition> {
    using T = studio::records::Transition;
    static constexpr std::string_view name = "Transition";
    // Fingerprint, action, guard and label must be present; the lists default to empty. `id` is
    // the one member left out on writing, when it is none.
    static constexpr auto fields =
        entries(field<&T::fingerprint>("fingerprint"), field<&T::id>("id", Absent::Default, Write::SkipNone),
                field<&T::action>("action"), field<&T::actions>("actions", Absent::Default), field<&T::guard>("guard"),
                field<&T::guard_conjuncts>("guardConjuncts", Absent::Default),
                field<&T::path_conds>("pathConds", Absent::Default), field<&T::updates>("updates", Absent::Default),
                field<&T::writes>("writes", Absent::Default), field<&T::label>("label"));
};

template <> struct Record<studio::records::CoveredTransition> {
    using T = studio::records::CoveredTransition;
    static constexpr std::string_view name = "CoveredTransition";
    static constexpr auto fields = entries(field<&T::rule>("rule"), field<&T::name>("name"), field<&T::tests>("tests"));
};

template <> struct Record<studio::records::CoverageView> {
    using T = studio::records::CoverageView;
    static constexpr std::string_view name = "CoverageView";
    // Only the transitions are required, so {"transitions":[]} is a complete view: not mapped,
    // without requests.
    static constexpr auto fields =
        entries(field<&T::mapped>("mapped", Absent::Default), field<&T::transitions>("transitions"),
                field<&T::requests>("requests", Absent::Default));
};

} // namespace tavix::json
