// The start gate's refusals in words: the usage limit and the tiers' models.
#include "studio/core/start_gate/start_gate.hpp"

#include <gtest/gtest.h>

namespace tavix::studio::start_gate {
namespace {

namespace lw = loops_wire;

// Calls the helpers directly with hand-made values, so no server or credential store is involved.
// The full sentence is compared, so a change to its wording must be made here too.
TEST(StartGate, TheSentences) {
    lw::UsageReport report;
    report.spent_usd = 12.5;
    report.limit = lw::UsageLimit{10, lw::UsagePeriod::Month, std::nullopt};
    auto refused = usage_refusal(report);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->sentence, "Still at the usage limit: $12.50 of $10.00 this month. The person can raise it in "
                                 "Settings › Usage.");
    EXPECT_EQ(refused->klass, mcp::FailureClass::Unavailable);
    report.spent_usd = 10;
    EXPECT_TRUE(usage_refusal(report)); // reaching the limit is enough
    // Spending is still 10 here, so only the missing limit can explain the pass.
    report.limit.reset();
    EXPECT_FALSE(usage_refusal(report));
    EXPECT_EQ(dollars(-3), "$0.00");

    const std::vector<lw::ModelInfo> listed{{"m/a", "A"}, {"m/b", "B"}};
    EXPECT_FALSE(tier_refusal(lw::TierModels{"m/a", "m/b"}, listed));
    // Each tier is broken in turn: an id that is not listed, then one that is unset.
    EXPECT_TRUE(tier_refusal(lw::TierModels{"m/x", "m/b"}, listed));
    EXPECT_TRUE(tier_refusal(lw::TierModels{"m/a", std::nullopt}, listed));
    EXPECT_TRUE(tier_refusal(lw::TierModels{"m/a", "m/b"}, {}));
}

} // namespace
} // namespace tavix::studio::start_gate
