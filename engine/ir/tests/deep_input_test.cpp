// Nesting: the compiler's file keeps the budget of 128 levels; standard input and request
// bodies take IR nested 100 000 levels deep, read (and copied, printed, released) on a large
// stack, and one level more ends in a reading error, never in a stack overflow.
#include "common/thread/large_stack.hpp"
#include "engine/ir/document.hpp"
#include "engine/ir/record_codecs.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavix::engine::ir {
namespace {

using thread::on_large_stack;
using thread::run_on_large_stack;

// `levels` nested arrays and objects in all: lambdas (one object each) around an integer.
std::string nested_lambdas(std::size_t levels) {
    std::string out;
    for (std::size_t i = 1; i < levels; ++i)
        out += R"({"kind":"lambda","id":)" + std::to_string(i) + R"(,"params":[],"expr":)";
    out += R"({"kind":"int","id":0,"value":7})";
    out.append(levels - 1, '}');
    return out;
}

// Applications use two levels each (the object and its "args" array); the innermost
// application has no arguments.
std::string nested_apps(std::size_t apps) {
    std::string out;
    for (std::size_t i = 0; i < apps; ++i)
        out += R"({"kind":"app","id":)" + std::to_string(i) + R"(,"opcode":"f","args":[)";
    for (std::size_t i = 0; i < apps; ++i) out += "]}";
    return out;
}

std::size_t depth_of(const TavixEx& e) {
    std::size_t depth = 1;
    const TavixEx* at = &e;
    while (const auto* l = at->as<TavixLambda>()) {
        at = l->expr.get();
        ++depth;
    }
    return depth;
}

std::string document_with(const std::string& expr) {
    return R"({"modules":[{"name":"M","declarations":[{"kind":"def","id":1,"name":"f","qualifier":"val","expr":)" +
           expr + R"(}]}],"table":{},"main":"M"})";
}

TEST(DeepInput, CompilerOutputKeepsItsBudget) {
    // The definition is the fifth level (document, modules, module, declarations, itself);
    // 127 levels in all read, the 128th is refused.
    auto ok = read_compiler_output(document_with(nested_lambdas(122)));
    ASSERT_TRUE(ok) << ok.error().to_string();
    auto refused = read_compiler_output(document_with(nested_lambdas(123)));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error.message, "recursion limit exceeded");
    EXPECT_EQ(json::path_text(refused.error().path).substr(0, 31), "modules[0].declarations[0].expr");

    // An application takes two levels.
    EXPECT_TRUE(read_compiler_output(document_with(nested_apps(61))));
    EXPECT_EQ(read_compiler_output(document_with(nested_apps(62))).error().error.message, "recursion limit exceeded");
}

TEST(DeepInput, StreamReadersTakeDeepIr) {
    // 200 levels, far past the file's budget, on the calling thread.
    const std::string text = nested_apps(100);
    json::TextReader reader(text, kStreamNestingLimit);
    auto e = read_expression(reader);
    ASSERT_TRUE(e) << e.error().to_string();
    // The same in the file's budget is refused.
    json::TextReader strict(text);
    EXPECT_EQ(read_expression(strict).error().message, "recursion limit exceeded");
}

TEST(DeepInput, DeepestStreamInputReadsOnALargeStackAndOneMoreIsRefused) {
    const std::size_t limit = kStreamNestingLimit;
    auto outcome = on_large_stack([&] {
        std::string result;
        {
            // The deepest input the budget admits: read, copied, compared, printed, released.
            const std::string text = nested_lambdas(limit - 1);
            json::TextReader reader(text, kStreamNestingLimit);
            auto e = read_expression(reader);
            if (!e) return "deepest: " + e.error().to_string();
            TavixEx copy = *e;
            if (!(copy == *e)) return std::string("copy differs");
            result += "depth " + std::to_string(depth_of(copy));
            result += debug_text(copy).size() > limit ? " printed" : " short";
            // Inside a table entry and as a buffered member.
            const std::string table =
                R"({"5":{"kind":"def","id":9,"name":"f","qualifier":"val","expr":)" + nested_lambdas(limit - 3) + "}}";
            json::TextReader table_reader(table, kStreamNestingLimit);
            auto t = read_lookup_table(table_reader);
            if (!t) return "table: " + t.error().to_string();
            LookupTable table_copy = *t;
            result += table_copy == *t ? " table" : " table differs";
        }
        // One level more is a reading error.
        const std::string deeper = nested_lambdas(limit);
        json::TextReader reader(deeper, kStreamNestingLimit);
        auto refused = read_expression(reader);
        result += refused ? std::string(" accepted") : "; " + refused.error().message;
        return result;
    });
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, "depth 99999 printed table; recursion limit exceeded");
}

TEST(DeepInput, LargeStackHandsBackResultsAndExceptions) {
    auto value = on_large_stack([] { return 41 + 1; });
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, 42);
    EXPECT_THROW((void)run_on_large_stack([] { throw IrInternalError("boom"); }), IrInternalError);
}

} // namespace
} // namespace tavix::engine::ir
