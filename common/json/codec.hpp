#pragma once
// The record codec: one description per record (its members, their keys and kinds), read
// from any source (a JSON value, JSON text, buffered content) and written to a JSON value by
// the same generic code, so every record reports the same texts.
//
// A type takes part by specialising one of:
//   Record<T>  a struct of members (object form, and array form in declaration order)
//   Words<T>   an enum written as one word (optionally with a catch-all word)
//   Tagged<T>  a std::variant whose alternative is named by a tag member ("type", "kind")
//   Untagged<T> a std::variant whose alternative is the first that reads
// Member types: std::string, bool, integers, double, std::filesystem::path, std::optional,
// std::vector, std::map<std::string, T>, Json, Content and other described types.
#include "common/json/content.hpp"
#include "common/json/content_source.hpp"
#include "common/json/json.hpp"
#include "common/json/text_source.hpp"
#include "common/json/unexpected.hpp"
#include "common/json/value_source.hpp"
#include "common/text.hpp"

#include <array>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tavix::json {

template <typename T> struct Codec; // defined below for every supported type

template <typename T> struct Record;
template <typename T> struct Words;
template <typename T> struct Tagged;
template <typename T> struct Untagged;
// The TypeScript of a type with a codec of its own (typescript.hpp), stated beside that codec.
template <typename T> struct TypeScriptOf;

template <typename T>
concept Described = requires {
    Record<T>::fields;
};
template <typename T>
concept WordEnum = requires {
    Words<T>::words;
};
template <typename T>
concept TaggedUnion = requires {
    Tagged<T>::variants;
};
template <typename T>
concept UntaggedUnion = requires {
    Untagged<T>::name;
};

// ---- member descriptions ---------------------------------------------------------------

// How a member is read when it is absent.
enum class Absent {
    Required, // object form: "missing field"; array form: "invalid length"
    Default,  // takes the member's initial value in both forms (an optional: none)
};

// How a member is written.
enum class Write {
    Always,      // an empty optional as null
    SkipNone,    // an empty optional left out
    SkipEmpty,   // left out when none, empty (string, list, map) or false
    Never,       // read only
    SkipDefault, // left out when it equals the member's initial value (a word set's "unknown")
};

template <auto Member> struct MemberPtrTraits;
template <typename C, typename M, M C::*Ptr> struct MemberPtrTraits<Ptr> {
    using Class = C;
    using Type = M;
};

template <auto Member> struct Field {
    using Class = typename MemberPtrTraits<Member>::Class;
    using Type = typename MemberPtrTraits<Member>::Type;
    static constexpr auto ptr = Member;
    std::string_view key;
    Absent absent = Absent::Required;
    Write write = Write::Always;
    bool flatten = false;
    std::string_view description = {}; // for generated schemas
    std::string_view alias = {};       // a second key the reader takes for this member

    constexpr Field& defaulted() {
        absent = Absent::Default;
        return *this;
    }
    constexpr Field& skip_none() {
        write = Write::SkipNone;
        return *this;
    }
    constexpr Field& skip_empty() {
        write = Write::SkipEmpty;
        return *this;
    }
    constexpr Field& read_only() {
        write = Write::Never;
        return *this;
    }
    constexpr Field& describe(std::string_view text) {
        description = text;
        return *this;
    }
    // Reads the member also under `other` (an older key); both given count as a duplicate.
    constexpr Field& also_read(std::string_view other) {
        alias = other;
        return *this;
    }
};

// field<&T::member>("key"): a member read and written under `key`.
template <auto Member>
constexpr Field<Member> field(std::string_view key, Absent absent = Absent::Required, Write write = Write::Always) {
    return Field<Member>{key, absent, write};
}

// A member whose own members stand in the parent's object.
template <auto Member> constexpr Field<Member> flatten() {
    Field<Member> f{};
    f.flatten = true;
    f.absent = Absent::Default;
    return f;
}

// ---- a description's entries --------------------------------------------------------------

// A record's member descriptions or a union's variant descriptions, in order (`entries(field<...>(
// "key"), ...)`, read with `entry_at<I>`): one flat class with a base per entry. A std::tuple of them nests a base per
// element and checks its constructors' constraints over every element, which each described
// record paid in every unit that reads its description.
template <std::size_t I, typename E> struct Entry { E value; };
template <typename Indices, typename... E> struct Entries;
template <std::size_t... I, typename... E> struct Entries<std::index_sequence<I...>, E...> : Entry<I, E>... {
    constexpr explicit Entries(const E&... e) : Entry<I, E>{e}... {}
};
template <typename... E> constexpr Entries<std::index_sequence_for<E...>, E...> entries(const E&... e) {
    return Entries<std::index_sequence_for<E...>, E...>(e...);
}
// The entry at a place, its type deduced from the base class of that place.
template <std::size_t I, typename E> constexpr const E& entry_at(const Entry<I, E>& e) {
    return e.value;
}
// `f(entry...)`, every entry in order.
template <typename F, std::size_t... I, typename... E>
constexpr decltype(auto) apply_entries(F&& f, const Entries<std::index_sequence<I...>, E...>& e) {
    return std::forward<F>(f)(static_cast<const Entry<I, E>&>(e).value...);
}

// ---- generic helpers --------------------------------------------------------------------

template <typename Tuple, typename F, std::size_t... I>
constexpr void for_each_index(F&& f, std::index_sequence<I...>) {
    (f(std::integral_constant<std::size_t, I>{}), ...);
}

