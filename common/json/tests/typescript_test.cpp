/*
 * Checks the TypeScript declarations generated from C++ types against exact expected texts. The
 * sample types come first, then the Record, Tagged, Words and TypeScriptOf specializations that
 * describe them, then a table of cases whose functions feed types to a TypeScript builder and take
 * its text. The specializations have to sit in the enclosing namespace and ahead of the table,
 * because the lambdas there instantiate templates that look them up. One test runs the table and
 * treats a refusal as one more kind of expected text, so successes and errors share the same
 * comparison.
 */
#include "common/json/tests/record_fixtures.hpp"
#include "common/json/typescript.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tavix::json {
namespace typescript_test {

// Members of every write policy, and the kinds with a TypeScript of their own.
struct Policies {
    std::string always;
    // Written even when empty, so the key is required and the type is "string | null".
    std::optional<std::string> none_as_null;
    // An empty value leaves the key out, so the type is "number" with a "?" on the key and no
    // null.
    std::optional<std::uint32_t> none_left_out;
    std::vector<std::string> empty_left_out;
    // SkipEmpty applies to a bool as well: the expected key is optional, as it is for the list
    // above.
    bool false_left_out = false;
    std::uint64_t zero_left_out = 0;
    std::vector<std::uint8_t> never_compared; // SkipDefault on a list: always written
    // Write::Never keeps it out of the written object, so the expected interface has no line for
    // it.
    std::string read_only;
    // Arbitrary JSON has no fixed shape; it is declared as unknown, with a trailing comment that
    // says why.
    Json params;
    // A nested case: the optional element must be put in parentheses before the brackets, as in
    // (number | null)[], since without them the array would bind to null alone.
    std::map<std::string, std::vector<std::optional<double>>> series;
    std::filesystem::path file;
    // This enum is not added under a name, so its words are spelled out in place instead of being
    // declared as a type.
    fixtures::Verdict verdict = fixtures::Verdict::Pass;
};

// One key that TypeScript accepts only in quotes and one with a "$", which is legal in an
// identifier and must stay unquoted.
struct Keys {
    std::string dashed;
    std::int64_t dollar = 0;
};

struct Documented {
    std::string id;
};

// An alternative without members: it still gets an interface, written on one line as {}, for the
// union to refer to.
struct Empty {};
struct Marked {
    std::string at;
};
using Event = std::variant<Empty, Marked, fixtures::Circle>;

// Shares its declared name with the type in the nested namespace but has a different member, so
// one interface cannot serve both.
struct Twin {
    std::string a;
};
namespace other {
struct Twin {
    std::string b;
};
} // namespace other
// Pulls both clashing types in as dependencies. Added alone it is refused; it works once one of
// the two has been added under another name.
struct BothTwins {
    Twin one;
    other::Twin two;
};

enum class LongWords { A, B, C, D };
// Separate C++ types, so that the variant below has three distinct alternatives although they
// share one TypeScript type.
struct MarkedTwo : Marked {};
struct MarkedThree : Marked {};
using Shapes = std::variant<Marked, MarkedTwo, MarkedThree>;

// Has no Record here; its TypeScript type is stated directly in a specialization below.
struct Opaque {
    std::string token;
};
struct UsesOpaque {
    Opaque token;
    std::optional<Opaque> spare;
};

} // namespace typescript_test

