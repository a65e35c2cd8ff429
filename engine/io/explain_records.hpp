#pragma once
// What the explain command exchanges with the outside: the budget read from its request and
// the explanation it writes, one node tree per state of the trace over one shared value table.
#include "common/expected.hpp"
#include "common/json/codec.hpp"
#include "engine/ir/ir_id.hpp"
#include "engine/ktf/output.hpp"
#include "engine/ktf/value.hpp"
#include "engine/ktf/value_codec.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::engine::io {

// Limits of one explanation walk.
struct ExplainBudget {
    // Elements of a collection stepped through for an operator that takes a function; the
    // rest are only counted (a node's "more").
    std::size_t elements = 1000;
    // Runs kept per node.
    std::size_t runs = 32;
    // Nodes after which the bodies of further runs are no longer explained.
    std::size_t nodes = 5000;

    friend bool operator==(const ExplainBudget&, const ExplainBudget&) = default;
};

struct Run;

// The explanation of one expression at one state. Positions ("v", a run's "b") index the
// explanation's value table.
struct Node {
    ir::IrId id = 0;
    std::optional<std::uint64_t> v;
    std::optional<std::string> e;
    bool skip = false; // not evaluated: the node and its children only outline the expression
    std::optional<std::string> op;
    std::vector<Node> c;
    std::optional<ir::IrId> def;
    std::vector<ir::IrId> params;
    std::vector<Run> runs;
    std::uint64_t more = 0;

    friend bool operator==(const Node&, const Node&);
};

// One evaluation of a definition's body or of an operator's function argument.
struct Run {
    std::vector<std::optional<std::uint64_t>> b; // per parameter; none: the value has no position
    std::optional<std::uint64_t> v;
    std::optional<std::string> e;
    std::optional<Node> n; // absent once the budget's node limit is reached

    friend bool operator==(const Run&, const Run&) = default;
};

inline bool operator==(const Node& a, const Node& b) {
    return a.id == b.id && a.v == b.v && a.e == b.e && a.skip == b.skip && a.op == b.op && a.c == b.c &&
           a.def == b.def && a.params == b.params && a.runs == b.runs && a.more == b.more;
}

struct Explanation {
    std::vector<ktf::value::Value> values;
    std::vector<Node> states;

    friend bool operator==(const Explanation&, const Explanation&) = default;
};

// Compact text, members in their order, each only where it has something to say.
std::string node_text(const Node& node);
std::string run_text(const Run& run);

// ,"key":[node,...] (without the comma when `first`); the caller names the list ("c",
// "states").
void append_nodes_member(std::string& out, std::string_view key, const std::vector<Node>& nodes, bool first);

// {"values":[...],"states":[...]}, compact, one piece per value and per state node. The
// error is the output's.
[[nodiscard]] Status write_explanation(const Explanation& explanation, ktf::Output& out);

} // namespace tavix::engine::io

namespace tavix::json {

// The budget reads its limits as pointer-size integers ("expected usize").
template <> struct Codec<engine::io::ExplainBudget> {
    [[nodiscard]] static Step read(TextSource& s, engine::io::ExplainBudget& out);
    [[nodiscard]] static Step read(ContentSource& s, engine::io::ExplainBudget& out);
    [[nodiscard]] static Step read(ValueSource& s, engine::io::ExplainBudget& out);
    [[nodiscard]] static Status write(const engine::io::ExplainBudget& v, Json& out);
};

template <> struct Record<engine::io::Node> {
    using T = engine::io::Node;
    static constexpr std::string_view name = "Node";
    static constexpr auto fields = entries(
        field<&T::id>("id"), field<&T::v>("v", Absent::Default, Write::SkipNone),
        field<&T::e>("e", Absent::Default, Write::SkipNone), field<&T::skip>("skip", Absent::Default, Write::SkipEmpty),
        field<&T::op>("op", Absent::Default, Write::SkipNone), field<&T::c>("c", Absent::Default, Write::SkipEmpty),
        field<&T::def>("def", Absent::Default, Write::SkipNone),
        field<&T::params>("params", Absent::Default, Write::SkipEmpty),
        field<&T::runs>("runs", Absent::Default, Write::SkipEmpty),
        field<&T::more>("more", Absent::Default, Write::SkipDefault));
};

template <> struct Record<engine::io::Run> {
    using T = engine::io::Run;
    static constexpr std::string_view name = "Run";
    static constexpr auto fields = entries(field<&T::b>("b"), field<&T::v>("v", Absent::Default, Write::SkipNone),
                                           field<&T::e>("e", Absent::Default, Write::SkipNone),
                                           field<&T::n>("n", Absent::Default, Write::SkipNone));
};

template <> struct Record<engine::io::Explanation> {
    using T = engine::io::Explanation;
    static constexpr std::string_view name = "Explanation";
    static constexpr auto fields = entries(field<&T::values>("values"), field<&T::states>("states"));
};

} // namespace tavix::json
