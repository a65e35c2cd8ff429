// The reader's edge cases as one table: each row reads one input as one kind of IR from one
// source and names the exact outcome.
#include "engine/ir/document.hpp"
#include "engine/ir/record_codecs.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavix::engine::ir {
namespace {

enum class As {
    Expr,        // an expression inside another record: buffered first, kind by name or index
    StreamExpr,  // an expression standing directly in an input record on standard input
    Param,       // a parameter record, buffered
    Decl,        // a declaration as a table entry holds it: buffered, kind by name or index
    ModuleDecl,  // a declaration of a module's list, read from the text: kind by name only
    Entry,       // a table entry, buffered
    StreamEntry, // a table entry standing alone in an input record on standard input
    Table,       // a table on standard input
    Document,    // the compiler's output file
    Value,       // an expression from a parsed JSON value: kind by name at the top only
};

// Turns the index of the held alternative into its JSON kind, so the words must stand in the order
// of the variant's alternatives. Index 0 gives "def" and 1 gives "var". A new alternative needs
// its word here, or the lookup runs past the array.
std::string kind_word(const TavixDeclaration& d) {
    static constexpr std::string_view words[] = {"def",   "var",    "assume",   "typedef",
                                                 "const", "import", "instance", "export"};
    return std::string(words[d.decl.index()]);
}

// Writes a table as "key:kind#id" entries with blanks between them, as in "7:const#5 3:param#1".
// Key and id are both shown because they need not agree: the row with key 9 and a definition of id
// 4 gives "9:def#4". An empty table gives an empty text.
std::string table_summary(const LookupTable& t) {
    std::string out;
    // The order of iteration is part of what the rows check. With keys 7, 3 and 7 again, the
    // result is "7:const#5 3:param#1": the later entry replaces the value, but the key keeps its
    // first place.
    for (const auto& [key, entry] : t) {
        if (!out.empty()) out += ' ';
        out += std::to_string(key) + ':';
        // A null definition() marks the entry as a parameter, the other thing a table can hold.
        if (const auto* d = entry.definition())
            out += kind_word(*d);
        else
            out += "param";
        // An entry without an id ends after its kind, with no "#".
        if (auto id = entry.try_id()) out += '#' + std::to_string(*id);
    }
    return out;
}

// Shows the shape of a document and leaves out ids and bodies of the module declarations, as in
// "modules=M(var,def) table=2:var#1 main=M". The labels are written even when there is nothing to
// list, so an empty document gives "modules= table= main=M".
std::string document_summary(const TavixOutput& doc) {
    std::string out = "modules=";
    for (std::size_t i = 0; i < doc.modules.size(); ++i) {
        if (i) out += ',';
        out += doc.modules[i].name.str() + '(';
        for (std::size_t j = 0; j < doc.modules[i].declarations.size(); ++j) {
            if (j) out += ',';
            out += kind_word(doc.modules[i].declarations[j]);
        }
        out += ')';
    }
    return out + " table=" + table_summary(doc.table) + " main=" + doc.main.str();
}

// Buffers the text as the record layer does before a tagged or untagged record reads it.
template <typename T> [[nodiscard]] std::expected<T, json::Error> from_held(std::string_view text) {
    json::TextReader reader(text, kStreamNestingLimit);
    json::TextSource source(reader);
    json::Content held;
    // Reads the whole text into a tree before any record looks at it. This is what lets "kind"
    // stand after the other members, as in {"id":2,"name":"x","kind":"name"}.
    TAVIX_TRY_VOID(source.content(held));
    // Checked before decoding, so text left over after the value is reported ahead of anything
    // wrong inside it.
    TAVIX_TRY_VOID(reader.end());
    // The buffered tree has no line or column to report, so errors from the record's codec carry
    // none: the Expr, Param, Decl and Entry rows expect the bare message, such as "missing field
    // `kind`".
    json::ContentSource cs(held);
    T out;
    TAVIX_TRY_VOID(json::Codec<T>::read(cs, out));
    return out;
}

// Runs one of the public stream readers over the text. The type is named by the caller because it
// cannot be deduced from the arguments. Unlike from_held, the errors carry a position.
template <typename T, typename F>
[[nodiscard]] std::expected<T, json::Error> from_stream(std::string_view text, F&& read) {
    json::TextReader reader(text, kStreamNestingLimit);
    auto got = TAVIX_TRY(read(reader));
    // The reader function stops after its one value, so what follows has to be checked here. In
    // {"kind":"name","id":2,"name":"x"} 1 the object ends at column 33 and the stray 1 is refused
    // at column 35. Blanks alone are accepted.
    TAVIX_TRY_VOID(reader.end());
    return got;
}

// Folds success and failure into one string, so a row needs a single expected text. The "ok " in
// front keeps them apart even when there is nothing to show: an empty table gives "ok " and no
// more.
template <typename T, typename F> std::string shown(const std::expected<T, json::Error>& got, F&& show) {
    if (!got) return got.error().to_string();
    return "ok " + show(*got);
}

// Reads the text in the way the row asks for and returns what shown makes of the outcome. Failures
// come back as text and are not reported here, because for many rows the error is the expected
// result.
std::string read_as(As as, std::string_view text) {
    // The function name debug_text stands for several argument types and cannot be passed as an
    // argument by itself; the generic lambda picks the right one when it is called.
    auto debug = [](const auto& v) { return debug_text(v); };
    switch (as) {
    // Besides objects these rows read arrays, with the kind first and the members in fixed order:
    // ["name",2,"x"] equals {"kind":"name","id":2,"name":"x"}. The lengths in the errors leave the
    // kind out, so ["name",3] is refused with "invalid length 1".
    case As::Expr:
        return shown(from_held<TavixEx>(text), debug);
    // The outer kind must be a name, but the elements of "args" are buffered and may use an index.
    // That also moves the position of their errors. In the row with the nested {"kind":7,"id":8},
    // the 7 stands at column 51, yet the error names column 61, the closing brace of the outer
    // application, since the buffered part has no position of its own.
    case As::StreamExpr:
        return shown(from_stream<TavixEx>(text, read_expression), debug);
    case As::Param:
        return shown(from_held<TavixLambdaParameter>(text), debug);
    // Optional members may be missing from an object but not from an array. A var needs only id
    // and name as an object, while ["var",1,"x"] is refused because four elements are expected
    // after the kind; the full form is ["var",1,"x",null,null].
    case As::Decl:
        return shown(from_held<TavixDeclaration>(text), debug);
    // Reads straight from the text, without from_held's buffer, since that difference decides the
    // outcome: {"kind":0,...} is refused here and accepted as a def under Decl. The reader keeps
    // its default nesting budget, not the larger stream limit. An expression inside the
    // declaration may still give its kind as an index.
    case As::ModuleDecl: {
        json::TextReader reader(text);
        json::TextSource source(reader);
        TavixDeclaration d;
        auto r = json::Codec<TavixDeclaration>::read(source, d);
        if (!r) return r.error().to_string();
        return "ok " + debug_text(d);
    }
    // An entry is a declaration if it reads as one, otherwise a parameter.
    // {"kind":"var","id":4,"name":"x"} fits both and becomes a definition. With the unknown kind
    // "val" it becomes a parameter, the kind being ignored. {"kind":"var","id":4} fits neither,
    // and the error then says only that no variant matched, not that the name is missing.
    case As::Entry:
        return shown(from_held<LookupDefinition>(text), debug);
    case As::StreamEntry:
        return shown(from_stream<LookupDefinition>(text, read_lookup_definition), debug);
    // Keys are compared as numbers, not as texts: "7", "+7" and "007" are one key, so the row
    // holding all three ends with a single entry for 7, the last one read. A blank, a minus sign
    // or a fraction is refused. The largest key is 18446744073709551615, and one more is "too
    // large to fit". The summary is shown here because the outcome is about keys and order.
    case As::Table:
        return shown(from_stream<LookupTable>(text, read_lookup_table), table_summary);
    // Goes through a parsed JSON value instead of a reader. Only the outermost kind must be a
    // name; [0,8,"x"] inside "args" still reads as a name expression.
    case As::Value: {
        auto value = json::parse(text, kStreamNestingLimit);
        // The prefix tells a text that is not JSON from a value that is JSON but not an
        // expression.
        if (!value) return "parse: " + value.error().to_string();
        return shown(json::from_json<TavixEx>(*value), debug);
    }
    // Errors of this source begin with the path to the failing member, "." for the document
    // itself. A missing member is reported at the closing brace: {"modules":[],"main":"M"} fails
    // at column 25. Arrays differ from the buffered sources as well: a surplus element gives
    // "trailing characters" here, where from_held's rows expect "invalid length".
    case As::Document: {
        auto got = read_compiler_output(text);
        if (!got) return got.error().to_string();
        return "ok " + document_summary(*got);
    }
    }
    // Reached only by a value that is no enumerator, since each case returns. Leaving out a
    // default lets compilers warn about a new enumerator that has no case.
    return "?";
}

// Texts that many rows share.
#define VAR_X R"({"kind":"var","id":1,"name":"x"})"
// These are macros and not constants because the rows join them with the literals around them, and
// the compiler joins only adjacent string literals. The table thus needs no string built at run
// time.
#define NAME_X R"({"kind":"name","id":2,"name":"x"})"
#define NAME_X_DEBUG R"(TavixName { id: 2, name: "x" })"
// What three spellings of one definition must all give: members in the usual order without the
// optional ones, members in another order with the optional ones null, and an array. A null and a
// missing optional member both read as None.
#define DEF_ACTION_DEBUG                                                                                               \
    R"(TavixOpDef(OpDef { id: 7, name: "x", qualifier: Action, expr: TavixName { id: 2, name: "x" }, imported_from: None, namespaces: None, depth: None }))"
// The order is also the numbering of the kinds, from 0 for `name` to 6 for `let`. So "kind":4
// reads as an app and 5 as a lambda, while 7 is refused with "0 <= i < 7". Case counts: `Name` is
// unknown.
#define KINDS "one of `name`, `bool`, `int`, `str`, `app`, `lambda`, `let`"
// The spellings are exact, so "Val" is refused. A qualifier may also be an object with a single
// key whose value is null, so {"val":null} means the same as "val"; {}, two keys, or a value such
// as 1 are errors.
#define QUALIFIERS                                                                                                     \
    "one of `puredef`, `pureval`, `def`, `val`, `nondet`, `action`, `run`, `temporal`, `invariant`, `observation`"
// Eight kinds numbered from 0, in the same order as the words of kind_word: index 1 is a var and 8
// is the first one refused.
#define DECL_KINDS "one of `def`, `var`, `assume`, `typedef`, `const`, `import`, `instance`, `export`"
// Leaves the declarations array, the module and the list of modules open; a row using it must
// close them with ]}] before it goes on to "table".
#define DOC_HEAD R"({"modules":[{"name":"M","declarations":[)"

// One row of the table. Both texts are views of string literals, so rows own nothing and stay
// valid for the whole run; a view of a temporary string would not.
struct Case {
    As as;
    std::string_view input;
    // The full text from read_as: "ok " and what was read, or the complete error with its path and
    // position where the source gives them.
    std::string_view expected;
};

// Many number rows stand in pairs on both sides of a limit. The value 9223372036854775807 is read
// and one more is refused as an integer out of range. One below the smallest i64 no longer counts
// as an integer and is refused as the floating point -9.223372036854776e18. Ids are unsigned:
// 18446744073709551615 is read, -1 is an invalid value, and -0 is refused as the floating point
// -0.0. Positions count columns from 1, so changing an input by even a blank can change the
// expected column.
const Case kCases[] = {
    // ---- expressions ------------------------------------------------------------------
    {As::Expr, NAME_X, "ok " NAME_X_DEBUG},
    {As::Expr, R"({"id":2,"name":"x","kind":"name"})", "ok " NAME_X_DEBUG},
    {As::Expr, R"(["name",2,"x"])", "ok " NAME_X_DEBUG},
    {As::Expr, R"({"kind":"name","id":2,"name":"x","type":{"kind":"int"},"extra":null})", "ok " NAME_X_DEBUG},
    {As::Expr, R"({"kind":"Name","id":2,"name":"x"})", "unknown variant `Name`, expected " KINDS},
    {As::Expr, R"({"kind":4,"id":9,"opcode":"f","args":[]})", R"(ok TavixApp { id: 9, opcode: "f", args: [] })"},
    {As::Expr, R"({"kind":7,"id":9})", "invalid value: integer `7`, expected variant index 0 <= i < 7"},
    {As::Expr, R"({"kind":-1,"id":9})", "invalid type: integer `-1`, expected variant identifier"},
    {As::Expr, R"({"kind":1.0,"id":9})", "invalid type: floating point `1.0`, expected variant identifier"},
    {As::Expr, R"({"kind":null,"id":9})", "invalid type: null, expected variant identifier"},
    {As::Expr, R"({"id":2,"name":"x"})", "missing field `kind`"},
    {As::Expr, R"([])", "missing field `kind`"},
    {As::Expr, R"({"kind":"name","kind":"name","id":2,"name":"x"})", "duplicate field `kind`"},
    {As::Expr, R"({"kind":"app","id":1})", "missing field `opcode`"},
    {As::Expr, R"({"kind":"app","args":[]})", "missing field `id`"},
    {As::Expr, R"({"kind":"name","id":2,"id":2,"name":"x"})", "duplicate field `id`"},
    {As::Expr, R"({"kind":"int","id":1,"value":9223372036854775807})",
     "ok TavixInt { id: 1, value: 9223372036854775807 }"},
    {As::Expr, R"({"kind":"int","id":1,"value":-9223372036854775808})",
     "ok TavixInt { id: 1, value: -9223372036854775808 }"},
    {As::Expr, R"({"kind":"int","id":1,"value":9223372036854775808})",
     "invalid value: integer `9223372036854775808`, expected i64"},
    {As::Expr, R"({"kind":"int","id":1,"value":1.0})", "invalid type: floating point `1.0`, expected i64"},
    {As::Expr, R"({"kind":"int","id":1,"value":1e3})", "invalid type: floating point `1000.0`, expected i64"},
    {As::Expr, R"({"kind":"int","id":1,"value":-0})", "invalid type: floating point `-0.0`, expected i64"},
    {As::Expr, R"({"kind":"int","id":1,"value":"1"})", R"(invalid type: string "1", expected i64)"},
    {As::Expr, R"({"kind":"int","id":1,"value":-9223372036854775809})",
     "invalid type: floating point `-9.223372036854776e18`, expected i64"},
    {As::Expr, R"({"kind":"name","id":18446744073709551615,"name":"x"})",
     R"(ok TavixName { id: 18446744073709551615, name: "x" })"},
    {As::Expr, R"({"kind":"name","id":-1,"name":"x"})", "invalid value: integer `-1`, expected u64"},
    {As::Expr, R"({"kind":"name","id":-0,"name":"x"})", "invalid type: floating point `-0.0`, expected u64"},
    {As::Expr, R"({"kind":"name","id":18446744073709551616,"name":"x"})",
     "invalid type: floating point `1.8446744073709552e19`, expected u64"},
    {As::Expr, R"({"kind":"bool","id":1,"value":1})", "invalid type: integer `1`, expected a boolean"},
    {As::Expr, R"({"kind":"bool","id":1,"value":false})", "ok TavixBool { id: 1, value: false }"},
    {As::Expr, R"({"kind":"str","id":1,"value":"a\"b\n"})", R"(ok TavixStr { id: 1, value: "a\"b\n" })"},
    {As::Expr, R"({"kind":"name","id":1,"name":7})", "invalid type: integer `7`, expected a string"},
    {As::Expr, R"({"kind":"app","id":1,"opcode":"f","args":{}})", "invalid type: map, expected a sequence"},
    {As::Expr, R"({"kind":"lambda","id":1,"params":[],"expr":{"kind":"bool","id":2,"value":true}})",
     "ok TavixLambda { id: 1, params: [], expr: TavixBool { id: 2, value: true } }"},
    {As::Expr, R"({"kind":"lambda","id":1,"params":[[3]],"expr":{"kind":"bool","id":2,"value":true}})",
     "invalid length 1, expected struct TavixLambdaParameter with 2 elements"},
    {As::Expr, R"({"kind":"lambda","id":1,"params":["p"],"expr":{"kind":"bool","id":2,"value":true}})",
     R"(invalid type: string "p", expected struct TavixLambdaParameter)"},
    {As::Expr, R"(["name",3])", "invalid length 1, expected struct variant TavixEx::TavixName with 2 elements"},
    {As::Expr, R"(["name",3,"x",4])", "invalid length 3, expected 2 elements in sequence"},
    {As::Expr, R"(["app",3,"f"])", "invalid length 2, expected struct variant TavixEx::TavixApp with 3 elements"},
    {As::Expr, R"([5,1,[],{"kind":"int","id":2,"value":3}])",
     "ok TavixLambda { id: 1, params: [], expr: TavixInt { id: 2, value: 3 } }"},
    {As::Expr, R"("x")", R"(invalid type: string "x", expected internally tagged enum TavixEx)"},
    {As::Expr, "3", "invalid type: integer `3`, expected internally tagged enum TavixEx"},
    {As::Expr, "true", "invalid type: boolean `true`, expected internally tagged enum TavixEx"},
    {As::Expr, "null", "invalid type: null, expected internally tagged enum TavixEx"},
    // A let's definition skips its own "kind", whatever it says.
    {As::Expr,
     R"({"kind":"let","id":9,"opdef":{"kind":"weird","id":8,"name":"y","qualifier":{"val":{}},"expr":{"kind":"int","id":7,"value":1}},"expr":{"kind":"name","id":6,"name":"y"}})",
     R"(ok TavixLet { id: 9, opdef: OpDef { id: 8, name: "y", qualifier: Val, expr: TavixInt { id: 7, value: 1 }, imported_from: None, namespaces: None, depth: None }, expr: TavixName { id: 6, name: "y" } })"},
    {As::Expr, R"({"kind":"let","id":9,"opdef":"y","expr":{"kind":"name","id":6,"name":"y"}})",
     R"(invalid type: string "y", expected struct OpDef)"},
    // Standing directly in an input record the kind is a name; nested it may be an index.
    {As::StreamExpr, R"({"kind":4,"id":9,"opcode":"f","args":[]})",
     "invalid type: integer `4`, expected variant identifier at line 1 column 9"},
    {As::StreamExpr, R"({"kind":"app","id":9,"opcode":"f","args":[{"kind":4,"id":8,"opcode":"g","args":[]}]})",
     R"(ok TavixApp { id: 9, opcode: "f", args: [TavixApp { id: 8, opcode: "g", args: [] }] })"},
    {As::StreamExpr, R"({"kind":"app","id":9,"opcode":"f","args":[{"kind":7,"id":8}]})",
     "invalid value: integer `7`, expected variant index 0 <= i < 7 at line 1 column 61"},
    {As::StreamExpr, R"({"id":2,"name":"x"} )", "missing field `kind` at line 1 column 19"},
    {As::StreamExpr, R"(["name",2,"x"])", "ok " NAME_X_DEBUG},
    {As::StreamExpr, R"({"kind":"name","id":2,"name":"x")", "EOF while parsing an object at line 1 column 32"},
    {As::StreamExpr, R"({"kind":"name","id":2,"name":"x"} 1)", "trailing characters at line 1 column 35"},
    {As::Value, R"({"kind":4,"id":9,"opcode":"f","args":[]})",
     "invalid type: integer `4`, expected variant identifier"},
    {As::Value, R"({"kind":"app","id":9,"opcode":"f","args":[[0,8,"x"]]})",
     R"(ok TavixApp { id: 9, opcode: "f", args: [TavixName { id: 8, name: "x" }] })"},
    {As::Param, R"({"id":4,"name":"x","type":{}})", R"(ok TavixLambdaParameter { id: 4, name: "x" })"},
    {As::Param, R"([4,"x"])", R"(ok TavixLambdaParameter { id: 4, name: "x" })"},
    {As::Param, R"({"name":"x","id":4,"id":5})", "duplicate field `id`"},
    {As::Param, R"({})", "missing field `id`"},
    {As::Param, R"([4,"x",1])", "invalid length 3, expected 2 elements in sequence"},

