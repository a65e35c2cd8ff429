// Choices, asking the search's picker what the general closures ask it with every fast path
// off: a binding `nondet x = oneOf(S)` one point of |S| values, its body evaluated per candidate
// until it is not false (a false body's writes stay, as they do in the general binding);
// `oneOf(S)` as a value one point and no retry; `actionAny` one point over its alternatives, a
// false one rolled back; a let chain holding a binding whose body is `actionAny` re-binding in
// each alternative what that alternative uses, as the general compiler rebuilds it.
#include "engine/slots/bytes.hpp"
#include "engine/slots/compiler.hpp"
#include "engine/slots/orders.hpp"

#include "engine/evaluator/analyses.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace tavix::engine::slots::detail {

bool reads_binding(Compiler& c, const TavixEx& e, std::optional<IrId> def, std::unordered_set<IrId>& seen,
                   std::optional<IrId> param) {
    switch (e.kind()) {
    case ir::ExprKind::Bool:
    case ir::ExprKind::Int:
    case ir::ExprKind::Str:
        return false;
    case ir::ExprKind::Name: {
        const ir::LookupDefinition* entry = c.table.find(e.id());
        if (entry == nullptr) return false;
        if (const ir::TavixLambdaParameter* p = entry->param()) return param && p->id == *param;
        const ir::TavixDeclaration* d = entry->definition();
        const ir::OpDef* o = d != nullptr ? d->as<ir::OpDef>() : nullptr;
        // A variable or a constant.
        if (o == nullptr) return false;
        if (def && o->id == *def) return true;
        if (!seen.insert(o->id).second) return false;
        return reads_binding(c, o->expr, def, seen, param);
    }
    case ir::ExprKind::App: {
        const TavixApp& app = *e.as<TavixApp>();
        if (const ir::LookupDefinition* entry = c.table.find(app.id)) {
            const ir::TavixDeclaration* d = entry->definition();
            const ir::OpDef* o = d != nullptr ? d->as<ir::OpDef>() : nullptr;
            if (o == nullptr) return true;
            if (seen.insert(o->id).second && reads_binding(c, o->expr, def, seen, param)) return true;
        }
        for (const TavixEx& a : app.args)
            if (reads_binding(c, a, def, seen, param)) return true;
        return false;
    }
    case ir::ExprKind::Lambda:
        return reads_binding(c, *e.as<ir::TavixLambda>()->expr, def, seen, param);
    case ir::ExprKind::Let: {
        const ir::TavixLet& l = *e.as<ir::TavixLet>();
        return reads_binding(c, l.opdef->expr, def, seen, param) || reads_binding(c, *l.expr, def, seen, param);
    }
    }
    return true;
}

// The members of a mask (at most 64) in the set order, found by `Binding<false>::walk_ranked`
// for the last mask it met of one list and read by the next binding over the same mask (sibling
// alternatives over one set in a state): kept by the mask's words and the list's size (a list
// that grows keeps its members' order, but a binding past 64 held goes its own loop). While a
// loop reads them (`users`), one over another mask finds its own.
struct RankedMembers {
    static constexpr std::uint32_t kWords = 2;
    Word mask[kWords] = {};
    std::uint32_t width = 0;     // the mask's words
    std::size_t held = SIZE_MAX; // none kept
    std::uint64_t n = 0;
    std::uint32_t users = 0;
    std::uint32_t ids[64] = {};
    // A reader's hold on `ids`, let go when the loop is done; `keeps`: it may keep what it finds.
    struct Use {
        RankedMembers* of = nullptr;
        bool keeps = false;
        Use() = default;
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        ~Use() {
            if (of != nullptr) --of->users;
        }
    };
    // Whether `ids` are mask `d`'s (`words` words) with `held` in the list, its members counted
    // into `n_`; holds them for `use` where they are, or where none reads them, lets `use` keep
    // its own. (A mask met again with as many held has nothing left to learn.)
    [[gnu::always_inline]] bool kept(const Word* d, std::uint32_t words, std::size_t held_, Use& use,
                                     std::uint64_t& n_) {
        if (words > kWords) return false;
        bool same = held == held_ && words == width;
        for (std::uint32_t w = 0; same && w < words; ++w) same = mask[w] == d[w];
        if (same) {
            n_ = n;
            ++users;
            use.of = this;
            return true;
        }
        use.keeps = users == 0;
        return false;
    }
    void keep(const Word* d, std::uint32_t words, std::uint64_t n_, std::size_t held_, Use& use) {
        std::copy_n(d, words, mask);
        width = words;
        n = n_;
        held = held_;
        ++users;
        use.of = this;
    }
};

namespace {

// A domain's values as a choice point sees them: how many, and the k-th in the set order.
struct Domain {
    Operand set;
    ShapeRef element;
    // A mask no list orders: the elements such masks have held, in their set order.
    std::shared_ptr<MaskOrder> unlisted;
    // A constant set's count, counted once (`kUncounted` for any other domain).
    static constexpr std::uint64_t kUncounted = UINT64_MAX;
    std::uint64_t counted = kUncounted;
    // A constant mask's elements in the list's order, found once where the list holds each (empty
    // for any other domain): the k-th is read, not looked for. Elements the list gains later do
    // not move these within the order.
    std::vector<Word> listed = {};
    // How the k-th value is found, told once so that a candidate's costs one load of it: the
    // range's low end plus k, an element's value, `listed`, or the list's order scanned.
    enum class Form : std::uint8_t { Range, Element, Listed, Scanned };
    Form form = Form::Scanned;
    // A range 0..n-1 of a state word n (`Code::range_below_state_word`): that word, read where it
    // lies for the range's words, which are written where the set's node writes them; else
    // `Code::kNoStateWord`.
    std::uint32_t below = Code::kNoStateWord;

    // The set's words, or null where it left; `Below`: of a range below a state word.
    template <bool Below> [[gnu::always_inline]] const Word* words(Ctx& c) const {
        if constexpr (Below) {
            Word* const r = c.loc + set.offset;
            r[0] = 0;
            r[1] = c.cur[below] - 1;
            return r;
        }
        return set.get(c);
    }

    // The count, or none where the general picker would not ask a plain point of it (an
    // interval whose size overflows) or the order is not the list's.
    [[gnu::always_inline]] bool count(Ctx& c, const Word* d, std::uint64_t& n) const {
        if (counted != kUncounted) {
            n = counted;
            return true;
        }
        if (form == Form::Range)
            return range_count(c, static_cast<std::int64_t>(d[0]), static_cast<std::int64_t>(d[1]), n);
        if (form == Form::Element) return value_count(c, d[0], n);
        if (unlisted && !unlisted->learn(c.layout->elements(), d, set.shape->words))
            return leave(c, LeaveWhy::Unsupported, set.site);
        n = 0;
        for (std::uint32_t w = 0; w < set.shape->words; ++w) n += bit_count(d[w]);
        return true;
    }
    // Where the last element found was in the list's order, so that the next position's is
    // looked for from there (a binding goes through its candidates in order).
    struct Scan {
        std::uint64_t k = UINT64_MAX;
        std::size_t at = 0;
    };
    // The element at position `k` of the set order.
    [[gnu::always_inline]] bool at(Ctx& c, const Word* d, std::uint64_t k, Word& out, Scan& scan) const {
        if (form == Form::Range) {
            out = static_cast<Word>(d[0] + k);
            return true;
        }
        // `k` is below the count, which is `listed`'s size.
        if (form == Form::Listed) {
            out = listed[k];
            return true;
        }
        if (form == Form::Element) return value_at(c, d[0], k, out);
        const ElementList& list = unlisted ? *unlisted->list : *set.shape->list;
        const std::uint32_t bits = set.shape->capacity;
        const std::uint64_t wanted = k;
        std::size_t from = 0;
        if (scan.k != UINT64_MAX && k == scan.k + 1) {
            from = scan.at + 1;
            k = 0;
        }
        for (std::size_t i = from; i < list.order.size(); ++i) {
            const std::uint32_t id = list.ids[list.order[i]];
            if (id >= bits || ((d[id / 64] >> (id % 64)) & 1) == 0) continue;
            if (k-- == 0) {
                out = id;
                scan.k = wanted;
                scan.at = i;
                return true;
            }
        }
        // A bit of an element the list does not hold: its place in the order is not known here.
        return leave(c, LeaveWhy::Unsupported, set.site);
    }

private:
    bool range_count(Ctx& c, std::int64_t low, std::int64_t high, std::uint64_t& n) const {
        if (high < low) {
            n = 0;
            return true;
        }
        std::int64_t size;
        if (__builtin_sub_overflow(high, low, &size) || __builtin_add_overflow(size, 1, &size))
            return leave(c, LeaveWhy::Unsupported, set.site);
        n = static_cast<std::uint64_t>(size);
        return true;
    }
    // A domain that is an element: a set's or an interval's value (another value is the
    // general binding's to judge).
    bool value_count(Ctx& c, Word id, std::uint64_t& n) const {
        const Value& v = c.layout->elements().value(static_cast<std::uint32_t>(id));
        if (v.is(runtime::Kind::Interval)) return range_count(c, v.low(), v.high(), n);
        // A set, or a power set or permutations (a general operator's answer) counted as the
        // general binding counts them, their k-th element at position k.
        const bool counted =
            v.is(runtime::Kind::Set) || v.is(runtime::Kind::PowerSet) || v.is(runtime::Kind::Permutations);
        const std::optional<std::uint64_t> count = counted ? v.normal_count() : std::nullopt;
        if (!count) return leave(c, LeaveWhy::Unsupported, set.site);
        n = *count;
        return true;
    }
    bool value_at(Ctx& c, Word id, std::uint64_t k, Word& out) const {
        ElementTable& table = c.layout->elements();
        const Value v = table.value(static_cast<std::uint32_t>(id));
        std::optional<std::uint32_t> e;
        if (v.is(runtime::Kind::Interval)) {
            e = table.intern(Value::integer(static_cast<std::int64_t>(static_cast<std::uint64_t>(v.low()) + k)));
        } else {
            runtime::Outcome<Value> at = v.at_position(k);
            if (at) e = table.intern(*at);
        }
        if (!e) return leave(c, LeaveWhy::Unsupported, set.site);
        out = *e;
        return true;
    }
};

std::optional<Domain> domain_of(Operand set) {
    if (set.shape->kind == Sk::Range) {
        Domain d{std::move(set), int_shape(), nullptr};
        d.form = Domain::Form::Range;
        if (d.set.from == Operand::From::Computed) d.below = d.set.code->range_below_state_word();
        return d;
    }
    if (set.shape->kind == Sk::Element) {
        Domain d{std::move(set), element_shape(), nullptr};
        d.form = Domain::Form::Element;
        return d;
    }
    if (set.shape->kind == Sk::Set && set.shape->list) {
        Domain d{std::move(set), element_shape(), nullptr};
        if (d.set.from == Operand::From::Literal && d.set.literal && d.set.literal->size() == d.set.shape->words) {
            d.counted = 0;
            for (const Word w : *d.set.literal) d.counted += bit_count(w);
            const ElementList& list = *d.set.shape->list;
            const Word* bits = d.set.literal->data();
            for (const std::uint32_t position : list.order)
                if (const std::uint32_t id = list.ids[position];
                    id < d.set.shape->capacity && ((bits[id / 64] >> (id % 64)) & 1) != 0)
                    d.listed.push_back(id);
            if (d.listed.size() == d.counted)
                d.form = Domain::Form::Listed;
            else
                d.listed.clear();
        }
        return d;
    }
    if (set.shape->kind == Sk::Set) return Domain{std::move(set), element_shape(), std::make_shared<MaskOrder>()};
    return std::nullopt;
}

// Binds the candidate's word to the definition's name while `compile_body` compiles the body.
template <typename Body>
auto with_candidate(Compiler& c, const ir::OpDef& def, const ShapeRef& shape, std::uint32_t& at, Body&& compile_body) {
    Operand x;
    x.from = Operand::From::Local;
    x.shape = shape;
    x.offset = at = c.take(1);
    x.site = def.id;
    auto it = c.bound.find(def.id);
    std::optional<Operand> saved = it == c.bound.end() ? std::nullopt : std::optional<Operand>(it->second);
    c.bound[def.id] = std::move(x);
    auto body = compile_body();
    if (saved)
        c.bound[def.id] = std::move(*saved);
    else
        c.bound.erase(def.id);
    return body;
}

// The point's position (its index) where a binding's loop starts; false, having left, where it is
// no plain position.
[[gnu::always_inline]] inline bool position(Ctx& c, nondet::BacktrackingPicker& picker, std::size_t point,
                                            const Domain& domain, std::uint64_t& index) {
    const std::optional<nondet::PlainPosition> at = picker.plain(point);
    if (!at) [[unlikely]]
        return leave(c, LeaveWhy::Unsupported, domain.set.site);
    index = at->index;
    return true;
}

// A binding body's lead as the binding tests it per candidate: where it reads a map's slot or a
// list's item in the state at the candidate itself (`pc[p] == "a"`, `contains(K, m[p])`), by the
// words there with no call; else by its value's node.
struct LeadTest {
    const Lead* lead = nullptr;
    const SlotTest* slot = nullptr; // the lead's `tested` node's, which the body holds

