// Quantifiers, folds and the set operators that apply a lambda, inlined with its parameters
// bound to the loop's words: over a mask in its list's order (the set order), over a range of
// literal bounds in the order its set has, over a list by index; the general operator visits
// the elements so, and the first error or answer met is the one it meets.
#include "engine/slots/bytes.hpp"
#include "engine/slots/compiler.hpp"
#include "engine/slots/orders.hpp"
#include "engine/slots/total.hpp"

#include "engine/runtime/collections.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>

namespace tavix::engine::slots::detail {

namespace {

// How often a fold's accumulator shape is widened by its body at most.
constexpr std::size_t kFoldRounds = 8;

// The integers a range of computed bounds has met, in their set order: an element list that
// grows with them (a list without two elements sharing the low bits of their placed hash orders
// every subset as its set does).
struct RangeOrder {
    ElementListRef list = std::make_shared<ElementList>();
    // Every integer from `low` to `high` has an id in the list already (none while `low > high`).
    std::int64_t low = 1;
    std::int64_t high = 0;
    // The integer of each of the list's ids, by its place in `ids` (read without the table).
    std::vector<std::int64_t> values;
    void learn_values(const ElementTable& table) {
        for (std::size_t i = values.size(); i < list->ids.size(); ++i)
            values.push_back(table.value(list->ids[i]).int_value());
    }
};

// The domain a loop walks.
struct Walk {
    enum class Over : std::uint8_t { Mask, Integers, Range, List, Value };
    Over over = Over::Mask;
    Operand whole;
    ShapeRef element;
    // Integers: the constant set's integers and their element ids, in the set order.
    std::shared_ptr<const ConstantSet> integers;
    std::shared_ptr<RangeOrder> range;
    // Mask: where no list orders it, the order its elements have been met in.
    std::shared_ptr<MaskOrder> unlisted;
    // List: from its last item to its first (`foldr`).
    bool reverse = false;
    // Value: each set's elements' ids in its order, by the set's id (an id never changes its
    // value), found once.
    std::shared_ptr<std::vector<std::vector<Word>>> members = std::make_shared<std::vector<std::vector<Word>>>();

    ir::IrId site() const noexcept { return whole.site; }

    // Calls `each(element words, its element id)` per element in order until it answers other
    // than 0 (-1: it left).
    template <typename Each> int walk(Ctx& c, const Word* d, Each&& each) const {
        return walk_in_line(c, d, std::forward<Each>(each));
    }
    // `walk` in line, for a caller that is the walk and little else (a fold's scalar).
    template <typename Each> [[gnu::always_inline]] inline int walk_in_line(Ctx& c, const Word* d, Each&& each) const {
        switch (over) {
        case Over::Mask: {
            if (unlisted && !unlisted->learn(c.layout->elements(), d, whole.shape->words))
                return leave(c, LeaveWhy::Unsupported, whole.site) ? 0 : -1;
            const ElementList& list = unlisted ? *unlisted->list : *whole.shape->list;
            const std::uint32_t bits = whole.shape->capacity;
            if (whole.shape->words == 1) {
                // The bits walked, against the mask's (no count of bits).
                // Once every bit was met, no later place holds one.
                Word seen = 0;
                if (d[0] == 0) return 0;
                for (std::uint32_t pos : list.order) {
                    const Word id = list.ids[pos];
                    if (id >= 64 || ((d[0] >> id) & 1) == 0) continue;
                    seen |= Word{1} << id;
                    if (const int r = each(&id, id); r != 0) return r;
                    if (seen == d[0]) return 0;
                }
                // A bit of an element the list does not hold: its place in the order is not known.
                if (seen != d[0]) return leave(c, LeaveWhy::Unsupported, whole.site) ? 0 : -1;
                return 0;
            }
            std::uint32_t found = 0;
            for (std::uint32_t pos : list.order) {
                const Word id = list.ids[pos];
                if (id >= bits || ((d[id / 64] >> (id % 64)) & 1) == 0) continue;
                ++found;
                if (const int r = each(&id, id); r != 0) return r;
            }
            // A bit of an element the list does not hold: its place in the order is not known.
            std::uint32_t all = 0;
            for (std::uint32_t w = 0; w < whole.shape->words; ++w) all += static_cast<std::uint32_t>(bit_count(d[w]));
            if (all != found) return leave(c, LeaveWhy::Unsupported, whole.site) ? 0 : -1;
            return 0;
        }
        case Over::Integers:
            for (std::size_t k = 0; k < integers->values.size(); ++k)
                if (const int r = each(&integers->values[k], integers->ids[k]); r != 0) return r;
            return 0;
        case Over::Range: {
            const auto low = static_cast<std::int64_t>(d[0]), high = static_cast<std::int64_t>(d[1]);
            if (high < low) return 0;
            if (high - low > 4096) return leave(c, LeaveWhy::Unsupported, whole.site) ? 0 : -1;
            ElementTable& table = c.layout->elements();
            RangeOrder& order = *range;
            if (low < order.low || high > order.high) [[unlikely]] {
                for (std::int64_t i = low; i <= high; ++i) {
                    const std::optional<std::uint32_t> id = table.intern(Value::integer(i));
                    if (!id) return leave(c, LeaveWhy::Unsupported, whole.site) ? 0 : -1;
                    if (!order.list->position(*id) && order.list->add(table, *id) == ElementList::Added::Collides)
                        return leave(c, LeaveWhy::Unsupported, whole.site) ? 0 : -1;
                }
                // Kept as one interval where the new one meets the old (an id never changes).
                if (order.low > order.high || high + 1 < order.low || low > order.high + 1) {
                    order.low = low;
                    order.high = high;
                } else {
                    order.low = std::min(order.low, low);
                    order.high = std::max(order.high, high);
                }
            }
            if (order.values.size() != order.list->ids.size()) [[unlikely]]
                order.learn_values(table);
            // Each integer from `low` to `high` is in the list once: the walk ends at the last.
            std::int64_t left = high - low + 1;
            for (std::uint32_t pos : order.list->order) {
                const std::int64_t v = order.values[pos];
                if (v < low || v > high) continue;
                const Word w = static_cast<Word>(v);
                if (const int r = each(&w, order.list->ids[pos]); r != 0) return r;
                if (--left == 0) return 0;
            }
            return 0;
        }
        case Over::Value: {
            // A set that is an element: its own elements in its order, each by its id.
            ElementTable& table = c.layout->elements();
            const Word set = d[0];
            std::vector<std::vector<Word>>& known = *members;
            if (set >= known.size() || known[set].empty()) [[unlikely]] {
                Value whole = table.value(static_cast<std::uint32_t>(set));
                if (!whole.is(runtime::Kind::Set)) {
                    // Another finite set (a power set, an interval) in the order of its elements as
                    // a set, which the general operator walks; a large one is left to it.
                    if (!runtime::is_finite_set_form(whole.kind()))
                        return leave(c, LeaveWhy::Unsupported, site()) ? 0 : -1;
                    const runtime::Outcome<std::uint64_t> size = whole.cardinality();
                    if (!size || *size > 4096) return leave(c, LeaveWhy::Unsupported, site()) ? 0 : -1;
                    runtime::Outcome<runtime::ValueSet> elements = whole.as_set();
                    if (!elements) return leave(c, LeaveWhy::Unsupported, site()) ? 0 : -1;
                    whole = Value::set(std::move(*elements));
                }
                std::vector<Word> ids;
                for (const Value& e : whole.elements()) {
                    const std::optional<std::uint32_t> id = table.intern(e);
                    if (!id) return leave(c, LeaveWhy::Unsupported, site()) ? 0 : -1;
                    ids.push_back(*id);
                }
                // An empty set is found again each time (it walks nothing).
                if (ids.empty()) return 0;
                if (known.size() <= set) known.resize(set + 1);
                known[set] = std::move(ids);
            }
            // By index: a walk the body holds may grow the table of another.
            for (std::size_t k = 0; k < known[set].size(); ++k) {
                const Word w = known[set][k];
                if (const int r = each(&w, w); r != 0) return r;
            }
            return 0;
        }
        case Over::List: {
            const std::uint32_t iw = element->words;
            for (Word k = 0; k < d[0]; ++k) {
                const Word i = reverse ? d[0] - 1 - k : k;
                if (const int r = each(d + 1 + i * iw, 0); r != 0) return r;
            }
            return 0;
        }
        }
        return 0;
    }
};

// The walk of `e`: a mask with its list, a range of literal bounds (at most 4,096 integers), a
// list (`lists`).
std::optional<Walk> walk_of(Compiler& c, const TavixEx& e, bool lists) {
    if (std::optional<ConstantSet> k = c.constant_set(e)) {
        if (!k->integers) return Walk{Walk::Over::Mask, k->mask, element_shape(), nullptr, nullptr, nullptr};
        Operand mask = k->mask;
        return Walk{Walk::Over::Integers,
                    std::move(mask),
                    int_shape(),
                    std::make_shared<const ConstantSet>(std::move(*k)),
                    nullptr,
                    nullptr};
    }
    Operand whole = c.generalised(c.value(e));
    if (whole.shape->kind == Sk::Range)
        return Walk{Walk::Over::Range, std::move(whole), int_shape(), nullptr, std::make_shared<RangeOrder>(), nullptr};
    if (whole.shape->kind == Sk::Element)
        return Walk{Walk::Over::Value, std::move(whole), element_shape(), nullptr, nullptr, nullptr};
    if (whole.shape->kind == Sk::Set && whole.shape->list)
        return Walk{Walk::Over::Mask, std::move(whole), element_shape(), nullptr, nullptr, nullptr};
    if (whole.shape->kind == Sk::Set)
        return Walk{Walk::Over::Mask, std::move(whole), element_shape(),
                    nullptr,          nullptr,          std::make_shared<MaskOrder>()};
    if (lists && whole.shape->kind == Sk::List) {
        ShapeRef item = whole.shape->children[0];
        return Walk{Walk::Over::List, std::move(whole), std::move(item), nullptr, nullptr, nullptr};
    }
    return std::nullopt;
}

// The lambda an argument is (written in place, or a definition's), with its parameters bound to
// frame words of the given shapes while `compile_body` compiles its body.
template <typename Body>
std::optional<Operand> with_lambda(Compiler& c, const TavixEx& f, const std::vector<ShapeRef>& shapes,
                                   std::vector<std::uint32_t>& at, Body&& compile_body) {
    const ir::TavixLambda* lambda = f.as<ir::TavixLambda>();
    std::optional<Compiler::Inlining> in;
    if (lambda == nullptr && f.kind() == ir::ExprKind::Name) {
        const ir::LookupDefinition* entry = c.table.find(f.id());
        const ir::TavixDeclaration* d = entry != nullptr ? entry->definition() : nullptr;
        const ir::OpDef* def = d != nullptr ? d->as<ir::OpDef>() : nullptr;
        if (def == nullptr || def->qualifier == ir::OpQualifier::Action) return std::nullopt;
        lambda = def->expr.as<ir::TavixLambda>();
        in.emplace(c, def->id);
        if (!in->entered) return std::nullopt;
    }
    if (lambda == nullptr || lambda->params.size() != shapes.size()) return std::nullopt;
    std::vector<std::pair<IrId, std::optional<Operand>>> saved;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        Operand p;
        p.from = Operand::From::Local;
        p.shape = shapes[i];
        p.offset = c.take(shapes[i]->words);
        p.site = lambda->params[i].id;
        at.push_back(p.offset);
        const IrId id = lambda->params[i].id;
        auto it = c.bound.find(id);
        saved.emplace_back(id, it == c.bound.end() ? std::nullopt : std::optional<Operand>(it->second));
        c.bound[id] = std::move(p);
    }
    Operand body = compile_body(*lambda->expr);
    for (auto& [id, old] : saved) {
        if (old)
            c.bound[id] = std::move(*old);
        else
            c.bound.erase(id);
    }
    return body;
}

// One word range of a predicate's key (`by_element`): the state's words or the frame's.
struct PredicateKeyPart {
    bool state = false;
    std::uint32_t offset = 0;
    std::uint32_t words = 0;
};

// The most words of such a key, and the most keys a predicate keeps answers for.
constexpr std::uint32_t kMostPredicateKeyWords = 4;
constexpr std::size_t kMostPredicateKeys = 32;

// The key of a predicate that reads, beside its element, the names `free` bound outside it: each
// name's words in place (a constant is no part of it). None where a name is not held so (a let
// computed on its first read, general words), or the key is long.
std::optional<std::pair<std::vector<PredicateKeyPart>, std::vector<std::uint32_t>>>
key_of(Compiler& c, const std::vector<IrId>& free) {
    std::vector<PredicateKeyPart> parts;
    std::vector<std::uint32_t> elements;
    std::uint32_t words = 0;
    for (const IrId id : free) {
        const Operand& o = c.bound.at(id);
        if (o.from == Operand::From::Literal) continue;
        if (!o.in_place() || o.presence != UINT32_MAX || has_general(*o.shape)) return std::nullopt;
        const bool state = o.from == Operand::From::Current;
        if (!state) element_words(*o.shape, words, elements);
        parts.push_back(PredicateKeyPart{state, o.offset, o.shape->words});
        words += o.shape->words;
        if (words > kMostPredicateKeyWords) return std::nullopt;
    }
    return std::make_pair(std::move(parts), std::move(elements));
}

// A predicate of the element alone (its body reads nothing else but names bound outside it, the
// key's) over a mask, answered per element id once and kept as two masks, the ids it knows and
// those it holds for (per key, for at most `kMostPredicateKeys` keys; past them, and for a key holding an
// id of no value, each element is evaluated afresh): `filter` is then the set's words and the
// holding mask, `forall` and `exists` a test of them, once every element of the set is known.
// Elements not known yet are evaluated in the set order, as the general operator visits them (a
// known element never errs, so the first error is the general one's).
Operand by_element(Compiler& c, const TavixApp& app, Walk walk, Operand body, std::uint32_t x, std::string_view op,
                   std::vector<PredicateKeyPart> parts = {}, std::vector<std::uint32_t> elements = {}) {
    struct Known {
        std::vector<Word> known, holds;
    };
    struct Kept {
        std::vector<PredicateKeyPart> parts;
        std::vector<std::uint32_t> elements; // the key's words that are element ids
        std::uint32_t key_words = 0;
        std::vector<Word> keys; // `key_words` a key, in the order of `known`
        std::vector<Known> known;
        std::size_t last = 0; // the key found last
        Known fresh;          // a key not kept: nothing known
    };
    auto kept = std::make_shared<Kept>();
    for (const PredicateKeyPart& p : parts) kept->key_words += p.words;
    kept->parts = std::move(parts);
    kept->elements = std::move(elements);
    if (kept->parts.empty()) kept->known.emplace_back();
    const bool filter = op == "filter", every = op == "forall";
    ShapeRef shape = filter ? walk.whole.shape : bool_shape();
    const std::uint32_t words = walk.whole.shape->words;
    // The masks for the key the frame and the state hold now.
    const auto known_for = [](Ctx& ctx, Kept& kept, std::uint32_t words) -> Known& {
        if (kept.parts.empty()) [[likely]]
            return kept.known[0];
        Word key[kMostPredicateKeyWords];
        Word* k = key;
        for (const PredicateKeyPart& p : kept.parts) {
            copy_words(k, (p.state ? ctx.cur : ctx.loc) + p.offset, p.words);
            k += p.words;
        }
        const std::uint32_t kw = kept.key_words;
        const auto fresh = [&kept, words]() -> Known& {
            kept.fresh.known.assign(words, 0);
            kept.fresh.holds.assign(words, 0);
            return kept.fresh;
        };
        for (const std::uint32_t e : kept.elements)
            if (key[e] == UINT32_MAX) return fresh();
        // (A few words: compared here, not by a call.)
        const auto same = [key, kw](const Word* at) {
            for (std::uint32_t w = 0; w < kw; ++w)
                if (at[w] != key[w]) return false;
            return true;
        };
        const std::size_t n = kept.known.size();
        if (n != 0 && same(kept.keys.data() + kept.last * kw)) return kept.known[kept.last];
        // A loop asking the keys in turn (`exists q in Quorums: ...`) asks them in the order it
        // first met them: the one after the last, next.
        if (const std::size_t after = kept.last + 1; after < n && same(kept.keys.data() + after * kw)) {
            kept.last = after;
            return kept.known[after];
        }
        for (std::size_t i = 0; i < n; ++i)
            if (same(kept.keys.data() + i * kw)) {
                kept.last = i;
                return kept.known[i];
            }
        if (n == kMostPredicateKeys) return fresh();
        kept.keys.insert(kept.keys.end(), key, key + kw);
        kept.known.emplace_back();
        kept.last = n;
        return kept.known.back();
    };
    return c.computed(make_code(shape, app.id,
                                [walk = std::move(walk), body = std::move(body), x, words, kept, filter, every,
                                 known_for](Ctx& ctx, Word* out) {
                                    const Word* d = walk.whole.get(ctx);
                                    if (d == nullptr) return false;
                                    Known& k = known_for(ctx, *kept, words);
                                    if (k.known.size() < words) {
                                        k.known.resize(words, 0);
                                        k.holds.resize(words, 0);
                                    }
                                    bool all_known = true;
                                    for (std::uint32_t w = 0; w < words && all_known; ++w)
                                        all_known = (d[w] & ~k.known[w]) == 0;
                                    if (!all_known) {
                                        // In the set order; a quantifier stops where the general one would.
                                        const int r = walk.walk(ctx, d, [&](const Word*, Word id) {
                                            const Word bit = Word{1} << (id % 64);
                                            if ((k.known[id / 64] & bit) == 0) {
                                                ctx.loc[x] = id;
                                                Word holds;
                                                if (!body.word(ctx, holds)) return -1;
                                                k.known[id / 64] |= bit;
                                                if (holds != 0) k.holds[id / 64] |= bit;
                                            }
                                            if (filter) return 0;
                                            const bool h = (k.holds[id / 64] & bit) != 0;
                                            return h != every ? 1 : 0;
                                        });
                                        if (r < 0) return false;
                                        if (!filter) {
                                            *out = r == 0 ? every : !every;
                                            return true;
                                        }
                                    }
                                    if (filter) {
                                        for (std::uint32_t w = 0; w < words; ++w) out[w] = d[w] & k.holds[w];
                                        return true;
                                    }
                                    bool any = false, all = true;
                                    for (std::uint32_t w = 0; w < words; ++w) {
                                        any = any || (d[w] & k.holds[w]) != 0;
                                        all = all && (d[w] & ~k.holds[w]) == 0;
                                    }
                                    *out = every ? all : any;
                                    return true;
                                }));
}

// `map(S, f)` over a mask with `f` of the element alone: each element's image (an element id) found
// once and kept per element id, so that a later map of a set holding it sets the image's bit
// with no evaluation. Elements not known yet are evaluated in the set order, as the general
// operator visits them (a known element never errs, so the first error is the general one's).
Operand map_by_element(Compiler& c, const TavixApp& app, Walk walk, Operand id, std::uint32_t x, ShapeRef shape) {
    struct Images {
        std::vector<Word> of;    // per element id: its image's id plus one, or 0 where not known yet
        std::vector<Word> known; // the ids known, as a mask of the set's words
    };
    auto images = std::make_shared<Images>();
    images->known.assign(walk.whole.shape->words, 0);
    const std::uint32_t words = shape->words, sw = walk.whole.shape->words;
    return c.computed(make_code(
        std::move(shape), app.id,
        [walk = std::move(walk), id = std::move(id), images, words, sw, x, site = app.id](Ctx& ctx, Word* out) {
            const Word* d = walk.whole.get(ctx);
            if (d == nullptr) return false;
            std::memset(out, 0, words * sizeof(Word));
            std::vector<Word>& known = images->of;
            Word* seen = images->known.data();
            bool all_known = true;
            for (std::uint32_t w = 0; w < sw && all_known; ++w) all_known = (d[w] & ~seen[w]) == 0;
            if (all_known) {
                // The union of the images, in any order: no element is evaluated.
                for (std::uint32_t w = 0; w < sw; ++w)
                    for (Word b = d[w]; b != 0; b &= b - 1) {
                        const Word v = known[w * 64 + static_cast<Word>(std::countr_zero(b))] - 1;
                        if (v >= Word{words} * 64) return leave(ctx, LeaveWhy::Unsupported, site);
                        out[v / 64] |= Word{1} << (v % 64);
                    }
                return true;
            }
            const int r = walk.walk(ctx, d, [&](const Word*, Word e) {
                Word v;
                if (e < known.size() && known[e] != 0) {
                    v = known[e] - 1;
                } else {
                    ctx.loc[x] = e;
                    if (!id.word(ctx, v)) return -1;
                    if (e >= known.size()) known.resize(e + 1, 0);
                    known[e] = v + 1;
                    if (e < Word{sw} * 64) seen[e / 64] |= Word{1} << (e % 64);
                }
                if (v >= Word{words} * 64) return leave(ctx, LeaveWhy::Unsupported, site) ? 0 : -1;
                out[v / 64] |= Word{1} << (v % 64);
                return 0;
            });
            return r == 0;
        }));
}

// `forall`, `exists` and `filter` over a constant set of integers: its integers in the set order
// straight from the table, each bound to the body's frame word, the body's answer in registers.
// Per integer of a constant set, where a `SlotTest` of the loop's word finds its slot when
// compiled: the word the test reads (past the map's first) and the slot whose presence bit tells
// that the map holds the key (`at` 0: the body answers).
struct SlotReads {
    struct Read {
        std::uint32_t at = 0;
        std::uint32_t slot = 0;
    };
    std::uint32_t map = 0;
    std::vector<Read> reads; // per integer, in the set's order
    SlotTest test;