template <typename Tuple, typename F> constexpr void for_each_field(F&& f) {
    for_each_index<Tuple>(std::forward<F>(f), std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

template <typename T> struct is_optional : std::false_type {};
template <typename T> struct is_optional<std::optional<T>> : std::true_type {};
template <typename T> struct optional_inner { using type = T; };
template <typename T> struct optional_inner<std::optional<T>> { using type = T; };

inline std::string struct_expecting(std::string_view name) {
    return "struct " + std::string(name);
}

// A text joined from constant parts at compile time ("struct " and a record's name): a
// function-local `static const std::string` costs a guarded initialiser in every reader that
// builds one, once per record and kind of source.
template <std::size_t N> struct JoinedText {
    std::array<char, N> chars{};
    constexpr std::string_view view() const { return {chars.data(), N}; }
};

template <const std::string_view&... Parts> constexpr auto join_text() {
    JoinedText<(Parts.size() + ...)> out;
    std::size_t at = 0;
    for (std::string_view part : {Parts...})
        for (char c : part) out.chars[at++] = c;
    return out;
}

inline constexpr std::string_view kStructPrefix = "struct ";
inline constexpr std::string_view kTaggedPrefix = "internally tagged enum ";

// Integer members: only whole numbers within the width; a float is a type error, an integer
// out of range a value error.
template <typename I> constexpr std::string_view int_expecting() {
    if constexpr (std::is_same_v<I, std::uint8_t>)
        return "u8";
    else if constexpr (std::is_same_v<I, std::uint16_t>)
        return "u16";
    else if constexpr (std::is_same_v<I, std::uint32_t>)
        return "u32";
    else if constexpr (std::is_same_v<I, std::uint64_t>)
        return "u64";
    else if constexpr (std::is_same_v<I, std::int8_t>)
        return "i8";
    else if constexpr (std::is_same_v<I, std::int16_t>)
        return "i16";
    else if constexpr (std::is_same_v<I, std::int32_t>)
        return "i32";
    else if constexpr (std::is_same_v<I, std::int64_t>)
        return "i64";
    else if constexpr (std::is_same_v<I, unsigned long long>)
        return "u64";
    else if constexpr (std::is_same_v<I, long long>)
        return "i64";
}

template <typename I> [[nodiscard]] Step integer_from(const Number& n, I& out) {
    constexpr auto exp = int_expecting<I>();
    switch (n.kind) {
    case Number::Kind::U64:
        if (n.u > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
            return std::unexpected(invalid_value(Unexpected::number(n), exp));
        out = static_cast<I>(n.u);
        return {};
    case Number::Kind::I64:
        if constexpr (std::is_unsigned_v<I>) {
            return std::unexpected(invalid_value(Unexpected::number(n), exp));
        } else {
            if (n.i < static_cast<std::int64_t>(std::numeric_limits<I>::min()))
                return std::unexpected(invalid_value(Unexpected::number(n), exp));
            out = static_cast<I>(n.i);
            return {};
        }
    case Number::Kind::F64:
        return std::unexpected(invalid_type(Unexpected::number(n), exp));
    }
    return {};
}

// ---- primitives ------------------------------------------------------------------------

template <> struct Codec<std::string> {
    static constexpr std::string_view expecting = "a string";
    template <typename S> [[nodiscard]] static Step read(S& s, std::string& out) { return s.string(out, expecting); }
    [[nodiscard]] static Status write(const std::string& v, Json& out) {
        out = v;
        return {};
    }
};

template <> struct Codec<bool> {
    static constexpr std::string_view expecting = "a boolean";
    template <typename S> [[nodiscard]] static Step read(S& s, bool& out) { return s.boolean(out, expecting); }
    [[nodiscard]] static Status write(bool v, Json& out) {
        out = v;
        return {};
    }
};

// An integer member read from a source; the widths and sources the records use are compiled
// once, in codec.cpp (declared below).
template <typename S, typename I> [[nodiscard]] Step read_integer(S& s, I& out) {
    return s.number([&](const Number& n) { return integer_from(n, out); }, int_expecting<I>());
}

template <typename I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>) struct Codec<I> {
    static constexpr std::string_view expecting = int_expecting<I>();
    template <typename S> [[nodiscard]] static Step read(S& s, I& out) { return read_integer(s, out); }
    [[nodiscard]] static Status write(I v, Json& out) {
        out = v;
        return {};
    }
};

// A floating-point member: any number, an integer converted.
template <typename S> [[nodiscard]] Step read_double(S& s, double& out) {
    return s.number(
        [&](const Number& n) -> Step {
            out = n.kind == Number::Kind::U64   ? static_cast<double>(n.u)
                  : n.kind == Number::Kind::I64 ? static_cast<double>(n.i)
                                                : n.f;
            return {};
        },
        "f64");
}

// The number reads of every width the records use, for each of the three sources: compiled
// once here instead of in every unit that reads a record (each is a reader and its lambda
// through the source's token step, 2-3 KB at -O0).
#define TAVIX_JSON_NUMBER_READS(PREFIX, S)                                                                             \
    PREFIX Step read_integer<S, std::uint8_t>(S&, std::uint8_t&);                                                      \
    PREFIX Step read_integer<S, std::uint16_t>(S&, std::uint16_t&);                                                    \
    PREFIX Step read_integer<S, std::uint32_t>(S&, std::uint32_t&);                                                    \
    PREFIX Step read_integer<S, std::uint64_t>(S&, std::uint64_t&);                                                    \
    PREFIX Step read_integer<S, std::int32_t>(S&, std::int32_t&);                                                      \
    PREFIX Step read_integer<S, std::int64_t>(S&, std::int64_t&);                                                      \
    PREFIX Step read_double<S>(S&, double&);
TAVIX_JSON_NUMBER_READS(extern template, TextSource)
TAVIX_JSON_NUMBER_READS(extern template, ValueSource)
TAVIX_JSON_NUMBER_READS(extern template, ContentSource)

template <> struct Codec<double> {
    static constexpr std::string_view expecting = "f64";
    template <typename S> [[nodiscard]] static Step read(S& s, double& out) { return read_double(s, out); }
    // Non-finite numbers have no JSON form and are written as null.
    [[nodiscard]] static Status write(double v, Json& out) {
        if (std::isfinite(v))
            out = v;
        else
            out = nullptr;
        return {};
    }
};

template <> struct Codec<std::filesystem::path> {
    static constexpr std::string_view expecting = "path string";
    template <typename S> [[nodiscard]] static Step read(S& s, std::filesystem::path& out) {
        std::string text;
        TAVIX_TRY_VOID(s.string(text, expecting));
        out = std::move(text);
        return {};
    }
    [[nodiscard]] static Status write(const std::filesystem::path& v, Json& out) {
        if (!is_valid_utf8(v.native())) return fail("path contains invalid UTF-8 characters");
        out = v.native();
        return {};
    }
};

template <> struct Codec<Json> {
    template <typename S> [[nodiscard]] static Step read(S& s, Json& out) { return s.json(out); }
    [[nodiscard]] static Status write(const Json& v, Json& out) {
        out = v;
        return {};
    }
};

template <> struct Codec<Content> {
    template <typename S> [[nodiscard]] static Step read(S& s, Content& out) { return s.content(out); }
    [[nodiscard]] static Status write(const Content& v, Json& out) {
        out = v.to_json();
        return {};
    }
};

// Options, lists, maps and words are read by one routine per kind of source (compiled in
// codec.cpp), which calls back into a small function per element type: a generic lambda per
// type and source cost the whole reading routine again for every member type at -O0.
template <typename S> using ElementReader = Step (*)(S& src, void* container);

// Null reads as none; anything else through `read_some`.
template <typename S> [[nodiscard]] Step read_option(S& s, void* out, ElementReader<S> read_some) {
    bool none = false;
    return s.option([&](S& inner) { return read_some(inner, out); }, none);
}

template <typename T> struct Codec<std::optional<T>> {
    template <typename S> [[nodiscard]] static Step read(S& s, std::optional<T>& out) {
        return read_option<S>(s, &out, &read_some<S>);
    }
    [[nodiscard]] static Status write(const std::optional<T>& v, Json& out) {
        if (!v) {
            out = nullptr;
            return {};
        }
        return Codec<T>::write(*v, out);
    }

private:
    template <typename S> [[nodiscard]] static Step read_some(S& src, void* out) {
        T value{};
        TAVIX_TRY_VOID(Codec<T>::read(src, value));
        *static_cast<std::optional<T>*>(out) = std::move(value);
        return {};
    }
};

using Reserve = void (*)(void* container, std::size_t count);

template <typename S>
[[nodiscard]] Step read_list(S& s, void* list, ElementReader<S> read_back, Reserve reserve,
                             std::string_view expecting) {
    return s.seq(
        [&](auto& seq) -> Step {
            if constexpr (requires { seq.size(); }) reserve(list, seq.size());
            for (;;) {
                auto got = seq.next([&](S& src) { return read_back(src, list); });
                if (!got) return std::unexpected(std::move(got.error()));
                if (!*got) return {};
            }
        },
        expecting);
}

// `read_value` reads the value of the key just read into the map.
template <typename S> using MapValueReader = Step (*)(S& src, void* map, std::string key);

template <typename S>
[[nodiscard]] Step read_map(S& s, void* map, MapValueReader<S> read_value, std::string_view expecting) {
    return s.map(
        [&](auto& members) -> Step {
            std::string_view key;
            for (;;) {
                auto more = members.next_key(key);
                if (!more) return std::unexpected(std::move(more.error()));
                if (!*more) return {};
                std::string k(key);
                TAVIX_TRY_VOID(members.next_value([&](S& src) { return read_value(src, map, std::move(k)); }));
            }
        },
        expecting);
}

using WordSettle = Step (*)(std::string_view word, void* out);

template <typename S> [[nodiscard]] Step read_word(S& s, void* out, WordSettle settle) {
    return s.word([&](std::string_view w) { return settle(w, out); });
}

extern template Step read_list(TextSource&, void*, ElementReader<TextSource>, Reserve, std::string_view);
extern template Step read_list(ContentSource&, void*, ElementReader<ContentSource>, Reserve, std::string_view);
extern template Step read_list(ValueSource&, void*, ElementReader<ValueSource>, Reserve, std::string_view);
extern template Step read_map(TextSource&, void*, MapValueReader<TextSource>, std::string_view);
extern template Step read_map(ContentSource&, void*, MapValueReader<ContentSource>, std::string_view);
extern template Step read_map(ValueSource&, void*, MapValueReader<ValueSource>, std::string_view);
extern template Step read_word(TextSource&, void*, WordSettle);
extern template Step read_word(ContentSource&, void*, WordSettle);
extern template Step read_word(ValueSource&, void*, WordSettle);
extern template Step read_option(TextSource&, void*, ElementReader<TextSource>);
extern template Step read_option(ContentSource&, void*, ElementReader<ContentSource>);
extern template Step read_option(ValueSource&, void*, ElementReader<ValueSource>);

template <typename T> struct Codec<std::vector<T>> {
    static constexpr std::string_view expecting = "a sequence";
    template <typename S> [[nodiscard]] static Step read(S& s, std::vector<T>& out) {
        out.clear();
        return read_list<S>(s, &out, &read_back<S>, &reserve, expecting);
    }
    [[nodiscard]] static Status write(const std::vector<T>& v, Json& out) {
        out = Json::array();
        for (const auto& e : v) {
            Json element;
            TAVIX_TRY_VOID(Codec<T>::write(e, element));
            out.push_back(std::move(element));
        }
        return {};
    }

private:
    template <typename S> [[nodiscard]] static Step read_back(S& src, void* list) {
        T element{};
        TAVIX_TRY_VOID(Codec<T>::read(src, element));
        static_cast<std::vector<T>*>(list)->push_back(std::move(element));
        return {};
    }
    static void reserve(void* list, std::size_t count) { static_cast<std::vector<T>*>(list)->reserve(count); }
};

template <typename T> struct Codec<std::map<std::string, T>> {
    static constexpr std::string_view expecting = "a map";
    template <typename S> [[nodiscard]] static Step read(S& s, std::map<std::string, T>& out) {
        out.clear();
        return read_map<S>(s, &out, &read_value<S>, expecting);
    }
    [[nodiscard]] static Status write(const std::map<std::string, T>& v, Json& out) {
        out = Json::object();
        for (const auto& [k, e] : v) {
            Json element;
            TAVIX_TRY_VOID(Codec<T>::write(e, element));
            out[k] = std::move(element);
        }
        return {};
    }

private:
    template <typename S> [[nodiscard]] static Step read_value(S& src, void* map, std::string key) {
        T value{};
        TAVIX_TRY_VOID(Codec<T>::read(src, value));
        static_cast<std::map<std::string, T>*>(map)->insert_or_assign(std::move(key), std::move(value));
        return {};
    }
};

// ---- word enums -------------------------------------------------------------------------
// Words<E>::words: std::array<std::pair<std::string_view, E>, N> in declaration order;
// optional Words<E>::other: the value an unknown word reads as (written as its own word).

template <WordEnum E> std::span<const std::string_view> word_list() {
    static const auto list = [] {
        std::vector<std::string_view> out;
        for (const auto& [w, e] : Words<E>::words) out.push_back(w);
        return out;
    }();
    return list;
}

template <WordEnum E> [[nodiscard]] Step word_from(std::string_view word, E& out) {
    for (const auto& [w, e] : Words<E>::words) {
        if (w == word) {
            out = e;
            return {};
        }
    }
    if constexpr (requires { Words<E>::other; }) {
        out = Words<E>::other;
        return {};
    } else {
        return std::unexpected(unknown_variant(word, word_list<E>()));
    }
}

template <WordEnum E> std::string_view word_of(E value) {
    for (const auto& [w, e] : Words<E>::words)
        if (e == value) return w;
    return {};
}

template <WordEnum E> [[nodiscard]] Step settle_word(std::string_view word, void* out) {
    return word_from(word, *static_cast<E*>(out));
}

template <WordEnum E> struct Codec<E> {
    template <typename S> [[nodiscard]] static Step read(S& s, E& out) {
        return read_word<S>(s, &out, &settle_word<E>);
    }
    [[nodiscard]] static Status write(E v, Json& out) {
        out = std::string(word_of(v));
        return {};
    }
};

// ---- records ----------------------------------------------------------------------------

template <Described T> constexpr auto record_fields() {
    return Record<T>::fields;
}

template <Described T> constexpr std::size_t field_count() {
    return std::tuple_size_v<std::decay_t<decltype(Record<T>::fields)>>;
}

// Number of members the array form counts: flattened members have no position.
template <Described T> constexpr std::size_t positional_count() {
    std::size_t n = 0;
    for_each_field<std::decay_t<decltype(Record<T>::fields)>>([&](auto i) {
        if (!entry_at<i.value>(Record<T>::fields).flatten) ++n;
    });
    return n;
}

template <Described T> constexpr bool has_flatten() {
    bool any = false;
    for_each_field<std::decay_t<decltype(Record<T>::fields)>>(
        [&](auto i) { any = any || entry_at<i.value>(Record<T>::fields).flatten; });
    return any;
}

template <Described T> std::string_view record_name() {
    return Record<T>::name;
}

// What the reader needs of a member at run time, kept apart from its type so one loop serves
// every member: a generic lambda per member costs a function per member and source at -O0.
struct FieldInfo {
    std::string_view key;
    std::string_view alias;
    Absent absent = Absent::Required;
    bool flatten = false;
    bool optional = false;
};

template <Described T> struct RecordInfo {
    using Fields = std::decay_t<decltype(Record<T>::fields)>;
    static constexpr std::size_t count = std::tuple_size_v<Fields>;
    static constexpr std::array<FieldInfo, count> fields = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<FieldInfo, count>{
            FieldInfo{entry_at<I>(Record<T>::fields).key, entry_at<I>(Record<T>::fields).alias,
                      entry_at<I>(Record<T>::fields).absent, entry_at<I>(Record<T>::fields).flatten,
                      is_optional<typename std::tuple_element_t<I, Fields>::Type>::value}...};
    }
    (std::make_index_sequence<count>{});
};

// Index of the member with `key` or `alias` (flattened members have no key), or -1.
int find_field(std::span<const FieldInfo> fields, std::string_view key);

// Index of the member with `key` (flattened members have no key), or -1.
template <Described T> int field_index(std::string_view key) {
    return find_field(RecordInfo<T>::fields, key);
}

template <typename T> bool known_key(std::string_view key);

template <Described T, typename S> [[nodiscard]] Step read_record(S& s, T& out, std::string_view expecting);

// Reads flattened member I from the members no key of its record took.
using FlattenedReader = Step (*)(const Content::Map& rest, void* record);

// After the object form: each flattened member read from the members left over, and the
// first required member not given refused, in declaration order. `flattened` has an entry per
// member (null for the others), or is null when the record flattens nothing.
[[nodiscard]] Step settle_members(std::span<const FieldInfo> fields, const FlattenedReader* flattened, const bool* seen,
                                  const Content::Map& rest, void* record);

// A record's member readers for one kind of source, with the record's type taken out: one
// reading loop per source then serves every record, and a record costs only a small reader
// per member.
template <typename S> struct RecordReader {
    using Member = Step (*)(S& src, void* record);
    std::span<const FieldInfo> fields;
    const Member* members;            // null for flattened members
    const FlattenedReader* flattened; // null when the record flattens nothing
    std::size_t positional;           // members the array form counts
};

// Which members a record was given; most records fit the inline flags.
class SeenFlags {
public:
    explicit SeenFlags(std::size_t n) : at_(n <= kInline ? inline_ : (more_ = std::make_unique<bool[]>(n)).get()) {}
    bool& operator[](std::size_t i) { return at_[i]; }
    const bool* data() const { return at_; }

private:
    static constexpr std::size_t kInline = 64;
    bool inline_[kInline] = {};
    std::unique_ptr<bool[]> more_;
    bool* at_;
};

template <typename S>
[[nodiscard]] Step read_record_with(S& s, void* record, const RecordReader<S>& r, std::string_view expecting) {
    auto by_key = [&](auto& map) -> Step {
        SeenFlags seen(r.fields.size());
        Content::Map rest; // members for flattened parts, in document order
        std::string_view key;
        for (;;) {
            auto more = map.next_key(key);
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) break;
            const int idx = find_field(r.fields, key);
            if (idx < 0) {
                if (r.flattened) {
                    std::string k(key);
                    Content value;
                    TAVIX_TRY_VOID(map.next_value([&](auto& src) { return src.content(value); }));
                    rest.emplace_back(std::move(k), std::move(value));
                } else {
                    TAVIX_TRY_VOID(map.skip_value());
                }
                continue;
            }
            if (seen[idx]) return std::unexpected(duplicate_field(key));
            seen[idx] = true;
            const auto read = r.members[idx];
            TAVIX_TRY_VOID(map.next_value([&](S& src) { return read(src, record); }));
        }
        return settle_members(r.fields, r.flattened, seen.data(), rest, record);
    };
    // A record with flattened parts has no array form.
    if (r.flattened) return s.map(by_key, expecting);
    auto by_position = [&](auto& seq) -> Step {
        bool ended = false;
        for (std::size_t i = 0; i < r.fields.size(); ++i) {
            if (!ended) {
                const auto read = r.members[i];
                auto got = seq.next([&](S& src) { return read(src, record); });
                if (!got) return std::unexpected(std::move(got.error()));
                ended = !*got;
                if (!ended) continue;
            }
            if (r.fields[i].absent == Absent::Default) continue;
            return std::unexpected(invalid_length(i, with_elements(expecting, r.positional)));
        }
        return {};
    };
    return s.record(by_key, by_position, expecting);
}