    // 1 where the candidate bound now passes, 0 where it does not, -1 where it left (`Slot`:
    // `slot` is there).
    template <bool Slot> [[gnu::always_inline]] int passes(Ctx& c) const {
        if constexpr (Slot) {
            Word holds;
            if (slot->answer(c.cur, c.loc[slot->key], holds)) [[likely]]
                return holds != 0 ? 1 : 0;
        }
        Word w;
        if (!lead->value.word(c, w)) return -1;
        return w == lead->literal ? 1 : 0;
    }
};

LeadTest lead_test(const Act& body, std::uint32_t x) {
    LeadTest t;
    t.lead = body.lead.get();
    if (t.lead == nullptr || t.lead->tested == nullptr) return t;
    if (const SlotTest* slot = t.lead->tested->slot_test(); slot != nullptr && slot->key == x) t.slot = slot;
    return t;
}

// Whether the next `pick_point` makes a new point: one that starts at its first value, index 0, so
// that its position need not be read back.
[[gnu::always_inline]] inline bool fresh_point(const nondet::BacktrackingPicker& picker) {
    return picker.position() == picker.choice_count();
}

enum class Next : std::uint8_t { Value, Done, Left };

// The candidates `low`, ..., `low + n - 1` (n at most 64) that pass a slot test, bit i for
// `low + i`, with `holds` the test of a slot's word; false where the state's words do not tell
// one of them (a key the table lacks, a slot the map does not hold, an index out of range).
template <typename Holds>
[[gnu::always_inline]] inline bool passing_by(const SlotTest& t, const Word* cur, Word low, std::uint64_t n, Word& bits,
                                              Holds holds) {
    Word out = 0;
    if (t.list) {
        const Word* l = cur + t.map;
        // A negative index is a large word: out of range as well.
        if (low >= l[0] || l[0] - low < n) return false;
        const Word* w = l + 1 + low * t.iw + t.add;
        for (std::uint64_t i = 0; i < n; ++i, w += t.iw) out |= static_cast<Word>(holds(*w)) << i;
    } else {
        const Word first = low - t.low;
        if (first >= t.keys || t.keys - first < n) return false;
        const SlotTest::Read* r = t.reads.data() + first;
        if (t.held_all != 0 && n == t.keys) {
            // Every key's slot held, as the reads one by one below ask, in one test.
            if ((cur[r[0].word] & t.held_all) != t.held_all) return false;
            for (std::uint64_t i = 0; i < n; ++i) out |= static_cast<Word>(holds(cur[r[i].at])) << i;
        } else {
            for (std::uint64_t i = 0; i < n; ++i) {
                if (r[i].at == 0 || ((cur[r[i].word] >> r[i].bit) & 1) == 0) return false;
                out |= static_cast<Word>(holds(cur[r[i].at])) << i;
            }
        }
    }
    bits = out;
    return true;
}

// Whether a slot's word `w` passes test `t`, as `passing` tells it per candidate.
[[gnu::always_inline]] inline bool word_passes(const SlotTest& t, Word w) {
    if (t.small) {
        const Word b = w - t.set->low;
        return b < 64 && ((t.mask >> b) & 1) != 0;
    }
    if (t.set) return t.set->has(w);
    return (w == t.literal) == t.equal;
}

// `passing_by` with the test's own comparison: `SlotTest::answer` for every candidate at once.
[[gnu::always_inline]] inline bool passing(const SlotTest& t, const Word* cur, Word low, std::uint64_t n, Word& bits) {
    if (t.small)
        return passing_by(t, cur, low, n, bits, [mask = t.mask, from = t.set->low](Word w) {
            const Word b = w - from;
            return b < 64 && ((mask >> b) & 1) != 0;
        });
    if (t.set) return passing_by(t, cur, low, n, bits, [&set = *t.set](Word w) { return set.has(w); });
    return passing_by(t, cur, low, n, bits,
                      [literal = t.literal, equal = t.equal](Word w) { return (w == literal) == equal; });
}

// The candidates of a range domain `d` (of `n` values) passing a binding's slot test, where
// there are at most 64 and the state's words tell each.
[[gnu::always_inline]] inline bool passing_range(const Ctx& c, const Domain& domain, const LeadTest& test,
                                                 const Word* d, std::uint64_t n, Word& bits) {
    return domain.set.shape->kind == Sk::Range && n <= 64 && passing(*test.slot, c.cur, d[0], n, bits);
}

// The point advanced to its next value (`advance`, then its index), as the loop over a binding's
// candidates asks it.
[[gnu::always_inline]] inline Next next_position(Ctx& c, nondet::BacktrackingPicker& picker, std::size_t point,
                                                 const Domain& domain, std::uint64_t& index) {
    const std::int64_t next = picker.advance_small(point);
    if (next >= 0) [[likely]] {
        index = static_cast<std::uint64_t>(next);
        return Next::Value;
    }
    if (next == -1) return Next::Done;
    if (!picker.advance(point)) return Next::Done;
    return position(c, picker, point, domain, index) ? Next::Value : Next::Left;
}

// The point from candidate `index` to candidate `to` (above it; the domain's count for past its
// last), as the loop's advances one by one would take it: Value at `to`, Done where one of them
// gave false (`moved`: after one that gave true), Left.
[[gnu::noinline]] Next jump_one_by_one(Ctx& c, nondet::BacktrackingPicker& picker, std::size_t point,
                                       const Domain& domain, std::uint64_t& index, std::uint64_t to, bool& moved) {
    for (;;) {
        const Next s = next_position(c, picker, point, domain, index);
        if (s != Next::Value || index >= to) return s;
        moved = true;
    }
}
[[gnu::always_inline]] inline Next jump(Ctx& c, nondet::BacktrackingPicker& picker, std::size_t point,
                                        const Domain& domain, std::uint64_t& index, std::uint64_t to, bool& moved) {
    const std::int64_t r = picker.advance_small_to(point, to);
    if (r >= 0) [[likely]] {
        index = static_cast<std::uint64_t>(r);
        return Next::Value;
    }
    if (r != -2) {
        moved = r == -3;
        return Next::Done;
    }
    // Not a small record: one by one.
    return jump_one_by_one(c, picker, point, domain, index, to, moved);
}

// Where a binding's new point over `n` candidates (at most 64), those passing given as `bits`,
// goes first: the first passing one, or `n` where none passes; false where the point's record
// would not be a small one (the loop then asks and advances it as for any point).
[[gnu::always_inline]] inline bool first_passing(std::uint64_t n, Word bits, std::uint64_t& first) {
    if (n == 0 || !nondet::ChoiceStack::fits_small(n)) return false;
    first = bits == 0 ? n : static_cast<std::uint64_t>(std::countr_zero(bits));
    return true;
}

// The cursor's loop over the candidates of `bits` (of `n`, at most 64) from the point's position
// `index` on: the point advanced to each one (those between passed over with its advances alone),
// which `each(index)` binds and walks; after a `Next` the writes since `mark` are rolled back.
// What it answers where the point ends is the last walked candidate's, a passed-over one's False
// (`f` the answer so far). `before(first, bits)` runs at each turn, before the next candidate is
// found (it may drop candidates from `bits`).
template <typename Before, typename Each>
[[gnu::always_inline]] inline Flow walk_mask(Ctx& c, nondet::BacktrackingPicker& picker, std::size_t point,
                                             const Domain& domain, std::uint64_t n, std::uint64_t index, Word bits,
                                             Journal& journal, const Journal::Mark& mark, const Before& before,
                                             const Each& each, Flow f = Flow::False) {
    for (bool first = true;; first = false) {
        before(first, bits);
        const std::uint64_t to = bits == 0 ? n : static_cast<std::uint64_t>(std::countr_zero(bits));
        if (to != index) {
            bool moved = false;
            const Next s = jump(c, picker, point, domain, index, to, moved);
            if (s == Next::Left) return Flow::Leave;
            if (s == Next::Done) return moved ? Flow::False : f;
        }
        bits &= bits - 1;
        f = each(index);
        if (f == Flow::Next)
            journal.rollback(*c.frame->next, mark);
        else if (f != Flow::False)
            return f;
    }
}
// `walk_mask` for a binding's run: the first answer other than False ends it, a point ended False.
template <typename Each>
[[gnu::always_inline]] inline Answer bind_mask(Ctx& c, nondet::BacktrackingPicker& picker, std::size_t point,
                                               const Domain& domain, std::uint64_t n, std::uint64_t index, Word bits,
                                               const Each& each) {
    for (;;) {
        const std::uint64_t to = bits == 0 ? n : static_cast<std::uint64_t>(std::countr_zero(bits));
        if (to != index) {
            bool moved = false;
            const Next s = jump(c, picker, point, domain, index, to, moved);
            if (s == Next::Left) return Answer::Leave;
            if (s == Next::Done) return Answer::False;
        }
        bits &= bits - 1;
        if (const Answer r = each(index); r != Answer::False) return r;
    }
}
// `walk_mask` with nothing asked before a candidate.
constexpr auto kNothingBefore = [](bool, Word&) __attribute__((always_inline)){};

// A candidate's body walked by the loop where it told its conjuncts (`Act::in_lines`): its `let`'s
// flag emptied where it has one, the conjuncts run in order and the continuation called, as the
// conjunction's walk does (its writes rolled back where one is false, its leave left), with no
// call of the conjunction; else the body's walk (`led`: `walk_led`).
[[gnu::always_inline]] inline Flow walk_body(Ctx& c, Journal& journal, const Act::InLine& in, const Act& body, bool led,
                                             const Cont& k) {
    if (in.at == nullptr) return led ? body.walk_led(c, k) : body.walk(c, k);
    if (in.scope != Act::InLine::kNoScope) c.loc[in.scope] = 0;
    const Journal::Mark mark = journal.mark();
    for (std::uint32_t i = 0; i < in.count; ++i) {
        switch (in.at[i]->run(c)) {
        case Answer::True:
            continue;
        case Answer::False:
            journal.rollback(*c.frame->next, mark);
            return Flow::False;
        case Answer::Leave:
            return Flow::Leave;
        }
    }
    // The keeps flagged in line; where a variable of theirs was assigned before, their own run.
    if (in.tailed && !journal.assign_unassigned(in.tail)) [[unlikely]] {
        switch (in.at[in.count]->run(c)) {
        case Answer::True:
            break;
        case Answer::False:
            journal.rollback(*c.frame->next, mark);
            return Flow::False;
        case Answer::Leave:
            return Flow::Leave;
        }
    }
    return k(c);
}

// The binding's loop over the candidates of a range from `d[0]`, those passing its lead given
// as `bits` (`passing`): a candidate that fails is passed over with the point's advances and
// nothing else, as the loop below would, so only the passing ones are bound and evaluated.
template <typename Body>
Answer bind_passing(Ctx& c, const Domain& domain, const Word* d, std::uint64_t n, std::uint32_t x,
                    nondet::BacktrackingPicker& picker, std::size_t point, std::uint64_t index, Word bits,
                    const Body& body) {
    bits &= ~Word{0} << index;
    return bind_mask(
        c, picker, point, domain, n, index, bits, [&](std::uint64_t i) __attribute__((always_inline)) {
            c.loc[x] = static_cast<Word>(d[0] + i);
            return body(c);
        });
}

// Where no candidate of a binding passes (`bits` 0) and its point is new, that point made in line
// where the loop makes it: past its last value and given away (`pick_new_small_at` at `n`), with
// nothing bound, run, written or marked; false, having done nothing, elsewhere.
[[gnu::always_inline]] inline bool new_point_none_pass(nondet::BacktrackingPicker& picker, std::uint64_t n, Word bits) {
    if (bits != 0 || !fresh_point(picker) || n == 0 || !nondet::ChoiceStack::fits_small(n)) return false;
    picker.pick_new_small_at(n, n);
    return true;
}

// `bind_passing` from the binding's point on.
template <typename Body>
[[gnu::noinline]] Answer bind_bits_loop(Ctx& c, const Domain& domain, const Word* d, std::uint64_t n, std::uint32_t x,
                                        Word bits, const Body& body) {
    nondet::BacktrackingPicker& picker = *c.frame->picker;
    const bool fresh = fresh_point(picker);
    std::uint64_t first;
    if (fresh && first_passing(n, bits, first)) {
        // A new point made at its first passing candidate, or past the last where none passes.
        const std::size_t point = picker.position();
        if (picker.pick_new_small_at(n, first) < 0) return Answer::False;
        return bind_passing(c, domain, d, n, x, picker, point, first, bits, body);
    }
    const std::optional<std::size_t> point = picker.pick_point(n);
    if (!point) return Answer::False;
    std::uint64_t index = 0;
    if (!fresh && !position(c, picker, *point, domain, index)) return Answer::Leave;
    return bind_passing(c, domain, d, n, x, picker, *point, index, bits, body);
}
// `bind_bits_loop`, a new point no candidate passes made without the call.
template <typename Body>
[[gnu::always_inline]] inline Answer bind_bits(Ctx& c, const Domain& domain, const Word* d, std::uint64_t n,
                                               std::uint32_t x, Word bits, const Body& body) {
    if (new_point_none_pass(*c.frame->picker, n, bits)) return Answer::False;
    return bind_bits_loop(c, domain, d, n, x, bits, body);
}

// The binding's loop, the body's answer per candidate given by `body` (False to try the next),
// a candidate its lead (`test`, where the body has one) fails false without `body`.
template <bool Slot, typename Body, bool Below = false>
[[gnu::always_inline]] inline Answer bind(Ctx& c, const Domain& domain, std::uint32_t x, const LeadTest& test,
                                          const Body& body) {
    const Word* d = domain.words<Below>(c);
    if (d == nullptr) return Answer::Leave;
    std::uint64_t n = 0;
    if (!domain.count(c, d, n)) return Answer::Leave;
    if constexpr (Slot) {
        Word bits;
        if (passing_range(c, domain, test, d, n, bits)) return bind_bits(c, domain, d, n, x, bits, body);
    }
    nondet::BacktrackingPicker& picker = *c.frame->picker;
    const bool fresh = fresh_point(picker);
    const std::optional<std::size_t> point = picker.pick_point(n);
    if (!point) return Answer::False;
    Domain::Scan scan;
    std::uint64_t index = 0;
    if (!fresh && !position(c, picker, *point, domain, index)) return Answer::Leave;
    for (;;) {
        if (!domain.at(c, d, index, c.loc[x], scan)) return Answer::Leave;
        int passes = 1;
        if (test.lead != nullptr && (passes = test.passes<Slot>(c)) < 0) return Answer::Leave;
        if (passes != 0)
            if (const Answer r = body(c); r != Answer::False) return r;
        switch (next_position(c, picker, *point, domain, index)) {
        case Next::Value:
            continue;
        case Next::Done:
            return Answer::False;
        case Next::Left:
            return Answer::Leave;
        }
    }
}

// The guards that follow a binding body's lead (`leading_guards`): the conjuncts from the second
// on that are guards asking no picker, `count` of them. Asked ahead only where they drop enough
// candidates to pay for it: `asked` counts the calls that ask them, `dropped` the candidates they
// drop, over the first `kTrial` calls (one worker's program), after which none are asked ahead
// (`count` 0) where they dropped fewer candidates than one for `kShare` calls. One a call: guards
// dropping between one for four calls and one a call were measured to cost more asked ahead
// than walked in the bodies; those that pay well drop more than one a call.
struct Guards {
    static constexpr std::uint32_t kTrial = 1024, kShare = 1;
    const Operand* const* at = nullptr;
    std::uint32_t count = 0;
    std::uint32_t asked = 0, dropped = 0;
};

// The passing candidates of `bits` (from `d[0]`) up to the first that passes `guards` as well,
// each bound at `x` and the guards asked in order as its body would ask them after its lead, up to
// the first that is false: those failing one dropped from `bits` (their bodies would be false with
// nothing written or asked). Where one passes them all, the conjunct its body goes on from
// (`from`); where one left, 0 (its body is walked whole, and meets it as it would).
[[gnu::noinline]] void past_guards(Ctx& c, Guards& guards, const Word* d, std::uint32_t x, Word& bits,
                                   std::size_t& from) {
    from = 0;
    const std::uint32_t count = guards.count;
    bool ends = false;
    if (guards.asked < Guards::kTrial) ends = ++guards.asked == Guards::kTrial;
    for (; bits != 0; bits &= bits - 1) {
        c.loc[x] = static_cast<Word>(d[0] + static_cast<Word>(std::countr_zero(bits)));
        std::uint32_t g = 0;
        for (; g < count; ++g) {
            Word w;
            if (!guards.at[g]->word(c, w)) return;
            if (w == 0) break;
        }
        if (g == count) {
            from = 1 + count;
            break;
        }
        ++guards.dropped;
    }
    // The trial's end: asked ahead no more where they dropped too few.
    if (ends && guards.dropped * Guards::kShare < Guards::kTrial) guards.count = 0;
}

// `bind_passing` for the cursor, as `walk_bind` goes: what it answers where the point ends is the
// last candidate's, a passed-over one's False. `Past`: the guards that follow the body's lead are
// asked before a candidate after the first is reached (`past_guards`), and `from` is where the
// first's body goes on from (0: walked whole).
template <bool Past = false>
[[gnu::always_inline]] inline Flow walk_passing(Ctx& c, const Domain& domain, const Word* d, std::uint64_t n,
                                                std::uint32_t x, nondet::BacktrackingPicker& picker, std::size_t point,
                                                std::uint64_t index, Word bits, const Act& body, const Cont& k,
                                                Journal& journal, const Journal::Mark& mark, Guards* guards = nullptr,
                                                std::size_t from = 0) {
    bits &= ~Word{0} << index;
    const Act::InLine in = Past ? Act::InLine{} : body.walked_in_line(true);
    return walk_mask(
        c, picker, point, domain, n, index, bits, journal, mark,
        [&](bool first, Word& b) __attribute__((always_inline)) {
            if constexpr (Past)
                if (!first) past_guards(c, *guards, d, x, b, from);
        },
        [&](std::uint64_t i) __attribute__((always_inline)) {
            c.loc[x] = static_cast<Word>(d[0] + i);
            if constexpr (Past)
                if (from != 0) return body.walk_past(c, k, from);
            return walk_body(c, journal, in, body, true, k);
        });
}

// `walk_passing` from the binding's point on. `Past`: as there, a new point made at the first
// candidate that passes `guards` as well.
template <bool Past = false>
[[gnu::noinline]] Flow walk_bits_loop(Ctx& c, const Domain& domain, const Word* d, std::uint64_t n, std::uint32_t x,
                                      Word bits, const Act& body, const Cont& k, Guards* guards = nullptr) {
    nondet::BacktrackingPicker& picker = *c.frame->picker;
    const bool fresh = fresh_point(picker);
    std::uint64_t first;
    std::size_t from = 0;
    if (fresh && first_passing(n, bits, first)) {
        if constexpr (Past) {
            past_guards(c, *guards, d, x, bits, from);
            first = bits == 0 ? n : static_cast<std::uint64_t>(std::countr_zero(bits));
        }
        // A new point made at its first passing candidate, or past the last where none passes
        // (nothing then is bound, written or marked).
        const std::size_t point = picker.position();
        if (picker.pick_new_small_at(n, first) < 0) return Flow::False;
        Journal& journal = *c.frame->journal;
        return walk_passing<Past>(c, domain, d, n, x, picker, point, first, bits, body, k, journal, journal.mark(),
                                  guards, from);
    }
    const std::optional<std::size_t> point = picker.pick_point(n);
    if (!point) return Flow::False;
    Journal& journal = *c.frame->journal;
    const Journal::Mark mark = journal.mark();
    std::uint64_t index = 0;
    if (!fresh && !position(c, picker, *point, domain, index)) return Flow::Leave;
    // The candidate the point holds is walked whole.
    return walk_passing<Past>(c, domain, d, n, x, picker, *point, index, bits, body, k, journal, mark, guards);
}
// `walk_bits_loop`, a new point no candidate passes made without the call. `guards`: those that
// follow the body's lead (`leading_guards`), asked before a candidate's body is entered.
[[gnu::always_inline]] inline Flow walk_bits(Ctx& c, const Domain& domain, const Word* d, std::uint64_t n,
                                             std::uint32_t x, Word bits, const Act& body, const Cont& k,
                                             Guards* guards = nullptr) {
    if (new_point_none_pass(*c.frame->picker, n, bits)) return Flow::False;
    if (guards != nullptr && guards->count != 0) return walk_bits_loop<true>(c, domain, d, n, x, bits, body, k, guards);
    return walk_bits_loop(c, domain, d, n, x, bits, body, k);
}

// The same loop for the cursor: after a `Next` from beyond the body, the writes made since the
// point was asked are rolled back and the point advances (the deepest that can), as stepping back
// and the step from its top would.
template <bool Slot, bool Below = false>
[[gnu::always_inline]] inline Flow walk_bind(Ctx& c, const Domain& domain, std::uint32_t x, const Act& body,
                                             const LeadTest& test, const Cont& k, Guards* guards = nullptr) {
    const Word* d = domain.words<Below>(c);
    if (d == nullptr) return Flow::Leave;
    std::uint64_t n = 0;
    if (!domain.count(c, d, n)) return Flow::Leave;
    if constexpr (Slot) {
        Word bits;
        if (passing_range(c, domain, test, d, n, bits)) return walk_bits(c, domain, d, n, x, bits, body, k, guards);
    }
    nondet::BacktrackingPicker& picker = *c.frame->picker;
    const bool fresh = fresh_point(picker);
    const std::optional<std::size_t> point = picker.pick_point(n);
    if (!point) return Flow::False;
    Journal& journal = *c.frame->journal;
    const Journal::Mark mark = journal.mark();
    Domain::Scan scan;
    std::uint64_t index = 0;
    if (!fresh && !position(c, picker, *point, domain, index)) return Flow::Leave;
    const Lead* lead = test.lead;
    const Act::InLine in = body.walked_in_line(lead != nullptr);
    for (;;) {
        if (!domain.at(c, d, index, c.loc[x], scan)) return Flow::Leave;
        Flow f = Flow::False;
        // A body led by a guard its candidate fails is false with nothing written or asked.
        int passes = 1;
        if constexpr (Slot) {
            if ((passes = test.passes<true>(c)) < 0) return Flow::Leave;
        } else if (lead != nullptr) {
            Word w = 0;
            if (!lead->value.word(c, w)) return Flow::Leave;
            passes = w == lead->literal ? 1 : 0;
        }
        if (passes != 0) {
            f = walk_body(c, journal, in, body, lead != nullptr, k);
            if (f == Flow::Next)
                journal.rollback(*c.frame->next, mark);
            else if (f != Flow::False)
                return f;
        }
        switch (next_position(c, picker, *point, domain, index)) {
        case Next::Value:
            continue;
        case Next::Done:
            return f;
        case Next::Left:
            return Flow::Leave;
        }
    }
}

// A binding body's lead comparing a part of the candidate with a value that does not read it
// (`b > maxBal[a]`, `m.bal >= maxBal[a]`): that value is the same for every candidate, so it is
// computed once, and the part is a function of the candidate alone, so it is kept per element id.
// The candidates that pass are then known as bits before the loop, as `passing` finds them for a
// slot test. Where either side cannot be told for some candidate (it leaves: an element that is
// no integer, a record without the field, a key the map lacks), the binding's own loop goes, which
// meets the error where the general binding does.
struct Compared {
    enum class Op : std::uint8_t { Less, AtMost, Greater, AtLeast };
    Operand part;     // the candidate's side, an integer
    Operand other;    // the side that reads no candidate, an integer
    Op op = Op::Less; // `part op other`
    // A lead that reads no candidate at all (`not exists(msgs, m => m.bal == b)` under a binding
    // of `v`): its Boolean, the same for every candidate, is `other`, and `part` is unused.
    bool same = false;
    // Where `other` is a map's slot by a key in the frame (`maxBal[a]`): what it reads, for
    // `other_word` to take in line.
    const SlotTest* other_read = nullptr;
    // Where `other` is `m[k]`, the integer in the slot of a map held in the state by a key `k`
    // that is a function of one frame word alone (`balance[src(c)]` of a channel `c` bound
    // outside): how that slot is found for a value of that word, so that a binding over such
    // values finds it once per candidate (`OtherSlots`).
    struct KeyedOther {
        std::uint32_t frame = 0; // the frame word `k` reads
        Operand key;             // `k`
        bool integer = false;    // `k` an integer (else an element id)
        std::uint32_t map = 0;   // the map's first state word (its presence bits)
        std::uint32_t presence = 0, iw = 0, capacity = 0;
        ElementListRef list;
    };
    std::optional<KeyedOther> keyed_other;
    // Per element id of a mask's candidate: its part, where its bit of `known` is set (one
    // worker's program, as the frame is).
    mutable std::vector<Word> kept;
    mutable std::vector<Word> known;

