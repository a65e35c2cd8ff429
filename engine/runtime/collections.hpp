#pragma once
// The persistent collections of values: ValueSet (Set), ValueMap (Map) and RecordMap (Record),
// all hash tries in set order (hamt.hpp). Copies share structure; every change leaves other
// copies as they were.
#include "engine/runtime/hamt.hpp"
#include "engine/runtime/hashing.hpp"
#include "engine/runtime/value.hpp"
#include <string_view>

namespace tavix::engine::runtime {

// The order that keeps keys with equal 64-bit hashes canonical (values: the total order).
bool canonical_less(const Value& a, const Value& b);

namespace detail {

// Two map keys of different words, as `==` compares them; with `word_run_keys`, two tuples (or
// two lists) of one leaf each by their words first.
bool other_keys_equal(const Value& a, const Value& b);

// The entry of a tuple or list key (looked at already) that is one leaf of inline words, a key
// `Value::normalize` leaves as it is; null for another key or a missing one.
const Value* inline_words_entry(const ValueMap& m, const Value& key);

struct SetTraits {
    struct Entry {
        std::uint64_t hash;
        Value elem;
    };
    static const Value& key(const Entry& e) noexcept { return e.elem; }
    static bool key_eq(const Value& a, const Value& b) { return a == b; }
    static bool key_less(const Value& a, const Value& b) { return canonical_less(a, b); }
};

struct MapTraits {
    struct Entry {
        std::uint64_t hash;
        Value key;
        Value value;
    };
    static const Value& key(const Entry& e) noexcept { return e.key; }
    // The same word is the same key (a lambda, which cannot be compared, is never a key: it
    // cannot be hashed).
    static bool key_eq(const Value& a, const Value& b) { return a.identical(b) || other_keys_equal(a, b); }
    static bool key_less(const Value& a, const Value& b) { return canonical_less(a, b); }
};

struct RecordTraits {
    struct Entry {
        std::uint64_t hash;
        Name name;
        Value value;
    };
    static const Name& key(const Entry& e) noexcept { return e.name; }
    // A probe is a name or its text.
    static bool key_eq(const Name& a, const Name& b) noexcept { return a == b; }
    static bool key_eq(const Name& a, std::string_view b) noexcept { return a.view() == b; }
    static bool key_less(const Name& a, const Name& b) noexcept { return a.view() < b.view(); }
};

// Iterates a trie's entries as one of their members.
template <typename Trie, typename Projection> class ProjectedIterator {
public:
    using inner = typename Trie::iterator;
    using value_type = std::remove_cvref_t<decltype(Projection{}(*std::declval<inner>()))>;
    using reference = decltype(Projection{}(*std::declval<inner>()));
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::forward_iterator_tag;

    ProjectedIterator() = default;
    explicit ProjectedIterator(inner it) : it_(std::move(it)) {}
    reference operator*() const { return Projection{}(*it_); }
    ProjectedIterator& operator++() {
        ++it_;
        return *this;
    }
    ProjectedIterator operator++(int) {
        ProjectedIterator old = *this;
        ++it_;
        return old;
    }
    friend bool operator==(const ProjectedIterator& a, const ProjectedIterator& b) { return a.it_ == b.it_; }

private:
    inner it_;
};

} // namespace detail

class ValueSet {
    using Trie = hamt::Trie<detail::SetTraits>;
    struct Elem {
        const Value& operator()(const detail::SetTraits::Entry& e) const noexcept { return e.elem; }
    };

public:
    using iterator = detail::ProjectedIterator<Trie, Elem>;
    using const_iterator = iterator;
    // The elements with their collection hashes, in the set order.
    using Entry = detail::SetTraits::Entry; // .hash, .elem
    using entry_iterator = Trie::iterator;

    ValueSet() noexcept = default;
    static ValueSet of(std::vector<Value> elements);

    std::size_t size() const noexcept { return trie_.size(); }
    bool empty() const noexcept { return trie_.empty(); }

    // Membership by hash, then equality: an element is found only in the form it was stored in.
    const Value* find(const Value& v) const;
    bool contains(const Value& v) const { return find(v) != nullptr; }
    // The same, for v whose collection hash is `hash`.
    const Value* find(std::uint64_t hash, const Value& v) const {
        const Entry* e = trie_.find(hash, v);
        return e ? &e->elem : nullptr;
    }
    // Adds v; an equal element already present is replaced in its place. True when new.
    bool insert(Value v);
    bool erase(const Value& v);
    // The entry whose element is v's very word (the same cell, or the same inline value), for
    // a set of at most `kScannedBySameWord` elements: found by comparing words, without
    // hashing v. Nothing for a larger set or where no element is that word (an equal element
    // stored in another cell is not looked for).
    static constexpr std::size_t kScannedBySameWord = 32;
    const Entry* find_same(const Value& v) const {
        if (trie_.size() > kScannedBySameWord) return nullptr;
        return trie_.find_if([w = v.word()](const Entry& e) { return e.elem.word() == w; });
    }
    // The same, for an entry of another set (its hash is the element's collection hash).
    bool insert(const Entry& e) { return trie_.insert(e); }
    bool erase(const Entry& e) { return trie_.erase(e.hash, e.elem); }
    // Takes out v, whose collection hash is `hash`.
    bool erase(std::uint64_t hash, const Value& v) { return trie_.erase(hash, v); }
    // Takes out the entry `find_same` gave, without looking its element up again. False,
    // changing nothing, where the entry is in a sub-trie or is the only one: erase it by its
    // element then.
    bool erase_found(const Entry* e) { return trie_.erase_root_entry(e); }
    // The element at a position of the set order.
    const Value& at(std::size_t position) const { return trie_.at(position).elem; }

