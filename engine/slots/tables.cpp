#include "engine/slots/tables.hpp"

#include "engine/runtime/hash_feed.hpp"
#include "engine/slots/bytes.hpp"

namespace tavix::engine::slots {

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
    return id;
}

std::optional<std::uint32_t> ElementTable::find(const Value& element) const {
    std::string image;
    detail::ByteSink sink{image};
    runtime::hash_feed(element, sink);
    if (const auto it = ids_.find(image); it != ids_.end()) return it->second;
    return std::nullopt;
}

} // namespace tavix::engine::slots