extern template Step read_record_with(TextSource&, void*, const RecordReader<TextSource>&, std::string_view);
extern template Step read_record_with(ContentSource&, void*, const RecordReader<ContentSource>&, std::string_view);
extern template Step read_record_with(ValueSource&, void*, const RecordReader<ValueSource>&, std::string_view);

template <Described T, typename S, std::size_t I> [[nodiscard]] Step read_field(S& src, void* record) {
    // The member pointer is the field type's constant: no std::get is called at run time.
    using F = std::tuple_element_t<I, typename RecordInfo<T>::Fields>;
    return Codec<typename F::Type>::read(src, static_cast<T*>(record)->*(F::ptr));
}

template <Described T, typename S> struct MemberReaders {
    using Fn = typename RecordReader<S>::Member;
    template <std::size_t I> static constexpr Fn entry() {
        if constexpr (entry_at<I>(Record<T>::fields).flatten)
            return nullptr;
        else
            return &read_field<T, S, I>;
    }
    static constexpr std::array<Fn, RecordInfo<T>::count> table = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<Fn, RecordInfo<T>::count>{entry<I>()...};
    }
    (std::make_index_sequence<RecordInfo<T>::count>{});
};

template <Described T, std::size_t I> [[nodiscard]] Step read_flattened(const Content::Map& rest, void* record) {
    using F = std::tuple_element_t<I, typename RecordInfo<T>::Fields>;
    using M = typename F::Type;
    if constexpr (Described<M>) {
        Content c{rest};
        ContentSource cs(c);
        return read_record(cs, static_cast<T*>(record)->*(F::ptr), struct_expecting(record_name<M>()));
    } else {
        return {};
    }
}

