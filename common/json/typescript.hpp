#pragma once
// TypeScript declarations generated from the codec's descriptions (codec.hpp), so the page and
// the plug-ins read the records through types made from the one description that writes them.
//
//   TypeScript ts;
//   ts.add<RunStarted>();            // and every type it uses, dependencies first
//   ts.add<Color>("Color");          // a word set has no name of its own: give it one
//   auto text = ts.text();           // declarations, or "two types are named 'X'"
//
// What is written follows what the codec writes:
//   Record<T>   `export interface Name { ... }`, members in description order; a member the
//               writer may leave out (SkipNone, SkipEmpty, SkipDefault) is `key?: T`, an empty
//               optional written as null is `T | null`; read-only members are left out; a
//               flattened record is its parent's base (`interface Name extends Flattened`), so
//               its members are declared once.
//   Words<E>    a union of string literals, with `string` added for a catch-all word; inline
//               where the word set was given no name.
//   Tagged<V>   a discriminated union: `({ tag: "word" } & Variant) | ...`.
//   Untagged<V> a plain union of the alternatives.
//   strings, paths: `string`; integers and doubles: `number` (a non-finite double, written as
//   null, is not expected on the wire); bool: `boolean`; vectors `T[]`; maps
//   `Record<string, T>`; Json and Content: `unknown`, with the reason as a comment.
// `TypeScript(View::Read)` writes what the codec reads instead, for records the page sends (a
// command's arguments): a member that may be absent (Absent::Default) is `key?: T`, an optional
// one also takes null (`| null`), and read-only members are kept.
// A type with a codec of its own names its TypeScript in TypeScriptOf<T> (`type`, and an
// optional `reason` comment).
// Type names come from the description (Record/Tagged/Untagged `name`) unless one is given to
// `add`; each type is declared once, before the first declaration that uses it, or imported
// from the file that declares it (`import_from`).
#include "common/json/codec.hpp"

#include <expected>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

namespace tavix::json {

// TypeScriptOf<T> (declared in codec.hpp), for a type with a codec of its own:
// `static constexpr std::string_view type = "string";` and optionally
// `static constexpr std::string_view reason = "...";` for an opaque type.

template <typename T>
concept HasTypeScript = requires {
    TypeScriptOf<T>::type;
};

// Whether declarations show what the codec writes or what it reads.
enum class View { Written, Read };

namespace typescript_detail {

// The state of one run over the added types: names, what has been declared, the output.
class Emission {
public:
    struct Imported {
        std::string name;
        std::string module;
    };

    Emission(const std::map<std::type_index, std::string>& given, View view,
             std::map<std::type_index, Imported> imported)
        : given_(given), view_(view), imported_(std::move(imported)) {}

    bool reading() const { return view_ == View::Read; }

    // The name given to `add` for `id`, or empty.
    std::string_view given_name(std::type_index id) const;
    // The name of `id` when another file declares it (and the import it then needs), or empty.
    std::string_view imported_name(std::type_index id);
    // Starts the declaration of `id` under `name`; false when it was already started (or when
    // the name is taken by another type, which fails the run).
    bool begin(std::type_index id, std::string_view name);
    void declare(std::string text) { out_.push_back(std::move(text)); }
    // A comment the member being written carries (why its type is `unknown`).
    void note(std::string_view reason);
    std::string take_note();

