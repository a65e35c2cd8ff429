#pragma once
// The state graph of one specification as the behaviour comparison sees it: every state the
// init and step actions reach within a depth bound, identified by its variables' short names
// (the part after the last "::") and values, and every recorded step labelled by its action
// and its nondeterministic picks.
#include "engine/checker/error.hpp"
#include "engine/io/diff_records.hpp"
#include "engine/io/parsed_tavix.hpp"
#include "engine/runtime/value.hpp"

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tavix::engine::diff {

// At most this many distinct states are explored per specification: each is held whole.
inline constexpr std::size_t kMaxStates = 200'000;

// (short name, value) per variable, sorted by short name (stably).
struct StateKey {
    std::vector<std::pair<std::string, runtime::Value>> pairs;
    friend bool operator==(const StateKey& a, const StateKey& b);
};

struct StateKeyHash {
    std::size_t operator()(const StateKey& key) const;
};

struct Edge {
    std::string action;
    std::vector<io::DiffPick> picks; // ascending by name
    StateKey target;
};

using EdgeMap = std::map<std::string, Edge>; // by label, in byte order

struct Lts {
    std::unordered_map<StateKey, EdgeMap, StateKeyHash> edges;
    std::unordered_map<StateKey, runtime::Value, StateKeyHash> states;
    std::unordered_set<StateKey, StateKeyHash> expanded;
    EdgeMap init;
};

std::string_view short_name(std::string_view name);
// Panics "Expected record" for a value that is not a record.
StateKey state_key(const runtime::Value& state);
std::map<std::string, runtime::Value> state_map(const runtime::Value& state);
StateKey project(const StateKey& key, const std::set<std::string>& names);
std::string label_key(std::string_view action, const std::vector<io::DiffPick>& picks);
std::set<std::string> var_names(const std::unordered_map<StateKey, runtime::Value, StateKeyHash>& states);

// A depth-first search from the initial states, alone on the calling thread. Errors: the
// specification's compile and evaluation errors, a panic as "TAVIX500", and "TVX512" when
// more than `max_states` distinct states would be explored (kMaxStates but in tests).
[[nodiscard]] checker::Outcome<Lts> explore(io::ParsedTavix parsed, std::size_t max_depth,
                                            std::size_t max_states = kMaxStates);

} // namespace tavix::engine::diff