template <Described T> struct FlattenedReaders {
    template <std::size_t I> static constexpr FlattenedReader entry() {
        if constexpr (entry_at<I>(Record<T>::fields).flatten)
            return &read_flattened<T, I>;
        else
            return nullptr;
    }
    static constexpr std::array<FlattenedReader, RecordInfo<T>::count> table =
        []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<FlattenedReader, RecordInfo<T>::count>{entry<I>()...};
    }
    (std::make_index_sequence<RecordInfo<T>::count>{});
};

template <Described T, typename S> constexpr RecordReader<S> record_reader() {
    const FlattenedReader* flattened = nullptr;
    if constexpr (has_flatten<T>()) flattened = FlattenedReaders<T>::table.data();
    return {RecordInfo<T>::fields, MemberReaders<T, S>::table.data(), flattened, positional_count<T>()};
}

template <typename T> bool known_key(std::string_view key) {
    if constexpr (Described<T>) {
        if (field_index<T>(key) >= 0) return true;
        bool inner = false;
        for_each_field<std::decay_t<decltype(Record<T>::fields)>>([&](auto i) {
            const auto& f = entry_at<i.value>(Record<T>::fields);
            if constexpr (Described<typename std::decay_t<decltype(f)>::Type>)
                if (f.flatten) inner = inner || known_key<typename std::decay_t<decltype(f)>::Type>(key);
        });
        return inner;
    } else {
        return false;
    }
}

