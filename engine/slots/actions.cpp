// Actions: `assign` writes the successor's words through the journal (a value the target node
// cannot hold leaves as a misfit), `actionAll` rolls every write of the conjunction back when a
// conjunct is false, `ite` of actions takes one branch, `or` and `and` of actions go in order
// and roll nothing back (as their general closures do).
#include "engine/slots/compiler.hpp"

#include "engine/slots/codec.hpp"

#include <algorithm>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

namespace tavix::engine::slots::detail {

namespace {

// How a value of shape `from` goes into the words of node `to`, checked when the assignment is
// compiled; at run time only capacities, element lists, tags and what elements hold are checked.
// A general node takes any value there is a value of (written as that value); a node no value
// has reached takes none (a misfit at run time widens it).
bool storable(const Layout& layout, const Shape& from, NodeId to) {
    const Node& node = layout.node(to);
    if (from.kind == Sk::Range) return false;
    // A general word's value goes anywhere it fits (encoded when written).
    if (node.kind == NodeKind::Unseen || from.kind == Sk::Unseen || from.kind == Sk::General) return true;
    if (node.kind == NodeKind::General) return valuable(from);
    switch (from.kind) {
    case Sk::Int:
        return node.kind == NodeKind::Int;
    case Sk::Bool:
        return node.kind == NodeKind::Bool;
    case Sk::Text:
        return node.kind == NodeKind::Text;
    case Sk::Element:
        // Its value, encoded into the node when written.
        return true;
    case Sk::Record:
        if (node.kind != NodeKind::Record || node.fields != from.fields) return false;
        break;
    case Sk::Tuple:
        if (node.kind != NodeKind::Tuple || node.children.size() != from.children.size()) return false;
        break;
    case Sk::Variant:
        if (node.kind != NodeKind::Variant) return false;
        // A tag the node has not held misfits when written; the others' payloads must fit.
        for (std::size_t i = 0; i < from.fields.size(); ++i) {
            const std::uint32_t j = node.tag_index(from.fields[i]);
            if (j != Node::kNoTag && !storable(layout, *from.children[i], node.children[j])) return false;
        }
        return true;
    case Sk::List:
        if (node.kind != NodeKind::List) return false;
        // An empty list's items have no shape: it fits any list.
        if (from.capacity == 0) return true;
        break;
    case Sk::Set:
        return node.kind == NodeKind::Set;
    case Sk::Map:
        if (node.kind != NodeKind::Map || node.list != from.list) return false;
        break;
    case Sk::Range:
    case Sk::General:
    case Sk::Unseen:
        return false;
    }
    for (std::size_t i = 0; i < from.children.size(); ++i) {
        const NodeId child = from.kind == Sk::Map || from.kind == Sk::List ? node.children[0] : node.children[i];
        if (!storable(layout, *from.children[i], child)) return false;
    }
    return true;
}

// Whether a value of shape `from` goes into node `to` word for word, with nothing to check: the
// same scalars, records and tuples of them, a mask over the node's own list and capacity, and
// lists, maps and variants of the node's own capacity, key list and tags over such parts (their
// words past a list's length, of a map's absent keys and of a variant's other tags are the empty
// words in every value, as in a state).
bool plain_store(const Layout& layout, const Shape& from, NodeId to) {
    const Node& node = layout.node(to);
    switch (from.kind) {
    case Sk::Int:
        return node.kind == NodeKind::Int;
    case Sk::Bool:
        return node.kind == NodeKind::Bool;
    case Sk::Text:
        return node.kind == NodeKind::Text;
    case Sk::Set:
        return node.kind == NodeKind::Set && from.list == node.list && from.words == node.capacity / 64;
    case Sk::Record:
        if (node.kind != NodeKind::Record || node.fields != from.fields) return false;
        break;
    case Sk::Tuple:
        if (node.kind != NodeKind::Tuple || node.children.size() != from.children.size()) return false;
        break;
    case Sk::Variant:
        if (node.kind != NodeKind::Variant || node.fields != from.fields) return false;
        break;
    case Sk::List:
        if (node.kind != NodeKind::List || node.capacity != from.capacity || from.children.size() != 1) return false;
        break;
    case Sk::Map:
        if (node.kind != NodeKind::Map || node.list != from.list || node.capacity != from.capacity ||
            from.children.size() != 1)
            return false;
        break;
    default:
        return false;
    }
    if (from.children.size() != node.children.size()) return false;
    for (std::size_t i = 0; i < from.children.size(); ++i)
        if (from.offsets[i] != node.offsets[i] || !plain_store(layout, *from.children[i], node.children[i]))
            return false;
    return from.words == node.words;
}

struct Store {
    Ctx& c;
    std::uint32_t variable;
    IrId site;
    // Where an element's value is encoded before its words are written (the code's own).
    std::optional<SlotState>* scratch;

    bool misfit(NodeId node, MisfitWhy why, std::uint32_t needed) {
        c.frame->leave = Leave{LeaveWhy::Misfit, site, Misfit{variable, node, why, needed}};
        return false;
    }
    [[gnu::always_inline]] void put(std::uint32_t at, Word w) { c.frame->journal->write(*c.frame->next, at, w); }
    // A list's `length` items of `words` words each, from `items` word for word (items the node
    // holds so, `plain_store`), at `at` after its length word, then the empty words of the rest
    // of its `capacity` items.
    [[gnu::always_inline]] void plain_items(const Word* items, Word length, std::uint32_t words, std::uint32_t capacity,
                                            std::uint32_t at) {
        Journal& j = *c.frame->journal;
        SlotState& next = *c.frame->next;
        const std::uint32_t used = static_cast<std::uint32_t>(length) * words;
        j.write_words(next, at, items, used);
        j.clear_words(next, at + used, capacity * words - used);
    }
    // A list of items node `to` holds word for word (of any capacity) at `at`: its length checked
    // against the node's capacity, its items, then the empty words of the rest.
    [[gnu::noinline]] bool plain_list(const Word* src, NodeId to, std::uint32_t at) {
        const Node& list = c.layout->node(to);
        const Word length = src[0];
        if (length > list.capacity) [[unlikely]]
            return misfit(to, MisfitWhy::Capacity, static_cast<std::uint32_t>(length));
        put(at, length);
        plain_items(src + 1, length, c.layout->node(list.children[0]).words, list.capacity, at + 1);
        return true;
    }
    // The empty words of `words` words from `at` (a general word's is the integer 0).
    void empty(std::uint32_t at, std::uint32_t words) {
        const Layout& layout = *c.layout;
        if (layout.general_words().empty()) {
            for (std::uint32_t i = at; i < at + words; ++i) put(i, 0);
            return;
        }
        for (std::uint32_t i = at; i < at + words; ++i) {
            if (layout.general_index(i) != Layout::kNotGeneral)
                c.frame->journal->write_general(*c.frame->next, i, Value());
            else
                put(i, 0);
        }
    }

    // An element into an integer or text node (`kind`, of node `to`), as its word where its value
    // is of that kind; else as `store` writes an element (which names the misfit).
    [[gnu::always_inline]] bool element_word(Word id, NodeKind kind, NodeId to, std::uint32_t at) {
        ElementTable& elements = c.layout->elements();
        if (kind == NodeKind::Int) {
            const Value& v = elements.value(static_cast<std::uint32_t>(id));
            if (v.is(runtime::Kind::Int)) [[likely]] {
                put(at, static_cast<Word>(v.int_value()));
                return true;
            }
        } else if (const std::optional<std::uint32_t> text =
                       elements.text_of(static_cast<std::uint32_t>(id), c.layout->texts())) {
            put(at, *text);
            return true;
        }
        return element_other(id, to, at);
    }
    [[gnu::noinline]] bool element_other(Word id, NodeId to, std::uint32_t at) {
        return store(*element_shape(), &id, to, at);
    }
    // An element's value into node `to` at word `at`: encoded as a state's, then its words written.
    bool element(Word id, NodeId to, std::uint32_t at) {
        ElementTable& elements = c.layout->elements();
        const Value& v = elements.value(static_cast<std::uint32_t>(id));
        // A text or a Boolean into a node of its kind: its one word, with no encoding.
        const NodeKind kind = c.layout->node(to).kind;
        if (kind == NodeKind::Text)
            if (const std::optional<std::uint32_t> text =
                    elements.text_of(static_cast<std::uint32_t>(id), c.layout->texts())) {
                put(at, *text);
                return true;
            }
        if (kind == NodeKind::Bool && v.is(runtime::Kind::Bool)) {
            put(at, v.bool_value() ? 1 : 0);
            return true;
        }
        return encoded(v, to, at);
    }
    bool encoded(const Value& v, NodeId to, std::uint32_t at) {
        const Layout& layout = *c.layout;
        if (!*scratch || &(*scratch)->layout() != &layout) scratch->emplace(c.frame->next->layout_ref());
        SlotState& tmp = **scratch;
        if (std::optional<Misfit> m = encode_node(tmp, variable, to, at, v)) {
            c.frame->leave = Leave{LeaveWhy::Misfit, site, *m};
            return false;
        }
        for (std::uint32_t i = at; i < at + layout.node(to).words; ++i) {
            if (layout.general_index(i) != Layout::kNotGeneral)
                c.frame->journal->write_general(*c.frame->next, i, tmp.general(i));
            else
                put(i, tmp.words()[i]);
        }
        return true;
    }

