#pragma once
// What a command answers, as the command table, the list's test and the TypeScript generator
// all name it: an answer record (or a union of records), a list of them, a number, a flag, a
// text, none of them (`Nothing`, written null), or an optional one (null for none). `Opaque`
// (commands.hpp) and a handler's plain JSON value answer any JSON and have no name.
#include "common/json/codec.hpp"

#include <concepts>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tavix::studio::commands::catalog {

// The answer of a command that answers nothing: the page reads null.
struct Nothing {
    bool operator==(const Nothing&) const = default;
};

// An answer whose record is described with the views the page reads, above the catalog's
// floor: the list names it by the name of its TypeScript in the views' generated file
// (`static constexpr std::string_view view_record`), and the catalog's test checks that the
// row's record has that name.
template <typename T>
concept ViewRecord = requires {
    { T::view_record } -> std::convertible_to<std::string_view>;
};

namespace answer_detail {
template <typename T> struct is_vector : std::false_type {};
template <typename T> struct is_vector<std::vector<T>> : std::true_type {};
} // namespace answer_detail

// A type the command table writes through the codec as a command's answer.
template <typename T>
concept AnswerType = std::same_as<T, Nothing> || ViewRecord<T> || std::same_as<T, bool> ||
                     std::same_as<T, std::string> ||(std::is_integral_v<T> && !std::same_as<T, char>) ||
                     json::Described<T> || json::TaggedUnion<T> || json::UntaggedUnion<T> ||
                     (answer_detail::is_vector<T>::value && !std::same_as<T, std::vector<json::Json>>) ||
                     (json::is_optional<T>::value && !std::same_as<T, std::optional<json::Json>>);

template <AnswerType T> std::string answer_typescript();

namespace answer_detail {
// `T | null`, built in the string it returns: g++ 12's -Warray-bounds misreads the move of a
// concatenated temporary in Release builds.
template <AnswerType T> std::string nullable_typescript() {
    std::string out = answer_typescript<T>();
    out.append(" | null");
    return out;
}
} // namespace answer_detail

// The TypeScript type of an answer, as the page's generated files write it: `PathFacts`,
// `PathFacts | null`, `TaskRow[]`, `number`, `boolean`, `string`, `null`.
template <AnswerType T> std::string answer_typescript() {
    if constexpr (std::same_as<T, Nothing>)
        return "null";
    else if constexpr (ViewRecord<T>)
        return std::string(T::view_record);
    else if constexpr (std::same_as<T, bool>)
        return "boolean";
    else if constexpr (std::same_as<T, std::string>)
        return "string";
    else if constexpr (std::is_integral_v<T>)
        return "number";
    else if constexpr (json::is_optional<T>::value)
        return answer_detail::nullable_typescript<typename T::value_type>();
    else if constexpr (answer_detail::is_vector<T>::value) {
        std::string inner = answer_typescript<typename T::value_type>();
        return inner.find(' ') == std::string::npos ? inner + "[]" : "(" + inner + ")[]";
    } else if constexpr (json::TaggedUnion<T>)
        return std::string(json::Tagged<T>::name);
    else if constexpr (json::UntaggedUnion<T>)
        return std::string(json::Untagged<T>::name);
    else
        return std::string(json::record_name<T>());
}

// Calls `f.template operator()<R>()` for the named record or union an answer is made of (none
// for a number, a flag, a text, Nothing or a view's record).
template <AnswerType T, typename F> void for_answer_record(F&& f) {
    if constexpr (json::is_optional<T>::value || answer_detail::is_vector<T>::value)
        for_answer_record<typename T::value_type>(f);
    else if constexpr (json::Described<T> || json::TaggedUnion<T> || json::UntaggedUnion<T>)
        f.template operator()<T>();
}

// The names of the views' records an answer's TypeScript refers to.
template <AnswerType T> void answer_view_names(std::set<std::string>& out) {
    if constexpr (json::is_optional<T>::value || answer_detail::is_vector<T>::value)
        answer_view_names<typename T::value_type>(out);
    else if constexpr (ViewRecord<T>)
        out.insert(std::string(T::view_record));
}

// The names of the records an answer's TypeScript refers to (what the generated files import).
template <AnswerType T> void answer_record_names(std::set<std::string>& out) {
    for_answer_record<T>([&]<typename R>() {
        if constexpr (json::TaggedUnion<R>)
            out.insert(std::string(json::Tagged<R>::name));
        else if constexpr (json::UntaggedUnion<R>)
            out.insert(std::string(json::Untagged<R>::name));
        else
            out.insert(std::string(json::record_name<R>()));
    });
}

} // namespace tavix::studio::commands::catalog

namespace tavix::json {

template <> struct TypeScriptOf<studio::commands::catalog::Nothing> {
    static constexpr std::string_view type = "null";
};

template <> struct Codec<studio::commands::catalog::Nothing> {
    template <typename S> [[nodiscard]] static Step read(S& s, studio::commands::catalog::Nothing&) {
        Json ignored;
        return s.json(ignored);
    }
    [[nodiscard]] static Status write(const studio::commands::catalog::Nothing&, Json& out) {
        out = nullptr;
        return {};
    }
};

} // namespace tavix::json
