/*
 * Fills the specification record from a text, content or value source and gathers guard branch ids
 * from its rules. The three readers share the field table below through read_record.
 */
#include "engine/io/parsed_tavix.hpp"

namespace tavix::json {

using engine::io::ParsedTavix;

// The four members marked Absent::Default may be missing from the input and then stay empty; the
// other five must be present.
template <> struct Record<ParsedTavix> {
    using T = ParsedTavix;
    static constexpr std::string_view name = "ParsedTavix";
    static constexpr auto fields = entries(
        field<&T::init>("init"), field<&T::step>("step"), field<&T::invariants>("invariants"),
        field<&T::observations>("observations"), field<&T::state_constraints>("state_constraints", Absent::Default),
        field<&T::symmetry>("symmetry", Absent::Default),
        field<&T::action_observations>("action_observations", Absent::Default),
        field<&T::transition_rules>("transition_rules", Absent::Default), field<&T::table>("table"));
};

namespace {
constexpr std::string_view kExpecting = "struct ParsedTavix";
}

Step Codec<ParsedTavix>::read(TextSource& s, ParsedTavix& out) {
    return read_record(s, out, kExpecting);
}
Step Codec<ParsedTavix>::read(ContentSource& s, ParsedTavix& out) {
    return read_record(s, out, kExpecting);
}
Step Codec<ParsedTavix>::read(ValueSource& s, ParsedTavix& out) {
    return read_record(s, out, kExpecting);
}

} // namespace tavix::json

namespace tavix::engine::io {

// The set merges repeats across rules: branch ids [4, 7] and [7, 9] give {4, 7, 9}.
std::unordered_set<ir::IrId, ir::IdHash> ParsedTavix::guard_branch_ids() const {
    std::unordered_set<ir::IrId, ir::IdHash> ids;
    for (const auto& rule : transition_rules)
        for (std::int64_t id : rule.branch_ids) ids.insert(static_cast<ir::IrId>(id));
    return ids;
}

} // namespace tavix::engine::io
