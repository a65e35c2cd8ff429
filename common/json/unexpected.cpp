/*
 * Sums up a value met while reading as a small tagged Unexpected, words reading errors from it,
 * and converts between Json and Content trees. The overloads of `of` choose the kind, `describe`
 * turns it into text, and `invalid_type` and `invalid_value` put that text beside what was
 * expected. A string is held only as a view, so the source value must outlive the Unexpected; the
 * Error built from it has its own formatted message.
 */
#include "common/json/unexpected.hpp"

#include "common/debug_text.hpp"

#include <fmt/format.h>

namespace tavix::json {

// Only the field that matches the kind is filled; the others keep their zero defaults, so `u.kind`
// must be checked before a field is read, as `describe` does.
Unexpected Unexpected::number(const Number& n) {
    Unexpected u;
    switch (n.kind) {
    case Number::Kind::U64:
        u.kind = Kind::Unsigned;
        u.u = n.u;
        break;
    case Number::Kind::I64:
        u.kind = Kind::Signed;
        u.i = n.i;
        break;
    case Number::Kind::F64:
        u.kind = Kind::Float;
        u.f = n.f;
        break;
    }
    return u;
}

Unexpected Unexpected::of(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        return null();
    case Json::value_t::boolean:
        return boolean(value.get<bool>());
    case Json::value_t::number_unsigned:
        // Unsigned and signed integers stay apart here, so a value above the signed 64-bit maximum
        // keeps its digits in the message.
        return number(Number::of_u64(value.get<std::uint64_t>()));
    case Json::value_t::number_integer:
        return number(Number::of_i64(value.get<std::int64_t>()));
    case Json::value_t::number_float:
        return number(Number::of_f64(value.get<double>()));
    case Json::value_t::string:
        // Takes a reference, not a copy: `str` stores a view, which would dangle if it pointed
        // into a temporary string.
        return str(value.get_ref<const std::string&>());
    case Json::value_t::array:
    // Bytes count as a sequence, in line with the writer, which prints them as an array.
    case Json::value_t::binary:
        return seq();
    case Json::value_t::object:
        return map();
    }
    return null();
}

Unexpected Unexpected::of(const Content& value) {
    return std::visit(
        [](const auto& v) -> Unexpected {
            using V = std::decay_t<decltype(v)>;
            // The tests run at compile time because `v` has a different type in each
            // instantiation, and a call such as `boolean(v)` must not be compiled for a list. The
            // last branch takes whatever alternative was not named before it.
            if constexpr (std::is_same_v<V, Content::Null>)
                return null();
            else if constexpr (std::is_same_v<V, bool>)
                return boolean(v);
            else if constexpr (std::is_same_v<V, Number>)
                return number(v);
            else if constexpr (std::is_same_v<V, std::string>)
                return str(v);
            else if constexpr (std::is_same_v<V, Content::Seq>)
                return seq();
            else
                return map();
        },
        value.v);
}

std::string describe(const Unexpected& u) {
    switch (u.kind) {
    case Unexpected::Kind::Null:
        return "null";
    case Unexpected::Kind::Bool:
        return fmt::format("boolean `{}`", u.b);
    case Unexpected::Kind::Unsigned:
        return fmt::format("integer `{}`", u.u);
    case Unexpected::Kind::Signed:
        return fmt::format("integer `{}`", u.i);
    case Unexpected::Kind::Float:
        // NaN and the infinities are worded here, so `format_f64` gets finite numbers only.
        // Negative infinity fails `u.f > 0` and gives "floating point `-inf`".
        if (std::isnan(u.f)) return "floating point `NaN`";
        if (std::isinf(u.f)) return u.f > 0 ? "floating point `inf`" : "floating point `-inf`";
        return fmt::format("floating point `{}`", format_f64(u.f));
    case Unexpected::Kind::Str:
        return "string " + debug_quoted(u.s, DebugForm::Bytes);
    case Unexpected::Kind::Seq:
        return "sequence";
    case Unexpected::Kind::Map:
        return "map";
    }
    return "null";
}

// For a value of the wrong kind: an unsigned 5 with expected "a string" gives "invalid type:
// integer `5`, expected a string".
Error invalid_type(const Unexpected& u, std::string_view expected) {
    return Error{fmt::format("invalid type: {}, expected {}", describe(u), expected)};
}

