#pragma once
// One state of a trace document: its metadata and its value (for the engine's own traces a
// record from state variable to value).
#include "engine/ktf/value.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tavix::engine::ktf::state {

struct Meta {
    // The state's position in its trace, counted from 0.
    std::optional<std::uint64_t> index;
    // Further members, by the bytes of their names ("diagnostics" from the engine).
    std::map<std::string, std::string> extra;

    friend bool operator==(const Meta&, const Meta&) = default;
};

struct State {
    Meta meta;
    value::Value value = ktf::value::Value::record({});

    friend bool operator==(const State&, const State&) = default;
};

} // namespace tavix::engine::ktf::state