    // Whether the read of the k-th integer answered, into `holds`.
    [[gnu::always_inline]] bool answer(Ctx& c, std::size_t k, Word& holds) const {
        const Read r = reads[k];
        const Word* m = c.cur + map;
        if (r.at == 0 || ((m[r.slot / 64] >> (r.slot % 64)) & 1) == 0) return false;
        holds = test.holds(m[r.at]);
        return true;
    }
};

// The reads of `body` where it is a `SlotTest` of the loop's word `x`.
std::optional<SlotReads> slot_reads(const Operand& body, std::uint32_t x, const ConstantSet& set) {
    const SlotTest* t = body.scalar != nullptr ? body.code->slot_test() : nullptr;
    // A list's item by the integer: the body reads it (no slot table).
    if (t == nullptr || t->key != x || t->list) return std::nullopt;
    SlotReads r;
    r.map = t->map;
    r.test = *t;
    for (const Word w : set.values) {
        const Word i = w - t->low;
        const std::uint32_t j = i < t->dense.size() ? t->dense[i] : 0;
        r.reads.push_back(j == 0 ? SlotReads::Read{} : SlotReads::Read{t->presence + (j - 1) * t->iw + t->add, j - 1});
    }
    return r;
}

// How a one-word filter tests a slot's word: compared with a literal, or its membership in a
// constant set of one-word values within 64 of the set's least (one mask).
struct SlotWordTest {
    Word literal = 0;
    bool equal = true;
    Word low = 0;
    Word mask = 0;
    [[gnu::always_inline]] bool equality(Word w) const noexcept { return (w == literal) == equal; }
    [[gnu::always_inline]] bool member(Word w) const noexcept {
        const Word b = w - low;
        return b < 64 && ((mask >> b) & 1) != 0;
    }
};

// A key of a one-word filter: its slot's reads, its bit in the mask, and the integer.
struct OneWordKey {
    SlotReads::Read read;
    Word bit;
    Word value;
};

// A one-word filter key by key, each slot's presence tested (the body answers a key whose slot is
// not known or not held): out of line, so that the path reading every key's word together keeps
// few registers.
template <typename Holds>
[[gnu::noinline]] Got filter_key_by_key(Ctx& ctx, const std::vector<OneWordKey>& each, const Operand& body,
                                        const SlotWordTest& test, Holds holds, std::uint32_t x, const Word* m) {
    Word bits = 0;
    for (const OneWordKey& e : each) {
        Word keep;
        if (e.read.at != 0 && ((m[e.read.slot / 64] >> (e.read.slot % 64)) & 1) != 0) {
            keep = holds(test, m[e.read.at]) ? 1 : 0;
        } else {
            ctx.loc[x] = e.value;
            if (!body.word(ctx, keep)) return {};
        }
        if (keep != 0) bits |= e.bit;
    }
    return {bits, true};
}

// The node of a one-word filter: its mask's first word gathered in a register (the others
// empty), answered as `word` to a reader of the mask that takes it there (`Code::first_word`).
// With `N` keys (1 to 8) whose words are read together, the reads are laid out for `N` and
// unrolled; `N` 0 loops over `each`.
template <typename Holds, std::size_t N> struct OneWordFilter final : Code {
    std::vector<OneWordKey> each;
    Operand body;
    std::uint32_t map;
    SlotWordTest test;
    Holds holds;
    std::uint32_t x;
    // Where every key's slot is known and their presence bits lie in one word: once that word
    // holds them all, each key's word is read with no check of its own.
    Word need;
    std::uint32_t presence;
    std::uint32_t words;
    // `N` keys: each key's word (past the map's first) and its bit, as `each` has them.
    std::array<std::uint32_t, N> at{};
    std::array<Word, N> bit{};

    template <std::size_t... K> [[gnu::always_inline]] Word together(const Word* m, std::index_sequence<K...>) const {
        const SlotWordTest t = test;
        return ((holds(t, m[at[K]]) ? bit[K] : Word{0}) | ...);
    }
    [[gnu::always_inline]] Got gather(Ctx& ctx) const {
        const Word* m = ctx.cur + map;
        if (need == 0 || (m[presence] & need) != need) [[unlikely]]
            return filter_key_by_key(ctx, each, body, test, holds, x, m);
        if constexpr (N > 0) {
            return {together(m, std::make_index_sequence<N>{}), true};
        } else {
            Word bits = 0;
            for (const OneWordKey& e : each) bits |= holds(test, m[e.read.at]) ? e.bit : 0;
            return {bits, true};
        }
    }
    bool eval(Ctx& ctx, Word* out) const override {
        const Got g = gather(ctx);
        if (!g.ok) return false;
        out[0] = g.w;
        // The mask's other words (one more at most for a set of up to 128 elements), emptied
        // without a call.
        if (words > 1) [[likely]] {
            out[1] = 0;
            if (words > 2) [[unlikely]]
                std::memset(out + 2, 0, (words - 2) * sizeof(Word));
        }
        return true;
    }
    Got word(Ctx& ctx) const override { return gather(ctx); }
};

// `filter` of a constant set of integers whose ids are all below 64 by a map's slot compared
// with a literal, or tested for membership in a constant set of one-word values within 64 of
// its least: each integer's bit from its slot's test, gathered in a register into the mask's
// first word (the others empty); where the slot is not known or not held, the body answers (and
// leaves where the key is absent).
std::optional<Operand> one_word_filter(Compiler& c, const TavixApp& app, const ShapeRef& shape, const ConstantSet& set,
                                       const Operand& body, const SlotReads& reads, std::uint32_t x) {
    if (shape->words == 0 || (reads.test.set && !reads.test.small)) return std::nullopt;
    for (const std::uint32_t id : set.ids)
        if (id >= 64) return std::nullopt;
    std::vector<OneWordKey> each;
    for (std::size_t k = 0; k < set.values.size(); ++k)
        each.push_back(OneWordKey{reads.reads[k], Word{1} << set.ids[k], set.values[k]});
    SlotWordTest test{reads.test.literal, reads.test.equal, reads.test.set ? reads.test.set->low : 0, reads.test.mask};
    Word need = 0;
    std::uint32_t presence = each.empty() ? 0 : each.front().read.slot / 64;
    bool together = true;
    for (const OneWordKey& e : each) {
        if (e.read.at == 0 || e.read.slot / 64 != presence) together = false;
        need |= Word{1} << (e.read.slot % 64);
    }
    if (!together) need = 0;
    auto gather = [&](auto holds, auto n) {
        auto [code, owned] = new_node<OneWordFilter<decltype(holds), decltype(n)::value>>();
        if constexpr (decltype(n)::value > 0)
            for (std::size_t k = 0; k < decltype(n)::value; ++k) {
                code->at[k] = each[k].read.at;
                code->bit[k] = each[k].bit;
            }
        code->each = std::move(each);
        code->body = body;
        code->map = reads.map;
        code->test = test;
        code->holds = holds;
        code->x = x;
        code->need = need;
        code->presence = presence;
        code->words = shape->words;
        code->shape = shape;
        code->site = app.id;
        code->first_word = true;
        return c.computed(std::move(owned));
    };
    // The keys' count as `N` where their words are read together and there are few.
    const auto by_count = [&](auto holds) {
        const std::size_t n = need == 0 ? 0 : each.size();
        switch (n) {
        case 1:
            return gather(holds, std::integral_constant<std::size_t, 1>{});
        case 2:
            return gather(holds, std::integral_constant<std::size_t, 2>{});
        case 3:
            return gather(holds, std::integral_constant<std::size_t, 3>{});
        case 4:
            return gather(holds, std::integral_constant<std::size_t, 4>{});
        case 5:
            return gather(holds, std::integral_constant<std::size_t, 5>{});
        case 6:
            return gather(holds, std::integral_constant<std::size_t, 6>{});
        case 7:
            return gather(holds, std::integral_constant<std::size_t, 7>{});
        case 8:
            return gather(holds, std::integral_constant<std::size_t, 8>{});
        default:
            return gather(holds, std::integral_constant<std::size_t, 0>{});
        }
    };
    if (reads.test.set) return by_count([](const SlotWordTest& t, Word w) { return t.member(w); });
    return by_count([](const SlotWordTest& t, Word w) { return t.equality(w); });
}

Operand over_integers(Compiler& c, const TavixApp& app, Walk walk, Operand body, std::uint32_t x, std::string_view op) {
    std::shared_ptr<const ConstantSet> set = walk.integers;
    const IrId site = walk.site();
    if (std::optional<SlotReads> reads = slot_reads(body, x, *set)) {
        c.slot_loops[app.id] = set->values.size();
        // A test of a map's slot by the loop's integer: each key's word read in the state where
        // its slot was known when compiled and the map holds it, else the body answers (and
        // leaves where the key is absent).
        if (op == "filter") {
            ShapeRef shape = walk.whole.shape;
            const std::uint32_t words = shape->words;
            if (std::optional<Operand> one = one_word_filter(c, app, shape, *set, body, *reads, x)) return *one;
            return c.computed(make_code(
                shape, app.id,
                [set, body = std::move(body), reads = std::move(*reads), x, words, site](Ctx& ctx, Word* out) {
                    std::memset(out, 0, words * sizeof(Word));
                    const std::uint32_t* ids = set->ids.data();
                    for (std::size_t k = 0, n = set->values.size(); k < n; ++k) {
                        Word keep;
                        if (!reads.answer(ctx, k, keep)) {
                            ctx.loc[x] = set->values[k];
                            if (!body.word(ctx, keep)) return false;
                        }
                        if (keep == 0) continue;
                        if (ids[k] >= words * 64) return leave(ctx, LeaveWhy::Unsupported, site);
                        out[ids[k] / 64] |= Word{1} << (ids[k] % 64);
                    }
                    return true;
                }));
        }
        const bool every = op == "forall";
        return c.computed(make_scalar(bool_shape(), app.id,
                                      [set, body = std::move(body), reads = std::move(*reads), x, every](Ctx& ctx) {
                                          for (std::size_t k = 0, n = set->values.size(); k < n; ++k) {
                                              Word h;
                                              if (!reads.answer(ctx, k, h)) {
                                                  ctx.loc[x] = set->values[k];
                                                  if (!body.word(ctx, h)) return Got{};
                                              }
                                              if ((h != 0) != every) return Got{!every, true};
                                          }
                                          return Got{every, true};
                                      }));
    }
    if (op == "filter") {
        ShapeRef shape = walk.whole.shape;
        const std::uint32_t words = shape->words;
        return c.computed(with_left_word(std::move(body), [&](auto holds) {
            return make_code(shape, app.id, [set, holds = std::move(holds), x, words, site](Ctx& ctx, Word* out) {
                std::memset(out, 0, words * sizeof(Word));
                const Word* values = set->values.data();
                const std::uint32_t* ids = set->ids.data();
                for (std::size_t k = 0, n = set->values.size(); k < n; ++k) {
                    ctx.loc[x] = values[k];
                    Word keep;
                    if (!holds.word(ctx, keep)) return false;
                    if (keep == 0) continue;
                    if (ids[k] >= words * 64) return leave(ctx, LeaveWhy::Unsupported, site);
                    out[ids[k] / 64] |= Word{1} << (ids[k] % 64);
                }
                return true;
            });
        }));
    }
    const bool every = op == "forall";
    return c.computed(with_left_word(std::move(body), [&](auto holds) {
        return make_scalar(bool_shape(), app.id, [set, holds = std::move(holds), x, every](Ctx& ctx) {
            const Word* values = set->values.data();
            for (std::size_t k = 0, n = set->values.size(); k < n; ++k) {
                ctx.loc[x] = values[k];
                Word h;
                if (!holds.word(ctx, h)) return Got{};
                if ((h != 0) != every) return Got{!every, true};
            }
            return Got{every, true};
        });
    }));
}

} // namespace

