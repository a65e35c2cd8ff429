/*
 * Builds canonical trees from runtime values and orders them in two ways. from_value works bottom
 * up: a part with no symmetric element collapses to Plain around the original value, so a node of
 * another kind has a Sym somewhere in it. Sets, maps and record fields are sorted while the tree
 * is built, which lets cmp walk two trees position by position. cmp_stable ignores the numbers of
 * symmetric elements, so it sorts sets and maps afresh instead of relying on their stored order.
 */
#include "engine/checker/symmetry/canon_value.hpp"

#include "engine/runtime/collections.hpp"
#include "engine/runtime/order.hpp"
#include "engine/runtime/panic.hpp"
#include "engine/runtime/vector.hpp"

#include <algorithm>
#include <numeric>

namespace tavix::engine::checker::symmetry {

using runtime::Value;
using RKind = runtime::Kind;

CanonValue CanonValue::sym(SymVal v) {
    CanonValue out;
    out.kind = Kind::Sym;
    out.sym_val = v;
    return out;
}

CanonValue CanonValue::plain(Value v) {
    CanonValue out;
    out.kind = Kind::Plain;
    out.plain_value = std::move(v);
    return out;
}

namespace {

int sign(int c) {
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}
// Compares instead of subtracting, since an unsigned difference would wrap when a is the smaller.
int cmp_u(std::uint64_t a, std::uint64_t b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}
int cmp_text(const ir::Name& a, const ir::Name& b) {
    return sign(a.view().compare(b.view()));
}

// Rank of the variants in both orders.
int rank(CanonValue::Kind k) {
    using K = CanonValue::Kind;
    // These ranks differ from the enum's numbers, which hash feeds: Variant is 7 there but 2 here,
    // List is 2 there but 4 here. Changing one set does not change the other.
    switch (k) {
    case K::Sym:
        return 0;
    case K::Plain:
        return 1;
    case K::Variant:
        return 2;
    case K::Tuple:
        return 3;
    case K::List:
        return 4;
    case K::Record:
        return 5;
    case K::Set:
        return 6;
    case K::Map:
        return 7;
    }
    return 8;
}

// True for an empty list, so empty collections stay Plain.
bool all_plain(const std::vector<CanonValue>& items) {
    return std::all_of(items.begin(), items.end(),
                       [](const CanonValue& c) { return c.kind == CanonValue::Kind::Plain; });
}

// The order depends on the numbers of symmetric elements, so it holds only while those stay as
// they are.
void sort_items(std::vector<CanonValue>& items) {
    std::sort(items.begin(), items.end(), [](const CanonValue& a, const CanonValue& b) { return cmp(a, b) < 0; });
}

// Map items are interleaved key, value: sorts the pairs by key.
void sort_pairs_by_key(std::vector<CanonValue>& items) {
    // Sorts pair indexes, because sorting the items themselves would part keys from their values.
    // Items k2, v2, k1, v1 give the order 1, 0 and come out as k1, v1, k2, v2.
    const std::size_t n = items.size() / 2;
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return cmp(items[2 * a], items[2 * b]) < 0; });
    std::vector<CanonValue> sorted;
    sorted.reserve(items.size());
    // Each index occurs once, so no item is moved from twice.
    for (std::size_t i : order) {
        sorted.push_back(std::move(items[2 * i]));
        sorted.push_back(std::move(items[2 * i + 1]));
    }
    items = std::move(sorted);
}

} // namespace