    iterator begin() const { return iterator(trie_.begin()); }
    iterator end() const { return iterator(trie_.end()); }
    // f(element) for each element in set order; cheaper than iterating.
    template <typename F> void for_each(F&& f) const {
        trie_.for_each([&f](const detail::SetTraits::Entry& e) { f(e.elem); });
    }
    // f(first, last) for each run of entries [first, last) that follow one another in set
    // order, the whole set in few runs: a walk that keeps its own state in registers.
    template <typename F> void for_each_run(F&& f) const { trie_.for_each_run(f); }
    // The whole set as one run where it has no sub-tries (see Trie::single_run).
    bool single_run(const Entry*& first, const Entry*& last) const noexcept { return trie_.single_run(first, last); }
    entry_iterator entries_begin() const { return trie_.begin(); }
    entry_iterator entries_end() const { return trie_.end(); }

    // Every element of this set is an element of the other.
    bool is_subset_of(const ValueSet& other) const;
    friend bool operator==(const ValueSet& a, const ValueSet& b);
    bool shares_structure_with(const ValueSet& other) const noexcept { return trie_.same_root(other.trie_); }

private:
    Trie trie_;
};

class ValueMap {
    using Trie = hamt::Trie<detail::MapTraits>;

public:
    using Entry = detail::MapTraits::Entry; // .key, .value
    using iterator = Trie::iterator;
    using const_iterator = iterator;

    ValueMap() noexcept = default;
    static ValueMap of(std::vector<std::pair<Value, Value>> entries);

    std::size_t size() const noexcept { return trie_.size(); }
    bool empty() const noexcept { return trie_.empty(); }

    const Value* find(const Value& key) const;
    // `find` of a key whose `value_hash` is given.
    const Value* find_hashed(const Value& key, std::uint64_t hash) const {
        const auto* e = trie_.find(collection_hash(hash), key);
        return e ? &e->value : nullptr;
    }
    bool contains(const Value& key) const { return find(key) != nullptr; }
    // Sets the key's value; an equal key already present keeps its place. True when new.
    bool insert(Value key, Value value);
    bool erase(const Value& key);
    const Entry& at(std::size_t position) const { return trie_.at(position); }

    iterator begin() const { return trie_.begin(); }
    iterator end() const { return trie_.end(); }
    // f(entry) for each entry in iteration order; cheaper than iterating.
    template <typename F> void for_each(F&& f) const { trie_.for_each(f); }
    // f(position, entry, other's entry) for the entries at each position of both iteration
    // orders outside what the two maps share; false where their shapes differ (so do their
    // keys) or f returns false. Keys at one position may still differ: f compares them.
    template <typename F> bool zip(const ValueMap& other, F&& f) const { return Trie::zip(trie_, other.trie_, f); }

    friend bool operator==(const ValueMap& a, const ValueMap& b);
    bool shares_structure_with(const ValueMap& other) const noexcept { return trie_.same_root(other.trie_); }

private:
    Trie trie_;
};

class RecordMap {
    using Trie = hamt::Trie<detail::RecordTraits>;

public:
    using Entry = detail::RecordTraits::Entry; // .name, .value
    using iterator = Trie::iterator;
    using const_iterator = iterator;

    RecordMap() noexcept = default;
    static RecordMap of(std::vector<std::pair<Name, Value>> fields);

    std::size_t size() const noexcept { return trie_.size(); }
    bool empty() const noexcept { return trie_.empty(); }

    const Value* find(std::string_view name) const {
        const Entry* e = trie_.find(collection_hash(name_hash(name)), name);
        return e ? &e->value : nullptr;
    }
    // The same for a name whose `name_hash` is known (a text value's, or one computed when a
    // specification is compiled).
    const Value* find(const Name& name, std::uint64_t hash) const {
        const Entry* e = trie_.find(collection_hash(hash), name);
        return e ? &e->value : nullptr;
    }
    // Where a reading site last found its field: the layout of the record's top node and the
    // field's place in it. Records of one shape share the layout, so the next record of the
    // site is read at that place after one test of the layout and the name.
    struct FieldSlot {
        std::uint32_t datamap = 0;
        std::uint32_t rank = 0;
    };
    [[gnu::always_inline]] const Value* find(const Name& name, std::uint64_t hash, FieldSlot& slot) const {
        const std::uint64_t h = collection_hash(hash);
        if (const Entry* e = trie_.root_entry(slot.datamap, slot.rank); e != nullptr && e->hash == h && e->name == name)
            return &e->value;
        return find_keeping(name, h, slot);
    }
    bool contains(std::string_view name) const { return find(name) != nullptr; }
    bool insert(Name name, Value value);
    bool insert(Name name, std::uint64_t hash, Value value) {
        return trie_.insert({collection_hash(hash), std::move(name), std::move(value)});
    }
    bool erase(std::string_view name);
    const Entry& at(std::size_t position) const { return trie_.at(position); }

    iterator begin() const { return trie_.begin(); }
    iterator end() const { return trie_.end(); }
    // f(entry) for each field in iteration order; cheaper than iterating.
    template <typename F> void for_each(F&& f) const { trie_.for_each(f); }

    friend bool operator==(const RecordMap& a, const RecordMap& b);
    bool shares_structure_with(const RecordMap& other) const noexcept { return trie_.same_root(other.trie_); }

private:
    [[gnu::noinline]] const Value* find_keeping(const Name& name, std::uint64_t h, FieldSlot& slot) const {
        const Entry* e = trie_.find(h, name);
        if (e == nullptr) return nullptr;
        trie_.root_position(e, slot.datamap, slot.rank);
        return &e->value;
    }

    Trie trie_;
};

} // namespace tavix::engine::runtime