namespace {

// A slot's word tested as a `SlotTest` tests it: compared with a literal, in a mask of one-word
// values within 64 of the least, or in a constant set.
struct EqualsWord {
    Word literal;
    bool equal;
    [[gnu::always_inline]] bool operator()(Word w) const noexcept { return (w == literal) == equal; }
};
struct InMask {
    Word low;
    Word mask;
    [[gnu::always_inline]] bool operator()(Word w) const noexcept {
        const Word b = w - low;
        return b < 64 && ((mask >> b) & 1) != 0;
    }
};
struct InSet {
    std::shared_ptr<const WordSet> set;
    [[gnu::always_inline]] bool operator()(Word w) const noexcept { return set->has(w); }
};

} // namespace

std::optional<Operand> slot_led_loop(Compiler& c, const TavixApp& app, const ConstantSet& set, const Operand& lead,
                                     Operand rest, std::uint32_t x, std::string_view junction) {
    const std::string_view op = app.opcode.view();
    if (op != "forall" && op != "exists") return std::nullopt;
    std::optional<SlotReads> reads = slot_reads(lead, x, set);
    if (!reads) return std::nullopt;
    // The lead's value that answers the body alone, and that answer: `implies` true and `and`
    // false on a false lead, `or` true on a true one.
    const bool decides = junction == "or";
    const bool decided = junction != "and";
    const bool every = op == "forall";
    // Where every key's slot is known and their presence bits lie in one word (at most 64 keys):
    // once that word holds them all, every lead is read from its slot with no check of its own,
    // and the rests are evaluated, in order, for the keys whose lead does not answer alone.
    std::vector<std::uint32_t> at;
    Word need = 0;
    std::uint32_t presence = 0;
    bool together = set.values.size() <= 64;
    for (std::size_t k = 0; k < reads->reads.size() && together; ++k) {
        const SlotReads::Read r = reads->reads[k];
        if (r.at == 0 || (k > 0 && r.slot / 64 != presence)) together = false;
        presence = r.slot / 64;
        need |= Word{1} << (r.slot % 64);
        at.push_back(r.at);
    }
    if (!together) at.clear();
    auto keys = std::make_shared<const ConstantSet>(set);
    const auto node = [&](auto test, auto stopping) {
        constexpr bool kStops = decltype(stopping)::value;
        return c.computed(make_scalar(bool_shape(), app.id,
                                      [keys, lead, rest = std::move(rest), reads = std::move(*reads),
                                       at = std::move(at), test, need, presence, x, every, decides, decided](Ctx& ctx) {
                                          const Word* values = keys->values.data();
                                          const std::size_t n = keys->values.size();
                                          const Word* m = ctx.cur + reads.map;
                                          if (!at.empty() && (m[presence] & need) == need) [[likely]] {
                                              // The keys whose rest is evaluated, and the first whose lead
                                              // alone stops the loop.
                                              Word pending = 0, stops = 0;
                                              for (std::size_t k = 0; k < n; ++k) {
                                                  const Word bit = Word{test(m[at[k]]) != decides} << k;
                                                  pending |= bit;
                                                  if constexpr (kStops) stops |= ~bit & (Word{1} << k);
                                              }
                                              const Word before = stops == 0 ? ~Word{0} : (stops & -stops) - 1;
                                              for (Word p = pending & before; p != 0; p &= p - 1) {
                                                  ctx.loc[x] = values[std::countr_zero(p)];
                                                  Word r;
                                                  if (!rest.word(ctx, r)) return Got{};
                                                  if ((r != 0) != every) return Got{!every, true};
                                              }
                                              return Got{stops == 0 ? every : !every, true};
                                          }
                                          for (std::size_t k = 0; k < n; ++k) {
                                              Word h;
                                              if (!reads.answer(ctx, k, h)) {
                                                  // A key whose slot is not known or not held: the lead's own
                                                  // node answers (and leaves where the general operator errs
                                                  // on the absent key).
                                                  ctx.loc[x] = values[k];
                                                  if (!lead.word(ctx, h)) return Got{};
                                              }
                                              bool holds = decided;
                                              if ((h != 0) != decides) {
                                                  ctx.loc[x] = values[k];
                                                  Word r;
                                                  if (!rest.word(ctx, r)) return Got{};
                                                  holds = r != 0;
                                              }
                                              if (holds != every) return Got{!every, true};
                                          }
                                          return Got{every, true};
                                      }));
    };
    // Where the lead's answer is the loop's too (`forall` of `implies`, `exists` of `and`), no
    // lead stops the loop: only the rests can.
    const auto with_test = [&](auto test) {
        if (decided == every) return node(std::move(test), std::false_type{});
        return node(std::move(test), std::true_type{});
    };
    const SlotTest& t = reads->test;
    if (!t.set) return with_test(EqualsWord{t.literal, t.equal});
    if (t.small) return with_test(InMask{t.set->low, t.mask});
    return with_test(InSet{t.set});
}

namespace {

// Whether the expression may read the name declared by `param` (through the definitions it names
// too: a `let` inside a lambda may read the lambda's parameter).
bool reads_param(Compiler& c, const TavixEx& e, IrId param, std::unordered_set<IrId>& seen) {
    return reads_binding(c, e, std::nullopt, seen, param);
}

// A Boolean body's invariant lead: the part it evaluates first, where that reads nothing of the
// parameter, and the value of it (`when`) that gives the body's `answer` with nothing else
// evaluated (`and` false on a false first operand, `or` true on a true one, `implies` true on a
// false one, `not` the opposite of its operand's).
struct InvariantLead {
    const TavixEx* guard = nullptr;
    bool when = false;
    bool answer = false;
};

std::optional<InvariantLead> invariant_lead(Compiler& c, const TavixEx& body, IrId param) {
    const TavixApp* app = body.as<TavixApp>();
    if (app == nullptr || c.table.find(app->id) != nullptr || app->args.empty()) return std::nullopt;
    const std::string_view op = app->opcode.view();
    // The answer the first operand's `when` value gives, for `and`, `or`, `implies`.
    std::optional<bool> stops;
    if (op == "and" && app->args.size() >= 2) stops = false;
    if (op == "or" && app->args.size() >= 2) stops = true;
    if (op == "implies" && app->args.size() == 2) stops = true;
    if (op == "not" && app->args.size() == 1) {
        std::optional<InvariantLead> inner = invariant_lead(c, app->args[0], param);
        if (inner) inner->answer = !inner->answer;
        return inner;
    }
    if (!stops) return std::nullopt;
    const TavixEx& first = app->args[0];
    // The first operand's value that stops: false for `and` and `implies`, true for `or`.
    const bool when = op == "or";
    std::unordered_set<IrId> seen;
    if (!reads_param(c, first, param, seen)) return InvariantLead{&first, when, *stops};
    std::optional<InvariantLead> inner = invariant_lead(c, first, param);
    // The first operand's own lead gives its value; where that value stops this one too.
    if (inner && inner->answer == when) return InvariantLead{inner->guard, inner->when, *stops};
    return std::nullopt;
}

// `forall` and `exists` over constant integers (at least one) whose lambda's body has an invariant
// lead that asks no picker: the lead evaluated once first, and where it has the value that answers
// the body on every element, that answer is the loop's (each element's evaluation would have
// evaluated the lead alone, to that value); else the loop.
std::optional<Operand> invariant_led(Compiler& c, const TavixApp& app) {
    if (app.args.size() != 2) return std::nullopt;
    const ir::TavixLambda* lambda = app.args[1].as<ir::TavixLambda>();
    if (lambda == nullptr && app.args[1].kind() == ir::ExprKind::Name)
        if (const ir::LookupDefinition* entry = c.table.find(app.args[1].id()))
            if (const ir::TavixDeclaration* d = entry->definition())
                if (const ir::OpDef* def = d->as<ir::OpDef>();
                    def != nullptr && def->qualifier != ir::OpQualifier::Action)
                    lambda = def->expr.as<ir::TavixLambda>();
    if (lambda == nullptr || lambda->params.size() != 1) return std::nullopt;
    const std::optional<InvariantLead> lead = invariant_lead(c, *lambda->expr, lambda->params[0].id);
    if (!lead || c.may_choose(*lead->guard)) return std::nullopt;
    std::optional<Operand> guard = c.as_bool(c.value(*lead->guard));
    if (!guard || guard->shape->kind != Sk::Bool) return std::nullopt;
    const IrId outer = c.plain_loop;
    c.plain_loop = app.id;
    // The loop is reached only where the lead did not answer, and the lead reads nothing the
    // loop binds: in the body it has the other value on every element, read as that constant
    // (an `and` after a true lead is its other operands alone).
    const IrId guard_id = lead->guard->id();
    const bool known = c.known_leads.emplace(guard_id, Word{!lead->when}).second;
    std::optional<Operand> loop = c.loop_app(app);
    if (known) c.known_leads.erase(guard_id);
    c.plain_loop = outer;
    if (!loop || loop->shape->kind != Sk::Bool) return loop;
    return c.computed(make_scalar(bool_shape(), app.id,
                                  [guard = std::move(*guard), loop = std::move(*loop), when = Word{lead->when},
                                   answer = Word{lead->answer}](Ctx& x) {
                                      Word w;
                                      if (!guard.word(x, w)) return Got{};
                                      if (w == when) return Got{answer, true};
                                      if (!loop.word(x, w)) return Got{};
                                      return Got{w, true};
                                  }));
}

// The word of each element's id where the value gathered is a word of the element itself, in
// place (the element, or a field or an item of it at a fixed offset) and an integer, a text or an
// element: read where the walk meets the element, neither copied to the frame nor asked of the
// body's code. The ids are those `element_of` gives such a word (found once per word, given one
// where new); an id past the accumulator's words leaves as the general lowering leaves.
struct WordIds {
    static constexpr Word kNone = UINT32_MAX; // no id: past every set's words
    Sk kind = Sk::Int;
    std::vector<Word> kept; // by the word, where it is small

