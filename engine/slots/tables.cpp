/*
 * Gives values dense 32-bit ids in two tables built alike: a map from a byte key to an id, beside
 * vectors indexed by that id, to which each new entry is appended. Texts are keyed by their own
 * characters, elements by the bytes hash_feed writes, so an element is fed before it can be looked
 * up. The lookup comes before the cap check, so a full table still answers for what it holds.
 * text_of joins the two by interning an element's text in the table it is passed.
 */
#include "engine/slots/tables.hpp"

#include "engine/runtime/hash_feed.hpp"
#include "engine/slots/bytes.hpp"

namespace tavix::engine::slots {
namespace {

// Whether a set form other than `Set` is among the parts `==` compares by value.
bool holds_set_form(const Value& v) {
    const runtime::Kind k = v.kind();
    // Stops before the items: a set holding an interval gives false, a tuple holding the same
    // interval gives true.
    if (k == runtime::Kind::Set) return false;
    if (runtime::is_set_form(k)) return true;
    switch (k) {
    case runtime::Kind::Tuple:
    case runtime::Kind::List:
        for (const Value& item : v.items())
            if (holds_set_form(item)) return true;
        return false;
    case runtime::Kind::Record:
        for (const auto& field : v.fields())
            if (holds_set_form(field.value)) return true;
        return false;
    case runtime::Kind::Map:
        for (const auto& entry : v.entries())
            if (holds_set_form(entry.value)) return true;
        return false;
    case runtime::Kind::Variant:
        return holds_set_form(v.variant_payload().payload);
    default:
        return false;
    }
}

} // namespace

std::optional<std::uint32_t> TextTable::intern(const Value& text) {
    if (const std::optional<std::uint32_t> id = find(text.text().view())) return id;
    return add(text);
}

std::optional<std::uint32_t> TextTable::intern(const Name& text) {
    if (const std::optional<std::uint32_t> id = find(text.view())) return id;
    return add(Value::str(text));
}

std::optional<std::uint32_t> TextTable::find(std::string_view bytes) const {
    if (const auto it = ids_.find(std::string(bytes)); it != ids_.end()) return it->second;
    return std::nullopt;
}

// The caller has checked that the text is new: for a known one, emplace would keep the old id
// while the vectors still grew.
std::optional<std::uint32_t> TextTable::add(Value text) {
    if (values_.size() >= kMaxTexts) return std::nullopt;
    const auto id = static_cast<std::uint32_t>(values_.size());
    std::string image;
    detail::ByteSink sink{image};
    runtime::hash_feed(text, sink);
    ids_.emplace(std::string(text.text().view()), id);
    values_.push_back(std::move(text));
    images_.push_back(std::move(image));
    return id;
}

std::optional<std::uint32_t> ElementTable::intern(const Value& element) {
    std::string image;
    detail::ByteSink sink{image};
    runtime::hash_feed(element, sink);
    if (const auto it = ids_.find(image); it != ids_.end()) return it->second;
    if (values_.size() >= kMaxElements) return std::nullopt;
    const auto id = static_cast<std::uint32_t>(values_.size());
    ids_.emplace(image, id);
    values_.push_back(element);
    images_.push_back(std::move(image));
    hashes_.push_back(runtime::collection_hash(runtime::value_hash(element)));
    by_value_.push_back(holds_set_form(element) ? 1 : 0);
    return id;
}

// Ids are kept plus 1, so text id 0 is stored as 1. A kept answer ignores the table passed, so
// each call needs the same one.
std::optional<std::uint32_t> ElementTable::text_of(std::uint32_t id, TextTable& texts) {
    if (id < texts_.size() && texts_[id] != 0) return texts_[id] - 1;
    if (id >= values_.size() || !values_[id].is(runtime::Kind::Str)) return std::nullopt;
    const std::optional<std::uint32_t> text = texts.intern(values_[id]);
    if (!text) return std::nullopt;
    // Elements interned since the last growth lie past the end, hence the size test above.
    if (texts_.size() <= id) texts_.resize(values_.size(), 0);
    texts_[id] = *text + 1;
    return text;
}

std::optional<std::uint32_t> ElementTable::find(const Value& element) const {
    std::string image;
    detail::ByteSink sink{image};
    runtime::hash_feed(element, sink);
    if (const auto it = ids_.find(image); it != ids_.end()) return it->second;
    return std::nullopt;
}

} // namespace tavix::engine::slots