    // The other side's word: the slot's word read in place where `other_read` tells it, else
    // `other`'s node (which then reads it, or leaves where the general operator errs).
    [[gnu::always_inline]] bool other_word(Ctx& c, Word& o) const {
        if (other_read != nullptr && other_read->word_at(c.cur, c.loc[other_read->key], o)) [[likely]]
            return true;
        return other.word(c, o);
    }
    [[gnu::always_inline]] bool holds(Word p, Word o) const {
        const auto a = static_cast<std::int64_t>(p), b = static_cast<std::int64_t>(o);
        switch (op) {
        case Op::Less:
            return a < b;
        case Op::AtMost:
            return a <= b;
        case Op::Greater:
            return a > b;
        case Op::AtLeast:
            break;
        }
        return a >= b;
    }
    // The candidate's part with its word bound at `x`; false where it left.
    [[gnu::always_inline]] bool part_of(Ctx& c, std::uint32_t x, Word id, bool by_id, Word& out) const {
        if (by_id && id / 64 < known.size() && ((known[id / 64] >> (id % 64)) & 1) != 0) [[likely]] {
            out = kept[id];
            return true;
        }
        c.loc[x] = id;
        if (!part.word(c, out)) return false;
        if (by_id) {
            if (kept.size() <= id) {
                kept.resize(id + 1, 0);
                known.resize(id / 64 + 1, 0);
            }
            known[id / 64] |= Word{1} << (id % 64);
            kept[id] = out;
        }
        return true;
    }
    // The element ids of mask `d`'s `n` candidates in the set order; false where the list lacks one.
    static bool listed(const Domain& domain, const Word* d, std::uint64_t n, Word* ids) {
        const ElementList& list = *domain.set.shape->list;
        const std::uint32_t capacity = domain.set.shape->capacity;
        std::uint64_t k = 0;
        for (std::size_t i = 0; i < list.order.size() && k < n; ++i) {
            const std::uint32_t id = list.ids[list.order[i]];
            if (id < capacity && ((d[id / 64] >> (id % 64)) & 1) != 0) ids[k++] = id;
        }
        return k == n;
    }
    // The candidates of domain `d` (`n` of them, 1 to 64) in the set order as words (`ids`) and
    // those passing the lead (`bits`); false where a side cannot be told (a leave it set is
    // overwritten by the next, and an answer other than `Leave` reads none).
    [[gnu::always_inline]] bool passing(Ctx& c, const Domain& domain, const Word* d, std::uint64_t n, std::uint32_t x,
                                        Word* ids, Word& bits) const {
        if (n == 0 || n > 64) return false;
        const Sk kind = domain.set.shape->kind;
        if (kind != Sk::Range && (kind != Sk::Set || domain.unlisted)) return false;
        Word o;
        if (!other_word(c, o)) return false;
        return passing_given(c, domain, d, n, x, o, ids, bits);
    }
    // `passing` with the other side's word `o` already computed.
    [[gnu::always_inline]] bool passing_given(Ctx& c, const Domain& domain, const Word* d, std::uint64_t n,
                                              std::uint32_t x, Word o, Word* ids, Word& bits) const {
        if (n == 0 || n > 64) return false;
        const Sk kind = domain.set.shape->kind;
        if (kind != Sk::Range && (kind != Sk::Set || domain.unlisted)) return false;
        if (same) {
            if (kind == Sk::Range) {
                for (std::uint64_t k = 0; k < n; ++k) ids[k] = static_cast<Word>(d[0] + k);
            } else if (!listed(domain, d, n, ids)) {
                return false;
            }
            bits = o != 1 ? 0 : n == 64 ? ~Word{0} : (Word{1} << n) - 1;
            return true;
        }
        Word out = 0;
        if (kind == Sk::Range) {
            for (std::uint64_t k = 0; k < n; ++k) {
                Word p;
                ids[k] = static_cast<Word>(d[0] + k);
                if (!part_of(c, x, ids[k], false, p)) return false;
                out |= static_cast<Word>(holds(p, o)) << k;
            }
            bits = out;
            return true;
        }
        const ElementList& list = *domain.set.shape->list;
        const std::uint32_t capacity = domain.set.shape->capacity;
        std::uint64_t k = 0;
        for (std::size_t i = 0; i < list.order.size() && k < n; ++i) {
            const std::uint32_t id = list.ids[list.order[i]];
            if (id >= capacity || ((d[id / 64] >> (id % 64)) & 1) == 0) continue;
            Word p;
            if (!part_of(c, x, id, true, p)) return false;
            ids[k] = id;
            out |= static_cast<Word>(holds(p, o)) << k;
            ++k;
        }
        // A bit of an element the list does not hold: the binding's own loop tells it.
        if (k != n) return false;
        bits = out;
        return true;
    }
    // The candidates of domain `d` (`n` of them, 1 to 64; a range or a mask its list orders) in
    // the set order as words (`ids`) and their parts (`parts`, none where `same`), for comparing
    // with any other side's word (`bits_of`); false where a part cannot be told or the list lacks
    // an element, as for `passing_given`.
    bool parts_of(Ctx& c, const Domain& domain, const Word* d, std::uint64_t n, std::uint32_t x, Word* ids,
                  Word* parts) const {
        if (n == 0 || n > 64) return false;
        const bool range = domain.set.shape->kind == Sk::Range;
        if (same) {
            std::fill(parts, parts + n, Word{0});
            if (!range) return listed(domain, d, n, ids);
            for (std::uint64_t k = 0; k < n; ++k) ids[k] = static_cast<Word>(d[0] + k);
            return true;
        }
        if (range) {
            for (std::uint64_t k = 0; k < n; ++k) {
                ids[k] = static_cast<Word>(d[0] + k);
                if (!part_of(c, x, ids[k], false, parts[k])) return false;
            }
            return true;
        }
        const ElementList& list = *domain.set.shape->list;
        const std::uint32_t capacity = domain.set.shape->capacity;
        std::uint64_t k = 0;
        for (std::size_t i = 0; i < list.order.size() && k < n; ++i) {
            const std::uint32_t id = list.ids[list.order[i]];
            if (id >= capacity || ((d[id / 64] >> (id % 64)) & 1) == 0) continue;
            if (!part_of(c, x, id, true, parts[k])) return false;
            ids[k++] = id;
        }
        return k == n;
    }
    // The passing ones of `n` candidates whose parts are `parts`, against the other side's `o`.
    [[gnu::always_inline]] Word bits_of(const Word* parts, std::uint64_t n, Word o) const {
        if (same) return o != 1 ? 0 : n == 64 ? ~Word{0} : (Word{1} << n) - 1;
        const auto b = static_cast<std::int64_t>(o);
        Word out = 0;
        const auto each = [&](auto passes) __attribute__((always_inline)) {
            for (std::uint64_t k = 0; k < n; ++k)
                out |= static_cast<Word>(passes(static_cast<std::int64_t>(parts[k]))) << k;
        };
        switch (op) {
        case Op::Less:
            each([b](std::int64_t a) { return a < b; });
            break;
        case Op::AtMost:
            each([b](std::int64_t a) { return a <= b; });
            break;
        case Op::Greater:
            each([b](std::int64_t a) { return a > b; });
            break;
        case Op::AtLeast:
            each([b](std::int64_t a) { return a >= b; });
            break;
        }
        return out;
    }
};

// A Boolean `w op n` of an integer written `n` and one word `w` of the slot of a map held in the
// state, by the candidate bound at frame word `key`: the slot's integer (`m[c] > 0`) or the length
// of the list it holds (`length(m[c]) < 3`). Placed for the candidates of a constant domain
// (`place`), it tells which of them pass from the state's words alone, with no call: each one's
// slot held, as the general `get` asks (it errs on a key the map lacks), then its word compared.
// Where some candidate's slot is not held it tells nothing, and the node answers per candidate.
struct KeyedWord {
    enum class Op : std::uint8_t { Less, AtMost, Greater, AtLeast, Equal, Unequal };
    std::uint32_t key = 0;
    Op op = Op::Less;
    std::int64_t n = 0;
    std::uint32_t map = 0;      // the map's first state word (its presence bits)
    std::uint32_t presence = 0; // the words of those bits
    std::uint32_t iw = 0;       // a slot's words
    ElementListRef list;
    std::uint32_t capacity = 0;
    // Per candidate, in the domain's order: the word read, and the word and bit of its slot's
    // presence.
    struct Read {
        std::uint32_t at = 0;
        std::uint32_t word = 0;
        Word bit = 0;
    };
    std::vector<Read> reads;
    // Where every candidate's presence bit is in one word (`held_word`): those bits, tested at
    // once; else 0 (each tested with its read).
    Word held_all = 0;
    std::uint32_t held_word = 0;

    [[gnu::always_inline]] bool holds(Word w) const {
        const auto a = static_cast<std::int64_t>(w);
        switch (op) {
        case Op::Less:
            return a < n;
        case Op::AtMost:
            return a <= n;
        case Op::Greater:
            return a > n;
        case Op::AtLeast:
            return a >= n;
        case Op::Equal:
            return a == n;
        case Op::Unequal:
            break;
        }
        return a != n;
    }
    // The reads for candidates `ids` (element ids, 1 to 64): false where one has no slot in the
    // map's list as compiled (the node then finds it, or leaves).
    bool place(const std::vector<Word>& ids) {
        if (ids.empty() || ids.size() > 64) return false;
        const std::size_t held = std::min<std::size_t>(list->ids.size(), capacity);
        reads.clear();
        held_all = 0;
        for (const Word id : ids) {
            std::size_t pos = 0;
            while (pos < held && list->ids[pos] != id) ++pos;
            if (pos == held) return false;
            const auto j = static_cast<std::uint32_t>(pos);
            reads.push_back(Read{map + presence + j * iw, map + j / 64, Word{1} << (j % 64)});
        }
        held_word = reads[0].word;
        held_all = 0;
        for (const Read& r : reads) held_all |= r.bit;
        for (const Read& r : reads)
            if (r.word != held_word) held_all = 0;
        return true;
    }
    // Whether the `i`-th candidate passes (`holds`): false where its slot is not held.
    [[gnu::always_inline]] bool holds_at(const Word* cur, std::uint64_t i, bool& passes) const {
        const Read r = reads[i];
        if ((cur[r.word] & r.bit) == 0) return false;
        passes = holds(cur[r.at]);
        return true;
    }
    // The candidates passing, bit i for the i-th: false where a slot is not held.
    [[gnu::always_inline]] bool passing(const Word* cur, Word& bits) const {
        switch (op) {
        case Op::Less:
            return passing_by(cur, bits, [b = n](std::int64_t a) { return a < b; });
        case Op::AtMost:
            return passing_by(cur, bits, [b = n](std::int64_t a) { return a <= b; });
        case Op::Greater:
            return passing_by(cur, bits, [b = n](std::int64_t a) { return a > b; });
        case Op::AtLeast:
            return passing_by(cur, bits, [b = n](std::int64_t a) { return a >= b; });
        case Op::Equal:
            return passing_by(cur, bits, [b = n](std::int64_t a) { return a == b; });
        case Op::Unequal:
            break;
        }
        return passing_by(cur, bits, [b = n](std::int64_t a) { return a != b; });
    }
    // The first `N` candidates' answers by their slots' words (every slot held), bit i for the i-th.
    template <std::size_t N, typename Holds>
    [[gnu::always_inline]] static Word read_first(const Word* cur, const Read* r, Holds passes) {
        return [&]<std::size_t... I>(std::index_sequence<I...>) __attribute__((always_inline)) {
            return ((static_cast<Word>(passes(static_cast<std::int64_t>(cur[r[I].at]))) << I) | ...);
        }
        (std::make_index_sequence<N>{});
    }
    template <typename Holds> [[gnu::always_inline]] bool passing_by(const Word* cur, Word& bits, Holds passes) const {
        Word out = 0, held = ~Word{0};
        const Read* r = reads.data();
        const std::size_t count = reads.size();
        if (held_all != 0) {
            // Every slot held, as the tests one by one below ask, in one test.
            if ((cur[held_word] & held_all) != held_all) return false;
            // A few candidates (a constant domain's usual size): the loop by a count known when
            // compiled, each read's shift a constant.
            switch (count) {
            case 2:
                bits = read_first<2>(cur, r, passes);
                return true;
            case 3:
                bits = read_first<3>(cur, r, passes);
                return true;
            case 4:
                bits = read_first<4>(cur, r, passes);
                return true;
            case 5:
                bits = read_first<5>(cur, r, passes);
                return true;
            case 6:
                bits = read_first<6>(cur, r, passes);
                return true;
            case 7:
                bits = read_first<7>(cur, r, passes);
                return true;
            case 8:
                bits = read_first<8>(cur, r, passes);
                return true;
            default:
                break;
            }
            for (std::size_t i = 0; i < count; ++i)
                out |= static_cast<Word>(passes(static_cast<std::int64_t>(cur[r[i].at]))) << i;
            bits = out;
            return true;
        }
        for (std::size_t i = 0; i < count; ++i) {
            held &= cur[r[i].word] & r[i].bit ? ~Word{0} : 0;
            out |= static_cast<Word>(passes(static_cast<std::int64_t>(cur[r[i].at]))) << i;
        }
        bits = out;
        return held != 0;
    }
};

// The map `m` of a read `m[k]` (`read`, a `get`) where `m` is a state variable held in place as a
// map over a list of keys; none otherwise.
std::optional<Operand> held_map_of(Compiler& c, const TavixApp* read) {
    if (read == nullptr || c.table.find(read->id) != nullptr || read->opcode != "get" || read->args.size() != 2)
        return std::nullopt;
    const ir::TavixName* var = read->args[0].as<ir::TavixName>();
    const ir::LookupDefinition* entry = var != nullptr ? c.table.find(var->id) : nullptr;
    const ir::TavixDeclaration* declared = entry != nullptr ? entry->definition() : nullptr;
    if (declared == nullptr || declared->as<ir::TavixVar>() == nullptr) return std::nullopt;
    Operand m = c.value(read->args[0]);
    if (m.from != Operand::From::Current || m.presence != UINT32_MAX || m.shape->kind != Sk::Map || !m.shape->list ||
        m.shape->children.empty())
        return std::nullopt;
    return m;
}

// The `KeyedWord` of a compiled guard `e` whose candidate is a name bound in the frame; where the
// guard is the body of an action definition inlined (`lambda` called by `call`), a name of its
// parameters stands for the call's argument. None for any other guard.
std::optional<KeyedWord> keyed_word(Compiler& c, const TavixEx& e, const ir::TavixLambda* lambda = nullptr,
                                    const TavixApp* call = nullptr) {
    const TavixApp* cmp = e.as<TavixApp>();
    if (cmp == nullptr || c.table.find(cmp->id) != nullptr || cmp->args.size() != 2) return std::nullopt;
    using Op = KeyedWord::Op;
    static constexpr std::pair<std::string_view, Op> kOps[] = {{"ilt", Op::Less},    {"ilte", Op::AtMost},
                                                               {"igt", Op::Greater}, {"igte", Op::AtLeast},
                                                               {"eq", Op::Equal},    {"neq", Op::Unequal}};
    std::optional<Op> op;
    for (const auto& [name, o] : kOps)
        if (cmp->opcode.view() == name) op = o;
    if (!op) return std::nullopt;
    const std::size_t side = cmp->args[1].as<ir::TavixInt>() != nullptr ? 0 : 1;
    const ir::TavixInt* literal = cmp->args[1 - side].as<ir::TavixInt>();
    if (literal == nullptr) return std::nullopt;
    // `n op w` is `w op' n`.
    static constexpr Op kFlipped[] = {Op::Greater, Op::AtLeast, Op::Less, Op::AtMost, Op::Equal, Op::Unequal};
    if (side == 1) op = kFlipped[static_cast<std::size_t>(*op)];
    const TavixApp* read = cmp->args[side].as<TavixApp>();
    bool length = false;
    if (read != nullptr && c.table.find(read->id) == nullptr && read->opcode == "length" && read->args.size() == 1) {
        length = true;
        read = read->args[0].as<TavixApp>();
    }
    // The map: a state variable (the guard compiled it so already).
    const std::optional<Operand> held = held_map_of(c, read);
    if (!held) return std::nullopt;
    const Operand& m = *held;
    const Shape& item = *m.shape->children[0];
    if (length ? item.kind != Sk::List : item.kind != Sk::Int || item.words != 1) return std::nullopt;
    // The key: a name bound in the frame (a parameter of `lambda` by the call's argument).
    const TavixEx* key = &read->args[1];
    const ir::TavixName* k = key->as<ir::TavixName>();
    const ir::LookupDefinition* named = k != nullptr ? c.table.find(k->id) : nullptr;
    if (named == nullptr) return std::nullopt;
    if (const ir::TavixLambdaParameter* p = named->param(); p != nullptr && lambda != nullptr && call != nullptr)
        for (std::size_t i = 0; i < lambda->params.size() && i < call->args.size(); ++i)
            if (lambda->params[i].id == p->id) {
                k = call->args[i].as<ir::TavixName>();
                named = k != nullptr ? c.table.find(k->id) : nullptr;
                if (named == nullptr) return std::nullopt;
                break;
            }
    std::optional<Operand> bound;
    if (const ir::TavixLambdaParameter* p = named->param()) {
        if (auto it = c.bound.find(p->id); it != c.bound.end()) bound = it->second;
    } else if (const ir::TavixDeclaration* d = named->definition(); d != nullptr && d->as<ir::OpDef>() != nullptr) {
        if (auto it = c.bound.find(d->as<ir::OpDef>()->id); it != c.bound.end()) bound = it->second;
    }
    if (!bound || bound->from != Operand::From::Local || bound->shape->kind != Sk::Element) return std::nullopt;
    KeyedWord t;
    t.key = bound->offset;
    t.op = *op;
    t.n = literal->value;
    t.map = m.offset;
    t.presence = (m.shape->capacity + 63) / 64;
    t.iw = item.words;
    t.list = m.shape->list;
    t.capacity = m.shape->capacity;
    return t;
}

// A guard of a binding's body that reads no candidate (`guard_after_lead`), answered once for
// the candidates left (`bits`): none of them where it is false, as the body would find each;
// false where it left.
[[gnu::always_inline]] inline bool past_guard(Ctx& c, const Operand* guard, Word& bits) {
    if (guard == nullptr || bits == 0) return true;
    Word w;
    if (!guard->word(c, w)) return false;
    if (w == 0) bits = 0;
    return true;
}

// `bind_bits` over candidates given as words (`ids`, in the set order). `Past`: `guard` as for
// `past_guard` (the body then run past it).
template <bool Past, typename Body>
Answer bind_listed(Ctx& c, const Domain& domain, std::uint64_t n, std::uint32_t x, const Word* ids, Word bits,
                   const Operand* guard, const Body& body) {
    nondet::BacktrackingPicker& picker = *c.frame->picker;
    const bool fresh = fresh_point(picker);
    const std::optional<std::size_t> point = picker.pick_point(n);
    if (!point) return Answer::False;
    std::uint64_t index = 0;
    if (!fresh && !position(c, picker, *point, domain, index)) return Answer::Leave;
    bits &= ~Word{0} << index;
    if constexpr (Past)
        if (!past_guard(c, guard, bits)) return Answer::Leave;
    return bind_mask(
        c, picker, *point, domain, n, index, bits, [&](std::uint64_t i) __attribute__((always_inline)) {
            c.loc[x] = ids[i];
            return body(c);
        });
}

// `walk_bits` over candidates given as words (`ids`, in the set order). `Past`: `guard` as for
// `past_guard`, the body then walked past its first two conjuncts (apart, so that a binding with
// no such guard pays nothing for it); `Known`: the caller found that guard true, so it is not
// asked.
template <bool Past, bool Known = false>
[[gnu::always_inline]] inline Flow walk_listed(Ctx& c, const Domain& domain, std::uint64_t n, std::uint32_t x,
                                               const Word* ids, Word bits, const Operand* guard, const Act& body,
                                               const Cont& k) {
    nondet::BacktrackingPicker& picker = *c.frame->picker;
    const bool fresh = fresh_point(picker);
    const std::optional<std::size_t> point = picker.pick_point(n);
    if (!point) return Flow::False;
    Journal& journal = *c.frame->journal;
    const Journal::Mark mark = journal.mark();
    std::uint64_t index = 0;
    if (!fresh && !position(c, picker, *point, domain, index)) return Flow::Leave;
    bits &= ~Word{0} << index;
    if constexpr (Past && !Known)
        if (!past_guard(c, guard, bits)) return Flow::Leave;
    const Act::InLine in = Past ? body.past_in_line() : body.walked_in_line(true);
    return walk_mask(
        c, picker, *point, domain, n, index, bits, journal, mark,
        kNothingBefore, [&](std::uint64_t i) __attribute__((always_inline)) {
            c.loc[x] = ids[i];
            if (Past && in.at == nullptr) return body.walk_past(c, k, 2);
            return walk_body(c, journal, in, body, true, k);
        });
}

// `walk_bits` over candidates given as words (`ids`, in the set order), a new point made at its
// first passing one as there; else `walk_listed`. `Again`: the body may tell the state again
// before its walk (`Act::tells_again`), and is asked where nothing is written yet, the rest is
// the search's emit and the new point is the last recorded (apart, so that other bodies pay
// nothing for it).
template <bool Again = false>
[[gnu::always_inline]] inline Flow walk_ids(Ctx& c, const Domain& domain, std::uint64_t n, std::uint32_t x,
                                            const Word* ids, Word bits, const Act& body, const Cont& k) {
    nondet::BacktrackingPicker& picker = *c.frame->picker;
    std::uint64_t index;
    if (!fresh_point(picker) || !first_passing(n, bits, index))
        return walk_listed<false>(c, domain, n, x, ids, bits, nullptr, body, k);
    const std::size_t point = picker.position();
    if (picker.pick_new_small_at(n, index) < 0) return Flow::False;
    Journal& journal = *c.frame->journal;
    const bool again = Again && k.emits && journal.size() == 0 && journal.stutters_done() &&
                       picker.position() >= picker.choice_count();
    // A body that tells the state again is a conjunction that tells no conjuncts (`in_lines`).
    const Act::InLine in = Again ? Act::InLine{} : body.walked_in_line(true);
    return walk_mask(
        c, picker, point, domain, n, index, bits, journal, journal.mark(),
        kNothingBefore, [&](std::uint64_t i) __attribute__((always_inline)) {
            c.loc[x] = ids[i];
            if constexpr (Again) {
                if (again) return body.walk_again(c, k);
                return body.walk_led(c, k);
            }
            return walk_body(c, journal, in, body, true, k);
        });
}

// `walk_ids` of a body whose guard (its second conjunct) the caller found true: a new point made at
// its first passing candidate as there, each candidate's body walked past its first two conjuncts
// as `walk_listed<true, true>` walks it; else `walk_listed<true, true>`. `in` is the body's
// `past_in_line`, read once by the caller for all of its calls.
[[gnu::always_inline]] inline Flow walk_ids_past(Ctx& c, const Domain& domain, std::uint64_t n, std::uint32_t x,
                                                 const Word* ids, Word bits, const Act& body, const Act::InLine& in,
                                                 const Cont& k) {
    nondet::BacktrackingPicker& picker = *c.frame->picker;
    std::uint64_t index;
    if (!fresh_point(picker) || !first_passing(n, bits, index)) [[unlikely]]
        return walk_listed<true, true>(c, domain, n, x, ids, bits, nullptr, body, k);
    const std::size_t point = picker.position();
    if (picker.pick_new_small_at(n, index) < 0) return Flow::False;
    Journal& journal = *c.frame->journal;
    return walk_mask(
        c, picker, point, domain, n, index, bits, journal, journal.mark(),
        kNothingBefore, [&](std::uint64_t i) __attribute__((always_inline)) {
            c.loc[x] = ids[i];
            if (in.at == nullptr) return body.walk_past(c, k, 2);
            return walk_body(c, journal, in, body, true, k);
        });
}

// `walk_ids_past` at a new point made at its first passing candidate, whose last advance, where it
// would find the point at its last value, is left to the caller (`open` set, `f` answered, the
// point at that value): a caller whose own point's next advance drops it has nothing to do then,
// and one whose point does not advance takes it (`BacktrackingPicker::advance_past_last`), so that
// the points are as the loop would leave them. False, having asked nothing, where the point is not
// new or would not be a small record (`walk_ids_past` goes then).
[[gnu::always_inline]] inline bool walk_ids_open(Ctx& c, const Domain& domain, std::uint64_t n, std::uint32_t x,
                                                 const Word* ids, Word bits, const Act& body, const Act::InLine& in,
                                                 const Cont& k, Flow& f, bool& open) {
    nondet::BacktrackingPicker& picker = *c.frame->picker;
    std::uint64_t index;
    if (!fresh_point(picker) || !first_passing(n, bits, index)) [[unlikely]]
        return false;
    const std::size_t point = picker.position();
    if (picker.pick_new_small_at(n, index) < 0) {
        f = Flow::False;
        return true;
    }
    Journal& journal = *c.frame->journal;
    const Journal::Mark mark = journal.mark();
    f = Flow::False;
    for (;;) {
        const std::uint64_t to = bits == 0 ? n : static_cast<std::uint64_t>(std::countr_zero(bits));
        if (to != index) {
            if (to == n && index + 1 == n) {
                open = true;
                return true;
            }
            bool moved = false;
            const Next s = jump(c, picker, point, domain, index, to, moved);
            if (s == Next::Left) {
                f = Flow::Leave;
                return true;
            }
            if (s == Next::Done) {
                if (moved) f = Flow::False;
                return true;
            }
        }
        bits &= bits - 1;
        c.loc[x] = ids[index];
        f = in.at == nullptr ? body.walk_past(c, k, 2) : walk_body(c, journal, in, body, true, k);
        if (f == Flow::Next)
            journal.rollback(*c.frame->next, mark);
        else if (f != Flow::False)
            return true;
    }
}

// `walk_ids` where the body's conjuncts past its lead are one that walks nothing (`Act::in_lines`,
// no keeps flagged in line, no `let` around): each candidate's `rest` run and the continuation
// called in the loop, as `walk_body` does, in the loop's plainest form; a new point made at its
// first passing candidate as `walk_ids` makes it, else asked and placed as `walk_listed` does.
[[gnu::always_inline]] inline Flow walk_ids_rest(Ctx& c, const Domain& domain, std::uint64_t n, std::uint32_t x,
                                                 const Word* ids, Word bits, const Act& rest, const Cont& k) {
    nondet::BacktrackingPicker& picker = *c.frame->picker;
    Journal& journal = *c.frame->journal;
    const auto each = [&](std::uint64_t i) __attribute__((always_inline)) {
        c.loc[x] = ids[i];
        const Journal::Mark mark = journal.mark();
        switch (rest.run(c)) {
        case Answer::True:
            return k(c);
        case Answer::False:
            journal.rollback(*c.frame->next, mark);
            return Flow::False;
        case Answer::Leave:
            break;
        }
        return Flow::Leave;
    };
    const bool fresh = fresh_point(picker);
    if (std::uint64_t index; fresh && first_passing(n, bits, index)) {
        const std::size_t point = picker.position();
        if (picker.pick_new_small_at(n, index) < 0) return Flow::False;
        return walk_mask(c, picker, point, domain, n, index, bits, journal, journal.mark(), kNothingBefore, each);
    }
    const std::optional<std::size_t> point = picker.pick_point(n);
    if (!point) return Flow::False;
    const Journal::Mark mark = journal.mark();
    std::uint64_t index = 0;
    if (!fresh && !position(c, picker, *point, domain, index)) return Flow::Leave;
    bits &= ~Word{0} << index;
    return walk_mask(c, picker, *point, domain, n, index, bits, journal, mark, kNothingBefore, each);
}

// A binding whose body is led by a `Compared` lead: its passing candidates found first, the loop
// going over them alone; else the binding's own loop.
struct ComparedBinding final : Act {
    Domain domain;
    ActRef body;
    void holds(std::vector<ActRef*>& out) const override { out.push_back(const_cast<ActRef*>(&body)); }
    LeadTest test;
    std::uint32_t x = 0;
    Compared compared;
    ComparedBinding(Domain d, ActRef b, LeadTest t, std::uint32_t at, Compared k)
        : domain(std::move(d)), body(std::move(b)), test(std::move(t)), x(at), compared(std::move(k)) {
        recalls = recallable(domain);
        fixed = domain.set.from == Operand::From::Literal;
    }
    // The domain is a constant: its words are those of every call.
    bool fixed = false;
    // The body's second conjunct where it is a guard the same for every candidate
    // (`guard_after_lead`): answered once where candidates pass the lead, the body walked past it.
    const Operand* guard = nullptr;
    // Where that guard is a `KeyedWord` of a binding's candidate outside (not placed): a binding
    // over that candidate whose whole body this is tells it for all of its candidates at once.
    std::optional<KeyedWord> guard_keyed;
    // The domain's words (read here where `d` is null) and size: false where it leaves or has no
    // candidate (which takes the empty point, as the binding's own loop does), `empty` telling which.
    bool candidates(Ctx& c, const Word*& d, std::uint64_t& n, bool& empty) const {
        empty = false;
        if (d == nullptr) d = domain.set.get(c);
        if (d == nullptr || !domain.count(c, d, n)) return false;
        if (n == 0) {
            c.frame->picker->pick_point(std::uint64_t{0});
            empty = true;
            return false;
        }
        return true;
    }
    // The candidates and the passing ones a call found, by what they are a function of: the
    // domain's words (a range's bounds, a mask of at most 128 elements) and the other side's word.
    // A part is a function of the candidate alone and the order of a mask's elements is their set
    // order, so a call with the same words finds the same; only answers found whole are kept (a
    // side that leaves keeps nothing), for at most `kRecalledIds` candidates. One worker's
    // program, as the frame is.
    static constexpr std::size_t kRecalled = 16, kRecalledIds = 8;
    struct Recalled {
        Word key[3] = {0, 0, 0};
        Word bits = 0;
        std::uint64_t n = 0; // 0: nothing kept here
        Word ids[kRecalledIds] = {};
    };
    mutable std::vector<Recalled> recalled;
    bool recalls = false; // the domain is one of those above