    // Writes the value of shape `from` at `src` into node `to` at word `at` of the successor.
    bool store(const Shape& from, const Word* src, NodeId to, std::uint32_t at) {
        const Layout& layout = *c.layout;
        const Node& node = layout.node(to);
        if (node.kind == NodeKind::Unseen) return misfit(to, MisfitWhy::Kind, 0);
        if (from.kind == Sk::General) {
            // The word of a value the state read or the element table holds.
            Value v = Value::shared_from_word(*src);
            if (node.kind != NodeKind::General) return encoded(v, to, at);
            c.frame->journal->write_general(*c.frame->next, at, std::move(v));
            return true;
        }
        if (node.kind == NodeKind::General) {
            c.frame->journal->write_general(*c.frame->next, at, value_of(layout, from, src));
            return true;
        }
        switch (from.kind) {
        case Sk::Int:
        case Sk::Bool:
        case Sk::Text:
            put(at, *src);
            return true;
        case Sk::Element: {
            if (node.kind != NodeKind::Int) return element(*src, to, at);
            const runtime::Value& e = layout.elements().value(static_cast<std::uint32_t>(*src));
            if (!e.is(runtime::Kind::Int)) return misfit(to, MisfitWhy::Kind, 0);
            put(at, static_cast<Word>(e.int_value()));
            return true;
        }
        case Sk::Variant: {
            const Word tag = src[0];
            const std::uint32_t i = from.tag_index(tag);
            const std::uint32_t j = node.tag_index(tag);
            if (i == Node::kNoTag) return false;
            if (j == Node::kNoTag) return misfit(to, MisfitWhy::Shape, 0);
            put(at, tag);
            for (std::uint32_t k = 0; k < node.children.size(); ++k) {
                if (k == j) {
                    if (!store(*from.children[i], src + from.offsets[i], node.children[j], at + node.offsets[j]))
                        return false;
                } else {
                    empty(at + node.offsets[k], layout.node(node.children[k]).words);
                }
            }
            return true;
        }
        case Sk::Record:
        case Sk::Tuple: {
            std::uint32_t into = at;
            for (std::size_t i = 0; i < from.children.size(); ++i) {
                if (!store(*from.children[i], src + from.offsets[i], node.children[i], into)) return false;
                into += layout.node(node.children[i]).words;
            }
            return true;
        }
        case Sk::List: {
            const Word length = src[0];
            if (length > node.capacity) return misfit(to, MisfitWhy::Capacity, static_cast<std::uint32_t>(length));
            put(at, length);
            const Shape& item = *from.children[0];
            const std::uint32_t words = layout.node(node.children[0]).words;
            if (item.words == words && layout.general_words().empty() && plain_store(layout, item, node.children[0])) {
                // Items word for word (integers, texts, records of them), then empty words.
                plain_items(src + from.offsets[0], length, words, node.capacity, at + 1);
                return true;
            }
            for (std::uint32_t i = 0; i < node.capacity; ++i) {
                const std::uint32_t into = at + 1 + i * words;
                if (i < length) {
                    if (!store(item, src + from.offsets[0] + i * item.words, node.children[0], into)) return false;
                } else {
                    empty(into, words);
                }
            }
            return true;
        }
        case Sk::Set: {
            const std::uint32_t words = node.capacity / 64;
            for (std::uint32_t w = 0; w < from.words; ++w) {
                Word bits = src[w];
                if (w >= words && bits != 0) {
                    const std::uint32_t id = w * 64 + static_cast<std::uint32_t>(std::countr_zero(bits));
                    return misfit(to, MisfitWhy::Capacity, (id / 64 + 1) * 64);
                }
                if (from.list != node.list)
                    for (; bits != 0; bits &= bits - 1) {
                        const std::uint32_t id = w * 64 + static_cast<std::uint32_t>(std::countr_zero(bits));
                        if (!node.list->position(id)) return misfit(to, MisfitWhy::NewElement, 0);
                    }
            }
            for (std::uint32_t w = 0; w < words; ++w) put(at + w, w < from.words ? src[w] : 0);
            return true;
        }
        case Sk::Map: {
            const std::uint32_t presence = (node.capacity + 63) / 64;
            // The slots are the list's positions in both; a key past the node's slots does not fit.
            for (std::uint32_t j = node.capacity; j < from.capacity; ++j)
                if (((src[j / 64] >> (j % 64)) & 1) != 0) return misfit(to, MisfitWhy::Capacity, j + 1);
            for (std::uint32_t w = 0; w < presence; ++w) {
                Word bits = 0;
                for (std::uint32_t j = w * 64; j < std::min(node.capacity, (w + 1) * 64); ++j)
                    if (j < from.capacity && ((src[j / 64] >> (j % 64)) & 1) != 0) bits |= Word{1} << (j % 64);
                put(at + w, bits);
            }
            const Shape& value = *from.children[0];
            const std::uint32_t words = layout.node(node.children[0]).words;
            for (std::uint32_t j = 0; j < node.capacity; ++j) {
                const std::uint32_t into = at + presence + j * words;
                if (j < from.capacity && ((src[j / 64] >> (j % 64)) & 1) != 0) {
                    if (!store(value, src + from.offsets[0] + j * value.words, node.children[0], into)) return false;
                } else {
                    empty(into, words);
                }
            }
            return true;
        }
        case Sk::Range:
        case Sk::General:
        case Sk::Unseen:
            break;
        }
        return false;
    }
};

// `ElementList::position_of`'s mark of an id the list does not hold.
constexpr std::uint32_t kNoListPosition = UINT32_MAX;

// A store planned when compiled for a value whose words the node holds word for word except
// its sets' masks (a mask made over another list, or wider than the node's): runs of words
// copied, and each such mask checked as `Store` checks it, against the node's list as it is when
// stored (a list grows without the code being made again), then written to the node's width.
struct StorePiece {
    std::uint32_t src = 0;             // the value's word
    std::uint32_t dst = 0;             // the node's word, from the stored value's first
    std::uint32_t words = 0;           // a copy's words; a mask's words in the value
    std::uint32_t node_words = 0;      // a mask's words in the node (0: a copy)
    NodeId node = kNoNode;             // a mask's node
    const ElementList* list = nullptr; // a mask's node's list, where the mask's list is another
};

// Appends the pieces storing a value of shape `from` at word `src` into node `to` at `dst`;
// false where a part needs the general store (a variant, a list, a map, a general word, a kind
// the node does not hold).
bool plan_checked_store(const Layout& layout, const Shape& from, NodeId to, std::uint32_t src, std::uint32_t dst,
                        std::vector<StorePiece>& out) {
    const Node& node = layout.node(to);
    const auto copy = [&](std::uint32_t words) {
        if (!out.empty() && out.back().node_words == 0 && out.back().src + out.back().words == src &&
            out.back().dst + out.back().words == dst)
            out.back().words += words;
        else
            out.push_back(StorePiece{src, dst, words, 0, kNoNode, nullptr});
        return true;
    };
    if (from.kind == Sk::Set) {
        if (node.kind != NodeKind::Set || node.capacity % 64 != 0) return false;
        if (plain_store(layout, from, to)) return copy(from.words);
        out.push_back(StorePiece{src, dst, from.words, node.capacity / 64, to,
                                 from.list == node.list ? nullptr : node.list.get()});
        return true;
    }
    if (from.kind == Sk::Record || from.kind == Sk::Tuple) {
        if (from.kind == Sk::Record ? node.kind != NodeKind::Record || node.fields != from.fields
                                    : node.kind != NodeKind::Tuple)
            return false;
        if (from.children.size() != node.children.size() || node.offsets.size() != node.children.size()) return false;
        for (std::size_t i = 0; i < from.children.size(); ++i)
            if (!plan_checked_store(layout, *from.children[i], node.children[i], src + from.offsets[i],
                                    dst + node.offsets[i], out))
                return false;
        return true;
    }
    if ((from.kind == Sk::Int || from.kind == Sk::Bool || from.kind == Sk::Text) && plain_store(layout, from, to))
        return copy(1);
    return false;
}

// The pieces for a value of shape `from` into node `to`, where some mask needs its check (else
// the plain store serves); nothing where the general store is needed.
std::optional<std::vector<StorePiece>> checked_store(const Layout& layout, const Shape& from, NodeId to) {
    if (!layout.general_words().empty()) return std::nullopt;
    std::vector<StorePiece> pieces;
    if (!plan_checked_store(layout, from, to, 0, 0, pieces)) return std::nullopt;
    return pieces;
}

// Runs the pieces for the value at `src` into the successor at `at`; false (the misfit named
// as `Store` names it, the first in the value's order) where a mask does not fit.
[[gnu::always_inline]] inline bool run_checked_store(Ctx& c, const std::vector<StorePiece>& pieces, const Word* src,
                                                     std::uint32_t at, std::uint32_t variable, IrId site) {
    Journal& j = *c.frame->journal;
    SlotState& next = *c.frame->next;
    for (const StorePiece& p : pieces) {
        const Word* from = src + p.src;
        if (p.node_words == 0) {
            j.write_words(next, at + p.dst, from, p.words);
            continue;
        }
        const std::vector<std::uint32_t>* held = p.list != nullptr ? &p.list->position_of : nullptr;
        for (std::uint32_t w = 0; w < p.words; ++w) {
            Word bits = from[w];
            if (bits == 0) continue;
            if (w >= p.node_words) [[unlikely]] {
                const std::uint32_t id = w * 64 + static_cast<std::uint32_t>(std::countr_zero(bits));
                c.frame->leave =
                    Leave{LeaveWhy::Misfit, site, Misfit{variable, p.node, MisfitWhy::Capacity, (id / 64 + 1) * 64}};
                return false;
            }
            if (held != nullptr)
                for (; bits != 0; bits &= bits - 1) {
                    const std::uint32_t id = w * 64 + static_cast<std::uint32_t>(std::countr_zero(bits));
                    if (id >= held->size() || (*held)[id] == kNoListPosition) [[unlikely]] {
                        c.frame->leave =
                            Leave{LeaveWhy::Misfit, site, Misfit{variable, p.node, MisfitWhy::NewElement, 0}};
                        return false;
                    }
                }
        }
        const std::uint32_t same = std::min(p.words, p.node_words);
        j.write_words(next, at + p.dst, from, same);
        if (p.node_words > same) j.clear_words(next, at + p.dst + same, p.node_words - same);
    }
    return true;
}

// A variable's words copied from the state read, its general words by value.
struct Copy {
    std::uint32_t from;
    std::uint32_t to;
    std::uint32_t words;
    std::vector<bool> general; // per word
};

// Where the rest `k` is the emit (`Cont::emits`), done with the state again (its journal's
// `stutters_done`): whether this successor is that state as the emit tells it (nothing written,
// each of `everyone` assigned, no recorded point left to replay), so that its answer, `Next`, is
// known without the call. A rest of anything else (a conjunct after, an alternative's
// bookkeeping) is called.
[[gnu::always_inline]] inline bool told_stutter(Ctx& c, const Cont& k, std::uint64_t everyone) {
    const Frame& f = *c.frame;
    const Journal& j = *f.journal;
    if (j.size() != 0 || !k.emits || !j.stutters_done()) return false;
    if ((j.assigned_words()[0] & everyone) != everyone || f.picker == nullptr) return false;
    return f.picker->position() >= f.picker->choice_count();
}

// A told conjunction's trial (one worker's program) over its first `kEnds` ends: how many it
// told, and at how many its lead's slot test (`guard`, where it has one) answers otherwise for
// the successor than for the state, which is then not the state again. Where it told none and
// that was so at each, it asks to be the conjunction without the tell (`Act::turned`), whose
// ends cost nothing: its slot is put in `Turns::due`, and the step's top replaces it there. (A
// guard on the slot the stores write another value into, `pc[p] = "a"` before `pc[p]' = "b"`,
// never lets it tell. A conjunction merely seen not to tell yet is kept: one that tells at half
// its ends over a search may tell at none of its first thousand, before the states it writes
// again are reached.)
struct ToldTrial {
    static constexpr std::uint32_t kEnds = 64;
    std::uint32_t ends = 0, told = 0, shown = 0;
    const SlotTest* guard = nullptr;
    std::unique_ptr<const Act>* home = nullptr;
    Turns* turns = nullptr;
};

[[gnu::noinline]] void tried(ToldTrial& t, Ctx& c, bool told) {
    t.told += told ? 1 : 0;
    Word was = 0, now = 0;
    if (const SlotTest* g = t.guard; g != nullptr && g->word_at(c.cur, c.loc[g->key], was) &&
                                     g->word_at(c.frame->next->data(), c.loc[g->key], now) &&
                                     g->holds(was) != g->holds(now))
        ++t.shown;
    if (++t.ends == ToldTrial::kEnds && t.told == 0 && t.shown == t.ends && t.home != nullptr && t.turns != nullptr) {
        t.turns->due.push_back(t.home);
        t.turns->settled = false;
    }
}

// The conjuncts from `i` on, for the cursor: each walked with the ones after it as its rest; a
// conjunct that is false itself makes the conjunction false (`failed`, and `Fail` up through the
// conjuncts before it, which do not retry for it).
// `led`: the first conjunct's lead is known to hold.
// `Tail`: the last conjunct is keeps whose flags are `tail` (`Act::keep_flags`): those are set in
// line where none of them is assigned yet, else it runs (a conjunction whose last conjunct is no
// such keeps is the other instance, which pays nothing for them).
// `Told`: no conjunct walks, and where they all hold with the state again as the successor
// (`told_stutter`, `everyone` the layout's variables), `Next` is answered for the caller's emit.
// `N`: where not 0, the conjuncts are `N` and none walks, so that the loop over them is laid out
// one call after another.
template <bool Tail, bool Told = false, std::size_t N = 0>
[[gnu::always_inline]] inline Flow conjoin(Ctx& c, const std::vector<ActRef>& parts, std::size_t i, const Cont& k,
                                           bool& failed, bool led = false, std::uint64_t tail = 0,
                                           std::uint64_t everyone = 0, ToldTrial* trial = nullptr) {
    // The conjuncts without choice points of their own walk as they run.
    const std::size_t n = (N != 0 ? N : parts.size()) - (Tail ? 1 : 0);
    const ActRef* part = parts.data();
    if (led && i == 0 && part[0]->lead_whole) i = 1;
    for (; i < n && (N != 0 || !part[i]->walks); ++i) {
        switch (led && i == 0 ? part[i]->run_led(c) : part[i]->run(c)) {
        case Answer::True:
            continue;
        case Answer::False:
            failed = true;
            return Flow::Fail;
        case Answer::Leave:
            return Flow::Leave;
        }
    }
    if (N != 0 || i == n) {
        if constexpr (Tail)
            if (!c.frame->journal->assign_unassigned(tail)) [[unlikely]] {
                // A variable of the keeps was assigned before them: their own run.
                switch (part[n]->run(c)) {
                case Answer::True:
                    break;
                case Answer::False:
                    failed = true;
                    return Flow::Fail;
                case Answer::Leave:
                    return Flow::Leave;
                }
            }
        if constexpr (Told) {
            const bool told = told_stutter(c, k, everyone);
            if (trial->ends < ToldTrial::kEnds) [[unlikely]]
                tried(*trial, c, told);
            if (told) return Flow::Next;
        }
        return k(c);
    }
    if constexpr (N == 0) {
        struct Rest {
            const std::vector<ActRef>* parts;
            std::size_t next;
            const Cont* k;
            bool* failed;
            std::uint64_t tail;
        };
        const Rest rest{&parts, i + 1, &k, &failed, tail};
        const Cont after{[](const void* self, Ctx& x) {
                             const Rest& r = *static_cast<const Rest*>(self);
                             return conjoin<Tail>(x, *r.parts, r.next, *r.k, *r.failed, false, r.tail);
                         },
                         &rest};
        const Flow f = parts[i]->walk(c, after);
        if (f == Flow::False) {
            failed = true;
            return Flow::Fail;
        }
        return f;
    } else {
        __builtin_unreachable();
    }
}

// `and` of actions: the same walk, nothing rolled back; `actionAll`, rolled back where false.
// `Head`, `Tail`: its first, its last part (of two or more) is keeps that tell their flags
// (`Act::keep_flags`, `head` and `tail`): set in line where none of them is assigned yet (nearly
// always), else that part runs. `Told`: no part walks, one is fused stores (`fuse_stores`), the
// last is keeps, and a successor that is the state again is told at the end (`conjoin`).
// `N`: where not 0, its parts are `N` (2 to 4) and none walks, run one call after another with
// no count read or kept, the common conjunction of stores and guards.
// `Last`: (no keeps first or last, `N` not 0) a false last part leaves nothing for the
// conjunction to roll back (it is `and`, or the parts before it write nothing and it rolls back
// its own): its run calls the last part as its own tail, that part's answer its own. (Its walk
// runs the parts and calls the rest as the others do: a last part that is a conjunction or a
// scope walks at more cost than it runs.)
template <bool Head, bool Tail, bool Told = false, std::size_t N = 0, bool Last = false> struct AllOf final : Act {
    std::vector<ActRef> parts;
    bool all = true;
    std::uint64_t head = 0, tail = 0;
    std::uint64_t everyone = 0; // `Told`: the layout's variables as flags
    mutable ToldTrial trial;    // `Told`'s
    // Where the parts start: past the first where it is keeps whose flags were set here.
    [[gnu::always_inline]] std::size_t first(Journal& journal) const {
        if constexpr (Head)
            if (journal.assign_unassigned(head)) [[likely]]
                return 1;
        return 0;
    }
    [[gnu::always_inline]] Answer go(Ctx& c, bool led) const {
        Journal& journal = *c.frame->journal;
        return go_from(c, led, journal, first(journal));
    }
    [[gnu::always_inline]] Answer go_from(Ctx& c, bool led, Journal& journal, std::size_t from) const {
        const Journal::Mark mark = journal.mark();
        const std::size_t n = N != 0 ? N : parts.size();
        const ActRef* part = parts.data();
        if (led && from == 0 && part[0]->lead_whole) from = 1;
#pragma GCC unroll 4
        for (std::size_t i = from; i < n; ++i) {
            if constexpr (Tail)
                if (i + 1 == n && journal.assign_unassigned(tail)) [[likely]]
                    break;
            if constexpr (Last)
                if (i + 1 == n) return part[i]->run(c);
            const Answer r = led && i == 0 ? part[i]->run_led(c) : part[i]->run(c);
            if (r == Answer::True) [[likely]]
                continue;
            if (r == Answer::False && all) journal.rollback(*c.frame->next, mark);
            return r;
        }
        return Answer::True;
    }
    [[gnu::always_inline]] Flow step(Ctx& c, const Cont& k, bool led) const {
        Journal& journal = *c.frame->journal;
        return step_from(c, k, led, journal, first(journal));
    }
    [[gnu::always_inline]] Flow step_from(Ctx& c, const Cont& k, bool led, Journal& journal, std::size_t from) const {
        const Journal::Mark mark = journal.mark();
        bool failed = false;
        const Flow f = conjoin<Tail, Told, N>(c, parts, from, k, failed, led, tail, everyone, &trial);
        if (failed && f == Flow::Fail) {
            if (all) journal.rollback(*c.frame->next, mark);
            return Flow::False;
        }
        return f;
    }
    Answer run(Ctx& c) const override {
        return go(c, false);
    }
    Flow walk(Ctx& c, const Cont& k) const override {
        return step(c, k, false);
    }
    // The lead is the first conjunct's (a guard, or a conjunction led by one).
    Answer run_led(Ctx& c) const override {
        return go(c, lead != nullptr);
    }
    Flow walk_led(Ctx& c, const Cont& k) const override {
        return step(c, k, lead != nullptr);
    }
    // Keeps first are flagged by `first`, which a caller starting past them would skip.
    const std::vector<ActRef>* conjuncts() const override {
        return Head ? nullptr : &parts;
    }
    Flow walk_past(Ctx& c, const Cont& k, std::size_t from) const override {
        return step_from(c, k, false, *c.frame->journal, from);
    }
    Answer run_past(Ctx& c, std::size_t from) const override {
        return go_from(c, false, *c.frame->journal, from);
    }
    // `Act::in_lines`'s, made by `tell_in_lines` once the parts are set.
    InLines lines;
    [[gnu::always_inline]] InLine lines_from(std::size_t from, bool led) const {
        if (!all) return {};
        // As `step`: a lead that is all of its conjunct is passed over where it is known.
        if (led && lead != nullptr) {
            if (!parts[0]->lead_whole) return {};
            from = 1;
        }
        const std::size_t n = parts.size() - (Tail ? 1 : 0);
        if (from > n) return {};
        for (std::size_t i = from; i < n; ++i)
            if (parts[i]->walks) return {};
        return InLine{parts.data() + from, static_cast<std::uint32_t>(n - from), Tail, Tail ? tail : 0};
    }
    void tell_in_lines() {
        in_lines = nullptr;
        if constexpr (!Head && !Told) {
            lines = InLines{lines_from(0, false), lines_from(0, true), lines_from(2, false)};
            in_lines = &lines;
        }
    }
    void holds(std::vector<ActRef*>& out) const override {
        for (const ActRef& p : parts) out.push_back(const_cast<ActRef*>(&p));
    }
    void placed(ActRef* home, Turns* turns) const override {
        if constexpr (Told) {
            trial.home = home;
            trial.turns = turns;
        }
    }
    // `Told`'s, where its parts from `walk_led`'s first on are keeps (`again_flags`, with the
    // first's and the last's) and one part of fused stores (`again_part`): where those write what
    // is held (`holds_again`), none of the variables is assigned yet, and then all are. It told
    // then, so its trial ends with it kept.
    const Act* again_part = nullptr;
    std::uint64_t again_flags = 0;
    bool again(Ctx& c) const override {
        if constexpr (Told) {
            std::uint64_t own = 0;
            if (!again_part->holds_again(c, own)) return false;
            const std::uint64_t assigned = c.frame->journal->assigned_words()[0];
            const std::uint64_t flags = again_flags | own;
            if ((own & again_flags) != 0 || (assigned & flags) != 0 || ((assigned | flags) & everyone) != everyone)
                return false;
            trial.ends = ToldTrial::kEnds;
            return true;
        } else {
            return false;
        }
    }
    // `again` carried on: where the stores differ, their words written with the keeps' flags
    // and the rest called, as the walk would, without finding them twice.
    Flow walk_again(Ctx& c, const Cont& k) const override {
        if constexpr (Told) {
            switch (again_part->stores_again(c, again_flags, everyone)) {
            case Again::Told:
                trial.ends = ToldTrial::kEnds;
                return Flow::Next;
            case Again::Written:
                if (trial.ends < ToldTrial::kEnds) [[unlikely]]
                    tried(trial, c, false);
                return k(c);
            case Again::Neither:
                break;
            }
        }
        return walk_led(c, k);
    }
    // `Told`'s: the same conjunction without the tell, its parts moved there.
    ActRef turned() const override {
        if constexpr (!Told) {
            return nullptr;
        } else {
            auto plain = std::make_unique<AllOf<Head, Tail, false, N>>();
            static_cast<Act&>(*plain) = static_cast<const Act&>(*this);
            plain->tells_again = false;
            plain->parts = std::move(const_cast<std::vector<ActRef>&>(parts));
            plain->all = all;
            plain->head = head;
            plain->tail = tail;
            plain->tell_in_lines();
            return plain;
        }
    }
};

// Conjuncts `x' = x` side by side as one: each variable not assigned yet only flagged, one
// assigned before copied by its own conjunct, in their order.
std::vector<ActRef> fuse_keeps(std::vector<ActRef> parts) {
    std::vector<ActRef> out;
    for (std::size_t i = 0; i < parts.size();) {
        std::size_t end = i;
        while (end < parts.size() && parts[end]->keeps != UINT32_MAX) ++end;
        if (end - i < 2) {
            out.push_back(std::move(parts[i]));
            ++i;
            continue;
        }
        struct Keeps {
            std::vector<std::uint32_t> vars;
            std::vector<ActRef> acts;
            std::uint64_t mask = 0; // the variables as flags, where all are among the first 64
        };
        auto keeps = std::make_shared<Keeps>();
        const IrId site = parts[i]->site;
        bool near = true;
        for (; i < end; ++i) {
            const std::uint32_t var = parts[i]->keeps;
            near = near && var < 64;
            if (near) keeps->mask |= std::uint64_t{1} << var;
            keeps->vars.push_back(var);
            keeps->acts.push_back(std::move(parts[i]));
        }
        if (!near) keeps->mask = 0;
        const std::uint64_t flags = keeps->mask;
        out.push_back(make_leaf(
            site, true, true,
            [keeps](Ctx& c) {
                Journal& j = *c.frame->journal;
                // None assigned before (nearly always): all flagged at once.
                if (keeps->mask != 0 && j.assign_unassigned(keeps->mask)) [[likely]]
                    return Answer::True;
                for (std::size_t k = 0; k < keeps->vars.size(); ++k) {
                    const std::uint32_t var = keeps->vars[k];
                    if (!j.is_assigned(var)) [[likely]] {
                        j.assigned(var);
                        continue;
                    }
                    const Answer r = keeps->acts[k]->run(c);
                    if (r != Answer::True) return r;
                }
                return Answer::True;
            },
            nullptr, UINT32_MAX, flags));
    }
    return out;
}

// Stores side by side each known by the frame words it reads (`StoreTarget`), as one: the
// words they write kept per those words, then written (a word held already is only compared),
// with no key's slot, element or part looked up again. From the first store whose variable was
// assigned before, or whose key a `set` finds absent, the stores run as written (they meet the
// general path or the error); so do all of them where the words could not be found.
class FusedStores {
public:
    static constexpr std::size_t kMost = 4;      // frame words read
    static constexpr std::size_t kEntries = 256; // a power of two
    using Key = std::array<Word, kMost>;

    FusedStores(std::vector<ActRef> stores, std::vector<std::uint32_t> reads)
        : stores_(std::move(stores)), reads_(std::move(reads)), n_(stores_.size()), entries_(kEntries),
          words_(kEntries * n_) {
        for (const ActRef& s : stores_) {
            const std::uint32_t var = s->target->var;
            vars_.push_back(var);
            must_hold_.push_back(s->target->must_hold);
            // Distinct variables among the first 64: their flags set at once.
            const std::uint64_t bit = var < 64 ? std::uint64_t{1} << var : 0;
            if (bit == 0 || (flags_ & bit) != 0) distinct_ = false;
            flags_ |= bit;
        }
        if (!distinct_) flags_ = 0;
        for (std::size_t i = 0; i < reads_.size(); ++i) at_[i] = reads_[i];
    }

    [[gnu::always_inline]] Answer run(Ctx& c) const {
        Key key{};
        const std::size_t reads = reads_.size();
        for (std::size_t i = 0; i < reads; ++i) key[i] = c.loc[reads_[i]];
        std::uint64_t h = 0x9e3779b97f4a7c15ULL;
        for (const Word x : key) h = (h ^ x) * 0xbf58476d1ce4e5b9ULL;
        const std::size_t index = static_cast<std::size_t>(h ^ (h >> 29)) & (kEntries - 1);
        Entry& e = entries_[index];
        if (e.state == State::None || !same(e.key, key)) [[unlikely]]
            fill(c, e, key, index);
        if (e.state != State::Found) [[unlikely]]
            return run_from(c, 0);
        Journal& j = *c.frame->journal;
        SlotState& next = *c.frame->next;
        const StoreTarget::Words* t = &words_[index * n_];
        if (distinct_) [[likely]] {
            // The common counts of stores with their loops laid out.
            switch (n_) {
            case 2:
                return write_distinct<2>(c, t);
            case 3:
                return write_distinct<3>(c, t);
            case 4:
                return write_distinct<4>(c, t);
            default:
                return write_distinct<0>(c, t);
            }
        }
        for (std::size_t i = 0; i < n_; ++i) {
            if (j.is_assigned(vars_[i])) [[unlikely]]
                return run_from(c, i);
            const Word held = next.words()[t[i].presence];
            if (must_hold_[i] && (held & t[i].bit) == 0) [[unlikely]]
                return run_from(c, i);
            j.assigned(vars_[i]);
            j.write(next, t[i].presence, held | t[i].bit);
            j.write(next, t[i].into, t[i].word);
        }
        return Answer::True;
    }

    // The common counts of frame words read (`R`, 1 to 4) and of stores each of its own
    // variable (`N`, 2 to 4), whose `laid_run` reads, hashes and compares the key word by word
    // with no loop and no word unused; else 0 (`run`).
    std::size_t laid_reads() const { return distinct_ && n_ >= 2 && n_ <= 4 ? reads_.size() : 0; }
    std::size_t stores() const { return n_; }

    // The entry for the `R` frame words read, as `key` and its `index`: true where it is found
    // (the key's unused words are zero in every entry, so only the first `R` are hashed and
    // compared).
    template <std::size_t R> [[gnu::always_inline]] bool laid_found(Ctx& c, Key& key, std::size_t& index) const {
        std::uint64_t h = 0x9e3779b97f4a7c15ULL;
        for (std::size_t i = 0; i < R; ++i) {
            key[i] = c.loc[at_[i]];
            h = (h ^ key[i]) * 0xbf58476d1ce4e5b9ULL;
        }
        index = static_cast<std::size_t>(h ^ (h >> 29)) & (kEntries - 1);
        const Entry& e = entries_[index];
        Word d = 0;
        for (std::size_t i = 0; i < R; ++i) d |= e.key[i] ^ key[i];
        return d == 0 && e.state == State::Found;
    }
    // `run` for `R` frame words read and `N` stores each of its own variable.
    template <std::size_t R, std::size_t N> [[gnu::always_inline]] Answer laid_run(Ctx& c) const {
        Key key{};
        std::size_t index = 0;
        if (!laid_found<R>(c, key, index)) [[unlikely]]
            return missed(c, key, index);
        return write_distinct<N>(c, &words_[index * N]);
    }

