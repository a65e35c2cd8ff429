/*
 * Reads the explain command's budget from JSON and writes a finished explanation as compact JSON.
 * Reading goes through a private mirror of the budget whose members have their own number codec,
 * so that errors speak of "usize"; the three read overloads share one template. Writing places
 * brackets and commas by hand and sends the value table first, then one text per state's node
 * tree, stopping at the first output error.
 */
#include "engine/io/explain_records.hpp"

#include "engine/ktf/writer.hpp"

namespace tavix::json {

namespace {

// A pointer-size unsigned integer as the budget's members read it.
struct Usize {
    std::size_t value = 0;
};

// The budget as it is read: the same members, each a Usize.
struct BudgetMembers {
    // Used for members the request leaves out. read_budget overwrites the whole target with this
    // struct, so these numbers must stay equal to the defaults of ExplainBudget itself.
    Usize elements{1000};
    Usize runs{32};
    Usize nodes{5000};
};

} // namespace

// The kind the number was parsed as decides: U64 is accepted, I64 is refused as an invalid value
// and F64 as an invalid type, even where the F64 has no fraction.
template <> struct Codec<Usize> {
    static constexpr std::string_view expecting = "usize";
    template <typename S> static Step read(S& s, Usize& out) {
        return s.number(
            [&](const Number& n) -> Step {
                switch (n.kind) {
                case Number::Kind::U64:
                    out.value = static_cast<std::size_t>(n.u);
                    return {};
                case Number::Kind::I64:
                    return std::unexpected(invalid_value(Unexpected::number(n), expecting));
                case Number::Kind::F64:
                    return std::unexpected(invalid_type(Unexpected::number(n), expecting));
                }
                return {};
            },
            expecting);
    }
};
// The codec casts a 64-bit number to std::size_t; on a narrower platform that would silently drop
// the high bits, so the build stops there instead.
static_assert(sizeof(std::size_t) == sizeof(std::uint64_t), "usize is read as 64 bits wide");

template <> struct Record<BudgetMembers> {
    using T = BudgetMembers;
    static constexpr std::string_view name = "ExplainBudget";
    static constexpr auto fields =
        entries(field<&T::elements>("elements", Absent::Default), field<&T::runs>("runs", Absent::Default),
                field<&T::nodes>("nodes", Absent::Default));
};

namespace {

template <typename S> [[nodiscard]] Step read_budget(S& s, engine::io::ExplainBudget& out) {
    BudgetMembers members;
    TAVIX_TRY_VOID(Codec<BudgetMembers>::read(s, members));
    // Assigned only after the whole record was read, so a failed read leaves the target as it was.
    // The values go in by position: all are std::size_t, and a swapped pair would still compile.
    out = {members.elements.value, members.runs.value, members.nodes.value};
    return {};
}

} // namespace

Step Codec<engine::io::ExplainBudget>::read(TextSource& s, engine::io::ExplainBudget& out) {
    return read_budget(s, out);
}
Step Codec<engine::io::ExplainBudget>::read(ContentSource& s, engine::io::ExplainBudget& out) {
    return read_budget(s, out);
}
Step Codec<engine::io::ExplainBudget>::read(ValueSource& s, engine::io::ExplainBudget& out) {
    return read_budget(s, out);
}
Status Codec<engine::io::ExplainBudget>::write(const engine::io::ExplainBudget& v, Json& out) {
    out = Json::object();
    out["elements"] = v.elements;
    out["runs"] = v.runs;
    out["nodes"] = v.nodes;
    return {};
}

} // namespace tavix::json

namespace tavix::engine::io {

// Nodes and runs hold only numbers, texts and lists of them: writing cannot fail.
std::string node_text(const Node& node) {
    return json::to_text_ordered(node).value_or(std::string());
}
std::string run_text(const Run& run) {
    return json::to_text_ordered(run).value_or(std::string());
}

// An empty list still gives "key":[], whereas Node's record skips an empty "c"; a caller that
// wants the same text as node_text must leave out the call itself.
void append_nodes_member(std::string& out, std::string_view key, const std::vector<Node>& nodes, bool first) {
    if (!first) out += ',';
    json::append_quoted(out, key);
    out += ":[";
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (i > 0) out += ',';
        out += node_text(nodes[i]);
    }
    out += ']';
}

// Pieces already written stay in the output when a later write fails, so the text may end in the
// middle. With nothing to list it is {"values":[],"states":[]}.
Status write_explanation(const Explanation& explanation, ktf::Output& out) {
    TAVIX_TRY_VOID(out.write("{\"values\":["));
    for (std::size_t i = 0; i < explanation.values.size(); ++i) {
        if (i > 0) TAVIX_TRY_VOID(out.write(","));
        TAVIX_TRY_VOID(out.write(ktf::to_compact_text(explanation.values[i])));
    }
    TAVIX_TRY_VOID(out.write("],\"states\":["));
    for (std::size_t i = 0; i < explanation.states.size(); ++i) {
        if (i > 0) TAVIX_TRY_VOID(out.write(","));
        TAVIX_TRY_VOID(out.write(node_text(explanation.states[i])));
    }
    return out.write("]}");
}

} // namespace tavix::engine::io
