#pragma once
// The lookup table: for the id of every referring expression (a name, or the application of
// an operator the specification defines), the declaration or parameter it refers to. All
// evaluation resolves names through it, so lookups are hash lookups on the id; it also keeps
// the order of the JSON object it was read from.
#include "engine/ir/records.hpp"

#include <tsl/ordered_map.h>

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

namespace tavix::engine::ir {

// Asked of the IR what it cannot answer (an import-like declaration's id): abandons the
// running command, which reports the text; never a crash.
class IrInternalError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// One table entry: a declaration, or a formal parameter of an anonymous operator.
struct LookupDefinition {
    using Variant = std::variant<TavixDeclaration, TavixLambdaParameter>;
    Variant entry;

    LookupDefinition() = default;
    LookupDefinition(TavixDeclaration d) : entry(std::move(d)) {}     // NOLINT
    LookupDefinition(TavixLambdaParameter p) : entry(std::move(p)) {} // NOLINT

    bool is_definition() const { return entry.index() == 0; }
    bool is_param() const { return entry.index() == 1; }
    const TavixDeclaration* definition() const { return std::get_if<TavixDeclaration>(&entry); }
    const TavixLambdaParameter* param() const { return std::get_if<TavixLambdaParameter>(&entry); }

    // The id of what the entry refers to (not its key): the declaration's or the parameter's.
    // Throws IrInternalError for an import-like declaration, which has none.
    IrId id() const;
    // The same without throwing.
    std::optional<IrId> try_id() const;

    friend bool operator==(const LookupDefinition&, const LookupDefinition&) = default;
};

std::string debug_text(const LookupDefinition& d);

// murmur3's 64-bit finaliser: ids that share their low bits still spread over the table's
// power-of-two buckets, and inlined it costs less than a call into a hashing library.
struct IdHash {
    std::size_t operator()(IrId id) const noexcept {
        std::uint64_t x = id;
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 33;
        x *= 0xc4ceb9fe1a85ec53ULL;
        x ^= x >> 33;
        return static_cast<std::size_t>(x);
    }
};

class LookupTable {
public:
    using Map = tsl::ordered_map<IrId, LookupDefinition, IdHash, std::equal_to<IrId>,
                                 std::allocator<std::pair<IrId, LookupDefinition>>,
                                 std::vector<std::pair<IrId, LookupDefinition>>>;
    using const_iterator = Map::const_iterator;

    // The entry under `key`, or null.
    const LookupDefinition* find(IrId key) const {
        auto it = map_.find(key);
        return it == map_.end() ? nullptr : &it->second;
    }
    bool contains(IrId key) const { return map_.find(key) != map_.end(); }

    // A new key goes to the end; a key already present keeps its place and takes the entry.
    void insert_or_assign(IrId key, LookupDefinition entry) { map_.insert_or_assign(key, std::move(entry)); }

    std::size_t size() const { return map_.size(); }
    bool empty() const { return map_.empty(); }
    void reserve(std::size_t n) { map_.reserve(n); }
    // Entries in table order, as (key, entry) pairs.
    const_iterator begin() const { return map_.begin(); }
    const_iterator end() const { return map_.end(); }

    // Same entries in the same order.
    friend bool operator==(const LookupTable& a, const LookupTable& b) {
        if (a.size() != b.size()) return false;
        auto i = a.begin();
        for (auto j = b.begin(); j != b.end(); ++i, ++j)
            if (i->first != j->first || !(i->second == j->second)) return false;
        return true;
    }

private:
    Map map_;
};

} // namespace tavix::engine::ir
