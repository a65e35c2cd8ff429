/*
 * Converts runtime values to fixed ranges of 64-bit words and back, following the node tree of a
 * state's layout. The encoder and the decoder recurse over the same nodes with the same
 * arithmetic, a child starting at its parent's first word plus the child's offset, so a change to
 * one side needs its twin in the other. General nodes are the exception: their value is stored
 * whole in the state rather than spread over words. The encoding entry points put the layout's
 * empty words back before they write, because sets and maps only turn bits on. Text ids come from
 * a table reached through the layout, so encoding can grow that table as well as change the state.
 */
#include "engine/slots/codec.hpp"

#include "engine/runtime/collections.hpp"
#include "engine/runtime/hashing.hpp"
#include "engine/runtime/panic.hpp"
#include "engine/runtime/vector.hpp"
#include "engine/slots/bytes.hpp"

#include <bit>

namespace tavix::engine::slots {
namespace {

using runtime::Kind;

// What a node reports when a value does not fit; the entry points add the variable's index to make
// a `Misfit`. `needed` stays 0 unless the reason is `Capacity`.
struct Refusal {
    NodeId node;
    MisfitWhy why;
    std::uint32_t needed = 0;
};
using Refused = std::optional<Refusal>;

using detail::bit;

// Writes the node's value; words of a node that refused are cleaned by the caller.
class Encoder {
public:
    explicit Encoder(SlotState& state) : state_(state), layout_(state.layout()) {}

    // `at` is the index of the node's first word in the whole state, and nullopt means the value
    // was written. The node's words must be empty on entry. The first refusal ends the walk,
    // leaving whatever earlier children wrote.
    Refused node(NodeId id, std::uint32_t at, const Value& v) {
        const Node& n = layout_.node(id);
        switch (n.kind) {
        case NodeKind::Int:
            if (!v.is(Kind::Int)) return Refusal{id, MisfitWhy::Kind};
            // The bits are kept as they are, so -1 is stored as a word of all ones and the
            // decoder's cast back to a signed integer restores it.
            state_.set_word(at, static_cast<Word>(v.int_value()));
            return std::nullopt;
        case NodeKind::Bool:
            if (!v.is(Kind::Bool)) return Refusal{id, MisfitWhy::Kind};
            state_.set_word(at, v.bool_value() ? 1 : 0);
            return std::nullopt;
        case NodeKind::Text: {
            if (!v.is(Kind::Str)) return Refusal{id, MisfitWhy::Kind};
            // A new text gets its id at this point, and a refusal later in the same value does not
            // take the id back.
            const std::optional<std::uint32_t> t = layout_.texts().intern(v);
            if (!t) return Refusal{id, MisfitWhy::TableFull};
            state_.set_word(at, *t);
            return std::nullopt;
        }
        case NodeKind::Variant: {
            if (!v.is(Kind::Variant)) return Refusal{id, MisfitWhy::Kind};
            const runtime::VariantPayload& p = v.variant_payload();
            const std::optional<std::uint32_t> t = layout_.texts().intern(p.tag);
            if (!t) return Refusal{id, MisfitWhy::TableFull};
            // A tag the node has not held has no region yet.
            const std::uint32_t i = n.tag_index(*t);
            if (i == Node::kNoTag) return Refusal{id, MisfitWhy::Shape};
            // The word holds the tag's text id, not the region index `i`; the decoder looks the
            // region up again from that id. Only the chosen region is written, so the others keep
            // their empty words.
            state_.set_word(at, *t);
            return node(n.children[i], at + n.offsets[i], p.payload);
        }
        case NodeKind::Set:
            return set(id, n, at, v);
        case NodeKind::Record:
            return record(id, n, at, v);
        case NodeKind::Tuple: {
            if (!v.is(Kind::Tuple)) return Refusal{id, MisfitWhy::Kind};
            const runtime::ValueVector& items = v.items();
            // The arity is checked before the loop because `i` indexes the node's children without
            // a bound of its own.
            if (items.size() != n.children.size()) return Refusal{id, MisfitWhy::Shape};
            std::size_t i = 0;
            for (const Value& item : items) {
                if (Refused r = node(n.children[i], at + n.offsets[i], item)) return r;
                ++i;
            }
            return std::nullopt;
        }
        case NodeKind::Map:
            return map(id, n, at, v);
        case NodeKind::List: {
            if (!v.is(Kind::List)) return Refusal{id, MisfitWhy::Kind};
            const runtime::ValueVector& items = v.items();
            // Checked before anything is written, since items past the capacity would land beyond
            // the node's own words.
            if (items.size() > n.capacity)
                return Refusal{id, MisfitWhy::Capacity, static_cast<std::uint32_t>(items.size())};
            state_.set_word(at, items.size());
            const std::uint32_t item_words = layout_.node(n.children[0]).words;
            std::uint32_t j = 0;
            for (const Value& item : items) {
                // All items share one child node and sit at a fixed stride. With `at` 10, an
                // offset of 1 and 3 words per item, item 2 starts at 10 + 1 + 2 * 3 = 17.
                if (Refused r = node(n.children[0], at + n.offsets[0] + j * item_words, item)) return r;
                ++j;
            }
            return std::nullopt;
        }
        case NodeKind::General:
            state_.set_general(at, v);
            return std::nullopt;
        case NodeKind::Unseen:
            break;
        }
        // Reached for an `Unseen` node, which accepts no value of any kind.
        return Refusal{id, MisfitWhy::Kind};
    }

private:
    // The id of an element the node's list holds, or why not.
    Refused element(NodeId id, const Node& n, const Value& e, std::uint32_t& out, std::uint32_t& position) {
        // Two lookups: the layout's element table gives the id, then the node's own list gives
        // that id's position. A miss in either is `NewElement`, and the outputs are set only when
        // both succeed. Sets index their bits by the id, maps by the position.
        const std::optional<std::uint32_t> found = layout_.elements().find(e);
        if (!found) return Refusal{id, MisfitWhy::NewElement};
        const std::optional<std::uint32_t> p = n.list->position(*found);
        if (!p) return Refusal{id, MisfitWhy::NewElement};
        out = *found;
        position = *p;
        return std::nullopt;
    }