    // `laid_run`'s stores where every one writes what the successor holds already and the entry
    // for these words is found: true, their flags added to `flags`, nothing written or set (the
    // flags are the caller's to test); false elsewhere, with nothing done.
    template <std::size_t R, std::size_t N> [[gnu::always_inline]] bool laid_held(Ctx& c, std::uint64_t& flags) const {
        Key key{};
        std::size_t index = 0;
        if (!laid_found<R>(c, key, index)) return false;
        const StoreTarget::Words* t = &words_[index * N];
        const Word* w = c.frame->next->data();
        // A key held is one that must be (`need` is `bit` or 0).
        for (std::size_t i = 0; i < N; ++i)
            if (((t[i].bit & ~w[t[i].presence]) | (w[t[i].into] ^ t[i].word)) != 0) return false;
        flags |= flags_;
        return true;
    }
    // `laid_held` carried on into the walk it stands for: the entry found and the stores'
    // variables and the keeps' (`keeps`) none assigned yet, where every store writes what is held
    // and then all of `everyone` are assigned, `Told` with nothing done; where one differs,
    // every flag set and the words written as `laid_run` after those keeps would (`Written`);
    // else `Neither` with nothing done.
    template <std::size_t R, std::size_t N>
    [[gnu::always_inline]] Act::Again laid_again(Ctx& c, std::uint64_t keeps, std::uint64_t everyone) const {
        Key key{};
        std::size_t index = 0;
        if (!laid_found<R>(c, key, index)) return Act::Again::Neither;
        Journal& j = *c.frame->journal;
        const std::uint64_t assigned = j.assigned_words()[0];
        const std::uint64_t flags = keeps | flags_;
        if ((keeps & flags_) != 0 || (assigned & flags) != 0) return Act::Again::Neither;
        const StoreTarget::Words* t = &words_[index * N];
        SlotState& next = *c.frame->next;
        Word* const w = next.data();
        Word absent = 0;
        Word differ = 0;
        for (std::size_t i = 0; i < N; ++i) {
            const Word held = w[t[i].presence];
            absent |= t[i].need & ~held;
            differ |= (t[i].bit & ~held) | (w[t[i].into] ^ t[i].word);
        }
        if (absent != 0) return Act::Again::Neither;
        if (differ == 0) return ((assigned | flags) & everyone) == everyone ? Act::Again::Told : Act::Again::Neither;
        j.assign_unassigned(flags);
        for (std::size_t i = 0; i < N; ++i) {
            j.write(next, t[i].presence, w[t[i].presence] | t[i].bit);
            j.write(next, t[i].into, t[i].word);
        }
        return Act::Again::Written;
    }

private:
    // An entry of other words, or none yet, or words not found: found now, then written, or the
    // stores run as written.
    [[gnu::noinline]] Answer missed(Ctx& c, const Key& key, std::size_t index) const {
        Entry& e = entries_[index];
        if (e.state == State::None || !same(e.key, key)) fill(c, e, key, index);
        if (e.state != State::Found) return run_from(c, 0);
        return write_distinct<0>(c, &words_[index * n_]);
    }
    // Each store's variable its own (`N` stores, or `n_` where 0): no store's words are
    // another's, so every key a `set` needs is asked first, then every flag set, then the words
    // written. Where every store writes what the successor holds (the state again, as often as
    // not), the flags alone: no word is compared twice and the journal is not touched.
    template <std::size_t N> [[gnu::always_inline]] Answer write_distinct(Ctx& c, const StoreTarget::Words* t) const {
        const std::size_t n = N != 0 ? N : n_;
        Journal& j = *c.frame->journal;
        SlotState& next = *c.frame->next;
        Word* const w = next.data();
        Word absent = 0;
        Word differ = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const Word held = w[t[i].presence];
            absent |= t[i].need & ~held;
            differ |= (t[i].bit & ~held) | (w[t[i].into] ^ t[i].word);
        }
        if (absent != 0 || !j.assign_unassigned(flags_)) [[unlikely]]
            return run_from(c, 0);
        if (differ == 0) return Answer::True;
        for (std::size_t i = 0; i < n; ++i) {
            j.write(next, t[i].presence, w[t[i].presence] | t[i].bit);
            j.write(next, t[i].into, t[i].word);
        }
        return Answer::True;
    }
    enum class State : std::uint8_t { None, Found, NotFound };
    struct Entry {
        Key key{};
        State state = State::None;
    };
    [[gnu::always_inline]] static bool same(const Key& a, const Key& b) noexcept {
        Word d = 0;
        for (std::size_t i = 0; i < kMost; ++i) d |= a[i] ^ b[i];
        return d == 0;
    }
    // The words each store writes for these frame words. Finding them writes nothing and leaves
    // the frame's leave as it was (a store that cannot be told so runs as written, and meets
    // what it meets then).
    [[gnu::noinline]] void fill(Ctx& c, Entry& e, const Key& key, std::size_t index) const {
        const Leave saved = c.frame->leave;
        e.key = key;
        e.state = State::Found;
        for (std::size_t i = 0; i < n_; ++i)
            if (StoreTarget::Words& w = words_[index * n_ + i]; stores_[i]->target->find(c, w)) {
                w.need = must_hold_[i] ? w.bit : 0;
            } else {
                e.state = State::NotFound;
                break;
            }
        c.frame->leave = saved;
    }
    [[gnu::noinline]] Answer run_from(Ctx& c, std::size_t from) const {
        for (std::size_t i = from; i < n_; ++i) {
            const Answer r = stores_[i]->run(c);
            if (r != Answer::True) return r;
        }
        return Answer::True;
    }

    std::vector<ActRef> stores_;
    std::vector<std::uint32_t> reads_;
    std::array<std::uint32_t, kMost> at_{}; // `reads_` in line
    std::size_t n_;
    std::vector<std::uint32_t> vars_;
    std::vector<bool> must_hold_;
    std::uint64_t flags_ = 0;
    bool distinct_ = true;
    // The code belongs to one worker: its tables are filled as it runs.
    mutable std::vector<Entry> entries_;
    mutable std::vector<StoreTarget::Words> words_;
};

template <std::size_t R, std::size_t N> struct LaidLeaf final : Act {
    std::shared_ptr<const FusedStores> fused;
    Answer run(Ctx& c) const override { return fused->laid_run<R, N>(c); }
    Flow walk(Ctx& c, const Cont& k) const override { return walk_answer(fused->laid_run<R, N>(c), c, k); }
    bool holds_again(Ctx& c, std::uint64_t& flags) const override { return fused->laid_held<R, N>(c, flags); }
    Again stores_again(Ctx& c, std::uint64_t keeps, std::uint64_t everyone) const override {
        return fused->laid_again<R, N>(c, keeps, everyone);
    }
};

template <std::size_t R, std::size_t N> ActRef laid_leaf(IrId site, std::shared_ptr<const FusedStores> fused) {
    auto act = std::make_unique<LaidLeaf<R, N>>();
    act->fused = std::move(fused);
    act->site = site;
    act->tells_again = true; // a part that answers `holds_again`
    return act;
}

ActRef fused_leaf(IrId site, std::shared_ptr<const FusedStores> fused) {
    using Make = ActRef (*)(IrId, std::shared_ptr<const FusedStores>);
    static constexpr Make laid[FusedStores::kMost][3] = {
        {&laid_leaf<1, 2>, &laid_leaf<1, 3>, &laid_leaf<1, 4>},
        {&laid_leaf<2, 2>, &laid_leaf<2, 3>, &laid_leaf<2, 4>},
        {&laid_leaf<3, 2>, &laid_leaf<3, 3>, &laid_leaf<3, 4>},
        {&laid_leaf<4, 2>, &laid_leaf<4, 3>, &laid_leaf<4, 4>},
    };
    ActRef leaf = fused->laid_reads() != 0 ? laid[fused->laid_reads() - 1][fused->stores() - 2](site, std::move(fused))
                                           : make_leaf(site, true, true, [fused](Ctx& c) { return fused->run(c); });
    // Made here and not yet shared: the leaf's own.
    const_cast<Act&>(*leaf).fused_stores = true;
    return leaf;
}

std::vector<ActRef> fuse_stores(std::vector<ActRef> parts) {
    std::vector<ActRef> out;
    for (std::size_t i = 0; i < parts.size();) {
        std::vector<std::uint32_t> reads;
        std::size_t end = i;
        for (; end < parts.size() && parts[end]->target != nullptr; ++end) {
            std::vector<std::uint32_t> more = reads;
            for (const std::uint32_t r : parts[end]->target->reads)
                if (std::find(more.begin(), more.end(), r) == more.end()) more.push_back(r);
            if (more.size() > FusedStores::kMost) break;
            reads = std::move(more);
        }
        if (end - i < 2) {
            out.push_back(std::move(parts[i]));
            ++i;
            continue;
        }
        const IrId site = parts[i]->site;
        std::vector<ActRef> stores;
        for (; i < end; ++i) stores.push_back(std::move(parts[i]));
        auto fused = std::make_shared<const FusedStores>(std::move(stores), std::move(reads));
        out.push_back(fused_leaf(site, std::move(fused)));
    }
    return out;
}

// The value of map slot `slot` in the successor (the map's words at `at`, `presence` words then
// slots of `iw` words) copied to frame word `to`; a leave where the key is absent (the general
// operator names it).
[[gnu::noinline]] bool held_value(Ctx& c, std::uint32_t at, std::uint32_t presence, std::uint32_t iw, Word slot,
                                  std::uint32_t to, IrId site) {
    const SlotState& next = *c.frame->next;
    if (((next.words()[at + static_cast<std::uint32_t>(slot / 64)] >> (slot % 64)) & 1) == 0)
        return leave(c, LeaveWhy::Error, site);
    copy_words(c.loc + to, next.data() + at + presence + slot * iw, iw);
    return true;
}

} // namespace

namespace {

// The word a record's field is given: a literal's word taken when compiled (a text's id, an
// integer, a Boolean), any other value asked of its operand where it is written.
struct FieldValue {
    Operand operand;
    bool constant = false;
    Word word = 0;
    explicit FieldValue(Operand o) : operand(std::move(o)) {
        if (operand.from == Operand::From::Literal && operand.literal && operand.literal->size() == 1) {
            constant = true;
            word = (*operand.literal)[0];
        }
    }
    [[gnu::always_inline]] bool get(Ctx& c, Word& w) const {
        if (constant) {
            w = word;
            return true;
        }
        return operand.word(c, w);
    }
};

// One update of a chain written in place: a map's value slot or a list's index, and the value.
struct Update {
    Operand slot;
    Operand value;
    bool must_hold = false; // `set`, `setBy`: the key present
    // `setBy`: the frame words its lambda's parameter is bound to, the key's value so far.
    std::uint32_t old = UINT32_MAX;
    // A one-word value the item's node holds word for word (an integer, a Boolean, a text).
    bool word = false;
    // Words the item's node holds word for word (a record or tuple of such scalars).
    bool plain = false;
    // A list of items the item's node holds word for word (of another capacity): its length
    // checked, its items copied (`plain` above where the capacities are the same too).
    bool plain_items = false;
    // An element (a set's, an element's part) into an integer or text node: its id asked for
    // as one word, its value's word written.
    bool element = false;
    // `Rec(f: a, g: b)` naming every field of a record item, each part one word its field's node
    // holds word for word: each part's word and where it goes in the item, in the order written.
    struct Field {
        std::uint32_t at = 0;
        FieldValue value;
    };
    std::vector<Field> fields;
    // A map's integer key read where it lies: its slot found in line where the layout knew it.
    NearSlots near;
    IrId site = 0;
    // A list's item of a list changed where it lies, from its own words
    // (`replaceAt(x, i, tail(nth(x, i)))`, `replaceAt(x, i, append(nth(x, i), v))`): the item read
    // in the successor, which holds the state's item where no update before this one in the chain
    // wrote it (the chain otherwise taken whole by its general form); `read_site` the `nth`'s,
    // `own_site` the `tail`'s or the `append`'s.
    enum class Own : std::uint8_t { No, Tail, Append };
    Own own = Own::No;
    IrId read_site = 0;
    IrId own_site = 0;
    Operand item; // `append`'s new item, fitted to the list's items
};

// The parts of `v` where it is `Rec(...)` naming each field of record node `item` once, each a
// one-word value its field's node holds word for word and that chooses nothing; none otherwise.
std::optional<std::vector<Update::Field>> whole_record_fields(Compiler& c, const TavixEx& v, NodeId item) {
    const Node& record = c.layout.node(item);
    const auto* rec = v.as<TavixApp>();
    if (record.kind != NodeKind::Record || rec == nullptr || rec->opcode != "Rec" || c.table.find(rec->id) != nullptr ||
        rec->args.size() != 2 * record.fields.size())
        return std::nullopt;
    std::vector<bool> named(record.fields.size(), false);
    std::vector<Update::Field> out;
    for (std::size_t i = 0; i + 1 < rec->args.size(); i += 2) {
        const auto* name = rec->args[i].as<ir::TavixStr>();
        if (name == nullptr || c.may_choose(rec->args[i + 1])) return std::nullopt;
        const std::optional<std::uint32_t> text = c.layout.texts().intern(runtime::Value::str(name->value));
        if (!text) return std::nullopt;
        const auto at = std::find(record.fields.begin(), record.fields.end(), *text);
        if (at == record.fields.end()) return std::nullopt;
        const auto f = static_cast<std::size_t>(at - record.fields.begin());
        if (named[f]) return std::nullopt;
        named[f] = true;
        const NodeId child = record.children[f];
        Operand value = c.value(rec->args[i + 1]);
        if (value.shape->words != 1 || c.layout.node(child).words != 1 || !plain_store(c.layout, *value.shape, child))
            return std::nullopt;
        out.push_back(Update::Field{record.offsets[f], FieldValue(std::move(value))});
    }
    return out;
}

// The chain `x.set(k, v).put(l, w)` (`replaceAt` for a list, `setBy` by a lambda) on variable `var` read from the
// state, seen through calls of user operators (`withLine(x, c, v)` whose body is `m.set(c, v)`): the whole read, and
// its updates from the variable outwards; the calls' arguments not held in place go to `forced`. Nothing where the
// expression is not of that form.
struct Chain {
    Operand whole;
    std::vector<Update> parts;
};

bool same_name(Compiler& c, const TavixEx& a, const TavixEx& b);
bool plain_list_words(const Layout& layout, NodeId list, std::uint32_t var);

// Update `u` of list variable `var` (`base` the variable's name, `whole` its shape, `item` its
// items' node) marked as changing its item from the item's own words, where its value is the
// `tail` of that item, or an item appended to it that the list's items hold word for word.
void own_item(Compiler& c, const TavixApp& u, const TavixEx& base, const ShapeRef& whole, NodeId item,
              std::uint32_t var, Update& part) {
    const Node& node = c.layout.node(item);
    if (node.kind != NodeKind::List || node.capacity == 0 || node.children.size() != 1 ||
        !plain_list_words(c.layout, item, var))
        return;
    const auto* app = u.args[2].as<TavixApp>();
    if (app == nullptr || c.table.find(app->id) != nullptr) return;
    const bool tail = app->opcode == "tail" && app->args.size() == 1;
    if (!tail && (app->opcode != "append" || app->args.size() != 2)) return;
    const auto* read = app->args[0].as<TavixApp>();
    if (read == nullptr || read->opcode != "nth" || read->args.size() != 2 || c.table.find(read->id) != nullptr ||
        !same_name(c, read->args[0], base) || !same_name(c, read->args[1], u.args[1]))
        return;
    if (!tail) {
        const ShapeRef held = whole->children.at(0);
        if (held->kind != Sk::List || held->children.size() != 1 || held->capacity == 0 ||
            has_general(*held->children[0]))
            return;
        const NodeId to = node.children[0];
        Operand e = c.value(app->args[1]);
        const ShapeRef each = widest(held->children[0], e.shape);
        if (!each || !same_words(*each, *held->children[0]) || each->words != c.layout.node(to).words ||
            !plain_store(c.layout, *each, to))
            return;
        part.item = c.fit(std::move(e), each);
    }
    part.own = tail ? Update::Own::Tail : Update::Own::Append;
    part.read_site = read->id;
    part.own_site = app->id;
}

std::optional<Chain> chain_of(Compiler& c, const TavixEx& expr, std::uint32_t var, std::vector<Forced>& forced) {
    if (const TavixApp* call = expr.as<TavixApp>(); call != nullptr && c.table.find(call->id) != nullptr) {
        std::optional<Chain> inner;
        const bool through = c.inline_call(*call, forced, [&](const TavixEx& body) {
            inner = chain_of(c, body, var, forced);
            return inner.has_value();
        });
        if (!through) return std::nullopt;
        return inner;
    }
    std::vector<const TavixApp*> updates;
    const TavixEx* e = &expr;
    for (const TavixApp* u = e->as<TavixApp>(); u != nullptr && u->args.size() == 3; u = e->as<TavixApp>()) {
        const std::string_view op = u->opcode.view();
        if ((op != "set" && op != "put" && op != "replaceAt" && op != "setBy") || c.table.find(u->id) != nullptr) break;
        updates.push_back(u);
        e = &u->args[0];
    }
    if (updates.empty() || e->kind() != ir::ExprKind::Name) return std::nullopt;
    const Variable& target = c.layout.variables()[var];
    const Node& node = c.layout.node(target.root);
    const bool map = node.kind == NodeKind::Map;
    if (!map && node.kind != NodeKind::List) return std::nullopt;
    // The variable itself, read from the state (named, or a parameter or let bound to it).
    Chain chain;
    chain.whole = c.value(*e);
    if (chain.whole.from != Operand::From::Current || chain.whole.shape->node != target.root) return std::nullopt;
    const NodeId item = node.children.at(0);
    const NodeKind item_kind = c.layout.node(item).kind;
    for (std::size_t i = updates.size(); i-- > 0;) {
        const TavixApp& u = *updates[i];
        const bool list_op = u.opcode == "replaceAt";
        if (list_op == map) return std::nullopt;
        Update part;
        part.site = u.id;
        const bool by = u.opcode == "setBy";
        part.must_hold = u.opcode == "set" || by;
        if (map) {
            std::optional<Operand> slot = c.map_slot(*chain.whole.shape, u.args[1], part.must_hold, u.id, &part.near);
            if (!slot) return std::nullopt;
            part.slot = std::move(*slot);
        } else {
            std::optional<Operand> index = c.as_int(c.value(u.args[1]));
            if (!index) return std::nullopt;
            part.slot = std::move(*index);
        }
        if (by) {
            // The lambda of the key's value as the node holds it (general words are owned by
            // the state they are read from: the general form there).
            const ShapeRef held = chain.whole.shape->children.at(0);
            if (has_general(*held)) return std::nullopt;
            std::vector<std::uint32_t> param;
            std::optional<Operand> body = c.lambda_value(u.args[2], {held}, param);
            if (!body) return std::nullopt;
            part.old = param[0];
            part.value = std::move(*body);
        } else {
            part.value = c.value(u.args[2]);
            if (map && (u.opcode == "set" || u.opcode == "put"))
                if (std::optional<std::vector<Update::Field>> fields = whole_record_fields(c, u.args[2], item))
                    part.fields = std::move(*fields);
        }
        if (part.value.shape->kind == Sk::Range || !storable(c.layout, *part.value.shape, item)) return std::nullopt;
        const bool plain = plain_store(c.layout, *part.value.shape, item);
        part.word = plain && part.value.shape->words == 1;
        part.plain = plain && !part.word;
        const Shape& v = *part.value.shape;
        const Node& slot_node = c.layout.node(item);
        part.plain_items = !plain && v.kind == Sk::List && slot_node.kind == NodeKind::List && v.capacity > 0 &&
                           c.layout.general_words().empty() &&
                           v.children[0]->words == c.layout.node(slot_node.children[0]).words &&
                           plain_store(c.layout, *v.children[0], slot_node.children[0]);
        part.element = !plain && part.value.shape->kind == Sk::Element &&
                       (item_kind == NodeKind::Int || item_kind == NodeKind::Text);
        if (list_op) own_item(c, u, *e, chain.whole.shape, item, var, part);
        chain.parts.push_back(std::move(part));
    }
    return chain;
}

} // namespace

