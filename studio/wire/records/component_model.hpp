/*
 * Plain value types for the two answers, each paired with a `Record` table that ties its members
 * to their JSON names. The codec works from these tables, so a new member needs an entry there as
 * well as in the struct. A `ComponentRow` carries its operations, threats and stale-coverage
 * reasons inside it, and their tables stand ahead of the row's, since a specialisation has to be
 * declared before a use that would instantiate the template. Equality goes member by member, so
 * the order within lists counts.
 */
#pragma once
// The model server's component rows (answer of "read.components") and its scan-drift view
// (answer of "read.scanDrift").
#include "common/json/codec.hpp"
#include "studio/wire/records/component_words.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavix::studio::records {

// The wire form needs all three members, as its table gives none of them a default.
struct Operation {
    std::string id{};
    std::string signature{};
    // The initialiser serves objects built in code; a row read without "kind" does not fall back
    // to it.
    OperationKind kind = OperationKind::Mutates;
    bool operator==(const Operation&) const = default;
};

// One threat a component faces, as one sentence.
struct Threat {
    std::string id{};
    std::string phrase{};
    bool operator==(const Threat&) const = default;
};

// Why a component's test coverage has gone stale.
struct CoverageOutdated {
    // An empty list is possible when one of the flags below is the reason.
    std::vector<std::string> changed_tests{};
    bool spec_moved = false;
    // May be missing on the wire, unlike the two members above, and is then false.
    bool unkeyed_transitions = false;
    bool operator==(const CoverageOutdated&) const = default;
};

// One modelled component of the open project.
struct ComponentRow {
    std::string key{};
    std::string name{};
    std::string description{};
    // Required on the wire, so the initialiser matters only for rows built in code.
    Role role = Role::Central;
    // Plain text rather than an enum, so this type itself limits no words.
    std::string state{};
    // Unsigned, as are the three counters further down: a negative number has no representation
    // here.
    std::uint32_t score = 0;
    std::vector<Operation> operations{};
    std::vector<std::string> headline_properties{};
    std::vector<Threat> adversary_surface{};
    std::string spec_hints{};
    std::vector<std::string> dependencies{};
    std::vector<std::string> paths{};
    std::vector<std::string> test_paths{};
    bool model_outdated = false;
    bool model_incomplete = false;
    bool intent_extracted = false;
    // None and a present value with an empty list and both flags false are different states and
    // compare unequal.
    std::optional<CoverageOutdated> coverage_outdated{};
    std::uint32_t proofs_due = 0;
    std::uint32_t triage_due = 0;
    std::uint32_t fixing_due = 0;
    // A row that does not say where it came from counts as found by the scan.
    ComponentOrigin origin = ComponentOrigin::Scan;
    // None leaves the member out of the JSON, while an empty string is a value and is written.
    std::optional<std::string> definition{};
    // Its presence is the signal: none is left out of the JSON just as for `definition`.
    std::optional<std::string> discarded_at{};
    bool operator==(const ComponentRow&) const = default;
};

// The project's files that the component map places in no component.
struct ScanDriftView {
    std::vector<std::string> files{};
    std::vector<std::string> components{};
    std::string note{};
    bool operator==(const ScanDriftView&) const = default;
};

} // namespace tavix::studio::records

namespace tavix::json {

template <> struct Record<studio::records::Operation> {
    using T = studio::records::Operation;
    static constexpr std::string_view name = "Operation";
    static constexpr auto fields =
        entries(field<&T::id>("id"), field<&T::signature>("signature"), field<&T::kind>("kind"));
};

template <> struct Record<studio::records::Threat> {
    using T = studio::records::Threat;
    static constexpr std::string_view name = "Threat";
    static constexpr auto fields = entries(field<&T::id>("id"), field<&T::phrase>("phrase"));
};

// The first two members must be present even when there is nothing to tell, as [] and false.
template <> struct Record<studio::records::CoverageOutdated> {
    using T = studio::records::CoverageOutdated;
    static constexpr std::string_view name = "CoverageOutdated";
    static constexpr auto fields = entries(field<&T::changed_tests>("changedTests"), field<&T::spec_moved>("specMoved"),
                                           field<&T::unkeyed_transitions>("unkeyedTransitions", Absent::Default));
};

template <> struct Record<studio::records::ComponentRow> {
    using T = studio::records::ComponentRow;
    static constexpr std::string_view name = "ComponentRow";
    // Key, name, description and role are required; the other members fall back to their defaults
    // when absent. A row with just those four thus reads as score 0, empty lists, false flags and
    // origin "scan". `Absent` governs reading and `Write` governs writing, so a member can be
    // optional on the way in and still be written each time.
    static constexpr auto fields = entries(
        field<&T::key>("key"), field<&T::name>("name"), field<&T::description>("description"), field<&T::role>("role"),
        field<&T::state>("state", Absent::Default), field<&T::score>("score", Absent::Default),
        field<&T::operations>("operations", Absent::Default),
        field<&T::headline_properties>("headlineProperties", Absent::Default),
        field<&T::adversary_surface>("adversarySurface", Absent::Default),
        field<&T::spec_hints>("specHints", Absent::Default), field<&T::dependencies>("dependencies", Absent::Default),
        field<&T::paths>("paths", Absent::Default), field<&T::test_paths>("testPaths", Absent::Default),
        field<&T::model_outdated>("modelOutdated", Absent::Default),
        field<&T::model_incomplete>("modelIncomplete", Absent::Default),
        field<&T::intent_extracted>("intentExtracted", Absent::Default),
        // Always written, null when the row has none.
        field<&T::coverage_outdated>("coverageOutdated", Absent::Default),
        field<&T::proofs_due>("proofsDue", Absent::Default), field<&T::triage_due>("triageDue", Absent::Default),
        field<&T::fixing_due>("fixingDue", Absent::Default), field<&T::origin>("origin", Absent::Default),
        field<&T::definition>("definition", Absent::Default, Write::SkipNone),
        field<&T::discarded_at>("discardedAt", Absent::Default, Write::SkipNone));
};

template <> struct Record<studio::records::ScanDriftView> {
    using T = studio::records::ScanDriftView;
    static constexpr std::string_view name = "ScanDriftView";
    // No entry has a default, so a project without drift still sends both lists as [] and a note.
    static constexpr auto fields =
        entries(field<&T::files>("files"), field<&T::components>("components"), field<&T::note>("note"));
};

} // namespace tavix::json