    Refused set(NodeId id, const Node& n, std::uint32_t at, const Value& v) {
        if (!v.is(Kind::Set)) return Refusal{id, MisfitWhy::Kind};
        Refused refused;
        v.elements().for_each([&](const Value& e) {
            // The walk is not stopped from inside the callback, so later elements return at once
            // and the first refusal is the one kept.
            if (refused) return;
            std::uint32_t element_id = 0;
            std::uint32_t position = 0;
            refused = element(id, n, e, element_id, position);
            if (refused) return;
            // The capacity bounds the element id, not the number of elements: a set holding just
            // id 130 is refused at capacity 128, with 131 needed.
            if (element_id >= n.capacity) {
                refused = Refusal{id, MisfitWhy::Capacity, element_id + 1};
                return;
            }
            const std::uint32_t w = at + element_id / 64;
            // The OR keeps the bits of elements already written to this word, and would also keep
            // stale ones if the words had not been emptied. Id 130 sets bit 2 of the third word.
            state_.set_word(w, state_.words()[w] | (Word{1} << (element_id % 64)));
        });
        return refused;
    }

    Refused record(NodeId id, const Node& n, std::uint32_t at, const Value& v) {
        if (!v.is(Kind::Record)) return Refusal{id, MisfitWhy::Kind};
        const runtime::RecordMap& fields = v.fields();
        if (fields.size() != n.fields.size()) return Refusal{id, MisfitWhy::Shape};
        // Fields are looked up by name in the node's order. With the counts equal, finding every
        // one of the node's fields also shows that the value has no extra field.
        for (std::size_t i = 0; i < n.fields.size(); ++i) {
            const Value* f = fields.find(layout_.texts().value(n.fields[i]).text().view());
            if (f == nullptr) return Refusal{id, MisfitWhy::Shape};
            if (Refused r = node(n.children[i], at + n.offsets[i], *f)) return r;
        }
        return std::nullopt;
    }

