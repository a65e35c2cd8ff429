/*
 * The builders go through the value factories, so sets, maps and records come out in their stored
 * order whatever order a test lists them in. describe() turns a value back into text by calling
 * itself per level, which suits small values; nested_lists makes values too deep for that, so
 * tests compare or write those instead of describing them.
 */
#pragma once
// Short builders of trace values and a text that names every variant, for exact checks where
// the JSON text alone cannot tell variants apart (a record {"#set":[1]} and the set of 1).
#include "engine/ktf/value.hpp"
#include "engine/ktf/writer.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavix::engine::ktf::test {

using value::Value;

inline Value B(bool b) {
    return Value::boolean(b);
}
inline Value N(std::int64_t n) {
    return Value::number(n);
}
inline Value S(std::string s) {
    return Value::string(std::move(s));
}
// The parse result is dereferenced unchecked, so the argument must be a valid decimal. It is
// stored as a number, not as text: "-007" becomes -7 and "-0" equals "0".
inline Value Big(std::string_view decimal) {
    return Value::bigint(*value::BigInt::parse_decimal(decimal));
}
inline Value L(std::vector<Value> e) {
    return Value::list(std::move(e));
}
inline Value T(std::vector<Value> e) {
    return Value::tuple(std::move(e));
}
// Sorted and without duplicates: St({N(3), N(1), N(3), N(2)}) holds 1, 2, 3.
inline Value St(std::vector<Value> e) {
    return Value::set(value::Set::of(std::move(e)));
}
inline Value M(std::vector<std::pair<Value, Value>> e) {
    return Value::map(value::Map::of(std::move(e)));
}
// Fields are sorted by name in byte order, and a repeated name keeps its last value.
inline Value R(std::vector<std::pair<std::string, Value>> f) {
    return Value::record(value::Record::of(std::move(f)));
}
inline Value U(std::string text) {
    return Value::unserializable(std::move(text));
}

// true, 5, "x", big(12), [a, b], tup(a), set(a, b), map(k: v), {name: v}, unser("Int").
inline std::string describe(const Value& v) {
    auto list = [](const std::vector<Value>& items) {
        std::string out;
        for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + describe(items[i]);
        return out;
    };
    switch (v.kind()) {
    case value::Kind::Bool:
        return v.as_bool() ? "true" : "false";
    case value::Kind::Number:
        return std::to_string(v.as_number());
    case value::Kind::String:
        // Going through the writer adds quotes and escapes, which keeps the string "5" apart from
        // the number 5.
        return to_compact_text(v);
    case value::Kind::BigInt:
        return "big(" + v.as_bigint().decimal() + ")";
    case value::Kind::List:
        return "[" + list(v.as_list()) + "]";
    case value::Kind::Tuple:
        return "tup(" + list(v.as_tuple().elements) + ")";
    case value::Kind::Set:
        return "set(" + list(v.as_set().elements()) + ")";
    case value::Kind::Map: {
        std::string out = "map(";
        bool first = true;
        for (const auto& [k, e] : v.as_map()) {
            out += (first ? "" : ", ") + describe(k) + ": " + describe(e);
            first = false;
        }
        return out + ")";
    }
    case value::Kind::Record: {
        std::string out = "{";
        bool first = true;
        for (const auto& [name, e] : v.as_record()) {
            out += (first ? "" : ", ") + name + ": " + describe(e);
            first = false;
        }
        return out + "}";
    }
    case value::Kind::Unserializable:
        // The text goes in without escaping, unlike a string value.
        return "unser(\"" + v.as_unserializable().text + "\")";
    }
    // Reached only for a kind outside the cases above. Leaving out a default lets the compiler
    // warn when a new kind is not handled.
    return "?";
}

// A list nested `depth` levels deep around `inner`, built without recursion.
inline Value nested_lists(std::size_t depth, Value inner) {
    Value v = std::move(inner);
    for (std::size_t i = 0; i < depth; ++i) {
        std::vector<Value> one;
        // Moved in with push_back because a braced list would copy its element, and copying the
        // whole nest at every level makes the work grow with the square of the depth.
        one.push_back(std::move(v));
        v = Value::list(std::move(one));
    }
    return v;
}

} // namespace tavix::engine::ktf::test