namespace {

// Where item `k` of the list slot at `at` (its length, then items of `iw` words each) starts in
// `next`; past the length, the update's error is left with instead.
[[gnu::always_inline]] inline bool list_item_at(Ctx& c, const SlotState& next, std::uint32_t at, std::uint32_t iw,
                                                Word k, ir::IrId site, std::uint32_t& into) {
    if (k >= next.words()[at]) [[unlikely]] {
        // False whatever `leave` answers, so that no caller reads `into` unset.
        leave(c, LeaveWhy::Error, site);
        return false;
    }
    into = at + 1 + static_cast<std::uint32_t>(k) * iw;
    return true;
}

// Where key `k`'s slot of the map at `at` (its presence words, then slots of `iw` words each)
// starts in `next`, the key put through the journal; a key that must be held and is not leaves
// with the update's error instead.
[[gnu::always_inline]] inline bool map_slot_at(Ctx& c, Journal& j, SlotState& next, std::uint32_t at,
                                               std::uint32_t presence, std::uint32_t iw, Word k, bool must_hold,
                                               ir::IrId site, std::uint32_t& into) {
    const std::uint32_t pw = at + static_cast<std::uint32_t>(k / 64);
    const Word bit = Word{1} << (k % 64);
    const Word held = next.words()[pw];
    if (must_hold && (held & bit) == 0) [[unlikely]] {
        leave(c, LeaveWhy::Error, site);
        return false;
    }
    j.write(next, pw, held | bit);
    into = at + presence + static_cast<std::uint32_t>(k) * iw;
    return true;
}

// How a store finds its key's slot: the key's code alone, the table of a map's integer keys
// (`NearSlots::on`), or the code's table by the id of the bound element the key is a part of
// (`NearSlots::by_whole`).
enum class NearBy : std::uint8_t { Code, Near, Whole };
// `f(std::integral_constant<NearBy, ..>)` for the way `near` tells.
template <typename F> auto with_near(const NearSlots& near, F&& f) {
    if (near.on) return f(std::integral_constant<NearBy, NearBy::Near>{});
    if (near.by_whole != nullptr) return f(std::integral_constant<NearBy, NearBy::Whole>{});
    return f(std::integral_constant<NearBy, NearBy::Code>{});
}
template <NearBy On>
[[gnu::always_inline]] inline bool key_slot(Ctx& c, const NearSlots& near, const Operand& slot, Word& k) {
    if constexpr (On == NearBy::Near)
        return near.slot(c, slot, k);
    else if constexpr (On == NearBy::Whole)
        return near.slot_by_whole(c, slot, k);
    else
        return slot.word(c, k);
}

// Two expressions of one form over the same names and literals (items, fields, tuples, reads of
// maps and integer sums of them; no operator of the user's): the same value where both are
// evaluated in one scope.
bool same_expr(Compiler& c, const TavixEx& a, const TavixEx& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
    case ir::ExprKind::Name:
        return same_name(c, a, b);
    case ir::ExprKind::Int:
        return a.as<ir::TavixInt>()->value == b.as<ir::TavixInt>()->value;
    case ir::ExprKind::Str:
        return a.as<ir::TavixStr>()->value.view() == b.as<ir::TavixStr>()->value.view();
    case ir::ExprKind::App: {
        const TavixApp& x = *a.as<TavixApp>();
        const TavixApp& y = *b.as<TavixApp>();
        if (c.table.find(x.id) != nullptr || c.table.find(y.id) != nullptr || x.opcode.view() != y.opcode.view() ||
            x.args.size() != y.args.size())
            return false;
        const std::string_view op = x.opcode.view();
        if (op != "item" && op != "field" && op != "get" && op != "Tup" && op != "iadd" && op != "isub") return false;
        for (std::size_t i = 0; i < x.args.size(); ++i)
            if (!same_expr(c, x.args[i], y.args[i])) return false;
        return true;
    }
    default:
        return false;
    }
}

// A field of a record item written alone: its first word in the item, and its value.
struct FieldWrite {
    std::uint32_t at = 0;
    FieldValue value;
};

// Both names of one declaration.
bool same_name(Compiler& c, const TavixEx& a, const TavixEx& b) {
    if (a.kind() != ir::ExprKind::Name || b.kind() != ir::ExprKind::Name) return false;
    const ir::LookupDefinition* x = c.table.find(a.id());
    const ir::LookupDefinition* y = c.table.find(b.id());
    if (x == nullptr || y == nullptr) return false;
    const std::optional<IrId> i = x->try_id(), j = y->try_id();
    return i && j && *i == *j;
}

// `x.set(k, with(with(get(x, k), f, a), g, b))` (`put` the same, `replaceAt` of `nth(x, i)`), the
// item a record node: the fields named, each one word its node holds word for word, with their
// values in the order written; the item's other words are the state's. None for another update.
std::optional<std::vector<FieldWrite>> field_writes(Compiler& c, const TavixApp& update, NodeId item) {
    const Node& record = c.layout.node(item);
    if (record.kind != NodeKind::Record || update.args.size() != 3) return std::nullopt;
    std::vector<const TavixApp*> withs;
    const TavixEx* v = &update.args[2];
    for (const TavixApp* w = v->as<TavixApp>();
         w != nullptr && w->opcode == "with" && w->args.size() == 3 && c.table.find(w->id) == nullptr;
         w = v->as<TavixApp>()) {
        withs.push_back(w);
        v = &w->args[0];
    }
    const TavixApp* read = v->as<TavixApp>();
    const char* reader = update.opcode == "replaceAt" ? "nth" : "get";
    if (withs.empty() || read == nullptr || read->opcode != reader || read->args.size() != 2 ||
        c.table.find(read->id) != nullptr || !same_name(c, read->args[0], update.args[0]) ||
        !same_name(c, read->args[1], update.args[1]))
        return std::nullopt;
    std::vector<FieldWrite> out;
    for (std::size_t i = withs.size(); i-- > 0;) {
        const auto* name = withs[i]->args[1].as<ir::TavixStr>();
        if (name == nullptr) return std::nullopt;
        const std::optional<std::uint32_t> text = c.layout.texts().intern(runtime::Value::str(name->value));
        if (!text) return std::nullopt;
        const auto at = std::find(record.fields.begin(), record.fields.end(), *text);
        if (at == record.fields.end()) return std::nullopt;
        const auto f = static_cast<std::size_t>(at - record.fields.begin());
        const NodeId child = record.children[f];
        Operand value = c.value(withs[i]->args[2]);
        if (value.shape->words != 1 || c.layout.node(child).words != 1 || !plain_store(c.layout, *value.shape, child))
            return std::nullopt;
        out.push_back(FieldWrite{record.offsets[f], FieldValue(std::move(value))});
    }
    return out;
}

// The word an element's part (a record's field, a tuple's item: `m.bal`), or the element itself,
// takes in an integer or text node, kept per element id (an id never changes its value), so that
// storing it is one table load: no part found, no value read, no text looked up per store.
struct KeptPartWords {
    struct Entry {
        Word word = 0;          // the node's word, where `known` is 1
        std::uint32_t id = 0;   // the part's element id
        std::uint8_t known = 0; // 0: not met; 1: its word above; 2: a value of another kind (stored as `Store` does)
    };
    std::optional<std::uint32_t> field; // a record's field by its text id; else item `item`, or the element itself
    std::size_t item = 0;
    bool whole = false; // the element itself
    NodeKind kind = NodeKind::Int;
    IrId site = 0;
    std::shared_ptr<std::vector<Entry>> kept = std::make_shared<std::vector<Entry>>();

    [[gnu::always_inline]] const Entry* operator()(Ctx& c, Word id) const {
        const std::vector<Entry>& k = *kept;
        if (id < k.size() && k[id].known != 0) [[likely]]
            return &k[id];
        return first(c, id);
    }

private:
    // The first meeting of an id: its part found as `field`/`item` finds it (an absent field
    // names the general operator's error), and its word.
    [[gnu::noinline]] const Entry* first(Ctx& c, Word id) const {
        ElementTable& table = c.layout->elements();
        if (id >= table.size()) {
            leave(c, LeaveWhy::Unsupported, site);
            return nullptr;
        }
        std::uint32_t pid = static_cast<std::uint32_t>(id);
        if (!whole) {
            const Value e = table.value(static_cast<std::uint32_t>(id));
            const Value* part = nullptr;
            if (field && e.is(runtime::Kind::Record))
                part = e.fields().find(c.layout->texts().value(*field).text().view());
            else if (!field && e.is(runtime::Kind::Tuple) && item < e.items().size())
                part = &e.items()[item];
            if (part == nullptr) {
                leave(c, LeaveWhy::Error, site);
                return nullptr;
            }
            const std::optional<std::uint32_t> got = table.intern(*part);
            if (!got) {
                leave(c, LeaveWhy::Unsupported, site);
                return nullptr;
            }
            pid = *got;
        }
        Entry e;
        e.id = pid;
        e.known = 2;
        if (kind == NodeKind::Int) {
            const Value& v = table.value(pid);
            if (v.is(runtime::Kind::Int)) {
                e.word = static_cast<Word>(v.int_value());
                e.known = 1;
            }
        } else if (const std::optional<std::uint32_t> text = table.text_of(pid, c.layout->texts())) {
            e.word = *text;
            e.known = 1;
        }
        std::vector<Entry>& k = *kept;
        if (k.size() <= id) k.resize(id + 1);
        k[id] = e;
        return &k[id];
    }
};

// A `field`/`item` of a literal name or position read from an element: the element, and the
// part's table; none for another value.
std::optional<std::pair<Operand, KeptPartWords>> element_part_of(Compiler& c, const TavixEx& value) {
    const auto* app = value.as<TavixApp>();
    if (app == nullptr || app->args.size() != 2 || c.table.find(app->id) != nullptr) return std::nullopt;
    KeptPartWords words;
    words.site = app->id;
    if (app->opcode == "field") {
        const auto* name = app->args[1].as<ir::TavixStr>();
        if (name == nullptr) return std::nullopt;
        words.field = c.layout.texts().intern(runtime::Value::str(name->value));
        if (!words.field) return std::nullopt;
    } else if (app->opcode == "item") {
        const auto* index = app->args[1].as<ir::TavixInt>();
        if (index == nullptr || index->value < 1) return std::nullopt;
        words.item = static_cast<std::size_t>(index->value - 1);
    } else {
        return std::nullopt;
    }
    Operand whole = c.generalised(c.value(app->args[0]));
    if (whole.shape->kind != Sk::Element || whole.shape->words != 1) return std::nullopt;
    return std::pair{std::move(whole), std::move(words)};
}

// Whether `e` is made only of literals, names bound to one frame word each (not a general
// value's) and records, tuples, fields and items of them: a value of those words alone, whose
// offsets are added to `out`.
bool frame_reads(Compiler& c, const TavixEx& e, std::vector<std::uint32_t>& out) {
    if (e.as<ir::TavixStr>() != nullptr || e.as<ir::TavixInt>() != nullptr || e.as<ir::TavixBool>() != nullptr)
        return true;
    if (e.kind() == ir::ExprKind::Name) {
        const ir::LookupDefinition* entry = c.table.find(e.id());
        if (entry == nullptr) return false;
        const Operand* o = nullptr;
        if (const ir::TavixLambdaParameter* p = entry->param()) {
            if (auto it = c.bound.find(p->id); it != c.bound.end()) o = &it->second;
        } else if (const ir::OpDef* def = entry->definition()->as<ir::OpDef>()) {
            if (auto it = c.bound.find(def->id); it != c.bound.end()) o = &it->second;
        }
        if (o == nullptr || o->from != Operand::From::Local || o->scalar != nullptr || o->presence != UINT32_MAX ||
            o->shape->words != 1 || o->shape->kind == Sk::General)
            return false;
        if (std::find(out.begin(), out.end(), o->offset) == out.end()) out.push_back(o->offset);
        return true;
    }
    const auto* app = e.as<TavixApp>();
    if (app == nullptr || c.table.find(app->id) != nullptr) return false;
    const std::string_view op = app->opcode.view();
    if (op != "Rec" && op != "Tup" && op != "field" && op != "item") return false;
    for (const TavixEx& a : app->args)
        if (!frame_reads(c, a, out)) return false;
    return true;
}

template <typename F>
std::shared_ptr<const StoreTarget> store_target(std::vector<std::uint32_t> reads, std::uint32_t var, bool must_hold,
                                                F f) {
    struct Fn final : StoreTarget {
        F f;
        explicit Fn(F a) : f(std::move(a)) {}
        bool find(Ctx& c, Words& out) const override { return f(c, out); }
    };
    auto t = std::make_shared<Fn>(std::move(f));
    t->reads = std::move(reads);
    t->var = var;
    t->must_hold = must_hold;
    return t;
}

// `setBy(x, k, l => append(l, v))` on a map of lists: `v` fitted to the items the general
// `append` gives, where the key's list node holds them word for word (so the new item is written
// where the list ends, with its length); the lambda's parameter bound to frame words `param`.
// None for another lambda.
std::optional<Operand> appended_item(Compiler& c, const TavixEx& f, const ShapeRef& held, NodeId list,
                                     std::uint32_t& param, bool& reads_list) {
    const auto* lambda = f.as<ir::TavixLambda>();
    if (lambda == nullptr || lambda->params.size() != 1 || held->kind != Sk::List || held->children.size() != 1)
        return std::nullopt;
    const auto* app = lambda->expr->as<TavixApp>();
    if (app == nullptr || app->opcode != "append" || app->args.size() != 2 || c.table.find(app->id) != nullptr)
        return std::nullopt;
    const ShapeRef item = held->children[0];
    if (held->capacity == 0 || has_general(*item)) return std::nullopt;
    Operand p;
    p.from = Operand::From::Local;
    p.shape = held;
    p.offset = c.take(held->words);
    p.site = lambda->params[0].id;
    param = p.offset;
    const IrId id = lambda->params[0].id;
    std::optional<Operand> saved;
    if (auto it = c.bound.find(id); it != c.bound.end()) saved = it->second;
    c.bound[id] = std::move(p);
    std::optional<Operand> out;
    const Operand l = c.value(app->args[0]);
    if (l.from == Operand::From::Local && l.offset == param && l.shape == held) {
        Operand e = c.value(app->args[1]);
        if (ShapeRef each = widest(item, e.shape)) {
            const Node& node = c.layout.node(list);
            const NodeId to = node.children.at(0);
            if (same_words(*each, *item) && each->words == c.layout.node(to).words && plain_store(c.layout, *each, to))
                out = c.fit(std::move(e), each);
        }
        std::unordered_set<IrId> seen;
        reads_list = reads_binding(c, app->args[1], std::nullopt, seen, id);
    }
    if (saved)
        c.bound[id] = std::move(*saved);
    else
        c.bound.erase(id);
    return out;
}

// One `setBy` appending to the list of one key of a map, written where the list ends.
std::optional<ActRef> append_in_place(Compiler& c, const TavixApp& assign, const TavixApp& update, const Update& u,
                                      const ShapeRef& whole, std::shared_ptr<const Act> general, std::uint32_t var,
                                      NodeId list, std::uint32_t at, std::uint32_t presence) {
    std::uint32_t param = 0;
    bool reads_list = true;
    std::optional<Operand> item = appended_item(c, update.args[2], whole->children.at(0), list, param, reads_list);
    if (!item) return std::nullopt;
    const Node& node = c.layout.node(list);
    const std::uint32_t iw = node.words, ew = c.layout.node(node.children.at(0)).words, capacity = node.capacity;
    // The key's list bound to the lambda's parameter where the new item reads it, the item
    // written past its last, the length one more: the rest of the list's words stay the state's.
    return with_near(u.near, [&](auto on) {
        using On = decltype(on);
        return make_leaf(assign.id, true, true,
                         [general, slot = u.slot, near = u.near, item = std::move(*item), usite = u.site, var, list, iw,
                          ew, capacity, at, presence, param, reads_list, site = assign.id](Ctx& c) {
                             Journal& j = *c.frame->journal;
                             if (j.is_assigned(var)) [[unlikely]]
                                 return general->run(c);
                             j.assigned(var);
                             Word k;
                             if (!key_slot<On::value>(c, near, slot, k)) return Answer::Leave;
                             SlotState& next = *c.frame->next;
                             if (((next.words()[at + k / 64] >> (k % 64)) & 1) == 0) [[unlikely]] {
                                 leave(c, LeaveWhy::Error, usite);
                                 return Answer::Leave;
                             }
                             const std::uint32_t into = at + presence + static_cast<std::uint32_t>(k) * iw;
                             if (reads_list) copy_words(c.loc + param, next.data() + into, iw);
                             const Word length = next.words()[into];
                             const Word* w;
                             Word one;
                             if (ew == 1) {
                                 if (!item.word(c, one)) return Answer::Leave;
                                 w = &one;
                             } else if ((w = item.get(c)) == nullptr) {
                                 return Answer::Leave;
                             }
                             if (length >= capacity) [[unlikely]] {
                                 c.frame->leave = Leave{
                                     LeaveWhy::Misfit, site,
                                     Misfit{var, list, MisfitWhy::Capacity, static_cast<std::uint32_t>(length + 1)}};
                                 return Answer::Leave;
                             }
                             // The length and the item's words, with room made once for all (in the
                             // order of their words, which the fingerprint's feed takes them in).
                             const std::uint32_t to = into + 1 + static_cast<std::uint32_t>(length) * ew;
                             Journal::Writes writes = j.begin_writes(next, ew + 1);
                             writes.put(into, length + 1);
                             for (std::uint32_t i = 0; i < ew; ++i) writes.put(to + i, w[i]);
                             j.end_writes(writes);
                             return Answer::True;
                         });
    });
}

// The list at `into` of `next` one item shorter: its items after the first moved one place down
// (`ew` words each, `EW` where it is known when compiled, else 0), the last one's words emptied,
// its length one less. `l` is the list's words in the successor, as the state holds them; it
// holds an item.
template <std::uint32_t EW = 0>
[[gnu::always_inline]] inline void drop_first(Journal& j, SlotState& next, std::uint32_t into, const Word* l,
                                              std::uint32_t item_words) {
    const std::uint32_t ew = EW != 0 ? EW : item_words;
    const Word length = l[0];
    const std::uint32_t kept = static_cast<std::uint32_t>(length - 1) * ew;
    // Room made once for every word it may write, written in the order of the words (the
    // fingerprint's feed takes them so): the length (read above), then the items. Forward: where
    // `l` is the successor's own words, each item's word is read before it is written.
    Journal::Writes w = j.begin_writes(next, kept + ew + 1);
    w.put(into, length - 1);
    for (std::uint32_t i = 0; i < kept; ++i) w.put(into + 1 + i, l[1 + ew + i]);
    for (std::uint32_t i = 0; i < ew; ++i) w.put(into + 1 + kept + i, 0);
    j.end_writes(w);
}

// `f(std::integral_constant<std::uint32_t, ew>{})` for an item of one to four words, else
// `f(std::integral_constant<std::uint32_t, 0>{})` (the count read at run time).
template <typename F> auto with_item_words(std::uint32_t ew, F&& f) {
    switch (ew) {
    case 1:
        return f(std::integral_constant<std::uint32_t, 1>{});
    case 2:
        return f(std::integral_constant<std::uint32_t, 2>{});
    case 3:
        return f(std::integral_constant<std::uint32_t, 3>{});
    case 4:
        return f(std::integral_constant<std::uint32_t, 4>{});
    default:
        return f(std::integral_constant<std::uint32_t, 0>{});
    }
}

// Whether list node `list` holds its items word for word in variable `var`: no general word there.
bool plain_list_words(const Layout& layout, NodeId list, std::uint32_t var) {
    const Node& node = layout.node(list);
    if (node.kind != NodeKind::List || node.children.size() != 1) return false;
    const Variable& v = layout.variables()[var];
    for (const std::uint32_t g : layout.general_words())
        if (g >= v.offset && g < v.offset + v.words) return false;
    return true;
}

// The leaf of both forms of a key's `tail` in place: the key's presence (the update's or the
// read's error, at `key_site`), then its list's length (the `tail`'s, at `tail_site`), read in the
// successor, which holds the state's list still (the variable not yet assigned).
ActRef tail_leaf(Compiler& c, const TavixApp& assign, const Update& u, IrId key_site, IrId tail_site,
                 std::shared_ptr<const Act> general, std::uint32_t var, NodeId list, std::uint32_t at,
                 std::uint32_t presence) {
    const Node& node = c.layout.node(list);
    const std::uint32_t iw = node.words, ew = c.layout.node(node.children.at(0)).words;
    // An item of at most four words: its words moved and emptied by loops of a known count.
    return with_item_words(ew, [&](auto known) {
        return with_near(u.near, [&](auto on) {
            using On = decltype(on);
            constexpr std::uint32_t EW = decltype(known)::value;
            return make_leaf(assign.id, true, true,
                             [general = std::move(general), slot = u.slot, near = u.near, key_site, tail_site, var, iw,
                              ew, at, presence](Ctx& c) {
                                 Journal& j = *c.frame->journal;
                                 if (j.is_assigned(var)) [[unlikely]]
                                     return general->run(c);
                                 j.assigned(var);
                                 Word k;
                                 if (!key_slot<On::value>(c, near, slot, k)) return Answer::Leave;
                                 SlotState& next = *c.frame->next;
                                 if (((next.words()[at + k / 64] >> (k % 64)) & 1) == 0) [[unlikely]] {
                                     leave(c, LeaveWhy::Error, key_site);
                                     return Answer::Leave;
                                 }
                                 const std::uint32_t into = at + presence + static_cast<std::uint32_t>(k) * iw;
                                 const Word* l = next.words().data() + into;
                                 if (l[0] == 0) [[unlikely]] {
                                     leave(c, LeaveWhy::Error, tail_site);
                                     return Answer::Leave;
                                 }
                                 drop_first<EW>(j, next, into, l, ew);
                                 return Answer::True;
                             });
        });
    });
}

