// The usage report of a spending period and its rows.
#include "studio/wire/loops_wire/usage_report.hpp"

#include "testing/records/record_table.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tavix::studio::loops_wire {
namespace {

using namespace tavix::testing::records;

// Usage in its array form, for splicing into input rows. These strings are macros because a row is
// built from adjacent string literals, which the compiler joins; a named constant could not stand
// between two of them. The seven places are calls, input, output, cacheRead, cacheWrite, reasoning
// and costUsd, in that order.
#define ZERO_USAGE "[0,0,0,0,0,0,0]"
// The same zeros as they are written back, now as an object. Keys stand in byte order rather than
// in array order, and the cost prints as 0.0 because it is a double while the counts are integers.
#define ZERO_USAGE_OUT R"({"cacheRead":0,"cacheWrite":0,"calls":0,"costUsd":0.0,"input":0,"output":0,"reasoning":0})"
// Result of reading [1,2,3,4,5,6,0.5]. The seven values differ, so a reader that swapped two
// places would be caught: the first element must come out as calls and the fourth as cacheRead.
#define HALF_USAGE_OUT R"({"cacheRead":4,"cacheWrite":5,"calls":1,"costUsd":0.5,"input":2,"output":3,"reasoning":6})"

TEST(UsageRows, UsageBreakdown) {
    // A row is an input and its expected result: "ok " and the value written back, or else an
    // error message. A further string gives the result of reading straight from text where that
    // differs from reading a parsed value. The repeated key shows such a difference: the parsed
    // object has kept the last one, b, while the text reader meets both and refuses. An empty key
    // is accepted, and an unknown member such as share is dropped.
    check_table<UsageBreakdown>({
        {R"({"key":"anthropic/m","usage":[1,2,3,4,5,6,0.5]})",
         R"(ok {"key":"anthropic/m","usage":)" HALF_USAGE_OUT "}"},
        {R"(["anthropic/m",[1,2,3,4,5,6,0.5]])", R"(ok {"key":"anthropic/m","usage":)" HALF_USAGE_OUT "}"},
        {R"({"usage":[1,2,3,4,5,6,0.5],"key":"anthropic/m","share":0.3})",
         R"(ok {"key":"anthropic/m","usage":)" HALF_USAGE_OUT "}"},
        {R"({"key":"","usage":)" ZERO_USAGE "}", R"(ok {"key":"","usage":)" ZERO_USAGE_OUT "}"},
        {R"({"Key":"m","usage":)" ZERO_USAGE "}", "missing field `key`"},
        {R"({})", "missing field `key`"},
        {R"({"key":"m"})", "missing field `usage`"},
        {R"({"key":null,"usage":)" ZERO_USAGE "}", "invalid type: null, expected a string"},
        {R"({"key":"m","usage":null})", "invalid type: null, expected struct CallUsage"},
        {R"({"key":"m","usage":"free"})", R"(invalid type: string "free", expected struct CallUsage)"},
        {R"(["m"])", "invalid length 1, expected struct UsageBreakdown with 2 elements"},
        {R"(["m",)" ZERO_USAGE ",1]", "invalid length 3, expected fewer elements in array", "trailing characters"},
        {R"("m")", R"(invalid type: string "m", expected struct UsageBreakdown)"},
        {R"({"key":"a","key":"b","usage":)" ZERO_USAGE "}", R"(ok {"key":"b","usage":)" ZERO_USAGE_OUT "}",
         "duplicate field `key`"},
    });
}

// Both arguments must be string literals, since they are joined to the text around them. They are
// passed in member order, but end is printed first because of the byte order of the keys:
// RUN_OUT("20", "10") holds "end":10 and, further on, "start":20.
#define RUN_OUT(start, end)                                                                                            \
    R"(ok {"end":)" end R"(,"loop":"checker","model":"m","repo":"/p","run":"r1","scope":"cart","start":)" start        \
    R"(,"usage":)" ZERO_USAGE_OUT "}"

TEST(UsageRows, UsageRun) {
    // Array rows are read by place: run, loop, scope, repo, model, start, end, usage. A number
    // with a point or an exponent counts as floating point, so 1e12 is refused for start although
    // it is whole. By contrast -1 is an integer and fails by value, not by type. Strings may be
    // empty, but a null model is an error. When several members are missing, the message names the
    // first in declared order, here run.
    check_table<UsageRun>({
        {R"({"run":"r1","loop":"checker","scope":"cart","repo":"/p","model":"m","start":10,"end":20,"usage":)" ZERO_USAGE
         "}",
         RUN_OUT("10", "20")},
        {R"(["r1","checker","cart","/p","m",10,20,)" ZERO_USAGE "]", RUN_OUT("10", "20")},
        // Either order of start and end reads.
        {R"(["r1","checker","cart","/p","m",20,10,)" ZERO_USAGE "]", RUN_OUT("20", "10")},
        {R"(["r1","checker","cart","/p","m",18446744073709551615,0,)" ZERO_USAGE "]",
         RUN_OUT("18446744073709551615", "0")},
        {R"(["","","","","",0,0,)" ZERO_USAGE "]",
         R"(ok {"end":0,"loop":"","model":"","repo":"","run":"","scope":"","start":0,"usage":)" ZERO_USAGE_OUT "}"},
        {R"({"run":"r1","loop":"checker","scope":"cart","repo":"/p","model":null,"start":10,"end":20,"usage":)" ZERO_USAGE
         "}",
         "invalid type: null, expected a string"},
        {R"({"run":"r1","loop":"checker","scope":"cart","repo":"/p","model":"m","start":10,"usage":)" ZERO_USAGE "}",
         "missing field `end`"},
        {R"({"usage":)" ZERO_USAGE "}", "missing field `run`"},
        {R"(["r1","checker","cart","/p","m",-1,20,)" ZERO_USAGE "]", "invalid value: integer `-1`, expected u64"},
        {R"(["r1","checker","cart","/p","m",1.5,20,)" ZERO_USAGE "]",
         "invalid type: floating point `1.5`, expected u64"},
        {R"(["r1","checker","cart","/p","m",1e12,20,)" ZERO_USAGE "]",
         "invalid type: floating point `1000000000000.0`, expected u64"},
        {R"(["r1","checker","cart","/p","m","10",20,)" ZERO_USAGE "]", R"(invalid type: string "10", expected u64)"},
        {R"(["r1","checker","cart","/p","m",10,20])", "invalid length 7, expected struct UsageRun with 8 elements"},
        {R"(["r1","checker","cart","/p","m",10,20,)" ZERO_USAGE ",null]",
         "invalid length 9, expected fewer elements in array", "trailing characters"},
        {R"(7)", "invalid type: integer `7`, expected struct UsageRun"},
    });
}

// Only text can end an array early with a comma, or hold a second element past the last member.
TEST(UsageRows, ArrayFormsThatOnlyTextCanHold) {
    // The error points at the first character after the comma. The text up to the 2 and its comma
    // takes 25 columns, the usage array fills 26 to 40, the extra comma is 41, and the quote that
    // opens "x" is 42.
    auto trailing = json::from_text<UsageRun>(R"(["r","l","s","p","m",1,2,)" ZERO_USAGE R"(,"x"])");
    ASSERT_FALSE(trailing);
    EXPECT_EQ(trailing.error().to_string(), "trailing characters at line 1 column 42");
    // The space moves the bracket to column 43 while the comma stays at 41, which shows that a
    // trailing comma is reported at the closing bracket and not at the comma itself.
    auto comma = json::from_text<UsageRun>(R"(["r","l","s","p","m",1,2,)" ZERO_USAGE R"(, ])");
    ASSERT_FALSE(comma);
    EXPECT_EQ(comma.error().to_string(), "trailing comma at line 1 column 43");
    auto breakdown = json::from_text<UsageBreakdown>(R"(["m",)" ZERO_USAGE R"(,])");
    ASSERT_FALSE(breakdown);
    EXPECT_EQ(breakdown.error().message, "trailing comma");
}

TEST(UsageRows, Lists) {
    // Elements of one list may mix the array and the object form. One bad element fails the whole
    // list, so no partial result comes back, and a lone object is not taken as a list of one.
    check_table<std::vector<UsageBreakdown>>({
        {R"([])", R"(ok [])"},
        {R"([["a",)" ZERO_USAGE R"(],{"key":"b","usage":)" ZERO_USAGE "}]",
         R"(ok [{"key":"a","usage":)" ZERO_USAGE_OUT R"(},{"key":"b","usage":)" ZERO_USAGE_OUT "}]"},
        {R"([["a",)" ZERO_USAGE R"(],{"key":"b"}])", "missing field `usage`"},
        {R"({"key":"b","usage":)" ZERO_USAGE "}", "invalid type: map, expected a sequence"},
    });
}

// ---- the report ---------------------------------------------------------------------------

TEST(UsageReports, Params) {
    // The single member is optional, so an empty object, an empty array and an explicit null give
    // the same value. The parameters themselves may still not be null. A period given as a one-key
    // map is written back as the plain string.
    check_table<UsageReportParams>({
        {R"({})", R"(ok {})"},
        {R"({"period":null})", R"(ok {})"},
        {R"([])", R"(ok {})"},
        {R"([null])", R"(ok {})"},
        {R"(["week"])", R"(ok {"period":"week"})"},
        {R"({"period":"day","repo":"/p"})", R"(ok {"period":"day"})"},
        {R"({"period":{"month":null}})", R"(ok {"period":"month"})"},
        {R"([null,null])", "invalid length 2, expected fewer elements in array", "trailing characters"},
        {R"({"period":"Day"})", "unknown variant `Day`, expected one of `day`, `week`, `month`"},
        {R"({"period":7})", "invalid type: integer `7`, expected string or map", "expected value"},
        {R"("week")", R"(invalid type: string "week", expected struct UsageReportParams)"},
        {R"(null)", "invalid type: null, expected struct UsageReportParams"},
    });
    // An absent period leaves no key at all. An absent limit in UsageReport behaves differently
    // and is written as null.
    EXPECT_EQ(written(UsageReportParams{}), "{}");
    EXPECT_EQ(written(UsageReportParams{UsagePeriod::Week}), R"({"period":"week"})");
}

// The members that follow spentUsd, without the closing brace, so a row can put its own head in
// front. The total costs 0.5 while the rows give other figures for spentUsd: the reader does not
// compare the two.
#define REPORT_REST R"("total":[1,2,3,4,5,6,0.5],"unpricedCalls":0,"byModel":[],"byRepo":[],"byLoop":[],"runs":[])"
// The written report from period to the closing brace. It fixes the period as month, the spend as
// 3.0 and the start as 1000, so a row with other values has to spell out its result in full.
#define REPORT_REST_OUT                                                                                                \
    R"("period":"month","runs":[],"spentUsd":3.0,"start":1000,"total":)" HALF_USAGE_OUT R"(,"unpricedCalls":0})"
// The written report up to the place of limit, which sorts between end and period. A row supplies
// the limit itself between this macro and REPORT_REST_OUT.
#define REPORT_HEAD_OUT R"(ok {"byLoop":[],"byModel":[],"byRepo":[],"end":2000,)"

TEST(UsageReports, Report) {
    // Object rows may leave out limit, but the array form needs a null in the fourth of its 11
    // places. Errors carry no path: the limit without a period yields "missing field `period`"
    // even though the report has one. Where both start and byLoop are missing, start is named
    // because it comes first in declared order. A nested limit may itself be an array, and
    // [10,"month"] is long enough because its last member is optional.
    check_table<UsageReport>({
        {R"({"period":"month","start":1000,"end":2000,"spentUsd":3,)" REPORT_REST "}",
         REPORT_HEAD_OUT R"("limit":null,)" REPORT_REST_OUT},
        {R"({"period":"month","start":1000,"end":2000,"limit":null,"spentUsd":3,)" REPORT_REST "}",
         REPORT_HEAD_OUT R"("limit":null,)" REPORT_REST_OUT},
        {R"({"period":"month","start":1000,"end":2000,"limit":{"amountUsd":10,"period":"month","warnAtPercent":80},)"
         R"("spentUsd":3,)" REPORT_REST "}",
         REPORT_HEAD_OUT R"("limit":{"amountUsd":10.0,"period":"month","warnAtPercent":80},)" REPORT_REST_OUT},
        // Readers check kinds only: an invalid limit and a start after the end read unchanged.
        {R"({"period":"day","start":9,"end":1,"limit":[0,"day",100],"spentUsd":-2,)" REPORT_REST "}",
         R"(ok {"byLoop":[],"byModel":[],"byRepo":[],"end":1,"limit":{"amountUsd":0.0,"period":"day",)"
         R"("warnAtPercent":100},"period":"day","runs":[],"spentUsd":-2.0,"start":9,"total":)" HALF_USAGE_OUT
         R"(,"unpricedCalls":0})"},
        {R"({"period":"month","start":1000,"end":2000,"spentUsd":3,"currency":"USD",)" REPORT_REST "}",
         REPORT_HEAD_OUT R"("limit":null,)" REPORT_REST_OUT},
        {R"({"period":"month","start":1000,"end":2000,"spentUsd":3,"total":[1,2,3,4,5,6,0.5],"unpricedCalls":2,)"
         R"("byModel":[["m",)" ZERO_USAGE R"(]],"byRepo":[{"key":"/p","usage":)" ZERO_USAGE R"(}],"byLoop":[],)"
         R"("runs":[["r","l","repo","/p","m",1000,1500,)" ZERO_USAGE "]]}",
         R"(ok {"byLoop":[],"byModel":[{"key":"m","usage":)" ZERO_USAGE_OUT
         R"(}],"byRepo":[{"key":"/p","usage":)" ZERO_USAGE_OUT
         R"(}],"end":2000,"limit":null,"period":"month","runs":[{"end":1500,"loop":"l","model":"m",)"
         R"("repo":"/p","run":"r","scope":"repo","start":1000,"usage":)" ZERO_USAGE_OUT
         R"(}],"spentUsd":3.0,"start":1000,"total":)" HALF_USAGE_OUT R"(,"unpricedCalls":2})"},
        {R"({"period":"month","start":1000,"end":2000,"spentUsd":3,"total":[1,2,3,4,5,6,0.5],"unpricedCalls":0,)"
         R"("byModel":[],"byRepo":[],"byLoop":[]})",
         "missing field `runs`"},
        {R"({"period":"month","end":2000,"spentUsd":3,"total":[1,2,3,4,5,6,0.5],"unpricedCalls":0,)"
         R"("byModel":[],"byRepo":[],"runs":[]})",
         "missing field `start`"},
        {R"({})", "missing field `period`"},
        {R"({"period":"month","start":1000,"end":2000,"limit":{"amountUsd":10},"spentUsd":3,)" REPORT_REST "}",
         "missing field `period`"},
        {R"({"period":"month","start":1000,"end":2000,"limit":"none","spentUsd":3,)" REPORT_REST "}",
         R"(invalid type: string "none", expected struct UsageLimit)"},
        {R"({"period":"month","start":-1,"end":2000,"spentUsd":3,)" REPORT_REST "}",
         "invalid value: integer `-1`, expected u64"},
        {R"({"period":"month","start":1.5,"end":2000,"spentUsd":3,)" REPORT_REST "}",
         "invalid type: floating point `1.5`, expected u64"},
        {R"({"period":"month","start":1000,"end":2000,"spentUsd":null,)" REPORT_REST "}",
         "invalid type: null, expected f64"},
        {R"({"period":"month","start":1000,"end":2000,"spentUsd":"3",)" REPORT_REST "}",
         R"(invalid type: string "3", expected f64)"},
        {R"({"period":"month","start":1000,"end":2000,"spentUsd":3,"total":[1,2,3,4,5,6,0.5],"unpricedCalls":-1,)"
         R"("byModel":[],"byRepo":[],"byLoop":[],"runs":[]})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"period":"month","start":1000,"end":2000,"spentUsd":3,"total":[1,2,3,4,5,6,0.5],"unpricedCalls":0,)"
         R"("byModel":{},"byRepo":[],"byLoop":[],"runs":[]})",
         "invalid type: map, expected a sequence"},
        {R"({"period":"month","start":1000,"end":2000,"spentUsd":3,"total":[1,2,3,4,5,6,0.5],"unpricedCalls":0,)"
         R"("byModel":[],"byRepo":[],"byLoop":[],"runs":[["r","l","s","/p","m",1,2,)" ZERO_USAGE R"(],["r2"]]})",
         "invalid length 1, expected struct UsageRun with 8 elements"},
        {R"(["month",1000,2000,null,3,[1,2,3,4,5,6,0.5],0,[],[],[],[]])",
         REPORT_HEAD_OUT R"("limit":null,)" REPORT_REST_OUT},
        {R"(["month",1000,2000,[10,"month"],3,[1,2,3,4,5,6,0.5],0,[],[],[],[]])",
         REPORT_HEAD_OUT R"("limit":{"amountUsd":10.0,"period":"month"},)" REPORT_REST_OUT},
        {R"(["month",1000,2000,null,3,[1,2,3,4,5,6,0.5],0,[],[],[]])",
         "invalid length 10, expected struct UsageReport with 11 elements"},
        {R"(["month",1000,2000])", "invalid length 3, expected struct UsageReport with 11 elements"},
        {R"(["month",1000,2000,null,3,[1,2,3,4,5,6,0.5],0,[],[],[],[],[]])",
         "invalid length 12, expected fewer elements in array", "trailing characters"},
        {R"("report")", R"(invalid type: string "report", expected struct UsageReport)"},
        {R"({"period":"day","period":"month","start":1000,"end":2000,"spentUsd":3,)" REPORT_REST "}",
         REPORT_HEAD_OUT R"("limit":null,)" REPORT_REST_OUT, "duplicate field `period`"},
    });
}

TEST(UsageReports, WrittenReport) {
    // Members not named here keep their defaults: no limit, zero usage and empty lists. The
    // expected text shows that these are written too, none of them left out.
    UsageReport report{.period = UsagePeriod::Week, .start = 1, .end = 2, .spent_usd = 0.25};
    EXPECT_EQ(written(report),
              R"({"byLoop":[],"byModel":[],"byRepo":[],"end":2,"limit":null,"period":"week","runs":[],)"
              R"("spentUsd":0.25,"start":1,"total":)" ZERO_USAGE_OUT R"(,"unpricedCalls":0})");
    expect_round_trip(report, "empty report");

    report.limit = UsageLimit{.amount_usd = 10, .period = UsagePeriod::Week, .warn_at_percent = 50};
    report.by_model = {{"m", CallUsage{1, 2, 3, 4, 5, 6, 0.5}}};
    // The largest 64-bit count must survive the round trip exactly. Passing through a double would
    // round it up to 18446744073709551616, which no longer fits the type.
    report.runs = {UsageRun{"r", "l", "repo", "/p", "m", 1, std::numeric_limits<std::uint64_t>::max(), {}}};
    expect_round_trip(report, "report with rows");

    // A spend that is not a number is written as null, and no reader takes it back.
    report.spent_usd = std::numeric_limits<double>::quiet_NaN();
    // Writing does not fail on the NaN, so the loss shows up when the value is read. JSON has no
    // notation for NaN.
    auto value = json::to_json(report);
    ASSERT_TRUE(value);
    EXPECT_TRUE((*value)["spentUsd"].is_null());
    // The reader refuses the null instead of turning it into zero. The parsed value and its
    // compact text give the same message.
    EXPECT_EQ(json::from_json<UsageReport>(*value).error().message, "invalid type: null, expected f64");
    EXPECT_EQ(json::from_text<UsageReport>(json::to_compact(*value)).error().message,
              "invalid type: null, expected f64");
}

// The command line reads the report from the model server program's output.
TEST(UsageReports, FromText) {
    const std::string text = R"({"period":"month","start":1000,"end":2000,"spentUsd":3,)" REPORT_REST "}";
    // JSON white space is allowed on both sides of the document, so a final line break in the
    // output does no harm.
    auto spaced = json::from_text<UsageReport>(" \n" + text + " \t\r\n");
    ASSERT_TRUE(spaced) << spaced.error().to_string();
    EXPECT_EQ(spaced->spent_usd, 3.0);
    EXPECT_FALSE(spaced->limit);

    auto trailing = json::from_text<UsageReport>(text + "\nx");
    ASSERT_FALSE(trailing);
    EXPECT_EQ(trailing.error().to_string(), "trailing characters at line 2 column 1");

    // Thirty characters end exactly after "start":1000. The number is complete, so the reader
    // fails while looking for a comma or a closing brace, and the message speaks of an object.
    auto cut = json::from_text<UsageReport>(text.substr(0, 30));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().to_string(), "EOF while parsing an object at line 1 column 30");

    // With no character read the column is 0, and the message speaks of a value because no object
    // was opened. Empty output is thus told apart from output that was cut off.
    auto empty = json::from_text<UsageReport>("");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().to_string(), "EOF while parsing a value at line 1 column 0");
}

} // namespace
} // namespace tavix::studio::loops_wire