    [[gnu::always_inline]] static bool recallable(const Domain& domain) {
        const Shape& s = *domain.set.shape;
        return s.kind == Sk::Range || (s.kind == Sk::Set && s.list && !domain.unlisted && s.words <= 2);
    }
    [[gnu::always_inline]] void key_of(const Word* d, Word o, Word* key) const {
        key[0] = d[0];
        key[1] = domain.set.shape->kind == Sk::Range || domain.set.shape->words == 2 ? d[1] : 0;
        key[2] = o;
    }
    [[gnu::always_inline]] Recalled& slot_of(const Word* key) const {
        if (recalled.empty()) recalled.resize(kRecalled);
        const Word h =
            (key[0] ^ (key[1] * 0xC2B2AE3D27D4EB4FULL) ^ (key[2] * 0x165667B19E3779F9ULL)) * 0x9E3779B97F4A7C15ULL;
        return recalled[h >> 60];
    }
    // The domain `d` (read) and the other side's word `o` (computed) as a call found them before:
    // their candidates (`n`, `ids`) and the passing ones (`bits`); false where none is kept.
    [[gnu::always_inline]] bool recall(const Word* d, Word o, std::uint64_t& n, Word* ids, Word& bits) const {
        Word key[3];
        key_of(d, o, key);
        const Recalled& r = slot_of(key);
        if (r.n == 0 || r.key[0] != key[0] || r.key[1] != key[1] || r.key[2] != key[2]) return false;
        n = r.n;
        bits = r.bits;
        // All of them, a fixed size: moves in line, no library call.
        std::memcpy(ids, r.ids, sizeof r.ids);
        return true;
    }
    void remember(const Word* d, Word o, std::uint64_t n, const Word* ids, Word bits) const {
        if (n == 0 || n > kRecalledIds) return;
        Word key[3];
        key_of(d, o, key);
        Recalled& r = slot_of(key);
        for (int i = 0; i < 3; ++i) r.key[i] = key[i];
        r.n = n;
        r.bits = bits;
        std::copy(ids, ids + n, r.ids);
    }
    // The candidates and the passing ones found as `candidates` and `Compared::passing` find them
    // (the domain, its count, the other side, the parts), or recalled: `Found` where they are
    // known, `Empty` where the domain has none (its point taken), `Leave`, or `Own` for the
    // binding's own loop.
    enum class Found : std::uint8_t { Known, Empty, Leave, Own };
    [[gnu::always_inline]] Found found(Ctx& c, std::uint64_t& n, Word* ids, Word& bits) const {
        if (!recalls) {
            const Word* d = nullptr;
            bool empty = false;
            if (!candidates(c, d, n, empty)) return empty ? Found::Empty : Found::Leave;
            return compared.passing(c, domain, d, n, x, ids, bits) ? Found::Known : Found::Own;
        }
        // The other side is computed before the domain is counted: both read only the state (or
        // what is bound outside), and the count leaves only where the binding's own loop leaves.
        const Word* d = domain.set.get(c);
        if (d == nullptr) return Found::Leave;
        Word o;
        if (!compared.other_word(c, o)) {
            bool empty = false;
            if (!candidates(c, d, n, empty)) return empty ? Found::Empty : Found::Leave;
            return Found::Own;
        }
        if (recall(d, o, n, ids, bits)) return Found::Known;
        bool empty = false;
        if (!candidates(c, d, n, empty)) return empty ? Found::Empty : Found::Leave;
        if (!compared.passing_given(c, domain, d, n, x, o, ids, bits)) return Found::Own;
        remember(d, o, n, ids, bits);
        return Found::Known;
    }
    Answer run(Ctx& c) const override {
        if (guard != nullptr) [[unlikely]]
            return run_guarded(c);
        const auto led = [this](Ctx& k) { return body->run_led(k); };
        std::uint64_t n = 0;
        Word ids[64], bits;
        switch (found(c, n, ids, bits)) {
        case Found::Known:
            return bind_listed<false>(c, domain, n, x, ids, bits, nullptr, led);
        case Found::Empty:
            return Answer::False;
        case Found::Leave:
            return Answer::Leave;
        case Found::Own:
            break;
        }
        return bind<false>(c, domain, x, test, led);
    }
    Flow walk(Ctx& c, const Cont& k) const override {
        if (guard != nullptr) [[unlikely]]
            return walk_guarded(c, k);
        std::uint64_t n = 0;
        Word ids[64], bits;
        switch (found(c, n, ids, bits)) {
        case Found::Known:
            return walk_listed<false>(c, domain, n, x, ids, bits, nullptr, *body, k);
        case Found::Empty:
            return Flow::False;
        case Found::Leave:
            return Flow::Leave;
        case Found::Own:
            break;
        }
        return walk_bind<false>(c, domain, x, *body, test, k);
    }
    // `run` and `walk` with `guard`: apart, so that a binding without one pays nothing for it.
    [[gnu::noinline]] Answer run_guarded(Ctx& c) const {
        std::uint64_t n = 0;
        Word ids[64], bits;
        switch (found(c, n, ids, bits)) {
        case Found::Known:
            return bind_listed<true>(c, domain, n, x, ids, bits, guard,
                                     [this](Ctx& k) { return body->run_past(k, 2); });
        case Found::Empty:
            return Answer::False;
        case Found::Leave:
            return Answer::Leave;
        case Found::Own:
            break;
        }
        return bind<false>(c, domain, x, test, [this](Ctx& k) { return body->run_led(k); });
    }
    [[gnu::noinline]] Flow walk_guarded(Ctx& c, const Cont& k) const {
        std::uint64_t n = 0;
        Word ids[64], bits;
        switch (found(c, n, ids, bits)) {
        case Found::Known:
            return walk_listed<true>(c, domain, n, x, ids, bits, guard, *body, k);
        case Found::Empty:
            return Flow::False;
        case Found::Leave:
            return Flow::Leave;
        case Found::Own:
            break;
        }
        return walk_bind<false>(c, domain, x, *body, test, k);
    }

