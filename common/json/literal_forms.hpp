#pragma once
// String literals in nlohmann json's templates, handled as the `const char*` they decay to.
//
// The library takes a literal by reference, so `value["name"] = "text"` and `value.find("name")`
// are template instances per literal length (`"ab"` is a `char[3]`, `"abc"` a `char[4]`): a
// string value's construction (its `create`, `unique_ptr` and deleter, about 3 KB at `-O0` with
// the sanitizers) and a key lookup's `std::map` search were compiled again for every length in
// every unit. Here a literal value is stored through the `const char*` serializer and a literal
// key is looked up through the `std::string` overloads, one instance each for every length;
// what is stored and found is the same.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <utility>

NLOHMANN_JSON_NAMESPACE_BEGIN

template <std::size_t N> struct adl_serializer<char[N], void> {
    template <typename BasicJson> static void to_json(BasicJson& json, const char* text) {
        adl_serializer<const char*>::to_json(json, text);
    }
};

namespace detail {

// The transparent key overloads (`operator[]`, `at`, `find`, `contains`, `count`, `erase`) ask
// whether their key type compares with the object's `std::string` key; saying no for a literal
// leaves it to their `std::string` overloads. The same shape as the library's own
// specialisation, so that this one is the more specialised of the two.
template <typename Compare, std::size_t N>
struct is_comparable<
    Compare, std::string, const char (&)[N],
    void_t<decltype(std::declval<Compare>()(std::declval<std::string>(), std::declval<const char (&)[N]>())),
           decltype(std::declval<Compare>()(std::declval<const char (&)[N]>(), std::declval<std::string>()))>>
    : std::false_type {};

} // namespace detail

NLOHMANN_JSON_NAMESPACE_END