// `x.set(k, tail(get(x, k)))` (`put` the same) on a map of lists, written in place: the key's
// items moved one down in the successor, the last cleared, the length one less. The key's list is
// read where the successor holds the state's (not yet assigned): its presence first (the `get`'s
// error), then its length (the `tail`'s). None for another update.
std::optional<ActRef> tail_in_place(Compiler& c, const TavixApp& assign, const TavixApp& update, const Update& u,
                                    std::shared_ptr<const Act> general, std::uint32_t var, NodeId list,
                                    std::uint32_t at, std::uint32_t presence) {
    if ((update.opcode != "set" && update.opcode != "put") || update.args.size() != 3) return std::nullopt;
    const auto* tail = update.args[2].as<TavixApp>();
    if (tail == nullptr || tail->opcode != "tail" || tail->args.size() != 1 || c.table.find(tail->id) != nullptr)
        return std::nullopt;
    const auto* read = tail->args[0].as<TavixApp>();
    if (read == nullptr || read->opcode != "get" || read->args.size() != 2 || c.table.find(read->id) != nullptr ||
        !same_name(c, read->args[0], update.args[0]) || !same_name(c, read->args[1], update.args[1]) ||
        !plain_list_words(c.layout, list, var))
        return std::nullopt;
    return tail_leaf(c, assign, u, read->id, tail->id, std::move(general), var, list, at, presence);
}

// `x.setBy(k, l => tail(l))` on a map of lists, written in place as above: the key's presence
// (the `setBy`'s error), then its list's length (the `tail`'s), read in the successor, which holds
// the state's list still. None for another lambda.
std::optional<ActRef> tail_by_in_place(Compiler& c, const TavixApp& assign, const TavixApp& update, const Update& u,
                                       std::shared_ptr<const Act> general, std::uint32_t var, NodeId list,
                                       std::uint32_t at, std::uint32_t presence) {
    if (update.opcode != "setBy" || update.args.size() != 3) return std::nullopt;
    const auto* lambda = update.args[2].as<ir::TavixLambda>();
    if (lambda == nullptr || lambda->params.size() != 1) return std::nullopt;
    const auto* tail = lambda->expr->as<TavixApp>();
    if (tail == nullptr || tail->opcode != "tail" || tail->args.size() != 1 || c.table.find(tail->id) != nullptr ||
        tail->args[0].kind() != ir::ExprKind::Name)
        return std::nullopt;
    const ir::LookupDefinition* entry = c.table.find(tail->args[0].id());
    const ir::TavixLambdaParameter* param = entry != nullptr ? entry->param() : nullptr;
    if (param == nullptr || param->id != lambda->params[0].id || !plain_list_words(c.layout, list, var))
        return std::nullopt;
    return tail_leaf(c, assign, u, u.site, tail->id, std::move(general), var, list, at, presence);
}

// Update `u` of a chain that changes list item `slot` from its own words (`Update::own`), the
// items from `items` on, `iw` words each, of `ew`-word items up to `capacity`; the item the
// state's, as the successor holds it still: the `nth`'s range, then the `tail`'s item (the items
// moved one down) or the `append`'s room (the item written past the last). False where it left.
[[gnu::always_inline]] inline bool own_update(Ctx& c, Journal& j, SlotState& next, const Update& u, Word slot,
                                              std::uint32_t items, std::uint32_t iw, std::uint32_t ew,
                                              std::uint32_t capacity, std::uint32_t length_word, std::uint32_t var,
                                              NodeId item, IrId site) {
    if (slot >= next.words()[length_word]) [[unlikely]] {
        leave(c, LeaveWhy::Error, u.read_site);
        return false;
    }
    const std::uint32_t into = items + static_cast<std::uint32_t>(slot) * iw;
    const Word* l = next.words().data() + into;
    if (u.own == Update::Own::Tail) {
        if (l[0] == 0) [[unlikely]] {
            leave(c, LeaveWhy::Error, u.own_site);
            return false;
        }
        drop_first(j, next, into, l, ew);
        return true;
    }
    const Word length = l[0];
    Word one;
    const Word* w = &one;
    if (ew == 1) {
        if (!u.item.word(c, one)) return false;
    } else if ((w = u.item.get(c)) == nullptr) {
        return false;
    }
    if (length >= capacity) [[unlikely]] {
        c.frame->leave = Leave{LeaveWhy::Misfit, site,
                               Misfit{var, item, MisfitWhy::Capacity, static_cast<std::uint32_t>(length + 1)}};
        return false;
    }
    const std::uint32_t to = into + 1 + static_cast<std::uint32_t>(length) * ew;
    if (ew == 1)
        j.write(next, to, *w);
    else
        j.write_words(next, to, w, ew);
    j.write(next, into, length + 1);
    return true;
}

} // namespace

std::optional<ActRef> Compiler::update_in_place(const TavixApp& assign, const TavixEx& assigned, std::uint32_t var) {
    std::vector<Forced> forced;
    std::optional<Chain> chain = chain_of(*this, assigned, var, forced);
    if (!chain) return std::nullopt;
    const Variable& target = layout.variables()[var];
    const Node& node = layout.node(target.root);
    const bool map = node.kind == NodeKind::Map;
    const NodeId item = node.children.at(0);
    const NodeKind item_kind = layout.node(item).kind;
    const std::uint32_t iw = layout.node(item).words;
    const std::uint32_t at = target.offset + (target.optional ? 1 : 0);
    const std::uint32_t presence = map ? (node.capacity + 63) / 64 : 0;
    // A second assignment of the variable in the same evaluation starts from the state's value,
    // not from what the first wrote: the general form then.
    in_place_off = true;
    std::optional<ActRef> general = action_app(assign, &assigned);
    in_place_off = false;
    if (!general) return std::nullopt;
    note_choice();
    auto scratch = std::make_shared<std::optional<SlotState>>();
    struct Shared {
        std::vector<Forced> forced;
        std::vector<Update> parts;
        ActRef general;
    };
    // The updates that change a list's item from its own words, where the chain is short enough
    // for their slots to be told apart from the earlier updates' on the stack.
    constexpr std::size_t kOwnMost = 8;
    bool own = false;
    for (const Update& u : chain->parts) own |= u.own != Update::Own::No;
    if (own && (chain->parts.size() > kOwnMost || map)) {
        own = false;
        for (Update& u : chain->parts) u.own = Update::Own::No;
    }
    auto shared =
        std::make_shared<const Shared>(Shared{std::move(forced), std::move(chain->parts), std::move(*general)});
    const std::uint32_t length_word = at;
    const bool one = shared->forced.empty() && shared->parts.size() == 1 && shared->parts[0].old == UINT32_MAX &&
                     !target.optional && chain->whole.from == Operand::From::Current &&
                     chain->whole.presence == UINT32_MAX;
    const bool one_by = shared->forced.empty() && shared->parts.size() == 1 && shared->parts[0].old != UINT32_MAX &&
                        !target.optional && chain->whole.from == Operand::From::Current &&
                        chain->whole.presence == UINT32_MAX;
    const TavixApp* update = assigned.as<TavixApp>();
    if (one && !shared->parts[0].word && update != nullptr &&
        (update->opcode == "set" || update->opcode == "put" || update->opcode == "replaceAt"))
        if (std::optional<std::vector<FieldWrite>> fields = field_writes(*this, *update, item)) {
            // The item's fields written alone where it is (the key present, as the read of it
            // needs), the rest of its words the state's.
            return with_near(shared->parts[0].near, [&](auto on) {
                using On = decltype(on);
                return make_leaf(assign.id, true, true,
                                 [shared, slot = shared->parts[0].slot, near = shared->parts[0].near,
                                  fields = std::move(*fields), usite = shared->parts[0].site, var, map, iw, at,
                                  presence](Ctx& c) {
                                     Journal& j = *c.frame->journal;
                                     if (j.is_assigned(var)) [[unlikely]]
                                         return shared->general->run(c);
                                     j.assigned(var);
                                     Word k;
                                     if (!key_slot<On::value>(c, near, slot, k)) return Answer::Leave;
                                     SlotState& next = *c.frame->next;
                                     std::uint32_t into;
                                     if (map) {
                                         if (((next.words()[at + k / 64] >> (k % 64)) & 1) == 0) {
                                             leave(c, LeaveWhy::Error, usite);
                                             return Answer::Leave;
                                         }
                                         into = at + presence + static_cast<std::uint32_t>(k) * iw;
                                     } else if (!list_item_at(c, next, at, iw, k, usite, into)) {
                                         return Answer::Leave;
                                     }
                                     for (const FieldWrite& f : fields) {
                                         Word w;
                                         if (!f.value.get(c, w)) return Answer::Leave;
                                         j.write(next, into + f.at, w);
                                     }
                                     return Answer::True;
                                 });
            });
        }
    const bool one_record = shared->parts.size() == 1 && shared->parts[0].old == UINT32_MAX &&
                            !shared->parts[0].fields.empty() && map && !target.optional &&
                            chain->whole.from == Operand::From::Current && chain->whole.presence == UINT32_MAX;
    if (one_record) {
        // `x' = x.set(k, Rec(..))` naming every field of the record item (also through a user
        // operator, its arguments not held in place computed first): each field's word written
        // where it goes, the key's slot found and its presence checked (`set`) or put (`put`) as
        // the chain does; no record built in the frame nor stored through the general store.
        const Update& u = shared->parts[0];
        return with_near(u.near, [&](auto on) {
            using On = decltype(on);
            return make_leaf(assign.id, true, true,
                             [shared, slot = u.slot, near = u.near, must_hold = u.must_hold, usite = u.site, var, iw,
                              at, presence](Ctx& c) {
                                 Journal& j = *c.frame->journal;
                                 if (j.is_assigned(var)) [[unlikely]]
                                     return shared->general->run(c);
                                 if (!shared->forced.empty() && !force(c, shared->forced)) return Answer::Leave;
                                 j.assigned(var);
                                 Word k;
                                 if (!key_slot<On::value>(c, near, slot, k)) return Answer::Leave;
                                 SlotState& next = *c.frame->next;
                                 std::uint32_t into;
                                 if (!map_slot_at(c, j, next, at, presence, iw, k, must_hold, usite, into))
                                     return Answer::Leave;
                                 for (const Update::Field& f : shared->parts[0].fields) {
                                     Word w;
                                     if (!f.value.get(c, w)) return Answer::Leave;
                                     j.write(next, into + f.at, w);
                                 }
                                 return Answer::True;
                             });
        });
    }
    if (one && map && !shared->parts[0].word && update != nullptr && layout.node(item).kind == NodeKind::List)
        if (std::optional<ActRef> tailed =
                tail_in_place(*this, assign, *update, shared->parts[0],
                              std::shared_ptr<const Act>(shared, shared->general.get()), var, item, at, presence))
            return tailed;
    if (one && shared->parts[0].word && map && item_kind == NodeKind::Int && iw == 1 && update != nullptr &&
        update->opcode == "set" && update->args.size() == 3)
        if (const auto* sum = update->args[2].as<TavixApp>(); sum != nullptr &&
                                                              (sum->opcode == "iadd" || sum->opcode == "isub") &&
                                                              sum->args.size() == 2 && table.find(sum->id) == nullptr)
            if (const auto* read = sum->args[0].as<TavixApp>();
                read != nullptr && read->opcode == "get" && read->args.size() == 2 && table.find(read->id) == nullptr &&
                same_name(*this, read->args[0], update->args[0]) && same_expr(*this, read->args[1], update->args[1]))
                if (Operand by = value(sum->args[1]); by.shape->kind == Sk::Int && by.shape->words == 1) {
                    // `x' = x.set(k, x[k] + v)` (`-` the same): the key's slot found once, the
                    // item read there where the state holds the key (the `get` sees the state's
                    // map: the variable is not assigned yet), `v`, the sum (an overflow leaves as
                    // the `iadd` does), one write. A key the state does not hold: the value's
                    // node, which errs as the `get` does.
                    const Update& u = shared->parts[0];
                    const bool minus = sum->opcode == "isub";
                    return with_near(u.near, [&](auto on) {
                        using On = decltype(on);
                        return with_right_word(std::move(by), [&](auto rb) {
                            return make_leaf(
                                assign.id, true, true,
                                [shared, slot = u.slot, near = u.near, value = u.value, by = std::move(rb),
                                 must_hold = u.must_hold, usite = u.site, var, at, presence, minus,
                                 osite = sum->id](Ctx& c) {
                                    Journal& j = *c.frame->journal;
                                    if (j.is_assigned(var)) [[unlikely]]
                                        return shared->general->run(c);
                                    j.assigned(var);
                                    Word k, w;
                                    if (!key_slot<On::value>(c, near, slot, k)) return Answer::Leave;
                                    if (((c.cur[at + k / 64] >> (k % 64)) & 1) != 0) [[likely]] {
                                        Word r;
                                        if (!by.word(c, r)) return Answer::Leave;
                                        const auto a = static_cast<std::int64_t>(c.cur[at + presence + k]);
                                        std::int64_t v;
                                        if (minus ? __builtin_sub_overflow(a, static_cast<std::int64_t>(r), &v)
                                                  : __builtin_add_overflow(a, static_cast<std::int64_t>(r), &v))
                                            [[unlikely]] {
                                            leave(c, LeaveWhy::Overflow, osite);
                                            return Answer::Leave;
                                        }
                                        w = static_cast<Word>(v);
                                    } else if (!value.word(c, w)) {
                                        return Answer::Leave;
                                    }
                                    SlotState& next = *c.frame->next;
                                    std::uint32_t into;
                                    if (!map_slot_at(c, j, next, at, presence, 1, k, must_hold, usite, into))
                                        return Answer::Leave;
                                    j.write(next, into, w);
                                    return Answer::True;
                                });
                        });
                    });
                }
    if (one && shared->parts[0].word) {
        // One word into one slot (`x' = x.set(k, v)`, `replaceAt` of a list, of a scalar `v`): the
        // key's slot (or the index), the value, the slot's presence (or the index's range), one
        // write; in the order the chain above goes.
        const Update& u = shared->parts[0];
        // A map's slot keyed and valued by bound names' words alone tells the words it writes.
        std::vector<std::uint32_t> reads;
        const bool known_by_reads = map && update != nullptr && update->args.size() == 3 &&
                                    frame_reads(*this, update->args[1], reads) &&
                                    frame_reads(*this, update->args[2], reads) && !reads.empty();
        return with_near(u.near, [&](auto on) {
            using On = decltype(on);
            std::shared_ptr<const StoreTarget> target;
            if (known_by_reads)
                target = store_target(
                    reads, var, u.must_hold,
                    [slot = u.slot, near = u.near, value = u.value, iw, at, presence](Ctx& c, StoreTarget::Words& t) {
                        Word k, w;
                        if (!key_slot<On::value>(c, near, slot, k) || !value.word(c, w)) return false;
                        t.presence = at + static_cast<std::uint32_t>(k / 64);
                        t.bit = Word{1} << (k % 64);
                        t.into = at + presence + static_cast<std::uint32_t>(k) * iw;
                        t.word = w;
                        return true;
                    });
            ActRef leaf = make_leaf(assign.id, true, true,
                                    [shared, slot = u.slot, near = u.near, value = u.value, must_hold = u.must_hold,
                                     usite = u.site, var, map, iw, at, presence](Ctx& c) {
                                        Journal& j = *c.frame->journal;
                                        if (j.is_assigned(var)) [[unlikely]]
                                            return shared->general->run(c);
                                        j.assigned(var);
                                        Word k, w;
                                        if (!key_slot<On::value>(c, near, slot, k) || !value.word(c, w))
                                            return Answer::Leave;
                                        SlotState& next = *c.frame->next;
                                        std::uint32_t into;
                                        if (map ? !map_slot_at(c, j, next, at, presence, iw, k, must_hold, usite, into)
                                                : !list_item_at(c, next, at, iw, k, usite, into))
                                            return Answer::Leave;
                                        j.write(next, into, w);
                                        return Answer::True;
                                    });
            // Made here and not yet shared: the leaf's own.
            if (target) const_cast<Act&>(*leaf).target = std::move(target);
            return leaf;
        });
    }
    if (one && map && shared->parts[0].element && update != nullptr && update->args.size() == 3) {
        // One key of a map given an element or an element's part (`x' = x.set(k, m.f)`) into an
        // integer or text item: the key's slot, the element's id, the word kept for it.
        const Update& u = shared->parts[0];
        std::optional<std::pair<Operand, KeptPartWords>> part = element_part_of(*this, update->args[2]);
        if (!part) {
            part.emplace(u.value, KeptPartWords{});
            part->second.whole = true;
            part->second.site = u.value.site;
        }
        part->second.kind = item_kind;
        // Its key and value words alone name the words it writes where both are bound names'.
        std::vector<std::uint32_t> reads;
        const bool known_by_reads =
            frame_reads(*this, update->args[1], reads) && frame_reads(*this, update->args[2], reads) && !reads.empty();
        return with_left_word(std::move(part->first), [&](auto element) {
            return with_near(u.near, [&](auto on) {
                using On = decltype(on);
                std::shared_ptr<const StoreTarget> target;
                if (known_by_reads)
                    target = store_target(reads, var, u.must_hold,
                                          [slot = u.slot, near = u.near, element, words = part->second, iw, at,
                                           presence](Ctx& c, StoreTarget::Words& t) {
                                              Word k, id;
                                              if (!key_slot<On::value>(c, near, slot, k) || !element.word(c, id))
                                                  return false;
                                              const KeptPartWords::Entry* e = words(c, id);
                                              if (e == nullptr || e->known != 1) return false;
                                              t.presence = at + static_cast<std::uint32_t>(k / 64);
                                              t.bit = Word{1} << (k % 64);
                                              t.into = at + presence + static_cast<std::uint32_t>(k) * iw;
                                              t.word = e->word;
                                              return true;
                                          });
                ActRef leaf = make_leaf(assign.id, true, true,
                                        [shared, slot = u.slot, near = u.near, element, words = std::move(part->second),
                                         must_hold = u.must_hold, usite = u.site, var, item, iw, at, presence,
                                         site = assign.id, scratch](Ctx& c) {
                                            Journal& j = *c.frame->journal;
                                            if (j.is_assigned(var)) [[unlikely]]
                                                return shared->general->run(c);
                                            j.assigned(var);
                                            Word k, id;
                                            if (!key_slot<On::value>(c, near, slot, k) || !element.word(c, id))
                                                return Answer::Leave;
                                            const KeptPartWords::Entry* e = words(c, id);
                                            if (e == nullptr) return Answer::Leave;
                                            SlotState& next = *c.frame->next;
                                            std::uint32_t into;
                                            if (!map_slot_at(c, j, next, at, presence, iw, k, must_hold, usite, into))
                                                return Answer::Leave;
                                            if (e->known == 1) [[likely]] {
                                                j.write(next, into, e->word);
                                                return Answer::True;
                                            }
                                            Store s{c, var, site, scratch.get()};
                                            return s.element_other(e->id, item, into) ? Answer::True : Answer::Leave;
                                        });
                // Made here and not yet shared: the leaf's own.
                if (target) const_cast<Act&>(*leaf).target = std::move(target);
                return leaf;
            });
        });
    }
    if (one && map && shared->parts[0].element) {
        // One key of a map given an element (`x' = x.set(k, v)` of a set or text `v`): the key's
        // slot, its presence, the element stored into it.
        const Update& u = shared->parts[0];
        return with_near(u.near, [&](auto on) {
            using On = decltype(on);
            return make_leaf(assign.id, true, true,
                             [shared, slot = u.slot, near = u.near, value = u.value, must_hold = u.must_hold,
                              usite = u.site, var, item, item_kind, iw, at, presence, site = assign.id,
                              scratch](Ctx& c) {
                                 Journal& j = *c.frame->journal;
                                 if (j.is_assigned(var)) [[unlikely]]
                                     return shared->general->run(c);
                                 j.assigned(var);
                                 Word k, one;
                                 if (!key_slot<On::value>(c, near, slot, k) || !value.word(c, one))
                                     return Answer::Leave;
                                 SlotState& next = *c.frame->next;
                                 std::uint32_t into;
                                 if (!map_slot_at(c, j, next, at, presence, iw, k, must_hold, usite, into))
                                     return Answer::Leave;
                                 Store s{c, var, site, scratch.get()};
                                 return s.element_word(one, item_kind, item, into) ? Answer::True : Answer::Leave;
                             });
        });
    }
    if (one_by && map && update != nullptr && update->opcode == "setBy" && layout.node(item).kind == NodeKind::List)
        if (std::optional<ActRef> appended =
                append_in_place(*this, assign, *update, shared->parts[0], chain->whole.shape,
                                std::shared_ptr<const Act>(shared, shared->general.get()), var, item, at, presence))
            return appended;
    if (one_by && map && update != nullptr && update->opcode == "setBy" && layout.node(item).kind == NodeKind::List)
        if (std::optional<ActRef> tailed =
                tail_by_in_place(*this, assign, *update, shared->parts[0],
                                 std::shared_ptr<const Act>(shared, shared->general.get()), var, item, at, presence))
            return tailed;
    const Node& items = layout.node(item);
    const std::uint32_t ew = own ? layout.node(items.children.at(0)).words : 0;
    const std::uint32_t capacity = items.capacity;
    bool near = false;
    for (const Update& u : shared->parts) near |= u.near.on;
    // The chain's form without the own items' test nor the table's where none of its updates
    // has them.
    const auto leaf = [&](auto own_on, auto near_on) {
        constexpr bool Own = decltype(own_on)::value, Near = decltype(near_on)::value;
        return make_leaf(assign.id, true, true,
                         [shared, whole = std::move(chain->whole), var, map, item, item_kind, iw, at, presence,
                          length_word, optional = target.optional, first = target.offset, site = assign.id, scratch, ew,
                          capacity](Ctx& c) {
                             Journal& j = *c.frame->journal;
                             if (j.is_assigned(var)) [[unlikely]]
                                 return shared->general->run(c);
                             // The operators' arguments first, as their calls evaluate them.
                             if (!shared->forced.empty() && !force(c, shared->forced)) return Answer::Leave;
                             if (whole.get(c) == nullptr) return Answer::Leave;
                             SlotState& next = *c.frame->next;
                             [[maybe_unused]] Journal::Mark mark;
                             if constexpr (Own) mark = j.mark();
                             j.assigned(var);
                             Store s{c, var, site, scratch.get()};
                             if (optional) s.put(first, 1);
                             [[maybe_unused]] Word slots[kOwnMost];
                             [[maybe_unused]] std::size_t p = 0;
                             for (const Update& u : shared->parts) {
                                 Word slot;
                                 if constexpr (Near) {
                                     if (!(u.near.on ? u.near.slot(c, u.slot, slot) : u.slot.word(c, slot)))
                                         return Answer::Leave;
                                 } else if (!u.slot.word(c, slot)) {
                                     return Answer::Leave;
                                 }
                                 if constexpr (Own) {
                                     slots[p++] = slot;
                                     if (u.own != Update::Own::No) {
                                         // The item as the state holds it, unless an update before this one
                                         // wrote it: then the chain whole by its general form.
                                         for (std::size_t q = 0; q + 1 < p; ++q)
                                             if (slots[q] == slot) [[unlikely]] {
                                                 j.rollback(next, mark);
                                                 return shared->general->run(c);
                                             }
                                         if (!own_update(c, j, next, u, slot, at + 1, iw, ew, capacity, length_word,
                                                         var, item, site))
                                             return Answer::Leave;
                                         continue;
                                     }
                                 }
                                 // `setBy`: the lambda reads the key's value so far (an update before
                                 // this one in the chain may have written it).
                                 if (u.old != UINT32_MAX && !held_value(c, at, presence, iw, slot, u.old, u.site))
                                     return Answer::Leave;
                                 Word one = 0;
                                 const Word* w = &one;
                                 if (u.word || u.element) {
                                     if (!u.value.word(c, one)) return Answer::Leave;
                                 } else if ((w = u.value.get(c)) == nullptr) {
                                     return Answer::Leave;
                                 }
                                 // Presence and length read from the successor: an update before this
                                 // one in the chain may have put the key.
                                 std::uint32_t into;
                                 if (map) {
                                     const std::uint32_t pw = at + static_cast<std::uint32_t>(slot / 64);
                                     const Word bit = Word{1} << (slot % 64);
                                     const Word held = next.words()[pw];
                                     if (u.must_hold && (held & bit) == 0) {
                                         leave(c, LeaveWhy::Error, u.site);
                                         return Answer::Leave;
                                     }
                                     s.put(pw, held | bit);
                                     into = at + presence + static_cast<std::uint32_t>(slot) * iw;
                                 } else {
                                     if (slot >= next.words()[length_word]) {
                                         leave(c, LeaveWhy::Error, u.site);
                                         return Answer::Leave;
                                     }
                                     into = at + 1 + static_cast<std::uint32_t>(slot) * iw;
                                 }
                                 if (u.word) {
                                     s.put(into, one);
                                 } else if (u.element) {
                                     if (!s.element_word(one, item_kind, item, into)) return Answer::Leave;
                                 } else if (u.plain) {
                                     for (std::uint32_t k = 0; k < iw; ++k) s.put(into + k, w[k]);
                                 } else if (u.plain_items) {
                                     if (!s.plain_list(w, item, into)) return Answer::Leave;
                                 } else if (!s.store(*u.value.shape, w, item, into)) {
                                     return Answer::Leave;
                                 }
                             }
                             return Answer::True;
                         });
    };
    // Own items are a list's, the table a map's keys': never both.
    if (own) return leaf(std::true_type{}, std::false_type{});
    return near ? leaf(std::false_type{}, std::true_type{}) : leaf(std::false_type{}, std::false_type{});
}

