#pragma once
// JSON Schema (draft-07, every sub-schema inline) generated from the same descriptions that
// read and write a record (codec.hpp), so a record's members are described in one place.
//
//   Record<T>: an object schema; "required" lists the members that must be given, in
//     declaration order; optional members admit null; defaulted ones carry "default".
//     Optional `static constexpr std::string_view description`.
//   Tagged<V>: {"oneOf": [one object schema per variant]}, each with the tag as a string
//     "const" first in "required"; optional `variant_descriptions` (one per variant, "" for
//     none) and `description`.
//   Words<E>: {"type": "string", "enum": [words]}; optional `description`, and optional
//     `word_descriptions` (one per word) for a "oneOf" of one-word schemas.
// A member's own description replaces the description of its type.
#include "common/json/codec.hpp"
#include "common/json/path_text.hpp"

#include <string>

namespace tavix::json {

inline constexpr std::string_view kDraft07 = "http://json-schema.org/draft-07/schema#";

template <typename T> Json schema_for();

namespace schema_detail {

template <typename I> constexpr std::string_view int_format() {
    if constexpr (std::is_same_v<I, std::uint8_t>)
        return "uint8";
    else if constexpr (std::is_same_v<I, std::uint16_t>)
        return "uint16";
    else if constexpr (std::is_same_v<I, std::uint32_t>)
        return "uint32";
    else if constexpr (std::is_unsigned_v<I>)
        return "uint64";
    else if constexpr (std::is_same_v<I, std::int8_t>)
        return "int8";
    else if constexpr (std::is_same_v<I, std::int16_t>)
        return "int16";
    else if constexpr (std::is_same_v<I, std::int32_t>)
        return "int32";
    else
        return "int64";
}

// Admits null beside what `schema` admits.
inline Json nullable(Json schema) {
    if (schema.contains("type")) {
        Json& type = schema["type"];
        if (type.is_string())
            type = Json::array({type, "null"});
        else if (type.is_array())
            type.push_back("null");
        if (schema.contains("enum") && schema["enum"].is_array()) schema["enum"].push_back(nullptr);
        return schema;
    }
    return Json{{"anyOf", Json::array({std::move(schema), Json{{"type", "null"}}})}};
}

template <Described T> Json object_schema(std::string_view tag = {}, std::string_view tag_word = {}) {
    Json properties = Json::object();
    Json required = Json::array();
    if (!tag.empty()) {
        properties[std::string(tag)] = Json{{"type", "string"}, {"const", std::string(tag_word)}};
        required.push_back(std::string(tag));
    }
    for_each_field<std::decay_t<decltype(Record<T>::fields)>>([&](auto i) {
        const auto& f = entry_at<i.value>(Record<T>::fields);
        using M = typename std::decay_t<decltype(f)>::Type;
        static_assert(!Described<M> || true);
        if (f.flatten) return; // flattened parts are not used by schema-listed records
        Json member = schema_for<M>();
        if (f.absent == Absent::Default && !is_optional<M>::value) {
            Json initial;
            if (Codec<M>::write(typename std::decay_t<decltype(f)>::Class{}.*(f.ptr), initial))
                member["default"] = initial;
        }
        if (!f.description.empty()) member["description"] = std::string(f.description);
        properties[std::string(f.key)] = std::move(member);
        if (f.absent == Absent::Required && !is_optional<M>::value) required.push_back(std::string(f.key));
    });
    Json out{{"type", "object"}};
    if (!properties.empty()) out["properties"] = std::move(properties);
    if (!required.empty()) out["required"] = std::move(required);
    return out;
}

} // namespace schema_detail

// The schema of one member type (no "$schema", no title).
template <typename T> Json schema_for() {
    using namespace schema_detail;
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::filesystem::path> ||
                  std::is_same_v<T, PathText>) {
        return Json{{"type", "string"}};
    } else if constexpr (std::is_same_v<T, bool>) {
        return Json{{"type", "boolean"}};
    } else if constexpr (std::is_integral_v<T>) {
        Json out{{"type", "integer"}, {"format", std::string(int_format<T>())}};
        if constexpr (std::is_unsigned_v<T>) out["minimum"] = 0;
        return out;
    } else if constexpr (std::is_floating_point_v<T>) {
        return Json{{"type", "number"}, {"format", "double"}};
    } else if constexpr (std::is_same_v<T, Json>) {
        return Json::object();
    } else if constexpr (is_optional<T>::value) {
        return nullable(schema_for<typename optional_inner<T>::type>());
    } else if constexpr (
        requires {
            typename T::value_type;
            typename T::allocator_type;
        } &&
        !requires { typename T::mapped_type; }) {
        return Json{{"type", "array"}, {"items", schema_for<typename T::value_type>()}};
    } else if constexpr (requires { typename T::mapped_type; }) {
        return Json{{"type", "object"}, {"additionalProperties", schema_for<typename T::mapped_type>()}};
    } else if constexpr (WordEnum<T>) {
        Json out;
        if constexpr (requires { Words<T>::word_descriptions; }) {
            Json one_of = Json::array();
            std::size_t i = 0;
            for (const auto& [word, value] : Words<T>::words) {
                (void)value;
                one_of.push_back(Json{{"type", "string"},
                                      {"enum", Json::array({std::string(word)})},
                                      {"description", std::string(Words<T>::word_descriptions[i++])}});
            }
            out = Json{{"oneOf", std::move(one_of)}};
        } else {
            Json words = Json::array();
            for (const auto& [word, value] : Words<T>::words) {
                (void)value;
                words.push_back(std::string(word));
            }
            out = Json{{"type", "string"}, {"enum", std::move(words)}};
        }
        if constexpr (requires { Words<T>::description; }) out["description"] = std::string(Words<T>::description);
        return out;
    } else if constexpr (TaggedUnion<T>) {
        Json one_of = Json::array();
        std::size_t index = 0;
        apply_entries(
            [&](const auto&... v) {
                (
                    [&] {
                        using A = typename std::decay_t<decltype(v)>::Type;
                        Json variant = object_schema<A>(Tagged<T>::tag, v.word);
                        if constexpr (requires { Tagged<T>::variant_descriptions; }) {
                            std::string_view d = Tagged<T>::variant_descriptions[index];
                            if (!d.empty()) variant["description"] = std::string(d);
                        }
                        ++index;
                        one_of.push_back(std::move(variant));
                    }(),
                    ...);
            },
            Tagged<T>::variants);
        Json out{{"oneOf", std::move(one_of)}};
        if constexpr (requires { Tagged<T>::description; }) out["description"] = std::string(Tagged<T>::description);
        return out;
    } else {
        static_assert(Described<T>, "no schema for this type");
        Json out = object_schema<T>();
        if constexpr (requires { Record<T>::description; }) out["description"] = std::string(Record<T>::description);
        return out;
    }
}

// The root schema of a record: the type's schema with "$schema" and "title".
template <typename T> Json root_schema() {
    Json out = schema_for<T>();
    out["$schema"] = std::string(kDraft07);
    if constexpr (Described<T>)
        out["title"] = std::string(Record<T>::name);
    else if constexpr (TaggedUnion<T>)
        out["title"] = std::string(Tagged<T>::name);
    return out;
}

} // namespace tavix::json