template <Described T, typename S> [[nodiscard]] Step read_record(S& s, T& out, std::string_view expecting) {
    static constexpr RecordReader<S> reader = record_reader<T, S>();
    return read_record_with(s, static_cast<void*>(&out), reader, expecting);
}

template <typename M> bool is_empty_member(const M& v) {
    if constexpr (is_optional<M>::value)
        return !v.has_value();
    else if constexpr (std::is_same_v<M, bool>)
        return !v;
    else if constexpr (requires { v.empty(); })
        return v.empty();
    else
        return false;
}

template <Described T> [[nodiscard]] Status write_record_into(const T& v, Json& out);

// Writes one member's value into `value` and sets `put`, or leaves it out; a flattened member
// writes its own members into `out`.
using FieldWriter = Status (*)(const void* record, Json& out, Json& value, bool& put);

// Writes every member of a record through its writer, each under its key.
[[nodiscard]] Status write_members(const void* record, Json& out, std::span<const FieldInfo> fields,
                                   const FieldWriter* writers);

// Writes a member's value unless `W` leaves it out; one function serves every member of one
// type and policy (SkipNone only for optionals, SkipEmpty), the others pass Write::Always.
template <typename M, Write W> [[nodiscard]] Status write_member(const M& member, Json& value, bool& put) {
    if constexpr (W == Write::SkipNone)
        if (!member.has_value()) return {};
    if constexpr (W == Write::SkipEmpty)
        if (is_empty_member(member)) return {};
    TAVIX_TRY_VOID(Codec<M>::write(member, value));
    put = true;
    return {};
}

template <Described T, std::size_t I>
[[nodiscard]] Status write_field(const void* record, Json& out, Json& value, bool& put) {
    constexpr const auto& f = entry_at<I>(Record<T>::fields);
    using F = std::decay_t<decltype(f)>;
    using M = typename F::Type;
    const M& member = static_cast<const T*>(record)->*(F::ptr);
    if constexpr (f.flatten) {
        if constexpr (Described<M>) return write_record_into(member, out);
        return {};
    } else if constexpr (f.write == Write::Never) {
        return {};
    } else {
        // Only plain members compare cheaply and safely; containers of records need not be comparable.
        if constexpr (f.write == Write::SkipDefault &&
                      (std::is_scalar_v<M> || std::is_same_v<M, std::string> ||
                       (is_optional<M>::value && std::is_scalar_v<typename optional_inner<M>::type>)))
            if (member == typename F::Class{}.*(F::ptr)) return {};
        constexpr Write policy = f.write == Write::SkipEmpty                           ? Write::SkipEmpty
                                 : is_optional<M>::value && f.write == Write::SkipNone ? Write::SkipNone
                                                                                       : Write::Always;
        return write_member<M, policy>(member, value, put);
    }
}

