#pragma once
// Binding a call's arguments from the command's argument record: the record's members are read
// one after the other in the order of its description, each under its key, and the first that
// cannot be read stops the call with the argument error of that key. The words are the table's
// own (commands/arg_reader.hpp), not the codec reader's "missing field" texts:
//   - a member of the table's kinds (text, flag, number, list of texts or values, any value) as
//     ArgReader reads it;
//   - a word (a codec word set) as a text, then looked up: "unknown variant `w`, expected ...";
//   - a path (json::PathText), or a list of them, as its text or texts would be read (by the
//     table, or whole by the codec when `decoded`), then each text checked:
//     `invalid value: string "a\0b", expected a path without a NUL character`;
//   - a member the record lists in `decoded` as a JSON value read whole by the codec, in the
//     reader's words.
// An optional member (std::optional) is none when absent or null.
#include "common/json/codec.hpp"
#include "common/json/path_text.hpp"
#include "studio/core/commands/arg_reader.hpp"
#include "studio/core/commands/catalog/answer_type.hpp"
#include "studio/core/commands/catalog/commands.hpp"
#include "studio/core/commands/command_table.hpp"

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace tavix::studio::commands {

namespace bind_detail {

template <typename T>
concept TableKind =
    std::same_as<T, std::string> || std::same_as<T, bool> || std::same_as<T, double> || std::same_as<T, std::uint8_t> ||
    std::same_as<T, std::uint32_t> || std::same_as<T, std::uint64_t> || std::same_as<T, json::Json> ||
    std::same_as<T, std::vector<std::string>> || std::same_as<T, std::vector<json::Json>>;

template <typename A> constexpr bool decoded(std::string_view key) {
    if constexpr (requires { json::Record<A>::decoded; }) {
        return std::ranges::find(json::Record<A>::decoded, key) != json::Record<A>::decoded.end();
    } else {
        return false;
    }
}

// Every key a record lists in `decoded` names one of its members.
template <typename A> constexpr bool decoded_keys_are_members() {
    if constexpr (requires { json::Record<A>::decoded; }) {
        for (std::string_view key : json::Record<A>::decoded) {
            bool found = false;
            json::for_each_field<std::decay_t<decltype(json::Record<A>::fields)>>(
                [&](auto i) { found = found || json::entry_at<i.value>(json::Record<A>::fields).key == key; });
            if (!found) return false;
        }
    }
    return true;
}

// The texts a path member is read as before each is checked.
template <typename M> struct PathTexts {};
template <> struct PathTexts<json::PathText> { using type = std::string; };
template <> struct PathTexts<std::vector<json::PathText>> { using type = std::vector<std::string>; };

// A required member (`Optional` false) or the value inside an optional one.
template <typename M, bool Optional, bool Whole>
[[nodiscard]] std::expected<std::optional<M>, ArgError> read(const ArgReader& a, std::string_view key) {
    auto take = [&]<typename V>() -> std::expected<std::optional<V>, ArgError> {
        if constexpr (Optional) {
            return a.optional<V>(key);
        } else {
            auto value = TAVIX_TRY(a.required<V>(key));
            return std::optional<V>(std::move(value));
        }
    };
    if constexpr (requires { typename PathTexts<M>::type; }) {
        auto texts = TAVIX_TRY((read<typename PathTexts<M>::type, Optional, Whole>(a, key)));
        if (!texts) return std::optional<M>();
        auto paths = json::PathText::read(std::move(*texts));
        if (!paths) return std::unexpected(a.invalid(key, paths.error().message));
        return std::optional<M>(std::move(*paths));
    } else if constexpr (Whole) {
        auto value = TAVIX_TRY(take.template operator()<json::Json>());
        if (!value) return std::optional<M>();
        auto read = json::from_json<M>(*value);
        if (!read) return std::unexpected(a.invalid(key, read.error().to_string()));
        return std::optional<M>(std::move(*read));
    } else if constexpr (TableKind<M>) {
        return take.template operator()<M>();
    } else if constexpr (json::WordEnum<M>) {
        auto word = TAVIX_TRY(take.template operator()<std::string>());
        if (!word) return std::optional<M>();
        M out{};
        if (auto known = json::word_from(*word, out); !known)
            return std::unexpected(a.invalid(key, known.error().message));
        return std::optional<M>(out);
    } else {
        static_assert(json::Described<M> && false, "list the member in the record's `decoded`");
        return std::optional<M>();
    }
}

// A member read into its place in the record, set only when it reads. The function depends on
// the member's type alone, so the records share them: a reader per member and record cost a
// function each at -O0.
template <typename M, bool Whole>
[[nodiscard]] std::optional<ArgError> read_into(const ArgReader& a, std::string_view key, void* place) {
    if constexpr (json::is_optional<M>::value) {
        auto value = read<typename M::value_type, true, Whole>(a, key);
        if (!value) return std::move(value).error();
        *static_cast<M*>(place) = std::move(*value);
    } else {
        auto value = read<M, false, Whole>(a, key);
        if (!value) return std::move(value).error();
        *static_cast<M*>(place) = std::move(**value);
    }
    return std::nullopt;
}

struct MemberBinding {
    std::string_view key;
    std::optional<ArgError> (*read)(const ArgReader& a, std::string_view key, void* place);
};

// A record's members in the order of its description.
template <json::Described A> struct Members {
    using Fields = std::decay_t<decltype(json::Record<A>::fields)>;
    static constexpr std::size_t count = std::tuple_size_v<Fields>;
    template <std::size_t I> static constexpr MemberBinding entry() {
        using M = typename std::tuple_element_t<I, Fields>::Type;
        constexpr std::string_view key = json::entry_at<I>(json::Record<A>::fields).key;
        return {key, &read_into<M, decoded<A>(key)>};
    }
    static constexpr std::array<MemberBinding, count> table = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<MemberBinding, count>{entry<I>()...};
    }
    (std::make_index_sequence<count>{});

    // Where each member of `out` lives, in the table's order.
    static std::array<void*, count> places(A& out) {
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            return std::array<void*, count>{static_cast<void*>(&(out.*(std::tuple_element_t<I, Fields>::ptr)))...};
        }
        (std::make_index_sequence<count>{});
    }
};

