/*
 * Turns values and names into hash-trie operations for the set, map and record collections. A
 * key's own hash (`value_hash` or `name_hash`) goes through `collection_hash` before it reaches
 * the trie, and insertion, lookup and removal must share that chain or a stored entry would not be
 * found. The tries call back into `canonical_less` to order keys of equal hash, and maps into
 * `other_keys_equal` for keys whose words differ.
 */
#include "engine/runtime/collections.hpp"

#include "engine/runtime/fast_paths.hpp"
#include "engine/runtime/order.hpp"
#include "engine/runtime/vector.hpp"

#include <span>

namespace tavix::engine::runtime {

namespace hamt {
void node_count_overflow() noexcept {
    // The abort keeps a caller from going on with an overflowed count, should the check return.
    TAVIX_CHECK_MSG(false, "collection node count overflow");
    std::abort();
}
} // namespace hamt

bool canonical_less(const Value& a, const Value& b) {
    return OrderedValue::compare(a, b) < 0;
}

namespace detail {

bool other_keys_equal(const Value& a, const Value& b) {
    if (((a.word() | b.word()) & 7) != 0) return a == b;
    const Kind k = a.kind();
    // An empty leaf on either side leaves the decision to the operator below.
    if ((k == Kind::Tuple || k == Kind::List) && b.kind() == k && fast_paths().word_run_keys) {
        const std::span<const Value> la = a.items().leaf();
        const std::span<const Value> lb = b.items().leaf();
        if (!la.empty() && !lb.empty()) {
            if (la.size() != lb.size()) return false;
            std::size_t i = 0;
            while (i < la.size() && la[i].identical(lb[i])) ++i;
            // For <<1, 2, 3>> and <<1, 2, 4>> the scan stops at i = 2, where both words are
            // inline, so the keys differ. Had either been a cell, equal contents could still sit
            // at different addresses, so the operator compares the whole keys.
            if (i == la.size()) return true;
            // Two inline words that differ are different values.
            if (la[i].is_inline() && lb[i].is_inline()) return false;
        }
    }
    return a == b;
}

const Value* inline_words_entry(const ValueMap& m, const Value& key) {
    // (Only integers and Booleans have a hash of their words; a key with an infinite set goes
    // to the operator as every other key.)
    const std::optional<std::uint64_t> h = word_run_hash(key);
    // Null does not tell a missing key from one without a word hash, so it alone does not prove
    // absence.
    return h ? m.find_hashed(key, *h) : nullptr;
}

} // namespace detail

// ValueSet

ValueSet ValueSet::of(std::vector<Value> elements) {
    ValueSet s;
    // Of equal elements, the last one given is the one kept.
    for (Value& v : elements) s.insert(std::move(v));
    return s;
}

const Value* ValueSet::find(const Value& v) const {
    const auto* e = trie_.find(collection_hash(value_hash(v)), v);
    return e ? &e->elem : nullptr;
}

bool ValueSet::insert(Value v) {
    // Hashed in its own statement, before the move below empties `v`.
    const std::uint64_t h = collection_hash(value_hash(v));
    return trie_.insert({h, std::move(v)});
}

bool ValueSet::erase(const Value& v) {
    return trie_.erase(collection_hash(value_hash(v)), v);
}

bool ValueSet::is_subset_of(const ValueSet& other) const {
    if (size() > other.size()) return false;
    if (trie_.same_root(other.trie_)) return true;
    // The stored hashes are reused, so no element is hashed again; an empty set passes without a
    // probe.
    for (const auto& e : trie_)
        if (other.trie_.find(e.hash, e.elem) == nullptr) return false;
    return true;
}

bool operator==(const ValueSet& a, const ValueSet& b) {
    return ValueSet::Trie::equal(a.trie_, b.trie_, [](const auto& x, const auto& y) { return x.elem == y.elem; });
}

// ValueMap

ValueMap ValueMap::of(std::vector<std::pair<Value, Value>> entries) {
    ValueMap m;
    // A repeated key ends with its last value.
    for (auto& [k, v] : entries) m.insert(std::move(k), std::move(v));
    return m;
}

const Value* ValueMap::find(const Value& key) const {
    const auto* e = trie_.find(collection_hash(value_hash(key)), key);
    return e ? &e->value : nullptr;
}

bool ValueMap::insert(Value key, Value value) {
    const std::uint64_t h = collection_hash(value_hash(key));
    return trie_.insert({h, std::move(key), std::move(value)});
}

bool ValueMap::erase(const Value& key) {
    return trie_.erase(collection_hash(value_hash(key)), key);
}

bool operator==(const ValueMap& a, const ValueMap& b) {
    return ValueMap::Trie::equal(a.trie_, b.trie_,
                                 [](const auto& x, const auto& y) { return x.key == y.key && x.value == y.value; });
}

// RecordMap

RecordMap RecordMap::of(std::vector<std::pair<Name, Value>> fields) {
    RecordMap r;
    for (auto& [n, v] : fields) r.insert(std::move(n), std::move(v));
    return r;
}

bool RecordMap::insert(Name name, Value value) {
    // Passed on unmixed: the overload called below applies `collection_hash` itself, and doing it
    // here too would put the field where `find` does not look.
    const std::uint64_t h = name_hash(name.view());
    return insert(std::move(name), h, std::move(value));
}

bool RecordMap::erase(std::string_view name) {
    return trie_.erase(collection_hash(name_hash(name)), name);
}

bool operator==(const RecordMap& a, const RecordMap& b) {
    return RecordMap::Trie::equal(a.trie_, b.trie_,
                                  [](const auto& x, const auto& y) { return x.name == y.name && x.value == y.value; });
}

} // namespace tavix::engine::runtime