namespace {

// A value written straight into the successor's words of a node, where the successor holds the
// state's words of that node still: the state's list shifted in place for a `tail` or a removed
// item (`concat` of its slices), one item and the length for an `append`, a record's fields each
// at its place (`Rec`, `with`), and nothing for a part kept from the same place. No value is built
// in the frame and copied over, and only the words that change are written.
struct Writer {
    virtual ~Writer() = default;
    // False where it left.
    virtual bool write(Ctx& c) const = 0;
};
using WriterRef = std::unique_ptr<const Writer>;

bool capacity_misfit(Ctx& c, IrId site, std::uint32_t var, NodeId node, Word needed) {
    c.frame->leave =
        Leave{LeaveWhy::Misfit, site, Misfit{var, node, MisfitWhy::Capacity, static_cast<std::uint32_t>(needed)}};
    return false;
}

// The value's words, which the node holds word for word.
struct PlainWriter final : Writer {
    Operand value;
    std::uint32_t at = 0, words = 0;
    bool write(Ctx& c) const override {
        Journal& j = *c.frame->journal;
        SlotState& next = *c.frame->next;
        if (words == 1) {
            Word w;
            if (!value.word(c, w)) return false;
            j.write(next, at, w);
            return true;
        }
        const Word* w = value.get(c);
        if (w == nullptr) return false;
        j.write_words(next, at, w, words);
        return true;
    }
};

// A value the node holds word for word but for masks checked as they are written
// (`run_checked_store`).
struct CheckedWriter final : Writer {
    Operand value;
    std::vector<StorePiece> pieces;
    std::uint32_t at = 0, var = 0;
    IrId site = 0;
    bool write(Ctx& c) const override {
        const Word* w = value.get(c);
        if (w == nullptr) return false;
        return run_checked_store(c, pieces, w, at, var, site);
    }
};

// A list of items the node holds word for word, of another capacity: its length checked.
struct PlainListWriter final : Writer {
    Operand value;
    std::uint32_t at = 0, iw = 0, capacity = 0, first = 0, var = 0;
    NodeId root = kNoNode;
    IrId site = 0;
    bool write(Ctx& c) const override {
        const Word* w = value.get(c);
        if (w == nullptr) return false;
        const Word length = w[0];
        if (length > capacity) [[unlikely]]
            return capacity_misfit(c, site, var, root, length);
        Journal& j = *c.frame->journal;
        SlotState& next = *c.frame->next;
        j.write(next, at, length);
        const auto used = static_cast<std::uint32_t>(length) * iw;
        j.write_words(next, at + 1, w + first, used);
        j.clear_words(next, at + 1 + used, capacity * iw - used);
        return true;
    }
};

// The state's words of the same place: the successor holds them.
struct KeptWriter final : Writer {
    bool write(Ctx&) const override { return true; }
};

// The items of the list at `at` from `n` on: empty (the successor's list held the state's
// `held` items, and the words past them are empty already).
[[gnu::always_inline]] inline void clear_items(Journal& j, SlotState& next, std::uint32_t at, std::uint32_t iw, Word n,
                                               Word held) {
    if (held > n) j.clear_words(next, at + 1 + static_cast<std::uint32_t>(n * iw), (held - n) * iw);
}

// `tail(x)` of the list at `at`: its items one place down.
struct TailWriter final : Writer {
    std::uint32_t at = 0, iw = 0;
    IrId site = 0; // the `tail`'s
    bool write(Ctx& c) const override { return apply(c); }
    // The write, in line where the writer is held by its type.
    [[gnu::always_inline]] bool apply(Ctx& c) const {
        const Word* l = c.cur + at;
        const Word n = l[0];
        if (n == 0) [[unlikely]]
            return leave(c, LeaveWhy::Error, site);
        Journal& j = *c.frame->journal;
        const auto kept = static_cast<std::uint32_t>(n - 1) * iw;
        Journal::Writes w = j.begin_writes(*c.frame->next, kept + iw + 1);
        w.put(at, n - 1);
        for (std::uint32_t i = 0; i < kept; ++i) w.put(at + 1 + i, l[1 + iw + i]);
        for (std::uint32_t i = 0; i < iw; ++i) w.put(at + 1 + kept + i, 0);
        j.end_writes(w);
        return true;
    }
};

// `append(x, e)` of the list at `at`: the length one more, the item after the last.
struct AppendWriter final : Writer {
    Operand item;
    std::uint32_t at = 0, iw = 0, capacity = 0, var = 0;
    NodeId root = kNoNode;
    IrId site = 0; // the assignment's
    bool write(Ctx& c) const override { return apply(c); }
    // The write, in line where the writer is held by its type.
    [[gnu::always_inline]] bool apply(Ctx& c) const {
        const Word n = c.cur[at];
        Word one = 0;
        const Word* w = &one;
        if (iw == 1) {
            if (!item.word(c, one)) return false;
        } else if ((w = item.get(c)) == nullptr) {
            return false;
        }
        if (n >= capacity) [[unlikely]]
            return capacity_misfit(c, site, var, root, n + 1);
        Journal& j = *c.frame->journal;
        SlotState& next = *c.frame->next;
        // The length, then the item: in the order of their words (the fingerprint's feed's).
        j.write(next, at, n + 1);
        j.write_words(next, at + 1 + static_cast<std::uint32_t>(n) * iw, w, iw);
        return true;
    }
};

// `union(x, Set(e))` or `exclude(x, Set(e))` of the set at `at` itself: e's bit set or cleared
// in the successor's word that holds it, with no copy of the mask made. e's id is checked as the
// mask's lowering checks it (past the ids a built set has room for, it leaves), then, added, as
// the store checks a mask: past the node's capacity, or an element its list does not hold yet,
// the misfit the store names.
struct OneElementWriter final : Writer {
    Operand id;
    // The id's frame word where it is one (a bound element, `union(S, Set(c))`): read with no
    // test of where the operand is.
    std::uint32_t frame_word = UINT32_MAX;
    std::uint32_t at = 0, words = 0, built = 0, var = 0;
    NodeId root = kNoNode;
    const ElementList* list = nullptr;
    bool add = true;
    IrId one = 0;  // the `Set(e)`'s
    IrId site = 0; // the assignment's
    bool write(Ctx& c) const override { return apply(c); }
    // The write, in line where the writer is held by its type. `Written`: the word is read in the
    // successor, where an earlier write of the same set may have changed it (else the state's,
    // which the successor holds still).
    template <bool Written = false> [[gnu::always_inline]] bool apply(Ctx& c) const {
        Word e;
        if (frame_word != UINT32_MAX)
            e = c.loc[frame_word];
        else if (!id.word(c, e))
            return false;
        if (e >= Word{built} * 64) [[unlikely]]
            return leave(c, LeaveWhy::Unsupported, one);
        const auto w = static_cast<std::uint32_t>(e / 64);
        const Word bit = Word{1} << (e % 64);
        Journal& j = *c.frame->journal;
        SlotState& next = *c.frame->next;
        const Word* held_words = Written ? next.words().data() : c.cur;
        if (!add) {
            if (w < words) j.write(next, at + w, held_words[at + w] & ~bit);
            return true;
        }
        if (w >= words) [[unlikely]]
            return capacity_misfit(c, site, var, root, (Word{w} + 1) * 64);
        const std::vector<std::uint32_t>& held = list->position_of;
        if (e >= held.size() || held[e] == kNoListPosition) [[unlikely]] {
            c.frame->leave = Leave{LeaveWhy::Misfit, site, Misfit{var, root, MisfitWhy::NewElement, 0}};
            return false;
        }
        j.write(next, at + w, held_words[at + w] | bit);
        return true;
    }
};

// `union(exclude(x, Set(a)), Set(b))`, or exclusions of one element each one inside the other, of
// the set at `at` itself: each element's bit written in turn, the innermost first (the order the
// general operators meet the elements in), each read where the one before it wrote. Only the
// outermost may add, so that a misfit is the one element the whole value holds and the state
// does not (exclusions only clear bits the state holds).
struct OneElementsWriter final : Writer {
    std::vector<OneElementWriter> steps;
    bool write(Ctx& c) const override {
        for (const OneElementWriter& s : steps)
            if (!s.apply<true>(c)) return false;
        return true;
    }
};

// A list whose items a `concat` takes: a slice's where its list is, checked as the general
// operator checks it (`from <= to <= length`), or a whole list's.
struct ListRead {
    Source list;
    std::optional<Operand> from, to;
    std::uint32_t iw = 0;
    IrId site = 0; // the slice's
    [[gnu::always_inline]] const Word* items(Ctx& c, Word& count) const {
        const Word* l = list.get(c);
        if (l == nullptr) return nullptr;
        if (!from) {
            count = l[0];
            return l + 1;
        }
        Word s, e;
        if (!from->word(c, s) || !to->word(c, e)) return nullptr;
        if (static_cast<std::int64_t>(s) < 0 || static_cast<std::int64_t>(s) > static_cast<std::int64_t>(e) ||
            e > l[0]) {
            leave(c, LeaveWhy::Error, site);
            return nullptr;
        }
        count = e - s;
        return l + 1 + s * iw;
    }
};

// `concat(a, b)` into the list at `at` (the state's list, whose items the successor holds):
// each part's items written where they go, then the state's items past the new length emptied.
struct ConcatWriter final : Writer {
    ListRead a, b;
    std::uint32_t at = 0, iw = 0, capacity = 0, var = 0;
    NodeId root = kNoNode;
    IrId site = 0; // the assignment's
    ConcatWriter(ListRead x, ListRead y) : a(std::move(x)), b(std::move(y)) {}
    bool write(Ctx& c) const override {
        Journal& j = *c.frame->journal;
        SlotState& next = *c.frame->next;
        // Each part's items written before the next part is evaluated.
        Word na = 0, nb = 0;
        const Word* x = a.items(c, na);
        if (x == nullptr) return false;
        if (na <= capacity) j.write_words(next, at + 1, x, na * iw);
        const Word* y = b.items(c, nb);
        if (y == nullptr) return false;
        const Word n = na + nb;
        if (n > capacity) [[unlikely]]
            return capacity_misfit(c, site, var, root, n);
        j.write_words(next, at + 1 + static_cast<std::uint32_t>(na) * iw, y, nb * iw);
        clear_items(j, next, at, iw, n, c.cur[at]);
        j.write(next, at, n);
        return true;
    }
};

// `concat(slice(x, 0, k), slice(x, s, e))` into the list `x` at `at` itself (the state's
// list, whose items the successor holds): the first part is in place already, so only the
// second part's items move to k, and the state's items past the new length are emptied. Each
// slice is checked as the general operator checks it (`from <= to <= length`), the first
// before the second's bounds are evaluated; an end that is `length(x)` is read as the length
// word, and a start that is `k + 1` (`k` read where it is held) is the word after `k`'s.
struct KeptPrefixWriter final : Writer {
    Operand k, s, e;
    bool to_length = false, after_k = false;
    // Where `k` is a word of the frame (a bound name, a candidate) or of the state with no
    // presence word: read there, with no operand's switch.
    enum class Held : std::uint8_t { No, Local, Current } held_k = Held::No;
    std::uint32_t at = 0, iw = 0, capacity = 0, var = 0;
    NodeId root = kNoNode;
    IrId first = 0, second = 0; // the slices'
    IrId site = 0;              // the assignment's
    bool write(Ctx& c) const override { return apply(c); }
    // The write, in line where the writer is held by its type.
    [[gnu::always_inline]] bool apply(Ctx& c) const {
        const Word* l = c.cur + at;
        const Word held = l[0];
        Word kw;
        if (held_k == Held::Local)
            kw = c.loc[k.offset];
        else if (held_k == Held::Current)
            kw = c.cur[k.offset];
        else if (!k.word(c, kw))
            return false;
        if (after_k && to_length) {
            // `slice(x, 0, k)` and `slice(x, k + 1, length(x))` both hold where `0 <= k < length`.
            if (kw >= held) [[unlikely]]
                return leave(c, LeaveWhy::Error, kw == held ? second : first);
            return move_items(c, l, held, kw, kw + 1, held);
        }
        if (static_cast<std::int64_t>(kw) < 0 || kw > held) [[unlikely]]
            return leave(c, LeaveWhy::Error, first);
        Word from = kw + 1, to = held;
        if ((!after_k && !s.word(c, from)) || (!to_length && !e.word(c, to))) return false;
        if (static_cast<std::int64_t>(from) < 0 || static_cast<std::int64_t>(from) > static_cast<std::int64_t>(to) ||
            to > held) [[unlikely]]
            return leave(c, LeaveWhy::Error, second);
        return move_items(c, l, held, kw, from, to);
    }
    // The items `from` to `to` moved to `kw`, both slices checked.
    [[gnu::always_inline]] bool move_items(Ctx& c, const Word* l, Word held, Word kw, Word from, Word to) const {
        const Word n = kw + (to - from);
        if (n > capacity) [[unlikely]]
            return capacity_misfit(c, site, var, root, n);
        // The length, the moved items and the places they left (in the order of their words, the
        // fingerprint's feed's), with room made once.
        const auto moved = static_cast<std::uint32_t>((to - from) * iw);
        const auto cleared = static_cast<std::uint32_t>(held > n ? (held - n) * iw : 0);
        Journal& j = *c.frame->journal;
        Journal::Writes w = j.begin_writes(*c.frame->next, moved + cleared + 1);
        const std::uint32_t dst = at + 1 + static_cast<std::uint32_t>(kw) * iw;
        const Word* const src = l + 1 + from * iw;
        w.put(at, n);
        for (std::uint32_t i = 0; i < moved; ++i) w.put(dst + i, src[i]);
        const std::uint32_t gone = at + 1 + static_cast<std::uint32_t>(n) * iw;
        for (std::uint32_t i = 0; i < cleared; ++i) w.put(gone + i, 0);
        j.end_writes(w);
        return true;
    }
};

struct FieldsWriter final : Writer {
    std::vector<WriterRef> fields; // in the order written
    bool write(Ctx& c) const override {
        for (const WriterRef& f : fields)
            if (!f->write(c)) return false;
        return true;
    }
};

struct IteWriter final : Writer {
    Operand cond;
    WriterRef yes, no;
    bool write(Ctx& c) const override {
        Word w;
        if (!cond.word(c, w)) return false;
        return (w != 0 ? yes : no)->write(c);
    }
};

// A user operator's body, its arguments not held in place computed first.
struct CallWriter final : Writer {
    std::vector<Forced> forced;
    WriterRef body;
    bool write(Ctx& c) const override { return force(c, forced) && body->write(c); }
};

struct InPlace {
    Compiler& c;
    std::uint32_t var;
    IrId site; // the assignment's
    // Whether a writer wrote less than the whole value somewhere.
    bool gains = false;

