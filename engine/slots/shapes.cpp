// The shapes of values in words: the layout's nodes, the scalars, records and tuples built by
// expressions, and when two shapes' words mean the same.
#include "engine/slots/code.hpp"

#include "engine/runtime/collections.hpp"
#include "engine/runtime/hashing.hpp"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace tavix::engine::slots::detail {

namespace {

// Makes a shape with no children or offsets. The functions below each keep their result in a
// function-local static, so all callers share one object and comparing it with itself ends at the
// address test in `same_words`.
ShapeRef scalar(Sk kind, std::uint32_t words = 1) {
    auto s = std::make_shared<Shape>();
    s->kind = kind;
    s->words = words;
    return s;
}

} // namespace

ShapeRef int_shape() {
    static const ShapeRef s = scalar(Sk::Int);
    return s;
}
ShapeRef bool_shape() {
    static const ShapeRef s = scalar(Sk::Bool);
    return s;
}
ShapeRef text_shape() {
    static const ShapeRef s = scalar(Sk::Text);
    return s;
}
// Two words wide, where the other scalars here take one.
ShapeRef range_shape() {
    static const ShapeRef s = scalar(Sk::Range, 2);
    return s;
}
ShapeRef element_shape() {
    static const ShapeRef s = scalar(Sk::Element);
    return s;
}
ShapeRef general_shape() {
    static const ShapeRef s = scalar(Sk::General);
    return s;
}

// Lays the children end to end and pairs `fields[i]` with `children[i]` by position. Children of
// 1, 2 and 1 words get offsets 0, 1 and 3, and the record takes 4 words.
ShapeRef record_shape(std::vector<std::uint32_t> fields, std::vector<ShapeRef> children) {
    auto s = std::make_shared<Shape>();
    s->kind = Sk::Record;
    s->words = 0;
    for (const ShapeRef& child : children) {
        s->offsets.push_back(s->words);
        s->words += child->words;
    }
    s->fields = std::move(fields);
    s->children = std::move(children);
    return s;
}

// Packed as a record is, but with `fields` left empty.
ShapeRef tuple_shape(std::vector<ShapeRef> children) {
    auto s = std::make_shared<Shape>();
    s->kind = Sk::Tuple;
    s->words = 0;
    for (const ShapeRef& child : children) {
        s->offsets.push_back(s->words);
        s->words += child->words;
    }
    s->children = std::move(children);
    return s;
}

// Word 0 holds the tag, and each payload has a region of its own after it, not shared with the
// others. Payloads of 2 and 3 words start at 1 and 3, and the whole takes 6 words.
ShapeRef variant_shape(std::vector<std::uint32_t> tags, std::vector<ShapeRef> payloads) {
    auto s = std::make_shared<Shape>();
    s->kind = Sk::Variant;
    s->words = 1;
    for (const ShapeRef& p : payloads) {
        s->offsets.push_back(s->words);
        s->words += p->words;
    }
    s->fields = std::move(tags);
    s->children = std::move(payloads);
    return s;
}

// Copies the layout's node and, by recursion, its children into a shape. The width comes from the
// node itself, and the node's id is kept because `same_words` tells general and unseen shapes
// apart by it.
ShapeRef shape_of(const Layout& layout, NodeId id) {
    const Node& node = layout.node(id);
    auto s = std::make_shared<Shape>();
    s->node = id;
    s->words = node.words;
    s->capacity = node.capacity;
    s->list = node.list;
    switch (node.kind) {
    case NodeKind::Int:
        s->kind = Sk::Int;
        break;
    case NodeKind::Bool:
        s->kind = Sk::Bool;
        break;
    case NodeKind::Text:
        s->kind = Sk::Text;
        break;
    case NodeKind::Set:
        s->kind = Sk::Set;
        break;
    case NodeKind::Record:
    case NodeKind::Tuple:
    case NodeKind::Variant: {
        s->kind = node.kind == NodeKind::Record ? Sk::Record : node.kind == NodeKind::Tuple ? Sk::Tuple : Sk::Variant;
        s->fields = node.fields;
        // A variant's payloads start after its tag word; records and tuples have no such word.
        std::uint32_t at = node.kind == NodeKind::Variant ? 1 : 0;
        for (NodeId child : node.children) {
            s->offsets.push_back(at);
            s->children.push_back(shape_of(layout, child));
            at += s->children.back()->words;
        }
        break;
    }
    case NodeKind::Map:
        s->kind = Sk::Map;
        s->children.push_back(shape_of(layout, node.children.at(0)));
        // One presence bit per key, rounded up to whole words, comes before the values: capacity
        // 64 takes 1 word, 65 takes 2.
        s->offsets.push_back((node.capacity + 63) / 64);
        break;
    case NodeKind::List:
        s->kind = Sk::List;
        s->children.push_back(shape_of(layout, node.children.at(0)));
        // Word 0 is the list's length, so items start at word 1.
        s->offsets.push_back(1);
        break;
    case NodeKind::General:
        s->kind = Sk::General;
        break;
    case NodeKind::Unseen:
        s->kind = Sk::Unseen;
        break;
    }
    return s;
}