template <> struct Record<typescript_test::Policies> {
    using T = typescript_test::Policies;
    static constexpr std::string_view name = "Policies";
    // Each entry pairs a read rule with a write rule. Absent::Default lets the key be missing on
    // input, while the Write value decides whether it may be missing on output. The expected text
    // of this record follows the write side, so noneAsNull is a required key there although a
    // reader may go without it.
    static constexpr auto fields =
        entries(field<&T::always>("always"), field<&T::none_as_null>("noneAsNull", Absent::Default),
                field<&T::none_left_out>("noneLeftOut", Absent::Default, Write::SkipNone),
                field<&T::empty_left_out>("emptyLeftOut", Absent::Default, Write::SkipEmpty),
                field<&T::false_left_out>("falseLeftOut", Absent::Default, Write::SkipEmpty),
                field<&T::zero_left_out>("zeroLeftOut", Absent::Default, Write::SkipDefault),
                field<&T::never_compared>("neverCompared", Absent::Default, Write::SkipDefault),
                field<&T::read_only>("readOnly", Absent::Default, Write::Never), field<&T::params>("params"),
                field<&T::series>("series"), field<&T::file>("file"), field<&T::verdict>("verdict"));
};

template <> struct Record<typescript_test::Keys> {
    using T = typescript_test::Keys;
    static constexpr std::string_view name = "Keys";
    static constexpr auto fields = entries(field<&T::dashed>("dashed-key"), field<&T::dollar>("$dollar"));
};

template <> struct Record<typescript_test::Documented> {
    using T = typescript_test::Documented;
    static constexpr std::string_view name = "Documented";
    // The text contains the characters that end a block comment. Copied unchanged they would close
    // the generated comment early, so the expected output has a space between them: "* /".
    static constexpr std::string_view description = "A record with a */ in its text.";
    static constexpr auto fields = entries(field<&T::id>("id").describe("Its id."));
};

template <> struct Record<typescript_test::Empty> {
    using T = typescript_test::Empty;
    static constexpr std::string_view name = "Empty";
    // An empty list of entries is valid.
    static constexpr auto fields = entries();
};

template <> struct Record<typescript_test::Marked> {
    using T = typescript_test::Marked;
    static constexpr std::string_view name = "Marked";
    static constexpr auto fields = entries(field<&T::at>("at"));
};

template <> struct Tagged<typescript_test::Event> {
    static constexpr std::string_view name = "Event";
    static constexpr std::string_view tag = "kind";
    // The first two variants are given a tag word and a second name, the newtype only a tag word.
    // All three come out alike, as the tag object intersected with the interface, for example {
    // kind: "circle" } & Circle.
    static constexpr auto variants =
        entries(variant_of<typescript_test::Empty>("empty", "Empty"),
                variant_of<typescript_test::Marked>("marked", "Marked"), newtype_of<fixtures::Circle>("circle"));
};

template <> struct Record<typescript_test::Twin> {
    using T = typescript_test::Twin;
    static constexpr std::string_view name = "Twin";
    static constexpr auto fields = entries(field<&T::a>("a"));
};

template <> struct Record<typescript_test::other::Twin> {
    using T = typescript_test::other::Twin;
    // Deliberately the same name as the Record above; the refusal "two types are named 'Twin'"
    // rests on it.
    static constexpr std::string_view name = "Twin";
    static constexpr auto fields = entries(field<&T::b>("b"));
};

template <> struct Record<typescript_test::BothTwins> {
    using T = typescript_test::BothTwins;
    static constexpr std::string_view name = "BothTwins";
    static constexpr auto fields = entries(field<&T::one>("one"), field<&T::two>("two"));
};

template <> struct Words<typescript_test::LongWords> {
    using E = typescript_test::LongWords;
    // Each word is 41 characters, 43 in quotes, so the four joined by " | " take 4 * 43 + 3 * 3 =
    // 181. That is too long even for a line of its own, and the expected text gives each word a
    // line. Shortening the words could move this case to another layout.
    static constexpr std::array<std::pair<std::string_view, E>, 4> words{{
        {"a-word-long-enough-to-need-its-own-line-0", E::A},
        {"a-word-long-enough-to-need-its-own-line-1", E::B},
        {"a-word-long-enough-to-need-its-own-line-2", E::C},
        {"a-word-long-enough-to-need-its-own-line-3", E::D},
    }};
};