    [[gnu::always_inline]] Word operator()(Ctx& c, Word w) {
        if (kind == Sk::Element) return w;
        if (w < kept.size() && kept[w] != kNone) [[likely]]
            return kept[w];
        return find(c, w);
    }
    [[gnu::noinline]] Word find(Ctx& c, Word w) {
        const Value value = kind == Sk::Int ? Value::integer(static_cast<std::int64_t>(w))
                                            : c.layout->texts().value(static_cast<std::uint32_t>(w));
        const std::optional<std::uint32_t> id = c.layout->elements().intern(value);
        const Word got = id ? Word{*id} : kNone;
        constexpr Word kSmall = 4096;
        if (got != kNone && w < kSmall) {
            if (kept.size() <= w) kept.resize(w + 1, kNone);
            kept[w] = got;
        }
        return got;
    }
};

std::optional<Operand> gathered_in_place(Compiler& c, const TavixApp& app, const Walk& walk, const Operand& init,
                                         const Operand& gathered, std::uint32_t x, std::uint32_t words, IrId site) {
    const Sk kind = gathered.shape->kind;
    if (gathered.from != Operand::From::Local || gathered.shape->words != 1 ||
        (kind != Sk::Int && kind != Sk::Text && kind != Sk::Element))
        return std::nullopt;
    const std::uint32_t ew = walk.element->words;
    if (gathered.offset < x || gathered.offset >= x + ew) return std::nullopt;
    const std::uint32_t at = gathered.offset - x, wi = init.shape->words;
    const Word bits = Word{c.built_capacity()};
    auto ids = std::make_shared<WordIds>();
    ids->kind = kind;
    if (walk.over == Walk::Over::List) {
        // A list's items walked here, from either end, the word at `at` of each: the ids kept by
        // the words read from their table's own words (found again where a new one is given),
        // an accumulator of two words (a set beside fewer than 64 elements) in registers.
        auto gather = [&](auto backwards, auto by_table) {
            constexpr bool kBackwards = decltype(backwards)::value;
            constexpr bool kByTable = decltype(by_table)::value;
            return c.computed(
                make_code(set_shape(words * 64, nullptr), app.id,
                          [whole = walk.whole, init, ids, at, ew, wi, words, bits, site](Ctx& ctx, Word* out) {
                              const Word* d = whole.get(ctx);
                              if (d == nullptr) return false;
                              const Word* i = init.get(ctx);
                              if (i == nullptr) return false;
                              WordIds& known = *ids;
                              const Word n = d[0];
                              const Word* item = d + 1 + at;
                              if (kBackwards && n > 0) item += (n - 1) * ew;
                              const std::ptrdiff_t step = kBackwards ? -static_cast<std::ptrdiff_t>(ew) : ew;
                              [[maybe_unused]] const Word* kept = known.kept.data();
                              [[maybe_unused]] Word held = known.kept.size();
                              // The id of an item's word: by the table where it is kept there.
                              auto id_of = [&](Word w) {
                                  if constexpr (!kByTable) {
                                      return w;
                                  } else {
                                      if (w < held && kept[w] != WordIds::kNone) [[likely]]
                                          return kept[w];
                                      const Word v = known.find(ctx, w);
                                      kept = known.kept.data();
                                      held = known.kept.size();
                                      return v;
                                  }
                              };
                              if (words == 2) {
                                  Word low = wi > 0 ? i[0] : 0, high = wi > 1 ? i[1] : 0;
                                  for (Word k = 0; k < n; ++k, item += step) {
                                      const Word v = id_of(*item);
                                      if (v >= bits) [[unlikely]] {
                                          if (!leave(ctx, LeaveWhy::Unsupported, site)) return false;
                                          continue;
                                      }
                                      const Word bit = Word{1} << (v % 64);
                                      if (v < 64)
                                          low |= bit;
                                      else
                                          high |= bit;
                                  }
                                  out[0] = low;
                                  out[1] = high;
                                  return true;
                              }
                              for (std::uint32_t w = 0; w < words; ++w) out[w] = w < wi ? i[w] : 0;
                              for (Word k = 0; k < n; ++k, item += step) {
                                  const Word v = id_of(*item);
                                  if (v >= bits) [[unlikely]] {
                                      if (!leave(ctx, LeaveWhy::Unsupported, site)) return false;
                                      continue;
                                  }
                                  out[v / 64] |= Word{1} << (v % 64);
                              }
                              return true;
                          }));
        };
        const bool by_table = kind != Sk::Element;
        if (walk.reverse)
            return by_table ? gather(std::true_type{}, std::true_type{}) : gather(std::true_type{}, std::false_type{});
        return by_table ? gather(std::false_type{}, std::true_type{}) : gather(std::false_type{}, std::false_type{});
    }
    return c.computed(make_code(set_shape(words * 64, nullptr), app.id,
                                [walk, init, ids, at, wi, words, bits, site](Ctx& ctx, Word* out) {
                                    // The set before the initial value, as the general operator takes them.
                                    const Word* d = walk.whole.get(ctx);
                                    if (d == nullptr) return false;
                                    const Word* i = init.get(ctx);
                                    if (i == nullptr) return false;
                                    for (std::uint32_t w = 0; w < words; ++w) out[w] = w < wi ? i[w] : 0;
                                    WordIds& known = *ids;
                                    const int r = walk.walk(ctx, d, [&](const Word* e, Word) {
                                        const Word v = known(ctx, e[at]);
                                        if (v >= bits) return leave(ctx, LeaveWhy::Unsupported, site) ? 0 : -1;
                                        out[v / 64] |= Word{1} << (v % 64);
                                        return 0;
                                    });
                                    return r == 0;
                                }));
}

// A fold that gathers a set, one element a step: `fold(S, init, (s, e) => s.union(Set(v)))` (or
// `foldl`, `foldr` with the accumulator second) where `v` reads nothing of `s`. Each element's
// bit is set in the accumulator in place, where the general lowering copies the accumulator
// into a new mask and back for every element; the words, the order of evaluation and the check
// of each id are those of `union` with one element (`with_one`, sets.cpp). Nothing where the
// fold is not of that form.
std::optional<Operand> gathering_fold(Compiler& c, const TavixApp& app, Walk& walk, bool right) {
    const ir::TavixLambda* lambda = app.args[2].as<ir::TavixLambda>();
    if (lambda == nullptr || lambda->params.size() != 2) return std::nullopt;
    const IrId acc = lambda->params[right ? 1 : 0].id;
    const TavixApp* u = lambda->expr->as<TavixApp>();
    if (u == nullptr || u->opcode != "union" || u->args.size() != 2 || c.table.find(u->id) != nullptr)
        return std::nullopt;
    const ir::LookupDefinition* first =
        u->args[0].kind() == ir::ExprKind::Name ? c.table.find(u->args[0].id()) : nullptr;
    const ir::TavixLambdaParameter* p = first != nullptr ? first->param() : nullptr;
    if (p == nullptr || p->id != acc) return std::nullopt;
    const TavixApp* one = c.one_element_set(u->args[1]);
    if (one == nullptr) return std::nullopt;
    std::unordered_set<IrId> seen;
    if (reads_param(c, one->args[0], acc, seen)) return std::nullopt;
    Operand init = c.value(app.args[1]);
    if (init.shape->kind != Sk::Set) return std::nullopt;
    // The accumulator's words: `union` with a set made here takes the wider of the two.
    const std::uint32_t wi = init.shape->words, wb = c.built_capacity() / 64;
    const std::uint32_t words = std::max(wi, wb);
    ShapeRef shape = set_shape(words * 64, nullptr);
    std::vector<std::uint32_t> at;
    const std::vector<ShapeRef> params =
        right ? std::vector<ShapeRef>{walk.element, shape} : std::vector<ShapeRef>{shape, walk.element};
    bool element = false;
    Operand gathered;
    std::optional<Operand> id = with_lambda(c, app.args[2], params, at, [&](const TavixEx&) {
        gathered = c.value(one->args[0]);
        std::optional<Operand> e = c.element_of(gathered, true);
        element = e.has_value();
        return e ? std::move(*e) : c.literal(element_shape(), {0}, one->id);
    });
    if (!id || !element) return std::nullopt;
    const std::uint32_t x = at[right ? 0 : 1], ew = walk.element->words;
    if (std::optional<Operand> read = gathered_in_place(c, app, walk, init, gathered, x, words, one->id)) return read;
    return c.computed(make_code(shape, app.id,
                                [walk = std::move(walk), init = std::move(init), id = std::move(*id), x, ew, wi, wb,
                                 words, site = one->id](Ctx& ctx, Word* out) {
                                    // The set before the initial value, as the general operator takes them.
                                    const Word* d = walk.whole.get(ctx);
                                    if (d == nullptr) return false;
                                    const Word* i = init.get(ctx);
                                    if (i == nullptr) return false;
                                    for (std::uint32_t w = 0; w < words; ++w) out[w] = w < wi ? i[w] : 0;
                                    const int r = walk.walk(ctx, d, [&](const Word* e, Word) {
                                        copy_words(ctx.loc + x, e, ew);
                                        Word v;
                                        if (!id.word(ctx, v)) return -1;
                                        if (v >= Word{wb} * 64) return leave(ctx, LeaveWhy::Unsupported, site) ? 0 : -1;
                                        out[v / 64] |= Word{1} << (v % 64);
                                        return 0;
                                    });
                                    return r == 0;
                                }));
}

// The kind of a value held in place (never computed on its read, no presence word), or `No`.
Total held_total(const Operand& o) {
    if (!o.in_place() || o.presence != UINT32_MAX) return Total::No;
    switch (o.shape->kind) {
    case Sk::Int:
        return Total::Int;
    case Sk::Bool:
        return Total::Bool;
    case Sk::Set:
        return Total::Set;
    case Sk::Element:
        return Total::Element;
    default:
        return Total::No;
    }
}

// The operand a name is held in: a parameter bound in place, a state variable's slot, a
// constant's literal (never computed on its read), or none.
std::optional<Operand> held_name(Compiler& c, const TavixEx& e) {
    const ir::LookupDefinition* entry = c.table.find(e.id());
    const ir::TavixLambdaParameter* p = entry != nullptr ? entry->param() : nullptr;
    const ir::TavixDeclaration* d = entry != nullptr ? entry->definition() : nullptr;
    Operand o;
    if (p != nullptr) {
        auto it = c.bound.find(p->id);
        if (it == c.bound.end()) return std::nullopt;
        o = it->second;
    } else if (d != nullptr && d->as<ir::TavixVar>() != nullptr) {
        // A state variable: its slot, where the layout places it and always holds it.
        o = c.value(e);
    } else if (const ir::OpDef* def = d != nullptr ? d->as<ir::OpDef>() : nullptr;
               def != nullptr && def->qualifier == ir::OpQualifier::Val) {
        // A constant set: its mask.
        std::optional<ConstantSet> k = c.constant_set(e);
        if (!k) return std::nullopt;
        o = std::move(k->mask);
    } else {
        return std::nullopt;
    }
    if (!o.in_place() || o.presence != UINT32_MAX) return std::nullopt;
    return o;
}

// The names a lambda's body reads, as the total-expression analysis asks them: a parameter
// bound in place to an integer, a Boolean, a set or an element (never computed on its read), a
// state variable whose slot is always held, a constant set; a field of a record such a name
// holds; and the operators calls name.
TotalNames total_names(Compiler& c) {
    TotalNames names;
    names.name = [&c](const TavixEx& e) {
        const std::optional<Operand> o = held_name(c, e);
        return o ? held_total(*o) : Total::No;
    };
    names.defined = [&c](IrId id) { return c.table.find(id) != nullptr; };
    names.called = [&c](const TavixApp& call) -> const ir::TavixLambda* {
        const ir::LookupDefinition* entry = c.table.find(call.id);
        const ir::TavixDeclaration* d = entry != nullptr ? entry->definition() : nullptr;
        const ir::OpDef* def = d != nullptr ? d->as<ir::OpDef>() : nullptr;
        if (def == nullptr || def->qualifier == ir::OpQualifier::Action || def->qualifier == ir::OpQualifier::Nondet)
            return nullptr;
        return def->expr.as<ir::TavixLambda>();
    };
    names.param = [&c](const TavixEx& e) -> std::optional<IrId> {
        const ir::LookupDefinition* entry = c.table.find(e.id());
        const ir::TavixLambdaParameter* p = entry != nullptr ? entry->param() : nullptr;
        return p != nullptr ? std::optional<IrId>(p->id) : std::nullopt;
    };
    // A field of a record a name holds in place: the field's words, in place too.
    names.part = [&c](const TavixEx& e) {
        const TavixApp& field = *e.as<TavixApp>();
        if (field.args[0].kind() != ir::ExprKind::Name || field.args[1].kind() != ir::ExprKind::Str) return Total::No;
        const std::optional<Operand> whole = held_name(c, field.args[0]);
        if (!whole || whole->shape->kind != Sk::Record) return Total::No;
        return held_total(c.value(e));
    };
    return names;
}

// The filter a loop walks, `filter(S, p)` of an operator (not a definition's call), over a range,
// constant integers or a mask: its walk of `S` and `p` compiled against the walk's element, and
// whether `p` cannot fail on any element.
struct FilteredWalk {
    Walk walk;
    Operand keep;
    std::uint32_t px = 0;
    bool total = false;
};

std::optional<FilteredWalk> filtered_walk(Compiler& c, const TavixEx& e) {
    const TavixApp* filter = e.as<TavixApp>();
    if (filter == nullptr || filter->opcode != "filter" || filter->args.size() != 2 ||
        c.table.find(filter->id) != nullptr)
        return std::nullopt;
    std::optional<Walk> walk = walk_of(c, filter->args[0], false);
    if (!walk ||
        (walk->over != Walk::Over::Range && walk->over != Walk::Over::Integers && walk->over != Walk::Over::Mask))
        return std::nullopt;
    const TotalNames names = total_names(c);
    bool keep_total = false;
    std::vector<std::uint32_t> at;
    std::optional<Operand> keep = with_lambda(c, filter->args[1], {walk->element}, at, [&](const TavixEx& b) {
        keep_total = total(b, names) == Total::Bool;
        return c.value(b);
    });
    if (keep) keep = c.as_bool(std::move(*keep));
    if (!keep || keep->shape->kind != Sk::Bool) return std::nullopt;
    return FilteredWalk{std::move(*walk), std::move(*keep), at[0], keep_total};
}

// `fold(filter(S, p), init, f)` in one walk of `S`: each element `p` keeps is folded as it is
// met, with no filtered set built. The walk evaluates what the general operators evaluate (`p` on
// every element, `init`, `f` on each kept one with the same accumulators), so it fails where they
// fail (a failure leaves, and the general closures name the error). A one-word accumulator the
// body keeps in its shape; else none (the filter and the fold as two loops).
std::optional<Operand> fused_filter_fold(Compiler& c, const TavixApp& app) {
    if (app.args.size() != 3) return std::nullopt;
    std::optional<FilteredWalk> filtered = filtered_walk(c, app.args[0]);
    if (!filtered) return std::nullopt;
    Operand init = c.value(app.args[1]);
    if (init.shape->words != 1 || has_general(*init.shape)) return std::nullopt;
    std::vector<std::uint32_t> at;
    std::optional<Operand> body = with_lambda(c, app.args[2], {init.shape, filtered->walk.element}, at,
                                              [&](const TavixEx& b) { return c.value(b); });
    if (!body || !same_words(*body->shape, *init.shape) || !same_lists(*body->shape, *init.shape)) return std::nullopt;
    const std::uint32_t px = filtered->px, acc = at[0], x = at[1], ew = filtered->walk.element->words;
    ShapeRef shape = init.shape;
    return c.computed(make_scalar(std::move(shape), app.id,
                                  [walk = std::move(filtered->walk), keep = std::move(filtered->keep),
                                   init = std::move(init), body = std::move(*body), px, acc, x, ew](Ctx& ctx) {
                                      const Word* d = walk.whole.get(ctx);
                                      if (d == nullptr) return Got{};
                                      Word a;
                                      if (!init.word(ctx, a)) return Got{};
                                      ctx.loc[acc] = a;
                                      const int r = walk.walk_in_line(ctx, d, [&](const Word* e, Word) {
                                          copy_words(ctx.loc + px, e, ew);
                                          Word holds;
                                          if (!keep.word(ctx, holds)) return -1;
                                          if (holds == 0) return 0;
                                          copy_words(ctx.loc + x, e, ew);
                                          Word next;
                                          if (!body.word(ctx, next)) return -1;
                                          ctx.loc[acc] = next;
                                          return 0;
                                      });
                                      if (r < 0) return Got{};
                                      return Got{ctx.loc[acc], true};
                                  }));
}

// Whether the filter a loop walks lowers to masks already: `p` of the element alone (or of it and
// names held in place) over a mask, answered once per element and kept (`by_element`), or a test
// of a map's slot by constant integers (`slot_reads`); its mask is then cheaper than a walk.
bool lowers_to_masks(Compiler& c, const TavixEx& e, const FilteredWalk& f) {
    const TavixApp& filter = *e.as<TavixApp>();
    if (f.walk.over == Walk::Over::Integers) return slot_reads(f.keep, f.px, *f.walk.integers).has_value();
    if (f.walk.over != Walk::Over::Mask) return false;
    std::vector<IrId> binders, free;
    if (c.closed(filter.args[1], binders)) return true;
    binders.clear();
    return c.closed_over(filter.args[1], binders, free) && key_of(c, free).has_value();
}

// `exists(filter(S, p), q)` and `forall(filter(S, p), q)` in one walk of `S`, ending at the first
// element that answers: `q` asked of each element `p` keeps, as it is met, with no filtered set
// built. The general operators evaluate `p` on every element first, then `q` on the kept ones in
// the same order until the answer; the walk evaluates `q` on the same elements with the same
// words, but `p` past the answer not at all and before each `q` rather than before all of them.
// That changes nothing only where `p` cannot fail, so the lowering is taken only then (else the
// filter and the quantifier as two loops: a failure of `p` past the answer is met as the general
// operators meet it).
std::optional<Operand> quantified_filter(Compiler& c, const TavixApp& app) {
    if (app.args.size() != 2) return std::nullopt;
    std::optional<FilteredWalk> filtered = filtered_walk(c, app.args[0]);
    if (!filtered || !filtered->total || lowers_to_masks(c, app.args[0], *filtered)) return std::nullopt;
    std::vector<std::uint32_t> at;
    std::optional<Operand> ask =
        with_lambda(c, app.args[1], {filtered->walk.element}, at, [&](const TavixEx& b) { return c.value(b); });
    if (ask) ask = c.as_bool(std::move(*ask));
    if (!ask || ask->shape->kind != Sk::Bool) return std::nullopt;
    const std::uint32_t px = filtered->px, x = at[0], ew = filtered->walk.element->words;
    const bool every = app.opcode == "forall";
    return c.computed(make_scalar(bool_shape(), app.id,
                                  [walk = std::move(filtered->walk), keep = std::move(filtered->keep),
                                   ask = std::move(*ask), px, x, ew, every](Ctx& ctx) {
                                      const Word* d = walk.whole.get(ctx);
                                      if (d == nullptr) return Got{};
                                      const int r = walk.walk(ctx, d, [&](const Word* e, Word) {
                                          copy_words(ctx.loc + px, e, ew);
                                          Word holds;
                                          if (!keep.word(ctx, holds)) return -1;
                                          if (holds == 0) return 0;
                                          copy_words(ctx.loc + x, e, ew);
                                          Word answer;
                                          if (!ask.word(ctx, answer)) return -1;
                                          return (answer != 0) != every ? 1 : 0;
                                      });
                                      if (r < 0) return Got{};
                                      return Got{r == 0 ? every : !every, true};
                                  }));
}

// The accumulator parameter itself: `s` of `(s, x) => ...`.
bool names_param(Compiler& c, const TavixEx& e, IrId param) {
    const ir::LookupDefinition* entry = e.kind() == ir::ExprKind::Name ? c.table.find(e.id()) : nullptr;
    const ir::TavixLambdaParameter* p = entry != nullptr ? entry->param() : nullptr;
    return p != nullptr && p->id == param;
}

// A fold's body that adds a term to its accumulator: `(s, x) => s + g` or `g + s`, an addition
// that is no call site of its own; the lambda, the accumulator's parameter and the term.
struct SummedTerm {
    const ir::TavixLambda* lambda = nullptr;
    IrId acc{};
    const TavixEx* term = nullptr;
};
std::optional<SummedTerm> summed_term(Compiler& c, const TavixApp& app) {
    if (app.args.size() != 3) return std::nullopt;
    const ir::TavixLambda* lambda = app.args[2].as<ir::TavixLambda>();
    if (lambda == nullptr || lambda->params.size() != 2) return std::nullopt;
    const IrId acc = lambda->params[0].id;
    const TavixApp* sum = lambda->expr->as<TavixApp>();
    if (sum == nullptr || sum->opcode != "iadd" || sum->args.size() != 2 || c.table.find(sum->id) != nullptr)
        return std::nullopt;
    const bool acc_first = names_param(c, sum->args[0], acc);
    if (!acc_first && !names_param(c, sum->args[1], acc)) return std::nullopt;
    return SummedTerm{lambda, acc, &sum->args[acc_first ? 1 : 0]};
}

// A key of a fold over constant integers whose term is an integer slot of a map at the key.
struct SlotFoldKey {
    std::uint32_t at = 0; // the slot's word in the state (0: not known)
    std::uint32_t word = 0, bit = 0;
    Word value = 0;
};

// What a fold over constant integers needs to read `term`, an integer slot of a map at the loop's
// key, in place: its body compiled with the accumulator and the key in the frame (their cells
// `acc` and `key`) and each key's slot and presence bit, where they were known when compiled.
// Nothing where the term is no such slot read.
struct SlotFoldPlan {
    Operand body;
    std::uint32_t acc = 0, key = 0;
    std::vector<SlotFoldKey> keys;
};

std::optional<SlotFoldPlan> slot_fold_plan(Compiler& c, const TavixApp& app, const Walk& walk, const Operand& init,
                                           const TavixEx& term) {
    std::vector<std::uint32_t> at;
    std::optional<SlotTest> read;
    std::optional<Operand> body = with_lambda(c, app.args[2], {init.shape, walk.element}, at, [&](const TavixEx& b) {
        Operand whole = c.value(b);
        // The slot the term reads, as a test of its word would read it.
        const Operand v = c.value(term);
        if (v.from == Operand::From::Computed && v.code != nullptr && v.code->views && v.shape->kind == Sk::Int &&
            v.shape->words == 1)
            if (std::shared_ptr<const Code> t = v.code->equal_to(0, true, term.id()))
                if (const SlotTest* s = t->slot_test()) read = *s;
        return whole;
    });
    if (!body || !read || read->list || read->set || read->key != at[1] || body->shape->kind != Sk::Int ||
        body->shape->words != 1)
        return std::nullopt;
    std::vector<SlotFoldKey> keys;
    for (const Word v : walk.integers->values) {
        const Word i = v - read->low;
        const SlotTest::Read r = i < read->reads.size() ? read->reads[i] : SlotTest::Read{};
        keys.push_back(SlotFoldKey{r.at, r.word, r.bit, v});
    }
    c.slot_loops[app.id] = keys.size();
    return SlotFoldPlan{std::move(*body), at[0], at[1], std::move(keys)};
}

// `fold(K, init, (s, x) => s + m[x])` (`m[x] + s` the same) over a constant set of integers, where
// `m[x]` is an integer map slot of the state read by the loop's integer: each key's word read in
// place and added in registers, in the set's order, where the key's slot was known when compiled
// and the map holds it. A key not known or not held, or a sum that overflows, goes to the body's
// own lowering with the accumulator so far (it meets the error the general operator meets). A
// property's such loop is not kept in a table either (its key would be the map's whole words).
std::optional<Operand> slot_sum_fold(Compiler& c, const TavixApp& app, const Walk& walk) {
    if (walk.over != Walk::Over::Integers || app.opcode != "fold" || app.args.size() != 3) return std::nullopt;
    const std::optional<SummedTerm> summed = summed_term(c, app);
    if (!summed) return std::nullopt;
    const IrId acc = summed->acc;
    const TavixEx& part = *summed->term;
    std::unordered_set<IrId> seen;
    if (reads_param(c, part, acc, seen)) return std::nullopt;
    Operand init = c.value(app.args[1]);
    if (init.shape->kind != Sk::Int || init.shape->words != 1) return std::nullopt;
    std::optional<SlotFoldPlan> plan = slot_fold_plan(c, app, walk, init, part);
    if (!plan) return std::nullopt;
    const std::uint32_t s = plan->acc, x = plan->key;
    return c.computed(make_scalar(
        int_shape(), app.id,
        [keys = std::move(plan->keys), init = std::move(init), body = std::move(plan->body), s, x](Ctx& ctx) {
            Word a;
            if (!init.word(ctx, a)) return Got{};
            const Word* m = ctx.cur;
            for (const SlotFoldKey& k : keys) {
                std::int64_t r;
                if (k.at != 0 && ((m[k.word] >> k.bit) & 1) != 0 &&
                    !__builtin_add_overflow(static_cast<std::int64_t>(a), static_cast<std::int64_t>(m[k.at]), &r)) {
                    a = static_cast<Word>(r);
                    continue;
                }
                ctx.loc[s] = a;
                ctx.loc[x] = k.value;
                if (!body.word(ctx, a)) return Got{};
            }
            return Got{a, true};
        }));
}

// A fold's body that keeps the greater or the lesser of its accumulator and a term:
// `(s, x) => ite(t > s, t, s)` in each form (`<`, `<=`, `>`, `>=`, either operand first, the
// branches either way round), `t` a `get(m, x)` of one state variable by the element wherever it
// is written, the comparison and the `ite` no call sites of their own.
struct ExtremeTerm {
    IrId acc{};
    const TavixEx* term = nullptr;
    std::string_view op;     // the comparison's, of its operands as written
    bool term_left = false;  // the term is the comparison's first operand
    bool term_first = false; // the term is the `ite`'s first branch
};

std::optional<ExtremeTerm> extreme_term(Compiler& c, const TavixApp& app) {
    if (app.args.size() != 3) return std::nullopt;
    const ir::TavixLambda* lambda = app.args[2].as<ir::TavixLambda>();
    if (lambda == nullptr || lambda->params.size() != 2) return std::nullopt;
    const IrId acc = lambda->params[0].id, x = lambda->params[1].id;
    const auto own = [&c](const TavixEx& e, std::string_view op, std::size_t n) -> const TavixApp* {
        const TavixApp* a = e.as<TavixApp>();
        return a != nullptr && a->opcode == op && a->args.size() == n && c.table.find(a->id) == nullptr ? a : nullptr;
    };
    // The state variable `e` reads by the element (`get(m, x)`), or 0.
    const auto slot_of = [&](const TavixEx& e) -> IrId {
        const TavixApp* g = own(e, "get", 2);
        if (g == nullptr || !names_param(c, g->args[1], x) || g->args[0].kind() != ir::ExprKind::Name) return 0;
        const ir::LookupDefinition* entry = c.table.find(g->args[0].id());
        const ir::TavixDeclaration* d = entry != nullptr ? entry->definition() : nullptr;
        const ir::TavixVar* v = d != nullptr ? d->as<ir::TavixVar>() : nullptr;
        return v != nullptr && !v->imported_from ? v->id : 0;
    };
    const TavixApp* pick = own(*lambda->expr, "ite", 3);
    if (pick == nullptr) return std::nullopt;
    const TavixApp* cmp = nullptr;
    for (const std::string_view op : {"ilt", "ilte", "igt", "igte"})
        if (cmp == nullptr) cmp = own(pick->args[0], op, 2);
    if (cmp == nullptr) return std::nullopt;
    ExtremeTerm t;
    t.acc = acc;
    t.op = cmp->opcode.view();
    t.term_left = names_param(c, cmp->args[1], acc);
    if (!t.term_left && !names_param(c, cmp->args[0], acc)) return std::nullopt;
    t.term_first = names_param(c, pick->args[2], acc);
    if (!t.term_first && !names_param(c, pick->args[1], acc)) return std::nullopt;
    const TavixEx& compared = cmp->args[t.term_left ? 0 : 1];
    const TavixEx& picked = pick->args[t.term_first ? 1 : 2];
    const IrId var = slot_of(compared);
    if (var == 0 || slot_of(picked) != var) return std::nullopt;
    t.term = &compared;
    return t;
}

// `fold(K, init, (s, x) => ite(m[x] > s, m[x], s))` (each form `extreme_term` takes) over a constant
// set of integers, where `m[x]` is an integer map slot of the state read by the loop's integer:
// each key's word read in place and compared with the accumulator in registers, in the set's
// order, where the key's slot was known when compiled and the map holds it (integers compare
// without fail). A key not known or not held goes to the body's own lowering with the accumulator
// so far (it meets the error the general operator meets). A property's such loop is not kept in a
// table either (its key would be the map's whole words).
std::optional<Operand> slot_extreme_fold(Compiler& c, const TavixApp& app, const Walk& walk) {
    if (walk.over != Walk::Over::Integers || app.opcode != "fold") return std::nullopt;
    const std::optional<ExtremeTerm> extreme = extreme_term(c, app);
    if (!extreme) return std::nullopt;
    Operand init = c.value(app.args[1]);
    if (init.shape->kind != Sk::Int || init.shape->words != 1) return std::nullopt;
    std::optional<SlotFoldPlan> plan = slot_fold_plan(c, app, walk, init, *extreme->term);
    if (!plan) return std::nullopt;
    const std::uint32_t s = plan->acc, x = plan->key;
    // Where every key's slot is known and their presence bits lie in one word: once that word
    // holds them all, each key's word is read with no check of its own.
    Word need = 0;
    const std::uint32_t presence = plan->keys.empty() ? 0 : plan->keys.front().word;
    std::vector<std::uint32_t> ats;
    for (const SlotFoldKey& k : plan->keys) {
        if (k.at == 0 || k.word != presence) {
            need = 0;
            ats.clear();
            break;
        }
        need |= Word{1} << k.bit;
        ats.push_back(k.at);
    }
    // The comparison of the term `t` and the accumulator `a` as written (`t op a`, or `a op t`),
    // then the branch it takes.
    const auto make = [&](auto holds) {
        return c.computed(make_scalar(int_shape(), app.id,
                                      [keys = std::move(plan->keys), init = std::move(init),
                                       body = std::move(plan->body), s, x, holds, term_left = extreme->term_left,
                                       term_first = extreme->term_first, need, presence, ats](Ctx& ctx) {
                                          Word a;
                                          if (!init.word(ctx, a)) return Got{};
                                          const Word* m = ctx.cur;
                                          if (need != 0 && (m[presence] & need) == need) [[likely]] {
                                              for (const std::uint32_t at : ats) {
                                                  const auto t = static_cast<std::int64_t>(m[at]);
                                                  const auto was = static_cast<std::int64_t>(a);
                                                  const bool yes = term_left ? holds(t, was) : holds(was, t);
                                                  a = static_cast<Word>(yes == term_first ? t : was);
                                              }
                                              return Got{a, true};
                                          }
                                          for (const SlotFoldKey& k : keys) {
                                              if (k.at != 0 && ((m[k.word] >> k.bit) & 1) != 0) {
                                                  const auto t = static_cast<std::int64_t>(m[k.at]);
                                                  const auto was = static_cast<std::int64_t>(a);
                                                  const bool yes = term_left ? holds(t, was) : holds(was, t);
                                                  a = static_cast<Word>(yes == term_first ? t : was);
                                                  continue;
                                              }
                                              ctx.loc[s] = a;
                                              ctx.loc[x] = k.value;
                                              if (!body.word(ctx, a)) return Got{};
                                          }
                                          return Got{a, true};
                                      }));
    };
    const std::string_view op = extreme->op;
    if (op == "ilt") return make([](std::int64_t l, std::int64_t r) { return l < r; });
    if (op == "ilte") return make([](std::int64_t l, std::int64_t r) { return l <= r; });
    if (op == "igt") return make([](std::int64_t l, std::int64_t r) { return l > r; });
    return make([](std::int64_t l, std::int64_t r) { return l >= r; });
}

// Whether a sum's term reads the state only through `get(m, x)` of one map variable by the loop's
// parameter `x` (and `x` itself): no other variable, no name bound outside it, no user operator,
// nothing that chooses. Its value is then one of `x` and the words of `m`'s slot at `x`.
struct KeySlotReader {
    Compiler& c;
    IrId x;
    std::vector<IrId> binders;
    const TavixEx* map = nullptr; // the map read, at its first `get`
    IrId var = 0;                 // its declaration
    bool loop = false;            // a loop inside (else the term is as cheap as its check)