// Reads the members one after the other; the first that fails stops, with its error.
[[nodiscard]] std::optional<ArgError> bind_members(const ArgReader& a, std::span<const MemberBinding> members,
                                                   void* const* places);

// Binds into a record the caller holds: a row reads its record in place, without an expected
// of the record to build and move per row.
template <json::Described A> [[nodiscard]] std::optional<ArgError> bind_into(const ArgReader& a, A& out) {
    static_assert(decoded_keys_are_members<A>(), "a key in the record's `decoded` names no member");
    const auto places = Members<A>::places(out);
    return bind_members(a, Members<A>::table, places.data());
}

} // namespace bind_detail

namespace bind_detail {

// The answer type of a handler's success value; void for a plain JSON value.
template <typename T> struct AnswerOf { using type = void; };
template <catalog::AnswerType T> struct AnswerOf<T> { using type = T; };

template <typename T> std::string answer_name() {
    using R = typename AnswerOf<T>::type;
    if constexpr (std::is_void_v<R>)
        return {};
    else
        return catalog::answer_typescript<R>();
}

// The handler's result as the answer; an answer record is written by its description, and a
// writer's failure becomes the failure's message.
template <typename T, typename E> [[nodiscard]] RowOutcome answer_of(std::expected<T, E> result) {
    if constexpr (std::is_void_v<typename AnswerOf<T>::type>) {
        return answer(std::move(result));
    } else {
        if (!result) return answer(std::expected<json::Json, E>(std::unexpected(std::move(result).error())));
        auto written = json::to_json(*result);
        if (!written) return answer(Result<json::Json>(std::unexpected(std::move(written).error())));
        return answer(std::expected<json::Json, E>(std::move(*written)));
    }
}

} // namespace bind_detail

