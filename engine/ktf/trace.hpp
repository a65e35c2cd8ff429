#pragma once
// A KTF trace document: metadata, the names of parameters and state variables, an optional
// loop index and the states, first state first.
#include "engine/ktf/state.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavix::engine::ktf::trace {

struct Meta {
    std::optional<std::string> format;
    std::optional<std::string> format_description; // "format-description"
    std::optional<std::string> source;
    std::optional<std::string> description;
    std::map<std::string, std::string> var_types; // "varTypes"
    // Creation time in milliseconds since the Unix epoch.
    std::optional<std::uint64_t> timestamp;
    // Further members ("status", "pending_diagnostics", and what callers add), by name.
    std::map<std::string, std::string> extra;

    friend bool operator==(const Meta&, const Meta&) = default;
};

struct Trace {
    Meta meta;
    std::vector<std::string> params;
    std::vector<std::string> vars;
    std::optional<std::uint64_t> loop;
    std::vector<state::State> states;

    friend bool operator==(const Trace&, const Trace&) = default;
};

} // namespace tavix::engine::ktf::trace
