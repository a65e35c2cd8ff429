/*
 * Canonicalizes a state in four steps: the record becomes `CanonValue` trees, `constrain` walks
 * them in field order and numbers elements in a `GreedyContext`, `best_candidate` completes those
 * numbers to one whole renaming, and `permute` applies it. The context must be fed before
 * `best_candidate` reads it, since elements without a number there are treated as free. `cmp`
 * orders values and images, while `cmp_stable` only picks the set and map entries that may hand
 * out numbers.
 */
#include "engine/checker/symmetry/canonicalize.hpp"

#include "engine/runtime/collections.hpp"
#include "engine/runtime/panic.hpp"

#include <algorithm>
#include <functional>
#include <numeric>

namespace tavix::engine::checker::symmetry {

namespace {

using K = CanonValue::Kind;

void sort_by_total(std::vector<CanonValue>& items) {
    std::sort(items.begin(), items.end(), [](const CanonValue& a, const CanonValue& b) { return cmp(a, b) < 0; });
}

// Sorts map entries by key. Items lie flat as key, value, key, value, so entry indices are sorted
// first and the pairs moved afterwards: order [1, 0] takes items 2, 3, 0, 1. The comparator reads
// the keys in `items`, so no move may come before the sort ends.
void sort_pairs(std::vector<CanonValue>& items) {
    const std::size_t n = items.size() / 2;
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return cmp(items[2 * a], items[2 * b]) < 0; });
    std::vector<CanonValue> out;
    out.reserve(items.size());
    for (std::size_t i : order) {
        out.push_back(std::move(items[2 * i]));
        out.push_back(std::move(items[2 * i + 1]));
    }
    items = std::move(out);
}

} // namespace

GreedyContext::GreedyContext(const std::vector<std::size_t>& class_sizes)
    : sizes_(class_sizes), next_ids_(class_sizes.size(), 0), numbers_(class_sizes.size()) {
    for (std::size_t c = 0; c < sizes_.size(); ++c) {
        numbers_[c].assign(sizes_[c], -1);
        if (sizes_[c] >= 2) ++open_classes_;
    }
}

// The first call for an element fixes its number; later calls change nothing. In a class of 3 the
// second number leaves 3 - 2 == 1 and closes the class, and the third leaves 0, so `open_classes_`
// drops just once per class.
void GreedyContext::try_assign(std::uint8_t c, Id i) {
    std::int16_t& number = numbers_[c][i];
    if (number >= 0) return;
    number = static_cast<std::int16_t>(next_ids_[c]++);
    // The class closes when one element is left without a number.
    if (sizes_[c] >= 2 && sizes_[c] - next_ids_[c] == 1) --open_classes_;
}

std::optional<Id> GreedyContext::number(std::uint8_t c, Id i) const {
    const std::int16_t n = numbers_[c][i];
    if (n < 0) return std::nullopt;
    return static_cast<Id>(n);
}

// Sorting puts equal keys side by side, and only runs of length one are kept. For keys x, y, x the
// run of two x is dropped and [1] is returned. The order `std::sort` gives to ties cannot show, as
// tied positions are never returned.
std::vector<std::size_t> stable_singletons(std::size_t count,
                                           const std::function<const CanonValue&(std::size_t)>& key) {
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return cmp_stable(key(a), key(b)) < 0; });
    std::vector<std::size_t> out;
    std::size_t start = 0;
    while (start < order.size()) {
        std::size_t end = start + 1;
        while (end < order.size() && cmp_stable(key(order[start]), key(order[end])) == 0) ++end;
        if (end - start == 1) out.push_back(order[start]);
        start = end;
    }
    return out;
}

// The walk order decides which element gets which number, so changing it can change the canonical
// form. True stops every enclosing loop. A `Plain` value gives false even in a settled context, so
// the caller asks `settled()` first.
bool constrain(const CanonValue& v, GreedyContext& ctx) {
    switch (v.kind) {
    case K::Sym:
        ctx.try_assign(v.sym_val.cls, v.sym_val.id);
        return ctx.settled();
    case K::Plain:
        return false;
    case K::Variant:
        return constrain(v.items[0], ctx);
    case K::Tuple:
    case K::List:
    case K::Record:
        for (const CanonValue& e : v.items)
            if (constrain(e, ctx)) return true;
        return false;
    case K::Set:
        // Entries that tie under `cmp_stable` are skipped: numbering them by position would let
        // the state's current names decide. Their elements stay free for `best_candidate` unless
        // met elsewhere.
        for (std::size_t p :
             stable_singletons(v.items.size(), [&](std::size_t i) -> const CanonValue& { return v.items[i]; }))
            if (constrain(v.items[p], ctx)) return true;
        return false;
    case K::Map: {
        const std::size_t n = v.map_size();
        // Values under plain keys come first, in stored order, as such keys hold nothing to
        // rename. The loop below may visit them again, which changes nothing because `try_assign`
        // ignores numbered elements.
        for (std::size_t i = 0; i < n; ++i)
            if (v.items[2 * i].kind == K::Plain && constrain(v.items[2 * i + 1], ctx)) return true;
        for (std::size_t p :
             stable_singletons(n, [&](std::size_t i) -> const CanonValue& { return v.items[2 * i + 1]; })) {
            if (constrain(v.items[2 * p], ctx)) return true;
            if (constrain(v.items[2 * p + 1], ctx)) return true;
        }
        return false;
    }
    }
    return false;
}

