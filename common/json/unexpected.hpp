#pragma once
// The reading errors that records produce, worded once for every source.
#include "common/json/content.hpp"
#include "common/json/error.hpp"
#include "common/json/json.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tavix::json {

// What a reader met where it expected something else.
struct Unexpected {
    enum class Kind { Null, Bool, Unsigned, Signed, Float, Str, Seq, Map } kind = Kind::Null;
    bool b = false;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
    std::string_view s;

    static Unexpected null() { return {}; }
    static Unexpected boolean(bool v) {
        Unexpected u;
        u.kind = Kind::Bool;
        u.b = v;
        return u;
    }
    static Unexpected number(const Number& n);
    static Unexpected str(std::string_view v) {
        Unexpected u;
        u.kind = Kind::Str;
        u.s = v;
        return u;
    }
    static Unexpected seq() {
        Unexpected u;
        u.kind = Kind::Seq;
        return u;
    }
    static Unexpected map() {
        Unexpected u;
        u.kind = Kind::Map;
        return u;
    }
    static Unexpected of(const Json& value);
    static Unexpected of(const Content& value);
};

// "null", "boolean `true`", "integer `5`", "floating point `6.0`", "string \"x\"",
// "sequence", "map".
std::string describe(const Unexpected& u);

Error invalid_type(const Unexpected& u, std::string_view expected);
Error invalid_value(const Unexpected& u, std::string_view expected);
Error invalid_length(std::uint64_t n, std::string_view expected);
Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);
Error unknown_variant(std::string_view word, std::span<const std::string_view> expected);
Error custom_error(std::string message);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"; "there are no variants" for none.
std::string one_of(std::span<const std::string_view> words);

// The expecting text of an array form: "<what> with 1 element" / "<what> with N elements".
std::string with_elements(std::string_view what, std::size_t n);
// "1 element in sequence" / "N elements in sequence".
std::string elements_in_sequence(std::size_t n);

} // namespace tavix::json