    void fail(std::string reason);
    const std::string& error() const { return error_; }
    // The imports (passed on as exports too when `pass_on`), then the declarations.
    std::string text(bool pass_on = false) const;
    // The types declared, by name.
    const std::map<std::string, std::type_index, std::less<>>& names() const { return names_; }

private:
    const std::map<std::type_index, std::string>& given_;
    View view_;
    std::map<std::type_index, Imported> imported_;
    std::map<std::string, std::set<std::string>> imports_; // module -> names
    std::set<std::type_index> started_;
    std::map<std::string, std::type_index, std::less<>> names_;
    std::vector<std::string> out_;
    std::string note_;
    std::string error_;
};

// A member key as written in an interface: bare when it is an identifier, else quoted.
std::string member_key(std::string_view key);
// A string literal type.
std::string literal(std::string_view word);
// `T[]`, with parentheses around a union or intersection.
std::string array_of(const std::string& element);
// One JSDoc line, or nothing for an empty text.
std::string doc_line(std::string_view text, std::string_view indent);
// `a | b`, each alternative once, in first-seen order.
std::string union_of(const std::vector<std::string>& alternatives);
// `export type Name = a | b;` laid out as prettier lays it out at the trees' print width: on
// one line, else the union on the next line, else one alternative per line.
std::string alias(std::string_view name, const std::vector<std::string>& alternatives);

inline constexpr std::string_view kJsonReason = "any JSON value, passed through as it is";

template <typename T> std::string ref(Emission& e);

template <typename T> std::string_view type_name(Emission& e) {
    std::string_view given = e.given_name(std::type_index(typeid(T)));
    if (!given.empty()) return given;
    if constexpr (Described<T>)
        return Record<T>::name;
    else if constexpr (TaggedUnion<T>)
        return Tagged<T>::name;
    else if constexpr (UntaggedUnion<T>)
        return Untagged<T>::name;
    else
        return {};
}

template <WordEnum E> std::vector<std::string> word_alternatives() {
    std::vector<std::string> words;
    for (const auto& [w, value] : Words<E>::words) {
        (void)value;
        words.push_back(literal(w));
    }
    if constexpr (requires { Words<E>::other; }) words.push_back("string");
    return words;
}

template <WordEnum E> std::string words_of() {
    return union_of(word_alternatives<E>());
}

template <typename M> constexpr bool may_be_empty() {
    return is_optional<M>::value || std::is_same_v<M, bool> || requires(const M& m) {
        m.empty();
    };
}

template <typename M> constexpr bool compared_to_default() {
    return std::is_scalar_v<M> || std::is_same_v<M, std::string> ||
           (is_optional<M>::value && std::is_scalar_v<typename optional_inner<M>::type>);
}

// What a record's declaration needs of one member, its type taken out, so one loop
// (typescript.cpp) writes the members of every record: a generic lambda per member cost a
// function per member at -O0, the largest part of the generator's code.
struct MemberDecl {
    std::string_view key;
    std::string_view description;
    Absent absent = Absent::Required;
    Write write = Write::Always;
    bool flatten = false;
    bool optional = false;            // the member is a std::optional
    bool may_be_empty = false;        // SkipEmpty may leave it out
    bool compared_to_default = false; // SkipDefault may leave it out
    // For an optional member left out at its initial value: whether that value holds one.
    bool (*default_present)() = nullptr;
    // The TypeScript of the member's value (inside an optional); a flattened member's is its
    // record's name.
    std::string (*type)(Emission&) = nullptr;
};

// Appends one line per member but the flattened ones.
void append_members(Emission& e, std::string& body, std::span<const MemberDecl> members);

// " extends A, B" for the flattened members, or nothing.
std::string bases(Emission& e, std::span<const MemberDecl> members);

template <typename F> bool default_present() {
    return (typename F::Class{}.*(F::ptr)).has_value();
}

template <Described T> struct RecordDecl;

template <typename F> constexpr MemberDecl member_decl(const F& f) {
    using M = typename F::Type;
    MemberDecl d{f.key,     f.description,         f.absent,          f.write,
                 f.flatten, is_optional<M>::value, may_be_empty<M>(), compared_to_default<M>()};
    if constexpr (is_optional<M>::value && compared_to_default<M>())
        if (f.write == Write::SkipDefault) d.default_present = &default_present<F>;
    d.type = &ref<typename optional_inner<M>::type>;
    return d;
}

template <Described T> struct RecordDecl {
    static constexpr auto members = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<MemberDecl, sizeof...(I)>{member_decl(entry_at<I>(Record<T>::fields))...};
    }
    (std::make_index_sequence<std::tuple_size_v<std::decay_t<decltype(Record<T>::fields)>>>{});
};

template <Described T> void declare_record(Emission& e, std::string_view name) {
    const std::string base = bases(e, RecordDecl<T>::members);
    std::string body;
    append_members(e, body, RecordDecl<T>::members);
    std::string text;
    if constexpr (requires { Record<T>::description; }) text += doc_line(Record<T>::description, "");
    text += "export interface " + std::string(name) + base + " {" + (body.empty() ? "}\n" : "\n" + body + "}\n");
    e.declare(std::move(text));
}

template <TaggedUnion V> void declare_tagged(Emission& e, std::string_view name) {
    std::vector<std::string> alternatives;
    apply_entries(
        [&](const auto&... v) {
            (
                [&] {
                    using A = typename std::decay_t<decltype(v)>::Type;
                    const std::string tag = "{ " + member_key(Tagged<V>::tag) + ": " + literal(v.word) + " }";
                    alternatives.push_back("(" + tag + " & " + ref<A>(e) + ")");
                }(),
                ...);
        },
        Tagged<V>::variants);
    std::string text;
    if constexpr (requires { Tagged<V>::description; }) text += doc_line(Tagged<V>::description, "");
    const std::string note = e.take_note();
    if (!note.empty()) text += "// " + note + "\n";
    text += alias(name, alternatives);
    e.declare(std::move(text));
}

template <typename V, std::size_t... I>
std::vector<std::string> untagged_alternatives(Emission& e, std::index_sequence<I...>) {
    std::vector<std::string> out;
    (out.push_back(ref<std::variant_alternative_t<I, V>>(e)), ...);
    return out;
}

// A named type: declared on first use, referred to by name.
template <typename T> std::string named(Emission& e, std::string_view name) {
    if (std::string_view imported = e.imported_name(std::type_index(typeid(T))); !imported.empty())
        return std::string(imported);
    if (e.begin(std::type_index(typeid(T)), name)) {
        if constexpr (Described<T>) {
            declare_record<T>(e, name);
        } else if constexpr (TaggedUnion<T>) {
            declare_tagged<T>(e, name);
        } else if constexpr (UntaggedUnion<T>) {
            auto alternatives = untagged_alternatives<T>(e, std::make_index_sequence<std::variant_size_v<T>>{});
            const std::string note = e.take_note();
            e.declare((note.empty() ? "" : "// " + note + "\n") + alias(name, alternatives));
        } else if constexpr (WordEnum<T>) {
            e.declare(alias(name, word_alternatives<T>()));
        }
    }
    return std::string(name);
}

template <typename T> std::string ref(Emission& e) {
    if constexpr (HasTypeScript<T>) {
        if constexpr (requires { TypeScriptOf<T>::reason; }) e.note(TypeScriptOf<T>::reason);
        return std::string(TypeScriptOf<T>::type);
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::filesystem::path>) {
        return "string";
    } else if constexpr (std::is_same_v<T, bool>) {
        return "boolean";
    } else if constexpr (std::is_arithmetic_v<T>) {
        return "number";
    } else if constexpr (std::is_same_v<T, Json> || std::is_same_v<T, Content>) {
        e.note(kJsonReason);
        return "unknown";
    } else if constexpr (is_optional<T>::value) {
        return ref<typename optional_inner<T>::type>(e) + " | null";
    } else if constexpr (requires { typename T::mapped_type; }) {
        static_assert(std::is_same_v<typename T::key_type, std::string>, "maps are keyed by strings");
        return "Record<string, " + ref<typename T::mapped_type>(e) + ">";
    } else if constexpr (requires {
                             typename T::value_type;
                             typename T::allocator_type;
                         }) {
        return array_of(ref<typename T::value_type>(e));
    } else if constexpr (WordEnum<T>) {
        if (std::string_view imported = e.imported_name(std::type_index(typeid(T))); !imported.empty())
            return std::string(imported);
        std::string_view name = type_name<T>(e);
        if (name.empty()) return words_of<T>();
        return named<T>(e, name);
    } else {
        static_assert(Described<T> || TaggedUnion<T> || UntaggedUnion<T>,
                      "no TypeScript for this type: describe it, or specialise TypeScriptOf<T>");
        return named<T>(e, type_name<T>(e));
    }
}

} // namespace typescript_detail