CanonValue from_value(const Value& value, const SymmetryReducer& reducer) {
    switch (value.kind()) {
    case RKind::Int:
    case RKind::Bool:
    case RKind::Str:
    case RKind::Lambda:
    case RKind::Interval:
    case RKind::InfiniteInt:
    case RKind::InfiniteNat:
        return CanonValue::plain(value);
    case RKind::Variant: {
        const auto& p = value.variant_payload();
        // The tag alone decides: on a match the payload is neither converted nor kept.
        if (auto it = reducer.sym_vals.find(p.tag.view()); it != reducer.sym_vals.end())
            return CanonValue::sym(it->second);
        CanonValue payload = from_value(p.payload, reducer);
        if (payload.kind == CanonValue::Kind::Plain) return CanonValue::plain(value);
        CanonValue out;
        out.kind = CanonValue::Kind::Variant;
        out.label = p.tag;
        out.items.push_back(std::move(payload));
        return out;
    }
    case RKind::Tuple:
    case RKind::List: {
        CanonValue out;
        out.kind = value.kind() == RKind::Tuple ? CanonValue::Kind::Tuple : CanonValue::Kind::List;
        for (const Value& e : value.items()) out.items.push_back(from_value(e, reducer));
        // The converted items served only to find a symmetric element; without one they are
        // discarded and the original value is returned.
        if (all_plain(out.items)) return CanonValue::plain(value);
        return out;
    }
    case RKind::Set: {
        CanonValue out;
        out.kind = CanonValue::Kind::Set;
        for (const Value& e : value.elements()) out.items.push_back(from_value(e, reducer));
        if (all_plain(out.items)) return CanonValue::plain(value);
        // Sorted only when a symmetric element is present. By rank the Sym elements come first,
        // then the Plain ones.
        sort_items(out.items);
        return out;
    }
    case RKind::Record: {
        std::vector<std::pair<ir::Name, CanonValue>> fields;
        bool plain = true;
        for (const auto& f : value.fields()) {
            fields.emplace_back(f.name, from_value(f.value, reducer));
            plain = plain && fields.back().second.kind == CanonValue::Kind::Plain;
        }
        if (plain) return CanonValue::plain(value);
        // cmp and cmp_stable pair fields by position, so two records with the same fields need
        // them in one order, whatever order the runtime gave.
        std::sort(fields.begin(), fields.end(),
                  [](const auto& a, const auto& b) { return a.first.view() < b.first.view(); });
        CanonValue out;
        out.kind = CanonValue::Kind::Record;
        for (auto& [name, v] : fields) {
            out.names.push_back(std::move(name));
            out.items.push_back(std::move(v));
        }
        return out;
    }
    case RKind::Map: {
        CanonValue out;
        out.kind = CanonValue::Kind::Map;
        for (const auto& e : value.entries()) {
            out.items.push_back(from_value(e.key, reducer));
            out.items.push_back(from_value(e.value, reducer));
        }
        // Keys and values both count: a single symmetric value under plain keys is enough to make
        // this a Map node.
        if (all_plain(out.items)) return CanonValue::plain(value);
        sort_pairs_by_key(out.items);
        return out;
    }
    // These forms are refused by kind alone, without checking whether they hold a symmetric
    // element.
    case RKind::CrossProduct:
        runtime::panic("sym sets are not supported for CrossProduct");
    case RKind::PowerSet:
        runtime::panic("sym sets are not supported for PowerSet");
    case RKind::MapSet:
        runtime::panic("sym sets are not supported for MapSet");
    case RKind::Permutations:
        runtime::panic("sym sets are not supported for Permutations");
    }
    return CanonValue::plain(value);
}

int cmp(const CanonValue& a, const CanonValue& b) {
    using K = CanonValue::Kind;
    // Equal runtime kinds can differ here: a list of 1 and 2 is Plain, while a list with a
    // symmetric element is List, so the first sorts before the second whatever their contents.
    if (a.kind != b.kind) return rank(a.kind) < rank(b.kind) ? -1 : 1;
    switch (a.kind) {
    case K::Sym:
        if (int c = cmp_u(a.sym_val.cls, b.sym_val.cls); c != 0) return c;
        return cmp_u(a.sym_val.id, b.sym_val.id);
    // Both sides are free of symmetric elements, so the runtime's own order is enough.
    case K::Plain:
        return sign(runtime::OrderedValue::compare(a.plain_value, b.plain_value));
    case K::Variant:
        if (int c = cmp_text(a.label, b.label); c != 0) return c;
        return cmp(a.items[0], b.items[0]);
    case K::Record: {
        const std::size_t n = std::min(a.items.size(), b.items.size());
        for (std::size_t i = 0; i < n; ++i) {
            if (int c = cmp_text(a.names[i], b.names[i]); c != 0) return c;
            if (int c = cmp(a.items[i], b.items[i]); c != 0) return c;
        }
        return cmp_u(a.items.size(), b.items.size());
    }
    case K::Tuple:
    case K::List:
    case K::Set:
    case K::Map: {
        // Maps interleave key and value, so element order is pair order, key then value.
        const std::size_t n = std::min(a.items.size(), b.items.size());
        // The first difference decides before length does. For elements of one class, the set
        // numbered 1, 3 sorts after 1, 2, 5, because 3 is greater than 2; length matters only when
        // one side is a prefix of the other.
        for (std::size_t i = 0; i < n; ++i)
            if (int c = cmp(a.items[i], b.items[i]); c != 0) return c;
        return cmp_u(a.items.size(), b.items.size());
    }
    }
    return 0;
}