// Finds the order in which a `RecordMap` holds these names by filling one and walking it. Gives
// nothing when two names agree in the low 32 bits of their placed hash; no names give an empty
// order.
std::optional<std::vector<std::uint32_t>> record_order(const Layout& layout, const std::vector<std::uint32_t>& names) {
    runtime::RecordMap fields;
    std::unordered_set<std::uint32_t> low;
    for (std::uint32_t id : names) {
        const runtime::Value& text = layout.texts().value(id);
        const std::uint64_t placed = runtime::collection_hash(text.text_payload().name_hash);
        // A repeated id stops here too, since its hash equals the first one's.
        if (!low.insert(static_cast<std::uint32_t>(placed)).second) return std::nullopt;
        fields.insert(text.text(), runtime::Value());
    }
    std::vector<std::uint32_t> order;
    order.reserve(names.size());
    for (const auto& entry : fields) {
        // The map gives back names, not ids, so each entry's id is found again by its text.
        for (std::uint32_t id : names)
            if (layout.texts().value(id).text() == entry.name) {
                order.push_back(id);
                break;
            }
    }
    return order;
}

// True when a value's words can be copied unchanged from one shape to the other, as `convert`
// does. The element lists of sets are not compared here; `same_lists` does that.
bool same_words(const Shape& a, const Shape& b) {
    if (&a == &b) return true;
    if (a.kind != b.kind || a.words != b.words) return false;
    switch (a.kind) {
    case Sk::Int:
    case Sk::Bool:
    case Sk::Text:
    case Sk::Range:
    case Sk::Element:
        return true;
    case Sk::Set:
        return a.capacity == b.capacity;
    case Sk::General:
    case Sk::Unseen:
        // Different general or unseen shapes match only through a shared layout node. Without a
        // node, just the address test above can make them equal.
        return a.node != kNoNode && a.node == b.node;
    case Sk::Map:
        // Presence bits and values go by position in the element list, so the same words over
        // another list would speak of other keys.
        if (a.list != b.list || a.capacity != b.capacity) return false;
        break;
    case Sk::List:
        if (a.capacity != b.capacity) return false;
        break;
    case Sk::Record:
    case Sk::Variant:
        if (a.fields != b.fields) return false;
        break;
    case Sk::Tuple:
        break;
    }
    if (a.children.size() != b.children.size()) return false;
    for (std::size_t i = 0; i < a.children.size(); ++i)
        if (!same_words(*a.children[i], *b.children[i])) return false;
    return true;
}

// Looks for sets over different element lists at any depth. It is meant for shapes that already
// passed `same_words`, which has compared the lists of maps.
bool same_lists(const Shape& a, const Shape& b) {
    if (&a == &b) return true;
    if (a.kind == Sk::Set && a.list != b.list) return false;
    for (std::size_t i = 0; i < a.children.size() && i < b.children.size(); ++i)
        if (!same_lists(*a.children[i], *b.children[i])) return false;
    return true;
}

ShapeRef map_shape(std::uint32_t capacity, ElementListRef list, ShapeRef value) {
    auto s = std::make_shared<Shape>();
    s->kind = Sk::Map;
    s->capacity = capacity;
    s->list = std::move(list);
    const std::uint32_t presence = (capacity + 63) / 64;
    // With capacity 70 and values of 3 words, presence takes 2 words and the map 2 + 210 = 212.
    // The width is read before `value` is moved away below.
    s->words = presence + capacity * value->words;
    s->offsets.push_back(presence);
    s->children.push_back(std::move(value));
    return s;
}