// The set of types one generated file declares.
class TypeScript {
public:
    explicit TypeScript(View view = View::Written) : view_(view) {}

    // Adds T (and what it uses) to the declarations; `name` names it where its description
    // has no name (a word set) or where two descriptions share one.
    template <typename T> TypeScript& add(std::string_view name = {}) {
        if (!name.empty()) given_[std::type_index(typeid(T))] = std::string(name);
        roots_.push_back([](typescript_detail::Emission& e) {
            const std::string_view n = typescript_detail::type_name<T>(e);
            if (n.empty())
                e.fail("a type without a name of its own was added without one");
            else
                (void)typescript_detail::named<T>(e, n);
        });
        return *this;
    }

    // The types `other` declares are imported from `module` ("./wire") where this file uses
    // them, instead of being declared again.
    TypeScript& import_from(const TypeScript& other, std::string module);

    // The imported types are exported again (`export type { ... } from`), so that a reader of
    // this file finds every type it would otherwise have declared itself.
    TypeScript& pass_on_imports() {
        pass_on_ = true;
        return *this;
    }

    // `import type` lines for what is imported, then every declaration, dependencies first,
    // each followed by a blank line but the last; or the reason there is none (a name used by
    // two types, a name that is no identifier).
    [[nodiscard]] std::expected<std::string, std::string> text() const;

private:
    View view_;
    bool pass_on_ = false;
    std::map<std::type_index, typescript_detail::Emission::Imported> imported_;
    std::map<std::type_index, std::string> given_;
    std::vector<void (*)(typescript_detail::Emission&)> roots_;
};

} // namespace tavix::json