    // ---- declarations -----------------------------------------------------------------
    {As::Decl, R"({"kind":"def","id":7,"name":"x","qualifier":"action","expr":)" NAME_X "}", "ok " DEF_ACTION_DEBUG},
    {As::Decl,
     R"({"expr":)" NAME_X
     R"(,"importedFrom":null,"namespaces":null,"depth":null,"name":"x","qualifier":"action","id":7,"kind":"def"})",
     "ok " DEF_ACTION_DEBUG},
    {As::Decl, R"(["def",7,"x","action",)" NAME_X ",null,null,null]", "ok " DEF_ACTION_DEBUG},
    {As::Decl, R"(["def",7,"x","action",)" NAME_X "]", "invalid length 4, expected struct OpDef with 7 elements"},
    {As::Decl, R"(["def",7,"x","action",)" NAME_X ",null,null,null,1]",
     "invalid length 8, expected 7 elements in sequence"},
    {As::Decl,
     R"({"kind":"def","id":7,"name":"x","qualifier":"val","expr":)" NAME_X
     R"(,"namespaces":[],"depth":2,"importedFrom":{"kind":"import","id":3}})",
     R"(ok TavixOpDef(OpDef { id: 7, name: "x", qualifier: Val, expr: TavixName { id: 2, name: "x" }, imported_from: Some(Import { id: 3 }), namespaces: Some([]), depth: Some(2) }))"},
    {As::Decl, R"({"kind":"var","id":1,"name":"x","type":{"kind":"int","id":5},"typeTag":[1,{}]})",
     R"(ok TavixVar(TavixVar { id: 1, name: "x", imported_from: None, namespaces: None }))"},
    {As::Decl, R"({"kind":"typedef","id":3,"name":"T","type":{"kind":"rec"}})",
     "ok TavixTypeDef(TavixTypeDef { id: 3 })"},
    {As::Decl, R"(["typedef"])", "invalid length 0, expected struct TavixTypeDef with 1 element"},
    {As::Decl, R"({"kind":"import","id":3,"defName":"x","protoName":null,"path":[1]})", "ok TavixImport"},
    {As::Decl, R"(["import"])", "ok TavixImport"},
    {As::Decl, R"(["import",1])", "invalid length 1, expected 0 elements in sequence"},
    {As::Decl, R"({"kind":"var","id":1})", "missing field `name`"},
    {As::Decl, R"({"kind":"var"})", "missing field `id`"},
    {As::Decl, R"(["var",1,"x",null,null,5])", "invalid length 5, expected 4 elements in sequence"},
    {As::Decl, R"(["var",1,"x"])", "invalid length 2, expected struct TavixVar with 4 elements"},
    {As::Decl, R"(["assume",1,"a"])", "invalid length 2, expected struct TavixAssume with 5 elements"},
    {As::Decl, R"(["const",1])", "invalid length 1, expected struct TavixConst with 4 elements"},
    {As::Decl, R"({"kind":"var","id":1,"name":"x","namespaces":["A","B"]})",
     R"(ok TavixVar(TavixVar { id: 1, name: "x", imported_from: None, namespaces: Some(["A", "B"]) }))"},
    {As::Decl, R"({"kind":"var","id":1,"name":"x","namespaces":"A"})",
     R"(invalid type: string "A", expected a sequence)"},
    {As::Decl, R"({"kind":"var","id":1,"name":"x","namespaces":[1]})", "invalid type: integer `1`, expected a string"},
    {As::Decl, R"({"kind":"var","id":1,"name":"x","name":"y"})", "duplicate field `name`"},
    {As::Decl, R"({"kind":"var","id":1,"name":"x","namespaces":null,"namespaces":[]})", "duplicate field `namespaces`"},
    {As::Decl, R"({"kind":"var","kind":"var","id":1,"name":"x"})", "duplicate field `kind`"},
    {As::Decl, R"({"kind":"var","id":-1,"name":"x"})", "invalid value: integer `-1`, expected u64"},
    {As::Decl, R"({"kind":"var","id":1.0,"name":"x"})", "invalid type: floating point `1.0`, expected u64"},
    {As::Decl, R"({"kind":"var","id":"1","name":"x"})", R"(invalid type: string "1", expected u64)"},
    {As::Decl, R"({"kind":"def","id":7,"name":"x","qualifier":"action","depth":-2,"expr":)" NAME_X "}",
     "invalid value: integer `-2`, expected u64"},
    {As::Decl, R"({"kind":"deff","id":7})", "unknown variant `deff`, expected " DECL_KINDS},
    {As::Decl, R"({"kind":8,"id":7})", "invalid value: integer `8`, expected variant index 0 <= i < 8"},
    {As::Decl, R"({"kind":1,"id":7,"name":"x"})",
     R"(ok TavixVar(TavixVar { id: 7, name: "x", imported_from: None, namespaces: None }))"},
    {As::Decl, R"("def")", R"(invalid type: string "def", expected internally tagged enum TavixDeclaration)"},
    {As::Decl, R"({"id":1})", "missing field `kind`"},
    {As::Decl, R"({"kind":"def","id":7,"name":"x","qualifier":"Val","expr":)" NAME_X "}",
     "unknown variant `Val`, expected " QUALIFIERS},
    {As::Decl, R"({"kind":"def","id":7,"name":"x","qualifier":{"val":null},"expr":)" NAME_X "}",
     R"(ok TavixOpDef(OpDef { id: 7, name: "x", qualifier: Val, expr: TavixName { id: 2, name: "x" }, imported_from: None, namespaces: None, depth: None }))"},
    {As::Decl, R"({"kind":"def","id":7,"name":"x","qualifier":{"val":1},"expr":)" NAME_X "}",
     "invalid type: integer `1`, expected unit"},
    {As::Decl, R"({"kind":"def","id":7,"name":"x","qualifier":{},"expr":)" NAME_X "}",
     "invalid value: map, expected map with a single key"},
    {As::Decl, R"({"kind":"def","id":7,"name":"x","qualifier":{"val":null,"def":null},"expr":)" NAME_X "}",
     "invalid value: map, expected map with a single key"},
    {As::Decl, R"({"kind":"def","id":7,"name":"x","qualifier":5,"expr":)" NAME_X "}",
     "invalid type: integer `5`, expected string or map"},
    // Origins.
    {As::Decl, R"({"kind":"const","id":1,"name":"N","importedFrom":{"kind":"instance","id":4}})",
     "missing field `overrides`"},
    {As::Decl,
     R"({"kind":"const","id":1,"name":"N","importedFrom":{"kind":1,"id":4,"overrides":[[{"id":1,"name":"N"},{"kind":"int","id":2,"value":3}]]}})",
     R"(ok TavixConst(TavixConst { id: 1, name: "N", imported_from: Some(Instance { id: 4, overrides: [(TavixLambdaParameter { id: 1, name: "N" }, TavixInt { id: 2, value: 3 })] }), namespaces: None }))"},
    {As::Decl, R"({"kind":"const","id":1,"name":"N","importedFrom":{"kind":3,"id":4}})",
     "invalid value: integer `3`, expected variant index 0 <= i < 3"},
    {As::Decl,
     R"({"kind":"const","id":1,"name":"N","importedFrom":{"kind":"instance","id":4,"overrides":[[{"id":1,"name":"N"}]]}})",
     "invalid length 1, expected a tuple of size 2"},
    {As::Decl, R"({"kind":"const","id":1,"name":"N","importedFrom":{"kind":"instance","id":4,"overrides":[[]]}})",
     "invalid length 0, expected a tuple of size 2"},
    {As::Decl,
     R"({"kind":"const","id":1,"name":"N","importedFrom":{"kind":"instance","id":4,"overrides":[[[1,"N"],["int",2,3],null]]}})",
     "invalid length 3, expected 2 elements in sequence"},
    {As::Decl, R"({"kind":"const","id":1,"name":"N","importedFrom":{"kind":"instance","id":4,"overrides":[{}]}})",
     "invalid type: map, expected a tuple of size 2"},
    {As::Decl, R"({"kind":"const","id":1,"name":"N","importedFrom":{"kind":"instance","id":4,"overrides":{}}})",
     "invalid type: map, expected a sequence"},
    {As::Decl, R"({"kind":"const","id":1,"name":"N","importedFrom":["import"]})",
     "invalid length 0, expected struct variant ImportedFrom::Import with 1 element"},
    {As::Decl, R"({"kind":"const","id":1,"name":"N","importedFrom":["export",5]})",
     R"(ok TavixConst(TavixConst { id: 1, name: "N", imported_from: Some(Export { id: 5 }), namespaces: None }))"},
    {As::Decl, R"({"kind":"const","id":1,"name":"N","importedFrom":"import"})",
     R"(invalid type: string "import", expected internally tagged enum ImportedFrom)"},
    {As::Decl, R"({"kind":"assume","id":3,"name":"a","assumption":{"kind":"bool","id":2,"value":true}})",
     R"(ok TavixAssume(TavixAssume { id: 3, name: "a", assumption: TavixBool { id: 2, value: true }, imported_from: None, namespaces: None }))"},
    // In a module's list the kind is a name.
    {As::ModuleDecl, R"({"kind":0,"id":7,"name":"x","qualifier":"action","expr":)" NAME_X "}",
     "invalid type: integer `0`, expected variant identifier at line 1 column 9"},
    {As::ModuleDecl, R"({"kind":"def","id":7,"name":"x","qualifier":"action","expr":{"kind":0,"id":2,"name":"x"}})",
     R"(ok TavixOpDef(OpDef { id: 7, name: "x", qualifier: Action, expr: TavixName { id: 2, name: "x" }, imported_from: None, namespaces: None, depth: None }))"},
    {As::Decl, R"({"kind":0,"id":7,"name":"x","qualifier":"action","expr":)" NAME_X "}", "ok " DEF_ACTION_DEBUG},