template <Described T> [[nodiscard]] Status write_record_into(const T& v, Json& out) {
    static constexpr auto writers = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<FieldWriter, sizeof...(I)>{&write_field<T, I>...};
    }
    (std::make_index_sequence<RecordInfo<T>::count>{});
    return write_members(&v, out, RecordInfo<T>::fields, writers.data());
}

template <Described T> struct Codec<T> {
    template <typename S> [[nodiscard]] static Step read(S& s, T& out) {
        // Built once per type: records are read by the million.
        static constexpr auto expecting = join_text<kStructPrefix, Record<T>::name>();
        return read_record(s, out, expecting.view());
    }
    [[nodiscard]] static Status write(const T& v, Json& out) {
        out = Json::object();
        return write_record_into(v, out);
    }
};

// ---- internally tagged unions -----------------------------------------------------------
// Tagged<V> for V = std::variant<A, B, ...>:
//   name: the union's name; tag: the tag member's key;
//   variants: std::tuple of variant_of<A>("word", "VariantName"), ... in declaration order;
//   optional `other`: the index of the alternative an unknown word reads as;
//   optional `length_errors_name_the_variant`: an array form with elements left over is
//   refused as "expected struct variant Union::Variant with N elements", not "N elements in
//   sequence".

template <typename A> struct VariantOf {
    using Type = A;
    std::string_view word;
    std::string_view variant; // the name in "struct variant Union::Variant"
    bool newtype = false;     // the variant holds a record that keeps its own name in messages
};

template <typename A> constexpr VariantOf<A> variant_of(std::string_view word, std::string_view variant_name) {
    return VariantOf<A>{word, variant_name};
}

// A variant that holds one record (`Def(OpDef)`): its members stand beside the tag, and its
// messages name the record ("struct OpDef with 7 elements"), not the variant.
template <typename A> constexpr VariantOf<A> newtype_of(std::string_view word) {
    return VariantOf<A>{word, {}, true};
}

template <TaggedUnion V> std::span<const std::string_view> tag_words() {
    static const auto list = [] {
        std::vector<std::string_view> out;
        apply_entries([&](const auto&... v) { (out.push_back(v.word), ...); }, Tagged<V>::variants);
        return out;
    }();
    return list;
}

template <TaggedUnion V> [[nodiscard]] Step tag_from(std::string_view word, std::size_t& index) {
    auto words = tag_words<V>();
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == word) {
            index = i;
            return {};
        }
    }
    if constexpr (requires { Tagged<V>::other; }) {
        index = Tagged<V>::other;
        return {};
    } else {
        return std::unexpected(unknown_variant(word, words));
    }
}

template <TaggedUnion V> [[nodiscard]] Step tag_index(std::uint64_t n, std::size_t& index) {
    const std::size_t count = tag_words<V>().size();
    if (n < count) {
        index = static_cast<std::size_t>(n);
        return {};
    }
    if constexpr (requires { Tagged<V>::other; }) {
        index = Tagged<V>::other;
        return {};
    } else {
        return std::unexpected(
            invalid_value(Unexpected::number(Number::of_u64(n)), "variant index 0 <= i < " + std::to_string(count)));
    }
}

template <TaggedUnion V> [[nodiscard]] Step read_tagged_variant(std::size_t index, ContentSource& rest, V& out) {
    Step result{};
    constexpr std::size_t N = std::tuple_size_v<std::decay_t<decltype(Tagged<V>::variants)>>;
    for_each_index<void>(
        [&](auto i) {
            if (i.value != index) return;
            const auto& desc = entry_at<i.value>(Tagged<V>::variants);
            using A = typename std::decay_t<decltype(desc)>::Type;
            A value{};
            if constexpr (Described<A>) {
                if (desc.newtype) {
                    result = Codec<A>::read(rest, value);
                } else {
                    static const std::string expecting =
                        "struct variant " + std::string(Tagged<V>::name) + "::" + std::string(desc.variant);
                    if constexpr (requires { Tagged<V>::length_errors_name_the_variant; })
                        rest.name_record_in_length_errors(expecting);
                    result = read_record(rest, value, expecting);
                }
            } else {
                result = Codec<A>::read(rest, value);
            }
            if (result) out.template emplace<i.value>(std::move(value));
        },
        std::make_index_sequence<N>{});
    return result;
}

template <TaggedUnion V> [[nodiscard]] Step read_tagged_variant(std::size_t index, const Content& rest, V& out) {
    ContentSource cs(rest);
    return read_tagged_variant(index, cs, out);
}

// What reading a union's tag needs of the union, its type taken out: the tag's key and its
// alternatives' words (or positions), so one routine per source (codec.cpp) reads the tag and
// keeps the rest for every union.
struct TagReader {
    std::string_view tag;
    Step (*from_word)(std::string_view word, std::size_t& index);
    Step (*from_index)(std::uint64_t n, std::size_t& index);
};

// Reads the tag's alternative into `index` and keeps the other members (or elements) in `rest`.
template <typename S>
[[nodiscard]] Step read_tag_and_rest(S& s, const TagReader& t, std::string_view expecting, std::size_t& index,
                                     Content& rest) {
    std::optional<std::size_t> found;
    auto on_tag = [&](S& src) -> Step {
        std::size_t i = 0;
        TAVIX_TRY_VOID(src.identifier([&](std::string_view w) { return t.from_word(w, i); },
                                      [&](std::uint64_t n) { return t.from_index(n, i); }, "variant identifier"));
        found = i;
        return {};
    };
    auto by_key = [&](auto& map) -> Step {
        Content::Map members;
        std::string_view key;
        for (;;) {
            auto more = map.next_key(key);
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) break;
            if (key == t.tag) {
                if (found) return std::unexpected(duplicate_field(t.tag));
                TAVIX_TRY_VOID(map.next_value(on_tag));
                continue;
            }
            std::string k(key);
            Content value;
            TAVIX_TRY_VOID(map.next_value([&](S& src) { return src.content(value); }));
            members.emplace_back(std::move(k), std::move(value));
        }
        if (!found) return std::unexpected(missing_field(t.tag));
        rest.v = std::move(members);
        return {};
    };
    auto by_position = [&](auto& seq) -> Step {
        auto got = seq.next(on_tag);
        if (!got) return std::unexpected(std::move(got.error()));
        if (!*got) return std::unexpected(missing_field(t.tag));
        Content::Seq elements;
        for (;;) {
            Content element;
            auto more = seq.next([&](S& src) { return src.content(element); });
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) break;
            elements.push_back(std::move(element));
        }
        rest.v = std::move(elements);
        return {};
    };
    TAVIX_TRY_VOID(s.any(by_key, by_position,
                         [&](const Unexpected& u) -> Step { return std::unexpected(invalid_type(u, expecting)); }));
    index = *found;
    return {};
}

