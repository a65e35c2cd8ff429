// Call usage, spending periods, usage limits and the two refusals at a limit.
#include "studio/wire/loops_wire/limits.hpp"
#include "studio/wire/loops_wire/step.hpp"
#include "studio/wire/loops_wire/usage.hpp"

#include "testing/records/record_table.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavix::studio::loops_wire {
namespace {

using namespace tavix::testing::records;
using json::Json;

// The order matches the result strings of a row: from a parsed value, from text, from buffered
// content. The list has static storage, so the tables below can share it.
constexpr auto kAllSources = {Source::Value, Source::Text, Source::Content};

// Written form of the usage [3,1200,340,800,0,55,0.0125]. It has no "ok " in front, so the rows
// that use it add that themselves.
#define USAGE_1200                                                                                                     \
    R"({"cacheRead":800,"cacheWrite":0,"calls":3,"costUsd":0.0125,"input":1200,"output":340,"reasoning":55})"

TEST(Usage, CallUsage) {
    // Counts must be plain unsigned integers: 1.0 and 1e3 are refused. 18446744073709551615 is the
    // largest that reads; one more is parsed as floating point, which is why its message shows
    // 1.8446744073709552e19. The cost accepts an integer, so 2 becomes 2.0, and it may be
    // negative. Eight elements give three different messages, one for each source. Member names
    // are case-sensitive: CacheRead is dropped as unknown, and then cacheRead is missing.
    check_table<CallUsage, WithContent>(
        {
            {R"({"reasoning":55,"costUsd":0.0125,"calls":3,"input":1200,"output":340,"cacheRead":800,"cacheWrite":0})",
             "ok " USAGE_1200},
            {R"([3,1200,340,800,0,55,0.0125])", "ok " USAGE_1200},
            {R"({"calls":3,"input":1200,"output":340,"cacheRead":800,"cacheWrite":0,"reasoning":55,"costUsd":0.0125,)"
             R"("note":{"x":[1]}})",
             "ok " USAGE_1200},
            {R"([0,0,0,0,0,0,0])",
             R"(ok {"cacheRead":0,"cacheWrite":0,"calls":0,"costUsd":0.0,"input":0,"output":0,"reasoning":0})"},
            {R"([0,0,0,0,0,0,2])",
             R"(ok {"cacheRead":0,"cacheWrite":0,"calls":0,"costUsd":2.0,"input":0,"output":0,"reasoning":0})"},
            {R"([0,0,0,0,0,0,-0.5])",
             R"(ok {"cacheRead":0,"cacheWrite":0,"calls":0,"costUsd":-0.5,"input":0,"output":0,"reasoning":0})"},
            {R"([18446744073709551615,0,0,0,0,0,0])",
             R"(ok {"cacheRead":0,"cacheWrite":0,"calls":18446744073709551615,"costUsd":0.0,"input":0,"output":0,)"
             R"("reasoning":0})"},
            {R"([-1,0,0,0,0,0,0])", "invalid value: integer `-1`, expected u64"},
            {R"([1.0,0,0,0,0,0,0])", "invalid type: floating point `1.0`, expected u64"},
            {R"([1e3,0,0,0,0,0,0])", "invalid type: floating point `1000.0`, expected u64"},
            {R"([18446744073709551616,0,0,0,0,0,0])",
             "invalid type: floating point `1.8446744073709552e19`, expected u64"},
            {R"(["3",0,0,0,0,0,0])", R"(invalid type: string "3", expected u64)"},
            {R"([null,0,0,0,0,0,0])", "invalid type: null, expected u64"},
            {R"([0,0,0,0,0,0,null])", "invalid type: null, expected f64"},
            {R"([0,0,0,0,0,0,"0.1"])", R"(invalid type: string "0.1", expected f64)"},
            {R"({"calls":1,"input":2,"output":3,"cacheRead":4,"cacheWrite":5})", "missing field `reasoning`"},
            {R"({"calls":1,"input":2,"output":3,"CacheRead":4,"cacheWrite":5,"reasoning":6,"costUsd":7})",
             "missing field `cacheRead`"},
            {R"({})", "missing field `calls`"},
            {R"([1,2,3,4,5,6])", "invalid length 6, expected struct CallUsage with 7 elements"},
            {R"([])", "invalid length 0, expected struct CallUsage with 7 elements"},
            {R"([1,2,3,4,5,6,7,8])", "invalid length 8, expected fewer elements in array", "trailing characters",
             "invalid length 8, expected 7 elements in sequence"},
            {R"(null)", "invalid type: null, expected struct CallUsage"},
            {R"("usage")", R"(invalid type: string "usage", expected struct CallUsage)"},
            {R"({"calls":1,"calls":3,"input":1200,"output":340,"cacheRead":800,"cacheWrite":0,"reasoning":55,)"
             R"("costUsd":0.0125})",
             "ok " USAGE_1200, "duplicate field `calls`"},
        },
        kAllSources);
}

TEST(Usage, CallUsageKeysPrintInByteOrder) {
    // The values are given in member order, calls first, but the text starts with cacheRead. In
    // byte order "cac" sorts before "cal", and R before W.
    EXPECT_EQ(written(CallUsage{1, 2, 3, 4, 5, 6, 0.5}),
              R"({"cacheRead":4,"cacheWrite":5,"calls":1,"costUsd":0.5,"input":2,"output":3,"reasoning":6})");
}

TEST(Usage, UsageAddsMemberByMember) {
    // The two usages have zeros in different places, so a sum that skipped a member or added it to
    // the wrong one would show. For example, cache_read is 0 + 50 and cache_write is 50 + 0.
    CallUsage first{
        .calls = 1, .input = 100, .output = 10, .cache_read = 0, .cache_write = 50, .reasoning = 0, .cost_usd = 0.01};
    CallUsage second{
        .calls = 1, .input = 20, .output = 5, .cache_read = 50, .cache_write = 0, .reasoning = 7, .cost_usd = 0.002};
    CallUsage run{};
    run += first;
    run += second;
    EXPECT_EQ(run.calls, 2u);
    EXPECT_EQ(run.input, 120u);
    EXPECT_EQ(run.output, 15u);
    EXPECT_EQ(run.cache_read, 50u);
    EXPECT_EQ(run.cache_write, 50u);
    EXPECT_EQ(run.reasoning, 7u);
    // The decimal costs have no exact binary form, so the sum is compared with a tolerance of a
    // few units in the last place.
    EXPECT_DOUBLE_EQ(run.cost_usd, 0.012);
    // This comparison can be exact. Adding first to a zero total leaves 0.01 unchanged, so both
    // sides carry out the same addition of 0.01 and 0.002.
    EXPECT_EQ(first + second, run);
}

// A total that would pass the largest count stays there instead of wrapping to a small one.
TEST(Usage, CountsStopAtTheLargestValue) {
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    // Plain unsigned addition would turn max - 1 plus 3 into 1. The stop applies to one member at
    // a time: calls stays at max while input still adds up to 10.
    CallUsage total{.calls = max - 1, .input = 5};
    total += CallUsage{.calls = 3, .input = 5};
    EXPECT_EQ(total.calls, max);
    EXPECT_EQ(total.input, 10u);
}

TEST(Usage, UsagePeriod) {
    // A period is a string or a map with one key whose value is null. Names match whole and by
    // case, so weekly and Day are unknown. Buffered content is more lenient in one place: it takes
    // {"month":{}} as month, which the other two sources refuse. The standing tables below rely on
    // that.
    check_table<UsagePeriod, WithContent>(
        {
            {R"("day")", R"(ok "day")"},
            {R"("week")", R"(ok "week")"},
            {R"("month")", R"(ok "month")"},
            {R"("Day")", "unknown variant `Day`, expected one of `day`, `week`, `month`"},
            {R"("WEEK")", "unknown variant `WEEK`, expected one of `day`, `week`, `month`"},
            {R"("year")", "unknown variant `year`, expected one of `day`, `week`, `month`"},
            {R"({"month":null})", R"(ok "month")"},
            {R"({"week":null})", R"(ok "week")"},
            {R"({"weekly":null})", "unknown variant `weekly`, expected one of `day`, `week`, `month`"},
            {R"({"month":{}})", "invalid type: map, expected unit", "invalid type: map, expected unit",
             R"(ok "month")"},
            {R"({"month":1})", "invalid type: integer `1`, expected unit"},
            {R"({})", "invalid value: map, expected map with a single key", "expected value"},
            {R"({"day":null,"week":null})", "invalid value: map, expected map with a single key", "expected value"},
            {R"(1)", "invalid type: integer `1`, expected string or map", "expected value"},
            {R"(null)", "invalid type: null, expected string or map", "expected value"},
        },
        kAllSources);
}

TEST(Usage, PeriodDebugForms) {
    // The debug form uses the capitalised names of the enumerators, not the lower-case words of
    // the wire. The debug form of a standing contains the same names.
    EXPECT_EQ(debug_text(UsagePeriod::Day), "Day");
    EXPECT_EQ(debug_text(UsagePeriod::Week), "Week");
    EXPECT_EQ(debug_text(UsagePeriod::Month), "Month");
}

// ---- limits -----------------------------------------------------------------------------

TEST(UsageLimits, UsageLimit) {
    // Reading checks kinds and ranges, not sense. A share of 255 fits in 8 bits and reads, 300
    // does not fit and fails. A null or absent share is the same value and is written without its
    // key. The array form may stop after the period because the share is optional, yet the message
    // for a shorter array still asks for 3 elements.
    check_table<UsageLimit>({
        {R"({"amountUsd":25,"period":"week"})", R"(ok {"amountUsd":25.0,"period":"week"})"},
        {R"({"amountUsd":25,"period":"week","warnAtPercent":null})", R"(ok {"amountUsd":25.0,"period":"week"})"},
        {R"({"amountUsd":2.5,"period":{"day":null},"warnAtPercent":80,"note":"x"})",
         R"(ok {"amountUsd":2.5,"period":"day","warnAtPercent":80})"},
        {R"({"amountUsd":10,"period":"month","warnAtPercent":255})",
         R"(ok {"amountUsd":10.0,"period":"month","warnAtPercent":255})"},
        {R"({})", "missing field `amountUsd`"},
        {R"({"period":"day"})", "missing field `amountUsd`"},
        {R"({"amountUsd":5})", "missing field `period`"},
        {R"({"AmountUsd":5,"period":"day"})", "missing field `amountUsd`"},
        {R"({"amountUsd":null,"period":"day"})", "invalid type: null, expected f64"},
        {R"({"amountUsd":"5","period":"day"})", R"(invalid type: string "5", expected f64)"},
        {R"({"amountUsd":5,"period":"day","warnAtPercent":300})", "invalid value: integer `300`, expected u8"},
        {R"({"amountUsd":5,"period":"day","warnAtPercent":-5})", "invalid value: integer `-5`, expected u8"},
        {R"({"amountUsd":5,"period":"day","warnAtPercent":80.5})", "invalid type: floating point `80.5`, expected u8"},
        {R"({"amountUsd":5,"period":"Day"})", "unknown variant `Day`, expected one of `day`, `week`, `month`"},
        {R"([25,"week"])", R"(ok {"amountUsd":25.0,"period":"week"})"},
        {R"([25,"week",80])", R"(ok {"amountUsd":25.0,"period":"week","warnAtPercent":80})"},
        {R"([25,"week",null])", R"(ok {"amountUsd":25.0,"period":"week"})"},
        {R"([25])", "invalid length 1, expected struct UsageLimit with 3 elements"},
        {R"([])", "invalid length 0, expected struct UsageLimit with 3 elements"},
        {R"([25,"week",80,1])", "invalid length 4, expected fewer elements in array", "trailing characters"},
        {R"(25)", "invalid type: integer `25`, expected struct UsageLimit"},
        {R"({"amountUsd":1,"amountUsd":25,"period":"week"})", R"(ok {"amountUsd":25.0,"period":"week"})",
         "duplicate field `amountUsd`"},
    });
}

TEST(UsageLimits, ValidityOfTheAmount) {
    struct AmountCase {
        double amount;
        bool valid;
    };
    // An amount is valid when it is finite and above zero. The edges are the smallest positive
    // double, 5e-324, and the largest, about 1.8e308; both pass. Minus zero equals zero and fails.
    // NaN needs care when the check is changed: any ordered comparison with it is false, so a test
    // that merely rejects amounts <= 0 would let it through.
    const AmountCase cases[] = {
        {0.0, false},
        {-0.0, false},
        {-1.0, false},
        {-5e-324, false},
        {5e-324, true},
        {std::numeric_limits<double>::min(), true},
        {0.01, true},
        {1.7976931348623157e308, true},
        {std::numeric_limits<double>::infinity(), false},
        {-std::numeric_limits<double>::infinity(), false},
        {std::numeric_limits<double>::quiet_NaN(), false},
        {-std::numeric_limits<double>::quiet_NaN(), false},
    };
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    // No share is set, so the amount alone decides the result.
    for (const auto& c : cases)
        EXPECT_EQ((UsageLimit{.amount_usd = c.amount, .period = UsagePeriod::Month}.is_valid()), c.valid) << c.amount;
}

TEST(UsageLimits, ValidityOfTheWarningShare) {
    struct ShareCase {
        std::optional<std::uint8_t> share;
        bool valid;
    };
    // The valid shares are 1 to 99, or none. The row with 255 is the largest share that can be
    // read from the wire, and it is still invalid.
    const ShareCase cases[] = {
        {std::nullopt, true}, {1, true}, {50, true}, {99, true}, {0, false}, {100, false}, {255, false},
    };
    for (const auto& c : cases) {
        // An amount of 10 is valid, so the share alone decides the result.
        UsageLimit limit{.amount_usd = 10, .period = UsagePeriod::Day, .warn_at_percent = c.share};
        // An 8-bit value would be streamed as a character, hence the cast to int. In a failure
        // message -1 means that no share was set.
        EXPECT_EQ(limit.is_valid(), c.valid) << (c.share ? int(*c.share) : -1);
    }
    // A share that reads but is not valid.
    auto read = json::from_json<UsageLimit>(*json::parse(R"({"amountUsd":10,"period":"day","warnAtPercent":100})"));
    ASSERT_TRUE(read);
    // A successful read says nothing about validity. Code that takes a limit from outside has to
    // call is_valid itself.
    EXPECT_FALSE(read->is_valid());
}

TEST(UsageLimits, NonFiniteAmountIsWrittenAsNullAndDoesNotReadBack) {
    UsageLimit limit{.amount_usd = std::numeric_limits<double>::infinity(), .period = UsagePeriod::Week};
    auto value = json::to_json(limit);
    ASSERT_TRUE(value);
    // Infinity becomes null with the key kept, while the unset share has no key. The two cases
    // therefore look different on the wire.
    EXPECT_EQ(json::to_compact(*value), R"({"amountUsd":null,"period":"week"})");
    // The null does not read back as zero or as a missing member, so the lost amount is noticed.
    EXPECT_EQ(json::from_json<UsageLimit>(*value).error().message, "invalid type: null, expected f64");
}

// The standing is read only from buffered content: as a step event's body, or flattened.
TEST(UsageLimits, UsageStandingFromBufferedContent) {
    // With a single source a row needs a single result. The map {"day":{}} is accepted here, as in
    // the content column of the period table. The array form needs 3 elements, and the messages
    // for too few and too many are worded differently.
    check_table<UsageStanding, WithContent>(
        {
            {R"({"spentUsd":4.5,"amountUsd":5,"period":"week","loop":"l"})",
             R"(ok {"amountUsd":5.0,"period":"week","spentUsd":4.5})"},
            {R"({"spentUsd":1,"amountUsd":2,"period":{"day":{}}})",
             R"(ok {"amountUsd":2.0,"period":"day","spentUsd":1.0})"},
            {R"({"period":"day"})", "missing field `spentUsd`"},
            {R"({"spentUsd":1,"period":"day"})", "missing field `amountUsd`"},
            {R"({"spentUsd":1,"amountUsd":2})", "missing field `period`"},
            {R"([1,2,"day"])", R"(ok {"amountUsd":2.0,"period":"day","spentUsd":1.0})"},
            {R"([1,2])", "invalid length 2, expected struct UsageStanding with 3 elements"},
            {R"([1,2,"day",4])", "invalid length 4, expected 3 elements in sequence"},
            {R"({"spentUsd":null,"amountUsd":2,"period":"day"})", "invalid type: null, expected f64"},
            {R"("standing")", R"(invalid type: string "standing", expected struct UsageStanding)"},
        },
        {Source::Content});
}

TEST(UsageLimits, UsageStandingInStepEvents) {
    // In the array form the first element is the kind and is not counted: ["usage-limit",5,5] has
    // length 2, and the row with a stray "x" has length 4. In the object form kind stands beside
    // the members of the standing and is sorted among them when written. The body goes through
    // buffered content, so {"week":{}} reads as week from either source.
    check_table<StepEvent>({
        {R"({"kind":"usage-warning","spentUsd":4,"amountUsd":5,"period":{"week":{}}})",
         R"(ok {"amountUsd":5.0,"kind":"usage-warning","period":"week","spentUsd":4.0})"},
        {R"(["usage-limit",5,5,"month","x"])", "invalid length 4, expected 3 elements in sequence"},
        {R"(["usage-limit",5,5])", "invalid length 2, expected struct variant StepEvent::UsageLimit with 3 elements"},
    });
}

TEST(UsageLimits, StandingIsWrittenWithItsKeysInByteOrder) {
    UsageStanding standing{.spent_usd = 4.5, .amount_usd = 5, .period = UsagePeriod::Month};
    EXPECT_EQ(written(standing), R"({"amountUsd":5.0,"period":"month","spentUsd":4.5})");
    expect_round_trip(standing, "standing");
}

TEST(UsageLimits, StandingDebugForm) {
    // The debug form keeps the declared order, spent before amount, unlike the JSON form, which
    // puts amountUsd first. Whole numbers keep their .0.
    EXPECT_EQ(debug_text(UsageStanding{.spent_usd = 5, .amount_usd = 5, .period = UsagePeriod::Month}),
              "UsageStanding { spent_usd: 5.0, amount_usd: 5.0, period: Month }");
    EXPECT_EQ(debug_text(UsageStanding{.spent_usd = 10.25, .amount_usd = 0.1, .period = UsagePeriod::Week}),
              "UsageStanding { spent_usd: 10.25, amount_usd: 0.1, period: Week }");
    struct FloatCase {
        double v;
        std::string_view text;
    };
    // Plain notation runs from 0.0001 up to just below 1e16; outside that range the exponent form
    // is used. So 1e15 is written out with .0 at the end, while 1e16 stays short and gets no .0.
    // Zero is plain as well and keeps its sign.
    const FloatCase floats[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {0.0001, "0.0001"},
        {0.00001, "1e-5"},
        {0.000015, "1.5e-5"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1.5e16, "1.5e16"},
        {-2.5e-7, "-2.5e-7"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
    };
    // Comparing text instead of numbers lets the table hold NaN, which is not equal to itself, and
    // tells -0.0 from 0.0.
    for (const auto& f : floats) EXPECT_EQ(debug_f64(f.v), f.text) << f.text;
}

TEST(UsageLimits, UsageLimitData) {
    // The members of the standing lie beside code in one flat object. That is why the array form
    // is refused outright, although UsageStanding alone accepts one. The code must be usage-limit,
    // as a string or as a map with one key, and the standing must be complete. Other members such
    // as failureClass are dropped.
    check_table<UsageLimitData>({
        {R"({"code":"usage-limit","spentUsd":10.5,"amountUsd":10,"period":"day","failureClass":"x"})",
         R"(ok {"amountUsd":10.0,"code":"usage-limit","period":"day","spentUsd":10.5})"},
        {R"({"code":{"usage-limit":null},"spentUsd":1,"amountUsd":2,"period":"week"})",
         R"(ok {"amountUsd":2.0,"code":"usage-limit","period":"week","spentUsd":1.0})"},
        {R"({"code":"usage-limit"})", "missing field `spentUsd`"},
        {R"({"code":"usage-limit","spentUsd":1,"period":"day"})", "missing field `amountUsd`"},
        {R"({"code":"usage-limit","spentUsd":1,"amountUsd":2})", "missing field `period`"},
        {R"({"spentUsd":1,"amountUsd":2,"period":"day"})", "missing field `code`"},
        {R"({})", "missing field `code`"},
        {R"({"code":"provider-limit","spentUsd":1,"amountUsd":2,"period":"day"})",
         "unknown variant `provider-limit`, expected `usage-limit`"},
        // The code is read when met and its failure ends the read before the standing is looked at.
        {R"({"code":"over","amountUsd":"x"})", "unknown variant `over`, expected `usage-limit`"},
        {R"({"code":{},"spentUsd":1,"amountUsd":2,"period":"day"})",
         "invalid value: map, expected map with a single key", "expected value"},
        {R"({"code":{"usage-limit":null,"x":null},"spentUsd":1,"amountUsd":2,"period":"day"})",
         "invalid value: map, expected map with a single key", "expected value"},
        {R"({"code":7,"spentUsd":1,"amountUsd":2,"period":"day"})", "invalid type: integer `7`, expected string or map",
         "expected value"},
        {R"({"code":"usage-limit","spentUsd":null,"amountUsd":2,"period":"day"})", "invalid type: null, expected f64"},
        {R"({"code":"usage-limit","spentUsd":1,"amountUsd":2,"period":"year"})",
         "unknown variant `year`, expected one of `day`, `week`, `month`"},
        {R"(["usage-limit",1,2,"day"])", "invalid type: sequence, expected struct UsageLimitData"},
        {R"(null)", "invalid type: null, expected struct UsageLimitData"},
    });
}

TEST(UsageLimits, ProviderLimitData) {
    // This refusal carries nothing but its code. Spend and amount in the input are ignored and do
    // not come back when it is written. With no flattened part, the array form with 1 element is
    // accepted, unlike for UsageLimitData.
    check_table<ProviderLimitData>({
        {R"({"code":"provider-limit","spentUsd":1,"amountUsd":2,"period":"day"})", R"(ok {"code":"provider-limit"})"},
        {R"({"code":{"provider-limit":null}})", R"(ok {"code":"provider-limit"})"},
        {R"({"code":"usage-limit"})", "unknown variant `usage-limit`, expected `provider-limit`"},
        {R"({})", "missing field `code`"},
        {R"(["provider-limit"])", R"(ok {"code":"provider-limit"})"},
        {R"([])", "invalid length 0, expected struct ProviderLimitData with 1 element"},
        {R"(["provider-limit",1])", "invalid length 2, expected fewer elements in array", "trailing characters"},
        {R"({"code":7})", "invalid type: integer `7`, expected string or map", "expected value"},
        {R"("provider-limit")", R"(invalid type: string "provider-limit", expected struct ProviderLimitData)"},
    });
}

// The loops client's order: the user's limit first, then the provider's, else neither.
TEST(UsageLimits, RefusalsAreToldApart) {
    struct Refusal {
        std::string_view data;
        std::string_view kind;
    };
    // The data with a usage-limit code but no standing is neither: the first reader misses
    // spentUsd and the second does not know the code. An object that names the provider's code
    // stays a provider refusal even with a full standing beside it.
    const Refusal cases[] = {
        {R"({"code":"usage-limit","spentUsd":10.5,"amountUsd":10,"period":"day"})", "usage"},
        {R"({"code":"provider-limit","spentUsd":1,"amountUsd":2,"period":"day"})", "provider"},
        {R"({"code":"provider-limit"})", "provider"},
        {R"({"code":"usage-limit"})", "neither"},
        {R"({"failureClass":"rejected"})", "neither"},
        {R"(["provider-limit"])", "provider"},
    };
    for (const auto& c : cases) {
        auto data = json::parse(c.data);
        ASSERT_TRUE(data);
        std::string_view kind = "neither";
        // Just the success of a read is used here, and its message is dropped. The two readers
        // accept different codes, so no input can pass both.
        if (json::from_json<UsageLimitData>(*data))
            kind = "usage";
        else if (json::from_json<ProviderLimitData>(*data))
            kind = "provider";
        EXPECT_EQ(kind, c.kind) << c.data;
    }
}

TEST(UsageLimits, RefusalsAsTheMockWritesThem) {
    // The code is not set here; the written text has it all the same. A caller fills in just the
    // standing.
    UsageLimitData usage{.standing = {.spent_usd = 10.5, .amount_usd = 10, .period = UsagePeriod::Day}};
    EXPECT_EQ(written(usage), R"({"amountUsd":10.0,"code":"usage-limit","period":"day","spentUsd":10.5})");
    expect_round_trip(usage, "usage limit data");
    EXPECT_EQ(written(ProviderLimitData{}), R"({"code":"provider-limit"})");
    expect_round_trip(ProviderLimitData{}, "provider limit data");
    UsageLimit limit{.amount_usd = 25, .period = UsagePeriod::Week, .warn_at_percent = 80};
    EXPECT_EQ(written(limit), R"({"amountUsd":25.0,"period":"week","warnAtPercent":80})");
    expect_round_trip(limit, "limit");
    // The smallest positive double is a valid amount, so the writer must print enough digits for
    // it to read back as itself and not as zero, which would make the limit invalid.
    expect_round_trip(UsageLimit{.amount_usd = 5e-324, .period = UsagePeriod::Month}, "smallest limit");
}

} // namespace
} // namespace tavix::studio::loops_wire