    // The candidates and their parts (at most `kRecalledIds`) by the domain's words alone, for a
    // binding over another domain whose whole body this is (`walk_seen`): the parts are compared
    // with each call's other side. One worker's program, as the frame is.
    struct Seen {
        std::uint64_t n = 0; // 0: nothing kept here
        Word key[2] = {0, 0};
        Word ids[kRecalledIds] = {};
        Word parts[kRecalledIds] = {};
    };
    mutable std::vector<Seen> seen;
    // `walk` called by such a binding for each of its candidates, `last` what a call before
    // used (null at first; an entry stays where it is and answers only for the words it holds
    // as its key): where this domain's words are those kept, its candidates and their
    // parts are not found again (the same words give the same, as for `recall`), only the other
    // side computed and compared with the parts. Wherever they are not kept and cannot be (the
    // other side or a part leaves, no candidate, too many), it goes as `walk`. Where none of the
    // kept candidates passes, it is false with no point taken, as a binding that tells none: a
    // point past its last value would be dropped by the caller's own point when that advances,
    // and a walk resumed takes the same path again (the same state and outer candidate give the
    // same passing ones). `Past`: with `guard` (which the caller tells).
    template <bool Past> [[gnu::always_inline]] Flow walk_seen(Ctx& c, const Cont& k, const Seen*& last) const {
        // Over a constant, the entry a call before used holds its words: not compared again.
        if (fixed && last != nullptr) [[likely]] {
            Word o = 0;
            if (!compared.other_word(c, o)) [[unlikely]]
                return walk_own(c, k, domain.set.get(c));
            const Word bits = compared.bits_of(last->parts, last->n, o);
            if (bits == 0) return Flow::False;
            return walk_listed<Past>(c, domain, last->n, x, last->ids, bits, Past ? guard : nullptr, *body, k);
        }
        const Word* d = domain.set.get(c);
        if (d == nullptr) return Flow::Leave;
        Word o = 0;
        if (!compared.other_word(c, o)) [[unlikely]]
            return walk_own(c, k, d);
        const Word second = domain.set.shape->kind == Sk::Range || domain.set.shape->words == 2 ? d[1] : 0;
        const Seen* s = last;
        if (s == nullptr || s->key[0] != d[0] || s->key[1] != second) [[unlikely]] {
            Flow f;
            if ((s = see(c, k, d, second, f)) == nullptr) return f;
            last = s;
        }
        const Word bits = compared.bits_of(s->parts, s->n, o);
        if (bits == 0) return Flow::False;
        return walk_listed<Past>(c, domain, s->n, x, s->ids, bits, Past ? guard : nullptr, *body, k);
    }
    // `walk_seen<true>` where the caller told `guard`'s answer (`holds`, by `guard_keyed` from the
    // state's words). False, no candidate's body holds: the binding is false with no point taken,
    // as `walk_seen` answers where none passes, once the lead is known to be told for each
    // candidate with no error (the other side's word computed, the parts kept; the general
    // binding asks the lead of each candidate first); true, the passing ones are walked past it
    // with the guard not asked again.
    [[gnu::always_inline]] Flow walk_told(Ctx& c, const Cont& k, const Seen*& last, bool holds) const {
        if (!fixed || last == nullptr) [[unlikely]]
            return walk_seen<true>(c, k, last);
        Word o = 0;
        if (!compared.other_word(c, o)) [[unlikely]]
            return walk_own(c, k, domain.set.get(c));
        if (!holds) return Flow::False;
        const Word bits = compared.bits_of(last->parts, last->n, o);
        if (bits == 0) return Flow::False;
        return walk_listed<true, true>(c, domain, last->n, x, last->ids, bits, nullptr, *body, k);
    }
    // `walk_told` where the caller read the other side's word (`o`) from a slot it found held,
    // so that computing it cannot fail: false with nothing computed where the guard is.
    [[gnu::always_inline]] Flow walk_given(Ctx& c, const Cont& k, const Seen*& last, bool holds, Word o) const {
        if (!fixed || last == nullptr) [[unlikely]]
            return walk_first(c, k, last);
        if (!holds) return Flow::False;
        const Word bits = compared.bits_of(last->parts, last->n, o);
        if (bits == 0) return Flow::False;
        return walk_listed<true, true>(c, domain, last->n, x, last->ids, bits, nullptr, *body, k);
    }
    // `walk_seen<true>` out of line, for the first call of a binding within one.
    [[gnu::noinline]] Flow walk_first(Ctx& c, const Cont& k, const Seen*& last) const {
        return walk_seen<true>(c, k, last);
    }
    // The second word of the key `walk_seen` keeps its candidates by, for the domain's words `d`.
    [[gnu::always_inline]] Word second_of(const Word* d) const {
        return domain.set.shape->kind == Sk::Range || domain.set.shape->words == 2 ? d[1] : 0;
    }
    [[gnu::always_inline]] static std::size_t seen_at(const Word* d, Word second) {
        return static_cast<std::size_t>(((d[0] ^ (second * 0xC2B2AE3D27D4EB4FULL)) * 0x9E3779B97F4A7C15ULL) >> 60);
    }
    // The entry `see` keeps for the domain's words `d`, `last` first: null where none is kept
    // (nothing is found, made or asked).
    [[gnu::always_inline]] const Seen* kept_seen(const Word* d, const Seen* last) const {
        const Word second = second_of(d);
        if (last != nullptr && last->key[0] == d[0] && last->key[1] == second) [[likely]]
            return last;
        if (seen.empty()) return nullptr;
        const Seen& s = seen[seen_at(d, second)];
        return s.n != 0 && s.key[0] == d[0] && s.key[1] == second ? &s : nullptr;
    }
    // `walk_seen`'s candidates by the domain's words `d`: the entry kept for them, found or made;
    // else null, `f` what `walk` answers.
    [[gnu::noinline]] const Seen* see(Ctx& c, const Cont& k, const Word* d, Word second, Flow& f) const {
        if (seen.empty()) seen.resize(kRecalled);
        Seen& s = seen[seen_at(d, second)];
        if (s.n != 0 && s.key[0] == d[0] && s.key[1] == second) return &s;
        std::uint64_t n = 0;
        bool empty = false;
        if (!candidates(c, d, n, empty)) {
            f = empty ? Flow::False : Flow::Leave;
            return nullptr;
        }
        Word ids[64], parts[64];
        if (n > kRecalledIds || !compared.parts_of(c, domain, d, n, x, ids, parts)) {
            // As `walk` goes (the other side computed again: it reads no candidate and asks no
            // picker).
            f = ComparedBinding::walk(c, k);
            return nullptr;
        }
        s.n = n;
        s.key[0] = d[0];
        s.key[1] = second;
        std::copy(ids, ids + n, s.ids);
        std::copy(parts, parts + n, s.parts);
        return &s;
    }
    // As `walk` goes where the other side cannot be told: the domain counted, then the binding's
    // own loop.
    [[gnu::noinline]] Flow walk_own(Ctx& c, const Cont& k, const Word* d) const {
        std::uint64_t n = 0;
        bool empty = false;
        if (!candidates(c, d, n, empty)) return empty ? Flow::False : Flow::Leave;
        return walk_bind<false>(c, domain, x, *body, test, k);
    }
};

// The application a binding body's lead is (`act` compiled from `body`): the guard the body starts
// with (alone, or as the first conjunct of `actionAll`), wholly the body's own lead; where `body`
// calls an action definition (inlined with no argument computed first, or the body would have no
// lead), the lead is its body's, and `call` and `lambda` name the call and the definition.
struct LeadApp {
    const TavixEx* first = nullptr;
    const TavixApp* cmp = nullptr;
    const TavixApp* call = nullptr;
    const ir::TavixLambda* lambda = nullptr;
};

std::optional<LeadApp> lead_app(Compiler& c, const TavixEx& body, const Act& act) {
    if (!act.lead || !act.lead->own || act.lead->literal != 1) return std::nullopt;
    LeadApp l;
    const TavixEx* inner = &body;
    const TavixApp* call = body.as<TavixApp>();
    if (const ir::LookupDefinition* entry = call != nullptr ? c.table.find(call->id) : nullptr) {
        const ir::TavixDeclaration* d = entry->definition();
        const ir::OpDef* o = d != nullptr ? d->as<ir::OpDef>() : nullptr;
        l.lambda = o != nullptr && o->qualifier == ir::OpQualifier::Action ? o->expr.as<ir::TavixLambda>() : nullptr;
        if (l.lambda == nullptr || l.lambda->params.size() != call->args.size()) return std::nullopt;
        l.call = call;
        inner = &*l.lambda->expr;
    }
    l.first = inner;
    if (const TavixApp* all = inner->as<TavixApp>();
        all != nullptr && c.table.find(all->id) == nullptr && all->opcode == "actionAll" && !all->args.empty())
        l.first = &all->args[0];
    l.cmp = l.first->as<TavixApp>();
    if (l.cmp == nullptr || act.lead->value.site != l.cmp->id) return std::nullopt;
    return l;
}

// The `KeyedOther` of a lead's other side `e`: `m[k]` of a state variable `m`, a map whose values
// are one-word integers, and a key `k` (an integer or an element) whose only free name is bound
// at a frame word and which asks no picker; none otherwise.
std::optional<Compared::KeyedOther> keyed_other(Compiler& c, const TavixEx& e) {
    const TavixApp* read = e.as<TavixApp>();
    const std::optional<Operand> held = held_map_of(c, read);
    if (!held) return std::nullopt;
    const Operand& m = *held;
    const Shape& item = *m.shape->children[0];
    if (item.kind != Sk::Int || item.words != 1) return std::nullopt;
    const TavixEx& key = read->args[1];
    std::vector<IrId> binders, free;
    if (!c.closed_over(key, binders, free) || free.size() != 1 || c.asks_picker(key)) return std::nullopt;
    const auto bound = c.bound.find(free[0]);
    if (bound == c.bound.end() || bound->second.from != Operand::From::Local) return std::nullopt;
    Compared::KeyedOther o;
    o.frame = bound->second.offset;
    o.key = c.value(key);
    const Sk kind = o.key.shape->kind;
    if (o.key.shape->words != 1 || (kind != Sk::Int && kind != Sk::Element)) return std::nullopt;
    o.integer = kind == Sk::Int;
    o.map = m.offset;
    o.presence = (m.shape->capacity + 63) / 64;
    o.iw = item.words;
    o.capacity = m.shape->capacity;
    o.list = m.shape->list;
    return o;
}

// The `Compared` lead of a binding's body (`act`, compiled from `body` with the candidate bound
// by `def`): an integer comparison that the body starts with (alone, or as the first conjunct of
// `actionAll`), whose guard leads the body, one side of the candidate alone and the other reading
// no candidate and asking no picker; none otherwise.
std::optional<Compared> compared_lead(Compiler& c, const TavixEx& body, IrId def, const Act& act) {
    const std::optional<LeadApp> l = lead_app(c, body, act);
    if (!l) return std::nullopt;
    const TavixEx* first = l->first;
    const TavixApp* cmp = l->cmp;
    const TavixApp* call = l->call;
    const ir::TavixLambda* lambda = l->lambda;
    // Reads no candidate, itself or through a parameter given one: the lead's own Boolean (which
    // asks no picker, or it would lead no body), once.
    bool same = true;
    if (std::unordered_set<IrId> seen; reads_binding(c, *first, def, seen)) same = false;
    for (std::size_t i = 0; same && lambda != nullptr && i < lambda->params.size(); ++i) {
        std::unordered_set<IrId> seen, also;
        if (reads_binding(c, *first, def, seen, lambda->params[i].id) && reads_binding(c, call->args[i], def, also))
            same = false;
    }
    if (same) {
        Compared k;
        k.other = act.lead->value;
        k.same = true;
        return k;
    }
    if (lambda != nullptr || c.table.find(cmp->id) != nullptr || cmp->args.size() != 2) return std::nullopt;
    const std::string_view op = cmp->opcode.view();
    std::optional<Compared::Op> as;
    if (op == "ilt") as = Compared::Op::Less;
    if (op == "ilte") as = Compared::Op::AtMost;
    if (op == "igt") as = Compared::Op::Greater;
    if (op == "igte") as = Compared::Op::AtLeast;
    if (!as) return std::nullopt;
    for (std::size_t side = 0; side < 2; ++side) {
        std::vector<IrId> binders, free;
        if (!c.closed_over(cmp->args[side], binders, free) || free.size() != 1 || free[0] != def) continue;
        const TavixEx& other = cmp->args[1 - side];
        std::unordered_set<IrId> seen;
        if (reads_binding(c, other, def, seen) || c.asks_picker(other)) return std::nullopt;
        std::optional<Operand> part = c.as_int(c.value(cmp->args[side]));
        std::optional<Operand> rest = c.as_int(c.value(other));
        if (!part || !rest) return std::nullopt;
        Compared k;
        k.part = std::move(*part);
        k.other = std::move(*rest);
        // `other op part` is `part op' other`.
        static constexpr Compared::Op kFlipped[] = {Compared::Op::Greater, Compared::Op::AtLeast, Compared::Op::Less,
                                                    Compared::Op::AtMost};
        k.op = side == 0 ? *as : kFlipped[static_cast<std::size_t>(*as)];
        if (k.other.from == Operand::From::Computed && k.other.scalar != nullptr)
            k.other_read = k.other.code->slot_read();
        if (k.other_read == nullptr) k.keyed_other = keyed_other(c, other);
        return k;
    }
    return std::nullopt;
}

// The conjuncts of a binding's body `actionAll(p, g1, g2, ...)` (`act` compiled from `body`) after
// the first, where that is a guard that is wholly the body's lead: the Booleans of those from the
// second on that are guards asking no picker, up to the first that is not one; else none. (A
// guard writes nothing: a candidate that passes the lead and fails one of them is false with
// nothing written or asked, and one that passes them all goes on at the next conjunct.)
std::vector<const Operand*> leading_guards(Compiler& c, const TavixEx& body, const Act& act) {
    std::vector<const Operand*> out;
    const TavixApp* all = body.as<TavixApp>();
    if (all == nullptr || c.table.find(all->id) != nullptr || all->opcode != "actionAll" || all->args.size() < 2 ||
        !act.lead)
        return out;
    const std::vector<ActRef>* parts = act.conjuncts();
    if (parts == nullptr || parts->size() < 2) return out;
    const Act& first = *(*parts)[0];
    const TavixApp* lead = all->args[0].as<TavixApp>();
    if (first.guard_value() == nullptr || first.lead != act.lead || lead == nullptr || first.site != lead->id)
        return out;
    // The conjuncts are the arguments' one for one as far as the last guard (none is keeps).
    for (std::size_t i = 1; i < parts->size() && i < all->args.size(); ++i) {
        const Act& part = *(*parts)[i];
        const TavixApp* g = all->args[i].as<TavixApp>();
        if (part.guard_value() == nullptr || g == nullptr || part.site != g->id || c.asks_picker(all->args[i])) break;
        out.push_back(part.guard_value());
    }
    return out;
}

// The first of `leading_guards` where it reads no candidate (bound by `def`): the same for every
// candidate, which the binding answers once; else null.
const Operand* guard_after_lead(Compiler& c, const TavixEx& body, IrId def, const Act& act) {
    const std::vector<const Operand*> guards = leading_guards(c, body, act);
    if (guards.empty()) return nullptr;
    std::unordered_set<IrId> seen;
    if (reads_binding(c, body.as<TavixApp>()->args[1], def, seen)) return nullptr;
    return guards[0];
}

// The `KeyedWord` of a binding body's lead (`act` compiled from `body`): a guard that the body
// starts with (alone, or as the first conjunct of `actionAll`, in an action definition's body
// where `body` calls one), all of the lead; none otherwise.
std::optional<KeyedWord> lead_keyed(Compiler& c, const TavixEx& body, const Act& act) {
    const std::optional<LeadApp> l = lead_app(c, body, act);
    if (!l) return std::nullopt;
    return keyed_word(c, *l->first, l->lambda, l->call);
}

// A binding as an action; `Slot`: its body's lead read by the words of a slot test; `Below`:
// over a range below a state word (`Domain::below`).
template <bool Slot, bool Below = false> struct Binding final : Act {
    Domain domain;
    ActRef body;
    void holds(std::vector<ActRef*>& out) const override { out.push_back(const_cast<ActRef*>(&body)); }
    LeadTest test;
    std::uint32_t x = 0;
    // Where the lead is the candidate's membership in a set held in place (not `Slot`): none
    // passes wherever the set is empty.
    const KeyMembership* member = nullptr;
    // Where the lead is a `KeyedWord` of the candidate and the domain a constant it is placed for
    // (not `Slot`): the passing candidates found from the state's words.
    std::optional<KeyedWord> keyed;
    // Where the lead reads nothing but the candidate and keeps its answers per element id: those
    // answers, which the loop over a mask's members reads for all of them at once.
    const Code::KeptByElement* by_element = nullptr;
    // Over a mask a list orders (not `Slot`): its members in the set order as the last binding
    // over a mask of that list found them, shared by the program's bindings over such masks.
    std::shared_ptr<RankedMembers> shared;
    // `Slot`: the guards that follow the body's lead (`leading_guards`), for `walk_bits`, and
    // whether they are still asked ahead (`ahead`, one worker's program as the frame is).
    std::vector<const Operand*> guards;
    mutable Guards ahead;
    [[gnu::always_inline]] Guards* after_lead() const { return &ahead; }
    Binding(Domain d, ActRef b, LeadTest t, std::uint32_t at)
        : domain(std::move(d)), body(std::move(b)), test(std::move(t)), x(at) {}
    Answer run(Ctx& c) const override {
        if constexpr (!Slot) {
            Answer r;
            if (member != nullptr && run_members(c, r)) return r;
            if (keyed && run_keyed(c, r)) return r;
        }
        const auto each = [this](Ctx& k) { return test.lead != nullptr ? body->run_led(k) : body->run(k); };
        return bind<Slot, decltype(each), Below>(c, domain, x, test, each);
    }
    Flow walk(Ctx& c, const Cont& k) const override {
        if constexpr (!Slot) {
            Flow f;
            if (member != nullptr && walk_members(c, k, f)) return f;
            if (keyed && walk_keyed(c, k, f)) return f;
            if (!Below && domain.form == Domain::Form::Scanned && walk_ranked(c, k, f)) return f;
        }
        return walk_bind<Slot, Below>(c, domain, x, *body, test, k, after_lead());
    }
    // Over a mask its list orders: the members put in the set order once by their ranks in the
    // list (`ranked`), the loop then reading the k-th where the scan looks for it; false, having
    // asked nothing of the body, where one's place is not known that way (`f` the answer).
    [[gnu::noinline]] bool walk_ranked(Ctx& c, const Cont& k, Flow& f) const {
        const Word* d = domain.set.get(c);
        if (d == nullptr) {
            f = Flow::Leave;
            return true;
        }
        std::uint64_t n = 0;
        std::uint32_t own[64];
        const std::uint32_t* ids = own;
        RankedMembers::Use use;
        // The members a sibling binding put in order for this mask tell its count as well.
        if (shared != nullptr && shared->kept(d, domain.set.shape->words, held(), use, n)) {
            ids = shared->ids;
        } else {
            if (!domain.count(c, d, n)) {
                f = Flow::Leave;
                return true;
            }
            if (!ranked(d, n, own)) return false;
            if (use.keeps) {
                std::copy_n(own, n, shared->ids);
                shared->keep(d, domain.set.shape->words, n, held(), use);
            }
        }
        const Lead* lead = test.lead;
        // A lead that reads nothing but the candidate and keeps its answers per element id: the
        // members it is known to fail are passed over with the point's advances alone, and the
        // known passing ones are not asked again.
        Word known = 0, bits = n == 64 ? ~Word{0} : (Word{1} << n) - 1;
        if (lead != nullptr && by_element != nullptr) {
            const std::vector<std::uint8_t>& kept = *by_element->kept;
            for (std::uint64_t j = 0; j < n; ++j) {
                const Word id = ids[j];
                if (id >= kept.size() || kept[id] == 0) continue;
                known |= Word{1} << j;
                if (Word{kept[id] - 1u} != lead->literal) bits &= ~(Word{1} << j);
            }
        }
        nondet::BacktrackingPicker& picker = *c.frame->picker;
        const bool fresh = fresh_point(picker);
        std::size_t point = picker.position();
        std::uint64_t index = 0;
        if (std::uint64_t first; fresh && first_passing(n, bits, first)) {
            // A new point made at the first member not known to fail, or past the last where
            // every one is known to (nothing then is bound, written or marked).
            if (picker.pick_new_small_at(n, first) < 0) {
                f = Flow::False;
                return true;
            }
            index = first;
        } else {
            const std::optional<std::size_t> p = picker.pick_point(n);
            if (!p) {
                f = Flow::False;
                return true;
            }
            point = *p;
            if (!fresh && !position(c, picker, point, domain, index)) {
                f = Flow::Leave;
                return true;
            }
            if (index >= n) [[unlikely]] {
                leave(c, LeaveWhy::Unsupported, domain.set.site);
                f = Flow::Leave;
                return true;
            }
        }
        Journal& journal = *c.frame->journal;
        bits &= ~Word{0} << index;
        const Act::InLine in = body->walked_in_line(lead != nullptr);
        f = walk_mask(
            c, picker, point, domain, n, index, bits, journal, journal.mark(),
            kNothingBefore, [&](std::uint64_t i) __attribute__((always_inline)) {
                c.loc[x] = ids[i];
                // A body led by a guard its candidate fails is false with nothing
                // written or asked.
                if (lead != nullptr && ((known >> i) & 1) == 0) {
                    Word w = 0;
                    if (!lead->value.word(c, w)) return Flow::Leave;
                    if (w != lead->literal) return Flow::False;
                }
                return walk_body(c, journal, in, *body, lead != nullptr, k);
            });
        return true;
    }
    // The list that orders the mask, and how many it holds.
    [[gnu::always_inline]] const ElementList& ranking() const {
        return domain.unlisted ? *domain.unlisted->list : *domain.set.shape->list;
    }
    [[gnu::always_inline]] std::size_t held() const { return ranking().order.size(); }
    // The `n` members of mask `d` in the set order (`ids`), from each one's rank in the list that
    // orders it: false where there are more than 64, the list holds more than 64 or one of them
    // is not in it.
    [[gnu::always_inline]] bool ranked(const Word* d, std::uint64_t n, std::uint32_t* ids) const {
        const ElementList& list = ranking();
        const std::size_t held = list.order.size();
        if (n > 64 || held > 64) return false;
        const std::vector<std::uint32_t>& position_of = list.position_of;
        const std::uint32_t capacity = domain.set.shape->capacity;
        Word by_rank = 0;
        for (std::uint32_t w = 0; w < domain.set.shape->words; ++w)
            for (Word bits = d[w]; bits != 0; bits &= bits - 1) {
                const std::size_t id = std::size_t{w} * 64 + static_cast<std::size_t>(std::countr_zero(bits));
                if (id >= capacity || id >= position_of.size() || position_of[id] >= held) return false;
                by_rank |= Word{1} << list.rank[position_of[id]];
            }
        std::uint64_t j = 0;
        for (; by_rank != 0; by_rank &= by_rank - 1)
            ids[j++] = list.ids[list.order[static_cast<std::size_t>(std::countr_zero(by_rank))]];
        return j == n;
    }
    // Led by `keyed`: the candidates passing found by the state's words where they tell them,
    // the loop going over those alone (`r`, `f` the answer), apart as for `member`.
    [[gnu::noinline]] bool run_keyed(Ctx& c, Answer& r) const {
        Word bits;
        if (!keyed->passing(c.cur, bits)) return false;
        r = bind_listed<false>(c, domain, domain.listed.size(), x, domain.listed.data(), bits, nullptr,
                               [this](Ctx& k) { return body->run_led(k); });
        return true;
    }
    [[gnu::noinline]] bool walk_keyed(Ctx& c, const Cont& k, Flow& f) const {
        Word bits;
        if (!keyed->passing(c.cur, bits)) return false;
        if (const Act::InLine in = body->walked_in_line(true);
            in.at != nullptr && in.count == 1 && !in.tailed && in.scope == Act::InLine::kNoScope)
            f = walk_ids_rest(c, domain, domain.listed.size(), x, domain.listed.data(), bits, *in.at[0], k);
        else
            f = walk_ids(c, domain, domain.listed.size(), x, domain.listed.data(), bits, *body, k);
        return true;
    }
    // Led by `member`: its candidates found by the set's words where they tell them (`r`, `f`
    // the answer), apart so that the loop of any other binding stays as it was.
    [[gnu::noinline]] bool run_members(Ctx& c, Answer& r) const {
        const Word* d = nullptr;
        std::uint64_t n = 0;
        Word bits;
        if (!members(c, d, n, bits)) return false;
        r = bind_bits(c, domain, d, n, x, bits, [this](Ctx& k) { return body->run_led(k); });
        return true;
    }
    [[gnu::noinline]] bool walk_members(Ctx& c, const Cont& k, Flow& f) const {
        const Word* d = nullptr;
        std::uint64_t n = 0;
        Word bits;
        if (!members(c, d, n, bits)) return false;
        f = walk_bits(c, domain, d, n, x, bits, *body, k);
        return true;
    }
    // Over a range (`d`, `n` values) of at most 64, the candidates in `member`'s set (`bits`):
    // none where it is empty, else by the ids the node has found for their words; false where
    // one's id is not known yet (the node then finds it, as the loop asks it).
    [[gnu::always_inline]] bool members(Ctx& c, const Word*& d, std::uint64_t& n, Word& bits) const {
        d = domain.set.get(c);
        if (d == nullptr || !domain.count(c, d, n) || domain.set.shape->kind != Sk::Range || n > 64) return false;
        bits = 0;
        if (member->empty(c.cur)) return true;
        const std::vector<Word>& ids = *member->ids;
        const Word* s = c.cur + member->at;
        for (std::uint64_t j = 0; j < n; ++j) {
            const Word w = d[0] + j;
            if (w >= ids.size() || ids[w] == UINT32_MAX) return false;
            const Word id = ids[w];
            bits |= static_cast<Word>(id < member->bits && ((s[id / 64] >> (id % 64)) & 1) != 0) << j;
        }
        return true;
    }
    // The candidates passing the lead (`bits` over the domain's `d`, `n`), found once for telling
    // none as for the walk: by the lead's slot test, or as the members of a set held in place.
    [[gnu::always_inline]] bool leads(Ctx& c, const Word*& d, std::uint64_t& n, Word& bits) const {
        return Slot ? passing(c, d, n, bits) : member != nullptr && members(c, d, n, bits);
    }
    Flow walk_unless_none(Ctx& c, const Cont& k, bool& told) const override {
        const Word* d = nullptr;
        std::uint64_t n = 0;
        Word bits;
        if (leads(c, d, n, bits)) {
            if (bits == 0) {
                told = true;
                return Flow::False;
            }
            return Slot ? walk_bits(c, domain, d, n, x, bits, *body, k, after_lead())
                        : walk_bits(c, domain, d, n, x, bits, *body, k);
        }
        return Act::walk_unless_none(c, k, told);
    }
    Answer run_unless_none(Ctx& c, bool& told) const override {
        const Word* d = nullptr;
        std::uint64_t n = 0;
        Word bits;
        if (leads(c, d, n, bits)) {
            if (bits == 0) {
                told = true;
                return Answer::False;
            }
            return bind_bits(c, domain, d, n, x, bits, [this](Ctx& k) { return body->run_led(k); });
        }
        return Act::run_unless_none(c, told);
    }
    // The domain (`d`, `n` values) and the candidates passing the lead (`bits`), where the
    // state's words tell each of them.
    bool passing(Ctx& c, const Word*& d, std::uint64_t& n, Word& bits) const {
        d = domain.set.get(c);
        return d != nullptr && domain.count(c, d, n) && passing_range(c, domain, test, d, n, bits);
    }
    // Over a range held in place, by the lead's words alone: every candidate's slot or item
    // read and none holding the literal. Its point, asked anew, would be past its last value
    // with nothing after it, which the choice before it drops when it advances.
    bool none(Ctx& c) const override {
        if (!Slot && member == nullptr) return false;
        const Word* d = domain.set.get(c);
        const auto low = static_cast<std::int64_t>(d[0]), high = static_cast<std::int64_t>(d[1]);
        std::int64_t span = 0;
        // An empty domain is asked as the general binding asks it (the picker notes it met one).
        if (high < low || __builtin_sub_overflow(high, low, &span) || span == INT64_MAX) return false;
        if constexpr (!Slot) {
            std::uint64_t n = 0;
            Word bits;
            return members(c, d, n, bits) && bits == 0;
        }
        const SlotTest& t = *test.slot;
        if (high >= low && span < 64) {
            Word bits;
            return detail::passing(t, c.cur, d[0], static_cast<std::uint64_t>(span) + 1, bits) && bits == 0;
        }
        for (std::int64_t k = low; k <= high; ++k) {
            Word holds;
            if (!t.answer(c.cur, static_cast<Word>(k), holds) || holds != 0) return false;
            if (k == high) break;
        }
        return true;
    }
};

// A binding without a lead whose whole body is a comparison-led binding over a range or a mask
// its list orders (`a` of the acceptors before `b` of the ballots sent with `b > maxBal[a]`): the
// loop of `Binding<false>` with the body's walk in line, what the body found of its candidates
// kept over the loop (`ComparedBinding::walk_seen`). `Past`: the body has a `guard`.
template <bool Past> struct NestedBinding final : Act {
    Domain domain;
    ActRef body;
    void holds(std::vector<ActRef*>& out) const override { out.push_back(const_cast<ActRef*>(&body)); }
    const ComparedBinding* inner = nullptr; // `body`
    std::uint32_t x = 0;
    // The entry of `inner`'s candidates the last call used, kept over calls (the entries stay
    // where they are, and one answers only for the domain words it names). One worker's program.
    mutable const ComparedBinding::Seen* last = nullptr;
    // `inner`'s guard where it is a `KeyedWord` of this binding's candidate, placed for this
    // (constant) domain: its answers for every candidate read at once (`Past` only).
    std::optional<KeyedWord> guard_by;
    // Where `guard_by` is placed and `inner`'s lead compares with `m[k]`, `k` a function of this
    // binding's candidate alone (`Compared::KeyedOther`): per candidate, in the domain's order,
    // the slot of `m` that `k` names, found at the candidate's first walk (one worker's program).
    // Where that slot is held its word is the other side, which then cannot fail, so a candidate
    // whose guard is false is false with nothing computed.
    const Compared::KeyedOther* other_by = nullptr;
    struct OtherSlot {
        std::uint32_t at = 0;   // the slot's word
        std::uint32_t word = 0; // the word and bit of its presence
        Word bit = 0;
        enum class State : std::uint8_t { Unknown, Placed, None } state = State::Unknown;
    };
    mutable std::vector<OtherSlot> other_slots;
    // A test of one integer word, `a` in `[low, low + width]` or outside it (`outside`), as two
    // words compared once: every comparison with a constant, and whether any of the inner
    // binding's kept parts passes the lead against the other side, is one of these.
    struct Span {
        Word low = 0, width = 0;
        bool outside = false;
        [[gnu::always_inline]] bool passes(Word a) const { return (a - low <= width) != outside; }
        // Outside a span that reaches one end of the integers is inside the rest, tested without
        // the flag.
        static Span of(std::int64_t lo, std::int64_t hi, bool outside) {
            constexpr std::int64_t lowest = INT64_MIN, highest = INT64_MAX;
            if (outside && lo <= hi && hi == highest && lo != lowest) {
                hi = lo - 1;
                lo = lowest;
                outside = false;
            } else if (outside && lo <= hi && lo == lowest && hi != highest) {
                lo = hi + 1;
                hi = highest;
                outside = false;
            }
            return Span{static_cast<Word>(lo), static_cast<Word>(hi) - static_cast<Word>(lo), outside};
        }
    };
    // Per candidate, in the domain's order, the words `walk_passing` reads: the guard's slot word
    // and its presence, the other side's slot word and its presence; made once every candidate's
    // other side's slot is placed (`Ready`), never where one has none (`Never`).
    struct PassRead {
        std::uint32_t guard_at = 0, guard_word = 0, other_at = 0, other_word = 0;
        Word guard_bit = 0, other_bit = 0;
    };
    enum class Reads : std::uint8_t { NotYet, Ready, Never };
    mutable std::vector<PassRead> pass_reads;
    // Where the guard's presence bits are all in one word, and the other side's all in one word:
    // those words and bits, tested at once; else `held_at_once` false (each read tests its own).
    mutable bool held_at_once = false;
    mutable std::uint32_t guard_held_word = 0, other_held_word = 0;
    mutable Word guard_bits = 0, other_bits = 0;
    mutable Reads reads_state = Reads::NotYet;
    // The guard's test as a `Span`; `other_span` for the kept candidates of `other_for` (an entry
    // of `inner`'s: over its constant domain, the one entry it keeps, which holds the same
    // candidates for good).
    Span guard_span{};
    mutable Span other_kept{};
    mutable const ComparedBinding::Seen* other_for = nullptr;
    NestedBinding(Domain d, ActRef b, const ComparedBinding* in, std::uint32_t at)
        : domain(std::move(d)), body(std::move(b)), inner(in), x(at) {}
    Answer run(Ctx& c) const override {
        return bind<false>(c, domain, x, LeadTest{}, [this](Ctx& k) { return body->run(k); });
    }
    Flow walk(Ctx& c, const Cont& k) const override {
        if constexpr (Past) {
            if (guard_by) return walk_held(c, k);
        } else {
            if (Flow f; by_slot && walk_by_slot(c, k, f)) return f;
        }
        return walk_each(
            c, k, [this](Ctx& c, const Cont& k, std::uint64_t) { return inner->template walk_seen<Past>(c, k, last); });
    }
    // Without a guard: this binding's domain a constant list of at most 64 or a constant range,
    // the inner binding's domain read from the state or a constant (no bound name), and its
    // lead's other side a map's slot at this binding's candidate read in place (`maxBal[a]`,
    // `ComparedBinding::other_read`).
    bool by_slot = false;
    // `walk` at a new point where the inner candidates kept for the inner domain's words are
    // found and every candidate's other side is read from its slot held in this state: each
    // candidate's passing inner candidates are found at once, before any is bound, and those
    // with none (false with nothing bound, asked or written and no point taken, as `walk_seen`
    // answers) are passed over with the point's advances alone, as the loop would. False,
    // having asked and taken nothing, elsewhere (`f` the answer).
    [[gnu::always_inline]] bool walk_by_slot(Ctx& c, const Cont& k, Flow& f) const {
        nondet::BacktrackingPicker& picker = *c.frame->picker;
        if (!fresh_point(picker)) return false;
        const Operand& set = inner->domain.set;
        if (set.from == Operand::From::Current && set.presence != UINT32_MAX && c.cur[set.presence] == 0) return false;
        const ComparedBinding::Seen* s = inner->kept_seen(set.get(c), last);
        if (s == nullptr) return false;
        last = s;
        // This domain's candidates: a constant list, or a constant range of at most 64 values.
        std::uint64_t n = 0;
        Word low = 0;
        if (domain.form == Domain::Form::Range) {
            const Word* r = domain.set.literal->data();
            const auto from = static_cast<std::int64_t>(r[0]), to = static_cast<std::int64_t>(r[1]);
            std::int64_t span = 0;
            if (to >= from && (__builtin_sub_overflow(to, from, &span) || span >= 64)) return false;
            n = to >= from ? static_cast<std::uint64_t>(span) + 1 : 0;
            low = r[0];
        } else {
            n = domain.listed.size();
        }
        const SlotTest& other = *inner->compared.other_read;
        Word pass = 0, bits[64], words[64];
        // The comparison chosen once, outside the loop (`Compared::bits_of` per candidate).
        const auto fill = [&](auto holds) __attribute__((always_inline)) {
            const std::uint64_t m = s->n;
            const Word* parts = s->parts;
            for (std::uint64_t i = 0; i < n; ++i) {
                const Word w = domain.form == Domain::Form::Range ? low + i : domain.listed[i];
                words[i] = w;
                Word o;
                if (!other.word_at(c.cur, w, o)) return false;
                const auto b = static_cast<std::int64_t>(o);
                Word out = 0;
                for (std::uint64_t j = 0; j < m; ++j)
                    out |= static_cast<Word>(holds(static_cast<std::int64_t>(parts[j]), b)) << j;
                bits[i] = out;
                pass |= static_cast<Word>(out != 0) << i;
            }
            return true;
        };
        bool told = false;
        switch (inner->compared.op) {
        case Compared::Op::Less:
            told = fill([](std::int64_t a, std::int64_t b) { return a < b; });
            break;
        case Compared::Op::AtMost:
            told = fill([](std::int64_t a, std::int64_t b) { return a <= b; });
            break;
        case Compared::Op::Greater:
            told = fill([](std::int64_t a, std::int64_t b) { return a > b; });
            break;
        case Compared::Op::AtLeast:
            told = fill([](std::int64_t a, std::int64_t b) { return a >= b; });
            break;
        }
        if (!told) return false;
        f = walk_passing_slots(c, k, *s, n, words, pass, bits);
        return true;
    }
    // `walk_by_slot`'s loop over the candidates in `pass`, `bits` the inner ones passing for each.
    [[gnu::noinline]] Flow walk_passing_slots(Ctx& c, const Cont& k, const ComparedBinding::Seen& s, std::uint64_t n,
                                              const Word* words, Word pass, const Word* bits) const {
        nondet::BacktrackingPicker& picker = *c.frame->picker;
        std::uint64_t index;
        if (!first_passing(n, pass, index)) return walk_listed_slots(c, k, s, bits);
        const std::size_t point = picker.position();
        if (picker.pick_new_small_at(n, index) < 0) return Flow::False;
        Journal& journal = *c.frame->journal;
        return walk_mask(
            c, picker, point, domain, n, index, pass, journal, journal.mark(),
            kNothingBefore, [&](std::uint64_t i) __attribute__((always_inline)) {
                c.loc[x] = words[i];
                const Act& body = *inner->body;
                if (body.tells_again) return walk_ids<true>(c, inner->domain, s.n, inner->x, s.ids, bits[i], body, k);
                return walk_ids(c, inner->domain, s.n, inner->x, s.ids, bits[i], body, k);
            });
    }
    // `walk_passing_slots` where the point would not be a small record: the point asked and
    // advanced as the loop asks it, candidates with no passing inner one walked to nothing.
    [[gnu::noinline]] Flow walk_listed_slots(Ctx& c, const Cont& k, const ComparedBinding::Seen& s,
                                             const Word* bits) const {
        return walk_each(c, k, [this, &s, bits](Ctx& c, const Cont& k, std::uint64_t index) {
            if (bits[index] == 0) return Flow::False;
            return walk_listed<false>(c, inner->domain, s.n, inner->x, s.ids, bits[index], nullptr, *inner->body, k);
        });
    }
    // `walk` with the guard's answer read for each candidate from its slot's words where the
    // slot is held (else the inner binding asks the guard's node), and the inner lead's other
    // side from its slot where `other_by` finds one held; apart so that the loop without them
    // stays as it was.
    [[gnu::noinline]] Flow walk_held(Ctx& c, const Cont& k) const {
        if (Flow f; other_by != nullptr && walk_passing(c, k, f)) return f;
        return walk_each(
            c, k, [this](Ctx & c, const Cont& k, std::uint64_t index) __attribute__((always_inline)) {
                bool holds = false;
                Word o;
                if (other_by != nullptr && guard_by->holds_at(c.cur, index, holds) && other_held(c, index, o))
                    [[likely]]
                    return inner->walk_given(c, k, last, holds, o);
                return walk_unheld(c, k, index);
            });
    }
    // `walk_held` at a new point where every candidate's guard slot and other side's slot are
    // held and the inner binding's candidates are kept (a constant domain, a call before): a
    // candidate whose guard is false, or none of whose kept candidates passes the lead by the
    // word read, is false with nothing bound, asked or written and no point taken, so it is
    // passed over with the point's advances alone, as the loop below would, and only the others
    // are bound and walked. False, having asked nothing, elsewhere (`f` the answer).
    [[gnu::always_inline]] bool walk_passing(Ctx& c, const Cont& k, Flow& f) const {
        const std::uint64_t n = domain.listed.size();
        nondet::BacktrackingPicker& picker = *c.frame->picker;
        if (!inner->fixed || last == nullptr || n > 64 || other_slots.size() != n || !fresh_point(picker)) return false;
        if (reads_state != Reads::Ready && !make_reads()) return false;
        // Whether any kept candidate passes the lead is one test of the other side's word: every
        // candidate's slot words read once, with no call and no answer asked twice.
        if (other_for != last) {
            other_kept = other_span();
            other_for = last;
        }
        const Span g = guard_span, o = other_kept;
        const PassRead* r = pass_reads.data();
        const Word* cur = c.cur;
        Word pass = 0, held = 1;
        if (held_at_once) {
            held = static_cast<Word>((cur[guard_held_word] & guard_bits) == guard_bits) &
                   static_cast<Word>((cur[other_held_word] & other_bits) == other_bits);
            // Both tests inside their spans (`Span::of`): two comparisons a candidate, two
            // candidates a turn.
            if (!g.outside && !o.outside) [[likely]] {
                const auto passes = [&](std::uint64_t i) __attribute__((always_inline)) {
                    return static_cast<Word>(cur[r[i].guard_at] - g.low <= g.width) &
                           static_cast<Word>(cur[r[i].other_at] - o.low <= o.width);
                };
                std::uint64_t i = 0;
                for (; i + 1 < n; i += 2) pass |= (passes(i) | passes(i + 1) << 1) << i;
                if (i < n) pass |= passes(i) << i;
            } else {
                for (std::uint64_t i = 0; i < n; ++i)
                    pass |= (static_cast<Word>(g.passes(cur[r[i].guard_at])) &
                             static_cast<Word>(o.passes(cur[r[i].other_at])))
                            << i;
            }
        } else {
            for (std::uint64_t i = 0; i < n; ++i) {
                held &= static_cast<Word>((cur[r[i].guard_word] & r[i].guard_bit) != 0) &
                        static_cast<Word>((cur[r[i].other_word] & r[i].other_bit) != 0);
                pass |=
                    (static_cast<Word>(g.passes(cur[r[i].guard_at])) & static_cast<Word>(o.passes(cur[r[i].other_at])))
                    << i;
            }
        }
        // A slot not held: the loop below asks the nodes, which leave where the general `get` errs.
        if (held == 0) return false;
        std::uint64_t index;
        if (!first_passing(n, pass, index)) return false;
        const std::size_t point = picker.position();
        if (picker.pick_new_small_at(n, index) < 0) {
            f = Flow::False;
            return true;
        }
        // The inner binding's candidates are the kept ones (`walk_given` with its guard true and
        // its domain constant), read once here; its point is new at each candidate of this one
        // (this point is new, and each advance of it drops the points after it).
        Journal& journal = *c.frame->journal;
        const ComparedBinding::Seen& s = *last;
        const Compared& m = inner->compared;
        const Act& body = *inner->body;
        const Act::InLine in = body.past_in_line();
        f = walk_open(
            c, picker, point, n, index, pass, journal, [&](std::uint64_t i, bool& open) __attribute__((always_inline)) {
                c.loc[x] = domain.listed[i];
                const Word bits = m.bits_of(s.parts, s.n, c.cur[r[i].other_at]);
                if (bits == 0) return Flow::False;
                Flow g = Flow::False;
                if (walk_ids_open(c, inner->domain, s.n, inner->x, s.ids, bits, body, in, k, g, open)) return g;
                return walk_ids_past(c, inner->domain, s.n, inner->x, s.ids, bits, body, in, k);
            });
        return true;
    }
    // `walk_mask` over this binding's candidates (from `index`, those of `bits`), the inner
    // binding's point left at its last value with its last advance not taken where `each` sets
    // `open` (`walk_ids_open`): this point's next advance drops it, and where that advance does not
    // (this point given away or at its last value), the inner point's is taken then, as the inner
    // loop would have taken it before.
    template <typename Each>
    [[gnu::always_inline]] Flow walk_open(Ctx& c, nondet::BacktrackingPicker& picker, std::size_t point,
                                          std::uint64_t n, std::uint64_t index, Word bits, Journal& journal,
                                          const Each& each) const {
        const Journal::Mark mark = journal.mark();
        Flow f = Flow::False;
        bool open = false;
        for (;;) {
            const std::uint64_t to = bits == 0 ? n : static_cast<std::uint64_t>(std::countr_zero(bits));
            if (to != index) {
                const std::int64_t a = picker.advance_small_to(point, to);
                if (a >= 0) [[likely]] {
                    index = static_cast<std::uint64_t>(a);
                } else {
                    // -3: past the last value, the points after this one dropped; -1 and -2 drop nothing.
                    if (open && a != -3) picker.advance_past_last(point + 1);
                    if (a == -1) return f;
                    if (a == -3) return Flow::False;
                    bool moved = false;
                    const Next s = jump_one_by_one(c, picker, point, domain, index, to, moved);
                    if (s == Next::Left) return Flow::Leave;
                    if (s == Next::Done) return moved ? Flow::False : f;
                }
                open = false;
            }
            bits &= bits - 1;
            f = each(index, open);
            if (f == Flow::Next)
                journal.rollback(*c.frame->next, mark);
            else if (f != Flow::False)
                return f;
        }
    }
    // The words `walk_passing` reads, once every candidate's other side's slot is placed (the
    // loop finds them, with its candidate bound): false until then, and for good where one has
    // no slot.
    [[gnu::noinline]] bool make_reads() const {
        if (reads_state == Reads::Never) return false;
        const std::size_t n = other_slots.size();
        if (guard_by->reads.size() != n) {
            reads_state = Reads::Never;
            return false;
        }
        std::vector<PassRead> made(n);
        for (std::size_t i = 0; i < n; ++i) {
            const OtherSlot& s = other_slots[i];
            if (s.state == OtherSlot::State::Unknown) return false;
            if (s.state == OtherSlot::State::None) {
                reads_state = Reads::Never;
                return false;
            }
            const KeyedWord::Read& g = guard_by->reads[i];
            made[i] = PassRead{g.at, g.word, s.at, s.word, g.bit, s.bit};
        }
        held_at_once = n > 0;
        guard_bits = other_bits = 0;
        if (held_at_once) {
            guard_held_word = made[0].guard_word;
            other_held_word = made[0].other_word;
        }
        for (const PassRead& r : made) {
            held_at_once = held_at_once && r.guard_word == guard_held_word && r.other_word == other_held_word;
            guard_bits |= r.guard_bit;
            other_bits |= r.other_bit;
        }
        pass_reads = std::move(made);
        reads_state = Reads::Ready;
        return true;
    }
    // The guard's test as a span of the integers it passes, or of those it fails.
    static Span span_of(KeyedWord::Op op, std::int64_t v) {
        constexpr std::int64_t lowest = INT64_MIN, highest = INT64_MAX;
        switch (op) {
        case KeyedWord::Op::Less:
            return Span::of(v, highest, true);
        case KeyedWord::Op::AtMost:
            return Span::of(lowest, v, false);
        case KeyedWord::Op::Greater:
            return Span::of(lowest, v, true);
        case KeyedWord::Op::AtLeast:
            return Span::of(v, highest, false);
        case KeyedWord::Op::Equal:
            return Span::of(v, v, false);
        case KeyedWord::Op::Unequal:
            break;
        }
        return Span::of(v, v, true);
    }
    // The other sides some kept candidate of the inner binding passes the lead against (`part op
    // other` for some part): above the least part for `<`, at least it for `<=`, below the
    // greatest for `>`, at most it for `>=`; 1 where the lead reads no candidate.
    [[gnu::always_inline]] Span other_span() const {
        const Compared& m = inner->compared;
        if (m.same) return Span::of(1, 1, false);
        std::int64_t lo = INT64_MAX, hi = INT64_MIN;
        for (std::uint64_t j = 0; j < last->n; ++j) {
            const auto p = static_cast<std::int64_t>(last->parts[j]);
            lo = std::min(lo, p);
            hi = std::max(hi, p);
        }
        constexpr std::int64_t lowest = INT64_MIN, highest = INT64_MAX;
        // No kept candidate: none passes.
        if (last->n == 0) return Span::of(lowest, highest, true);
        switch (m.op) {
        case Compared::Op::Less:
            return Span::of(lowest, lo, true);
        case Compared::Op::AtMost:
            return Span::of(lo, highest, false);
        case Compared::Op::Greater:
            return Span::of(hi, highest, true);
        case Compared::Op::AtLeast:
            break;
        }
        return Span::of(lowest, hi, false);
    }
    // A candidate of `walk_held` whose guard's slot, or the other side's, is not held (or has
    // none found): the guard's answer read where its slot is held, else the inner binding asks
    // its node.
    [[gnu::noinline]] Flow walk_unheld(Ctx& c, const Cont& k, std::uint64_t index) const {
        bool holds = false;
        if (!guard_by->holds_at(c.cur, index, holds)) return inner->template walk_seen<Past>(c, k, last);
        return inner->walk_told(c, k, last, holds);
    }
    // The other side's word for the candidate at `index` (bound at `x`) read from its slot,
    // where that slot is found and held in this state; false otherwise (the node then computes
    // it, or leaves where the general `get` errs).
    [[gnu::always_inline]] bool other_held(Ctx& c, std::uint64_t index, Word& o) const {
        if (index >= other_slots.size()) [[unlikely]]
            return false;
        OtherSlot& s = other_slots[index];
        if (s.state == OtherSlot::State::Unknown) [[unlikely]]
            place_other(c, s);
        if (s.state != OtherSlot::State::Placed || (c.cur[s.word] & s.bit) == 0) return false;
        o = c.cur[s.at];
        return true;
    }
    // The slot the key names for the candidate bound now: its value is the same wherever that
    // candidate is bound (the key reads nothing else), and a key's position in the map's list
    // never changes. None where the key leaves, or names no slot of the list as it is.
    [[gnu::noinline]] void place_other(Ctx& c, OtherSlot& s) const {
        s.state = OtherSlot::State::None;
        Word w = 0;
        if (!other_by->key.word(c, w)) return;
        std::optional<std::uint32_t> id;
        if (other_by->integer)
            id = c.layout->elements().find(Value::integer(static_cast<std::int64_t>(w)));
        else if (w <= UINT32_MAX)
            id = static_cast<std::uint32_t>(w);
        if (!id) return;
        const std::optional<std::uint32_t> j = other_by->list->position(*id);
        if (!j || *j >= other_by->capacity) return;
        s.at = other_by->map + other_by->presence + *j * other_by->iw;
        s.word = other_by->map + *j / 64;
        s.bit = Word{1} << (*j % 64);
        s.state = OtherSlot::State::Placed;
    }
    // The loop, `each` walking the inner binding for the candidate at `index`.
    template <typename Each> [[gnu::always_inline]] Flow walk_each(Ctx& c, const Cont& k, const Each& each) const {
        const Word* d = domain.set.get(c);
        if (d == nullptr) return Flow::Leave;
        std::uint64_t n = 0;
        if (!domain.count(c, d, n)) return Flow::Leave;
        nondet::BacktrackingPicker& picker = *c.frame->picker;
        const bool fresh = fresh_point(picker);
        const std::optional<std::size_t> point = picker.pick_point(n);
        if (!point) return Flow::False;
        Journal& journal = *c.frame->journal;
        const Journal::Mark mark = journal.mark();
        Domain::Scan scan;
        std::uint64_t index = 0;
        if (!fresh && !position(c, picker, *point, domain, index)) return Flow::Leave;
        for (;;) {
            if (!domain.at(c, d, index, c.loc[x], scan)) return Flow::Leave;
            const Flow f = each(c, k, index);
            if (f == Flow::Next)
                journal.rollback(*c.frame->next, mark);
            else if (f != Flow::False)
                return f;
            switch (next_position(c, picker, *point, domain, index)) {
            case Next::Value:
                continue;
            case Next::Done:
                return f;
            case Next::Left:
                return Flow::Leave;
            }
        }
    }
};

// Whether a choice over `e` is the general picker's plain point over the set's order: not where
// `e` is a constant lazy set other than a range (a product of sets, a power set, a set of maps,
// permutations). The picker asks a point of such a set by its own indexes (one per factor for a
// product or a set of maps; a power set's k-th the subset of the k-th's bits), while a constant
// set's mask is walked in its set order: the records the general closure replays after a leave
// would name other candidates, or none.
bool picked_in_set_order(Compiler& c, const TavixEx& e) {
    const std::optional<Value> v = c.constant(e);
    return !v || v->is(runtime::Kind::Set) || v->is(runtime::Kind::Interval) || !runtime::is_finite_set_form(v->kind());
}

} // namespace

