/*
 * Maps the IR's JSON form to its C++ records and reads it from text, content and value sources.
 * The first half is compile-time data: which key fills which member, which tag picks which
 * alternative, which word means which qualifier. The second half defines the Codec reads, which
 * use those descriptions or, for names, override pairs and the lookup table, a hand-written
 * reader. The descriptions come first because a template specialisation must be declared before
 * the code that would instantiate it. Reads nest as the IR does, so their recursion is as deep as
 * the input.
 */
#include "engine/ir/record_codecs.hpp"

#include "common/integer_text.hpp"

#include <charconv>
#include <string>

namespace tavix::json {

using namespace tavix::engine::ir;

// ---- descriptions -----------------------------------------------------------------------

template <> struct Record<TavixLambdaParameter> {
    using T = TavixLambdaParameter;
    static constexpr std::string_view name = "TavixLambdaParameter";
    // Each entry ties a member to its JSON key. The key is a separate string, so renaming a member
    // leaves the format unchanged, while changing the string changes what input is accepted.
    static constexpr auto fields = entries(field<&T::id>("id"), field<&T::name>("name"));
};

template <> struct Record<TavixName> {
    using T = TavixName;
    static constexpr std::string_view name = "TavixName";
    static constexpr auto fields = entries(field<&T::id>("id"), field<&T::name>("name"));
};
template <> struct Record<TavixBool> {
    using T = TavixBool;
    static constexpr std::string_view name = "TavixBool";
    static constexpr auto fields = entries(field<&T::id>("id"), field<&T::value>("value"));
};
template <> struct Record<TavixInt> {
    using T = TavixInt;
    static constexpr std::string_view name = "TavixInt";
    static constexpr auto fields = entries(field<&T::id>("id"), field<&T::value>("value"));
};
template <> struct Record<TavixStr> {
    using T = TavixStr;
    static constexpr std::string_view name = "TavixStr";
    static constexpr auto fields = entries(field<&T::id>("id"), field<&T::value>("value"));
};
template <> struct Record<TavixApp> {
    using T = TavixApp;
    static constexpr std::string_view name = "TavixApp";
    static constexpr auto fields = entries(field<&T::id>("id"), field<&T::opcode>("opcode"), field<&T::args>("args"));
};
template <> struct Record<TavixLambda> {
    using T = TavixLambda;
    static constexpr std::string_view name = "TavixLambda";
    static constexpr auto fields = entries(field<&T::id>("id"), field<&T::params>("params"), field<&T::expr>("expr"));
};
template <> struct Record<TavixLet> {
    using T = TavixLet;
    static constexpr std::string_view name = "TavixLet";
    // A let holds a definition and a definition holds an expression, so reading either can lead
    // back into the other.
    static constexpr auto fields = entries(field<&T::id>("id"), field<&T::opdef>("opdef"), field<&T::expr>("expr"));
};

// Specialised on the variant inside TavixEx, not on TavixEx itself, whose Codec passes its `node`
// on to this one. The value under "kind" picks the record, and the object's other members fill it:
// {"kind":"int","id":3,"value":7} becomes a TavixInt with id 3 and value 7.
template <> struct Tagged<TavixEx::Variant> {
    static constexpr std::string_view name = "TavixEx";
    static constexpr std::string_view tag = "kind";
    static constexpr auto variants =
        entries(variant_of<TavixName>("name", "TavixName"), variant_of<TavixBool>("bool", "TavixBool"),
                variant_of<TavixInt>("int", "TavixInt"), variant_of<TavixStr>("str", "TavixStr"),
                variant_of<TavixApp>("app", "TavixApp"), variant_of<TavixLambda>("lambda", "TavixLambda"),
                variant_of<TavixLet>("let", "TavixLet"));
};

template <> struct Words<OpQualifier> {
    // The array length is written out. An eleventh pair without a new length doesn't compile, but
    // a removed pair does: it leaves a last entry with an empty word and the enumerator of value
    // 0. Change the number together with the list.
    static constexpr std::array<std::pair<std::string_view, OpQualifier>, 10> words{{
        {"puredef", OpQualifier::PureDef},
        {"pureval", OpQualifier::PureVal},
        {"def", OpQualifier::Def},
        {"val", OpQualifier::Val},
        {"nondet", OpQualifier::Nondet},
        {"action", OpQualifier::Action},
        {"run", OpQualifier::Run},
        {"temporal", OpQualifier::Temporal},
        {"invariant", OpQualifier::Invariant},
        {"observation", OpQualifier::Observation},
    }};
};

template <> struct Record<ImportedFrom::Import> {
    using T = ImportedFrom::Import;
    static constexpr std::string_view name = "Import";
    static constexpr auto fields = entries(field<&T::id>("id"));
};
template <> struct Record<ImportedFrom::Instance> {
    using T = ImportedFrom::Instance;
    static constexpr std::string_view name = "Instance";
    // The overrides are pairs written as arrays, not objects, which is why InstanceOverride has no
    // description here and is read by read_override.
    static constexpr auto fields = entries(field<&T::id>("id"), field<&T::overrides>("overrides"));
};
template <> struct Record<ImportedFrom::Export> {
    using T = ImportedFrom::Export;
    static constexpr std::string_view name = "Export";
    static constexpr auto fields = entries(field<&T::id>("id"));
};
// This object has its own "kind", separate from the one of the declaration that holds it under
// "importedFrom".
template <> struct Tagged<ImportedFrom::Variant> {
    static constexpr std::string_view name = "ImportedFrom";
    static constexpr std::string_view tag = "kind";
    static constexpr auto variants = entries(variant_of<ImportedFrom::Import>("import", "Import"),
                                             variant_of<ImportedFrom::Instance>("instance", "Instance"),
                                             variant_of<ImportedFrom::Export>("export", "Export"));
};

template <> struct Record<OpDef> {
    using T = OpDef;
    static constexpr std::string_view name = "OpDef";
    // The keys follow the JSON spelling, so `imported_from` is filled from "importedFrom". Of the
    // declarations described here, this one alone has a qualifier and a depth.
    static constexpr auto fields = entries(
        field<&T::id>("id"), field<&T::name>("name"), field<&T::qualifier>("qualifier"), field<&T::expr>("expr"),
        field<&T::imported_from>("importedFrom"), field<&T::namespaces>("namespaces"), field<&T::depth>("depth"));
};
template <> struct Record<TavixVar> {
    using T = TavixVar;
    static constexpr std::string_view name = "TavixVar";
    static constexpr auto fields =
        entries(field<&T::id>("id"), field<&T::name>("name"), field<&T::imported_from>("importedFrom"),
                field<&T::namespaces>("namespaces"));
};
template <> struct Record<TavixConst> {
    using T = TavixConst;
    static constexpr std::string_view name = "TavixConst";
    static constexpr auto fields =
        entries(field<&T::id>("id"), field<&T::name>("name"), field<&T::imported_from>("importedFrom"),
                field<&T::namespaces>("namespaces"));
};
template <> struct Record<TavixAssume> {
    using T = TavixAssume;
    static constexpr std::string_view name = "TavixAssume";
    // The expression of an assumption sits under "assumption", not under "expr" as in a
    // definition.
    static constexpr auto fields =
        entries(field<&T::id>("id"), field<&T::name>("name"), field<&T::assumption>("assumption"),
                field<&T::imported_from>("importedFrom"), field<&T::namespaces>("namespaces"));
};
template <> struct Record<TavixTypeDef> {
    using T = TavixTypeDef;
    static constexpr std::string_view name = "TavixTypeDef";
    // The id is the one field described, so nothing else of a type definition reaches the record
    // through this description.
    static constexpr auto fields = entries(field<&T::id>("id"));
};
template <> struct Record<TavixImport> {
    static constexpr std::string_view name = "TavixImport";
    // With no fields, the record carries nothing but its kind. This is the import-like case in
    // which LookupDefinition::try_id() has no id to give and id() throws.
    static constexpr auto fields = entries();
};
template <> struct Record<TavixInstance> {
    static constexpr std::string_view name = "TavixInstance";
    static constexpr auto fields = entries();
};
template <> struct Record<TavixExport> {
    static constexpr std::string_view name = "TavixExport";
    static constexpr auto fields = entries();
};

// The tags "import", "instance" and "export" also occur in ImportedFrom, but there they pick
// records with an id and here records without fields. The two sets of types must not be swapped.
template <> struct Tagged<TavixDeclaration::Variant> {
    static constexpr std::string_view name = "TavixDeclaration";
    static constexpr std::string_view tag = "kind";
    static constexpr auto variants = entries(
        newtype_of<OpDef>("def"), newtype_of<TavixVar>("var"), newtype_of<TavixAssume>("assume"),
        newtype_of<TavixTypeDef>("typedef"), newtype_of<TavixConst>("const"),
        variant_of<TavixImport>("import", "TavixImport"), variant_of<TavixInstance>("instance", "TavixInstance"),
        variant_of<TavixExport>("export", "TavixExport"));
};

// No tag names the alternative, so it has to be told from the object itself. For example,
// {"id":3,"name":"x"} has no "kind", which a declaration is tagged by, and so fits the parameter.
template <> struct Untagged<LookupDefinition::Variant> { static constexpr std::string_view name = "LookupDefinition"; };

template <> struct Record<TavixModule> {
    using T = TavixModule;
    static constexpr std::string_view name = "TavixModule";
    static constexpr auto fields = entries(field<&T::name>("name"), field<&T::declarations>("declarations"));
};
template <> struct Record<TavixOutput> {
    using T = TavixOutput;
    static constexpr std::string_view name = "TavixOutput";
    // The table is an object whose keys are ids, not fixed field names, so it has no Record
    // description and goes through read_table.
    static constexpr auto fields =
        entries(field<&T::modules>("modules"), field<&T::table>("table"), field<&T::main>("main"));
};

// ---- readers ----------------------------------------------------------------------------

namespace {

// A table key is an id written in decimal: an optional '+', then digits only, within u64.
[[nodiscard]] Step parse_id_key(std::string_view key, IrId& out) {
    // "7" and "+7" give the same id, so two different key texts can meet in one table entry.
    // 18446744073709551616, one above the largest 64-bit value, is refused.
    auto id = parse_unsigned<IrId>(key);
    // Wraps the number parser's own message as a reader error, so that it travels up like the
    // other read failures.
    if (!id) return std::unexpected(custom_error(std::move(id).error()));
    out = *id;
    return {};
}

template <typename S> [[nodiscard]] Step read_table(S& s, LookupTable& out) {
    // Reading replaces the table: entries that `out` held before are dropped, not merged with the
    // new ones, even if the read then fails.
    out = LookupTable();
    return s.map(
        [&](auto& map) -> Step {
            // A view, not a copy: it is turned into an id before the value is read and isn't used
            // after that.
            std::string_view key;
            for (;;) {
                // The result has two layers: an error means the input couldn't be read, while a
                // false value means the object has ended and the table is complete.
                auto more = map.next_key(key);
                if (!more) return std::unexpected(std::move(more.error()));
                if (!*more) return {};
                IrId id = 0;
                // The key is settled before its value is looked at.
                TAVIX_TRY_VOID(parse_id_key(key, id));
                // Made anew for each key, so nothing of an earlier entry can remain in it, and it
                // can be moved into the table below.
                LookupDefinition entry;
                TAVIX_TRY_VOID(map.next_value([&](auto& src) { return Codec<LookupDefinition>::read(src, entry); }));
                // On a repeated id the later entry wins but keeps the first one's place: keys 5,
                // 9, 5 leave the order 5, 9, with 5 holding the third value.
                out.insert_or_assign(id, std::move(entry));
            }
        },
        "a map with string keys representing u64 IDs");
}

template <typename S> [[nodiscard]] Step read_name(S& s, Name& out) {
    std::string text;
    TAVIX_TRY_VOID(s.string(text, "a string"));
    // Name copies the bytes, inside itself up to 15 and into a heap buffer beyond that, so the
    // local string may go.
    out = Name(text);
    return {};
}

// An override pair is a two-element array: the constant, then its expression.
template <typename S> [[nodiscard]] Step read_override(S& s, InstanceOverride& out) {
    // One text serves both failures: a value that isn't an array, and an array that is too short.
    constexpr std::string_view kTuple = "a tuple of size 2";
    return s.seq(
        [&](auto& seq) -> Step {
            // Reads straight into `out`, so if the second element fails, `param` is already
            // filled. After an error the caller must not use the pair.
            auto got = seq.next([&](auto& src) { return Codec<TavixLambdaParameter>::read(src, out.param); });
            if (!got) return std::unexpected(std::move(got.error()));
            // The number is how many elements were found before the array ended: [] reports 0
            // here, and an array with just the constant reports 1 below.
            if (!*got) return std::unexpected(invalid_length(0, kTuple));
            got = seq.next([&](auto& src) { return Codec<TavixEx>::read(src, out.expr); });
            if (!got) return std::unexpected(std::move(got.error()));
            if (!*got) return std::unexpected(invalid_length(1, kTuple));
            return {};
        },
        kTuple);
}

} // namespace

// Defines three ordinary overloads per type, one for each source, so the templates in BODY are
// instantiated in this file. BODY is a single macro argument: a comma in it must stand inside
// parentheses, because the braces and brackets of a lambda don't protect it from splitting the
// argument.
#define TAVIX_IR_READ(T, BODY)                                                                                         \
    Step Codec<T>::read(TextSource& s, T& out) {                                                                       \
        return BODY(s, out);                                                                                           \
    }                                                                                                                  \
    Step Codec<T>::read(ContentSource& s, T& out) {                                                                    \
        return BODY(s, out);                                                                                           \
    }                                                                                                                  \
    Step Codec<T>::read(ValueSource& s, T& out) {                                                                      \
        return BODY(s, out);                                                                                           \
    }

// The lambda is generic in its source, so one body serves all three overloads. NAME is handed to
// read_record as written and is separate from the `name` in the type's description.
#define TAVIX_IR_RECORD_BODY(T, NAME) [](auto& s, T& out) { return read_record(s, out, NAME); }

// Types that wrap a variant pass the wrapped member to the variant's codec, records go through
// read_record, and the qualifier is looked up in its word list. Expression records such as
// TavixInt have no line here because they are read as alternatives of TavixEx.
TAVIX_IR_READ(Name, read_name)
TAVIX_IR_READ(TavixEx, [](auto& s, TavixEx& out) { return Codec<TavixEx::Variant>::read(s, out.node); })
TAVIX_IR_READ(TavixLambdaParameter, TAVIX_IR_RECORD_BODY(TavixLambdaParameter, "struct TavixLambdaParameter"))
TAVIX_IR_READ(OpDef, TAVIX_IR_RECORD_BODY(OpDef, "struct OpDef"))
TAVIX_IR_READ(OpQualifier,
              [](auto& s, OpQualifier& out) { return s.word([&](std::string_view w) { return word_from(w, out); }); })
TAVIX_IR_READ(ImportedFrom, [](auto& s, ImportedFrom& out) { return Codec<ImportedFrom::Variant>::read(s, out.kind); })
TAVIX_IR_READ(InstanceOverride, read_override)
TAVIX_IR_READ(TavixDeclaration,
              [](auto& s, TavixDeclaration& out) { return Codec<TavixDeclaration::Variant>::read(s, out.decl); })
TAVIX_IR_READ(LookupDefinition,
              [](auto& s, LookupDefinition& out) { return Codec<LookupDefinition::Variant>::read(s, out.entry); })
TAVIX_IR_READ(LookupTable, read_table)
TAVIX_IR_READ(TavixModule, TAVIX_IR_RECORD_BODY(TavixModule, "struct TavixModule"))
TAVIX_IR_READ(TavixOutput, TAVIX_IR_RECORD_BODY(TavixOutput, "struct TavixOutput"))

#undef TAVIX_IR_RECORD_BODY
#undef TAVIX_IR_READ

} // namespace tavix::json
