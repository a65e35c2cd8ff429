/*
 * Pins the exact text that the verbosity codec and the trace statistics produce, so the wording of
 * an error or the form of a number cannot change unnoticed. Verbosity is read from text and from
 * an in-memory document, because one codec serves both. The statistics cases go from lengths to a
 * summary, to its text and back to an equal summary.
 */
#include "engine/trace/trace_statistics.hpp"
#include "engine/trace/verbosity.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavix::engine::trace {
namespace {

// Folds success and failure into one string so that one table can hold both; the failure is the
// bare message, without its position.
std::string read_verbosity(const std::string& text) {
    auto got = json::from_text<Verbosity>(text);
    return got ? "ok " + std::to_string(got->level()) : got.error().message;
}

TEST(Verbosity, ReadingCases) {
    // Two checks refuse integers: 256 and -1 do not fit the byte and fail in the conversion, while
    // 6 and 255 fit and fail the comparison with `kMax`.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"0", "ok 0"},
        {"3", "ok 3"},
        {" 5", "ok 5"},
        {"6", "invalid value: 6, expected one of: 0, 1, 2, 3, 4, 5"},
        {"255", "invalid value: 255, expected one of: 0, 1, 2, 3, 4, 5"},
        {"256", "invalid value: integer `256`, expected u8"},
        {"-1", "invalid value: integer `-1`, expected u8"},
        {"2.5", "invalid type: floating point `2.5`, expected u8"},
        {"\"3\"", "invalid type: string \"3\", expected u8"},
        {"null", "invalid type: null, expected u8"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(read_verbosity(input), expected) << input;
}

TEST(Verbosity, ErrorsArePlacedAfterTheNumber) {
    auto got = json::from_text<Verbosity>("  6");
    ASSERT_FALSE(got);
    // Two spaces and the digit make column 3: the codec refuses the level inside the number
    // callback, once the digit is consumed.
    EXPECT_EQ(got.error().to_string(), "invalid value: 6, expected one of: 0, 1, 2, 3, 4, 5 at line 1 column 3");
}

TEST(Verbosity, AsMemberAndArrayElement) {
    auto list = json::from_text<std::vector<Verbosity>>("[0,5,2]").value();
    EXPECT_EQ(list, (std::vector<Verbosity>{Verbosity(0), Verbosity(5), Verbosity(2)}));
    EXPECT_EQ(json::from_json<Verbosity>(json::to_json(Verbosity(4)).value()).value(), Verbosity(4));
    EXPECT_FALSE(json::from_json<Verbosity>(json::Json(7)));
    EXPECT_TRUE(Verbosity(3).ranks_diagnostics());
    EXPECT_FALSE(Verbosity(2).ranks_diagnostics());
}

TEST(TraceStatistics, Cases) {
    struct Case {
        std::vector<std::uint64_t> lengths;
        std::string text;
    };
    // In the wrapping case UINT64_MAX + 2 becomes 1, and 1 / 2 gives 0.5; the extremes still come
    // from the single lengths.
    const std::vector<Case> cases = {
        {{}, R"({"averageTraceLength":0.0,"maxTraceLength":0,"minTraceLength":0})"},
        {{2, 3}, R"({"averageTraceLength":2.5,"maxTraceLength":3,"minTraceLength":2})"},
        {{4, 4}, R"({"averageTraceLength":4.0,"maxTraceLength":4,"minTraceLength":4})"},
        {{1, 1, 2}, R"({"averageTraceLength":1.3333333333333333,"maxTraceLength":2,"minTraceLength":1})"},
        {{7}, R"({"averageTraceLength":7.0,"maxTraceLength":7,"minTraceLength":7})"},
        // The sum wraps, as every counter does.
        {{UINT64_MAX, 2}, R"({"averageTraceLength":0.5,"maxTraceLength":18446744073709551615,"minTraceLength":2})"},
    };
    for (const auto& c : cases) {
        const TraceStatistics stats = get_trace_statistics(c.lengths);
        EXPECT_EQ(trace_statistics_text(stats), c.text);
        EXPECT_EQ(json::from_text<TraceStatistics>(trace_statistics_text(stats)).value(), stats);
    }
}

TEST(TraceStatistics, AsAMemberOfAResult) {
    // The function writes a bare member, so the braces are added by hand.
    std::string out = "{";
    append_trace_statistics_member(out, get_trace_statistics(std::vector<std::uint64_t>{2, 3}), true);
    append_trace_statistics_member(out, {}, false);
    out += "}";
    EXPECT_EQ(out, R"({"traceStatistics":{"averageTraceLength":2.5,"maxTraceLength":3,"minTraceLength":2},)"
                   R"("traceStatistics":{"averageTraceLength":0.0,"maxTraceLength":0,"minTraceLength":0}})");
    // A non-finite average has no JSON form.
    EXPECT_EQ(trace_statistics_text({std::numeric_limits<double>::infinity(), 1, 1}),
              R"({"averageTraceLength":null,"maxTraceLength":1,"minTraceLength":1})");
}

} // namespace
} // namespace tavix::engine::trace
