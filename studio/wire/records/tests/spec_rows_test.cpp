/*
 * Covers spec rows, the trace entries inside them and blob references, in reading, writing and
 * equality. A spec row takes its trace entry type as a template parameter: by default an entry is
 * a file reference, while the loaded form holds the JSON document. The code basis is read as plain
 * text and parsed when the modelled paths are asked for, so bad text there does not fail the read.
 * Blob ids work the other way and are checked while reading. Paths that are not UTF-8 are refused
 * when written.
 */
#include "studio/wire/records/spec_rows.hpp"

#include "testing/records/record_table.hpp"

#include <gtest/gtest.h>

namespace tavix::studio::records {
namespace {

using namespace tavix::testing::records;

// component and main are the two required fields. Missing lists, maps and strings become empty
// ones and are written out, and a missing checkedSnapshot is written as null instead of being left
// out.
constexpr std::string_view kMinimalSpecRow =
    R"(ok {"checkedSnapshot":null,"codeBasis":"","component":"c","invariants":[],"main":"m",)"
    R"("observationTraces":{},"observations":[],"paths":[],"specSnapshot":""})";

TEST(SpecRows, Read) {
    // A default covers a missing field, not a null one: codeBasis, paths and observationTraces
    // refuse null, while checkedSnapshot takes it. The array order is component, main, paths,
    // codeBasis, observations, invariants, specSnapshot, checkedSnapshot, observationTraces, and
    // the array may stop after main. In the last row the parsed value reaches key a first and
    // rejects the 5, while text reaches b first and finds no file.
    check_table<SpecRow<>>({
        {R"({"component":"c","main":"m"})", kMinimalSpecRow},
        {R"(["c","m"])", kMinimalSpecRow},
        {R"({"component":"c","main":"m","source":{"x":1},"checkedSnapshot":null})", kMinimalSpecRow},
        {R"({"component":"c","main":"m","codeBasis":"not json"})",
         R"(ok {"checkedSnapshot":null,"codeBasis":"not json","component":"c","invariants":[],"main":"m",)"
         R"("observationTraces":{},"observations":[],"paths":[],"specSnapshot":""})"},
        {R"(["c","m",["m.tvx"],"[]",["o"],["i"],"s1","s2",{"o":["/t/o.json"]}])",
         R"(ok {"checkedSnapshot":"s2","codeBasis":"[]","component":"c","invariants":["i"],"main":"m",)"
         R"("observationTraces":{"o":{"file":"/t/o.json"}},"observations":["o"],"paths":["m.tvx"],)"
         R"("specSnapshot":"s1"})"},
        {R"(["c"])", "invalid length 1, expected struct SpecRow with 9 elements"},
        {R"([])", "invalid length 0, expected struct SpecRow with 9 elements"},
        {R"(["c","m",[],"",[],[],"",null,{},1])", "invalid length 10, expected fewer elements in array",
         "trailing characters"},
        {R"(true)", "invalid type: boolean `true`, expected struct SpecRow"},
        {R"({"main":"m"})", "missing field `component`"},
        {R"({"component":"c"})", "missing field `main`"},
        {R"({"component":"c","main":"m","codeBasis":null})", "invalid type: null, expected a string"},
        {R"({"component":"c","main":"m","paths":null})", "invalid type: null, expected a sequence"},
        {R"({"component":"c","main":"m","observationTraces":null})", "invalid type: null, expected a map"},
        {R"({"component":"c","main":"m","observationTraces":[]})", "invalid type: sequence, expected a map"},
        {R"({"component":"c","main":"m","observationTraces":{"o":{}}})", "missing field `file`"},
        {R"({"component":"c","main":"m","observationTraces":{"o":[]}})",
         "invalid length 0, expected struct TraceFileRef with 1 element"},
        {R"({"component":"c","main":"m","observationTraces":{"o":{"file":1}}})",
         "invalid type: integer `1`, expected path string"},
        {R"({"component":"c","main":"m","observationTraces":{"o":"/t.json"}})",
         R"(invalid type: string "/t.json", expected struct TraceFileRef)"},
        // Entries are read in key order from a value, in document order from text.
        {R"({"component":"c","main":"m","observationTraces":{"b":{},"a":5}})",
         "invalid type: integer `5`, expected struct TraceFileRef", "missing field `file`"},
    });
}

TEST(SpecRows, TraceEntryFormsAreEqual) {
    auto by_object =
        json::from_text<SpecRow<>>(R"({"component":"c","main":"m","observationTraces":{"o":{"file":"/t"}}})");
    auto by_array = json::from_text<SpecRow<>>(R"({"component":"c","main":"m","observationTraces":{"o":["/t"]}})");
    ASSERT_TRUE(by_object && by_array);
    EXPECT_EQ(by_object->observation_traces, by_array->observation_traces);
    check_table<TraceFileRef>({
        {R"(["/t.json"])", R"(ok {"file":"/t.json"})"},
        {R"({"file":""})", R"(ok {"file":""})"},
        {R"([])", "invalid length 0, expected struct TraceFileRef with 1 element"},
        {R"(["a","b"])", "invalid length 2, expected fewer elements in array", "trailing characters"},
        {R"("x")", R"(invalid type: string "x", expected struct TraceFileRef)"},
    });
}

// The code basis is a JSON list of pairs, each a path string followed by a string or null. The
// result is the first half of each pair, in order and with repeats, so the first case gives a, b,
// a. Text that does not parse, has something after the list or holds a badly shaped entry gives an
// empty result, which a caller cannot tell from that of a valid empty list.
TEST(SpecRows, ModelledPaths) {
    struct PathCase {
        std::string_view code_basis;
        std::vector<std::string> paths;
    };
    const PathCase cases[] = {
        {R"([["a",null],["b","x"],["a",null]])", {"a", "b", "a"}},
        {"  \n[[\"a\", null]]\t ", {"a"}},
        {R"([["",null]])", {""}},
        {"[]", {}},
        {"", {}},
        {"not json", {}},
        {R"([["a"]])", {}},
        {R"([["a",null,"x"]])", {}},
        {R"(["a"])", {}},
        {R"([["a",1]])", {}},
        {R"([[1,null]])", {}},
        {R"({"a":null})", {}},
        {R"([["a",null]] x)", {}},
        {R"([["a",null]],)", {}},
    };
    for (const auto& c : cases) {
        SpecRow<> row{.component = "c", .main = "m", .code_basis = std::string(c.code_basis)};
        // Streaming the input names the failing case, since all cases share this assertion.
        EXPECT_EQ(row.modelled_paths(), c.paths) << c.code_basis;
    }
}

// The loaded form holds each trace document in place of its reference.
TEST(SpecRows, LoadedTraces) {
    SpecRow<json::Json> loaded{.component = "c", .main = "m"};
    loaded.observation_traces["o"] = json::Json{{"states", json::Json::array()}};
    // The trace document has to come back as it went in, including its empty states list.
    expect_round_trip(loaded, "loaded spec row");
}

// Forty hex digits, the shorter of the two lengths accepted below.
constexpr std::string_view kBlob = "0123456789abcdef0123456789abcdef01234567";

TEST(TavixFiles, ReadChecksTheBlobId) {
    // Length and digits both count: 40 and 64 hex digits are accepted, while 39 digits or a g in
    // the last place are refused. Upper-case digits are kept as given. A blob that is not a string
    // gives a type error instead of the message about object ids.
    check_table<TavixFileRef>({
        {R"(["/repo","0123456789abcdef0123456789abcdef01234567"])",
         R"(ok {"blob":"0123456789abcdef0123456789abcdef01234567","repo":"/repo"})"},
        {R"({"repo":"/repo","blob":"0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef"})",
         R"(ok {"blob":"0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef","repo":"/repo"})"},
        {R"({"blob":"0123456789abcdef0123456789abcdef01234567"})", "missing field `repo`"},
        {R"({"repo":"/repo"})", "missing field `blob`"},
        {R"({"repo":1,"blob":"0123456789abcdef0123456789abcdef01234567"})",
         "invalid type: integer `1`, expected path string"},
        {R"({"repo":"/repo","blob":null})", "invalid type: null, expected a string"},
        // A blob id is handed to git: revision expressions and options are refused here.
        {R"({"repo":"/repo","blob":"HEAD:secrets.txt"})",
         R"(invalid value: string "HEAD:secrets.txt", expected a hex git object id)"},
        {R"({"repo":"/repo","blob":"--output=/tmp/x"})",
         R"(invalid value: string "--output=/tmp/x", expected a hex git object id)"},
        {R"({"repo":"/repo","blob":"0123456789abcdef0123456789abcdef0123456"})",
         R"(invalid value: string "0123456789abcdef0123456789abcdef0123456", expected a hex git object id)"},
        {R"({"repo":"/repo","blob":"0123456789abcdef0123456789abcdef0123456g"})",
         R"(invalid value: string "0123456789abcdef0123456789abcdef0123456g", expected a hex git object id)"},
        {R"({"repo":"/repo","blob":""})", R"(invalid value: string "", expected a hex git object id)"},
        {R"(["/repo"])", "invalid length 1, expected struct TavixFileRef with 2 elements"},
        {R"(["/repo","0123456789abcdef0123456789abcdef01234567",1])",
         "invalid length 3, expected fewer elements in array", "trailing characters"},
        {R"("x")", R"(invalid type: string "x", expected struct TavixFileRef)"},
    });
    check_table<std::optional<TavixFileRef>>({{"null", "ok null"}});
    EXPECT_TRUE(GitObjectId::parse(std::string(kBlob)));
    EXPECT_EQ(GitObjectId::parse("-x").error(), R"(not a hex git object id: "-x")");
}

// A path that is not UTF-8 cannot be written as JSON: the write fails and says why.
TEST(TavixFiles, NonUtf8PathsFailTheWrite) {
    // The byte 0xFF cannot occur anywhere in UTF-8.
    TavixFileRef file{.repo = "/repo/\xFF", .blob = GitObjectId::parse(std::string(kBlob)).value()};
    EXPECT_EQ(written(file), "write: path contains invalid UTF-8 characters");
    SpecRow<> row{.component = "c", .main = "m"};
    // The byte 0xC3 opens a two-byte sequence, and an opening parenthesis cannot continue it. One
    // bad path in the trace map fails the write of the whole row.
    row.observation_traces["o"] = TraceFileRef{"/t/\xC3("};
    EXPECT_EQ(written(row), "write: path contains invalid UTF-8 characters");
    // Replacing the bad entry is enough for the same row to be written.
    row.observation_traces["o"] = TraceFileRef{"/t/ok.json"};
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(json::to_json(row).value().at("observationTraces"), (json::Json{{"o", {{"file", "/t/ok.json"}}}}));
}

} // namespace
} // namespace tavix::studio::records
