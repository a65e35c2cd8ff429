// What the evaluator relies on besides the reading rules: lookups by the referring id,
// the id an entry refers to, copies that are independent but share their texts, and IR as
// a member of the engine's input records.
#include "common/thread/large_stack.hpp"
#include "engine/ir/document.hpp"
#include "engine/ir/record_codecs.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tavix::engine::ir {
namespace {

LookupTable table_from(std::string_view text) {
    json::TextReader reader(text, kStreamNestingLimit);
    auto t = read_lookup_table(reader);
    EXPECT_TRUE(t) << t.error().to_string();
    return t ? *t : LookupTable();
}

TEST(LookupTable, FoundUnderTheReferringIdAndGivesTheDefinitionsId) {
    const LookupTable t = table_from(
        R"({"9":{"kind":"var","id":4,"name":"x"},"12":{"id":11,"name":"p"},"13":{"kind":"import"},"14":{"kind":"var","id":4,"name":"x"}})");
    ASSERT_NE(t.find(9), nullptr);
    EXPECT_EQ(t.find(4), nullptr);
    EXPECT_EQ(t.find(9)->id(), 4u);
    EXPECT_EQ(t.find(12)->id(), 11u);
    // Several keys may hold copies of one declaration, recognised by its id.
    EXPECT_EQ(t.find(14)->id(), t.find(9)->id());
    // An import-like declaration has no id: asking is an internal error, not a crash.
    EXPECT_EQ(t.find(13)->try_id(), std::nullopt);
    try {
        (void)t.find(13)->id();
        ADD_FAILURE() << "no error";
    } catch (const IrInternalError& e) {
        EXPECT_STREQ(e.what(), "This import-like declaration doesn't have an id");
    }
    std::vector<IrId> keys;
    for (const auto& [key, entry] : t) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<IrId>{9, 12, 13, 14}));
}

TEST(LookupTable, CopiesAreIndependentAndShareTexts) {
    const std::string long_name(40, 'n');
    LookupTable t = table_from(R"({"2":{"kind":"def","id":1,"name":")" + long_name +
                               R"(","qualifier":"val","expr":{"kind":"str","id":3,"value":")" + long_name + R"("}}})");
    LookupTable copy = t;
    EXPECT_EQ(copy, t);
    const auto& original_def = *t.find(2)->definition()->as<OpDef>();
    const auto& copied_def = *copy.find(2)->definition()->as<OpDef>();
    EXPECT_NE(&original_def, &copied_def);
    EXPECT_EQ(original_def.name.data(), copied_def.name.data()); // one buffer
    copy.insert_or_assign(2, LookupDefinition(TavixLambdaParameter{5, Name("p")}));
    copy.insert_or_assign(7, LookupDefinition(TavixLambdaParameter{6, Name("q")}));
    EXPECT_EQ(t.size(), 1u);
    EXPECT_TRUE(t.find(2)->is_definition());
    EXPECT_TRUE(copy.find(2)->is_param());

    // Copies may be released on other threads.
    std::vector<LookupTable> copies(8, t);
    std::vector<std::thread> threads;
    for (auto& c : copies) threads.emplace_back([c = std::move(c)]() mutable { c = LookupTable(); });
    for (auto& th : threads) th.join();
    EXPECT_EQ(t.find(2)->definition()->as<OpDef>()->name.share_count(), 1u);
}

TEST(TavixEx, CopyOfALetIsASeparateTreeSharingItsTexts) {
    const std::string long_text(32, 's');
    const std::string text =
        R"({"kind":"let","id":9,"opdef":{"id":8,"name":"y","qualifier":"val","expr":{"kind":"str","id":7,"value":")" +
        long_text + R"("}},"expr":{"kind":"name","id":6,"name":"y"}})";
    json::TextReader reader(text);
    auto original = read_expression(reader);
    ASSERT_TRUE(original) << original.error().to_string();
    auto copy = std::make_unique<TavixEx>(*original);
    const auto& value = copy->as<TavixLet>()->opdef->expr.as<TavixStr>()->value;
    EXPECT_EQ(value.share_count(), 2u);
    EXPECT_NE(copy->as<TavixLet>()->opdef.get(), original->as<TavixLet>()->opdef.get());
    const Name kept = value;
    *original = TavixEx();
    EXPECT_EQ(kept.share_count(), 2u);
    EXPECT_EQ(
        debug_text(*copy),
        R"(TavixLet { id: 9, opdef: OpDef { id: 8, name: "y", qualifier: Val, expr: TavixStr { id: 7, value: ")" +
            long_text +
            R"(" }, imported_from: None, namespaces: None, depth: None }, expr: TavixName { id: 6, name: "y" } })");
}

// An input record that holds IR members, as the engine's standard-input records do.
struct Holder {
    TavixEx init;
    std::vector<TavixEx> invariants;
    LookupTable table;
};

} // namespace
} // namespace tavix::engine::ir

template <> struct tavix::json::Record<tavix::engine::ir::Holder> {
    using T = tavix::engine::ir::Holder;
    static constexpr std::string_view name = "Holder";
    static constexpr auto fields =
        entries(field<&T::init>("init"), field<&T::invariants>("invariants"), field<&T::table>("table"));
};

namespace tavix::engine::ir {
namespace {

std::string read_holder(std::string_view text) {
    json::TextReader reader(text, kStreamNestingLimit);
    auto got = json::from_reader<Holder>(reader);
    if (!got) return got.error().to_string();
    return "ok " + debug_text(got->init) + " " + std::to_string(got->invariants.size()) + " " +
           std::to_string(got->table.size());
}

TEST(IrMembers, ReadAsMembersOfInputRecords) {
    const std::string_view name = R"({"kind":"name","id":2,"name":"x"})";
    EXPECT_EQ(read_holder(std::string(R"({"init":)") + std::string(name) + R"(,"invariants":[)" + std::string(name) +
                          R"(],"table":{"2":{"id":1,"name":"x"}}})"),
              R"(ok TavixName { id: 2, name: "x" } 1 1)");
    // The positional form ends before the table: the element reader finds none left.
    EXPECT_EQ(read_holder(std::string("[") + std::string(name) + ",[]]"),
              "invalid length 2, expected struct Holder with 3 elements at line 1 column 38");
    // The kind of an expression in the record is a name; inside the table it may be an index.
    EXPECT_EQ(read_holder(R"({"init":{"kind":0,"id":2,"name":"x"},"invariants":[],"table":{}})"),
              "invalid type: integer `0`, expected variant identifier at line 1 column 17");
    EXPECT_EQ(read_holder(R"({"init":["name",2,"x"],"invariants":[{"kind":0}],"table":{}})"),
              "invalid type: integer `0`, expected variant identifier at line 1 column 46");
    EXPECT_EQ(
        read_holder(
            R"({"init":["name",2,"x"],"invariants":[],"table":{"5":{"kind":0,"id":4,"name":"f","qualifier":"def","expr":{"kind":2,"id":3,"value":1}}}})"),
        R"(ok TavixName { id: 2, name: "x" } 0 1)");
    // A failure inside a buffered entry is placed after the whole entry.
    EXPECT_EQ(read_holder(R"({"init":["name",2,"x"],"invariants":[],"table":{"5":{"name":"x"} }})"),
              "data did not match any variant of untagged enum LookupDefinition at line 1 column 66");
}

} // namespace
} // namespace tavix::engine::ir