    const Layout& layout() const { return c.layout; }
    // The state's words of node `node` at `at`, read where they are.
    static bool same_place(const Operand& v, NodeId node, std::uint32_t at) {
        return v.from == Operand::From::Current && v.presence == UINT32_MAX && v.offset == at && v.shape->node == node;
    }
    // Items of a list of shape `s` the list node `node` holds word for word.
    bool plain_items(const Shape& s, const Node& node) const {
        if (s.kind != Sk::List || s.children.size() != 1) return false;
        const NodeId item = node.children[0];
        return s.capacity > 0 && s.children[0]->words == layout().node(item).words &&
               plain_store(layout(), *s.children[0], item);
    }
    std::optional<ListRead> list_read(const TavixEx& e, const Node& node) {
        const std::uint32_t iw = layout().node(node.children[0]).words;
        const TavixApp* app = e.as<TavixApp>();
        if (app != nullptr && app->opcode == "slice" && app->args.size() == 3 && c.table.find(app->id) == nullptr) {
            Operand l = c.value(app->args[0]);
            std::optional<Operand> from = c.as_int(c.value(app->args[1]));
            std::optional<Operand> to = c.as_int(c.value(app->args[2]));
            if (!from || !to || !plain_items(*l.shape, node)) return std::nullopt;
            return ListRead{Source(std::move(l)), std::move(from), std::move(to), iw, app->id};
        }
        Operand l = c.value(e);
        if (!plain_items(*l.shape, node)) return std::nullopt;
        return ListRead{Source(std::move(l)), std::nullopt, std::nullopt, iw, 0};
    }

    // A writer of `e` into node `node` at word `at` of the successor.
    std::optional<WriterRef> of(const TavixEx& e, NodeId node_id, std::uint32_t at) {
        const Node& node = layout().node(node_id);
        if (const TavixApp* app = e.as<TavixApp>()) {
            if (c.table.find(app->id) != nullptr) {
                std::vector<Forced> forced;
                std::optional<WriterRef> body;
                if (c.inline_call(*app, forced, [&](const TavixEx& b) {
                        body = of(b, node_id, at);
                        return body.has_value();
                    })) {
                    if (forced.empty()) return body;
                    auto w = std::make_unique<CallWriter>();
                    w->forced = std::move(forced);
                    w->body = std::move(*body);
                    return w;
                }
                return plain(e, node_id, at);
            }
            if (std::optional<WriterRef> w = form(*app, node, node_id, at)) return w;
        }
        return plain(e, node_id, at);
    }

    std::optional<WriterRef> form(const TavixApp& app, const Node& node, NodeId node_id, std::uint32_t at) {
        const std::string_view op = app.opcode.view();
        const std::size_t n = app.args.size();
        if (op == "ite" && n == 3) {
            std::optional<Operand> cond = c.as_bool(c.value(app.args[0]));
            if (!cond) return std::nullopt;
            std::optional<WriterRef> yes = of(app.args[1], node_id, at);
            std::optional<WriterRef> no = yes ? of(app.args[2], node_id, at) : std::nullopt;
            if (!no) return std::nullopt;
            auto w = std::make_unique<IteWriter>();
            w->cond = std::move(*cond);
            w->yes = std::move(*yes);
            w->no = std::move(*no);
            return w;
        }
        if (node.kind == NodeKind::List && (op == "tail" || op == "append") && n >= 1) {
            const std::uint32_t iw = layout().node(node.children[0]).words;
            if (!same_place(c.value(app.args[0]), node_id, at)) return std::nullopt;
            gains = true;
            if (op == "tail" && n == 1) {
                auto w = std::make_unique<TailWriter>();
                w->at = at;
                w->iw = iw;
                w->site = app.id;
                return w;
            }
            if (n != 2) return std::nullopt;
            Operand item = c.value(app.args[1]);
            if (item.shape->words != iw || !plain_store(layout(), *item.shape, node.children[0])) return std::nullopt;
            auto w = std::make_unique<AppendWriter>();
            w->item = std::move(item);
            w->at = at;
            w->iw = iw;
            w->capacity = node.capacity;
            w->var = var;
            w->root = node_id;
            w->site = site;
            return w;
        }
        if (node.kind == NodeKind::List && op == "concat" && n == 2) {
            if (std::optional<WriterRef> w = kept_prefix(app, node, node_id, at)) return w;
            std::optional<ListRead> a = list_read(app.args[0], node);
            std::optional<ListRead> b = a ? list_read(app.args[1], node) : std::nullopt;
            if (!b) return std::nullopt;
            gains = true;
            auto w = std::make_unique<ConcatWriter>(std::move(*a), std::move(*b));
            w->at = at;
            w->iw = layout().node(node.children[0]).words;
            w->capacity = node.capacity;
            w->var = var;
            w->root = node_id;
            w->site = site;
            return w;
        }
        if (node.kind == NodeKind::Set && (op == "union" || op == "exclude") && n == 2)
            return one_element(app, node, node_id, at, op == "union");
        if (node.kind == NodeKind::Record && op == "Rec" && n % 2 == 0 && n / 2 == node.fields.size()) {
            auto w = std::make_unique<FieldsWriter>();
            std::vector<std::uint32_t> seen;
            for (std::size_t i = 0; i + 1 < n; i += 2) {
                const std::optional<std::uint32_t> f = field_index(app.args[i], node);
                if (!f || std::find(seen.begin(), seen.end(), *f) != seen.end()) return std::nullopt;
                seen.push_back(*f);
                std::optional<WriterRef> part = of(app.args[i + 1], node.children[*f], at + node.offsets[*f]);
                if (!part) return std::nullopt;
                w->fields.push_back(std::move(*part));
            }
            gains = true;
            return w;
        }
        if (node.kind == NodeKind::Record && op == "with" && n == 3) {
            const std::optional<std::uint32_t> f = field_index(app.args[1], node);
            if (!f || !same_place(c.value(app.args[0]), node_id, at)) return std::nullopt;
            gains = true;
            return of(app.args[2], node.children[*f], at + node.offsets[*f]);
        }
        return std::nullopt;
    }

    // `union(x, Set(e))` or `exclude(x, Set(e))` of the set at `at` itself, `Set(e)` not constant
    // (as the mask's lowering takes it); none for another set.
    std::optional<WriterRef> one_element(const TavixApp& app, const Node& node, NodeId node_id, std::uint32_t at,
                                         bool add) {
        const TavixApp* one = c.one_element_set(app.args[1]);
        if (one == nullptr || !node.list || node.capacity % 64 != 0) return std::nullopt;
        std::vector<OneElementWriter> steps;
        if (!same_place(c.value(app.args[0]), node_id, at) && !exclusions(app.args[0], node_id, at, steps))
            return std::nullopt;
        std::optional<OneElementWriter> last = one_step(*one, node, node_id, at, add);
        if (!last) return std::nullopt;
        gains = true;
        if (steps.empty()) return std::make_unique<OneElementWriter>(std::move(*last));
        steps.push_back(std::move(*last));
        auto w = std::make_unique<OneElementsWriter>();
        w->steps = std::move(steps);
        return w;
    }
    // The write of `Set(e)`'s element (`one`) into the set at `at`.
    std::optional<OneElementWriter> one_step(const TavixApp& one, const Node& node, NodeId node_id, std::uint32_t at,
                                             bool add) {
        std::optional<Operand> id = c.element_id(c.value(one.args[0]), one.id);
        if (!id) return std::nullopt;
        OneElementWriter w;
        if (id->from == Operand::From::Local && id->scalar == nullptr && id->shape->words == 1)
            w.frame_word = id->offset;
        w.id = std::move(*id);
        w.at = at;
        w.words = node.capacity / 64;
        w.built = c.built_capacity() / 64;
        w.var = var;
        w.root = node_id;
        w.list = node.list.get();
        w.add = add;
        w.one = one.id;
        w.site = site;
        return w;
    }
    // `exclude(y, Set(e))` where `y` is the set at `at` itself or again such an exclusion (four
    // deep at most): its steps appended to `steps`, the innermost first; false for another value.
    bool exclusions(const TavixEx& e, NodeId node_id, std::uint32_t at, std::vector<OneElementWriter>& steps,
                    int depth = 1) {
        const TavixApp* app = e.as<TavixApp>();
        if (app == nullptr || app->opcode != "exclude" || app->args.size() != 2 || c.table.find(app->id) != nullptr ||
            depth > 4)
            return false;
        const TavixApp* one = c.one_element_set(app->args[1]);
        if (one == nullptr) return false;
        if (!same_place(c.value(app->args[0]), node_id, at) && !exclusions(app->args[0], node_id, at, steps, depth + 1))
            return false;
        std::optional<OneElementWriter> step = one_step(*one, layout().node(node_id), node_id, at, false);
        if (!step) return false;
        steps.push_back(std::move(*step));
        return true;
    }

    // A slice of the list at `at` itself, its bounds as integers; none where it is no such slice.
    std::optional<std::pair<Operand, Operand>> own_slice(const TavixEx& e, NodeId node_id, std::uint32_t at,
                                                         IrId& slice) {
        const TavixApp* app = e.as<TavixApp>();
        if (app == nullptr || app->opcode != "slice" || app->args.size() != 3 || c.table.find(app->id) != nullptr)
            return std::nullopt;
        if (!same_place(c.value(app->args[0]), node_id, at)) return std::nullopt;
        std::optional<Operand> from = c.as_int(c.value(app->args[1]));
        std::optional<Operand> to = from ? c.as_int(c.value(app->args[2])) : std::nullopt;
        if (!to) return std::nullopt;
        slice = app->id;
        return std::pair{std::move(*from), std::move(*to)};
    }
    // Whether `e` is `k + 1` (or `1 + k`) with `k` read where it is held, so the same word both
    // times: the sum of an integer at most a list's length and 1 cannot overflow.
    bool one_after(const TavixEx& e, const Operand& k) {
        const bool held = k.from == Operand::From::Current || k.from == Operand::From::Local;
        const TavixApp* sum = e.as<TavixApp>();
        if (!held || sum == nullptr || sum->opcode != "iadd" || sum->args.size() != 2 ||
            c.table.find(sum->id) != nullptr)
            return false;
        const auto same = [&](const TavixEx& x) {
            const Operand v = c.value(x);
            return v.from == k.from && v.offset == k.offset && v.presence == k.presence && v.scalar == nullptr &&
                   k.scalar == nullptr;
        };
        const auto one = [](const TavixEx& x) {
            const auto* i = x.as<ir::TavixInt>();
            return i != nullptr && i->value == 1;
        };
        return (one(sum->args[1]) && same(sum->args[0])) || (one(sum->args[0]) && same(sum->args[1]));
    }
    // `concat(slice(x, 0, k), slice(x, s, e))` of the list at `at` itself: its prefix kept.
    std::optional<WriterRef> kept_prefix(const TavixApp& app, const Node& node, NodeId node_id, std::uint32_t at) {
        auto w = std::make_unique<KeptPrefixWriter>();
        std::optional<std::pair<Operand, Operand>> a = own_slice(app.args[0], node_id, at, w->first);
        if (!a || a->first.from != Operand::From::Literal || a->first.literal->at(0) != 0) return std::nullopt;
        std::optional<std::pair<Operand, Operand>> b = own_slice(app.args[1], node_id, at, w->second);
        if (!b) return std::nullopt;
        // An end that is the list's own length: its length word.
        const TavixApp* end = app.args[1].as<TavixApp>()->args[2].as<TavixApp>();
        w->to_length = end != nullptr && end->opcode == "length" && end->args.size() == 1 &&
                       c.table.find(end->id) == nullptr && same_place(c.value(end->args[0]), node_id, at);
        w->after_k = one_after(app.args[1].as<TavixApp>()->args[1], a->second);
        if (const Operand& k = a->second; k.scalar == nullptr && k.shape->words == 1) {
            if (k.from == Operand::From::Local) w->held_k = KeptPrefixWriter::Held::Local;
            if (k.from == Operand::From::Current && k.presence == UINT32_MAX)
                w->held_k = KeptPrefixWriter::Held::Current;
        }
        gains = true;
        w->k = std::move(a->second);
        w->s = std::move(b->first);
        w->e = std::move(b->second);
        w->at = at;
        w->iw = layout().node(node.children[0]).words;
        w->capacity = node.capacity;
        w->var = var;
        w->root = node_id;
        w->site = site;
        return w;
    }

    std::optional<std::uint32_t> field_index(const TavixEx& name, const Node& node) {
        const auto* s = name.as<ir::TavixStr>();
        if (s == nullptr) return std::nullopt;
        const std::optional<std::uint32_t> id = layout().texts().intern(runtime::Value::str(s->value));
        if (!id) return std::nullopt;
        const auto f = std::find(node.fields.begin(), node.fields.end(), *id);
        if (f == node.fields.end()) return std::nullopt;
        return static_cast<std::uint32_t>(f - node.fields.begin());
    }

    // Any other value: written whole where the node holds it word for word.
    std::optional<WriterRef> plain(const TavixEx& e, NodeId node_id, std::uint32_t at) {
        Operand v = c.value(e);
        if (same_place(v, node_id, at)) {
            gains = true;
            return std::make_unique<KeptWriter>();
        }
        const Node& node = layout().node(node_id);
        if (plain_store(layout(), *v.shape, node_id)) {
            auto w = std::make_unique<PlainWriter>();
            w->value = std::move(v);
            w->at = at;
            w->words = node.words;
            return w;
        }
        if (node.kind == NodeKind::List && plain_items(*v.shape, node)) {
            auto w = std::make_unique<PlainListWriter>();
            w->first = v.shape->offsets[0];
            w->value = std::move(v);
            w->at = at;
            w->iw = layout().node(node.children[0]).words;
            w->capacity = node.capacity;
            w->var = var;
            w->root = node_id;
            w->site = site;
            return w;
        }
        if (std::optional<std::vector<StorePiece>> pieces = checked_store(layout(), *v.shape, node_id)) {
            auto w = std::make_unique<CheckedWriter>();
            w->value = std::move(v);
            w->pieces = std::move(*pieces);
            w->at = at;
            w->var = var;
            w->site = site;
            return w;
        }
        return std::nullopt;
    }
};

// Whether the variable's words hold no general word.
bool plain_words(const Layout& layout, const Variable& v) {
    for (const std::uint32_t g : layout.general_words())
        if (g >= v.offset && g < v.offset + v.words) return false;
    return true;
}

// The assignment in place by `writer` (a `Writer`, or a final writer type held by value, whose
// `write` is then no virtual call), by `general` where the variable was assigned before.
template <typename W> ActRef in_place_leaf(IrId site, std::uint32_t var, W writer, ActRef general) {
    auto shared = std::make_shared<const std::pair<W, ActRef>>(std::move(writer), std::move(general));
    return make_leaf(site, true, true, [shared, var](Ctx& c) {
        Journal& j = *c.frame->journal;
        if (j.is_assigned(var)) [[unlikely]]
            return shared->second->run(c);
        j.assigned(var);
        bool wrote;
        if constexpr (std::is_same_v<W, WriterRef>)
            wrote = shared->first->write(c);
        else
            wrote = shared->first.apply(c);
        return wrote ? Answer::True : Answer::Leave;
    });
}

// `in_place_leaf` of the writer by its own type where it is one of `Ws`; none where it is none.
template <typename... Ws>
std::optional<ActRef> typed_leaf(IrId site, std::uint32_t var, WriterRef& writer, ActRef& general) {
    std::optional<ActRef> leaf;
    const auto as = [&]<typename W>(W*) {
        if (leaf) return;
        if (const auto* w = dynamic_cast<const W*>(writer.get()))
            leaf = in_place_leaf(site, var, W(*w), std::move(general));
    };
    (as(static_cast<Ws*>(nullptr)), ...);
    return leaf;
}

} // namespace

std::optional<ActRef> Compiler::write_in_place(const TavixApp& assign, const TavixEx& assigned, std::uint32_t var) {
    const Variable& target = layout.variables()[var];
    if (target.optional || !plain_words(layout, target)) return std::nullopt;
    InPlace in{*this, var, assign.id};
    std::optional<WriterRef> writer = in.of(assigned, target.root, target.offset);
    // (A value that is the variable itself is the copy below.)
    if (!writer || !in.gains || dynamic_cast<const KeptWriter*>(writer->get()) != nullptr) return std::nullopt;
    // A second assignment of the variable in the same evaluation starts from the state's value,
    // not from what the first wrote: the general form then.
    in_place_off = true;
    std::optional<ActRef> general = action_app(assign, &assigned);
    in_place_off = false;
    if (!general) return std::nullopt;
    note_choice();
    // The list writers a step runs most (a channel's item taken, sent or lost) are held by their
    // own type, so that the leaf runs them with no call of their own.
    if (std::optional<ActRef> leaf =
            typed_leaf<KeptPrefixWriter, TailWriter, AppendWriter, OneElementWriter>(assign.id, var, *writer, *general))
        return std::move(*leaf);
    return in_place_leaf(assign.id, var, std::move(*writer), std::move(*general));
}

namespace {

// `ite(c, a, b)` of two actions: the condition's word picks the branch that runs or walks.
ActRef ite_act(IrId site, bool writes, bool rolls_back, Operand cond, ActRef yes, ActRef no) {
    const bool walks = yes->walks || no->walks;
    auto shared =
        std::make_shared<const std::tuple<Operand, ActRef, ActRef>>(std::move(cond), std::move(yes), std::move(no));
    return make_act(
        site, writes, rolls_back, walks,
        [shared](Ctx& c) {
            Word w;
            if (!std::get<0>(*shared).word(c, w)) return Answer::Leave;
            return (w != 0 ? std::get<1>(*shared) : std::get<2>(*shared))->run(c);
        },
        [shared](Ctx& c, const Cont& k) {
            Word w;
            if (!std::get<0>(*shared).word(c, w)) return Flow::Leave;
            return (w != 0 ? std::get<1>(*shared) : std::get<2>(*shared))->walk(c, k);
        });
}

// `and` or `or` of guards alone (values where actions are wanted) as one guard of their
// junction: the same operands in the same order, short-circuit as the actions go (a true
// disjunct goes on to the rest of the step, a false conjunct ends the conjunction), with no
// action node per operand; none where a part is no guard.
std::optional<ActRef> one_guard(Compiler& c, const TavixApp& app, const std::vector<ActRef>& parts, bool conjunction) {
    if (parts.size() < 2) return std::nullopt;
    std::vector<Operand> values;
    bool may_lead = true;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Operand* b = parts[i]->guard_value();
        if (b == nullptr) return std::nullopt;
        values.push_back(*b);
        may_lead = may_lead && !c.asks_picker(app.args[i]);
    }
    return c.guard_act(junction_of(c, std::move(values), app.id, conjunction), app.id, nullptr, may_lead);
}