    bool bound_inside(IrId id) const { return std::find(binders.begin(), binders.end(), id) != binders.end(); }
    // The declaration of a state variable `e` names; 0 for anything else.
    IrId variable(const TavixEx& e) const {
        if (e.kind() != ir::ExprKind::Name) return 0;
        const ir::LookupDefinition* entry = c.table.find(e.id());
        const ir::TavixDeclaration* d = entry != nullptr ? entry->definition() : nullptr;
        const ir::TavixVar* v = d != nullptr ? d->as<ir::TavixVar>() : nullptr;
        return v != nullptr && !v->imported_from ? v->id : 0;
    }
    bool names_x(const TavixEx& e) const {
        const ir::LookupDefinition* entry = e.kind() == ir::ExprKind::Name ? c.table.find(e.id()) : nullptr;
        const ir::TavixLambdaParameter* p = entry != nullptr ? entry->param() : nullptr;
        return p != nullptr && p->id == x;
    }

    bool read(const TavixEx& e) {
        switch (e.kind()) {
        case ir::ExprKind::Bool:
        case ir::ExprKind::Int:
        case ir::ExprKind::Str:
            return true;
        case ir::ExprKind::Name: {
            const ir::LookupDefinition* entry = c.table.find(e.id());
            if (entry == nullptr) {
                const std::string_view n = e.as<ir::TavixName>()->name.view();
                return n == "true" || n == "false";
            }
            if (const ir::TavixLambdaParameter* p = entry->param()) return p->id == x || bound_inside(p->id);
            const ir::TavixDeclaration* d = entry->definition();
            const ir::OpDef* def = d != nullptr ? d->as<ir::OpDef>() : nullptr;
            return def != nullptr && bound_inside(def->id);
        }
        case ir::ExprKind::App: {
            const TavixApp& app = *e.as<TavixApp>();
            if (c.table.find(app.id) != nullptr) return false;
            const std::string_view op = app.opcode.view();
            if (impure_op(op)) return false;
            if (op == "get" && app.args.size() == 2)
                if (const IrId v = variable(app.args[0]); v != 0 && names_x(app.args[1])) {
                    if (map == nullptr) {
                        map = &app.args[0];
                        var = v;
                    }
                    return v == var;
                }
            if (loop_op(op)) loop = true;
            for (const TavixEx& a : app.args)
                if (!read(a)) return false;
            return true;
        }
        case ir::ExprKind::Lambda: {
            const ir::TavixLambda& l = *e.as<ir::TavixLambda>();
            const std::size_t mark = binders.size();
            for (const auto& p : l.params) binders.push_back(p.id);
            const bool ok = read(*l.expr);
            binders.resize(mark);
            return ok;
        }
        case ir::ExprKind::Let: {
            const ir::TavixLet& l = *e.as<ir::TavixLet>();
            if (l.opdef->qualifier == ir::OpQualifier::Nondet || !read(l.opdef->expr)) return false;
            binders.push_back(l.opdef->id);
            const bool ok = read(*l.expr);
            binders.pop_back();
            return ok;
        }
        }
        return false;
    }
};

// The terms of a sum over keys, kept per key by the words of the key's slot they were computed
// from: a direct-mapped table a key (the words of one key's value come again and again, a step
// changing a few keys), and the entry the key's last evaluation used, checked first (most keys
// are those of the state judged before).
struct KeptTerms {
    static constexpr std::uint32_t kMostWords = 1u << 15;
    std::uint32_t iw = 0, stride = 0, entries = 1;
    // A slot that is a list of `item` words an item (0: another node): told by its length and the
    // items within it, the value the term is computed from (the words past the length are no part
    // of it).
    std::uint32_t item = 0;
    std::vector<Word> table; // per key, `entries` of: kept (0 or 1), the term, the slot's words
    // Per key: its first entry, and the entry its last evaluation used (the table is never
    // resized, so both stay in it).
    std::vector<Word*> first, last;