Operand Compiler::binding(const ir::TavixLet& let) {
    const ir::OpDef& def = *let.opdef;
    note_choice();
    // A choice inside a value: the cursor cannot go on from it.
    resumable = false;
    const TavixEx& over = def.expr.as<TavixApp>()->args[0];
    if (!picked_in_set_order(*this, over)) return unsupported(let.id, bool_shape());
    std::optional<Domain> domain = domain_of(generalised(value(over)));
    if (!domain) return unsupported(let.id, bool_shape());
    std::uint32_t x = 0;
    std::optional<Operand> body =
        with_candidate(*this, def, domain->element, x, [&] { return as_bool(value(*let.expr)); });
    if (!body) return unsupported(let.id, bool_shape());
    return computed(
        make_code(bool_shape(), let.id, [domain = std::move(*domain), x, body = std::move(*body)](Ctx& c, Word* out) {
            const Answer r = bind<false>(c, domain, x, LeadTest{}, [&body](Ctx& k) {
                Word w;
                if (!body.word(k, w)) return Answer::Leave;
                return w != 0 ? Answer::True : Answer::False;
            });
            if (r == Answer::Leave) return false;
            *out = r == Answer::True;
            return true;
        }));
}

ActRef Compiler::binding_action(const ir::TavixLet& let) {
    const ir::OpDef& def = *let.opdef;
    note_choice();
    const TavixEx& over = def.expr.as<TavixApp>()->args[0];
    if (!picked_in_set_order(*this, over)) return unsupported_action(let.id);
    std::optional<Domain> domain = domain_of(generalised(value(over)));
    if (!domain) return unsupported_action(let.id);
    std::uint32_t x = 0;
    std::optional<Compared> compared;
    std::optional<KeyedWord> keyed;
    // Asked with the candidate bound: a read of it asks no picker.
    std::vector<const Operand*> guards;
    ActRef body = with_candidate(*this, def, domain->element, x, [&] {
        ActRef b = action(*let.expr);
        compared = compared_lead(*this, *let.expr, def.id, *b);
        if (!compared) keyed = lead_keyed(*this, *let.expr, *b);
        guards = leading_guards(*this, *let.expr, *b);
        return b;
    });
    // A body false after writing keeps its writes for the next candidate, which the step from its
    // top after a later successor would not: no cursor then.
    if (!body->rolls_back) resumable = false;
    const bool writes = body->writes, rolls_back = body->rolls_back;
    LeadTest test = lead_test(*body, x);
    const Operand& set = domain->set;
    const bool held =
        set.shape->kind == Sk::Range && (set.from == Operand::From::Literal || set.from == Operand::From::Local ||
                                         (set.from == Operand::From::Current && set.presence == UINT32_MAX));
    // A lead that is the candidate's membership in a set held in place, true the literal.
    const KeyMembership* member = nullptr;
    if (const Lead* lead = test.lead; held && test.slot == nullptr && !compared && lead != nullptr &&
                                      lead->literal != 0 && lead->value.code != nullptr)
        if (const KeyMembership* m = lead->value.code->key_membership(); m != nullptr && m->key == x) member = m;
    const bool tells = (test.slot != nullptr || member != nullptr) && held;
    auto made = [&](auto act) -> ActRef {
        act->site = let.id;
        act->writes = writes;
        act->rolls_back = rolls_back;
        act->walks = true;
        act->tells_none = tells;
        return act;
    };
    if (test.slot != nullptr) {
        auto b = std::make_unique<Binding<true>>(std::move(*domain), std::move(body), std::move(test), x);
        b->guards = std::move(guards);
        b->ahead = Guards{b->guards.data(), static_cast<std::uint32_t>(b->guards.size())};
        return made(std::move(b));
    }
    if (compared) {
        const Operand* guard = guard_after_lead(*this, *let.expr, def.id, *body);
        auto b = std::make_unique<ComparedBinding>(std::move(*domain), std::move(body), std::move(test), x,
                                                   std::move(*compared));
        b->guard = guard;
        if (guard != nullptr) b->guard_keyed = keyed_word(*this, let.expr->as<TavixApp>()->args[1]);
        return made(std::move(b));
    }
    // No lead, the body a comparison-led binding whose candidates it can keep: the nested loop.
    if (test.lead == nullptr)
        if (const auto* inner = dynamic_cast<const ComparedBinding*>(body.get()); inner != nullptr && inner->recalls) {
            if (inner->guard != nullptr) {
                std::optional<KeyedWord> by = inner->guard_keyed;
                const bool placed =
                    by && by->key == x && domain->form == Domain::Form::Listed && by->place(domain->listed);
                auto nested = std::make_unique<NestedBinding<true>>(std::move(*domain), std::move(body), inner, x);
                if (placed) {
                    nested->guard_span = NestedBinding<true>::span_of(by->op, by->n);
                    nested->guard_by = std::move(by);
                    if (const auto& o = inner->compared.keyed_other; o && o->frame == x) {
                        nested->other_by = &*o;
                        nested->other_slots.resize(nested->domain.listed.size());
                    }
                }
                return made(std::move(nested));
            }
            auto nested = std::make_unique<NestedBinding<false>>(std::move(*domain), std::move(body), inner, x);
            const Operand& within = inner->domain.set;
            const SlotTest* other = inner->compared.other_read;
            const Domain& over = nested->domain;
            nested->by_slot = ((over.form == Domain::Form::Listed && over.listed.size() <= 64) ||
                               (over.form == Domain::Form::Range && over.set.from == Operand::From::Literal)) &&
                              !inner->compared.same && other != nullptr && other->key == x &&
                              (within.from == Operand::From::Current || within.from == Operand::From::Literal);
            return made(std::move(nested));
        }
    if (domain->below != Code::kNoStateWord && member == nullptr)
        return made(std::make_unique<Binding<false, true>>(std::move(*domain), std::move(body), std::move(test), x));
    const bool placed = member == nullptr && keyed && keyed->key == x && domain->form == Domain::Form::Listed &&
                        keyed->place(domain->listed);
    auto plain = std::make_unique<Binding<false>>(std::move(*domain), std::move(body), std::move(test), x);
    plain->member = member;
    if (const Lead* lead = plain->test.lead;
        lead != nullptr && lead->value.from == Operand::From::Computed && lead->value.code != nullptr)
        if (const Code::KeptByElement* by = lead->value.code->kept_by_element(); by != nullptr && by->at == x)
            plain->by_element = by;
    if (placed) plain->keyed = std::move(keyed);
    if (plain->domain.form == Domain::Form::Scanned && plain->domain.set.shape != nullptr &&
        plain->domain.set.shape->words <= RankedMembers::kWords &&
        (plain->domain.unlisted || plain->domain.set.shape->list)) {
        std::shared_ptr<RankedMembers>& kept = ranked_members[&plain->ranking()];
        if (kept == nullptr) kept = std::make_shared<RankedMembers>();
        plain->shared = kept;
    }
    return made(std::move(plain));
}