extern template Step read_tag_and_rest(TextSource&, const TagReader&, std::string_view, std::size_t&, Content&);
extern template Step read_tag_and_rest(ContentSource&, const TagReader&, std::string_view, std::size_t&, Content&);
extern template Step read_tag_and_rest(ValueSource&, const TagReader&, std::string_view, std::size_t&, Content&);

// Buffered content read in place: finds the tag among the members (or first among the
// elements); `by_key` says which, for the view the rest is read through.
[[nodiscard]] Step tag_in_place(const Content& c, const TagReader& t, std::string_view expecting, std::size_t& index,
                                bool& by_key);

// Buffered content read in place: the tag is found among the members (or first among the
// elements) and the variant reads the rest through a view, so nested records are not copied
// once per level. Same rules and texts as reading from any other source.
template <TaggedUnion V> [[nodiscard]] Step read_tagged_in_place(const Content& c, V& out) {
    static constexpr TagReader reader{Tagged<V>::tag, &tag_from<V>, &tag_index<V>};
    static constexpr auto expecting = join_text<kTaggedPrefix, Tagged<V>::name>();
    std::size_t index = 0;
    bool by_key = false;
    TAVIX_TRY_VOID(tag_in_place(c, reader, expecting.view(), index, by_key));
    if (by_key) {
        ContentSource rest(c, Tagged<V>::tag, 0);
        return read_tagged_variant(index, rest, out);
    }
    ContentSource rest(c, {}, 1);
    return read_tagged_variant(index, rest, out);
}

template <TaggedUnion V> struct Codec<V> {
    template <typename S> [[nodiscard]] static Step read(S& s, V& out) {
        if constexpr (std::is_same_v<S, ContentSource>)
            if (const Content* whole = s.in_place()) return read_tagged_in_place(*whole, out);
        static constexpr TagReader reader{Tagged<V>::tag, &tag_from<V>, &tag_index<V>};
        static constexpr auto expecting = join_text<kTaggedPrefix, Tagged<V>::name>();
        std::size_t index = 0;
        Content rest;
        TAVIX_TRY_VOID(read_tag_and_rest(s, reader, expecting.view(), index, rest));
        return read_tagged_variant(index, rest, out);
    }

    [[nodiscard]] static Status write(const V& v, Json& out) {
        Status result{};
        std::visit(
            [&](const auto& alt) {
                using A = std::decay_t<decltype(alt)>;
                result = Codec<A>::write(alt, out);
                if (!result) return;
                constexpr std::size_t i = variant_index<A>();
                out[std::string(Tagged<V>::tag)] = std::string(entry_at<i>(Tagged<V>::variants).word);
            },
            v);
        return result;
    }

private:
    template <typename A, std::size_t I = 0> static constexpr std::size_t variant_index() {
        if constexpr (std::is_same_v<std::variant_alternative_t<I, V>, A>)
            return I;
        else
            return variant_index<A, I + 1>();
    }
};

// ---- untagged unions --------------------------------------------------------------------
// Untagged<V> for V = std::variant<A, B, ...>: the first alternative that reads wins.

template <UntaggedUnion V> struct Codec<V> {
    template <typename S> [[nodiscard]] static Step read(S& s, V& out) {
        Content buffered;
        const Content* content = nullptr;
        if constexpr (std::is_same_v<S, ContentSource>) content = s.in_place();
        if (!content) {
            TAVIX_TRY_VOID(s.content(buffered));
            content = &buffered;
        }
        bool done = false;
        try_alternatives(*content, out, done, std::make_index_sequence<std::variant_size_v<V>>{});
        if (!done)
            return std::unexpected(
                custom_error("data did not match any variant of untagged enum " + std::string(Untagged<V>::name)));
        return {};
    }
    [[nodiscard]] static Status write(const V& v, Json& out) {
        return std::visit([&](const auto& alt) { return Codec<std::decay_t<decltype(alt)>>::write(alt, out); }, v);
    }

private:
    template <std::size_t... I>
    static void try_alternatives(const Content& content, V& out, bool& done, std::index_sequence<I...>) {
        (try_one<I>(content, out, done), ...);
    }
    template <std::size_t I> static void try_one(const Content& content, V& out, bool& done) {
        if (done) return;
        using A = std::variant_alternative_t<I, V>;
        A value{};
        ContentSource cs(content);
        if (Codec<A>::read(cs, value)) {
            out.template emplace<I>(std::move(value));
            done = true;
        }
    }
};

// ---- entry points -----------------------------------------------------------------------

// The entry points read through one routine per source (codec.cpp) and a small reader per type.
template <typename T, typename S> [[nodiscard]] Step read_as(S& s, void* out) {
    return Codec<T>::read(s, *static_cast<T*>(out));
}
[[nodiscard]] Step read_from_value(const Json& value, void* out, ElementReader<ValueSource> read);
[[nodiscard]] Step read_from_content(const Content& value, void* out, ElementReader<ContentSource> read);
[[nodiscard]] Step read_from_reader(TextReader& reader, void* out, ElementReader<TextSource> read);
[[nodiscard]] Step read_from_text(std::string_view text, std::uint32_t nesting_limit, void* out,
                                  ElementReader<TextSource> read);

template <typename T> [[nodiscard]] std::expected<T, Error> from_json(const Json& value) {
    T out{};
    TAVIX_TRY_VOID(read_from_value(value, &out, &read_as<T, ValueSource>));
    return out;
}

