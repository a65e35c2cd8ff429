#pragma once
// The tables a layout's words name values by: texts, and the elements of sets and keys of
// maps. Ids are given in the order values are first met and never change, so a word written
// under one version of a layout means the same under every later version of that worker's
// layout (doc/slot-tier.md, "Ids"). Each table keeps per id the value (one cell: decoding gives
// it, as interned literals are shared) and the bytes `hash_feed` writes for it, which the slot
// feed copies instead of feeding the value again.
//
// The tables belong to one worker's thread, like the values they hold.
#include "engine/runtime/hashing.hpp"
#include "engine/runtime/value.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavix::engine::slots {

using ir::Name;
using runtime::Value;

// One state word.
using Word = std::uint64_t;

// The most ids a table gives; a value past the cap has none (its node becomes general).
inline constexpr std::uint32_t kMaxTexts = 65'536;
inline constexpr std::uint32_t kMaxElements = 4'096;

// Texts by id: the words of `Text` nodes and the tags of `Variant` nodes.
class TextTable {
public:
    TextTable() = default;
    TextTable(const TextTable&) = delete;
    TextTable& operator=(const TextTable&) = delete;

    // The id of a text value (`Kind::Str`), given now when it is new (the table keeps this very
    // value); none past `kMaxTexts`.
    std::optional<std::uint32_t> intern(const Value& text);
    // The same for a text given as a name (a variant's tag, a record's field name).
    std::optional<std::uint32_t> intern(const Name& text);
    // The id of a text given by its bytes, when it has one.
    std::optional<std::uint32_t> find(std::string_view bytes) const;

    std::uint32_t size() const noexcept { return static_cast<std::uint32_t>(values_.size()); }
    // The text's one value.
    const Value& value(std::uint32_t id) const noexcept { return values_[id]; }
    // Its bytes and the byte 0xff: a variant's tag and a record's field name are fed so.
    std::string_view name_image(std::uint32_t id) const noexcept { return image(id).substr(8); }
    // `hash_feed`'s bytes for the text value: the kind number as 8 bytes, then `name_image`.
    std::string_view image(std::uint32_t id) const noexcept { return images_[id]; }

private:
    std::optional<std::uint32_t> add(Value text);

    std::vector<Value> values_;
    std::vector<std::string> images_;
    std::unordered_map<std::string, std::uint32_t> ids_;
};

// The elements and keys of the layout's `Set` and `Map` nodes by id, one id space for the whole
// layout, so that two set nodes' masks combine bit by bit.
class ElementTable {
public:
    ElementTable() = default;
    ElementTable(const ElementTable&) = delete;
    ElementTable& operator=(const ElementTable&) = delete;

    // The element's id, given now when it is new; none for a value that holds a lambda, or past
    // `kMaxElements`.
    std::optional<std::uint32_t> intern(const Value& element);
    std::optional<std::uint32_t> find(const Value& element) const;

    std::uint32_t size() const noexcept { return static_cast<std::uint32_t>(values_.size()); }
    const Value& value(std::uint32_t id) const noexcept { return values_[id]; }
    // The text id of the element's value where it is a text (given now when new), kept per id;
    // none for another value, or past the texts' cap.
    std::optional<std::uint32_t> text_of(std::uint32_t id, TextTable& texts);
    // `hash_feed`'s bytes for the element.
    std::string_view image(std::uint32_t id) const noexcept { return images_[id]; }
    // The hash a set or map places the element by (`collection_hash` of its `value_hash`).
    std::uint64_t placed_hash(std::uint32_t id) const noexcept { return hashes_[id]; }
    // Two ids' values equal under `==`; none where one is no id of the table (a value it does not
    // hold) and the other is compared by value.
    std::optional<bool> equal(Word a, Word b) const {
        if (a == b) return true;
        const bool known = a < values_.size() && b < values_.size();
        if (known) {
            if (!by_value_[a] && !by_value_[b]) return false;
            return values_[a] == values_[b];
        }
        if ((a < values_.size() && by_value_[a]) || (b < values_.size() && by_value_[b])) return std::nullopt;
        return false;
    }

private:
    std::vector<Value> values_;
    std::vector<std::string> images_;
    std::vector<std::uint64_t> hashes_;
    // Per id: whether `==` may find the element equal to another of other bytes: it holds, where
    // values are compared part by part (not inside a set or as a map key), a set form other than
    // `Set` (a range equals the set of its integers).
    std::vector<std::uint8_t> by_value_;
    // Per id: its value's text id and 1, or 0 where not looked up (`text_of`).
    std::vector<std::uint32_t> texts_;
    // By image: two values are one element exactly when they feed the same bytes (an `Interval`
    // and the `Set` of its integers are equal under `==` but two elements of a set).
    std::unordered_map<std::string, std::uint32_t> ids_;
};

} // namespace tavix::engine::slots