    Refused map(NodeId id, const Node& n, std::uint32_t at, const Value& v) {
        if (!v.is(Kind::Map)) return Refusal{id, MisfitWhy::Kind};
        const std::uint32_t value_words = layout_.node(n.children[0]).words;
        Refused refused;
        v.entries().for_each([&](const runtime::ValueMap::Entry& e) {
            if (refused) return;
            std::uint32_t key_id = 0;
            std::uint32_t position = 0;
            refused = element(id, n, e.key, key_id, position);
            if (refused) return;
            // Here the limit applies to the key's position in the node's list, which picks both
            // its presence bit and its value's place.
            if (position >= n.capacity) {
                refused = Refusal{id, MisfitWhy::Capacity, position + 1};
                return;
            }
            const std::uint32_t w = at + position / 64;
            state_.set_word(w, state_.words()[w] | (Word{1} << (position % 64)));
            // Values are placed by position, so absent keys leave gaps of empty words. With `at`
            // 20, an offset of 1 and 2 words per value, position 3 sets bit 3 of word 20 and
            // writes its value from word 27. A refusal inside the value stops the remaining
            // entries too.
            refused = node(n.children[0], at + n.offsets[0] + position * value_words, e.value);
        });
        return refused;
    }

    SlotState& state_;
    const Layout& layout_;
};

// Puts the empty words back over a variable's words.
void clear(SlotState& state, const Variable& var) {
    const Layout& layout = state.layout();
    for (std::uint32_t i = var.offset; i < var.offset + var.words; ++i) {
        // A general slot holds a `Value`, so it is reset with a default one; other words take the
        // layout's own empty word for that index.
        if (layout.general_index(i) != Layout::kNotGeneral)
            state.set_general(i, Value());
        else
            state.set_word(i, layout.empty_words()[i]);
    }
}

// Reads back what the encoder wrote. It keeps references and a raw pointer to the state's words,
// so the state must outlive it and keep its storage in place.
class Decoder {
public:
    explicit Decoder(const SlotState& state) : state_(state), layout_(state.layout()), words_(state.data()) {}

