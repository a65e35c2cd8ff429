#pragma once
// The behaviour comparison's request record and its answer: the divergence classes, the
// state counts and the invariant impact, framed as {"type":"done","result":...} or
// {"type":"fatal","message":...}. Every key in a fixed order; values in KTF form.
#include "common/json/codec.hpp"
#include "engine/io/parsed_tavix.hpp"
#include "engine/ktf/value.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tavix::engine::io {

struct DiffInput {
    ParsedTavix old_parsed;
    ParsedTavix new_parsed;
    std::string old_source; // carried, not compared
    std::string new_source;
    std::size_t max_depth = 0;
    std::vector<std::string> invariant_names;
};

// A nondeterministic pick of a step: its binding name and the value it chose.
using DiffPick = std::pair<std::string, ktf::value::Value>;

struct DiffStep {
    std::string action;
    std::vector<DiffPick> picks; // ascending by name
};

struct ChangedVar {
    std::string name;
    ktf::value::Value old_value;
    ktf::value::Value new_value;
};

struct VarInfo {
    std::string name;
    ktf::value::Value value;
};

// The five kinds of difference.
struct PicksDivergence {
    std::vector<DiffStep> prefix;
    DiffStep old_step;
    DiffStep new_step;
};
struct StateDivergence {
    std::vector<DiffStep> prefix;
    DiffStep action;
    std::vector<ChangedVar> changed;
};
struct RemovedDivergence {
    std::vector<DiffStep> prefix;
    DiffStep old_step;
};
struct AddedDivergence {
    std::vector<DiffStep> prefix;
    DiffStep new_step;
};
struct VariablesDivergence {
    std::vector<VarInfo> added;
    std::vector<VarInfo> removed;
};
using Divergence =
    std::variant<PicksDivergence, StateDivergence, RemovedDivergence, AddedDivergence, VariablesDivergence>;

// The text divergences are grouped by.
std::string signature(const Divergence& d);
// The length of its prefix; 0 for a "variables" divergence.
std::size_t prefix_length(const Divergence& d);

struct DivergenceClass {
    Divergence example;
    std::uint64_t count = 0;
};

struct InvariantImpact {
    std::string name;
    std::uint64_t old_violations = 0;
    std::uint64_t new_violations = 0;
};

struct DiffResult {
    std::vector<DivergenceClass> classes;
    std::uint64_t old_states = 0;
    std::uint64_t new_states = 0;
    std::uint64_t divergences = 0;
    std::vector<InvariantImpact> invariant_impact;
    std::uint64_t max_depth = 0;
};

// The command's whole answer: the result, or the display text of the failure.
struct DiffOutput {
    std::variant<DiffResult, std::string> outcome;
};

// {"type":"done","result":{...}} or {"type":"fatal","message":"..."}, compact, no line end.
std::string diff_output_json(const DiffOutput& output);
// {"type":"done","result":{...}}, compact, no line end.
std::string diff_done_json(const DiffResult& result);
// {"type":"fatal","message":"..."}, compact, no line end.
std::string diff_fatal_json(const std::string& message);

} // namespace tavix::engine::io

namespace tavix::json {

template <> struct Record<engine::io::DiffInput> {
    using T = engine::io::DiffInput;
    static constexpr std::string_view name = "DiffInput";
    static constexpr auto fields =
        entries(field<&T::old_parsed>("old_parsed", Absent::Required, Write::Never),
                field<&T::new_parsed>("new_parsed", Absent::Required, Write::Never),
                field<&T::old_source>("old_source", Absent::Required, Write::Never),
                field<&T::new_source>("new_source", Absent::Required, Write::Never),
                field<&T::max_depth>("max_depth", Absent::Required, Write::Never),
                field<&T::invariant_names>("invariant_names", Absent::Default, Write::Never));
};

} // namespace tavix::json