// For a value whose kind would do but whose content does not: ValueSource::word reports an object
// of two keys as "invalid value: map, expected map with a single key".
Error invalid_value(const Unexpected& u, std::string_view expected) {
    return Error{fmt::format("invalid value: {}, expected {}", describe(u), expected)};
}

// ValueSource passes the full array size as `n`, not the number of elements left unread.
Error invalid_length(std::uint64_t n, std::string_view expected) {
    return Error{fmt::format("invalid length {}, expected {}", n, expected)};
}

Error missing_field(std::string_view key) {
    return Error{fmt::format("missing field `{}`", key)};
}

Error duplicate_field(std::string_view key) {
    return Error{fmt::format("duplicate field `{}`", key)};
}

std::string one_of(std::span<const std::string_view> words) {
    if (words.empty()) return "there are no variants";
    if (words.size() == 1) return fmt::format("`{}`", words[0]);
    if (words.size() == 2) return fmt::format("`{}` or `{}`", words[0], words[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < words.size(); ++i) {
        // The comma goes before each word but the first, so none trails at the end.
        if (i) out += ", ";
        out += fmt::format("`{}`", words[i]);
    }
    return out;
}

Error unknown_variant(std::string_view word, std::span<const std::string_view> expected) {
    // Handled before `one_of`, whose text for an empty list is a full clause and would not read
    // well after "expected".
    if (expected.empty()) return Error{fmt::format("unknown variant `{}`, there are no variants", word)};
    return Error{fmt::format("unknown variant `{}`, expected {}", word, one_of(expected))};
}

Error custom_error(std::string message) {
    return Error{std::move(message)};
}

std::string with_elements(std::string_view what, std::size_t n) {
    // Only exactly 1 drops the "s"; zero is plural, as in "tuple with 0 elements".
    return fmt::format("{} with {} element{}", what, n, n == 1 ? "" : "s");
}

std::string elements_in_sequence(std::size_t n) {
    return fmt::format("{} element{} in sequence", n, n == 1 ? "" : "s");
}

// Copies the value into a tree that owns its strings, so the result does not depend on `value`
// staying alive. Null, binary and discarded values all end in the default case and give a default
// Content.
Content Content::from_json(const Json& value) {
    switch (value.type()) {
    case Json::value_t::boolean:
        return Content{value.get<bool>()};
    case Json::value_t::number_unsigned:
        return Content{Number::of_u64(value.get<std::uint64_t>())};
    case Json::value_t::number_integer:
        return Content{Number::of_i64(value.get<std::int64_t>())};
    case Json::value_t::number_float:
        return Content{Number::of_f64(value.get<double>())};
    case Json::value_t::string:
        return Content{value.get<std::string>()};
    case Json::value_t::array: {
        Seq seq;
        seq.reserve(value.size());
        // One recursive call per element, so the call depth follows the nesting of the document.
        for (const auto& e : value) seq.push_back(from_json(e));
        return Content{std::move(seq)};
    }
    case Json::value_t::object: {
        Map map;
        map.reserve(value.size());
        for (const auto& [k, e] : value.items()) map.emplace_back(k, from_json(e));
        return Content{std::move(map)};
    }
    default:
        return Content{};
    }
}

Json Content::to_json() const {
    return std::visit(
        [](const auto& v) -> Json {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, Content::Null>)
                return nullptr;
            else if constexpr (std::is_same_v<V, bool>)
                return v;
            else if constexpr (std::is_same_v<V, Number>) {
                // Each case returns the member in its own C++ type, which makes the Json number
                // unsigned, signed or floating again and keeps the round trip from changing its
                // kind.
                switch (v.kind) {
                case Number::Kind::U64:
                    return v.u;
                case Number::Kind::I64:
                    return v.i;
                case Number::Kind::F64:
                    return v.f;
                }
                return nullptr;
            } else if constexpr (std::is_same_v<V, std::string>)
                return v;
            else if constexpr (std::is_same_v<V, Content::Seq>) {
                // Starts as an explicit array: a default Json is null, and an empty list would
                // otherwise come out as null instead of [].
                Json out = Json::array();
                for (const auto& e : v) out.push_back(e.to_json());
                return out;
            } else {
                Json out = Json::object();
                // The map is filled by appending pairs, so it can hold a key twice; assigning
                // through `out[k]` then leaves the last value.
                for (const auto& [k, e] : v) out[k] = e.to_json();
                return out;
            }
        },
        v);
}

} // namespace tavix::json