// The success of a body that answers nothing, as the answer `Nothing` (null) that the list names.
template <typename E> [[nodiscard]] std::expected<catalog::Nothing, E> nothing(std::expected<void, E> done) {
    if (!done) return std::unexpected(std::move(done).error());
    return catalog::Nothing{};
}

namespace bind_detail {

// The body of a row whose handler holds nothing: a plain function, so that every such row's
// std::function shares one invoker and one manager instead of a pair per row.
template <json::Described A, typename Handler>
[[nodiscard]] RowOutcome stateless_body(const ArgReader& a, const Ctx& ctx) {
    A bound{};
    if (auto failed = bind_into(a, bound)) return std::unexpected(std::move(*failed));
    a.bound();
    return answer_of(Handler{}(ctx, std::as_const(bound)));
}

} // namespace bind_detail

namespace bind_detail {

// A row from its parts: one function for every row, so a row costs its body and its answer's
// name, not a constructor of its own.
using BodyFn = RowOutcome (*)(const ArgReader& a, const Ctx& ctx);
[[nodiscard]] CommandRow row_of(std::string_view name, BodyFn body, std::string_view args_record,
                                std::string (*answer_type)());

// A row of the table from its name, its argument record and its handler, called with the
// context and the bound record once the arguments read. The handler's result becomes the answer.
template <json::Described A, typename Handler>
[[nodiscard]] CommandRow make_row(std::string_view name, Handler handler) {
    using Value = typename std::invoke_result_t<const Handler&, const Ctx&, const A&>::value_type;
    if constexpr (std::is_empty_v<Handler> && std::is_default_constructible_v<Handler>) {
        return row_of(name, &bind_detail::stateless_body<A, Handler>, json::record_name<A>(), &answer_name<Value>);
    } else {
        RowBody body = [handler = std::move(handler)](const ArgReader& a, const Ctx& ctx) -> RowOutcome {
            A bound{};
            if (auto failed = bind_detail::bind_into(a, bound)) return std::unexpected(std::move(*failed));
            a.bound();
            return bind_detail::answer_of(handler(ctx, std::as_const(bound)));
        };
        return CommandRow{std::string(name), std::move(body), json::record_name<A>(), answer_name<Value>()};
    }
}

// Whether a handler's success value is the answer the list names: the answer record itself, a
// view's record of the name the list gives (catalog::ViewRecord), or any JSON value for a
// command listed as passing JSON through.
template <typename Value, typename Listed> constexpr bool answers_as_listed() {
    using R = typename AnswerOf<Value>::type;
    if constexpr (std::is_same_v<Listed, catalog::Opaque>) {
        return std::is_void_v<R>;
    } else if constexpr (catalog::ViewRecord<Listed>) {
        if constexpr (json::Described<R>)
            return json::Record<R>::name == Listed::view_record;
        else
            return false;
    } else {
        return std::is_same_v<R, Listed>;
    }
}

} // namespace bind_detail

// A row of the table for the listed command of that name (catalog/commands.hpp) whose handler
// needs more than the body's call below: its argument record and answer come from the list, so
// the row names only its handler, which is called with the context and the bound record
// (`const auto&`) once the arguments read. A name the list lacks, or a handler that answers
// otherwise than the list says, does not compile.
template <catalog::WireName Name, typename Handler> [[nodiscard]] CommandRow row(Handler handler) {
    using Listed = catalog::listed_t<Name>;
    using A = typename Listed::Args;
    using Value = typename std::invoke_result_t<const Handler&, const Ctx&, const A&>::value_type;
    static_assert(bind_detail::answers_as_listed<Value, typename Listed::Answer>(),
                  "the handler answers otherwise than the command list says");
    return bind_detail::make_row<A>(Name.view(), std::move(handler));
}