std::optional<Operand> Compiler::choice_app(const TavixApp& app) {
    if (app.opcode != "oneOf") return std::nullopt;
    note_choice();
    resumable = false;
    if (app.args.size() != 1 || !picked_in_set_order(*this, app.args[0])) return unsupported(app.id);
    std::optional<Domain> domain = domain_of(generalised(value(app.args[0])));
    if (!domain) return unsupported(app.id);
    ShapeRef shape = domain->element;
    return computed(make_code(shape, app.id, [domain = std::move(*domain), site = app.id](Ctx& c, Word* out) {
        const Word* d = domain.set.get(c);
        if (d == nullptr) return false;
        std::uint64_t n;
        if (!domain.count(c, d, n)) return false;
        const std::optional<std::size_t> point = c.frame->picker->pick_point(n);
        // "Applied oneOf on an empty set": the general closure names it.
        if (!point) return leave(c, LeaveWhy::Error, site);
        const std::optional<nondet::PlainPosition> at = c.frame->picker->plain(*point);
        if (!at) return leave(c, LeaveWhy::Unsupported, site);
        Domain::Scan scan;
        return domain.at(c, d, at->index, *out, scan);
    }));
}

namespace {

// The alternatives of an `actionAny`, and those led by guards on one value (`pc[p] == "a"`,
// `pc[p] == "b"`, ...): that value is computed once, where the first of them is reached, and an
// alternative whose literal differs is false without being evaluated (its guard would be, with
// nothing written and no point asked), so the picker sees the same calls.
struct Alternatives {
    std::vector<ActRef> acts;
    std::shared_ptr<const Lead> lead; // the shared guard's value, or none
    std::vector<std::uint8_t> led;    // per alternative: led by it
    std::vector<Word> literals;       // per alternative led: the literal it wants

    // Alternatives that are bindings over one range held in place (a literal one or a state
    // variable's), each led by a test of the same map's slots or list's items at the candidate
    // (`pc[p] == "a"`, `pc[p] == "b"`, `contains(K, pc[p])`, ...): the words are read once per entry and each
    // one's passing candidates found from them (`Words`), so that those that pass none are
    // passed over with one step of the point and no call.
    struct SameSlots {
        const Operand* range = nullptr;            // the first member's domain
        const SlotTest* test = nullptr;            // the first member's lead
        Word members = 0;                          // bit i: alternative i is one
        std::vector<const Binding<true>*> binding; // per alternative: the member, or null
        // The members each literal leads: by the literal less `lowest` where all are within 64
        // of it (`dense`), else as (literal, members) pairs.
        Word lowest = 0;
        bool dense = false;
        std::vector<Word> by_literal;
        std::vector<std::pair<Word, Word>> literals;
        // The members led by another test of the word (a membership, an inequality), each with
        // its bit: they pass where their own test holds. Where `dense`, they are in `by_literal`
        // (which then covers every word some member tells apart) and `outside` holds those a word
        // past it passes.
        std::vector<std::pair<const SlotTest*, Word>> tested;
        Word outside = 0;
        // What the members pass for the candidates' words read last, kept by those words (one
        // worker's program, as the frame is): the cursor walks a step again after each successor it
        // enters, and the heads of a run share few tuples of these words. An entry is `n` + 1 (0:
        // none), the `n` words (at most `kKeptWords`), the bits of the alternatives from the first
        // member to the last (`first`, `span`) and the members no candidate passes. After
        // `kKeptTrial` look-ups that found fewer than half, nothing is kept any more. The entries,
        // one a slot found by the words' hash, outnumber the tuples the subtree below a state
        // meets before the walk comes back to it more often than 256 would.
        static constexpr std::uint64_t kKeptWords = 16, kKeptBits = 10, kKeptEntries = 1 << kKeptBits,
                                       kKeptTrial = 1024;
        std::uint32_t first = 0, span = 0;
        mutable std::vector<Word> kept;
        mutable std::uint32_t asked = 0, found = 0;
        mutable bool keeps = true;
        [[gnu::always_inline]] std::size_t kept_stride() const { return 1 + kKeptWords + span + 1; }
        // The members a slot's word `w` passes.
        [[gnu::always_inline]] Word led_by(Word w) const {
            if (dense) {
                const Word b = w - lowest;
                return b < by_literal.size() ? by_literal[b] : outside;
            }
            Word m = 0;
            for (const auto& [literal, led] : literals)
                if (literal == w) m |= led;
            for (const auto& [t, led] : tested)
                if (word_passes(*t, w)) m |= led;
            return m;
        }
    };
    std::optional<SameSlots> same;
    // Its False ends the step's evaluation (it is the step's top, `Act::ends_step`): the level's
    // points then go with the level, read by nothing, so its last alternative may be told false
    // leaving no point of its own and the alternatives' point not taken past its last value.
    mutable bool ends_step = false;

