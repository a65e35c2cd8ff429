/*
 * Runs the fixture records through the codec from three sources, a parsed JSON value, buffered
 * content and raw text, and compares each outcome as one string. A successful read is written back
 * as compact JSON and a failed one gives its error text, so one table can hold both kinds of case.
 * Value and content share tables, with an override where their messages differ. Text has tables of
 * its own because its errors carry a line and column. The last tests drive the reader and source
 * by hand, or check the writing side alone.
 */
#include "common/json/codec.hpp"
#include "common/json/tests/record_fixtures.hpp"

#include <gtest/gtest.h>

namespace tavix::json {
namespace {

using namespace fixtures;

enum class From { Value, Content, Text };

// Serves failure messages only; the return after the switch is reached just for a value that is no
// enumerator.
const char* from_name(From f) {
    switch (f) {
    case From::Value:
        return "value";
    case From::Content:
        return "content";
    case From::Text:
        return "text";
    }
    return "?";
}

// Reads `text` as T from the chosen source; "ok " + the written JSON, or the error text.
template <typename T> std::string read_as(From from, std::string_view text) {
    // Starts out holding a default T, so T must be default constructible; each branch below
    // replaces it.
    std::expected<T, Error> got;
    if (from == From::Text) {
        got = from_text<T>(text);
    } else {
        // A fault in the JSON itself gets its own prefix here, so a malformed table entry can't
        // pass for a codec error. Text skips this step because its syntax faults are part of what
        // is tested.
        auto value = parse(text);
        if (!value) return "parse: " + value.error().to_string();
        if (from == From::Value)
            got = from_json<T>(*value);
        else
            got = from_content<T>(Content::from_json(*value));
    }
    if (!got) return got.error().to_string();
    // Writing back sorts the keys, so the expected text has count before id whatever order the
    // input used.
    auto written = to_json(*got);
    if (!written) return "write: " + written.error();
    return "ok " + to_compact(*written);
}

struct Case {
    std::string_view input;
    std::string_view expected;              // for every source unless overridden
    // An empty view means "same as expected", so an override can't itself ask for an empty result.
    std::string_view content_expected = {}; // where buffered content differs
};

// T appears in no parameter and must be named at the call. The checks don't stop at a mismatch, so
// one run shows each failing case with its source and input.
template <typename T> void check_value_and_content(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(read_as<T>(From::Value, c.input), c.expected) << "value: " << c.input;
        auto content = c.content_expected.empty() ? c.expected : c.content_expected;
        EXPECT_EQ(read_as<T>(From::Content, c.input), content) << "content: " << c.input;
    }
}

// Defaults cover an absent member, not a null one: leaving out tags gives [], but "tags":null is a
// type error. The note may be null because it is optional. For count, 4294967295 is the largest
// value taken, 4294967296 is out of range, and 6.0 is refused as a floating point number although
// it is whole.
TEST(Records, StructFromValueAndContent) {
    // In the array form the reported length is the number of elements present. A sixth element is
    // an error, not an ignored extra as an unknown object key is, and the two sources word that
    // error differently.
    check_value_and_content<Sample>({
        {R"({"id":"a","count":3})", R"(ok {"count":3,"flag":false,"id":"a","tags":[]})"},
        {R"({"count":3,"id":"a","tags":["x"],"note":"n","flag":true,"extra":{"deep":[1]}})",
         R"(ok {"count":3,"flag":true,"id":"a","note":"n","tags":["x"]})"},
        {R"({"id":"a","count":3,"note":null})", R"(ok {"count":3,"flag":false,"id":"a","tags":[]})"},
        {R"({"count":3})", "missing field `id`"},
        {R"({})", "missing field `id`"},
        {R"({"id":"a","count":3,"tags":null})", "invalid type: null, expected a sequence"},
        {R"({"id":"a","count":3,"flag":null})", "invalid type: null, expected a boolean"},
        {R"({"id":5,"count":3})", "invalid type: integer `5`, expected a string"},
        {R"({"id":"a","count":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"id":"a","count":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"id":"a","count":6.0})", "invalid type: floating point `6.0`, expected u32"},
        {R"({"id":"a","count":4294967295})", R"(ok {"count":4294967295,"flag":false,"id":"a","tags":[]})"},
        {R"({"id":"a","count":1,"tags":["x",2]})", "invalid type: integer `2`, expected a string"},
        // Members are read in key order from a value, so "count" fails before "id".
        {R"({"id":1,"count":"x"})", "invalid type: string \"x\", expected u32"},
        {R"(null)", "invalid type: null, expected struct Sample"},
        {R"("s")", "invalid type: string \"s\", expected struct Sample"},
        {R"(true)", "invalid type: boolean `true`, expected struct Sample"},
        {R"(1.5)", "invalid type: floating point `1.5`, expected struct Sample"},
        // Array form.
        {R"(["a",3])", R"(ok {"count":3,"flag":false,"id":"a","tags":[]})"},
        {R"(["a",3,["t"],"n",true])", R"(ok {"count":3,"flag":true,"id":"a","note":"n","tags":["t"]})"},
        {R"(["a"])", "invalid length 1, expected struct Sample with 5 elements"},
        {R"([])", "invalid length 0, expected struct Sample with 5 elements"},
        {R"(["a",3,[],null,false,"x"])", "invalid length 6, expected fewer elements in array",
         "invalid length 6, expected 5 elements in sequence"},
    });
}

// The object form reads an absent limit as none, and writes it as null since no skip rule is set.
// In [7] the 7 goes to limit and nothing is left for name, hence length 1.
TEST(Records, OptionalWithoutDefaultNeedsItsElement) {
    // 18446744073709551615 is the largest u64 and must come back digit for digit; passing through
    // a double would round it.
    check_value_and_content<Strict>({
        {R"({"name":"n"})", R"(ok {"limit":null,"name":"n"})"},
        {R"([null,"n"])", R"(ok {"limit":null,"name":"n"})"},
        {R"([7])", "invalid length 1, expected struct Strict with 2 elements"},
        {R"([])", "invalid length 0, expected struct Strict with 2 elements"},
        {R"({"limit":18446744073709551615,"name":""})", R"(ok {"limit":18446744073709551615,"name":""})"},
        {R"({"limit":-5,"name":""})", "invalid value: integer `-5`, expected u64"},
    });
}

// A word may be given as a string or as a map with that word as its single key and a unit value.
// Null is a unit for both sources, but an empty map counts as one in buffered content only, so
// {"red":{}} has two expectations. The sample member uses its array form here.
TEST(Records, WordEnums) {
    check_value_and_content<Holder>({
        {R"({"sample":["a",1],"colors":["red",{"blue":null}]})",
         R"(ok {"colors":["red","blue"],"sample":{"count":1,"flag":false,"id":"a","tags":[]}})"},
        {R"({"sample":["a",1],"colors":["Red"]})", "unknown variant `Red`, expected one of `red`, `green`, `blue`"},
        {R"({"sample":["a",1],"colors":[{}]})", "invalid value: map, expected map with a single key"},
        {R"({"sample":["a",1],"colors":[{"red":null,"blue":null}]})",
         "invalid value: map, expected map with a single key"},
        {R"({"sample":["a",1],"colors":[{"red":1}]})", "invalid type: integer `1`, expected unit"},
        {R"({"sample":["a",1],"colors":[{"red":{}}]})", "invalid type: map, expected unit",
         R"(ok {"colors":["red"],"sample":{"count":1,"flag":false,"id":"a","tags":[]}})"},
        {R"({"sample":["a",1],"colors":[{"pink":null}]})",
         "unknown variant `pink`, expected one of `red`, `green`, `blue`"},
        {R"({"sample":["a",1],"colors":[3]})", "invalid type: integer `3`, expected string or map"},
        {R"({"sample":["a",1],"verdict":"weird"})",
         R"(ok {"colors":[],"sample":{"count":1,"flag":false,"id":"a","tags":[]},"verdict":"other"})"},
        {R"({"sample":["a",1],"levels":{"b":2,"a":255}})",
         R"(ok {"colors":[],"levels":{"a":255,"b":2},"sample":{"count":1,"flag":false,"id":"a","tags":[]}})"},
        {R"({"sample":["a",1],"levels":{"a":256}})", "invalid value: integer `256`, expected u8"},
        {R"({"sample":["a",1],"levels":null})", "invalid type: null, expected a map"},
        {R"({"sample":{"id":"a"}})", "missing field `count`"},
    });
}

// In the array form the first element is the tag and is not counted afterwards: ["square"] has
// length 0 and ["circle",1,2] has length 2. An empty array therefore lacks the tag, not a member.
// Unknown members such as junk are dropped. The tag 7 fails from both sources, as a wrong type in
// a value and as an index out of range in content.
TEST(Records, InternallyTaggedUnions) {
    check_value_and_content<Drawing>({
        {R"({"title":"t","shapes":[{"radius":1.5,"type":"circle"},{"type":"square","side":2,"junk":[]}]})",
         R"(ok {"shapes":[{"radius":1.5,"type":"circle"},{"side":2,"type":"square"}],"title":"t"})"},
        {R"({"title":"t","shapes":[["square",3,"l"]]})",
         R"(ok {"shapes":[{"label":"l","side":3,"type":"square"}],"title":"t"})"},
        {R"({"title":"t","shapes":[["square"]]})",
         "invalid length 0, expected struct variant Shape::Square with 2 elements"},
        {R"({"title":"t","shapes":[["circle"]]})",
         "invalid length 0, expected struct variant Shape::Circle with 1 element"},
        {R"({"title":"t","shapes":[["circle",1,2]]})", "invalid length 2, expected 1 element in sequence"},
        {R"({"title":"t","shapes":[[]]})", "missing field `type`"},
        {R"({"title":"t","shapes":[{"radius":1}]})", "missing field `type`"},
        {R"({"title":"t","shapes":[{"type":"hexagon"}]})", "unknown variant `hexagon`, expected `circle` or `square`"},
        {R"({"title":"t","shapes":[{"type":7}]})", "invalid type: integer `7`, expected variant identifier",
         "invalid value: integer `7`, expected variant index 0 <= i < 2"},
        {R"({"title":"t","shapes":[{"type":"circle"}]})", "missing field `radius`"},
        {R"({"title":"t","shapes":[{"type":"circle","radius":"big"}]})", "invalid type: string \"big\", expected f64"},
        {R"({"title":"t","shapes":["circle"]})",
         "invalid type: string \"circle\", expected internally tagged enum Shape"},
        {R"({"title":"t","shapes":[null]})", "invalid type: null, expected internally tagged enum Shape"},
    });
}

TEST(Records, BufferedContentNamesVariantsByIndexToo) {
    // Expects well-formed JSON, since the parse result is used without a check.
    auto shape = [](std::string_view text) {
        auto v = parse(text);
        return from_content<Shape>(Content::from_json(*v));
    };
    // Index 1 picks the second entry, square, which is also alternative 1 of the variant.
    EXPECT_EQ(shape(R"({"type":1,"side":4})").value().index(), 1u);
    // With two variants, 2 is the first index past the end.
    EXPECT_EQ(shape(R"({"type":2,"side":4})").error().to_string(),
              "invalid value: integer `2`, expected variant index 0 <= i < 2");
    // A negative number isn't treated as an index at all, so the message is about type, not range.
    EXPECT_EQ(shape(R"({"type":-1,"side":4})").error().to_string(),
              "invalid type: integer `-1`, expected variant identifier");
    // A JSON value names variants by word only.
    EXPECT_EQ(read_as<Shape>(From::Value, R"({"type":1,"side":4})"),
              "invalid type: integer `1`, expected variant identifier");
}

// The shape of the JSON picks the alternative of an untagged union: 7 fits the number and "x" the
// string. -1 is neither a string nor in range for u64, and the error then names the union instead
// of the reason each alternative failed. A flattened record finds radius among its own keys, skips
// unknown ones, and reports a missing radius as if it were a direct member.
TEST(Records, UntaggedUnionsAndFlattenedMembers) {
    for (auto from : {From::Value, From::Content}) {
        EXPECT_EQ(read_as<Id>(from, "7"), "ok 7") << from_name(from);
        EXPECT_EQ(read_as<Id>(from, R"("x")"), R"(ok "x")") << from_name(from);
        EXPECT_EQ(read_as<Id>(from, "-1"), "data did not match any variant of untagged enum Id") << from_name(from);
        EXPECT_EQ(read_as<Labelled>(from, R"({"radius":2.0,"label":"l","other":1})"),
                  R"(ok {"label":"l","radius":2.0})");
        EXPECT_EQ(read_as<Labelled>(from, R"({"label":"l"})"), "missing field `radius`");
        EXPECT_EQ(read_as<Labelled>(from, R"(["l",2.0])"), "invalid type: sequence, expected struct Labelled");
    }
}

// From text the members come in document order, a repeated key is seen, and every error
// names the place where the reading met it.
TEST(Records, FromTextWithPositions) {
    // One expectation is enough, as these cases are read from text only.
    struct TextCase {
        std::string_view input, expected;
    };
    // Type errors point at the last character taken: null fills columns 7 to 10 and fails at 10,
    // while the brace of {} at column 7 is refused before it is taken, giving 6. Syntax faults
    // such as a missing colon point at the character that doesn't fit. A missing field is known
    // only at the closing brace, so it is placed there.
    const TextCase sample_cases[] = {
        {R"({"id":"a","count":3})", R"(ok {"count":3,"flag":false,"id":"a","tags":[]})"},
        {R"( { "count" : 3 , "id" : "a" , "x" : [1, {"y": null}] } )",
         R"(ok {"count":3,"flag":false,"id":"a","tags":[]})"},
        {R"({"id":"a","count":3,"id":"b"})", "duplicate field `id` at line 1 column 24"},
        {R"({"id":null,"count":3,"id":"b"})", "invalid type: null, expected a string at line 1 column 10"},
        {R"({"count":3})", "missing field `id` at line 1 column 11"},
        {"{\"count\":3,\n\"x\":1\n}", "missing field `id` at line 3 column 1"},
        {R"({"id":5,"count":3})", "invalid type: integer `5`, expected a string at line 1 column 7"},
        {R"({"id":{},"count":3})", "invalid type: map, expected a string at line 1 column 6"},
        // Document order: "id" fails first here, unlike a JSON value.
        {R"({"id":1,"count":"x"})", "invalid type: integer `1`, expected a string at line 1 column 7"},
        {R"(["a"])", "invalid length 1, expected struct Sample with 5 elements at line 1 column 5"},
        {R"(["a",3,[],null,false,"x"])", "trailing characters at line 1 column 22"},
        {R"(["a",3,[],null,false,])", "trailing comma at line 1 column 22"},
        {R"({"id":"a","count":1} x)", "trailing characters at line 1 column 22"},
        {R"({"id":"a","count":1)", "EOF while parsing an object at line 1 column 19"},
        {R"({"id":"a","count":1,})", "trailing comma at line 1 column 21"},
        {R"({"id":"a" "count":1})", "expected `,` or `}` at line 1 column 11"},
        {R"({"id" "a"})", "expected `:` at line 1 column 7"},
        {R"({1:2})", "key must be a string at line 1 column 2"},
        {R"({"unknown":[1,}],"id":"a","count":1})", "expected value at line 1 column 15"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
    };
    for (const auto& c : sample_cases) EXPECT_EQ(read_as<Sample>(From::Text, c.input), c.expected) << c.input;

    // Colors are read straight from the text, so a wrong map form shows up as a syntax error, not
    // as the "single key" message of the other sources. With two keys the column is 39, the last
    // letter of the first null. An empty map fails at its closing brace, column 30.
    const TextCase holder_cases[] = {
        {R"({"sample":["a",1],"colors":["Red"]})",
         "unknown variant `Red`, expected one of `red`, `green`, `blue` at line 1 column 33"},
        {R"({"sample":["a",1],"colors":[{"blue":null}]})",
         R"(ok {"colors":["blue"],"sample":{"count":1,"flag":false,"id":"a","tags":[]}})"},
        {R"({"sample":["a",1],"colors":[{"red":1}]})", "invalid type: integer `1`, expected unit at line 1 column 36"},
        {R"({"sample":["a",1],"colors":[{"red":null,"blue":null}]})", "expected value at line 1 column 39"},
        {R"({"sample":["a",1],"colors":[{}]})", "expected value at line 1 column 30"},
        {R"({"sample":["a",1],"colors":[3]})", "expected value at line 1 column 29"},
        {R"({"sample":["a",1],"colors":[{1:null}]})", "key must be a string at line 1 column 30"},
    };
    for (const auto& c : holder_cases) EXPECT_EQ(read_as<Holder>(From::Text, c.input), c.expected) << c.input;

    // A shape is buffered first, so its tag may come after other members. What is found while
    // buffering is placed exactly: the second "type" key ends at column 34. What is found
    // afterwards gets the place the reader has reached: the repeated side is reported at column
    // 47, the bracket after the shape, though the key ends at 43.
    const TextCase drawing_cases[] = {
        {R"({"shapes":[{"type":"circle"}],"title":"t"})", "missing field `radius` at line 1 column 29"},
        {R"({"shapes":[{"type":"circle","type":"square"}],"title":"t"})", "duplicate field `type` at line 1 column 34"},
        {R"({"shapes":[{"type":"square","side":1,"side":2}],"title":"t"})",
         "duplicate field `side` at line 1 column 47"},
        {R"({"shapes":[{"type":5}],"title":"t"})",
         "invalid type: integer `5`, expected variant identifier at line 1 column 20"},
        {R"({"shapes":[["circle",1,2]],"title":"t"})",
         "invalid length 2, expected 1 element in sequence at line 1 column 26"},
        {R"({"shapes":[{"side":1,"type":"square"}],"title":"t"})",
         R"(ok {"shapes":[{"side":1,"type":"square"}],"title":"t"})"},
    };
    for (const auto& c : drawing_cases) EXPECT_EQ(read_as<Drawing>(From::Text, c.input), c.expected) << c.input;

    // At the top, a failure found after buffering has no later place to be given.
    EXPECT_EQ(read_as<Shape>(From::Text, R"({"type":"circle"})"), "missing field `radius`");
    EXPECT_EQ(read_as<Id>(From::Text, "-1"), "data did not match any variant of untagged enum Id");
}

// Reading from a reader takes one value and leaves the rest alone, so a caller that wants nothing
// to follow must ask for the end itself. The whole-text call refuses such input on its own.
TEST(Records, FromReaderLeavesWhatFollows) {
    TextReader reader(R"({"id":"a","count":2} trailing garbage)");
    auto first = from_reader<Sample>(reader);
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_EQ(first->count, 2u);
    // The value ends at column 20 and a space follows, so the first stray character is at 22.
    EXPECT_EQ(reader.end().error().to_string(), "trailing characters at line 1 column 22");
}

TEST(Records, TrackedTextNamesThePlaceOfAFailure) {
    // The path is checked apart from the error text, which never contains it.
    struct PathCase {
        std::string_view input, error, path;
    } cases[] = {
        {R"({"title":"t","shapes":[{"type":"circle","radius":1},{"type":"square","side":"x"}]})",
         "invalid type: string \"x\", expected u32 at line 1 column 81", "shapes[1]"},
        {R"({"title":"t","shapes":[{"type":"hex"}]})",
         "unknown variant `hex`, expected `circle` or `square` at line 1 column 36", "shapes[0].type"},
        // A syntax fault inside a buffered value is placed at the deepest member entered.
        {R"({"title":"t","shapes":[{"type":"circle","radius":1,"extra":{"a":[1,2,}]}}]})",
         "expected value at line 1 column 70", "shapes[0].extra.a[2]"},
        {R"({"title":7})", "invalid type: integer `7`, expected a string at line 1 column 10", "title"},
        {R"({"title":"t"})", "missing field `shapes` at line 1 column 13", "."},
    };
    for (const auto& c : cases) {
        TextReader reader(c.input);
        // Reader, source and path are made anew for each case, so no position or path carries
        // over.
        TextSource source(reader);
        Path failure;
        // Has to be set before the read, which fills the path when it fails. The path goes no
        // deeper than the reading had entered: a bad side inside a buffered shape gives shapes[1],
        // while a bad tag, met during buffering, gives shapes[0].type. A failure at the root is
        // shown as a single dot.
        source.track_path(&failure);
        Drawing out;
        auto r = Codec<Drawing>::read(source, out);
        // Leaves the test if a case reads without failing, because the lines below need an error
        // to look at.
        ASSERT_FALSE(r) << c.input;
        EXPECT_EQ(r.error().to_string(), c.error) << c.input;
        EXPECT_EQ(path_text(failure), c.path) << c.input;
    }
}

// Ordered text follows the order of the field entries, with the tag ahead of the members, unlike
// the sorted output of the other writer.
TEST(Records, TextInDeclarationOrder) {
    Drawing d{"t", {Square{2, "l"}, Circle{1.5}}};
    EXPECT_EQ(to_text_ordered(d).value(),
              R"({"title":"t","shapes":[{"type":"square","side":2,"label":"l"},{"type":"circle","radius":1.5}]})");
    // The empty note is left out by its skip rule. The empty tags are still written, since a
    // default for absent members matters to reading only.
    Sample s{"a", 3, {}, std::nullopt, false};
    EXPECT_EQ(to_text_ordered(s).value(), R"({"id":"a","count":3,"tags":[],"flag":false})");
    // The suffix in 7u is needed: a plain int would narrow to the unsigned alternative, and the
    // variant's converting constructor rejects that.
    EXPECT_EQ(to_text_ordered(std::vector<Id>{Id{7u}, Id{"x"}}).value(), R"([7,"x"])");
    // The byte FF never occurs in UTF-8, so the path can't become a JSON string and writing
    // returns an error.
    EXPECT_EQ(to_text_ordered(PathHolder{"/\xFF"}).error(), "path contains invalid UTF-8 characters");
}

// Two values JSON can't express are handled differently: a path that isn't UTF-8 makes the write
// fail, while infinity is written as null and the write succeeds. Reading a path from a number has
// its own wording, "path string".
TEST(Records, WritingPathsAndNonFiniteNumbers) {
    EXPECT_EQ(to_json(PathHolder{"/a/b"}).value(), Json({{"path", "/a/b"}}));
    EXPECT_EQ(to_json(PathHolder{"/a/\xFF"}).error(), "path contains invalid UTF-8 characters");
    EXPECT_EQ(read_as<PathHolder>(From::Value, R"({"path":1})"), "invalid type: integer `1`, expected path string");
    EXPECT_EQ(to_json(Circle{std::numeric_limits<double>::infinity()}).value(), Json({{"radius", nullptr}}));
}

} // namespace
} // namespace tavix::json