// Children are renamed first, then sets and maps are sorted again, as new numbers can change their
// order. A returned set may still equal the original: exchanging 0 and 1 in {0, 1} changes both
// items and sorting restores them. A non-empty result is therefore no proof of a difference.
std::optional<CanonValue> permute(const CanonValue& v, const Permutation& perm) {
    switch (v.kind) {
    case K::Sym: {
        const Id to = perm[v.sym_val.cls][v.sym_val.id];
        if (to == v.sym_val.id) return std::nullopt;
        return CanonValue::sym(SymVal{v.sym_val.cls, to});
    }
    case K::Plain:
        return std::nullopt;
    case K::Variant:
    case K::Tuple:
    case K::List:
    case K::Record:
    case K::Set:
    case K::Map: {
        std::optional<CanonValue> out;
        for (std::size_t i = 0; i < v.items.size(); ++i) {
            std::optional<CanonValue> image = permute(v.items[i], perm);
            if (!image) continue;
            if (!out) out = v;
            out->items[i] = std::move(*image);
        }
        if (out && v.kind == K::Set) sort_by_total(out->items);
        if (out && v.kind == K::Map) sort_pairs(out->items);
        return out;
    }
    }
    return std::nullopt;
}

// Outside sets and maps both images keep their positions, so the first differing element decides.
// If `a` sends element 0 to 2 and `b` sends it to 1, the result is 1: the image under `b` is
// smaller.
int cmp_images(const CanonValue& v, const Permutation& a, const Permutation& b) {
    switch (v.kind) {
    case K::Sym: {
        const Id x = a[v.sym_val.cls][v.sym_val.id];
        const Id y = b[v.sym_val.cls][v.sym_val.id];
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    case K::Plain:
        return 0;
    case K::Variant:
    case K::Tuple:
    case K::List:
    case K::Record:
        for (const CanonValue& e : v.items)
            if (int c = cmp_images(e, a, b); c != 0) return c;
        return 0;
    case K::Set:
    case K::Map: {
        // Renaming can reorder entries, so equal positions in the two images may come from
        // different entries; both are built and sorted before comparing.
        const std::optional<CanonValue> ia = permute(v, a);
        const std::optional<CanonValue> ib = permute(v, b);
        return cmp(ia ? *ia : v, ib ? *ib : v);
    }
    }
    return 0;
}

namespace {

bool is_identity(const Permutation& p) {
    for (const auto& cls : p)
        for (std::size_t j = 0; j < cls.size(); ++j)
            if (cls[j] != j) return false;
    return true;
}

// Swapping the two elements leaves every value of the state as it is.
bool swap_keeps(const std::vector<CanonValue>& f, Permutation& swap, const Permutation& identity) {
    for (const CanonValue& v : f)
        if (cmp_images(v, swap, identity) != 0) return false;
    return true;
}

// The smallest image of the state under the candidates of `ctx`.
Permutation best_candidate(const std::vector<CanonValue>& f, const GreedyContext& ctx) {
    const std::vector<std::size_t>& sizes = ctx.class_sizes();
    Permutation identity(sizes.size()), perm(sizes.size());
    // Per class: the unnumbered elements, in groups that the state cannot tell apart.
    std::vector<std::vector<std::vector<Id>>> blocks(sizes.size());
    for (std::size_t c = 0; c < sizes.size(); ++c) {
        identity[c].resize(sizes[c]);
        perm[c].resize(sizes[c]);
        for (std::size_t j = 0; j < sizes[c]; ++j) identity[c][j] = static_cast<Id>(j);
    }
    for (std::size_t c = 0; c < sizes.size(); ++c) {
        const auto cls = static_cast<std::uint8_t>(c);
        std::vector<Id> free;
        for (std::size_t j = 0; j < sizes[c]; ++j) {
            if (std::optional<Id> n = ctx.number(cls, static_cast<Id>(j)))
                perm[c][j] = *n;
            else
                free.push_back(static_cast<Id>(j));
        }
        // The single free element takes the only number left: in a class of 4 with 0, 1 and 2
        // given out, `next_id` is 3.
        if (free.size() == 1) perm[c][free[0]] = static_cast<Id>(ctx.next_id(cls));
        if (free.size() < 2) continue;
        Permutation swap = identity;
        // Testing against a block's first element is enough, since exchangeability carries over:
        // if r can be swapped with a and with b, then a can be swapped with b. `swap` returns to
        // the identity after each test, so a test exchanges just two elements.
        for (const Id e : free) {
            bool placed = false;
            for (auto& block : blocks[c]) {
                const Id rep = block.front();
                swap[c][rep] = e;
                swap[c][e] = rep;
                placed = swap_keeps(f, swap, identity);
                swap[c][rep] = rep;
                swap[c][e] = e;
                if (placed) {
                    block.push_back(e);
                    break;
                }
            }
            if (!placed) blocks[c].push_back({e});
        }
    }

    // Hand the free numbers of each class, smallest first, to the groups in every way; inside
    // a group its elements take its numbers in element order.
    std::optional<Permutation> best;
    // The best renaming's images of the state's sets and maps, kept so that each comparison
    // builds only the candidate's image (`cmp_images` would build both).
    std::vector<std::optional<CanonValue>> best_images(f.size());
    auto image = [](const CanonValue& v, const Permutation& p) {
        std::optional<CanonValue> i = permute(v, p);
        return i ? std::move(*i) : v;
    };
    auto collection = [](const CanonValue& v) { return v.kind == K::Set || v.kind == K::Map; };
    auto take_best = [&] {
        *best = perm;
        for (std::size_t i = 0; i < f.size(); ++i)
            if (collection(f[i])) best_images[i] = image(f[i], perm);
    };
    std::vector<std::vector<std::size_t>> used(sizes.size()); // numbers given per group
    // Tries `number` on the next unused element of each block of class c, then recurses. Blocks of
    // 3 and 1 elements give 4!/(3! * 1!) = 4 ways instead of 24. `used` is undone on return;
    // `perm` need not be, because each path to a leaf writes every entry of the blocks again.
    std::function<void(std::size_t, std::size_t)> hand = [&](std::size_t c, std::size_t number) {
        while (c < sizes.size() && (blocks[c].empty() || number == sizes[c])) {
            ++c;
            number = c < sizes.size() ? ctx.next_id(static_cast<std::uint8_t>(c)) : 0;
        }
        if (c == sizes.size()) {
            if (!best) {
                best.emplace();
                take_best();
                return;
            }
            // Values are compared in field order and the first that differs decides; a full tie
            // keeps the earlier best.
            for (std::size_t i = 0; i < f.size(); ++i) {
                const int order =
                    collection(f[i]) ? cmp(image(f[i], perm), *best_images[i]) : cmp_images(f[i], perm, *best);
                if (order == 0) continue;
                if (order < 0) take_best();
                break;
            }
            return;
        }
        if (number == ctx.next_id(static_cast<std::uint8_t>(c))) used[c].assign(blocks[c].size(), 0);
        for (std::size_t b = 0; b < blocks[c].size(); ++b) {
            if (used[c][b] == blocks[c][b].size()) continue;
            perm[c][blocks[c][b][used[c][b]]] = static_cast<Id>(number);
            ++used[c][b];
            hand(c, number + 1);
            --used[c][b];
        }
    };
    std::size_t first = 0;
    while (first < sizes.size() && blocks[first].empty()) ++first;
    hand(first, first < sizes.size() ? ctx.next_id(static_cast<std::uint8_t>(first)) : 0);
    return best ? *best : perm;
}

} // namespace

std::vector<CanonValue> canonicalize_state(const runtime::Value& record, const SymmetryReducer& reducer) {
    CanonValue whole = from_value(record, reducer);
    std::vector<CanonValue> f;
    // A whole of another kind is split into plain fields, sorted by name. Plain values make all
    // elements of a class exchangeable, so each class of two or more forms one block in element
    // order and the renaming found is the identity.
    if (whole.kind == K::Record) {
        f = std::move(whole.items);
    } else {
        std::vector<std::pair<ir::Name, runtime::Value>> fields;
        for (const auto& e : record.as_record()) fields.emplace_back(e.name, e.value);
        std::sort(fields.begin(), fields.end(),
                  [](const auto& a, const auto& b) { return a.first.view() < b.first.view(); });
        for (auto& [name, value] : fields) f.push_back(CanonValue::plain(std::move(value)));
    }

    GreedyContext ctx(reducer.group.class_sizes);
    if (!ctx.settled())
        for (const CanonValue& v : f)
            if (constrain(v, ctx)) break;

    const Permutation best = best_candidate(f, ctx);
    if (!f.empty() && !is_identity(best))
        for (CanonValue& v : f)
            if (std::optional<CanonValue> image = permute(v, best)) v = std::move(*image);
    return f;
}

} // namespace tavix::engine::checker::symmetry
