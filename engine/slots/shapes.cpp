// The shapes of values in words: the layout's nodes, the scalars, records and tuples built by
// expressions, and when two shapes' words mean the same.
#include "engine/slots/code.hpp"

#include "engine/runtime/collections.hpp"
#include "engine/runtime/hashing.hpp"

#include <algorithm>
#include <unordered_set>

namespace tavix::engine::slots::detail {

namespace {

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
    case NodeKind::Tuple: {
        s->kind = node.kind == NodeKind::Record ? Sk::Record : Sk::Tuple;
        s->fields = node.fields;
        std::uint32_t at = 0;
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
        s->offsets.push_back((node.capacity + 63) / 64);
        break;
    case NodeKind::List:
        s->kind = Sk::List;
        s->children.push_back(shape_of(layout, node.children.at(0)));
        s->offsets.push_back(1);
        break;
    case NodeKind::Variant:
    case NodeKind::General:
        s->kind = Sk::General;
        break;
    }
    return s;
}

std::optional<std::vector<std::uint32_t>> record_order(const Layout& layout, const std::vector<std::uint32_t>& names) {
    runtime::RecordMap fields;
    std::unordered_set<std::uint32_t> low;
    for (std::uint32_t id : names) {
        const runtime::Value& text = layout.texts().value(id);
        const std::uint64_t placed = runtime::collection_hash(text.text_payload().name_hash);
        if (!low.insert(static_cast<std::uint32_t>(placed)).second) return std::nullopt;
        fields.insert(text.text(), runtime::Value());
    }
    std::vector<std::uint32_t> order;
    order.reserve(names.size());
    for (const auto& entry : fields) {
        for (std::uint32_t id : names)
            if (layout.texts().value(id).text() == entry.name) {
                order.push_back(id);
                break;
            }
    }
    return order;
}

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
        return a.node != kNoNode && a.node == b.node;
    case Sk::Map:
        if (a.list != b.list || a.capacity != b.capacity) return false;
        break;
    case Sk::List:
        if (a.capacity != b.capacity) return false;
        break;
    case Sk::Record:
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

bool has_general(const Shape& s) {
    if (s.kind == Sk::General) return true;
    return std::any_of(s.children.begin(), s.children.end(), [](const ShapeRef& c) { return has_general(*c); });
}

} // namespace tavix::engine::slots::detail
