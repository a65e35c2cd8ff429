/*
 * Compares two values by structure and answers -1, 0 or 1. `OrderedValue::compare` picks a rule by
 * kind and the helpers call it back for nested values, so the two recurse together down to
 * numbers, Booleans and text. Sets, records and maps are first sorted through arrays of pointers,
 * which makes the answer independent of their iteration order but costs a sort at each such level
 * on both sides. Those pointers refer into the compared values, which must stay unchanged during
 * the call.
 */
#include "engine/runtime/order.hpp"

#include "engine/runtime/collections.hpp"
#include "engine/runtime/panic.hpp"
#include "engine/runtime/vector.hpp"

#include <algorithm>
#include <vector>

namespace tavix::engine::runtime {
namespace {

template <typename T> int three_way(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

int compare_bytes(std::string_view a, std::string_view b) {
    const int c = a.compare(b); // unsigned bytes, a proper prefix first
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Lexicographic: the first unequal pair decides, and a sequence that is a prefix of the other
// comes first. So (1, 2) is below (1, 2, 0), yet (1, 3) is above it.
template <typename Seq> int compare_sequences(const Seq& a, const Seq& b) {
    auto ib = b.begin();
    auto eb = b.end();
    for (const Value& x : a) {
        if (ib == eb) return 1;
        if (const int c = OrderedValue::compare(x, *ib); c != 0) return c;
        ++ib;
    }
    return ib == eb ? 0 : -1;
}

// The result points into `s` and is valid only while `s` lives unchanged. Sorting calls `compare`
// on the elements, so a set with two lambdas in it panics here, before it is compared with the
// other set.
std::vector<const Value*> sorted_elements(const ValueSet& s) {
    std::vector<const Value*> out;
    out.reserve(s.size());
    for (const Value& v : s) out.push_back(&v);
    std::sort(out.begin(), out.end(), [](const Value* x, const Value* y) { return OrderedValue::compare(*x, *y) < 0; });
    return out;
}

// Size decides only when the common part is equal. {1, 3} against {1, 2, 9} gives 1, since 3 is
// above 2 at the second place, although the first set is smaller; {1} against {1, 2} gives -1.
int compare_sets(const ValueSet& a, const ValueSet& b) {
    const auto sa = sorted_elements(a);
    const auto sb = sorted_elements(b);
    const std::size_t n = std::min(sa.size(), sb.size());
    for (std::size_t i = 0; i < n; ++i)
        if (const int c = OrderedValue::compare(*sa[i], *sb[i]); c != 0) return c;
    return three_way(sa.size(), sb.size());
}

int compare_records(const RecordMap& a, const RecordMap& b) {
    auto sorted = [](const RecordMap& r) {
        std::vector<const RecordMap::Entry*> out;
        out.reserve(r.size());
        for (const auto& e : r) out.push_back(&e);
        std::sort(out.begin(), out.end(), [](auto* x, auto* y) { return x->name.view() < y->name.view(); });
        return out;
    };
    const auto sa = sorted(a);
    const auto sb = sorted(b);
    const std::size_t n = std::min(sa.size(), sb.size());
    // Name and value are compared field by field, so an earlier field's value outweighs a later
    // field's name.
    for (std::size_t i = 0; i < n; ++i) {
        if (const int c = compare_bytes(sa[i]->name, sb[i]->name); c != 0) return c;
        if (const int c = OrderedValue::compare(sa[i]->value, sb[i]->value); c != 0) return c;
    }
    return three_way(sa.size(), sb.size());
}

int compare_maps(const ValueMap& a, const ValueMap& b) {
    auto sorted = [](const ValueMap& m) {
        std::vector<const ValueMap::Entry*> out;
        out.reserve(m.size());
        for (const auto& e : m) out.push_back(&e);
        std::sort(out.begin(), out.end(), [](auto* x, auto* y) { return OrderedValue::compare(x->key, y->key) < 0; });
        return out;
    };
    const auto sa = sorted(a);
    const auto sb = sorted(b);
    const std::size_t n = std::min(sa.size(), sb.size());
    // Entries are taken by ascending key, and the value is looked at before the next key: {1: 5}
    // against {1: 4, 2: 0} gives 1, because 5 is above 4 under the shared key.
    for (std::size_t i = 0; i < n; ++i) {
        if (const int c = OrderedValue::compare(sa[i]->key, sb[i]->key); c != 0) return c;
        if (const int c = OrderedValue::compare(sa[i]->value, sb[i]->value); c != 0) return c;
    }
    return three_way(sa.size(), sb.size());
}

} // namespace

// Kinds that wrap a single value move `a` and `b` inward and loop instead of recursing, so a long
// chain of nested variants or power sets takes no extra stack.
int OrderedValue::compare(const Value& a0, const Value& b0) {
    const Value* a = &a0;
    const Value* b = &b0;
    for (;;) {
        const Kind ka = a->kind();
        const Kind kb = b->kind();
        // The contents play no part across kinds: the interval 1..3 and the set {1, 2, 3} are
        // ordered by rank, not by their elements. Past this line both sides have the same kind, so
        // one accessor fits both.
        if (ka != kb) return three_way(order_rank(ka), order_rank(kb));
        switch (ka) {
        case Kind::Int:
            return three_way(a->int_value(), b->int_value());
        case Kind::Bool:
            return three_way(a->bool_value(), b->bool_value());
        case Kind::Str:
            return compare_bytes(a->text(), b->text());
        case Kind::Variant: {
            if (const int c = compare_bytes(a->variant_payload().tag, b->variant_payload().tag); c != 0) return c;
            a = &a->variant_payload().payload;
            b = &b->variant_payload().payload;
            continue;
        }
        case Kind::Tuple:
        case Kind::List:
            return compare_sequences(a->items(), b->items());
        case Kind::CrossProduct:
            return compare_sequences(a->components(), b->components());
        case Kind::Record:
            return compare_records(a->fields(), b->fields());
        case Kind::Set:
            return compare_sets(a->elements(), b->elements());
        case Kind::Map:
            return compare_maps(a->entries(), b->entries());
        // The ends are compared, not the elements: 1..5 is above 1..3, and the empty intervals
        // 5..4 and 3..2 differ.
        case Kind::Interval: {
            if (const int c = three_way(a->low(), b->low()); c != 0) return c;
            return three_way(a->high(), b->high());
        }
        case Kind::PowerSet:
        case Kind::Permutations:
            a = &a->base();
            b = &b->base();
            continue;
        // Both halves are compared before one is chosen, so two lambdas in the codomains panic
        // even when the domains already differ.
        case Kind::MapSet: {
            const int d = compare(a->map_set_payload().domain, b->map_set_payload().domain);
            const int c = compare(a->map_set_payload().codomain, b->map_set_payload().codomain);
            return d != 0 ? d : c;
        }
        case Kind::InfiniteInt:
        case Kind::InfiniteNat:
            return 0;
        // Reached with a lambda on both sides; a lambda against another kind was settled by rank
        // above.
        case Kind::Lambda:
            panic("Cannot order lambdas");
        }
        return 0;
    }
}

} // namespace tavix::engine::runtime
