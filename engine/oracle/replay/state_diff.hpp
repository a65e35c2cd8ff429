#pragma once
// The dotted paths at which two states (records of variables, in trace form) differ: variable
// names, and below them record fields and map keys joined by ".". Only records and maps are
// descended into; any other difference names the path itself. Keys are not escaped.
#include "engine/ktf/value.hpp"

#include <set>
#include <string>

namespace tavix::engine::oracle::replay {

// Adds to `paths` every path below `prefix` at which the two values differ; a difference at
// the top (empty prefix) between values that are not both records or maps adds nothing.
void collect_diff_paths(const std::string& prefix, const ktf::value::Value& old_value,
                        const ktf::value::Value& new_value, std::set<std::string>& paths);

// The key text of a map key: booleans, integers and strings as they read; any other value as
// its compact trace text.
std::string value_key(const ktf::value::Value& key);

} // namespace tavix::engine::oracle::replay