// Both derived types are written as Marked, so the union refers to that one interface three times
// and no interface is declared for the other two.
template <> struct TypeScriptOf<typescript_test::MarkedTwo> { static constexpr std::string_view type = "Marked"; };
template <> struct TypeScriptOf<typescript_test::MarkedThree> { static constexpr std::string_view type = "Marked"; };

template <> struct Tagged<typescript_test::Shapes> {
    static constexpr std::string_view name = "Shapes";
    static constexpr std::string_view tag = "type";
    // The joined alternatives come to 149 characters: too long to follow "export type Shapes ="
    // but short enough for one indented line below it. This covers the layout between the single
    // line of Event and the line per word of LongWords, so the lengths of the tag words matter.
    static constexpr auto variants =
        entries(variant_of<typescript_test::Marked>("first-shape-of-several-kinds", "A"),
                variant_of<typescript_test::MarkedTwo>("second-shape-of-several-kinds", "B"),
                variant_of<typescript_test::MarkedThree>("third-shape-kinds", "C"));
};

template <> struct TypeScriptOf<typescript_test::Opaque> { static constexpr std::string_view type = "string"; };

template <> struct Record<typescript_test::UsesOpaque> {
    using T = typescript_test::UsesOpaque;
    static constexpr std::string_view name = "UsesOpaque";
    // The stated type is used for the plain member and inside the optional alike: "string" for the
    // first, and an optional key of the same type for the second.
    static constexpr auto fields =
        entries(field<&T::token>("token"), field<&T::spare>("spare", Absent::Default, Write::SkipNone));
};

