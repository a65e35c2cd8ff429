#pragma once
// Trace values (KTF): the form in which every value leaves or enters the engine. Ten variants,
// each owning its whole payload: nothing is shared, so a value may be handed to another thread.
//
// Sets, maps and records are sorted containers (sets and maps by the value order, records by
// the bytes of the field names), so equal values always give the same JSON text. Nesting is not
// limited: comparing, copying and releasing walk the value with a heap stack, never deeper on
// the call stack.
#include "engine/ktf/bigint.hpp"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tavix::engine::ktf::value {

// The variants in their order: the writer selects the encoding by it, and values of different
// variants order by it (the enumerator is the rank).
enum class Kind : std::uint8_t {
    Bool = 0,
    Number = 1,
    String = 2,
    BigInt = 3,
    List = 4,
    Tuple = 5,
    Set = 6,
    Map = 7,
    Record = 8,
    Unserializable = 9,
};

inline constexpr std::size_t kKindCount = 10;

constexpr std::uint8_t rank(Kind k) noexcept {
    return static_cast<std::uint8_t>(k);
}
std::string_view kind_name(Kind k) noexcept;

class Value;

struct Tuple {
    std::vector<Value> elements;
};

// A text standing for a value that has no other trace form (the infinite sets).
struct Unserializable {
    std::string text;
};

// Ascending by the value order, no two equal elements.
class Set {
public:
    Set() = default;
    // Sorts and keeps one of each run of equal values.
    static Set of(std::vector<Value> values);

    // Adds v unless an equal element is present; true when it was added.
    bool insert(Value v);
    bool contains(const Value& v) const;

    std::size_t size() const noexcept;
    bool empty() const noexcept;
    const std::vector<Value>& elements() const noexcept { return elements_; }
    std::vector<Value>::const_iterator begin() const noexcept;
    std::vector<Value>::const_iterator end() const noexcept;
    std::vector<Value> take() &&;

private:
    friend class Value;
    std::vector<Value> elements_;
};

// Ascending by key in the value order, no two equal keys.
class Map {
public:
    using Entry = std::pair<Value, Value>;
    // Which entry of a run of equal keys stays.
    enum class Keep { First, Last };

    Map() = default;
    // A stable sort by key, then one entry per key.
    static Map of(std::vector<Entry> entries, Keep keep = Keep::Last);

    void insert_or_assign(Value key, Value value);
    const Value* find(const Value& key) const;

    std::size_t size() const noexcept;
    bool empty() const noexcept;
    const std::vector<Entry>& entries() const noexcept { return entries_; }
    std::vector<Entry>::const_iterator begin() const noexcept;
    std::vector<Entry>::const_iterator end() const noexcept;
    std::vector<Entry> take() &&;

private:
    friend class Value;
    std::vector<Entry> entries_;
};

// Fields ascending by the bytes of their names (a prefix first, upper-case ASCII before
// lower-case), no two equal names.
class Record {
public:
    using Field = std::pair<std::string, Value>;

    Record() = default;
    // A stable sort by name; of a repeated name the later value stays.
    static Record of(std::vector<Field> fields);

    void insert_or_assign(std::string name, Value value);
    const Value* find(std::string_view name) const;

    std::size_t size() const noexcept;
    bool empty() const noexcept;
    const std::vector<Field>& fields() const noexcept { return fields_; }
    std::vector<Field>::const_iterator begin() const noexcept;
    std::vector<Field>::const_iterator end() const noexcept;
    std::vector<Field> take() &&;

private:
    friend class Value;
    std::vector<Field> fields_;
};

class Value {
public:
    // Alternatives in Kind order.
    using Storage = std::variant<bool, std::int64_t, std::string, BigInt, std::vector<Value>, Tuple, Set, Map, Record,
                                 Unserializable>;

    // Bool false; also what a moved-from container leaves behind is an empty container.
    Value() noexcept : storage_(false) {}
    // A deep copy: shares nothing with `other`.
    Value(const Value& other);
    Value(Value&& other) noexcept = default;
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept = default;
    ~Value() {
        if (is_nonempty_container()) release_nested();
    }