    KeptTerms(std::size_t keys, std::uint32_t item_words, std::uint32_t list_item)
        : iw(item_words), stride(2 + item_words), item(list_item) {
        while (entries < 256 && keys * entries * 2 * stride <= kMostWords) entries *= 2;
        table.assign(keys * entries * stride, 0);
        for (std::size_t k = 0; k < keys; ++k) first.push_back(table.data() + k * entries * stride);
        last = first;
    }
    KeptTerms(const KeptTerms&) = delete;
    KeptTerms& operator=(const KeptTerms&) = delete;
    // The words of the slot `w` that tell its value.
    [[gnu::always_inline]] std::uint32_t told(const Word* w) const {
        if (item == 0) return iw;
        const Word held = 1 + w[0] * item;
        return held < iw ? static_cast<std::uint32_t>(held) : iw;
    }
    [[gnu::always_inline]] bool holds(const Word* e, const Word* w, std::uint32_t n) const {
        if (e[0] == 0) return false;
        for (std::uint32_t i = 0; i < n; ++i)
            if (e[2 + i] != w[i]) return false;
        return true;
    }
    // The entry holding key `k`'s term for the slot's words `w`, or the one it is to be kept in
    // (its first word 0).
    [[gnu::always_inline]] Word* entry(std::uint32_t k, const Word* w) {
        Word* e = last[k];
        const std::uint32_t n = told(w);
        if (holds(e, w, n)) [[likely]]
            return e;
        std::uint64_t h = 0x9e3779b97f4a7c15ULL;
        for (std::uint32_t i = 0; i < n; ++i) h = (h ^ w[i]) * 0xbf58476d1ce4e5b9ULL;
        const auto at = static_cast<std::uint32_t>((h ^ (h >> 31)) & (entries - 1));
        e = first[k] + std::size_t{at} * stride;
        last[k] = e;
        if (holds(e, w, n)) return e;
        e[0] = 0;
        return e;
    }
    void keep(Word* e, const Word* w, Word term) const {
        e[0] = 1;
        e[1] = term;
        copy_words(e + 2, w, iw);
    }
};

// A kept sum's values per level of the path (`Scratch::levels`): the stamp of the state it was
// computed for (0: none), the sum, the fold's initial value and each key's term, kept only where
// every key's slot was known and held, and the initial value and every term were below `kSmall`
// in magnitude (then no partial sum overflows, in whatever order the terms are added). A child
// whose parent's row is its parent's answers from it and the terms of the keys whose slots its
// changed words touch.
struct LevelSums {
    static constexpr std::int64_t kSmall = std::int64_t{1} << 56;
    // Keys are bits 0-62 of a word's mask; bit 63 a word of the presence bits.
    static constexpr std::size_t kMostKeys = 63;
    static constexpr std::uint64_t kPresence = std::uint64_t{1} << 63;
    static constexpr std::size_t kFewestKeys = 5;
    std::uint32_t stride = 0;
    std::vector<Word> rows;
    // Per word of the map from `low`: the key (bit `i` for its index `i` in the walk's order)
    // whose slot holds it, `kPresence` for a word of the presence bits, 0 for a key the sum does
    // not walk.
    std::uint32_t low = 0;
    std::vector<std::uint64_t> keys_at;

