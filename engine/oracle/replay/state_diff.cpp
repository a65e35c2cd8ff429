/*
 * Compares two values recursively and gathers the text paths at which they differ.
 * collect_diff_paths settles equality and kind; for two records or two maps it builds text-keyed
 * tables of both sides and passes them to diff_keyed. That walk calls back into collect_diff_paths
 * for keys on both sides, so the path grows by one segment per level. The tables hold pointers
 * into the compared values, which must outlive the walk.
 */
#include "engine/oracle/replay/state_diff.hpp"

#include "engine/ktf/writer.hpp"

#include <map>
#include <string_view>

namespace tavix::engine::oracle::replay {

using ktf::value::Kind;
using KtfValue = ktf::value::Value;

// Texts of different kinds can coincide: the number 1 and the string "1" both give 1.
std::string value_key(const KtfValue& key) {
    switch (key.kind()) {
    case Kind::Bool:
        return key.as_bool() ? "true" : "false";
    case Kind::Number:
        return std::to_string(key.as_number());
    case Kind::String:
        return key.as_string();
    case Kind::BigInt:
        return key.as_bigint().decimal();
    default:
        return ktf::to_compact_text(key);
    }
}

namespace {

std::string child_path(const std::string& prefix, std::string_view key) {
    if (prefix.empty()) return std::string(key);
    std::string path = prefix;
    path += '.';
    path += key;
    return path;
}

// Both sides keyed by text, in byte order; the walk visits each key once.
void diff_keyed(const std::string& prefix, const std::map<std::string, const KtfValue*>& old_side,
                const std::map<std::string, const KtfValue*>& new_side, std::set<std::string>& paths) {
    // A merge of two sorted tables: with old keys a, c and new keys b, c, it adds a and b whole,
    // without descending, and compares only c.
    auto o = old_side.begin();
    auto n = new_side.begin();
    while (o != old_side.end() || n != new_side.end()) {
        if (n == new_side.end() || (o != old_side.end() && o->first < n->first)) {
            paths.insert(child_path(prefix, o->first));
            ++o;
        } else if (o == old_side.end() || n->first < o->first) {
            paths.insert(child_path(prefix, n->first));
            ++n;
        } else {
            collect_diff_paths(child_path(prefix, o->first), *o->second, *n->second, paths);
            ++o;
            ++n;
        }
    }
}

std::map<std::string, const KtfValue*> record_table(const KtfValue& v) {
    std::map<std::string, const KtfValue*> table;
    for (const auto& [name, field] : v.as_record()) table[name] = &field;
    return table;
}

// Of two keys with one key text, the later in the map's key order stays.
std::map<std::string, const KtfValue*> map_table(const KtfValue& v) {
    std::map<std::string, const KtfValue*> table;
    for (const auto& [key, entry] : v.as_map()) table[value_key(key)] = &entry;
    return table;
}

} // namespace

void collect_diff_paths(const std::string& prefix, const KtfValue& old_value, const KtfValue& new_value,
                        std::set<std::string>& paths) {
    // Equal subtrees end here, so {x: {p: 1, q: 2}} against {x: {p: 1, q: 3}} adds just x.q.
    if (old_value == new_value) return;
    if (old_value.is(Kind::Record) && new_value.is(Kind::Record)) {
        diff_keyed(prefix, record_table(old_value), record_table(new_value), paths);
        return;
    }
    if (old_value.is(Kind::Map) && new_value.is(Kind::Map)) {
        diff_keyed(prefix, map_table(old_value), map_table(new_value), paths);
        return;
    }
    if (!prefix.empty()) paths.insert(prefix);
}

} // namespace tavix::engine::oracle::replay