// Where every alternative of an `or` is led by one value (`lead`, one-word and viewed in place), the
// `or`'s own lead: that value's membership in the alternatives' literals, true the literal; a
// binding over the map's keys then tests it per candidate in the state's words. None where the
// value is computed, or the literals span too much for one set.
std::shared_ptr<const Lead> among_lead(Compiler& c, const Lead& lead, const std::vector<Word>& literals, IrId site) {
    const Operand& v = lead.value;
    if (v.from != Operand::From::Computed || v.code == nullptr || !v.code->views || literals.empty()) return nullptr;
    // Integers by their order, texts' and Booleans' words from 0.
    const bool integers = v.shape->kind == Sk::Int;
    const auto order = [integers](Word w) {
        return integers ? static_cast<std::int64_t>(w) : static_cast<std::int64_t>(w & INT64_MAX);
    };
    Word low = literals[0], high = literals[0];
    for (const Word w : literals) {
        if (order(w) < order(low)) low = w;
        if (order(w) > order(high)) high = w;
    }
    constexpr Word kSpan = 4096;
    if (high - low >= kSpan) return nullptr;
    auto set = std::make_shared<WordSet>();
    set->low = low;
    set->bits.assign((high - low) / 64 + 1, 0);
    std::string key = "in(" + lead.key;
    for (const Word w : literals) {
        set->bits[(w - low) / 64] |= Word{1} << ((w - low) % 64);
        key += "," + std::to_string(w);
    }
    key += ")";
    std::shared_ptr<const Code> member = v.code->member_of(std::move(set), site);
    if (member == nullptr) return nullptr;
    auto among = std::make_shared<Lead>();
    if (member->slot_test() != nullptr) among->tested = member;
    among->value = c.computed(std::move(member));
    among->literal = 1;
    among->key = std::move(key);
    return among;
}

// `or` of actions two or more of which are led by guards on one value (`pc[p] == "reading"`,
// `pc[p] == "writing"`): the value computed once, where the first of them is reached, and an
// alternative whose literal differs false without being run (its guard would be, with nothing
// written and no point asked); one whose literal is the value runs without its guard. The others
// run as they are, in their order. None where no two alternatives share a lead.
std::optional<ActRef> led_disjunction(Compiler& c, IrId site, std::vector<ActRef>& parts, bool writes, bool rolls_back,
                                      bool walks) {
    std::unordered_map<std::string, std::size_t> count;
    const Lead* best = nullptr;
    std::size_t most = 1;
    for (const ActRef& p : parts)
        if (p->lead && !p->lead->own && ++count[p->lead->key] > most) {
            most = count[p->lead->key];
            best = p->lead.get();
        }
    if (best == nullptr) return std::nullopt;
    struct LedOr final : Act {
        std::vector<ActRef> parts;
        std::shared_ptr<const Lead> shared;
        std::vector<std::uint8_t> led; // per alternative: led by `shared`
        std::vector<Word> literals;    // per alternative led: the literal it wants
        // 1 where alternative `i` is to run led, 0 where it is to run as it is, -1 where it is
        // false, -2 where the value left.
        [[gnu::always_inline]] int how(Ctx& c, std::size_t i, bool& have, Word& value) const {
            if (led[i] == 0) return 0;
            if (!have) {
                if (!shared->value.word(c, value)) return -2;
                have = true;
            }
            return value == literals[i] ? 1 : -1;
        }
        Answer run(Ctx& c) const override {
            bool have = false;
            Word value = 0;
            for (std::size_t i = 0; i < parts.size(); ++i) {
                const int h = how(c, i, have, value);
                if (h == -2) return Answer::Leave;
                if (h == -1) continue;
                const Answer r = h == 1 ? parts[i]->run_led(c) : parts[i]->run(c);
                if (r != Answer::False) return r;
            }
            return Answer::False;
        }
        Flow walk(Ctx& c, const Cont& k) const override {
            bool have = false;
            Word value = 0;
            for (std::size_t i = 0; i < parts.size(); ++i) {
                const int h = how(c, i, have, value);
                if (h == -2) return Flow::Leave;
                if (h == -1) continue;
                const Flow f = h == 1 ? parts[i]->walk_led(c, k) : parts[i]->walk(c, k);
                if (f != Flow::False) return f;
            }
            return Flow::False;
        }
    };
    auto act = std::make_unique<LedOr>();
    act->led.assign(parts.size(), 0);
    act->literals.assign(parts.size(), 0);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (!parts[i]->lead || parts[i]->lead->own || parts[i]->lead->key != best->key) continue;
        if (!act->shared) act->shared = parts[i]->lead;
        act->led[i] = 1;
        act->literals[i] = parts[i]->lead->literal;
    }
    act->parts = std::move(parts);
    act->site = site;
    act->writes = writes;
    act->rolls_back = rolls_back;
    act->walks = walks;
    if (std::all_of(act->led.begin(), act->led.end(), [](std::uint8_t l) { return l != 0; }))
        act->lead = among_lead(c, *act->shared, act->literals, site);
    act->leads_writing = act->lead != nullptr;
    return act;
}

} // namespace

ActRef Compiler::assign_of_ite(const TavixApp& assign, const TavixApp& branch) {
    // `x' = ite(c, a, b)` as `ite(c, x' = a, x' = b)`: the same evaluation (the condition, then one
    // branch, then the write), and each branch's assignment lowered on its own (in place, or a
    // copy of the state's words where it keeps them).
    std::optional<Operand> cond = as_bool(value(branch.args[0]));
    ActRef yes = *action_app(assign, &branch.args[1]);
    ActRef no = *action_app(assign, &branch.args[2]);
    if (!cond) return unsupported_action(assign.id);
    return ite_act(assign.id, true, true, std::move(*cond), std::move(yes), std::move(no));
}

std::optional<ActRef> Compiler::action_app(const TavixApp& app, const TavixEx* value_of_assign) {
    const std::string_view op = app.opcode.view();
    if (op == "assign") {
        if (app.args.size() != 2) return unsupported_action(app.id);
        const TavixEx& assigned = value_of_assign != nullptr ? *value_of_assign : app.args[1];
        std::optional<std::uint32_t> var = assigned_variable(*this, app.args[0]);
        if (const TavixApp* branch = assigned.as<TavixApp>(); var && branch != nullptr && branch->opcode == "ite" &&
                                                              branch->args.size() == 3 &&
                                                              table.find(branch->id) == nullptr)
            return assign_of_ite(app, *branch);
        if (var && !in_place_off) {
            // `x' = r` of a `let r = x.set(k, v)` (a chain of updates that asks the picker nothing;
            // a binding's name reads its candidate): the chain written in place, whose value is
            // the let's.
            const TavixEx* chain = &assigned;
            if (assigned.kind() == ir::ExprKind::Name)
                if (const ir::LookupDefinition* entry = table.find(assigned.id()))
                    if (const ir::TavixDeclaration* d = entry->definition())
                        if (const ir::OpDef* def = d->as<ir::OpDef>();
                            def != nullptr && bound.contains(def->id) && !is_binding(*def) &&
                            def->expr.kind() == ir::ExprKind::App && !asks_picker(def->expr))
                            chain = &def->expr;
            if (std::optional<ActRef> in_place = update_in_place(app, *chain, *var)) return std::move(*in_place);
            if (std::optional<ActRef> in_place = write_in_place(app, assigned, *var)) return std::move(*in_place);
        }
        Operand v = value(assigned);
        if (!var) return unsupported_action(app.id);
        note_choice();
        const Variable& target = layout.variables()[*var];
        const std::uint32_t at = target.offset + (target.optional ? 1 : 0);
        const std::int64_t presence = target.optional ? std::int64_t{target.offset} : std::int64_t{-1};
        // The same node's words read in place from the state: copied, general words by value.
        if (v.from == Operand::From::Current && v.shape->node == target.root) {
            Copy copy{v.offset, at, v.shape->words, std::vector<bool>(v.shape->words, false)};
            for (std::uint32_t g : layout.general_words())
                if (g >= v.offset && g < v.offset + v.shape->words) copy.general[g - v.offset] = true;
            const std::uint32_t check = v.presence;
            return make_leaf(
                app.id, true, true,
                [copy = std::move(copy), presence, check, var = *var, site = app.id](Ctx& c) {
                    if (check != UINT32_MAX && c.cur[check] == 0) {
                        leave(c, LeaveWhy::Error, site);
                        return Answer::Leave;
                    }
                    Journal& j = *c.frame->journal;
                    // Not assigned yet in this evaluation: the successor holds the
                    // state's words for it (every write since is undone with its flag).
                    if (!j.is_assigned(var)) [[likely]] {
                        j.assigned(var);
                        return Answer::True;
                    }
                    SlotState& next = *c.frame->next;
                    j.assigned(var);
                    if (presence >= 0) j.write(next, static_cast<std::uint32_t>(presence), 1);
                    for (std::uint32_t i = 0; i < copy.words; ++i) {
                        if (copy.general[i])
                            j.write_general(next, copy.to + i, c.frame->current->general(copy.from + i));
                        else
                            j.write(next, copy.to + i, c.cur[copy.from + i]);
                    }
                    return Answer::True;
                },
                nullptr, check == UINT32_MAX ? *var : UINT32_MAX);
        }
        if (v.shape->kind == Sk::Element && layout.node(target.root).kind != NodeKind::Int) {
            // An element's value (a constant map, a record holding a set) encoded as the codec
            // encodes a state's, then written through the journal.
            auto scratch = std::make_shared<std::optional<SlotState>>();
            return make_leaf(
                app.id, true, true,
                [v = std::move(v), scratch, var = *var, first = target.offset, words = target.words](Ctx& c) {
                    Word id;
                    if (!v.word(c, id)) return Answer::Leave;
                    if (!*scratch) scratch->emplace(c.frame->next->layout_ref());
                    SlotState& tmp = **scratch;
                    if (std::optional<Misfit> m =
                            encode(tmp, var, c.layout->elements().value(static_cast<std::uint32_t>(id)))) {
                        c.frame->leave = Leave{LeaveWhy::Misfit, v.site, *m};
                        return Answer::Leave;
                    }
                    Journal& j = *c.frame->journal;
                    SlotState& next = *c.frame->next;
                    j.assigned(var);
                    for (std::uint32_t i = first; i < first + words; ++i) {
                        if (c.layout->general_index(i) != Layout::kNotGeneral)
                            j.write_general(next, i, tmp.general(i));
                        else
                            j.write(next, i, tmp.words()[i]);
                    }
                    return Answer::True;
                });
        }
        if (!storable(layout, *v.shape, target.root)) return unsupported_action(app.id);
        if (plain_store(layout, *v.shape, target.root)) {
            const std::uint32_t words = v.shape->words;
            return make_leaf(app.id, true, true, [v = std::move(v), at, presence, words, var = *var](Ctx& c) {
                const Word* w = v.get(c);
                if (w == nullptr) return Answer::Leave;
                Journal& j = *c.frame->journal;
                SlotState& next = *c.frame->next;
                j.assigned(var);
                if (presence >= 0) j.write(next, static_cast<std::uint32_t>(presence), 1);
                j.write_words(next, at, w, words);
                return Answer::True;
            });
        }
        if (const Node& node = layout.node(target.root);
            v.shape->kind == Sk::List && node.kind == NodeKind::List && v.shape->capacity > 0 &&
            layout.general_words().empty() && v.shape->children[0]->words == layout.node(node.children[0]).words &&
            plain_store(layout, *v.shape->children[0], node.children[0])) {
            // A list of plain items: its length checked against the node's capacity, then its
            // words and the empty words after them, as the store below writes them.
            const std::uint32_t iw = v.shape->children[0]->words, capacity = node.capacity;
            const std::uint32_t first = v.shape->offsets[0];
            return make_leaf(app.id, true, true,
                             [v = std::move(v), root = target.root, at, presence, var = *var, site = app.id, iw,
                              capacity, first](Ctx& c) {
                                 const Word* w = v.get(c);
                                 if (w == nullptr) return Answer::Leave;
                                 Store s{c, var, site, nullptr};
                                 c.frame->journal->assigned(var);
                                 if (presence >= 0) s.put(static_cast<std::uint32_t>(presence), 1);
                                 const Word length = w[0];
                                 if (length > capacity) [[unlikely]] {
                                     s.misfit(root, MisfitWhy::Capacity, static_cast<std::uint32_t>(length));
                                     return Answer::Leave;
                                 }
                                 s.put(at, length);
                                 s.plain_items(w + first, length, iw, capacity, at + 1);
                                 return Answer::True;
                             });
        }
        if (std::optional<std::vector<StorePiece>> pieces = checked_store(layout, *v.shape, target.root))
            return make_leaf(
                app.id, true, true,
                [v = std::move(v), pieces = std::move(*pieces), at, presence, var = *var, site = app.id](Ctx& c) {
                    const Word* w = v.get(c);
                    if (w == nullptr) return Answer::Leave;
                    c.frame->journal->assigned(var);
                    if (presence >= 0) c.frame->journal->write(*c.frame->next, static_cast<std::uint32_t>(presence), 1);
                    return run_checked_store(c, pieces, w, at, var, site) ? Answer::True : Answer::Leave;
                });
        auto scratch = std::make_shared<std::optional<SlotState>>();
        return make_leaf(
            app.id, true, true,
            [v = std::move(v), root = target.root, at, presence, var = *var, site = app.id, scratch](Ctx& c) {
                const Word* w = v.get(c);
                if (w == nullptr) return Answer::Leave;
                Store s{c, var, site, scratch.get()};
                c.frame->journal->assigned(var);
                if (presence >= 0) s.put(static_cast<std::uint32_t>(presence), 1);
                if (!s.store(*v.shape, w, root, at)) return Answer::Leave;
                return Answer::True;
            });
    }
    if (op == "actionAll" || op == "and") {
        // `and` of actions: the same walk, nothing rolled back.
        const bool all = op == "actionAll";
        std::vector<ActRef> parts;
        bool writes = false, walks = false;
        for (const TavixEx& a : app.args) {
            parts.push_back(action(a));
            writes = writes || parts.back()->writes;
            walks = walks || parts.back()->walks;
        }
        if (!all)
            if (std::optional<ActRef> one = one_guard(*this, app, parts, true)) return std::move(*one);
        parts = fuse_stores(fuse_keeps(std::move(parts)));
        // Led by its first conjunct's guard: false with nothing written where the guard is.
        std::shared_ptr<const Lead> lead =
            !parts.empty() && (!parts[0]->writes || parts[0]->leads_writing) && !parts[0]->walks ? parts[0]->lead
                                                                                                 : nullptr;
        const std::uint64_t head = parts.size() > 1 ? parts.front()->keep_flags : 0;
        const std::uint64_t tail = parts.size() > 1 ? parts.back()->keep_flags : 0;
        // The state again is told at the end where fused stores write what is held (as often as
        // not where they are): no part walks, the variables are the first 64.
        const std::size_t variables = layout.variables().size();
        const bool told = tail != 0 && !walks && variables <= 64 &&
                          std::any_of(parts.begin(), parts.end(), [](const ActRef& p) { return p->fused_stores; });
        const std::uint64_t everyone = variables >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << variables) - 1;
        const auto laid = [&]<bool Head, bool Tail, bool Told, std::size_t N, bool Last = false>(
                              std::bool_constant<Head>, std::bool_constant<Tail>, std::bool_constant<Told>,
                              std::integral_constant<std::size_t, N>, std::bool_constant<Last> = std::false_type{})
                              ->ActRef {
            auto act = std::make_unique<AllOf<Head, Tail, Told, N, Last>>();
            act->head = head;
            act->tail = tail;
            act->everyone = everyone;
            if constexpr (Told) act->trial.guard = lead && lead->tested ? lead->tested->slot_test() : nullptr;
            act->parts = std::move(parts);
            act->all = all;
            act->site = app.id;
            act->lead = std::move(lead);
            act->writes = writes;
            act->rolls_back = all || !writes;
            act->walks = walks;
            if constexpr (Told) {
                // The parts `again` asks: after the first where `walk_led` starts past it, keeps
                // but for one of fused stores.
                const std::vector<ActRef>& p = act->parts;
                std::uint64_t flags = (Head ? head : 0) | tail;
                bool plain = true;
                for (std::size_t i = Head || (act->lead && p[0]->lead_whole) ? 1 : 0; i + 1 < p.size(); ++i) {
                    if (p[i]->keep_flags != 0 && (flags & p[i]->keep_flags) == 0) {
                        flags |= p[i]->keep_flags;
                    } else if (act->again_part == nullptr && p[i]->fused_stores && p[i]->tells_again) {
                        act->again_part = p[i].get();
                    } else {
                        plain = false;
                    }
                }
                act->again_flags = flags;
                act->tells_again = plain && act->again_part != nullptr;
            }
            act->tell_in_lines();
            return act;
        };
        // Two to four parts none of which walks (nearly every conjunction of stores and
        // guards): laid out one call after another.
        const std::size_t count = walks || parts.size() < 2 || parts.size() > 4 ? 0 : parts.size();
        // Where a false last part leaves nothing to roll back, it is called last as a tail.
        const bool last =
            count != 0 && head == 0 && tail == 0 &&
            (!all || (parts.back()->rolls_back &&
                      std::none_of(parts.begin(), parts.end() - 1, [](const ActRef& p) { return p->writes; })));
        if (last) switch (count) {
            case 2:
                return laid(std::false_type{}, std::false_type{}, std::false_type{},
                            std::integral_constant<std::size_t, 2>{}, std::true_type{});
            case 3:
                return laid(std::false_type{}, std::false_type{}, std::false_type{},
                            std::integral_constant<std::size_t, 3>{}, std::true_type{});
            default:
                return laid(std::false_type{}, std::false_type{}, std::false_type{},
                            std::integral_constant<std::size_t, 4>{}, std::true_type{});
            }
        const auto made = [&]<bool Head, bool Tail, bool Told = false>(std::bool_constant<Head> h,
                                                                       std::bool_constant<Tail> t,
                                                                       std::bool_constant<Told> o = std::false_type{})
                              ->ActRef {
            switch (count) {
            case 2:
                return laid(h, t, o, std::integral_constant<std::size_t, 2>{});
            case 3:
                return laid(h, t, o, std::integral_constant<std::size_t, 3>{});
            case 4:
                return laid(h, t, o, std::integral_constant<std::size_t, 4>{});
            default:
                return laid(h, t, o, std::integral_constant<std::size_t, 0>{});
            }
        };
        if (told)
            return head != 0 ? made(std::true_type{}, std::true_type{}, std::true_type{})
                             : made(std::false_type{}, std::true_type{}, std::true_type{});
        if (head != 0)
            return tail != 0 ? made(std::true_type{}, std::true_type{}) : made(std::true_type{}, std::false_type{});
        return tail != 0 ? made(std::false_type{}, std::true_type{}) : made(std::false_type{}, std::false_type{});
    }
    if (op == "ite") {
        if (app.args.size() != 3) return unsupported_action(app.id);
        std::optional<Operand> cond = as_bool(value(app.args[0]));
        ActRef yes = action(app.args[1]);
        ActRef no = action(app.args[2]);
        if (!cond) return unsupported_action(app.id);
        const bool writes = yes->writes || no->writes, rolls_back = yes->rolls_back && no->rolls_back;
        return ite_act(app.id, writes, rolls_back, std::move(*cond), std::move(yes), std::move(no));
    }
    if (op == "or") {
        std::vector<ActRef> parts;
        bool writes = false, rolls_back = true, walks = false;
        for (const TavixEx& a : app.args) {
            parts.push_back(action(a));
            writes = writes || parts.back()->writes;
            rolls_back = rolls_back && parts.back()->rolls_back;
            walks = walks || parts.back()->walks;
        }
        if (std::optional<ActRef> one = one_guard(*this, app, parts, false)) return std::move(*one);
        if (std::optional<ActRef> led = led_disjunction(*this, app.id, parts, writes, rolls_back, walks))
            return std::move(*led);
        auto shared = std::make_shared<const std::vector<ActRef>>(std::move(parts));
        return make_act(
            app.id, writes, rolls_back, walks,
            [shared](Ctx& c) {
                for (const ActRef& p : *shared) {
                    const Answer r = p->run(c);
                    if (r != Answer::False) return r;
                }
                return Answer::False;
            },
            [shared](Ctx& c, const Cont& k) {
                for (const ActRef& p : *shared) {
                    const Flow f = p->walk(c, k);
                    if (f != Flow::False) return f;
                }
                return Flow::False;
            });
    }
    return std::nullopt;
}

} // namespace tavix::engine::slots::detail