    // Whether alternative `i` is led by the shared guard (true where `may_hold` was).
    [[gnu::always_inline]] bool led_by_it(std::size_t i) const { return !led.empty() && led[i] != 0; }
    // False where the alternative is known false; `have`, `value` the shared value once computed.
    [[gnu::always_inline]] bool may_hold(Ctx& c, std::size_t i, bool& have, Word& value, bool& left) const {
        if (led.empty() || led[i] == 0) return true;
        if (!have) {
            if (!lead->value.word(c, value)) {
                left = true;
                return false;
            }
            have = true;
        }
        return value == literals[i];
    }
};

// Two leads reading the same words for each candidate.
bool same_reads(const SlotTest& a, const SlotTest& b) {
    if (a.list != b.list || a.map != b.map || a.iw != b.iw || a.add != b.add) return false;
    if (a.list) return true;
    if (a.low != b.low || a.reads.size() != b.reads.size()) return false;
    for (std::size_t i = 0; i < a.reads.size(); ++i)
        if (a.reads[i].at != b.reads[i].at || a.reads[i].word != b.reads[i].word || a.reads[i].bit != b.reads[i].bit)
            return false;
    return true;
}

// Two ranges with the same words in every state, read with nothing else done: one literal, or
// one state variable without a presence word.
bool same_range(const Operand& a, const Operand& b) {
    if (a.from != b.from || a.shape->kind != Sk::Range || b.shape->kind != Sk::Range) return false;
    if (a.from == Operand::From::Literal) return a.literal && b.literal && *a.literal == *b.literal;
    return a.from == Operand::From::Current && a.presence == UINT32_MAX && b.presence == UINT32_MAX &&
           a.offset == b.offset;
}

// A binding whose lead can be read with others' (`Alternatives::SameSlots`): over a range held
// in place, led by a test of a slot at the candidate (an equality, an inequality, a membership),
// told none by it.
const Binding<true>* slot_led(const Act& a) {
    const auto* b = dynamic_cast<const Binding<true>*>(&a);
    if (b == nullptr || !a.tells_none || b->test.slot == nullptr) return nullptr;
    const Operand& r = b->domain.set;
    if (r.from != Operand::From::Literal && !(r.from == Operand::From::Current && r.presence == UINT32_MAX))
        return nullptr;
    return b;
}

// The largest set (two or more) of alternatives, not led by the shared guard, that `slot_led`
// takes and that read the same words over the same range.
std::optional<Alternatives::SameSlots> same_slots(const std::vector<ActRef>& acts,
                                                  const std::vector<std::uint8_t>& led) {
    if (acts.size() > 64) return std::nullopt;
    std::vector<const Binding<true>*> b(acts.size());
    for (std::size_t i = 0; i < acts.size(); ++i)
        if (led.empty() || led[i] == 0) b[i] = slot_led(*acts[i]);
    std::optional<Alternatives::SameSlots> best;
    int most = 1;
    for (std::size_t i = 0; i < acts.size(); ++i) {
        if (b[i] == nullptr) continue;
        Alternatives::SameSlots s;
        s.range = &b[i]->domain.set;
        s.test = b[i]->test.slot;
        s.binding.assign(acts.size(), nullptr);
        for (std::size_t j = i; j < acts.size(); ++j)
            if (b[j] != nullptr && same_range(*s.range, b[j]->domain.set) && same_reads(*s.test, *b[j]->test.slot)) {
                s.binding[j] = b[j];
                s.members |= Word{1} << j;
            }
        if (const int count = std::popcount(s.members); count > most) {
            // The words some member tells apart from the rest (`lowest` to `highest`): a
            // literal, a small membership's elements; `folds` while every test has such words.
            Word lowest = ~Word{0}, highest = 0;
            bool folds = true;
            const auto spans = [&](Word w) {
                lowest = std::min(lowest, w);
                highest = std::max(highest, w);
            };
            for (Word m = s.members; m != 0; m &= m - 1) {
                const SlotTest& t = *s.binding[std::countr_zero(m)]->test.slot;
                if (t.set || !t.equal) {
                    s.tested.emplace_back(&t, m & -m);
                    if (!t.set) {
                        spans(t.literal);
                    } else if (t.small) {
                        for (Word e = t.mask; e != 0; e &= e - 1)
                            spans(t.set->low + static_cast<Word>(std::countr_zero(e)));
                    } else {
                        folds = false;
                    }
                    continue;
                }
                const Word literal = t.literal;
                spans(literal);
                bool found = false;
                for (auto& [l, led] : s.literals)
                    if (l == literal) {
                        led |= m & -m;
                        found = true;
                    }
                if (!found) s.literals.emplace_back(literal, m & -m);
            }
            if (folds && lowest <= highest && highest - lowest < 64) {
                // Per word of the span, the members it passes; past it, those of inequalities.
                s.dense = true;
                s.lowest = lowest;
                s.by_literal.assign(highest - lowest + 1, 0);
                for (const auto& [l, led] : s.literals) s.by_literal[l - lowest] |= led;
                for (const auto& [t, led] : s.tested) {
                    for (Word b = 0; b <= highest - lowest; ++b)
                        if (word_passes(*t, lowest + b)) s.by_literal[b] |= led;
                    if (!t->set) s.outside |= led;
                }
                s.tested.clear();
            }
            most = count;
            s.first = static_cast<std::uint32_t>(std::countr_zero(s.members));
            s.span = static_cast<std::uint32_t>(64 - std::countl_zero(s.members)) - s.first;
            best = std::move(s);
        }
    }
    return best;
}

std::shared_ptr<const Alternatives> alternatives_of(std::vector<ActRef> acts) {
    auto a = std::make_shared<Alternatives>();
    // The key leading the most alternatives, where two or more share it.
    std::unordered_map<std::string, std::size_t> count;
    const Lead* best = nullptr;
    std::size_t most = 1;
    for (const ActRef& act : acts)
        if (act->lead && ++count[act->lead->key] > most) {
            most = count[act->lead->key];
            best = act->lead.get();
        }
    if (best != nullptr) {
        a->led.assign(acts.size(), 0);
        a->literals.assign(acts.size(), 0);
        for (std::size_t i = 0; i < acts.size(); ++i) {
            if (!acts[i]->lead || acts[i]->lead->key != best->key) continue;
            if (!a->lead) a->lead = acts[i]->lead;
            a->led[i] = 1;
            a->literals[i] = acts[i]->lead->literal;
        }
    }
    a->same = same_slots(acts, a->led);
    a->acts = std::move(acts);
    return a;
}

// The alternatives' point advanced to its next (`advance`, then its position's index, read with
// the advance where its record is a small one): false where it was at its last.
[[gnu::always_inline]] inline bool next_alternative(nondet::BacktrackingPicker& picker, std::size_t point,
                                                    std::uint64_t& index) {
    const std::int64_t next = picker.advance_small(point);
    if (next >= 0) [[likely]] {
        index = static_cast<std::uint64_t>(next);
        return true;
    }
    if (next == -1 || !picker.advance(point)) return false;
    index = picker.plain(point)->index;
    return true;
}

// An alternative may be known false at once where it would ask its points anew and the choice
// will advance past it: evaluated, it would leave nothing the advance does not drop.
[[gnu::always_inline]] inline bool may_tell(const nondet::BacktrackingPicker& picker, std::size_t point, const Act& a) {
    return a.tells_none && picker.position() == picker.choice_count() && picker.advances(point);
}

// `may_tell`, or where alternative `i` is the last of a choice whose False ends the step, the same
// with `last` set, the choice not advancing past it: evaluated, the alternative would leave points
// that the level's end drops, with the alternatives' point past its last value, and nothing reads
// them before. (Not for alternatives read together, `Alternatives::same`: their loop asks `may_tell`.)
[[gnu::always_inline]] inline bool may_tell_or_last(const nondet::BacktrackingPicker& picker, std::size_t point,
                                                    const Alternatives& shared, std::size_t i, const Act& a,
                                                    bool& last) {
    if (!a.tells_none || picker.position() != picker.choice_count()) return false;
    if (i + 1 == shared.acts.size() && shared.ends_step) {
        last = true;
        return true;
    }
    return picker.advances(point);
}

// Per member of `same`, its passing candidates from the candidates' words `w` (`n` of them), and
// `told` those no candidate passes. The bits of the alternatives between the members are cleared
// as well (no one reads them).
[[gnu::always_inline]] inline void members_passing(const Alternatives::SameSlots& same, const Word* w, std::uint64_t n,
                                                   Word* bits, Word& told) {
    Word passed = 0;
    std::fill(bits + same.first, bits + same.first + same.span, Word{0});
    for (std::uint64_t j = 0; j < n; ++j) {
        Word led = same.led_by(w[j]);
        passed |= led;
        for (; led != 0; led &= led - 1) bits[std::countr_zero(led)] |= Word{1} << j;
    }
    told = same.members & ~passed;
}

// `members_passing`, taken from the entry kept for the same words where there is one, else found
// and kept: what the members pass depends on those words alone.
[[gnu::always_inline]] inline void members_kept(const Alternatives::SameSlots& same, const Word* w, std::uint64_t n,
                                                Word* bits, Word& told) {
    using S = Alternatives::SameSlots;
    Word h = n;
    for (std::uint64_t j = 0; j < n; ++j) h = (h ^ w[j]) * 0x9E3779B97F4A7C15ULL;
    const std::size_t stride = same.kept_stride();
    if (same.kept.empty()) same.kept.assign(S::kKeptEntries * stride, 0);
    Word* e = same.kept.data() + (h >> (64 - S::kKeptBits)) * stride;
    bool hit = e[0] == n + 1;
    for (std::uint64_t j = 0; hit && j < n; ++j) hit = e[1 + j] == w[j];
    Word* kept_bits = e + 1 + S::kKeptWords;
    if (hit) {
        std::copy(kept_bits, kept_bits + same.span, bits + same.first);
        told = kept_bits[same.span];
        ++same.found;
    } else {
        members_passing(same, w, n, bits, told);
        e[0] = n + 1;
        std::copy(w, w + n, e + 1);
        std::copy(bits + same.first, bits + same.first + same.span, kept_bits);
        kept_bits[same.span] = told;
    }
    if (++same.asked == S::kKeptTrial && same.found < S::kKeptTrial / 2) {
        same.keeps = false;
        std::vector<Word>().swap(same.kept);
    }
}

// Per member of `same`, its passing candidates (`bits`, as `passing` finds them) from the words
// of the candidates read once, and `told` those no candidate passes (`d` and `n` the range); false
// where the state's words do not tell them (each member then goes as alone). Nothing kept.
[[gnu::noinline]] bool same_words_found(Ctx& c, const Alternatives::SameSlots& same, Word* bits, Word& told,
                                        const Word* d, std::uint64_t n) {
    const SlotTest& t = *same.test;
    Word passed = 0;
    for (Word m = same.members; m != 0; m &= m - 1) bits[std::countr_zero(m)] = 0;
    // A candidate's word: the members it passes.
    const auto take = [&](std::uint64_t j, Word w) __attribute__((always_inline)) {
        Word led = same.led_by(w);
        passed |= led;
        for (; led != 0; led &= led - 1) bits[std::countr_zero(led)] |= Word{1} << j;
    };
    if (t.held_all != 0 && d[0] == t.low && n == t.keys) {
        // Every key's slot held, as the reads one by one below ask, in one test.
        if ((c.cur[t.reads[0].word] & t.held_all) != t.held_all) return false;
        const SlotTest::Read* r = t.reads.data();
        for (std::uint64_t j = 0; j < n; ++j) take(j, c.cur[r[j].at]);
    } else if (t.list) {
        const Word* l = c.cur + t.map;
        // A negative index is a large word: out of range as well.
        if (d[0] >= l[0] || l[0] - d[0] < n) return false;
        const Word* w = l + 1 + d[0] * t.iw + t.add;
        for (std::uint64_t j = 0; j < n; ++j, w += t.iw) take(j, *w);
    } else {
        const Word first = d[0] - t.low;
        if (first >= t.keys || t.keys - first < n) return false;
        const SlotTest::Read* r = t.reads.data() + first;
        for (std::uint64_t j = 0; j < n; ++j) {
            if (r[j].at == 0 || ((c.cur[r[j].word] >> r[j].bit) & 1) == 0) return false;
            take(j, c.cur[r[j].at]);
        }
    }
    told = same.members & ~passed;
    return true;
}

// `same_words_found`, the members' bits taken from what is kept for the candidates' words where
// they are kept (`members_kept`).
[[gnu::noinline]] bool same_words(Ctx& c, const Alternatives::SameSlots& same, Word* bits, Word& told, const Word*& d,
                                  std::uint64_t& n) {
    d = same.range->get(c);
    const auto low = static_cast<std::int64_t>(d[0]), high = static_cast<std::int64_t>(d[1]);
    std::int64_t span = 0;
    if (high < low || __builtin_sub_overflow(high, low, &span) || span >= 64) return false;
    n = static_cast<std::uint64_t>(span) + 1;
    if (!same.keeps || n > Alternatives::SameSlots::kKeptWords) return same_words_found(c, same, bits, told, d, n);
    const SlotTest& t = *same.test;
    // The candidates' words, each read where the state tells it.
    Word w[Alternatives::SameSlots::kKeptWords];
    if (t.held_all != 0 && d[0] == t.low && n == t.keys) {
        // Every key's slot held, as the reads one by one below ask, in one test.
        if ((c.cur[t.reads[0].word] & t.held_all) != t.held_all) return false;
        const SlotTest::Read* r = t.reads.data();
        for (std::uint64_t j = 0; j < n; ++j) w[j] = c.cur[r[j].at];
    } else if (t.list) {
        const Word* l = c.cur + t.map;
        // A negative index is a large word: out of range as well.
        if (d[0] >= l[0] || l[0] - d[0] < n) return false;
        const Word* p = l + 1 + d[0] * t.iw + t.add;
        for (std::uint64_t j = 0; j < n; ++j, p += t.iw) w[j] = *p;
    } else {
        const Word first = d[0] - t.low;
        if (first >= t.keys || t.keys - first < n) return false;
        const SlotTest::Read* r = t.reads.data() + first;
        for (std::uint64_t j = 0; j < n; ++j) {
            if (r[j].at == 0 || ((c.cur[r[j].word] >> r[j].bit) & 1) == 0) return false;
            w[j] = c.cur[r[j].at];
        }
    }
    members_kept(same, w, n, bits, told);
    return true;
}

// Alternative `i` told none (`may_tell` holding) and those after it told none as well: the point
// taken past them in one step to the first that is not, or to the last alternative (which the
// loop asks as it would, its point then not advancing), as their advances one by one would take
// it; false, having done nothing, where the point's record is not a small one.
[[gnu::always_inline]] inline bool pass_told(nondet::BacktrackingPicker& picker, std::size_t point, std::uint64_t& i,
                                             Word told, std::uint64_t count) {
    const std::uint64_t after = i + 1;
    std::uint64_t to = after >= 64 ? after : after + static_cast<std::uint64_t>(std::countr_one(told >> after));
    if (to > count - 1) to = count - 1;
    const std::int64_t r = picker.advance_small_to(point, to);
    if (r < 0) return false;
    i = static_cast<std::uint64_t>(r);
    return true;
}

// Where the first `pass_told` would go from alternative `i` (told none, the point advancing past it).
[[gnu::always_inline]] inline std::uint64_t past_told(std::uint64_t i, Word told, std::uint64_t count) {
    const std::uint64_t after = i + 1;
    const std::uint64_t to = after >= 64 ? after : after + static_cast<std::uint64_t>(std::countr_one(told >> after));
    return to > count - 1 ? count - 1 : to;
}

// `next_alternative` from alternative `i` (below 64), which was evaluated; where the one it
// reaches is told none (`told`) and is not the last, the `pass_told` the loop would take there is
// taken with it, the point going to where that leaves it in one step (the steps between leave
// nothing: the point is not given away and takes the value the first gives, with nothing after it).
[[gnu::always_inline]] inline bool next_past_told(nondet::BacktrackingPicker& picker, std::size_t point,
                                                  std::uint64_t& i, Word told, std::uint64_t count) {
    if (((told >> i) & 2) != 0 && i + 2 < count) {
        const std::int64_t r = picker.advance_small_to(point, past_told(i + 1, told, count));
        if (r >= 0) [[likely]] {
            i = static_cast<std::uint64_t>(r);
            return true;
        }
        if (r == -1) return false;
    }
    return next_alternative(picker, point, i);
}

// Where the alternatives' point is new and their first alternative is read with others: the
// members' words read here, first (the loop reads them at its first alternative, with nothing in
// between), and the point made where the loop's first steps leave it: where `pass_told` takes it
// past a first alternative told none (the point advancing past it), else at 0; `point`, `i` and
// `words` as the loop then holds them. Elsewhere false, having done nothing (the point is asked).
[[gnu::always_inline]] inline bool new_alternatives_point(Ctx& c, nondet::BacktrackingPicker& picker,
                                                          const Alternatives& shared, std::size_t& point,
                                                          std::uint64_t& i, int& words, Word* bits, Word& none,
                                                          const Word*& d, std::uint64_t& n) {
    const std::uint64_t count = shared.acts.size();
    if ((shared.same->members & 1) == 0 || count < 2 || !nondet::ChoiceStack::fits_small(count) || !fresh_point(picker))
        return false;
    words = same_words(c, *shared.same, bits, none, d, n) ? 1 : 0;
    const std::uint64_t first =
        words == 1 && (none & 1) != 0 && shared.acts[0]->tells_none ? past_told(0, none, count) : 0;
    point = picker.position();
    picker.pick_new_small_at(count, first);
    i = first;
    return true;
}

// `Tells`: some alternative may be told false at once (`told_none`); the loops ask only then.
// `Same`: some are read together (`Alternatives::SameSlots`).
template <bool Tells, bool Same> ActRef any_of_act(std::shared_ptr<const Alternatives> shared, IrId site, bool writes) {
    ActRef act = make_act(
        site, writes, true, true,
        [shared](Ctx& c) {
            const std::vector<ActRef>& alternatives = shared->acts;
            nondet::BacktrackingPicker& picker = *c.frame->picker;
            const Alternatives::SameSlots* same = Same ? &*shared->same : nullptr;
            int words = -1;
            Word bits[64], none = 0;
            const Word* d = nullptr;
            std::uint64_t n = 0;
            std::size_t point = 0;
            std::uint64_t i = 0;
            bool made = false;
            if constexpr (Same) made = new_alternatives_point(c, picker, *shared, point, i, words, bits, none, d, n);
            if (!made) {
                const std::optional<std::size_t> p = picker.pick_point(alternatives.size());
                if (!p) return Answer::False;
                point = *p;
            }
            Journal& journal = *c.frame->journal;
            const Journal::Mark mark = journal.mark();
            bool have = false, left = false;
            Word value = 0;
            if (!made) i = picker.plain(point)->index;
            for (;;) {
                if (Same && i < 64 && ((same->members >> i) & 1) != 0) {
                    if (words < 0) words = same_words(c, *same, bits, none, d, n) ? 1 : 0;
                    if (words == 1) {
                        if (((none >> i) & 1) != 0 && may_tell(picker, point, *alternatives[i])) {
                            if (pass_told(picker, point, i, none, alternatives.size())) continue;
                        } else {
                            const Binding<true>& b = *same->binding[i];
                            const Answer r =
                                bind_bits(c, b.domain, d, n, b.x, bits[i], [&b](Ctx& k) { return b.body->run_led(k); });
                            if (r != Answer::False) return r;
                            journal.rollback(*c.frame->next, mark);
                        }
                        if (!next_past_told(picker, point, i, none, alternatives.size())) return Answer::False;
                        continue;
                    }
                }
                if (shared->may_hold(c, i, have, value, left)) {
                    const Act& a = *alternatives[i];
                    bool told = false;
                    bool last = false;
                    const Answer r = Tells && !shared->led_by_it(i) &&
                                             (Same ? may_tell(picker, point, a)
                                                   : may_tell_or_last(picker, point, *shared, i, a, last))
                                         ? a.run_unless_none(c, told)
                                     : shared->led_by_it(i) ? a.run_led(c)
                                                            : a.run(c);
                    if (r != Answer::False) return r;
                    if (told && last) return r;
                    if (!told) journal.rollback(*c.frame->next, mark);
                } else if (left) {
                    return Answer::Leave;
                }
                if (!next_alternative(picker, point, i)) return Answer::False;
            }
        },
        [shared](Ctx& c, const Cont& k) {
            const std::vector<ActRef>& alternatives = shared->acts;
            nondet::BacktrackingPicker& picker = *c.frame->picker;
            const Alternatives::SameSlots* same = Same ? &*shared->same : nullptr;
            int words = -1;
            Word bits[64], none = 0;
            const Word* d = nullptr;
            std::uint64_t n = 0;
            std::size_t point = 0;
            std::uint64_t i = 0;
            bool made = false;
            if constexpr (Same) made = new_alternatives_point(c, picker, *shared, point, i, words, bits, none, d, n);
            if (!made) {
                const std::optional<std::size_t> p = picker.pick_point(alternatives.size());
                if (!p) return Flow::False;
                point = *p;
            }
            Journal& journal = *c.frame->journal;
            const Journal::Mark mark = journal.mark();
            bool have = false, left = false;
            Word value = 0;
            if (!made) i = picker.plain(point)->index;
            for (;;) {
                Flow f = Flow::False;
                if (Same && i < 64 && ((same->members >> i) & 1) != 0) {
                    if (words < 0) words = same_words(c, *same, bits, none, d, n) ? 1 : 0;
                    if (words == 1) {
                        if (((none >> i) & 1) != 0 && may_tell(picker, point, *alternatives[i])) {
                            if (pass_told(picker, point, i, none, alternatives.size())) continue;
                        } else {
                            const Binding<true>& b = *same->binding[i];
                            f = walk_bits(c, b.domain, d, n, b.x, bits[i], *b.body, k, b.after_lead());
                            if (f != Flow::False && f != Flow::Next) return f;
                            journal.rollback(*c.frame->next, mark);
                        }
                        if (!next_past_told(picker, point, i, none, alternatives.size())) return f;
                        continue;
                    }
                }
                if (shared->may_hold(c, i, have, value, left)) {
                    const Act& a = *alternatives[i];
                    bool told = false;
                    bool last = false;
                    f = Tells && !shared->led_by_it(i) &&
                                (Same ? may_tell(picker, point, a)
                                      : may_tell_or_last(picker, point, *shared, i, a, last))
                            ? a.walk_unless_none(c, k, told)
                        : shared->led_by_it(i) ? a.walk_led(c, k)
                                               : a.walk(c, k);
                    if (f != Flow::False && f != Flow::Next) return f;
                    if (told && last) return f;
                    if (!told) journal.rollback(*c.frame->next, mark);
                } else if (left) {
                    return Flow::Leave;
                }
                if (!next_alternative(picker, point, i)) return f;
            }
        });
    const_cast<Act&>(*act).held = &shared->acts;
    const_cast<Act&>(*act).ends_step = &shared->ends_step;
    return act;
}

ActRef any_of(std::vector<ActRef> alternatives, IrId site) {
    bool writes = false, tells = false;
    for (const ActRef& a : alternatives) {
        writes = writes || a->writes;
        tells = tells || a->tells_none;
    }
    std::shared_ptr<const Alternatives> shared = alternatives_of(std::move(alternatives));
    if (!tells) return any_of_act<false, false>(std::move(shared), site, writes);
    if (shared->same) return any_of_act<true, true>(std::move(shared), site, writes);
    return any_of_act<true, false>(std::move(shared), site, writes);
}

} // namespace

std::optional<ActRef> Compiler::choice_action(const TavixApp& app) {
    if (app.opcode != "actionAny") return std::nullopt;
    note_choice();
    std::vector<ActRef> alternatives;
    for (const TavixEx& a : app.args) alternatives.push_back(action(a));
    return any_of(std::move(alternatives), app.id);
}

std::optional<ActRef> Compiler::scoped_choice(const ir::TavixLet& let) {
    std::vector<const ir::TavixLet*> chain{&let};
    const TavixEx* body = let.expr.get();
    while (const ir::TavixLet* inner = body->as<ir::TavixLet>()) {
        chain.push_back(inner);
        body = inner->expr.get();
    }
    bool has_binding = false;
    for (const ir::TavixLet* l : chain) has_binding = has_binding || is_binding(*l->opdef);
    const TavixApp* choice = body->as<TavixApp>();
    if (!has_binding || choice == nullptr || choice->opcode != "actionAny") return std::nullopt;
    note_choice();
    std::vector<evaluator::ChainLet> lets;
    for (const ir::TavixLet* l : chain) lets.push_back({l->id, &*l->opdef});
    std::vector<ActRef> alternatives;
    for (const TavixEx& alternative : choice->args) {
        const TavixEx rebuilt = evaluator::rebind_used(alternative, lets, table);
        alternatives.push_back(action(rebuilt));
    }
    return any_of(std::move(alternatives), choice->id);
}

} // namespace tavix::engine::slots::detail