    Value node(NodeId id, std::uint32_t at) const {
        const Node& n = layout_.node(id);
        switch (n.kind) {
        case NodeKind::Int:
            return Value::integer(static_cast<std::int64_t>(words_[at]));
        case NodeKind::Bool:
            return Value::boolean(words_[at] != 0);
        case NodeKind::Text:
            return layout_.texts().value(static_cast<std::uint32_t>(words_[at]));
        case NodeKind::Variant: {
            const std::uint32_t i = n.tag_index(words_[at]);
            if (i == Node::kNoTag) runtime::panic("A variant's tag word names no region of its node");
            return Value::variant(layout_.texts().value(static_cast<std::uint32_t>(words_[at])).text(),
                                  node(n.children[i], at + n.offsets[i]));
        }
        case NodeKind::Set: {
            runtime::ValueSet out;
            const ElementTable& table = layout_.elements();
            // `order` lists positions in iteration order, which fixes the result's order
            // independently of the bit order. With `ids` {7, 3} and `order` {1, 0}, bit 3 is
            // tested first and then bit 7.
            for (const std::uint32_t p : n.list->order) {
                const std::uint32_t e = n.list->ids[p];
                // The list can hold ids at or past the capacity. The encoder refuses those, and
                // their bits would fall outside this node's bit words, so the bound is tested
                // before the bit.
                if (e < n.capacity && bit(words_ + at, e))
                    out.insert(runtime::ValueSet::Entry{table.placed_hash(e), table.value(e)});
            }
            return Value::set(std::move(out));
        }
        case NodeKind::Record: {
            runtime::RecordMap out;
            for (std::size_t i = 0; i < n.fields.size(); ++i) {
                const Name& name = layout_.texts().value(n.fields[i]).text();
                out.insert(name, runtime::name_hash(name.view()), node(n.children[i], at + n.offsets[i]));
            }
            return Value::record(std::move(out));
        }
        case NodeKind::Tuple: {
            runtime::ValueVector out;
            for (std::size_t i = 0; i < n.children.size(); ++i) out.push_back(node(n.children[i], at + n.offsets[i]));
            return Value::tuple(std::move(out));
        }
        case NodeKind::Map: {
            runtime::ValueMap out;
            const std::uint32_t value_words = layout_.node(n.children[0]).words;
            for (const std::uint32_t p : n.list->order) {
                // Unlike a set, the bit and the bound use the position `p` itself; the element id
                // is needed only to fetch the key.
                if (p >= n.capacity || !bit(words_ + at, p)) continue;
                out.insert(layout_.elements().value(n.list->ids[p]),
                           node(n.children[0], at + n.offsets[0] + p * value_words));
            }
            return Value::map(std::move(out));
        }
        case NodeKind::List: {
            runtime::ValueVector out;
            const std::uint32_t item_words = layout_.node(n.children[0]).words;
            const Word length = words_[at];
            // The length word alone decides how many items are read; slots after it are ignored.
            for (std::uint32_t j = 0; j < length; ++j)
                out.push_back(node(n.children[0], at + n.offsets[0] + j * item_words));
            return Value::list(std::move(out));
        }
        case NodeKind::General:
            return state_.general(at);
        case NodeKind::Unseen:
            break;
        }
        runtime::panic("A slot node that holds no value decoded");
    }

private:
    const SlotState& state_;
    const Layout& layout_;
    const Word* words_;
};

} // namespace

std::optional<Misfit> encode(SlotState& state, std::uint32_t var, const std::optional<Value>& value) {
    const Variable& v = state.layout().variables()[var];
    // Clearing first also takes care of absence: the presence word is back at its empty value, so
    // nothing more is written for a missing optional value.
    clear(state, v);
    if (!value) {
        if (v.optional) return std::nullopt;
        return Misfit{var, v.root, MisfitWhy::Absent, 0};
    }
    std::uint32_t at = v.offset;
    // The presence word comes first and moves the root along by one: at offset 12, word 12 is the
    // presence word and the root starts at 13.
    if (v.optional) state.set_word(at++, 1);
    Encoder encoder(state);
    if (const Refused r = encoder.node(v.root, at, *value)) {
        // The refusal may come after several children were written, so the variable is emptied
        // again. Its previous value is gone as well.
        clear(state, v);
        return Misfit{var, r->node, r->why, r->needed};
    }
    return std::nullopt;
}

// `var` only labels the misfit; `offset` is an index into the whole state, not relative to the
// variable. Words outside the node, such as the enclosing list's length or map's presence bit, are
// not updated here.
std::optional<Misfit> encode_node(SlotState& state, std::uint32_t var, NodeId node, std::uint32_t offset,
                                  const Value& value) {
    // The node's words empty first, as `encode` leaves a variable's, for the bits a set ORs in.
    const Layout& layout = state.layout();
    for (std::uint32_t i = offset; i < offset + layout.node(node).words; ++i) {
        if (layout.general_index(i) != Layout::kNotGeneral)
            state.set_general(i, Value());
        else
            state.set_word(i, layout.empty_words()[i]);
    }
    Encoder encoder(state);
    if (const Refused r = encoder.node(node, offset, value)) return Misfit{var, r->node, r->why, r->needed};
    return std::nullopt;
}

// Value `i` goes to variable `i`, so the span must not be longer than the layout's variables.
// After a misfit, earlier variables keep their new values and later ones are untouched.
std::optional<Misfit> encode_all(SlotState& state, std::span<const std::optional<Value>> values) {
    for (std::uint32_t i = 0; i < values.size(); ++i)
        if (std::optional<Misfit> m = encode(state, i, values[i])) return m;
    return std::nullopt;
}

std::optional<Value> decode(const SlotState& state, std::uint32_t var) {
    const Variable& v = state.layout().variables()[var];
    std::uint32_t at = v.offset;
    // The increment runs only for an optional variable, stepping past its presence word to the
    // root just as `encode` does.
    if (v.optional && state.words()[at++] == 0) return std::nullopt;
    return Decoder(state).node(v.root, at);
}

std::vector<std::optional<Value>> decode_all(const SlotState& state) {
    std::vector<std::optional<Value>> out;
    out.reserve(state.layout().variables().size());
    for (std::uint32_t i = 0; i < state.layout().variables().size(); ++i) out.push_back(decode(state, i));
    return out;
}

// No presence word, list length or map bit around the node is consulted, so the caller must know
// that the node holds a value.
Value decode_node(const SlotState& state, NodeId node, std::uint32_t offset) {
    return Decoder(state).node(node, offset);
}

SlotState relay_state(const Relayout& relayout, const SlotState& state) {
    SlotState out(relayout.to());
    // Each variable is decoded with the old layout and encoded with the new one, so offsets and
    // capacities may differ. The variable indices must match between the two.
    for (std::uint32_t i = 0; i < state.layout().variables().size(); ++i)
        if (const std::optional<Misfit> m = encode(out, i, decode(state, i)))
            runtime::panic("A state of a layout does not fit the layout widened from it");
    return out;
}

} // namespace tavix::engine::slots