    static Value boolean(bool b) { return Value(Storage(std::in_place_index<0>, b)); }
    static Value number(std::int64_t n) { return Value(Storage(std::in_place_index<1>, n)); }
    static Value string(std::string s) { return Value(Storage(std::in_place_index<2>, std::move(s))); }
    static Value bigint(BigInt b) { return Value(Storage(std::in_place_index<3>, std::move(b))); }
    static Value list(std::vector<Value> elements) {
        return Value(Storage(std::in_place_index<4>, std::move(elements)));
    }
    static Value tuple(std::vector<Value> elements) {
        return Value(Storage(std::in_place_index<5>, Tuple{std::move(elements)}));
    }
    static Value set(Set s) { return Value(Storage(std::in_place_index<6>, std::move(s))); }
    static Value map(Map m) { return Value(Storage(std::in_place_index<7>, std::move(m))); }
    static Value record(Record r) { return Value(Storage(std::in_place_index<8>, std::move(r))); }
    static Value unserializable(std::string text) {
        return Value(Storage(std::in_place_index<9>, Unserializable{std::move(text)}));
    }

    Kind kind() const noexcept { return static_cast<Kind>(storage_.index()); }
    bool is(Kind k) const noexcept { return kind() == k; }

    // Payloads; a wrong kind is an internal fault (checked).
    bool as_bool() const { return get<0>(); }
    std::int64_t as_number() const { return get<1>(); }
    const std::string& as_string() const { return get<2>(); }
    const BigInt& as_bigint() const { return get<3>(); }
    const std::vector<Value>& as_list() const { return get<4>(); }
    const Tuple& as_tuple() const { return get<5>(); }
    const Set& as_set() const { return get<6>(); }
    const Map& as_map() const { return get<7>(); }
    const Record& as_record() const { return get<8>(); }
    const Unserializable& as_unserializable() const { return get<9>(); }

    const Storage& storage() const noexcept { return storage_; }
    Storage& storage() noexcept { return storage_; }

    // Elements of a List, Tuple or Set, entries of a Map, fields of a Record; 0 otherwise.
    std::size_t container_size() const noexcept;

    // The one equality and total order of trace values.
    friend bool operator==(const Value& a, const Value& b) noexcept;
    friend std::strong_ordering operator<=>(const Value& a, const Value& b) noexcept;

private:
    explicit Value(Storage s) noexcept : storage_(std::move(s)) {}

    template <std::size_t I> const std::variant_alternative_t<I, Storage>& get() const {
        const auto* p = std::get_if<I>(&storage_);
        if (p == nullptr) [[unlikely]]
            wrong_kind(static_cast<Kind>(I));
        return *p;
    }
    [[noreturn]] void wrong_kind(Kind wanted) const;

    bool is_nonempty_container() const noexcept {
        const std::size_t i = storage_.index();
        return i >= 4 && i <= 8 && container_size() != 0;
    }
    void release_nested() noexcept;
    template <typename F> void for_each_child(F&& f);
    static void copy_into(const Value& from, Value& to);

    Storage storage_;
};

// Members that need the element type complete (clang instantiates them at once).
inline std::size_t Set::size() const noexcept {
    return elements_.size();
}
inline bool Set::empty() const noexcept {
    return elements_.empty();
}
inline std::vector<Value>::const_iterator Set::begin() const noexcept {
    return elements_.begin();
}
inline std::vector<Value>::const_iterator Set::end() const noexcept {
    return elements_.end();
}
inline std::vector<Value> Set::take() && {
    return std::move(elements_);
}
inline std::size_t Map::size() const noexcept {
    return entries_.size();
}
inline bool Map::empty() const noexcept {
    return entries_.empty();
}
inline std::vector<Map::Entry>::const_iterator Map::begin() const noexcept {
    return entries_.begin();
}
inline std::vector<Map::Entry>::const_iterator Map::end() const noexcept {
    return entries_.end();
}
inline std::vector<Map::Entry> Map::take() && {
    return std::move(entries_);
}
inline std::size_t Record::size() const noexcept {
    return fields_.size();
}
inline bool Record::empty() const noexcept {
    return fields_.empty();
}
inline std::vector<Record::Field>::const_iterator Record::begin() const noexcept {
    return fields_.begin();
}
inline std::vector<Record::Field>::const_iterator Record::end() const noexcept {
    return fields_.end();
}
inline std::vector<Record::Field> Record::take() && {
    return std::move(fields_);
}

inline std::size_t Value::container_size() const noexcept {
    switch (storage_.index()) {
    case 4:
        return std::get_if<4>(&storage_)->size();
    case 5:
        return std::get_if<5>(&storage_)->elements.size();
    case 6:
        return std::get_if<6>(&storage_)->size();
    case 7:
        return std::get_if<7>(&storage_)->size();
    case 8:
        return std::get_if<8>(&storage_)->size();
    default:
        return 0;
    }
}

// Only the order's answer to "less than?": it is total, so never unordered.
inline std::partial_ordering partial_compare(const Value& a, const Value& b) noexcept {
    return a <=> b;
}

} // namespace tavix::engine::ktf::value