    [[gnu::always_inline]] static bool small(Word w) {
        const auto v = static_cast<std::int64_t>(w);
        return v < kSmall && v > -kSmall;
    }
    // Level `level`'s row, made room for (which may move the rows).
    Word* row(std::uint32_t level) {
        const std::size_t end = (std::size_t{level} + 1) * stride;
        if (end > rows.size()) [[unlikely]]
            rows.resize(std::max(2 * rows.size(), end + 16 * std::size_t{stride}), 0);
        return rows.data() + std::size_t{level} * stride;
    }
};

// `fold(S, init, (m, x) => setBy(m, k, f))` over a map of no general words: the accumulator kept
// in the frame in `init`'s shape and each element's `setBy` written into it, key `k`'s value
// replaced by `f` of it, where the general operators build a whole map an element and the fold
// copies it back. The order is theirs: the set, `init`, then per element the key, its presence
// (an absent key leaves, and the general closures name the error), `f` of the key's value so far
// (it and the key may read the accumulator, which holds the elements before). A value of `f` past
// the item's shape (a longer list) leaves, as the accumulator's fit would.
std::optional<Operand> fold_by_key(Compiler& c, const TavixApp& app, const Walk& walk) {
    if (app.opcode != "fold" || app.args.size() != 3) return std::nullopt;
    const ir::TavixLambda* lambda = app.args[2].as<ir::TavixLambda>();
    if (lambda == nullptr || lambda->params.size() != 2) return std::nullopt;
    const TavixApp* update = lambda->expr->as<TavixApp>();
    if (update == nullptr || update->opcode != "setBy" || update->args.size() != 3 ||
        c.table.find(update->id) != nullptr || !names_param(c, update->args[0], lambda->params[0].id))
        return std::nullopt;
    Operand init = c.value(app.args[1]);
    const ShapeRef shape = init.shape;
    if (shape->kind != Sk::Map || !shape->list || has_general(*shape) || shape->children.size() != 1)
        return std::nullopt;
    const ShapeRef item = shape->children[0];
    std::vector<std::uint32_t> at, inner;
    std::optional<Operand> value;
    std::optional<Operand> key = with_lambda(c, app.args[2], {shape, walk.element}, at, [&](const TavixEx&) {
        value = c.lambda_value(update->args[2], {item}, inner);
        std::optional<Operand> k = c.element_of(c.value(update->args[1]), false);
        return k ? std::move(*k) : Operand{};
    });
    // `f`'s value computed into words of its own (none that are the accumulator's).
    if (!key || !key->shape || !value || inner.size() != 1 || value->from != Operand::From::Computed ||
        has_general(*value->shape))
        return std::nullopt;
    // A value of `f` that is not of the item's kind is no fit.
    const ShapeRef each = widest(item, value->shape);
    if (!each || has_general(*each) || !same_words(*each, *value->shape) || !same_lists(*each, *value->shape))
        return std::nullopt;
    const std::uint32_t aw = shape->words, ew = walk.element->words, iw = item->words;
    const std::uint32_t capacity = shape->capacity, presence = (capacity + 63) / 64;
    const std::uint32_t acc = at[0], x = at[1], old = inner[0];
    return c.computed(make_code(shape, app.id,
                                [walk, init = std::move(init), key = std::move(*key), value = std::move(*value), item,
                                 list = shape->list, acc, x, old, aw, ew, iw, capacity, presence,
                                 site = update->id](Ctx& ctx, Word* out) {
                                    const Word* d = walk.whole.get(ctx);
                                    if (d == nullptr) return false;
                                    const Word* i = init.get(ctx);
                                    if (i == nullptr) return false;
                                    copy_words(ctx.loc + acc, i, aw);
                                    const int r = walk.walk(ctx, d, [&](const Word* e, Word) {
                                        copy_words(ctx.loc + x, e, ew);
                                        Word id;
                                        if (!key.word(ctx, id)) return -1;
                                        Word* m = ctx.loc + acc;
                                        if (id >= list->position_of.size())
                                            return leave(ctx, LeaveWhy::Error, site) ? 0 : -1;
                                        const std::uint32_t j = list->position_of[id];
                                        if (j >= capacity || ((m[j / 64] >> (j % 64)) & 1) == 0)
                                            return leave(ctx, LeaveWhy::Error, site) ? 0 : -1;
                                        Word* slot = m + presence + j * iw;
                                        copy_words(ctx.loc + old, slot, iw);
                                        const Word* w = value.get(ctx);
                                        if (w == nullptr) return -1;
                                        if (!convert(*value.shape, w, *item, slot))
                                            return leave(ctx, LeaveWhy::Unsupported, site) ? 0 : -1;
                                        return 0;
                                    });
                                    if (r < 0) return false;
                                    copy_words(out, ctx.loc + acc, aw);
                                    return true;
                                }));
}

// `fold(K, init, (s, x) => s + g)` (`g + s` the same) over a constant set, where the term `g`
// holds a loop and reads the state only through one map's slot at `x` (`foldl(m[x], 0, ...)`,
// the money on one channel): each key's term kept with the slot's words it was computed from,
// and computed again only where those words differ (a step changes few keys), the terms added in
// registers in the set's order. A key whose slot was not known when compiled or that the map does
// not hold, and a sum that overflows, go to the body's own lowering with the accumulator so far
// (it meets the error the general operator meets); a term that leaves keeps nothing.
std::optional<Operand> kept_sum_fold(Compiler& c, const TavixApp& app, const Walk& walk) {
    if (app.opcode != "fold" || app.args.size() != 3) return std::nullopt;
    // The keys in the walk's order, each as the loop binds it (an integer, or an element id).
    struct Key {
        Word bound = 0;
        std::uint32_t id = 0;
    };
    std::vector<Key> order;
    if (walk.over == Walk::Over::Integers) {
        for (std::size_t k = 0; k < walk.integers->values.size(); ++k)
            order.push_back(Key{walk.integers->values[k], walk.integers->ids[k]});
    } else if (walk.over == Walk::Over::Mask && walk.whole.from == Operand::From::Literal && walk.whole.literal &&
               walk.whole.shape->list && !walk.unlisted) {
        const ElementList& list = *walk.whole.shape->list;
        const std::vector<Word>& bits = *walk.whole.literal;
        std::size_t all = 0;
        for (const Word w : bits) all += static_cast<std::size_t>(bit_count(w));
        for (const std::uint32_t pos : list.order) {
            const std::uint32_t id = list.ids[pos];
            if (id / 64 < bits.size() && ((bits[id / 64] >> (id % 64)) & 1) != 0) order.push_back(Key{id, id});
        }
        // A bit the list does not order: the walk's own leave.
        if (order.size() != all) return std::nullopt;
    } else {
        return std::nullopt;
    }
    const std::optional<SummedTerm> summed = summed_term(c, app);
    if (!summed) return std::nullopt;
    const ir::TavixLambda* lambda = summed->lambda;
    const TavixEx& part = *summed->term;
    KeySlotReader reader{c, lambda->params[1].id, {}, nullptr, 0, false};
    if (!reader.read(part) || reader.map == nullptr || !reader.loop) return std::nullopt;
    const Operand map = c.value(*reader.map);
    if (map.from != Operand::From::Current || map.presence != UINT32_MAX || map.shape->kind != Sk::Map ||
        !map.shape->list || has_general(*map.shape) || map.shape->offsets.empty())
        return std::nullopt;
    Operand init = c.value(app.args[1]);
    if (init.shape->kind != Sk::Int || init.shape->words != 1) return std::nullopt;
    std::vector<std::uint32_t> at;
    std::optional<Operand> term;
    std::optional<Operand> body = with_lambda(c, app.args[2], {init.shape, walk.element}, at, [&](const TavixEx& b) {
        Operand whole = c.value(b);
        term = c.value(part);
        return whole;
    });
    if (!body || !term || body->shape->kind != Sk::Int || body->shape->words != 1 || term->shape->kind != Sk::Int ||
        term->shape->words != 1)
        return std::nullopt;
    // Each key's slot in the state, where the map's list held the key when compiled (a key's
    // position never changes); `at` 0 where not.
    struct Slot {
        std::uint32_t at = 0;
        std::uint32_t word = 0, bit = 0;
        Word bound = 0;
    };
    const ElementList& keys = *map.shape->list;
    const std::uint32_t iw = map.shape->children.at(0)->words, capacity = map.shape->capacity;
    std::vector<Slot> slots;
    for (const Key& k : order) {
        Slot s;
        s.bound = k.bound;
        if (k.id < keys.position_of.size())
            if (const std::uint32_t j = keys.position_of[k.id]; j < capacity)
                s = Slot{map.offset + map.shape->offsets[0] + j * iw, map.offset + j / 64, j % 64, k.bound};
        slots.push_back(s);
    }
    c.slot_loops[app.id] = slots.size();
    const ShapeRef& held = map.shape->children.at(0);
    const std::uint32_t list_item = held->kind == Sk::List && held->children.size() == 1 &&
                                            held->words == 1 + held->capacity * held->children[0]->words
                                        ? held->children[0]->words
                                        : 0;
    auto terms = std::make_shared<KeptTerms>(slots.size(), iw, list_item);
    // The sums kept per level, where every key's slot is known and a key is told by its words.
    std::shared_ptr<LevelSums> sums;
    // (Over fewer keys, adding every key's kept term costs less than finding the changed ones.)
    // A state check's alone: the search tells the head's level to those.
    if (c.property && slots.size() >= LevelSums::kFewestKeys && slots.size() <= LevelSums::kMostKeys &&
        map.shape->words < (1u << 20)) {
        sums = std::make_shared<LevelSums>();
        sums->stride = 3 + static_cast<std::uint32_t>(slots.size());
        sums->low = map.offset;
        sums->keys_at.assign(map.shape->words, 0);
        for (std::uint32_t w = 0; w < (capacity + 63) / 64 && w < map.shape->words; ++w)
            sums->keys_at[w] = LevelSums::kPresence;
        for (std::size_t i = 0; i < slots.size() && sums; ++i) {
            const Slot& slot = slots[i];
            if (slot.at < map.offset || slot.at + iw > map.offset + map.shape->words) {
                sums.reset();
                break;
            }
            for (std::uint32_t w = slot.at - map.offset; w < slot.at - map.offset + iw; ++w) {
                if (sums->keys_at[w] != 0) {
                    sums.reset();
                    break;
                }
                sums->keys_at[w] = std::uint64_t{1} << i;
            }
        }
    }
    c.keeps_levels = c.keeps_levels || sums != nullptr;
    const std::uint32_t s = at[0], x = at[1];
    if (!sums)
        return c.computed(make_scalar(
            int_shape(), app.id,
            [slots = std::move(slots), terms, init = std::move(init), body = std::move(*body), term = std::move(*term),
             s, x](Ctx& ctx) {
                Word a;
                if (!init.word(ctx, a)) return Got{};
                const Word* cur = ctx.cur;
                for (std::uint32_t i = 0, n = static_cast<std::uint32_t>(slots.size()); i < n; ++i) {
                    const Slot& slot = slots[i];
                    if (slot.at != 0 && ((cur[slot.word] >> slot.bit) & 1) != 0) {
                        const Word* w = cur + slot.at;
                        Word* e = terms->entry(i, w);
                        if (e[0] == 0) {
                            // Not kept: the term computed for the key, and kept by the slot's words.
                            ctx.loc[x] = slot.bound;
                            Word t;
                            if (!term.word(ctx, t)) return Got{};
                            terms->keep(e, w, t);
                        }
                        std::int64_t r;
                        if (!__builtin_add_overflow(static_cast<std::int64_t>(a), static_cast<std::int64_t>(e[1]), &r))
                            [[likely]] {
                            a = static_cast<Word>(r);
                            continue;
                        }
                    }
                    ctx.loc[s] = a;
                    ctx.loc[x] = slot.bound;
                    if (!body.word(ctx, a)) return Got{};
                }
                return Got{a, true};
            }));
    const auto n = static_cast<std::uint32_t>(slots.size());
    return c.computed(make_scalar(
        int_shape(), app.id,
        [slots = std::move(slots), terms, sums, init = std::move(init), body = std::move(*body),
         term = std::move(*term), s, x, n](Ctx& ctx) {
            Word a;
            if (!init.word(ctx, a)) return Got{};
            const Word* cur = ctx.cur;
            const Levels* const levels = ctx.frame->scratch != nullptr ? ctx.frame->scratch->levels : nullptr;
            // Key `i`'s term for its slot's words `w`: kept, or computed and kept; null where it left.
            const auto term_of = [&](std::uint32_t i, const Word* w) __attribute__((always_inline))->const Word* {
                Word* e = terms->entry(i, w);
                if (e[0] == 0) {
                    // Not kept: the term computed for the key, and kept by the slot's words.
                    ctx.loc[x] = slots[i].bound;
                    Word t;
                    if (!term.word(ctx, t)) return nullptr;
                    terms->keep(e, w, t);
                }
                return e + 1;
            };
            Word* row = nullptr;
            if (levels != nullptr) [[likely]] {
                const Levels& at = *levels;
                row = sums->row(at.level);
                row[0] = 0;
                const Word* up = sums->rows.data() + std::size_t{at.level - 1} * sums->stride;
                if (at.changed != nullptr && up[0] == at.parent_stamp && up[0] != 0 && up[2] == a) {
                    // The keys whose slots the changed words touch; a presence word changed: all.
                    std::uint64_t keys = 0;
                    const std::uint64_t* const keys_at = sums->keys_at.data();
                    const std::uint32_t low = sums->low, words = static_cast<std::uint32_t>(sums->keys_at.size());
                    for (const std::uint32_t *c = at.changed, *end = c + at.changed_count; c != end; ++c)
                        if (const std::uint32_t w = *c - low; w < words) keys |= keys_at[w];
                    bool whole = (keys & LevelSums::kPresence) != 0;
                    if (!whole) {
                        // (Five keys or more: past `copy_words`'s few.)
                        std::memcpy(row + 1, up + 1, (2 + std::size_t{n}) * sizeof(Word));
                        auto sum = static_cast<std::int64_t>(up[1]);
                        for (; keys != 0; keys &= keys - 1) {
                            const auto i = static_cast<std::uint32_t>(std::countr_zero(keys));
                            const Word* t = term_of(i, cur + slots[i].at);
                            if (t == nullptr) return Got{};
                            if (!LevelSums::small(*t)) [[unlikely]] {
                                whole = true;
                                break;
                            }
                            sum += static_cast<std::int64_t>(*t) - static_cast<std::int64_t>(row[3 + i]);
                            row[3 + i] = *t;
                        }
                        if (!whole) [[likely]] {
                            row[0] = at.stamp;
                            row[1] = static_cast<Word>(sum);
                            return Got{static_cast<Word>(sum), true};
                        }
                    }
                }
            }
            // Every key's term, in the walk's order, kept in the level's row where all are small.
            const Word first = a;
            bool small = row != nullptr && LevelSums::small(first);
            for (std::uint32_t i = 0; i < n; ++i) {
                const Slot& slot = slots[i];
                if (slot.at != 0 && ((cur[slot.word] >> slot.bit) & 1) != 0) {
                    const Word* t = term_of(i, cur + slot.at);
                    if (t == nullptr) return Got{};
                    if (row != nullptr) {
                        row[3 + i] = *t;
                        small = small && LevelSums::small(*t);
                    }
                    std::int64_t r;
                    if (!__builtin_add_overflow(static_cast<std::int64_t>(a), static_cast<std::int64_t>(*t), &r))
                        [[likely]] {
                        a = static_cast<Word>(r);
                        continue;
                    }
                }
                small = false;
                ctx.loc[s] = a;
                ctx.loc[x] = slot.bound;
                if (!body.word(ctx, a)) return Got{};
            }
            if (small) {
                row[0] = levels->stamp;
                row[1] = a;
                row[2] = first;
            }
            return Got{a, true};
        }));
}

} // namespace

namespace {

// Whether the expression may hold a loop (through the definitions it names, a few deep; past
// them it may).
bool may_hold_loop(Compiler& c, const TavixEx& e, int depth) {
    static constexpr std::string_view kLooping[] = {"forall", "exists", "filter", "map",   "mapBy",
                                                    "setBy",  "fold",   "foldl",  "foldr", "select"};
    if (depth > 8) return true;
    switch (e.kind()) {
    case ir::ExprKind::Name: {
        const ir::LookupDefinition* entry = c.table.find(e.id());
        const ir::TavixDeclaration* d = entry != nullptr ? entry->definition() : nullptr;
        const ir::OpDef* def = d != nullptr ? d->as<ir::OpDef>() : nullptr;
        return def != nullptr && may_hold_loop(c, def->expr, depth + 1);
    }
    case ir::ExprKind::Lambda:
        return may_hold_loop(c, *e.as<ir::TavixLambda>()->expr, depth);
    case ir::ExprKind::Let: {
        const ir::TavixLet& let = *e.as<ir::TavixLet>();
        return may_hold_loop(c, let.opdef->expr, depth) || may_hold_loop(c, *let.expr, depth);
    }
    case ir::ExprKind::App: {
        const TavixApp& app = *e.as<TavixApp>();
        if (std::find(std::begin(kLooping), std::end(kLooping), app.opcode.view()) != std::end(kLooping)) return true;
        if (const ir::LookupDefinition* entry = c.table.find(app.id)) {
            const ir::TavixDeclaration* d = entry->definition();
            const ir::OpDef* def = d != nullptr ? d->as<ir::OpDef>() : nullptr;
            if (def == nullptr || may_hold_loop(c, def->expr, depth + 1)) return true;
        }
        for (const TavixEx& a : app.args)
            if (may_hold_loop(c, a, depth)) return true;
        return false;
    }
    default:
        return false;
    }
}

} // namespace

// `size(filter(S, p))` counted in one walk of `S`: `p` on every element in the set order, as the
// general `filter` evaluates it (a failure leaves, and the general closures name it), the kept
// ones counted with no filtered set built; nothing where the filter is not of that form, or where
// its answer may be kept by the words it reads (a property's filter, one whose `p` holds a
// loop: a lookup is cheaper than the walk there).
std::optional<Operand> Compiler::counted_filter(const TavixApp& app) {
    if (app.args.size() != 1 || property) return std::nullopt;
    const TavixApp* filter = app.args[0].as<TavixApp>();
    if (filter == nullptr || filter->opcode != "filter" || filter->args.size() != 2 ||
        (!in_kept_loop_ && may_hold_loop(*this, filter->args[1], 0)))
        return std::nullopt;
    std::optional<FilteredWalk> filtered = filtered_walk(*this, app.args[0]);
    if (!filtered || lowers_to_masks(*this, app.args[0], *filtered)) return std::nullopt;
    const std::uint32_t px = filtered->px, ew = filtered->walk.element->words;
    return computed(make_scalar(int_shape(), app.id,
                                [walk = std::move(filtered->walk), keep = std::move(filtered->keep), px, ew](Ctx& ctx) {
                                    const Word* d = walk.whole.get(ctx);
                                    if (d == nullptr) return Got{};
                                    Word kept = 0;
                                    const int r = walk.walk(ctx, d, [&](const Word* e, Word) {
                                        copy_words(ctx.loc + px, e, ew);
                                        Word holds;
                                        if (!keep.word(ctx, holds)) return -1;
                                        kept += holds != 0 ? 1 : 0;
                                        return 0;
                                    });
                                    if (r < 0) return Got{};
                                    return Got{kept, true};
                                }));
}