namespace typescript_test {
namespace {

using namespace fixtures;

struct Case {
    const char* name;
    // A function, so the builder runs inside the test and not while the table is initialized. It
    // returns what text() gives: the declarations, or the reason for a refusal.
    std::function<std::expected<std::string, std::string>()> generate;
    const char* expected; // the declarations, or "error: " and the reason
};

// Types are declared once, dependencies ahead of the types that use them, with a blank line
// between declarations. The default view describes what is written. View::Read describes what is
// accepted: in Sample, tags becomes optional because it may be missing, and note also admits null.
// Strict reads the same in both views. Whitespace and order are compared exactly, so a change to
// the generator's layout shows up in many rows.
const Case kCases[] = {
    {"required, defaulted and optional members", [] { return TypeScript().add<Sample>().text(); },
     "export interface Sample {\n"
     "  id: string;\n"
     "  count: number;\n"
     "  tags: string[];\n"
     "  note?: string;\n"
     "  flag: boolean;\n"
     "}\n"},
    {"an optional written as null", [] { return TypeScript().add<Strict>().text(); },
     "export interface Strict {\n"
     "  limit: number | null;\n"
     "  name: string;\n"
     "}\n"},
    {"a record the page sends, as the codec reads it",
     [] { return TypeScript(View::Read).add<Sample>().add<Strict>().text(); },
     "export interface Sample {\n"
     "  id: string;\n"
     "  count: number;\n"
     "  tags?: string[];\n"
     "  note?: string | null;\n"
     "  flag?: boolean;\n"
     "}\n"
     "\n"
     "export interface Strict {\n"
     "  limit: number | null;\n"
     "  name: string;\n"
     "}\n"},
    {"dependencies first, unnamed word sets inline, named ones declared",
     [] { return TypeScript().add<Holder>().add<Color>("Color").text(); },
     "export interface Sample {\n"
     "  id: string;\n"
     "  count: number;\n"
     "  tags: string[];\n"
     "  note?: string;\n"
     "  flag: boolean;\n"
     "}\n"
     "\n"
     "export type Color = \"red\" | \"green\" | \"blue\";\n"
     "\n"
     "export interface Holder {\n"
     "  sample: Sample;\n"
     "  colors: Color[];\n"
     "  verdict?: \"pass\" | \"fail\" | \"other\" | string;\n"
     "  levels?: Record<string, number>;\n"
     "}\n"},
    {"each type once, in the order first used",
     [] { return TypeScript().add<Drawing>().add<Circle>().add<Shape>().text(); },
     "export interface Circle {\n"
     "  radius: number;\n"
     "}\n"
     "\n"
     "export interface Square {\n"
     "  side: number;\n"
     "  label?: string;\n"
     "}\n"
     "\n"
     "export type Shape = ({ type: \"circle\" } & Circle) | ({ type: \"square\" } & Square);\n"
     "\n"
     "export interface Drawing {\n"
     "  title: string;\n"
     "  shapes: Shape[];\n"
     "}\n"},
    {"a union too long for one line: on the next, else one alternative per line",
     [] { return TypeScript().add<LongWords>("LongWords").add<Shapes>().text(); },
     "export type LongWords =\n"
     "  | \"a-word-long-enough-to-need-its-own-line-0\"\n"
     "  | \"a-word-long-enough-to-need-its-own-line-1\"\n"
     "  | \"a-word-long-enough-to-need-its-own-line-2\"\n"
     "  | \"a-word-long-enough-to-need-its-own-line-3\";\n"
     "\n"
     "export interface Marked {\n"
     "  at: string;\n"
     "}\n"
     "\n"
     "export type Shapes =\n"
     "  ({ type: \"first-shape-of-several-kinds\" } & Marked) | ({ type: \"second-shape-of-several-kinds\" } & Marked) "
     "| ({ type: "
     "\"third-shape-kinds\" } & Marked);\n"},
    {"an untagged union, its alternatives once", [] { return TypeScript().add<Id>().text(); },
     "export type Id = number | string;\n"},
    {"a flattened record is its parent's base", [] { return TypeScript().add<Labelled>().text(); },
     "export interface Circle {\n"
     "  radius: number;\n"
     "}\n"
     "\n"
     "export interface Labelled extends Circle {\n"
     "  label: string;\n"
     "}\n"},
    {"every write policy and member kind", [] { return TypeScript().add<Policies>().text(); },
     "export interface Policies {\n"
     "  always: string;\n"
     "  noneAsNull: string | null;\n"
     "  noneLeftOut?: number;\n"
     "  emptyLeftOut?: string[];\n"
     "  falseLeftOut?: boolean;\n"
     "  zeroLeftOut?: number;\n"
     "  neverCompared: number[];\n"
     "  params: unknown; // any JSON value, passed through as it is\n"
     "  series: Record<string, (number | null)[]>;\n"
     "  file: string;\n"
     "  verdict: \"pass\" | \"fail\" | \"other\" | string;\n"
     "}\n"},
    {"keys that are no identifiers are quoted", [] { return TypeScript().add<Keys>().text(); },
     "export interface Keys {\n"
     "  \"dashed-key\": string;\n"
     "  $dollar: number;\n"
     "}\n"},
    {"descriptions as comments", [] { return TypeScript().add<Documented>().text(); },
     "/** A record with a * / in its text. */\n"
     "export interface Documented {\n"
     "  /** Its id. */\n"
     "  id: string;\n"
     "}\n"},
    {"a tagged union with an empty variant and a newtype one", [] { return TypeScript().add<Event>().text(); },
     "export interface Empty {}\n"
     "\n"
     "export interface Marked {\n"
     "  at: string;\n"
     "}\n"
     "\n"
     "export interface Circle {\n"
     "  radius: number;\n"
     "}\n"
     "\n"
     "export type Event = ({ kind: \"empty\" } & Empty) | ({ kind: \"marked\" } & Marked) | ({ kind: \"circle\" } & "
     "Circle);\n"},
    {"a type with a codec of its own", [] { return TypeScript().add<UsesOpaque>().text(); },
     "export interface UsesOpaque {\n"
     "  token: string;\n"
     "  spare?: string;\n"
     "}\n"},
    {"two descriptions of one name are refused", [] { return TypeScript().add<BothTwins>().text(); },
     "error: two types are named 'Twin'"},
    {"a name given to add settles a clash",
     [] { return TypeScript().add<other::Twin>("OtherTwin").add<BothTwins>().text(); },
     "export interface OtherTwin {\n"
     "  b: string;\n"
     "}\n"
     "\n"
     "export interface Twin {\n"
     "  a: string;\n"
     "}\n"
     "\n"
     "export interface BothTwins {\n"
     "  one: Twin;\n"
     "  two: OtherTwin;\n"
     "}\n"},
    {"types another file declares are imported from it",
     [] {
         // Adding Shape also declares Circle and Square here, so importing from this builder
         // brings in those names as well.
         TypeScript shapes;
         shapes.add<Shape>().add<Color>("Color");
         TypeScript drawings;
         // The name Circle is first given to an unrelated type. The real Circle is then needed
         // through Drawing and the import, and the two meanings of the name are refused. The
         // chained calls return no error themselves; it comes out of text().
         drawings.add<other::Twin>("Circle").import_from(shapes, "./shapes").add<Drawing>().add<Circle>();
         return drawings.text();
     },
     "error: two types are named 'Circle'"},
    {"imports first, then the declarations",
     [] {
         TypeScript shapes;
         shapes.add<Shape>().add<Color>("Color");
         TypeScript later;
         // Circle is already known through the import.
         later.import_from(shapes, "./shapes").add<Circle>();
         TypeScript drawings;
         // The imports come from later, yet the expected path is "./shapes": an imported type
         // keeps the file that declares it. Only the names used directly are listed, so Circle and
         // Square are absent. They are in alphabetical order, Color before Shape, although Drawing
         // needs Shape first.
         drawings.import_from(later, "./later").add<Drawing>().add<Holder>();
         return drawings.text();
     },
     "import type { Color, Shape } from \"./shapes\";\n"
     "\n"
     "export interface Drawing {\n"
     "  title: string;\n"
     "  shapes: Shape[];\n"
     "}\n"
     "\n"
     "export interface Sample {\n"
     "  id: string;\n"
     "  count: number;\n"
     "  tags: string[];\n"
     "  note?: string;\n"
     "  flag: boolean;\n"
     "}\n"
     "\n"
     "export interface Holder {\n"
     "  sample: Sample;\n"
     "  colors: Color[];\n"
     "  verdict?: \"pass\" | \"fail\" | \"other\" | string;\n"
     "  levels?: Record<string, number>;\n"
     "}\n"},
    {"imported types passed on as exports",
     [] {
         TypeScript shapes;
         shapes.add<Shape>().add<Color>("Color");
         TypeScript drawings;
         // Color is added after the import, so it is not declared a second time but joins the
         // import list. pass_on_imports repeats that list as a type export, for users of this
         // file.
         drawings.import_from(shapes, "./shapes").pass_on_imports().add<Drawing>().add<Color>("Color");
         return drawings.text();
     },
     "import type { Color, Shape } from \"./shapes\";\n"
     "export type { Color, Shape } from \"./shapes\";\n"
     "\n"
     "export interface Drawing {\n"
     "  title: string;\n"
     "  shapes: Shape[];\n"
     "}\n"},
    {"a word set added without a name is refused", [] { return TypeScript().add<Color>().text(); },
     "error: a type without a name of its own was added without one"},
    {"a name that is no identifier is refused", [] { return TypeScript().add<Circle>("Round shape").text(); },
     "error: the type name 'Round shape' is no identifier"},
};

TEST(TypeScriptDeclarations, FollowWhatTheCodecWrites) {
    for (const auto& c : kCases) {
        auto got = c.generate();
        // Errors are folded into the same string as declarations, so a case that should be refused
        // but succeeds fails here, and so does the reverse. The case name identifies the row.
        EXPECT_EQ(got ? *got : "error: " + got.error(), c.expected) << c.name;
    }
}

} // namespace
} // namespace typescript_test
} // namespace tavix::json
