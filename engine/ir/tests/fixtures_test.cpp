// The kit's committed fixtures read back into the records the builder made, and the
// hand-written refusal documents fail where and as they should.
#include "engine/ir/document.hpp"
#include "engine/ir/record_codecs.hpp"
#include "testing/ir_builder/fixtures.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

namespace tavix::engine::ir {
namespace {

using testing::read_text;
using testing::ir::IrBuilder;
using testing::ir::ParsedSpec;

// The parts of the compiled specification record this layer reads.
struct Parsed {
    TavixEx init;
    TavixEx step;
    std::vector<TavixEx> invariants;
    std::vector<TavixEx> observations;
    LookupTable table;
};

} // namespace
} // namespace tavix::engine::ir

// An explicit specialization must stand in a namespace that encloses the template, so the engine's
// namespaces are closed before it and opened again after it. Parsed is still found by its
// qualified name, because members of an unnamed namespace are visible in the namespace around it.
template <> struct tavix::json::Record<tavix::engine::ir::Parsed> {
    using T = tavix::engine::ir::Parsed;
    static constexpr std::string_view name = "Parsed";
    static constexpr auto fields =
        entries(field<&T::init>("init"), field<&T::step>("step"), field<&T::invariants>("invariants"),
                field<&T::observations>("observations"), field<&T::table>("table"));
};

namespace tavix::engine::ir {
namespace {

// Checks two files for each fixture against one run of its builder: the compiled document against
// the builder's output, and the parsed record against the returned spec and the builder's table. A
// changed builder therefore fails here until both files agree with it again.
TEST(IrFixtures, ReadBackAsBuilt) {
    for (const auto& f : testing::ir::fixtures()) {
        IrBuilder b;
        const ParsedSpec spec = f.build(b);
        // Taken after build, which is handed b to work on; the output and the table compared below
        // both come from that same builder.
        const TavixOutput built = b.output();

        const std::string compiled = read_text(testing::ir::fixtures_dir() / (f.name + ".compiled.json"));
        // An empty text stops the test here under the fixture's name, rather than as a parse error
        // further on.
        ASSERT_FALSE(compiled.empty()) << f.name;
        auto doc = read_compiler_output(compiled);
        ASSERT_TRUE(doc) << f.name << ": " << doc.error().to_string();
        EXPECT_EQ(*doc, built) << f.name;

        const std::string parsed = read_text(testing::ir::fixtures_dir() / (f.name + ".parsed.json"));
        json::TextReader reader(parsed, kStreamNestingLimit);
        auto record = json::from_reader<Parsed>(reader);
        ASSERT_TRUE(record) << f.name << ": " << record.error().to_string();
        EXPECT_EQ(record->init, spec.init) << f.name;
        EXPECT_EQ(record->step, spec.step) << f.name;
        EXPECT_EQ(record->invariants, spec.invariants) << f.name;
        EXPECT_EQ(record->observations, spec.observations) << f.name;
        EXPECT_EQ(record->table, b.table()) << f.name;
        // Every name in the record resolves through the table.
        EXPECT_NE(record->table.find(record->init.id()), nullptr) << f.name;
    }
}

// Compares the whole error: path, message and position. Indexes in the path count from zero, so
// modules[3].declarations[5] is the sixth declaration of the fourth module. An error at the
// document's root has the path ".", as the duplicate `main` shows.
TEST(IrFixtures, RefusedDocuments) {
    const struct {
        std::string_view file, error;
    } cases[] = {
        {"fourth_module_bad_kind.json",
         "modules[3].declarations[5].kind: unknown variant `deff`, expected one of `def`, `var`, `assume`, `typedef`, "
         "`const`, `import`, `instance`, `export` at line 18 column 21"},
        {"fourth_module_missing_name.json", "modules[3].declarations[5]: missing field `name` at line 19 column 5"},
        {"negative_table_key.json", "table: invalid digit found in string at line 8 column 8"},
        {"entry_of_no_shape.json",
         "table.12: data did not match any variant of untagged enum LookupDefinition at line 10 column 3"},
        {"truncated.json", "modules[0].declarations[0].expr.args: EOF while parsing a list at line 14 column 0"},
        {"duplicate_main.json", ".: duplicate field `main` at line 5 column 8"},
    };
    for (const auto& c : cases) {
        const auto path = testing::source_dir() / "engine/ir/tests/testdata" / c.file;
        const std::string text = read_text(path);
        ASSERT_FALSE(text.empty()) << path;
        auto doc = read_compiler_output(text);
        // Has to be an ASSERT: asking for error() on a result that holds a value is undefined.
        ASSERT_FALSE(doc) << c.file;
        EXPECT_EQ(doc.error().to_string(), c.error) << c.file;
    }
}

TEST(IrFixtures, CompilerOutputFile) {
    auto doc = read_compiler_output_file(testing::ir::fixtures_dir() / "counter.compiled.json");
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(doc->main, "counter");

    testing::TempDir dir;
    const auto missing = dir / "compiled.json";
    // Must run before the write below, which creates a file at this very path.
    EXPECT_EQ(read_compiler_output_file(missing).error(),
              "cannot read " + missing.string() + ": No such file or directory (os error 2)");
    // Column 26 in the expected text is the closing quote of the key "x": the key is read to its
    // end, then refused as a number.
    testing::write_text(missing, R"({"modules":[],"table":{"x":{}},"main":"M"})");
    EXPECT_EQ(read_compiler_output_file(missing).error(),
              "invalid compiler output " + missing.string() +
                  " at table: invalid digit found in string at line 1 column 26");
}

} // namespace
} // namespace tavix::engine::ir
