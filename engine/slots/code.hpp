#pragma once
// The slot compiler's closure trees (program.hpp's `detail::ActionCode` and `PredicateCode` are
// made of these): a value node (`Code`) writes the words of its result, an action node (`Act`)
// answers False, True or Leave, each one indirect call. Every value has a static `Shape`, the
// words it takes and how they read, derived from the layout's nodes and the operators' rules;
// nothing here is written for one model.
//
// Where a value is held already (a state variable's words, a bound name's) an `Operand` reads it
// in place, with no call. Temporaries and bound names live in the code's frame of words, whose
// offsets the compiler gives out once (no operator is recursive here, so no offset is live twice).
// Internal to the slot compiler.
#include "engine/ir/ir_id.hpp"
#include "engine/slots/layout.hpp"
#include "engine/slots/program.hpp"

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace tavix::engine::slots::detail {

// What a value's words mean. `Range` is an integer interval (low, high) that only choices,
// membership, sizes and loops read; `Element` is an id of the layout's element table (the
// element of a set or the key of a map, whatever its value); `Variant` a tag word (a text id)
// and a region per tag it may hold, the others empty; `Unseen` a layout node no value has
// reached (no words: a list's items while every list was empty), so never read.
enum class Sk : std::uint8_t {
    Int,
    Bool,
    Text,
    Range,
    Record,
    Tuple,
    Set,
    Map,
    List,
    Element,
    General,
    Variant,
    Unseen
};

struct Shape;
using ShapeRef = std::shared_ptr<const Shape>;

struct Shape {
    Sk kind = Sk::General;
    std::uint32_t words = 1;
    // `List`: the most items; `Set`: the mask's bits (a multiple of 64); `Map`: its value slots.
    std::uint32_t capacity = 0;
    // `Record`: one per field; `Tuple`: one per item; `Map`: the value's; `List`: the item's;
    // `Variant`: one payload per tag.
    std::vector<ShapeRef> children;
    // `Record`, `Tuple`: each child's first word; `Map`, `List`: the first item's; `Variant`:
    // each tag's region.
    std::vector<std::uint32_t> offsets;
    // `Record`: the field names (text ids), in the record's iteration order; `Variant`: the tags
    // (text ids).
    std::vector<std::uint32_t> fields;
    // `Set`, `Map`: the elements or keys in their order (`Element` values name its ids).
    ElementListRef list;
    // The layout node it was made of, where it was.
    NodeId node = kNoNode;

    // `Variant`: the region of the tag of text id `tag`, or `Node::kNoTag`.
    std::uint32_t tag_index(std::uint64_t tag) const noexcept {
        for (std::uint32_t i = 0; i < fields.size(); ++i)
            if (fields[i] == tag) return i;
        return Node::kNoTag;
    }
};

ShapeRef int_shape();
ShapeRef bool_shape();
ShapeRef text_shape();
ShapeRef range_shape();
ShapeRef element_shape();
ShapeRef general_shape();
ShapeRef record_shape(std::vector<std::uint32_t> fields, std::vector<ShapeRef> children);
ShapeRef tuple_shape(std::vector<ShapeRef> children);
// A variant of these tags (text ids), each with its payload's shape.
ShapeRef variant_shape(std::vector<std::uint32_t> tags, std::vector<ShapeRef> payloads);
// The shape of a layout node's words.
ShapeRef shape_of(const Layout& layout, NodeId node);
// The field names as text ids in the iteration order a record of them has; nothing where two
// share the low 32 bits of their placed hash (their order would follow insertion).
std::optional<std::vector<std::uint32_t>> record_order(const Layout& layout, const std::vector<std::uint32_t>& names);
// Words of one shape are the words of the other, word for word.
bool same_words(const Shape& a, const Shape& b);
// Of two shapes with the same words: every set in them names the same element list. A set's list
// says which elements its mask may hold (a store into a node of another list checks each element
// against the node's), so a value of one list is not said to be of another's.
bool same_lists(const Shape& a, const Shape& b);

// The context of one evaluation (`Ctx`, program.hpp): the frame, the state read, the code's
// frame of words.

// Sets the frame's leave and answers false, for a caller to return at once. Out of line and
// cold, so that a node's own path keeps its registers.
[[gnu::cold, gnu::noinline]] bool leave(Ctx& c, LeaveWhy why, ir::IrId site);

// A one-word value as two registers: its word, and false where it left.
struct Got {
    Word w = 0;
    bool ok = false;
};

// Copies `n` words, the few most values take without a call.
[[gnu::always_inline]] inline void copy_words(Word* to, const Word* from, std::size_t n) noexcept {
    switch (n) {
    case 0:
        return;
    case 1:
        to[0] = from[0];
        return;
    case 2:
        to[0] = from[0];
        to[1] = from[1];
        return;
    case 3:
        to[0] = from[0];
        to[1] = from[1];
        to[2] = from[2];
        return;
    default:
        std::memcpy(to, from, n * sizeof(Word));
    }
}

// One-word values (integers from `low`, text ids or Booleans from 0) as bits: a constant set's
// members where each value has one word only it has.
struct WordSet {
    Word low = 0;
    std::vector<Word> bits;
    [[gnu::always_inline]] bool has(Word w) const noexcept {
        const Word i = w - low;
        return i / 64 < bits.size() && ((bits[i / 64] >> (i % 64)) & 1) != 0;
    }
};

// A Boolean `m[k] == literal` (or `!=`) of a map read in the state, by an integer key held in a
// frame word: what a loop or a binding over that word needs to answer it without calling the
// node, where the key's slot is one `dense` knows (slot + 1 by key - `low`) and present; anything
// else the node answers. Or `contains(K, m[k])` of a constant `K` (`set`). With `list`, `m` is a
// list in the state and `k` an index below its length (item k's words from `m + 1 + k * iw`).
// The membership of the frame word `key` (an integer or a text) in the set held at state word
// `at` (`bits` elements, always held): false for every key wherever the set is empty.
struct KeyMembership {
    std::uint32_t key = 0;
    std::uint32_t at = 0;
    std::uint32_t bits = 0;
    // The element ids known by the key's word (none: `UINT32_MAX`), as the node keeps them.
    std::shared_ptr<const std::vector<Word>> ids;
    // Whether the set holds no element in the state `cur`.
    [[gnu::always_inline]] bool empty(const Word* cur) const {
        const Word* s = cur + at;
        Word any = 0;
        for (std::uint32_t i = 0; i < bits / 64; ++i) any |= s[i];
        if (bits % 64 != 0) any |= s[bits / 64] & ((Word{1} << (bits % 64)) - 1);
        return any == 0;
    }
};

struct SlotTest {
    std::uint32_t key = 0; // the key's frame word
    std::uint32_t map = 0; // the map's (list's) first state word
    std::uint32_t presence = 0, iw = 0, add = 0;
    Word low = 0;
    std::vector<std::uint32_t> dense;
    Word literal = 0;
    bool equal = true;
    bool list = false;
    std::shared_ptr<const WordSet> set; // where it is a membership
    // The answer for the slot's word.
    [[gnu::always_inline]] bool holds(Word w) const { return set ? set->has(w) : (w == literal) == equal; }
    // Per key of `dense` (none for a list), made by `place` once `add` is known: the state word the test reads, and
    // the word and bit of its slot's presence (`at` 0: no slot).
    struct Read {
        std::uint32_t at = 0;
        std::uint32_t word = 0;
        std::uint32_t bit = 0;
        std::uint32_t unused = 0;
    };
    std::vector<Read> reads;
    Word keys = 0; // reads.size()
    // A membership of one-word values within 64 of `set->low`, as one mask.
    Word mask = 0;
    bool small = false;
    // Where every key has a slot and their presence bits lie in one word (`reads[0].word`),
    // those bits: all the keys' slots held is one test of that word. 0 otherwise.
    Word held_all = 0;
    void place() {
        reads.assign(dense.size(), Read{});
        for (std::size_t i = 0; i < dense.size(); ++i)
            if (const std::uint32_t j = dense[i]; j != 0)
                reads[i] = Read{map + presence + (j - 1) * iw + add, map + (j - 1) / 64, (j - 1) % 64, 0};
        keys = reads.size();
        held_all = 0;
        for (const Read& r : reads) {
            if (list || r.at == 0 || r.word != reads[0].word) {
                held_all = 0;
                break;
            }
            held_all |= Word{1} << r.bit;
        }
        small = set && set->bits.size() <= 1;
        mask = small && !set->bits.empty() ? set->bits[0] : 0;
    }
    // The slot's word for key `k` in the state `cur`, where `answer` would read one (the test
    // itself not applied); false otherwise.
    [[gnu::always_inline]] bool word_at(const Word* cur, Word k, Word& w) const {
        if (list) {
            const Word* l = cur + map;
            if (k >= l[0]) return false;
            w = l[1 + k * iw + add];
            return true;
        }
        const Word i = k - low;
        if (i >= keys) return false;
        const Read r = reads[i];
        if (r.at == 0 || ((cur[r.word] >> r.bit) & 1) == 0) return false;
        w = cur[r.at];
        return true;
    }
    // The answer for key `k` of the map in the state `cur`, where the key's slot is one `dense`
    // knows and the map holds (of the list, where `k` is an index in range); false otherwise (the
    // test's node answers then).
    [[gnu::always_inline]] bool answer(const Word* cur, Word k, Word& out) const {
        Word w;
        if (list) {
            const Word* l = cur + map;
            // A negative index is a large word: out of range as well.
            if (k >= l[0]) return false;
            w = l[1 + k * iw + add];
        } else {
            const Word i = k - low;
            if (i >= keys) return false;
            const Read r = reads[i];
            if (r.at == 0 || ((cur[r.word] >> r.bit) & 1) == 0) return false;
            w = cur[r.at];
        }
        if (small) {
            const Word b = w - set->low;
            out = b < 64 ? (mask >> b) & 1 : 0;
        } else {
            out = holds(w) ? 1 : 0;
        }
        return true;
    }
};

struct BuiltParts;
struct BuiltVariant;

// A value node: writes its result's `shape->words` words at `out`; false when it left.
struct Code {
    ShapeRef shape;
    ir::IrId site = 0;
    // `view` finds the words where they are already (a map's slot, a list's item), so a part of
    // them is read without copying the whole.
    bool views = false;
    // Its words past the first are always empty and `word` answers the first, whatever its words
    // (a mask gathered in one word): a reader of the mask takes that word in registers.
    bool first_word = false;
    // `view` answers all its words where they lie, though it is no view of a part of a value
    // (an `ite` of masks answers its branch's): a reader of the whole mask takes them there.
    bool shows_words = false;
    virtual ~Code() = default;
    virtual bool eval(Ctx& c, Word* out) const = 0;
    // The words, valid until the code is evaluated again; null when it left.
    virtual const Word* view(Ctx&) const { return nullptr; }
    // A view of a part of its words (`at` words in, of shape `part`) as one node, where it views;
    // null otherwise.
    virtual std::shared_ptr<const Code> narrowed(ShapeRef, std::uint32_t, ir::IrId) const { return nullptr; }
    // Where it views a list's words: a view of the list's first item (of shape `item`), leaving
    // as an error at `where` when the list is empty, as one node (the list found in line, not by
    // a call of this node); null otherwise.
    virtual std::shared_ptr<const Code> headed(ShapeRef, ir::IrId) const { return nullptr; }
    // Where it views one word: the Boolean of that word compared with `literal` (equal, or not
    // with `equal` false) as one node; null otherwise.
    virtual std::shared_ptr<const Code> equal_to(Word, bool, ir::IrId) const { return nullptr; }
    // Where it views one word: whether that word is in `set`, as one node; null otherwise.
    virtual std::shared_ptr<const Code> member_of(std::shared_ptr<const WordSet>, ir::IrId) const { return nullptr; }
    // A one-word value's word, with no frame word written; asked only where `shape->words` is 1.
    virtual Got word(Ctx& c) const {
        Word w = 0;
        if (!eval(c, &w)) return {};
        return {w, true};
    }
    // Where it is such a test, what it reads.
    virtual const SlotTest* slot_test() const { return nullptr; }
    // Where it views one word of a map's slot by a key in the frame (`m[k]`), what it reads (a
    // `SlotTest` whose comparison is unused), so that a reader takes the word in line where the
    // slot is one the test knows and calls the node otherwise.
    virtual const SlotTest* slot_read() const { return nullptr; }
    // Where it is the membership of a frame word in a set a state variable holds in place
    // (`contains(S, k)`), what it reads.
    virtual const KeyMembership* key_membership() const { return nullptr; }
    // Where its one word is a function of one frame word's element id alone (a field or an item
    // of a bound element, `c[1]`, `m.src`): that frame word, so that what is found by the value
    // can be kept per id of the whole; `kNoFrameWord` otherwise.
    static constexpr std::uint32_t kNoFrameWord = UINT32_MAX;
    virtual std::uint32_t part_of_frame_word() const { return kNoFrameWord; }
    // Where its one word is such a function that reads nothing but that frame word's element and
    // keeps its answers per element id: the frame word and the answers found so far (per id: 0
    // not found yet, else the word plus 1), so that a reader can take the known ones by id.
    struct KeptByElement {
        std::uint32_t at = kNoFrameWord;
        const std::vector<std::uint8_t>* kept = nullptr;
    };
    virtual const KeptByElement* kept_by_element() const { return nullptr; }
    // Where it is the range 0..n-1 of a state word n read in place (the indices of a list held
    // in the state, `n` its length): that word, so that a binding over the range reads it
    // there; `kNoStateWord` otherwise.
    static constexpr std::uint32_t kNoStateWord = UINT32_MAX;
    virtual std::uint32_t range_below_state_word() const { return kNoStateWord; }
    // Where it is a record or a tuple built of parts (`Tup("req", c, seq[c])`): the parts, so that
    // a reader of the whole's element id can key it by the parts' words with no whole built.
    virtual const BuiltParts* built_parts() const { return nullptr; }
    // Where it is a variant of one tag made of a payload (`variant("Money", amt)`): the tag and
    // the payload, so that a reader fitting it into a wider variant writes the payload there.
    virtual const BuiltVariant* built_variant() const { return nullptr; }
};
using CodeRef = std::unique_ptr<const Code>;

// Where a value's words are: read in place, or computed into a temporary of the frame.
struct Operand {
    enum class From : std::uint8_t { Current, Local, Lazy, Computed, Literal };
    From from = From::Computed;
    ShapeRef shape;
    std::uint32_t offset = 0;            // Current: the state word; Local, Lazy, Computed: the frame word
    std::uint32_t presence = UINT32_MAX; // Current: the variable's presence word, where it has one
    std::uint32_t flag = 0;              // Lazy: the frame word that tells it was computed
    std::shared_ptr<const Code> code;    // Lazy, Computed
    std::shared_ptr<std::vector<Word>> literal;
    ir::IrId site = 0;
    // Computed, of one word: `code`, asked for its word in registers.
    const Code* scalar = nullptr;

    // The words, or null when it left.
    [[gnu::always_inline]] const Word* get(Ctx& c) const {
        switch (from) {
        case From::Current:
            if (presence != UINT32_MAX && c.cur[presence] == 0) [[unlikely]]
                return absent(c);
            return c.cur + offset;
        case From::Local:
            return c.loc + offset;
        case From::Literal:
            return literal->data();
        case From::Lazy:
            if (c.loc[flag] == 0) {
                if (!code->eval(c, c.loc + offset)) return nullptr;
                c.loc[flag] = 1;
            }
            return c.loc + offset;
        case From::Computed:
            break;
        }
        if (!code->eval(c, c.loc + offset)) return nullptr;
        return c.loc + offset;
    }
    // A one-word value.
    [[gnu::always_inline]] bool word(Ctx& c, Word& w) const {
        if (scalar != nullptr) {
            const Got g = scalar->word(c);
            w = g.w;
            return g.ok;
        }
        const Word* p = get(c);
        if (p == nullptr) return false;
        w = *p;
        return true;
    }
    bool in_place() const noexcept { return from == From::Current || from == From::Local || from == From::Literal; }

private:
    const Word* absent(Ctx& c) const;
};

// The parts of a record or a tuple `Code::built_parts` tells: each part's operand, evaluated in
// this order, and its first word in the whole.
struct BuiltParts {
    std::vector<Operand> parts;
    std::vector<std::uint32_t> at;
};

// The variant `Code::built_variant` tells: its tag's text id and its payload (the words after
// the tag).
struct BuiltVariant {
    Word tag = 0;
    Operand payload;
};

// An operand read where its code finds it, when the code has a view (a map's slot, a list's
// item), rather than copied into the frame: for a reader that uses the words before it
// evaluates anything else.
struct Source {
    Operand operand;
    const Code* in_place = nullptr; // `operand.code`'s, where it views
    explicit Source(Operand o) : operand(std::move(o)) {
        if (operand.from == Operand::From::Computed && operand.code->views) in_place = operand.code.get();
    }
    [[gnu::always_inline]] const Word* get(Ctx& c) const {
        return in_place != nullptr ? in_place->view(c) : operand.get(c);
    }
};

// Readers chosen when compiled, so that the commonest operands (a state variable without a
// presence word, a bound name in the frame) are read with no test of where they are.
struct StateWords {
    std::uint32_t offset;
    [[gnu::always_inline]] const Word* get(Ctx& c) const { return c.cur + offset; }
};
struct FrameWord {
    std::uint32_t offset;
    [[gnu::always_inline]] bool word(Ctx& c, Word& w) const {
        w = c.loc[offset];
        return true;
    }
};
struct AnyWord {
    Operand operand;
    [[gnu::always_inline]] bool word(Ctx& c, Word& w) const { return operand.word(c, w); }
};
struct StateWord {
    std::uint32_t offset;
    [[gnu::always_inline]] bool word(Ctx& c, Word& w) const {
        w = c.cur[offset];
        return true;
    }
};
struct LiteralWord {
    Word value;
    [[gnu::always_inline]] bool word(Ctx&, Word& w) const {
        w = value;
        return true;
    }
};
// A computed one-word operand: its word in registers.
struct ComputedWord {
    std::shared_ptr<const Code> code;
    [[gnu::always_inline]] bool word(Ctx& c, Word& w) const {
        const Got g = code->word(c);
        w = g.w;
        return g.ok;
    }
};
// Calls `f(reader)` with the reader of a one-word operand that fits where it is: the left
// operand of a comparison or an integer operator (computed, a state word, a bound name).
template <typename F> auto with_left_word(Operand v, F&& f) {
    if (v.scalar != nullptr) return f(ComputedWord{std::move(v.code)});
    if (v.from == Operand::From::Current && v.presence == UINT32_MAX) return f(StateWord{v.offset});
    if (v.from == Operand::From::Local) return f(FrameWord{v.offset});
    return f(AnyWord{std::move(v)});
}
// The same for a right operand (a literal, a bound name, computed, or any).
template <typename F> auto with_right_word(Operand v, F&& f) {
    if (v.from == Operand::From::Literal) return f(LiteralWord{(*v.literal)[0]});
    if (v.scalar != nullptr) return f(ComputedWord{std::move(v.code)});
    if (v.from == Operand::From::Local) return f(FrameWord{v.offset});
    return f(AnyWord{std::move(v)});
}

// Calls `f(words reader, word reader)` with the readers that fit `words` and `word`.
template <typename F> auto with_readers(Operand words, Operand word, F&& f) {
    const bool state = words.from == Operand::From::Current && words.presence == UINT32_MAX;
    const bool frame = word.from == Operand::From::Local && word.shape->words == 1;
    if (state && frame) return f(StateWords{words.offset}, FrameWord{word.offset});
    if (state) return f(StateWords{words.offset}, AnyWord{std::move(word)});
    if (frame) return f(Source(std::move(words)), FrameWord{word.offset});
    return f(Source(std::move(words)), AnyWord{std::move(word)});
}

// Readers of a set's mask chosen when compiled, for the nodes that compare or count masks (an
// equality, a subset test, `size`): a state variable's words without a presence word, a constant's
// words held in the reader, a computed mask evaluated into its frame words with no test of where
// it is, or any operand.
struct StateMask {
    std::uint32_t offset;
    [[gnu::always_inline]] const Word* get(Ctx& c) const { return c.cur + offset; }
};
struct ConstantMask {
    Word words[2] = {0, 0};
    [[gnu::always_inline]] const Word* get(Ctx&) const { return words; }
};
struct ComputedMask {
    std::shared_ptr<const Code> code;
    std::uint32_t offset;
    [[gnu::always_inline]] const Word* get(Ctx& c) const {
        Word* out = c.loc + offset;
        return code->eval(c, out) ? out : nullptr;
    }
};
struct LazyMask {
    std::shared_ptr<const Code> code;
    std::uint32_t offset;
    std::uint32_t flag;
    [[gnu::always_inline]] const Word* get(Ctx& c) const {
        Word* out = c.loc + offset;
        if (c.loc[flag] == 0) {
            if (!code->eval(c, out)) return nullptr;
            c.loc[flag] = 1;
        }
        return out;
    }
};
// A mask whose words past the first are empty (`Code::first_word`): its first word in registers,
// or all its words in the frame for a reader that wants them there.
struct FirstWordMask {
    std::shared_ptr<const Code> code;
    std::uint32_t offset;
    [[gnu::always_inline]] const Word* get(Ctx& c) const {
        Word* out = c.loc + offset;
        return code->eval(c, out) ? out : nullptr;
    }
    [[gnu::always_inline]] Got first(Ctx& c) const { return code->word(c); }
};
// A computed mask found where it lies (`Code::shows_words`): no copy to the frame.
struct ViewedMask {
    std::shared_ptr<const Code> code;
    [[gnu::always_inline]] const Word* get(Ctx& c) const { return code->view(c); }
};
struct AnyMask {
    Operand operand;
    [[gnu::always_inline]] const Word* get(Ctx& c) const { return operand.get(c); }
};
// Calls `f(reader)` with the reader that fits a mask's operand; a constant is held in the reader
// where it has at most two words.
template <typename F> auto with_mask(Operand v, F&& f) {
    if (v.from == Operand::From::Current && v.presence == UINT32_MAX) return f(StateMask{v.offset});
    if (v.from == Operand::From::Literal && v.literal && v.shape->words <= 2) {
        ConstantMask k;
        for (std::uint32_t i = 0; i < v.shape->words && i < v.literal->size(); ++i) k.words[i] = (*v.literal)[i];
        return f(k);
    }
    if (v.from == Operand::From::Computed && v.code->first_word) return f(FirstWordMask{std::move(v.code), v.offset});
    if (v.from == Operand::From::Computed && v.code->shows_words) return f(ViewedMask{std::move(v.code)});
    if (v.from == Operand::From::Computed) return f(ComputedMask{std::move(v.code), v.offset});
    if (v.from == Operand::From::Lazy) return f(LazyMask{std::move(v.code), v.offset, v.flag});
    return f(AnyMask{std::move(v)});
}
// The first two words of a mask of one word (`two` false: the second empty) or two, read by `r`;
// false where it left.
template <typename R> [[gnu::always_inline]] inline bool mask_pair(const R& r, Ctx& c, bool two, Word& w0, Word& w1) {
    if constexpr (std::is_same_v<R, FirstWordMask>) {
        const Got g = r.first(c);
        w0 = g.w;
        w1 = 0;
        return g.ok;
    } else {
        const Word* p = r.get(c);
        if (p == nullptr) return false;
        w0 = p[0];
        w1 = two ? p[1] : 0;
        return true;
    }
}
// Calls `f(std::integral_constant<std::uint32_t, n>{})` with a mask's words `n` where it has at
// most two, `n` 3 for a longer one.
template <typename F> auto with_mask_words(std::uint32_t words, F&& f) {
    if (words == 0) return f(std::integral_constant<std::uint32_t, 0>{});
    if (words == 1) return f(std::integral_constant<std::uint32_t, 1>{});
    if (words == 2) return f(std::integral_constant<std::uint32_t, 2>{});
    return f(std::integral_constant<std::uint32_t, 3>{});
}

// How the successor cursor's walk through an action goes on: `False` the action itself was
// false; `Fail` something after it was (a binding does not try its next candidate for that: the
// general binding had answered true); `Next` the search took the successors so far and the
// cursor goes on at the deepest point that advances; `Stop` it wants this one expanded; `Leave`.
// (`Flow`, program.hpp, where the search's own rest names it.)

// The rest of the step after an action answered true, for the cursor: a function and its data,
// so that a walk allocates nothing. Whatever false comes back from it is the rest's (`Fail`).
struct Cont {
    Flow (*fn)(const void* self, Ctx& c) = nullptr;
    const void* self = nullptr;
    // The rest is the search's emit itself (`emit_rest`, or the search's own form of it).
    bool emits = false;
    [[gnu::always_inline]] Flow operator()(Ctx& c) const {
        const Flow f = fn(self, c);
        return f == Flow::False ? Flow::Fail : f;
    }
};

// The cursor's rest at the top of the step (`SlotAction::enumerate`): the caller's `Emit` (`self`)
// asked for the successor in the frame; an action whose rest this is hands its successors to
// that emit alone.
Flow emit_rest(const void* emit, Ctx& c);

// The walk of an action without choice points of its own: its answer, then the rest where true.
[[gnu::always_inline]] inline Flow walk_answer(Answer a, Ctx& c, const Cont& k) {
    switch (a) {
    case Answer::True:
        return k(c);
    case Answer::False:
        return Flow::False;
    case Answer::Leave:
        break;
    }
    return Flow::Leave;
}

// A guard `e == k` of a one-word `e` that reads only the state and names bound in place (`get`,
// `field`, `nth` of them) and a literal `k`, with a key naming `e`'s computation: two of one key
// give the same word within one evaluation of an `actionAny` they lead alternatives of.
struct Lead {
    Operand value;
    Word literal = 0;
    std::string key;
    // Where the guard is a `SlotTest` (a map's slot by a key in the frame, compared with the
    // literal or tested for membership): that node, whose test a binding over the key answers
    // per candidate in place.
    std::shared_ptr<const Code> tested;
    // A guard's own Boolean (`key` its frame word), which may read whatever the guard does; any
    // other lead reads only what `key` names.
    bool own = false;
};

// An action node: `run` evaluates it once, as the general closure does; `walk` goes through its
// combinations for the cursor, calling `k` where it is true.
// Where an action is a store into one slot of a map variable whose key and value are the
// words of names bound in the frame (`reads`) read through tables that never change what they
// answer (a key's slot, an element's part): the words it would write, found without writing, so
// that a conjunction of such stores keeps them per those words (`fuse_stores`).
struct StoreTarget {
    struct Words {
        std::uint32_t presence = 0; // the key's presence word
        Word bit = 0;               // and its bit there
        std::uint32_t into = 0;     // the value's word
        Word word = 0;
        Word need = 0; // `bit` where the key must be present, else 0 (set where kept)
    };
    std::vector<std::uint32_t> reads; // frame words
    std::uint32_t var = 0;
    bool must_hold = false; // `set`: the key present, else the store's error
    virtual ~StoreTarget() = default;
    // False where the store would not write these words alone (it leaves, or its value goes
    // through the general store); the frame's leave may be set then.
    virtual bool find(Ctx& c, Words& out) const = 0;
};

struct Turns;

struct Act {
    ir::IrId site = 0;
    // Where it is such a store (else null).
    std::shared_ptr<const StoreTarget> target;
    // Where it is such a guard or a conjunction that starts with one: false without a write
    // wherever the guard's value is not the literal.
    std::shared_ptr<const Lead> lead;
    // May write the successor; false only with nothing of its writes left.
    bool writes = true;
    bool rolls_back = true;
    // Its walk goes through choice points of its own (a binding, `actionAny`, or an action that
    // holds one); an action that does not walks as it runs, then the rest where true, and a
    // conjunction runs it so.
    bool walks = false;
    // Its lead holds though it writes where the lead's value is the literal (an `or` of actions
    // each led by one value, whose lead is that value's membership in their literals): a
    // conjunction it starts is led by it too.
    bool leads_writing = false;
    // Where it is `x' = x` of variable `keeps` read from the state with nothing to check (true,
    // and a write only where `x` was assigned before in the evaluation); else `UINT32_MAX`.
    std::uint32_t keeps = UINT32_MAX;
    // Where it is such keeps of variables all among the first 64 (one, or several side by side):
    // their flags. Where none of them is assigned yet it is true with only these flags set
    // (`Journal::assign_unassigned`), which a conjunction does in line; else 0.
    std::uint64_t keep_flags = 0;
    // It is stores side by side made one (`fuse_stores`).
    bool fused_stores = false;
    // Its lead is all of it: where the lead is known to hold it is true with nothing written
    // (`run_led`), so a conjunction it starts goes on past it.
    bool lead_whole = false;
    virtual ~Act() = default;
    virtual Answer run(Ctx& c) const = 0;
    virtual Flow walk(Ctx& c, const Cont& k) const = 0;
    // The same where its `lead` is known to hold (the caller read the guard's value and found the
    // literal): the guard is not evaluated again.
    virtual Answer run_led(Ctx& c) const { return run(c); }
    virtual Flow walk_led(Ctx& c, const Cont& k) const { return walk(c, k); }
    // Where `tells_none`: true where it is false in this state with nothing written and no choice
    // point it asks left behind once the choice before it advances (a binding whose every
    // candidate fails its body's lead); false where it may hold or cannot tell at once.
    bool tells_none = false;
    virtual bool none(Ctx&) const { return false; }
    // Where `tells_none`, for a caller that would ask `none` first: `walk` (`run`), or where
    // `none` holds nothing at all, `told` set and false answered.
    virtual Flow walk_unless_none(Ctx& c, const Cont& k, bool& told) const {
        if (none(c)) {
            told = true;
            return Flow::False;
        }
        return walk(c, k);
    }
    virtual Answer run_unless_none(Ctx& c, bool& told) const {
        if (none(c)) {
            told = true;
            return Answer::False;
        }
        return run(c);
    }
    // Where it is a guard (a value where an action is wanted), its Boolean.
    virtual const Operand* guard_value() const { return nullptr; }
    // Where it is a conjunction that starts with no keeps: its conjuncts, for a caller that
    // answers the first ones itself (then `walk_past`, `run_past`); else null.
    virtual const std::vector<std::unique_ptr<const Act>>* conjuncts() const { return nullptr; }
    // The conjuncts from `from` on, those before it known to hold with nothing written; asked
    // only of an action that told its `conjuncts`.
    virtual Flow walk_past(Ctx& c, const Cont& k, std::size_t) const { return walk_led(c, k); }
    virtual Answer run_past(Ctx& c, std::size_t) const { return run_led(c); }
    // Where it is `actionAll` with no keeps flagged in line first: the conjuncts a walk of it
    // runs, where none of them walks (`InLine`), so that a caller may run them itself, then its
    // continuation, as the walk would (rolled back where one is false); else none (`at` null).
    struct InLine {
        const std::unique_ptr<const Act>* at = nullptr;
        std::uint32_t count = 0; // run in order
        // Where the last part (`at[count]`) is keeps flagged in line (`keep_flags`): their flags,
        // set where none is assigned yet, else that part runs.
        bool tailed = false;
        std::uint64_t tail = 0;
        // Where a `let` scopes them: its name's flag, emptied first (else `kNoScope`).
        static constexpr std::uint32_t kNoScope = UINT32_MAX;
        std::uint32_t scope = kNoScope;
    };
    // Those of `walk` (from the first), `walk_led` (past a lead that is all of its conjunct) and
    // `walk_past` from the third: set once the conjunction's parts are (they never change: a
    // part turned in its slot walks as it did), so that a loop reads them with no call.
    struct InLines {
        InLine walk, led, past;
    };
    const InLines* in_lines = nullptr;
    [[gnu::always_inline]] InLine walked_in_line(bool led) const {
        if (in_lines == nullptr) return InLine{};
        return led ? in_lines->led : in_lines->walk;
    }
    [[gnu::always_inline]] InLine past_in_line() const { return in_lines == nullptr ? InLine{} : in_lines->past; }
    // The slots by which it holds its actions (parts, a body, alternatives), for the pass over
    // the compiled tree that tells each node where it is held (`placed`); by default `held`'s.
    virtual void holds(std::vector<std::unique_ptr<const Act>*>& out) const {
        if (held != nullptr)
            for (const std::unique_ptr<const Act>& a : *held)
                out.push_back(const_cast<std::unique_ptr<const Act>*>(&a));
    }
    // Told by that pass the slot its parent holds it by (`home`) and where a node that asks to
    // be replaced says so (`turns`).
    virtual void placed(std::unique_ptr<const Act>* /*home*/, Turns* /*turns*/) const {}
    // What replaces it once it asked, its parts moved there (it is destroyed then).
    virtual std::unique_ptr<const Act> turned() const { return nullptr; }
    // Told, after nodes were replaced so, that one it holds may be another: what it took from
    // them when made (`in_lines`) taken again.
    virtual void held_turned() const {}
    // Where `tells_again`: true where its walk led (`walk_led`) from here, with nothing written
    // before it and the search's emit as its rest (`Journal::stutters_done`, no recorded point
    // after the caller's), would answer `Next` for the state again with nothing written, asked or
    // left behind, so that a binding passes the candidate over without the walk; false where it
    // would not or cannot tell at once.
    bool tells_again = false;
    virtual bool again(Ctx&) const { return false; }
    // A part of such a conjunction (`tells_again` set on it too): true where it would be true
    // here with nothing written but its variables' flags, which it adds to `flags`; false where
    // it would not or cannot tell.
    virtual bool holds_again(Ctx&, std::uint64_t& /*flags*/) const { return false; }
    // `again` and the walk together, where `tells_again`: `Next` where `again` is true, else the
    // walk led from here, carried on from what the test found where it can be.
    virtual Flow walk_again(Ctx& c, const Cont& k) const { return again(c) ? Flow::Next : walk_led(c, k); }
    // A part's (`holds_again`'s) test carried on: `Told` where it holds with the keeps' flags
    // (`keeps`) and its own none assigned and then all of `everyone`, nothing done; `Written`
    // where its words differ, the flags set and the words written as its run after the keeps
    // would; `Neither` with nothing done.
    enum class Again : std::uint8_t { Neither, Told, Written };
    virtual Again stores_again(Ctx&, std::uint64_t /*keeps*/, std::uint64_t /*everyone*/) const {
        return Again::Neither;
    }
    // The actions held by a node of lambdas (`make_act`), for `holds`; else null.
    const std::vector<std::unique_ptr<const Act>>* held = nullptr;
    // Where it is `actionAny`: its flag that its False ends the step's evaluation, set where it
    // is the step's top (a last alternative told false then leaves no point); else null.
    bool* ends_step = nullptr;
};

// The slots of a code's nodes that asked to be replaced (`Act::turned`), which the step's top
// empties, with no walk under way, by putting each node's `turned` in its slot; `settled` where
// the step's top has nothing to do but walk (the code is resumable and nothing is due), so
// that asking is one test it already makes.
struct Turns {
    std::vector<std::unique_ptr<const Act>*> due;
    bool settled = false;
};
using ActRef = std::unique_ptr<const Act>;

// A node of kind `N` owned through its base: the shared pointer's control block is the one for
// `Code*`, compiled once, where `make_shared<N>` compiled a block, its allocator and its casts for
// every kind of node, and every lambda made into a node is a kind of its own.
template <typename N, typename... A> std::shared_ptr<Code> new_code(A&&... args) {
    return std::shared_ptr<Code>(static_cast<Code*>(new N(std::forward<A>(args)...)));
}

// The same for a node whose members are filled in after it is made: `node` is the new node,
// `code` owns it.
template <typename N> struct NewNode {
    N* node;
    std::shared_ptr<Code> code;
};
template <typename N, typename... A> NewNode<N> new_node(A&&... args) {
    N* n = new N(std::forward<A>(args)...);
    return {n, std::shared_ptr<Code>(static_cast<Code*>(n))};
}

// A value node of a lambda `f(Ctx&, Word* out) -> bool`. A one-word value's word is `f`'s on a
// word of its own, not a second call through `eval`.
template <typename F> std::shared_ptr<const Code> make_code(ShapeRef shape, ir::IrId site, F f) {
    struct Fn final : Code {
        F f;
        explicit Fn(F g) : f(std::move(g)) {}
        bool eval(Ctx& c, Word* out) const override { return f(c, out); }
        Got word(Ctx& c) const override {
            Word w = 0;
            if (!f(c, &w)) return {};
            return {w, true};
        }
    };
    auto code = new_code<Fn>(std::move(f));
    code->shape = std::move(shape);
    code->site = site;
    return code;
}

// A value node of a lambda `f(Ctx&, Word* out) -> bool` whose value is more than one word
// (but for rare shapes of words that hold nothing): `word`, asked only of one-word values, goes
// through `eval`, so that `f` is not compiled a second time into a word it would write past.
template <typename F> std::shared_ptr<const Code> make_words(ShapeRef shape, ir::IrId site, F f) {
    struct Fn final : Code {
        F f;
        explicit Fn(F g) : f(std::move(g)) {}
        bool eval(Ctx& c, Word* out) const override { return f(c, out); }
    };
    auto code = new_code<Fn>(std::move(f));
    code->shape = std::move(shape);
    code->site = site;
    return code;
}

// A one-word value node of a lambda `f(Ctx&) -> Got`: its word in registers, written to the
// frame only where a reader wants its words there.
template <typename F> std::shared_ptr<const Code> make_scalar(ShapeRef shape, ir::IrId site, F f) {
    struct Fn final : Code {
        F f;
        explicit Fn(F g) : f(std::move(g)) {}
        bool eval(Ctx& c, Word* out) const override {
            const Got g = f(c);
            *out = g.w;
            return g.ok;
        }
        Got word(Ctx& c) const override { return f(c); }
    };
    auto code = new_code<Fn>(std::move(f));
    code->shape = std::move(shape);
    code->site = site;
    return code;
}

// A Boolean node of `test` (`f(Ctx&) -> Got`) that tells loops the `SlotTest` it is.
template <typename G> std::shared_ptr<const Code> tested(G test, SlotTest t, ir::IrId where) {
    struct Tested final : Code {
        G g;
        SlotTest t;
        Tested(G a, SlotTest b) : g(std::move(a)), t(std::move(b)) {}
        bool eval(Ctx& c, Word* out) const override {
            const Got r = g(c);
            *out = r.w;
            return r.ok;
        }
        Got word(Ctx& c) const override { return g(c); }
        const SlotTest* slot_test() const override { return &t; }
    };
    auto code = new_code<Tested>(std::move(test), std::move(t));
    code->shape = bool_shape();
    code->site = where;
    return code;
}

// A Boolean node of `test` (`f(Ctx&) -> Got`) that tells bindings the `KeyMembership` it is.
template <typename G> std::shared_ptr<const Code> key_member(G test, KeyMembership m, ir::IrId where) {
    struct Member final : Code {
        G g;
        KeyMembership m;
        Member(G a, KeyMembership b) : g(std::move(a)), m(b) {}
        bool eval(Ctx& c, Word* out) const override {
            const Got r = g(c);
            *out = r.w;
            return r.ok;
        }
        Got word(Ctx& c) const override { return g(c); }
        const KeyMembership* key_membership() const override { return &m; }
    };
    auto code = new_code<Member>(std::move(test), m);
    code->shape = bool_shape();
    code->site = where;
    return code;
}

// The first item of the list a view's lambda `f` finds `add` words in (`Code::headed`).
template <typename F> struct HeadOfView {
    F f;
    std::uint32_t add;
    ir::IrId site;
    [[gnu::always_inline]] const Word* operator()(Ctx& c) const {
        const Word* w = f(c);
        if (w == nullptr) return nullptr;
        const Word* l = w + add;
        if (l[0] == 0) [[unlikely]] {
            leave(c, LeaveWhy::Error, site);
            return nullptr;
        }
        return l + 1;
    }
};
template <typename F> inline constexpr bool kHeadOfView = false;
template <typename F> inline constexpr bool kHeadOfView<HeadOfView<F>> = true;

// A value node of a lambda `f(Ctx&) -> const Word*` that finds its words in place (null when it
// left); evaluated, it copies them.
template <typename F> std::shared_ptr<const Code> make_view(ShapeRef shape, ir::IrId site, F f) {
    struct Fn final : Code {
        F f;
        std::uint32_t words;
        std::uint32_t add;            // the part's first word, in what `f` finds
        std::optional<SlotTest> read; // `slot_read`'s, where `f` tells one and the part is a word
        Fn(F g, std::uint32_t n, std::uint32_t a) : f(std::move(g)), words(n), add(a) {
            if constexpr (requires { f.slot_test(); })
                if (n == 1)
                    if (std::optional<SlotTest> t = f.slot_test()) {
                        t->add = a;
                        t->place();
                        read = std::move(*t);
                    }
        }
        const SlotTest* slot_read() const override { return read ? &*read : nullptr; }
        [[gnu::always_inline]] const Word* at(Ctx& c) const {
            const Word* w = f(c);
            return w == nullptr ? nullptr : w + add;
        }
        bool eval(Ctx& c, Word* out) const override {
            const Word* w = at(c);
            if (w == nullptr) return false;
            copy_words(out, w, words);
            return true;
        }
        const Word* view(Ctx& c) const override { return at(c); }
        Got word(Ctx& c) const override {
            const Word* w = at(c);
            if (w == nullptr) return {};
            return {*w, true};
        }
        std::shared_ptr<const Code> narrowed(ShapeRef part, std::uint32_t from, ir::IrId where) const override {
            auto n = new_code<Fn>(f, part->words, add + from);
            n->shape = std::move(part);
            n->site = where;
            n->views = true;
            return n;
        }
        std::shared_ptr<const Code> headed(ShapeRef item, ir::IrId where) const override {
            // One level: the head of a head's view is found through its node.
            if constexpr (kHeadOfView<F>) {
                return nullptr;
            } else {
                if (shape->kind != Sk::List) return nullptr;
                return make_view(std::move(item), where, HeadOfView<F>{f, add, where});
            }
        }
        std::shared_ptr<const Code> equal_to(Word literal, bool equal, ir::IrId where) const override {
            if (words != 1) return nullptr;
            auto test = [f = f, add = add, literal, equal](Ctx& c) {
                const Word* w = f(c);
                if (w == nullptr) return Got{};
                return Got{(w[add] == literal) == equal, true};
            };
            // A map's slot by a key in the frame (`F::slot_test`): the test told to loops.
            if constexpr (requires { f.slot_test(); })
                if (std::optional<SlotTest> t = f.slot_test()) {
                    t->add = add;
                    t->literal = literal;
                    t->equal = equal;
                    t->place();
                    return tested(std::move(test), std::move(*t), where);
                }
            return make_scalar(bool_shape(), where, std::move(test));
        }
        std::shared_ptr<const Code> member_of(std::shared_ptr<const WordSet> set, ir::IrId where) const override {
            if (words != 1) return nullptr;
            auto test = [f = f, add = add, set](Ctx& c) {
                const Word* w = f(c);
                if (w == nullptr) return Got{};
                return Got{set->has(w[add]), true};
            };
            if constexpr (requires { f.slot_test(); })
                if (std::optional<SlotTest> t = f.slot_test()) {
                    t->add = add;
                    t->set = std::move(set);
                    t->place();
                    return tested(std::move(test), std::move(*t), where);
                }
            return make_scalar(bool_shape(), where, std::move(test));
        }
    };
    auto code = new_code<Fn>(std::move(f), shape->words, 0);
    code->shape = std::move(shape);
    code->site = site;
    code->views = true;
    return code;
}

// An action node of two lambdas: `run(Ctx&) -> Answer` and `walk(Ctx&, const Cont&) -> Flow`.
template <typename R, typename W>
ActRef make_act(ir::IrId site, bool writes, bool rolls_back, bool walks, R run, W walk,
                std::shared_ptr<const Lead> lead = nullptr) {
    struct Fn final : Act {
        R r;
        W w;
        Fn(R a, W b) : r(std::move(a)), w(std::move(b)) {}
        Answer run(Ctx& c) const override { return r(c); }
        Flow walk(Ctx& c, const Cont& k) const override { return w(c, k); }
    };
    auto act = std::make_unique<Fn>(std::move(run), std::move(walk));
    act->site = site;
    act->lead = std::move(lead);
    act->writes = writes;
    act->rolls_back = rolls_back;
    act->walks = walks;
    return act;
}

// An action without choices of its own: its walk is its evaluation, then the rest where true.
template <typename R>
ActRef make_leaf(ir::IrId site, bool writes, bool rolls_back, R run, std::shared_ptr<const Lead> lead = nullptr,
                 std::uint32_t keeps = UINT32_MAX, std::uint64_t keep_flags = 0) {
    struct Fn final : Act {
        R r;
        explicit Fn(R a) : r(std::move(a)) {}
        Answer run(Ctx& c) const override { return r(c); }
        Flow walk(Ctx& c, const Cont& k) const override { return walk_answer(r(c), c, k); }
    };
    auto act = std::make_unique<Fn>(std::move(run));
    act->site = site;
    act->lead = std::move(lead);
    act->writes = writes;
    act->rolls_back = rolls_back;
    act->keeps = keeps;
    act->keep_flags = keeps < 64 ? std::uint64_t{1} << keeps : keep_flags;
    return act;
}

// A shape whose words can hold the values of both (lists of the larger capacity, masks of the
// more bits), or null where there is none; and the rewriting of words into it, false where a
// list or a mask does not fit.
ShapeRef widest(const ShapeRef& a, const ShapeRef& b);
ShapeRef map_shape(std::uint32_t capacity, ElementListRef list, ShapeRef value);
bool convert(const Shape& from, const Word* src, const Shape& to, Word* dst);

// Whether the shape holds a general word somewhere (such words are owned by the state they are
// read from, so they are copied only from there).
bool has_general(const Shape& s);

} // namespace tavix::engine::slots::detail