namespace bind_detail {

template <typename T> struct IsExpected : std::false_type {};
template <typename T, typename E> struct IsExpected<std::expected<T, E>> : std::true_type {};

// A body's result as an expected: a failure-free value as a success, a body that answers
// nothing (void, or an expected of void) as `Nothing`.
template <typename R, typename Call> [[nodiscard]] auto expected_of(Call&& call) {
    if constexpr (std::is_void_v<R>) {
        std::forward<Call>(call)();
        return Result<catalog::Nothing>(catalog::Nothing{});
    } else if constexpr (!IsExpected<R>::value) {
        return Result<R>(std::forward<Call>(call)());
    } else if constexpr (std::is_void_v<typename R::value_type>) {
        return nothing(std::forward<Call>(call)());
    } else {
        return std::forward<Call>(call)();
    }
}

// The command's body called from its bound record: with the record whole when the body takes
// it, else with the record's members in the order of its description; the context first when
// the body takes it.
template <auto Body, typename A, typename Indices> struct BodyCall;
template <auto Body, typename A, std::size_t... I> struct BodyCall<Body, A, std::index_sequence<I...>> {
    using F = decltype(Body);
    using Fields = std::decay_t<decltype(json::Record<A>::fields)>;
    template <std::size_t J> static const auto& member(const A& a) { return a.*(std::tuple_element_t<J, Fields>::ptr); }
    template <std::size_t J> using Member = decltype(member<J>(std::declval<const A&>()));

    [[nodiscard]] static auto call(const Ctx& ctx, const A& a) {
        if constexpr (std::is_invocable_v<F, const Ctx&, const A&>) {
            return expected_of<std::invoke_result_t<F, const Ctx&, const A&>>([&] { return Body(ctx, a); });
        } else if constexpr (std::is_invocable_v<F, const A&>) {
            return expected_of<std::invoke_result_t<F, const A&>>([&] { return Body(a); });
        } else if constexpr (std::is_invocable_v<F, const Ctx&, Member<I>...>) {
            using R = std::invoke_result_t<F, const Ctx&, Member<I>...>;
            return expected_of<R>([&] { return Body(ctx, member<I>(a)...); });
        } else if constexpr (std::is_invocable_v<F, Member<I>...>) {
            using R = std::invoke_result_t<F, Member<I>...>;
            return expected_of<R>([&] { return Body(member<I>(a)...); });
        } else {
            static_assert(std::is_invocable_v<F, const Ctx&, const A&>,
                          "the body takes neither the record nor its members in the record's order");
            return Result<catalog::Nothing>(catalog::Nothing{});
        }
    }
};

template <auto Body, json::Described A> [[nodiscard]] auto call_body(const Ctx& ctx, const A& a) {
    using Fields = std::decay_t<decltype(json::Record<A>::fields)>;
    return BodyCall<Body, A, std::make_index_sequence<std::tuple_size_v<Fields>>>::call(ctx, a);
}

template <json::Described A, auto Body> [[nodiscard]] RowOutcome called_body(const ArgReader& a, const Ctx& ctx) {
    A bound{};
    if (auto failed = bind_into(a, bound)) return std::unexpected(std::move(*failed));
    a.bound();
    return answer_of(call_body<Body>(ctx, std::as_const(bound)));
}

} // namespace bind_detail

// The row of the listed command of that name whose handler is its body: once the arguments
// read, the body is called with the context (when it takes one) and the bound record, whole
// or member by member in the record's order (`row<"imports_list", imports_list>()` calls
// `imports_list(ctx, a.repo_dir)`), so a member added to the record reaches the body without
// a change of the row. A body that returns no expected succeeds with its value; one that
// returns nothing answers `Nothing`.
template <catalog::WireName Name, auto Body> [[nodiscard]] CommandRow row() {
    using Listed = catalog::listed_t<Name>;
    using A = typename Listed::Args;
    using Value = typename decltype(bind_detail::call_body<Body>(std::declval<const Ctx&>(),
                                                                 std::declval<const A&>()))::value_type;
    static_assert(bind_detail::answers_as_listed<Value, typename Listed::Answer>(),
                  "the body answers otherwise than the command list says");
    return bind_detail::row_of(Name.view(), &bind_detail::called_body<A, Body>, json::record_name<A>(),
                               &bind_detail::answer_name<Value>);
}

} // namespace tavix::studio::commands