bool has_general(const Shape& s) {
    if (s.kind == Sk::General) return true;
    return std::any_of(s.children.begin(), s.children.end(), [](const ShapeRef& c) { return has_general(*c); });
}

} // namespace tavix::engine::slots::detail

namespace tavix::engine::slots::detail {

// Finds one shape for the values of both, or null if there is none; a null from a nested part
// makes the whole null. The result may be `a` or `b` itself, shared and not copied.
ShapeRef widest(const ShapeRef& a, const ShapeRef& b) {
    // Sets of the same bits over other element lists: a set of neither's list (below).
    if (same_words(*a, *b) && same_lists(*a, *b)) return a;
    // A place no value has reached holds none: the other's shape holds all there is.
    if (a->kind == Sk::Unseen) return b;
    if (b->kind == Sk::Unseen) return a;
    // An element beside a scalar: the scalar (the element read as one, `Compiler::fit`).
    const auto scalar = [](Sk k) { return k == Sk::Int || k == Sk::Bool || k == Sk::Text; };
    if (scalar(a->kind) && b->kind == Sk::Element) return a;
    if (a->kind == Sk::Element && scalar(b->kind)) return b;
    // Shapes with a general part can meet only through the tests above, such as having the same
    // words and lists.
    if (a->kind != b->kind || has_general(*a) || has_general(*b)) return nullptr;
    switch (a->kind) {
    case Sk::List: {
        // A list of capacity 0 holds no items, so its item shape need not agree with the other's
        // and is not read.
        if (a->capacity == 0) return b;
        if (b->capacity == 0) return a;
        ShapeRef item = widest(a->children[0], b->children[0]);
        if (!item) return nullptr;
        auto s = std::make_shared<Shape>();
        s->kind = Sk::List;
        // Capacities 2 and 5 with a widest item of 3 words give capacity 5 and 1 + 15 = 16 words.
        s->capacity = std::max(a->capacity, b->capacity);
        s->words = 1 + s->capacity * item->words;
        s->offsets.push_back(1);
        s->children.push_back(std::move(item));
        return s;
    }
    case Sk::Record:
    case Sk::Tuple: {
        // Names must agree in order too, since children are matched by position.
        if (a->fields != b->fields || a->children.size() != b->children.size()) return nullptr;
        std::vector<ShapeRef> children;
        for (std::size_t i = 0; i < a->children.size(); ++i) {
            children.push_back(widest(a->children[i], b->children[i]));
            // Tested before the builders below, which read every child's width.
            if (!children.back()) return nullptr;
        }
        return a->kind == Sk::Record ? record_shape(a->fields, std::move(children)) : tuple_shape(std::move(children));
    }
    case Sk::Map: {
        // A map's keys are not widened, just its values.
        if (a->list != b->list || a->capacity != b->capacity) return nullptr;
        ShapeRef value = widest(a->children[0], b->children[0]);
        if (!value) return nullptr;
        return map_shape(a->capacity, a->list, std::move(value));
    }
    case Sk::Set: {
        // Copies the shape of larger capacity, `a` on a tie. Sets with equal bits but different
        // lists also come here, having failed `same_lists`.
        auto s = std::make_shared<Shape>(a->capacity >= b->capacity ? *a : *b);
        if (a->list != b->list) s->list = nullptr;
        // The copy may differ from the layout's node, so it no longer names one.
        s->node = kNoNode;
        return s;
    }
    case Sk::Variant: {
        // Every tag of either, a's first; a tag of both with the widest of its payloads.
        std::vector<std::uint32_t> tags = a->fields;
        // With tags 1, 2 in `a` and 2, 3 in `b`, the result has 1, 2, 3. Since `a`'s tags keep
        // their places, `j` found in `a` is also the index into `payloads`.
        std::vector<ShapeRef> payloads = a->children;
        for (std::size_t i = 0; i < b->fields.size(); ++i) {
            const std::uint32_t j = a->tag_index(b->fields[i]);
            if (j == Node::kNoTag) {
                tags.push_back(b->fields[i]);
                payloads.push_back(b->children[i]);
                continue;
            }
            payloads[j] = widest(payloads[j], b->children[i]);
            if (!payloads[j]) return nullptr;
        }
        return variant_shape(std::move(tags), std::move(payloads));
    }
    default:
        return nullptr;
    }
}

// Rewrites a value from one shape's words to another's, and returns false when it does not fit;
// `dst` may then be partly written. `dst` needs room for `to.words` and must not overlap `src`.
// For lists, records, tuples and maps, `to` must be of the same kind as `from`.
bool convert(const Shape& from, const Word* src, const Shape& to, Word* dst) {
    if (same_words(from, to)) {
        std::memcpy(dst, src, from.words * sizeof(Word));
        return true;
    }
    switch (from.kind) {
    case Sk::List: {
        const Word length = src[0];
        // The actual length counts, not the source's capacity: 2 items from a list of capacity 5
        // fit into capacity 3.
        if (length > to.capacity) return false;
        dst[0] = length;
        // A list shape may come without an item shape; its width is then taken as 0.
        const std::uint32_t fw = from.children.empty() ? 0 : from.children[0]->words;
        const std::uint32_t tw = to.children[0]->words;
        if (length > 0 && same_words(*from.children[0], *to.children[0])) {
            // Items of the same words: copied as they are.
            std::memcpy(dst + 1, src + 1, length * tw * sizeof(Word));
            std::memset(dst + 1 + length * tw, 0, (to.capacity - length) * tw * sizeof(Word));
            return true;
        }
        for (Word i = 0; i < length; ++i)
            if (!convert(*from.children[0], src + 1 + i * fw, *to.children[0], dst + 1 + i * tw)) return false;
        // Clears the unused items, so that equal lists have equal words. With capacity 4, length 1
        // and items of 2 words, 6 words are cleared from `dst + 3`.
        std::memset(dst + 1 + length * tw, 0, (to.capacity - length) * tw * sizeof(Word));
        return true;
    }
    case Sk::Record:
    case Sk::Tuple:
        for (std::size_t i = 0; i < from.children.size(); ++i)
            if (!convert(*from.children[i], src + from.offsets[i], *to.children[i], dst + to.offsets[i])) return false;
        return true;
    case Sk::Map: {
        if (from.list != to.list || from.capacity != to.capacity) return false;
        const std::uint32_t presence = (from.capacity + 63) / 64;
        std::memcpy(dst, src, presence * sizeof(Word));
        const std::uint32_t fw = from.children[0]->words, tw = to.children[0]->words;
        for (std::uint32_t j = 0; j < from.capacity; ++j) {
            // Key 70 is bit 6 of word 1. An absent key's value is zeroed without reading the
            // source's words for it.
            if (((src[j / 64] >> (j % 64)) & 1) == 0) {
                std::memset(dst + presence + j * tw, 0, tw * sizeof(Word));
                continue;
            }
            if (!convert(*from.children[0], src + presence + j * fw, *to.children[0], dst + presence + j * tw))
                return false;
        }
        return true;
    }
    case Sk::Variant: {
        // The tag's payload into the tag's region of the other shape, the other regions empty.
        const std::uint32_t i = from.tag_index(src[0]);
        // A target that is not a variant counts as lacking the tag.
        const std::uint32_t j = to.kind == Sk::Variant ? to.tag_index(src[0]) : Node::kNoTag;
        if (i == Node::kNoTag || j == Node::kNoTag) return false;
        // Must come before the payload is converted, or it would wipe it.
        std::memset(dst, 0, to.words * sizeof(Word));
        dst[0] = src[0];
        return convert(*from.children[i], src + from.offsets[i], *to.children[j], dst + to.offsets[j]);
    }
    case Sk::Set:
        // Runs over the longer of the two: target words beyond the source become 0, and source
        // words beyond the target must be 0 or the set does not fit.
        for (std::uint32_t w = 0; w < std::max(from.words, to.words); ++w) {
            const Word bits = w < from.words ? src[w] : 0;
            if (w >= to.words) {
                if (bits != 0) return false;
                continue;
            }
            dst[w] = bits;
        }
        return true;
    // Scalars of different kinds and general values of different nodes end here.
    default:
        return false;
    }
}

} // namespace tavix::engine::slots::detail
