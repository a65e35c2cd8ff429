/*
 * Checks the spending limit from its storage in settings.json, through the warning and stop texts,
 * to the one-time warning. The storage cases build on each other in one directory, while the
 * warning test reads a fake host for what was emitted and a memory-only World for what was queued.
 */
#include "studio/core/telemetry/app/actions.hpp"
#include "studio/core/telemetry/usage.hpp"

#include "common/json/codec.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/settings_file/settings_file.hpp"
#include "studio/core/telemetry/tests/telemetry_world.hpp"
#include "testing/fake_host/fake_host.hpp"

#include <gtest/gtest.h>

namespace tavix::studio::telemetry::usage {
namespace {

using loops_wire::UsagePeriod;
using loops_wire::UsageStanding;

TEST(UsageLimit, SavesChecksAndRemovesTheLimit) {
    tavix::testing::TempDir dir;
    struct Case {
        std::optional<LimitRequest> request;
        std::optional<std::string> failure;
        bool changed;
    };
    // Order matters, as each case starts from what the previous ones saved: the same 20 per week
    // again changes nothing, a share of 99 does, and only the first of two removals counts as a
    // change. With -5 and a share of 0 the amount is the one reported. 99 is accepted and 100 is
    // not.
    const std::vector<Case> cases = {
        {LimitRequest{20, UsagePeriod::Week, std::nullopt}, std::nullopt, true},
        {LimitRequest{20, UsagePeriod::Week, std::nullopt}, std::nullopt, false},
        {LimitRequest{20, std::nullopt, 99}, std::nullopt, true},
        {LimitRequest{-5, std::nullopt, 0}, std::string(kAmountAboveZero), false},
        {LimitRequest{0, std::nullopt, std::nullopt}, std::string(kAmountAboveZero), false},
        {LimitRequest{5, std::nullopt, 100}, std::string(kWarningShare), false},
        {std::nullopt, std::nullopt, true},
        {std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        auto outcome = set_limit_in(dir.path(), c.request);
        if (c.failure) {
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error(), *c.failure);
            continue;
        }
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_EQ(outcome->changed, c.changed);
    }
    // The share left out here is saved as 80.
    ASSERT_TRUE(set_limit_in(dir.path(), LimitRequest{20, UsagePeriod::Week, std::nullopt}));
    EXPECT_EQ(settings_file::settings_object_in(dir.path())["usageLimit"],
              (json::Json{{"amountUsd", 20.0}, {"period", "week"}, {"warnAtPercent", 80}}));
    // Text written straight to the file meets the reader's own checks: an amount of 0 or a share
    // of 150 discards the entire limit instead of being corrected.
    tavix::testing::write_text(dir / "settings.json", R"({"usageLimit":{"amountUsd":0,"period":"day"}})");
    EXPECT_FALSE(limit_in(dir.path()));
    tavix::testing::write_text(dir / "settings.json",
                               R"({"usageLimit":{"amountUsd":5,"period":"day","warnAtPercent":150}})");
    EXPECT_FALSE(limit_in(dir.path()));
}

TEST(UsageLimit, WarningAndStopTexts) {
    // 20 - 18.5 leaves 1.50; at 21 spent the remainder would be -1 and is shown as 0.00.
    EXPECT_EQ(warning_body(UsageStanding{18.5, 20, UsagePeriod::Day}),
              "$1.50 left of $20.00. Raise the limit in Settings \u203a Usage to keep tasks running.");
    EXPECT_TRUE(warning_body(UsageStanding{21, 20, UsagePeriod::Day}).starts_with("$0.00 left of $20.00."));
    tavix::testing::TempDir dir;
    // 20.004 is rounded to cents in the text, and the period appears both in the sentence and in
    // the suggested command.
    EXPECT_EQ(limited(UsageStanding{20.004, 20, UsagePeriod::Month}, false, CallContext{dir.path(), "scan", {}, {}}),
              "Usage limit reached: $20.00 of $20.00 this month. Raise it in Settings \u203a Usage, or run: "
              "tavix-studio usage limit <amount> --per month");
}

TEST(UsageLimit, TheWarningIsShownOncePerPeriodAndAmount) {
    testing::World world(true);
    auto host = std::make_shared<studio::testing::FakeHost>(DataDir(world.dir.path()));
    Ctx ctx = Ctx::create(host);
    // The model reference splits at its first slash: openai becomes the provider and gpt/x, slash
    // included, the model.
    const CallContext call{world.dir.path(), "fix", std::string("checkout"), ModelRef{"openai/gpt/x", true}};
    app::warned(ctx, UsageStanding{18.5, 20, UsagePeriod::Day}, call);
    // Same day period and same amount of 20, so the higher spending of 19 shows nothing; the
    // amount of 25 in the next call counts as a new limit and warns again.
    app::warned(ctx, UsageStanding{19, 20, UsagePeriod::Day}, call);
    app::warned(ctx, UsageStanding{19, 25, UsagePeriod::Day}, call);
    std::vector<json::Json> shown;
    {
        std::lock_guard lock(host->mutex);
        for (const auto& [name, payload] : host->emitted)
            if (name == "usage-warning") shown.push_back(payload);
    }
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], (json::Json{{"amountUsd", 20.0}, {"period", "day"}, {"spentUsd", 18.5}}));
    EXPECT_EQ(shown[1]["amountUsd"], 25.0);
    std::vector<json::Json> reached;
    for (auto& event : world.queued())
        if (event["event"] == "usage_limit_reached") reached.push_back(event["properties"]);
    ASSERT_EQ(reached.size(), 2u) << "one event per project, level, period and amount";
    EXPECT_EQ(reached[0]["provider"], "openai");
    EXPECT_EQ(reached[0]["model"], "gpt/x");
    EXPECT_EQ(reached[0]["level"], "warning");
    EXPECT_TRUE(reached[0].contains("component_id"));
}

} // namespace
} // namespace tavix::studio::telemetry::usage