template <typename T> [[nodiscard]] std::expected<T, Error> from_content(const Content& value) {
    T out{};
    TAVIX_TRY_VOID(read_from_content(value, &out, &read_as<T, ContentSource>));
    return out;
}

// Reads one value at the reader's place and nothing after it.
template <typename T> [[nodiscard]] std::expected<T, Error> from_reader(TextReader& reader) {
    T out{};
    TAVIX_TRY_VOID(read_from_reader(reader, &out, &read_as<T, TextSource>));
    return out;
}

// Reads a whole JSON text: only white space may follow the value.
template <typename T>
[[nodiscard]] std::expected<T, Error> from_text(std::string_view text,
                                                std::uint32_t nesting_limit = kDefaultNestingLimit) {
    T out{};
    TAVIX_TRY_VOID(read_from_text(text, nesting_limit, &out, &read_as<T, TextSource>));
    return out;
}

template <typename T> [[nodiscard]] Status write_as(const void* value, Json& out) {
    return Codec<T>::write(*static_cast<const T*>(value), out);
}
[[nodiscard]] Result<Json> write_value(const void* value, Status (*write)(const void* value, Json& out));

template <typename T> [[nodiscard]] Result<Json> to_json(const T& value) {
    return write_value(&value, &write_as<T>);
}

} // namespace tavix::json

// ---- text in declaration order ----------------------------------------------------------
// Some outputs are written straight to text with members in the order the record declares
// them (and a tagged record's tag first), not through a sorted JSON value.

namespace tavix::json {

template <typename T> [[nodiscard]] Status append_ordered(const T& v, std::string& out);

template <Described T> [[nodiscard]] Status append_record_members(const T& v, std::string& out, bool& first) {
    Status result{};
    for_each_field<std::decay_t<decltype(Record<T>::fields)>>([&](auto i) {
        if (!result) return;
        const auto& f = entry_at<i.value>(Record<T>::fields);
        using M = typename std::decay_t<decltype(f)>::Type;
        const M& member = v.*(f.ptr);
        if (f.flatten) {
            if constexpr (Described<M>) result = append_record_members(member, out, first);
            return;
        }
        if (f.write == Write::Never) return;
        if constexpr (is_optional<M>::value)
            if (f.write == Write::SkipNone && !member.has_value()) return;
        if (f.write == Write::SkipEmpty && is_empty_member(member)) return;
        if constexpr (std::is_scalar_v<M> || std::is_same_v<M, std::string> ||
                      (is_optional<M>::value && std::is_scalar_v<typename optional_inner<M>::type>))
            if (f.write == Write::SkipDefault && member == typename std::decay_t<decltype(f)>::Class{}.*(f.ptr)) return;
        if (!first) out += ',';
        first = false;
        append_quoted(out, f.key);
        out += ':';
        result = append_ordered(member, out);
    });
    return result;
}

template <typename T> [[nodiscard]] Status append_ordered(const T& v, std::string& out) {
    if constexpr (Described<T>) {
        out += '{';
        bool first = true;
        TAVIX_TRY_VOID(append_record_members(v, out, first));
        out += '}';
        return {};
    } else if constexpr (TaggedUnion<T>) {
        return std::visit(
            [&](const auto& alt) -> Status {
                using A = std::decay_t<decltype(alt)>;
                constexpr std::size_t index = [] {
                    std::size_t found = 0;
                    [&]<std::size_t... I>(std::index_sequence<I...>) {
                        ((std::is_same_v<std::variant_alternative_t<I, T>, A> ? (found = I, 0) : 0), ...);
                    }
                    (std::make_index_sequence<std::variant_size_v<T>>{});
                    return found;
                }();
                out += '{';
                append_quoted(out, Tagged<T>::tag);
                out += ':';
                append_quoted(out, entry_at<index>(Tagged<T>::variants).word);
                if constexpr (Described<A>) {
                    bool first = false;
                    TAVIX_TRY_VOID(append_record_members(alt, out, first));
                }
                out += '}';
                return {};
            },
            v);
    } else if constexpr (UntaggedUnion<T>) {
        return std::visit([&](const auto& alt) { return append_ordered(alt, out); }, v);
    } else if constexpr (is_optional<T>::value) {
        if (!v) {
            out += "null";
            return {};
        }
        return append_ordered(*v, out);
    } else if constexpr (
        requires {
            typename T::value_type;
            v.begin();
        } &&
        !std::is_same_v<T, std::string> && !std::is_same_v<T, Json> && !std::is_same_v<T, std::filesystem::path> &&
        !requires { typename T::mapped_type; }) {
        out += '[';
        bool first = true;
        for (const auto& e : v) {
            if (!first) out += ',';
            first = false;
            TAVIX_TRY_VOID(append_ordered(e, out));
        }
        out += ']';
        return {};
    } else if constexpr (requires { typename T::mapped_type; }) {
        out += '{';
        bool first = true;
        for (const auto& [k, e] : v) {
            if (!first) out += ',';
            first = false;
            append_quoted(out, k);
            out += ':';
            TAVIX_TRY_VOID(append_ordered(e, out));
        }
        out += '}';
        return {};
    } else {
        // Scalars, words, paths and JSON values: their JSON value is already their text.
        Json value;
        TAVIX_TRY_VOID(Codec<T>::write(v, value));
        out += to_compact(value);
        return {};
    }
}

// Compact text with every record's members in declaration order.
template <typename T> [[nodiscard]] Result<std::string> to_text_ordered(const T& value) {
    std::string out;
    TAVIX_TRY_VOID(append_ordered(value, out));
    return out;
}

} // namespace tavix::json

// A description's entries count and types as a tuple's do (std::tuple_size_v, std::tuple_element_t).
template <std::size_t... I, typename... E>
struct std::tuple_size<tavix::json::Entries<std::index_sequence<I...>, E...>>
    : std::integral_constant<std::size_t, sizeof...(E)> {};
template <std::size_t J, std::size_t... I, typename... E>
struct std::tuple_element<J, tavix::json::Entries<std::index_sequence<I...>, E...>> {
    using type = std::remove_cvref_t<decltype(tavix::json::entry_at<J>(
        std::declval<const tavix::json::Entries<std::index_sequence<I...>, E...>&>()))>;
};