std::optional<Operand> Compiler::loop_app(const TavixApp& app) {
    const std::string_view op = app.opcode.view();
    const std::size_t n = app.args.size();
    const bool quantifier = op == "forall" || op == "exists";
    const bool fold = op == "fold" || op == "foldl" || op == "foldr";
    if (op == "select") return select(app);
    if (!quantifier && !fold && op != "filter" && op != "setBy" && op != "mapBy" && op != "map") return std::nullopt;
    if (op == "map") {
        // The set of the values: each an element id (given one when new), in a mask.
        if (n != 2) return unsupported(app.id);
        std::optional<Walk> walk = walk_of(*this, app.args[0], false);
        if (!walk) return unsupported(app.id);
        std::vector<std::uint32_t> at;
        std::optional<Operand> body =
            with_lambda(*this, app.args[1], {walk->element}, at, [&](const TavixEx& b) { return value(b); });
        std::optional<Operand> id = body ? element_of(std::move(*body), true) : std::nullopt;
        if (!id) return unsupported(app.id);
        ShapeRef shape = set_shape(built_capacity(), nullptr);
        const std::uint32_t words = shape->words, x = at[0], ew = walk->element->words;
        std::vector<IrId> binders;
        if (walk->over == Walk::Over::Mask && closed(app.args[1], binders))
            return map_by_element(*this, app, std::move(*walk), std::move(*id), x, std::move(shape));
        return computed(
            make_code(shape, app.id,
                      [walk = std::move(*walk), id = std::move(*id), words, x, ew, site = app.id](Ctx& c, Word* out) {
                          const Word* d = walk.whole.get(c);
                          if (d == nullptr) return false;
                          std::memset(out, 0, words * sizeof(Word));
                          const int r = walk.walk(c, d, [&](const Word* e, Word) {
                              copy_words(c.loc + x, e, ew);
                              Word v;
                              if (!id.word(c, v)) return -1;
                              if (v >= Word{words} * 64) return leave(c, LeaveWhy::Unsupported, site) ? 0 : -1;
                              out[v / 64] |= Word{1} << (v % 64);
                              return 0;
                          });
                          return r == 0;
                      }));
    }
    if (op == "mapBy") {
        // A map over the set's own list: key j's value in slot j, computed in the set's order.
        if (n != 2) return unsupported(app.id);
        std::optional<Walk> walk = walk_of(*this, app.args[0], false);
        if (!walk || walk->over != Walk::Over::Mask || walk->unlisted) return unsupported(app.id);
        std::vector<std::uint32_t> at;
        std::optional<Operand> body =
            with_lambda(*this, app.args[1], {walk->element}, at, [&](const TavixEx& b) { return value(b); });
        if (!body || has_general(*body->shape)) return unsupported(app.id);
        const ElementListRef list = walk->whole.shape->list;
        const std::uint32_t capacity = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(list->ids.size()));
        ShapeRef shape = map_shape(capacity, list, body->shape);
        const std::uint32_t presence = (capacity + 63) / 64, vw = body->shape->words, words = shape->words;
        const std::uint32_t x = at[0];
        return computed(make_code(shape, app.id,
                                  [walk = std::move(*walk), body = std::move(*body), list, capacity, presence, vw,
                                   words, x, site = app.id](Ctx& c, Word* out) {
                                      const Word* d = walk.whole.get(c);
                                      if (d == nullptr) return false;
                                      std::memset(out, 0, words * sizeof(Word));
                                      const int r = walk.walk(c, d, [&](const Word* e, Word id) {
                                          c.loc[x] = *e;
                                          const std::uint32_t j = list->position_of[id];
                                          if (j >= capacity) return leave(c, LeaveWhy::Unsupported, site) ? 0 : -1;
                                          const Word* v = body.get(c);
                                          if (v == nullptr) return -1;
                                          out[j / 64] |= Word{1} << (j % 64);
                                          copy_words(out + presence + j * vw, v, vw);
                                          return 0;
                                      });
                                      return r == 0;
                                  }));
    }
    if (op == "setBy") {
        if (n != 3) return unsupported(app.id);
        Operand map = value(app.args[0]);
        if (map.shape->kind != Sk::Map || !map.shape->list) return unsupported(app.id);
        std::optional<Operand> key = element_of(value(app.args[1]), false);
        const ShapeRef shape = map.shape;
        const ShapeRef item = shape->children[0];
        std::vector<std::uint32_t> at;
        std::optional<Operand> body =
            with_lambda(*this, app.args[2], {item}, at, [&](const TavixEx& b) { return value(b); });
        if (!key || !body || has_general(*item)) return unsupported(app.id);
        // The new value may be of a wider shape than the old (a longer list): the map's values
        // all in the widest of the two.
        const ShapeRef each = widest(item, body->shape);
        if (!each || has_general(*each)) return unsupported(app.id);
        const ShapeRef result = same_words(*each, *item) && same_lists(*each, *item)
                                    ? shape
                                    : map_shape(shape->capacity, shape->list, each);
        const std::uint32_t capacity = shape->capacity, presence = (capacity + 63) / 64, iw = item->words;
        const std::uint32_t ew = each->words;
        return computed(make_code(
            result, app.id,
            [map = std::move(map), key = std::move(*key), body = std::move(*body), old = at[0], capacity, presence, iw,
             ew, list = shape->list, result, each, site = app.id](Ctx& c, Word* out) {
                const Word* m = map.get(c);
                if (m == nullptr) return false;
                Word id;
                if (!key.word(c, id)) return false;
                if (id >= list->position_of.size()) return leave(c, LeaveWhy::Error, site);
                const std::uint32_t j = list->position_of[id];
                if (j >= capacity || ((m[j / 64] >> (j % 64)) & 1) == 0) return leave(c, LeaveWhy::Error, site);
                copy_words(c.loc + old, m + presence + j * iw, iw);
                const Word* w = body.get(c);
                if (w == nullptr) return false;
                if (!convert(*map.shape, m, *result, out) || !convert(*body.shape, w, *each, out + presence + j * ew))
                    return leave(c, LeaveWhy::Unsupported, site);
                return true;
            }));
    }
    if (n != (fold ? 3u : 2u)) return unsupported(app.id);
    if (op == "fold")
        if (std::optional<Operand> fused = fused_filter_fold(*this, app)) return fused;
    if (quantifier)
        if (std::optional<Operand> quantified = quantified_filter(*this, app)) return quantified;
    // `foldr` goes through a list from its end, its lambda taking the item first.
    const bool right = op == "foldr";
    std::optional<Walk> walk = walk_of(*this, app.args[0], op == "foldl" || right);
    if (walk && right) {
        if (walk->over != Walk::Over::List) return unsupported(app.id);
        walk->reverse = true;
    }
    if (!walk) return unsupported(app.id);
    if (quantifier && app.id != plain_loop && walk->over == Walk::Over::Integers && !walk->integers->values.empty())
        if (std::optional<Operand> led = invariant_led(*this, app)) return led;
    if (quantifier || op == "filter") {
        std::vector<std::uint32_t> at;
        std::optional<Operand> body =
            with_lambda(*this, app.args[1], {walk->element}, at, [&](const TavixEx& b) { return value(b); });
        // A Boolean the general operator answered (an element) read as one.
        if (body) body = as_bool(std::move(*body));
        if (!body || body->shape->kind != Sk::Bool) return unsupported(app.id);
        const std::uint32_t x = at[0];
        const std::uint32_t ew = walk->element->words;
        std::vector<IrId> binders, free;
        if (walk->over == Walk::Over::Mask && closed(app.args[1], binders))
            return by_element(*this, app, std::move(*walk), std::move(*body), x, op);
        binders.clear();
        if (walk->over == Walk::Over::Mask && closed_over(app.args[1], binders, free))
            if (auto key = key_of(*this, free))
                return by_element(*this, app, std::move(*walk), std::move(*body), x, op, std::move(key->first),
                                  std::move(key->second));
        if (walk->over == Walk::Over::Integers)
            return over_integers(*this, app, std::move(*walk), std::move(*body), x, op);
        if (op == "filter" && walk->over == Walk::Over::Value) {
            // A set that is an element (a general value): the elements kept make a set of their
            // own, an element too, as the general operator makes a set of any set form.
            return computed(make_code(
                element_shape(), app.id, [walk = std::move(*walk), body = std::move(*body), x](Ctx& c, Word* out) {
                    const Word* d = walk.whole.get(c);
                    if (d == nullptr) return false;
                    ElementTable& table = c.layout->elements();
                    runtime::ValueSet kept;
                    const int r = walk.walk(c, d, [&](const Word* e, Word id) {
                        c.loc[x] = *e;
                        Word keep;
                        if (!body.word(c, keep)) return -1;
                        if (keep != 0) kept.insert(table.value(static_cast<std::uint32_t>(id)));
                        return 0;
                    });
                    if (r != 0) return false;
                    const std::optional<std::uint32_t> id = table.intern(Value::set(std::move(kept)));
                    if (!id) return leave(c, LeaveWhy::Unsupported, walk.site());
                    *out = *id;
                    return true;
                }));
        }
        if (op == "filter") {
            if (walk->over == Walk::Over::List) return unsupported(app.id);
            ShapeRef shape =
                walk->over == Walk::Over::Range ? set_shape(built_capacity(), walk->range->list) : walk->whole.shape;
            const std::uint32_t words = shape->words;
            return computed(make_code(shape, app.id,
                                      [walk = std::move(*walk), body = std::move(*body), x, words](Ctx& c, Word* out) {
                                          const Word* d = walk.whole.get(c);
                                          if (d == nullptr) return false;
                                          std::memset(out, 0, words * sizeof(Word));
                                          const int r = walk.walk(c, d, [&](const Word* e, Word id) {
                                              c.loc[x] = *e;
                                              Word keep;
                                              if (!body.word(c, keep)) return -1;
                                              if (keep == 0) return 0;
                                              if (id >= words * 64)
                                                  return leave(c, LeaveWhy::Unsupported, walk.site()) ? 0 : -1;
                                              out[id / 64] |= Word{1} << (id % 64);
                                              return 0;
                                          });
                                          return r == 0;
                                      }));
        }
        const bool every = op == "forall";
        return computed(make_code(bool_shape(), app.id,
                                  [walk = std::move(*walk), body = std::move(*body), x, ew, every](Ctx& c, Word* out) {
                                      const Word* d = walk.whole.get(c);
                                      if (d == nullptr) return false;
                                      const int r = walk.walk(c, d, [&](const Word* e, Word) {
                                          copy_words(c.loc + x, e, ew);
                                          Word holds;
                                          if (!body.word(c, holds)) return -1;
                                          return (holds != 0) != every ? 1 : 0;
                                      });
                                      if (r < 0) return false;
                                      *out = r == 0 ? every : !every;
                                      return true;
                                  }));
    }
    // `fold(S, init, f(acc, e))`, `foldl(l, init, f(acc, e))`.
    if (std::optional<Operand> gathered = gathering_fold(*this, app, *walk, right)) return gathered;
    if (!right)
        if (std::optional<Operand> summed = slot_sum_fold(*this, app, *walk)) return summed;
    if (!right)
        if (std::optional<Operand> extreme = slot_extreme_fold(*this, app, *walk)) return extreme;
    if (!right)
        if (std::optional<Operand> kept = kept_sum_fold(*this, app, *walk)) return kept;
    if (!right)
        if (std::optional<Operand> by_key = fold_by_key(*this, app, *walk)) return by_key;
    Operand init = value(app.args[1]);
    if (has_general(*init.shape)) return unsupported(app.id);
    // The accumulator's shape: the initial value's, widened by what the body makes of it (a
    // list appended to once per element grows), as often as the domain has elements or a few
    // times; a value past it at run time leaves.
    std::size_t rounds = kFoldRounds;
    if (walk->over == Walk::Over::Integers) rounds = std::min(rounds, walk->integers->values.size());
    if (walk->over == Walk::Over::Mask && walk->whole.from == Operand::From::Literal && walk->whole.shape->list)
        rounds = std::min(rounds, walk->whole.shape->list->ids.size());
    ShapeRef acc_shape = init.shape;
    std::vector<std::uint32_t> at;
    std::optional<Operand> body;
    for (std::size_t round = 0;; ++round) {
        at.clear();
        const std::vector<ShapeRef> params =
            right ? std::vector<ShapeRef>{walk->element, acc_shape} : std::vector<ShapeRef>{acc_shape, walk->element};
        body = with_lambda(*this, app.args[2], params, at, [&](const TavixEx& b) { return value(b); });
        if (!body) return unsupported(app.id);
        if (same_words(*body->shape, *acc_shape) && same_lists(*body->shape, *acc_shape)) break;
        ShapeRef wider = widest(acc_shape, body->shape);
        if (!wider || has_general(*wider)) return unsupported(app.id);
        if (round >= rounds) {
            // Bounded: the body's answers are carried into the accumulator's shape as they come
            // (not a set of other elements than the accumulator's list holds: that is no fit, in
            // masks of the same words or of others, which are rewritten without looking at lists).
            if (same_words(*body->shape, *acc_shape) || !same_lists(*wider, *acc_shape)) return unsupported(app.id);
            body = fit(std::move(*body), acc_shape);
            break;
        }
        acc_shape = std::move(wider);
    }
    if (!same_words(*init.shape, *acc_shape)) init = fit(std::move(init), acc_shape);
    ShapeRef shape = acc_shape;
    const std::uint32_t aw = shape->words, ew = walk->element->words;
    const std::uint32_t acc = at[right ? 1 : 0], x = at[right ? 0 : 1];
    if (aw == 1)
        // A one-word accumulator: each answer in registers, the frame word only for the body to
        // read.
        return computed(
            make_scalar(shape, app.id,
                        [walk = std::move(*walk), init = std::move(init), body = std::move(*body), acc, x, ew](Ctx& c) {
                            const Word* d = walk.whole.get(c);
                            if (d == nullptr) return Got{};
                            Word a;
                            if (!init.word(c, a)) return Got{};
                            c.loc[acc] = a;
                            const int r = walk.walk(c, d, [&](const Word* e, Word) {
                                copy_words(c.loc + x, e, ew);
                                Word next;
                                if (!body.word(c, next)) return -1;
                                c.loc[acc] = next;
                                return 0;
                            });
                            if (r < 0) return Got{};
                            return Got{c.loc[acc], true};
                        }));
    return computed(make_code(
        shape, app.id,
        [walk = std::move(*walk), init = std::move(init), body = std::move(*body), acc, x, aw, ew](Ctx& c, Word* out) {
            // The set before the initial value, as the general operator takes its arguments.
            const Word* d = walk.whole.get(c);
            if (d == nullptr) return false;
            const Word* i = init.get(c);
            if (i == nullptr) return false;
            copy_words(c.loc + acc, i, aw);
            const int r = walk.walk(c, d, [&](const Word* e, Word) {
                copy_words(c.loc + x, e, ew);
                const Word* next = body.get(c);
                if (next == nullptr) return -1;
                std::memmove(c.loc + acc, next, aw * sizeof(Word));
                return 0;
            });
            if (r < 0) return false;
            copy_words(out, c.loc + acc, aw);
            return true;
        }));
}

std::optional<Operand> Compiler::lambda_value(const TavixEx& f, const std::vector<ShapeRef>& shapes,
                                              std::vector<std::uint32_t>& at) {
    return with_lambda(*this, f, shapes, at, [&](const TavixEx& b) { return value(b); });
}

// `select(l, p)`: the items of a list for which `p` holds, in order, in a list of the same
// capacity.
std::optional<Operand> Compiler::select(const TavixApp& app) {
    if (app.args.size() != 2) return unsupported(app.id);
    std::optional<Walk> walk = walk_of(*this, app.args[0], true);
    if (!walk || walk->over != Walk::Over::List || has_general(*walk->element)) return unsupported(app.id);
    std::vector<std::uint32_t> at;
    std::optional<Operand> body =
        with_lambda(*this, app.args[1], {walk->element}, at, [&](const TavixEx& b) { return value(b); });
    if (body) body = as_bool(std::move(*body));
    if (!body || body->shape->kind != Sk::Bool) return unsupported(app.id);
    ShapeRef shape = walk->whole.shape;
    const std::uint32_t x = at[0], iw = walk->element->words, capacity = shape->capacity;
    return computed(make_code(shape, app.id,
                              [walk = std::move(*walk), body = std::move(*body), x, iw, capacity](Ctx& c, Word* out) {
                                  const Word* d = walk.whole.get(c);
                                  if (d == nullptr) return false;
                                  Word kept = 0;
                                  const int r = walk.walk(c, d, [&](const Word* e, Word) {
                                      std::memcpy(c.loc + x, e, iw * sizeof(Word));
                                      Word holds;
                                      if (!body.word(c, holds)) return -1;
                                      if (holds != 0) std::memcpy(out + 1 + kept++ * iw, e, iw * sizeof(Word));
                                      return 0;
                                  });
                                  if (r < 0) return false;
                                  // The items past the length hold the empty words, as a state's list does.
                                  std::memset(out + 1 + kept * iw, 0, (capacity - kept) * iw * sizeof(Word));
                                  out[0] = kept;
                                  return true;
                              }));
}

} // namespace tavix::engine::slots::detail