    // ---- table entries and tables -----------------------------------------------------
    {As::Entry, R"({"id":4,"name":"x"})", R"(ok Param(TavixLambdaParameter { id: 4, name: "x" }))"},
    {As::Entry, R"([4,"x"])", R"(ok Param(TavixLambdaParameter { id: 4, name: "x" }))"},
    {As::Entry, R"({"kind":"var","id":4,"name":"x"})",
     R"(ok Definition(TavixVar(TavixVar { id: 4, name: "x", imported_from: None, namespaces: None })))"},
    {As::Entry, R"({"kind":"val","id":4,"name":"x"})", R"(ok Param(TavixLambdaParameter { id: 4, name: "x" }))"},
    {As::Entry, R"({"kind":"var","id":4})", "data did not match any variant of untagged enum LookupDefinition"},
    {As::Entry, R"({"name":"x"})", "data did not match any variant of untagged enum LookupDefinition"},
    {As::Entry, R"({"kind":"import"})", "ok Definition(TavixImport)"},
    {As::StreamEntry, R"({"kind":"var","id":5,"name":"x"})",
     R"(ok Definition(TavixVar(TavixVar { id: 5, name: "x", imported_from: None, namespaces: None })))"},
    {As::StreamEntry, R"({"id":5,"name":"x"})", R"(ok Param(TavixLambdaParameter { id: 5, name: "x" }))"},
    {As::StreamEntry, R"([5,"x"])", R"(ok Param(TavixLambdaParameter { id: 5, name: "x" }))"},
    {As::StreamEntry, R"({"kind":"nothing","id":5,"name":"x"})",
     R"(ok Param(TavixLambdaParameter { id: 5, name: "x" }))"},
    {As::StreamEntry, R"({"name":"x"})",
     "data did not match any variant of untagged enum LookupDefinition at line 1 column 12"},
    {As::StreamEntry, R"({"name":"x",})", "trailing comma at line 1 column 13"},
    {As::Table, R"({"7":{"kind":"var","id":4,"name":"x"},"3":{"kind":"const","id":5,"name":"N"}})",
     "ok 7:var#4 3:const#5"},
    {As::Table,
     R"({"7":{"kind":"var","id":4,"name":"x"},"3":{"id":1,"name":"p"},"7":{"kind":"const","id":5,"name":"N"}})",
     "ok 7:const#5 3:param#1"},
    {As::Table, R"({"3":[1,"p"],"7":["var",4,"x",null,null],"+7":["const",5,"N",null,null],"007":{"id":6,"name":"q"}})",
     "ok 3:param#1 7:param#6"},
    {As::Table, R"({"18446744073709551615":{"id":1,"name":"p"}})", "ok 18446744073709551615:param#1"},
    {As::Table, R"({"9":{"kind":"def","id":4,"name":"f","qualifier":"def","expr":{"kind":"int","id":3,"value":1}}})",
     "ok 9:def#4"},
    {As::Table, R"({"-1":{"id":1,"name":"p"}})", "invalid digit found in string at line 1 column 5"},
    {As::Table, R"({" 7":{"id":1,"name":"p"}})", "invalid digit found in string at line 1 column 5"},
    {As::Table, R"({"7.0":{"id":1,"name":"p"}})", "invalid digit found in string at line 1 column 6"},
    {As::Table, R"({"x":{"id":1,"name":"p"}})", "invalid digit found in string at line 1 column 4"},
    {As::Table, R"({"+":{"id":1,"name":"p"}})", "invalid digit found in string at line 1 column 4"},
    {As::Table, R"({"":{"id":1,"name":"p"}})", "cannot parse integer from empty string at line 1 column 3"},
    {As::Table, R"({"18446744073709551616":{"id":1,"name":"p"}})",
     "number too large to fit in target type at line 1 column 23"},
    // The key is refused before its value is looked at.
    {As::Table, R"({"x":})", "invalid digit found in string at line 1 column 4"},
    {As::Table, R"([])",
     "invalid type: sequence, expected a map with string keys representing u64 IDs at line 1 column 0"},
    {As::Table, R"({})", "ok "},
    {As::Table, R"({"1":{"id":1,"name":"p"},"2":{"name":"q"},"3":{"id":3,"name":"r"}})",
     "data did not match any variant of untagged enum LookupDefinition at line 1 column 41"},

