#include "engine/checker/search/undo_codes.hpp"

#include "engine/runtime/collections.hpp"
#include "engine/runtime/fast_path_counts.hpp"
#include "engine/runtime/hashing.hpp"
#include "engine/runtime/vector.hpp"

#include <bit>

namespace tavix::engine::checker::search {

using runtime::Kind;
using runtime::Value;

namespace {

// Words a kept value may hold in all: hashing and comparing it stays cheap, and a large value
// is not worth a code.
constexpr int kPlainBudget = 16;

// A value whose equal copies are the same for every reader: no lazy set form, and (unless
// `collections`) no set or map, which are compared by their elements.
bool plain(const Value& v, int& budget, bool collections) {
    if (--budget < 0) return false;
    if (v.is_inline()) return v.is(Kind::Int) || v.is(Kind::Bool);
    switch (v.kind()) {
    case Kind::Int:
    case Kind::Str:
        return true;
    case Kind::Tuple:
    case Kind::List:
        for (const Value& e : v.items())
            if (!plain(e, budget, collections)) return false;
        return true;
    case Kind::Record:
        for (const auto& f : v.fields())
            if (!plain(f.value, budget, collections)) return false;
        return true;
    case Kind::Variant:
        return plain(v.variant_payload().payload, budget, collections);
    // A concrete set or map iterates in its trie's order (keys of equal hashes sorted), the
    // same for equal copies once their elements are plain: no lazy form among them.
    case Kind::Set: {
        // (A large one is refused before its walk.)
        if (!collections || v.elements().size() > static_cast<std::size_t>(budget)) return false;
        bool all = true;
        v.elements().for_each([&](const Value& e) { all = all && plain(e, budget, true); });
        TAVIX_PATH_WHERE(all, TAVIX_PATH_SERVED(coded_collections));
        return all;
    }
    case Kind::Map: {
        if (!collections || 2 * v.entries().size() > static_cast<std::size_t>(budget)) return false;
        bool all = true;
        v.entries().for_each([&](const runtime::ValueMap::Entry& e) {
            all = all && plain(e.key, budget, true) && plain(e.value, budget, true);
        });
        TAVIX_PATH_WHERE(all, TAVIX_PATH_SERVED(coded_collections));
        return all;
    }
    default:
        return false;
    }
}

} // namespace

std::optional<std::uint32_t> UndoCodes::index_of(const Value& v) {
    Recent& recent = recent_[(v.word() >> 4) % kRecent];
    if (recent.valid && recent.cell.identical(v)) return recent.index;
    int budget = kPlainBudget;
    if (!plain(v, budget, collections_)) return std::nullopt;
    // At most half full, and a power of two for the mask.
    if (slots_.empty()) slots_.assign(std::bit_ceil(2 * capacity_), 0);
    const std::uint64_t h = runtime::value_hash(v);
    const std::size_t mask = slots_.size() - 1;
    std::size_t s = h & mask;
    for (; slots_[s] != 0; s = (s + 1) & mask) {
        const std::uint32_t i = slots_[s] - 1;
        if (hashes_[i] == h && (values_[i].identical(v) || values_[i] == v)) {
            recent = Recent{v, i, true};
            return i;
        }
    }
    if (values_.size() == capacity_) return std::nullopt;
    const auto i = static_cast<std::uint32_t>(values_.size());
    values_.push_back(v);
    hashes_.push_back(h);
    slots_[s] = i + 1;
    recent = Recent{v, i, true};
    return i;
}

} // namespace tavix::engine::checker::search