namespace {

// Returns pointers, so the stored order stays untouched and no element is copied; they are valid
// only while items is unchanged. Ties may land in either order, since tied elements compare alike
// against everything else.
std::vector<const CanonValue*> sorted_stable(const std::vector<CanonValue>& items) {
    std::vector<const CanonValue*> out;
    out.reserve(items.size());
    for (const CanonValue& c : items) out.push_back(&c);
    std::sort(out.begin(), out.end(), [](const CanonValue* x, const CanonValue* y) { return cmp_stable(*x, *y) < 0; });
    return out;
}

using Pair = std::pair<const CanonValue*, const CanonValue*>;

std::vector<Pair> sorted_stable_pairs(const std::vector<CanonValue>& items) {
    std::vector<Pair> out;
    for (std::size_t i = 0; i + 1 < items.size(); i += 2) out.emplace_back(&items[i], &items[i + 1]);
    std::sort(out.begin(), out.end(), [](const Pair& x, const Pair& y) {
        // Keys of one class tie here, so the value must break the tie. With keys 1 and 2 of one
        // class, the maps 1 to 5, 2 to 3 and 1 to 3, 2 to 5 both list value 3 first and compare
        // equal.
        if (int c = cmp_stable(*x.first, *y.first); c != 0) return c < 0;
        return cmp_stable(*x.second, *y.second) < 0;
    });
    return out;
}

} // namespace

// Zero means not told apart, which is weaker than equal. Within one class, the tuples (1, 1) and
// (1, 2) give zero although no renaming turns one into the other. Use cmp where identity matters.
int cmp_stable(const CanonValue& a, const CanonValue& b) {
    using K = CanonValue::Kind;
    if (a.kind != b.kind) return rank(a.kind) < rank(b.kind) ? -1 : 1;
    switch (a.kind) {
    case K::Sym:
        // The number is left out on purpose: it is the part a renaming inside the class changes.
        return cmp_u(a.sym_val.cls, b.sym_val.cls);
    case K::Plain:
        return sign(runtime::OrderedValue::compare(a.plain_value, b.plain_value));
    case K::Variant:
        if (int c = cmp_text(a.label, b.label); c != 0) return c;
        return cmp_stable(a.items[0], b.items[0]);
    case K::Tuple:
    case K::List:
        // Length comes first here, unlike in cmp, so a shorter tuple or list sorts first whatever
        // it holds.
        if (a.items.size() != b.items.size()) return cmp_u(a.items.size(), b.items.size());
        for (std::size_t i = 0; i < a.items.size(); ++i)
            if (int c = cmp_stable(a.items[i], b.items[i]); c != 0) return c;
        return 0;
    case K::Record: {
        const std::size_t n = std::min(a.items.size(), b.items.size());
        for (std::size_t i = 0; i < n; ++i) {
            if (int c = cmp_text(a.names[i], b.names[i]); c != 0) return c;
            if (int c = cmp_stable(a.items[i], b.items[i]); c != 0) return c;
        }
        return 0;
    }
    case K::Set: {
        if (a.items.size() != b.items.size()) return cmp_u(a.items.size(), b.items.size());
        // The stored order came from cmp and so depends on numbers. The sets (1, 5), (2, 3) and
        // (1, 3), (2, 5), whose first parts are symmetric elements of one class, differ at the
        // first stored position, yet sorted afresh both run 3, 5 and match. Equal sizes, checked
        // above, let one index serve both lists.
        const auto x = sorted_stable(a.items);
        const auto y = sorted_stable(b.items);
        for (std::size_t i = 0; i < x.size(); ++i)
            if (int c = cmp_stable(*x[i], *y[i]); c != 0) return c;
        return 0;
    }
    case K::Map: {
        if (a.items.size() != b.items.size()) return cmp_u(a.items.size(), b.items.size());
        // Sorts again at each map met on the way down, so deeply nested collections cost more here
        // than in cmp.
        const auto x = sorted_stable_pairs(a.items);
        const auto y = sorted_stable_pairs(b.items);
        for (std::size_t i = 0; i < x.size(); ++i) {
            if (int c = cmp_stable(*x[i].first, *y[i].first); c != 0) return c;
            if (int c = cmp_stable(*x[i].second, *y[i].second); c != 0) return c;
        }
        return 0;
    }
    }
    return 0;
}

} // namespace tavix::engine::checker::symmetry