    // ---- the compiler's output document -----------------------------------------------
    {As::Document,
     DOC_HEAD VAR_X R"(,{"kind":"def","id":3,"name":"y","qualifier":"val","expr":)" NAME_X R"(}]}],"table":{"2":)" VAR_X
                    R"(},"main":"M"})",
     "ok modules=M(var,def) table=2:var#1 main=M"},
    {As::Document,
     R"({"main":"M","table":{"2":)" VAR_X R"(},"junk":{"a":[1,2,{}]},"modules":[{"name":"M","declarations":[)" VAR_X
     "]}]}",
     "ok modules=M(var) table=2:var#1 main=M"},
    {As::Document, R"({"modules":[],"table":{},"main":"M"})", "ok modules= table= main=M"},
    {As::Document, R"([[],{},"M"])", "ok modules= table= main=M"},
    {As::Document, R"([[],{}])", ".: invalid length 2, expected struct TavixOutput with 3 elements at line 1 column 7"},
    {As::Document, R"([[],{},"M",1])", ".: trailing characters at line 1 column 12"},
    {As::Document, R"([[],{},"M",])", ".: trailing comma at line 1 column 12"},
    {As::Document, R"({"modules":[],"main":"M"})", ".: missing field `table` at line 1 column 25"},
    {As::Document, R"({"main":"M"})", ".: missing field `modules` at line 1 column 12"},
    {As::Document, R"({"modules":[],"table":{},"main":"M","main":"N"})",
     ".: duplicate field `main` at line 1 column 42"},
    {As::Document, "5", ".: invalid type: integer `5`, expected struct TavixOutput at line 1 column 1"},
    {As::Document, R"({"modules":{},"table":{},"main":"M"})",
     "modules: invalid type: map, expected a sequence at line 1 column 11"},
    {As::Document, R"({"modules":[],"table":[],"main":"M"})",
     "table: invalid type: sequence, expected a map with string keys representing u64 IDs at line 1 column 22"},
    {As::Document, R"({"modules":[],"table":{},"main":1})",
     "main: invalid type: integer `1`, expected a string at line 1 column 33"},
    {As::Document, R"({"modules":[1],"table":{},"main":"M"})",
     "modules[0]: invalid type: integer `1`, expected struct TavixModule at line 1 column 13"},
    {As::Document, R"({"modules":[{"name":"M"}],"table":{},"main":"M"})",
     "modules[0]: missing field `declarations` at line 1 column 24"},
    {As::Document, R"({"modules":[{}],"table":{},"main":"M"})", "modules[0]: missing field `name` at line 1 column 14"},
    {As::Document, R"({"modules":[["M"]],"table":{},"main":"M"})",
     "modules[0]: invalid length 1, expected struct TavixModule with 2 elements at line 1 column 17"},
    {As::Document, R"({"modules":[["M",[],1]],"table":{},"main":"M"})",
     "modules[0]: trailing characters at line 1 column 21"},
    {As::Document, R"({"modules":[{"name":"M","declarations":[{"kind":"deff","id":1}]}],"table":{},"main":"M"})",
     "modules[0].declarations[0].kind: unknown variant `deff`, expected " DECL_KINDS " at line 1 column 54"},
    {As::Document, R"({"modules":[{"name":"M","declarations":[{"kind":0,"id":1}]}],"table":{},"main":"M"})",
     "modules[0].declarations[0].kind: invalid type: integer `0`, expected variant identifier at line 1 column 49"},
    {As::Document,
     R"({"modules":[{"name":"M","declarations":[{"kind":"var","id":1},{"kind":"var","id":2,"name":"y"}]}],"table":{},"main":"M"})",
     "modules[0].declarations[0]: missing field `name` at line 1 column 62"},
    {As::Document,
     R"({"modules":[{"name":"M","declarations":[{"kind":"def","id":1,"name":"f","qualifier":"val","expr":{"kind":"app","id":2,"opcode":"f","args":[1,}]}}]}],"table":{},"main":"M"})",
     "modules[0].declarations[0].expr.args[1]: expected value at line 1 column 142"},
    {As::Document, R"({"modules":[],"table":{"2":{"kind":"var","id":1}},"main":"M"})",
     "table.2: data did not match any variant of untagged enum LookupDefinition at line 1 column 49"},
    {As::Document, R"({"modules":[],"table":{"+2":{"id":1,"name":"p"},"x":{}},"main":"M"})",
     "table: invalid digit found in string at line 1 column 51"},
    {As::Document, R"({"modules":[],"table":{},"main":"M"} x)", ".: trailing characters at line 1 column 38"},
    {As::Document, R"({"modules":[],"table":{},"main":"M")", ".: EOF while parsing an object at line 1 column 35"},
    {As::Document, "", ".: EOF while parsing a value at line 1 column 0"},
};

// Runs all the rows in one test. They share no state, because read_as makes its reader and result
// anew for each call, so rows may be added or moved freely within the table.
TEST(IrReader, EdgeCases) {
    // The input is printed with a failure, as it names the row better than an index would. EXPECT
    // lets the remaining rows run, so a change in the reader shows all its effects at once.
    for (const auto& c : kCases) EXPECT_EQ(read_as(c.as, c.input), c.expected) << c.input;
}

} // namespace
} // namespace tavix::engine::ir
