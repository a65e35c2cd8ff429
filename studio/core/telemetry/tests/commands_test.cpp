/*
 * Runs the settings page's commands against a fake host and a temporary data directory, and checks
 * both the answers and what they leave behind. The consent is process-wide, read and set through
 * consent::, while settings, emitted events and the saved limit are reached through each test's
 * own Page. Several answers are compared as JSON, because member names and absent members are part
 * of what the page relies on.
 */
#include "studio/core/telemetry/page_commands/commands.hpp"

#include "studio/core/context/ctx.hpp"
#include "studio/core/settings_file/settings_file.hpp"
#include "studio/core/telemetry/consent.hpp"
#include "studio/core/telemetry/tests/telemetry_world.hpp"
#include "testing/fake_host/fake_host.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace tavix::studio::telemetry::page_commands {
namespace {

// The members are initialised in this order and each needs the one before: the host takes the
// folder's path and the context takes the host.
struct Page {
    tavix::testing::TempDir dir;
    std::shared_ptr<studio::testing::FakeHost> host = std::make_shared<studio::testing::FakeHost>(DataDir(dir.path()));
    Ctx ctx = Ctx::create(host);
    int auth_changed() {
        std::lock_guard lock(host->mutex);
        int n = 0;
        // Adds 1 for each emitted event of that name; the host's mutex is held because the list is
        // read directly.
        for (const auto& [name, payload] : host->emitted) n += name == "auth-changed";
        return n;
    }
};

TEST(TelemetryStatus, FollowsTheConsentTheLaunchAndTheCrashReporter) {
    tavix::testing::ScopedEnv key("TAVIX_STUDIO_ANALYTICS_KEY", testing::kTestKey);
    Page page;
    // As the page receives it.
    auto status = [&](bool demo) { return json::to_json(telemetry_status(page.ctx, demo)).value(); };
    EXPECT_EQ(
        status(false),
        (json::Json{
            {"available", true}, {"optOut", true}, {"sending", false}, {"ask", false}, {"errorReporting", false}}));
    // The steps build on one another: a learned default of false makes the page ask, then true
    // together with a reporting host turns on both sending and errorReporting.
    consent::learn_default(false);
    EXPECT_EQ(status(false)["ask"], true);
    consent::learn_default(true);
    page.host->reporting = true;
    EXPECT_EQ(
        status(false),
        (json::Json{
            {"available", true}, {"optOut", false}, {"sending", true}, {"ask", false}, {"errorReporting", true}}));
    // Consent and host are still as set above, so the demo flag alone turns available and sending
    // off.
    EXPECT_EQ(status(true)["available"], false) << "a demonstration";
    EXPECT_EQ(status(true)["sending"], false);
}

TEST(TelemetryOptOut, SavesTheChoiceAndAnnouncesTheStatusOnce) {
    Page page;
    ASSERT_TRUE(telemetry_opt_out_set(page.ctx, false));
    EXPECT_EQ(consent::consent(), ConsentState::On);
    EXPECT_EQ(settings_file::settings_object_in(page.dir.path())["telemetryOptOut"], false);
    EXPECT_EQ(page.auth_changed(), 1);
    ASSERT_TRUE(telemetry_opt_out_set(page.ctx, false));
    EXPECT_EQ(page.auth_changed(), 2) << "also when the choice did not change";
}

TEST(TelemetryOptOut, AnUnwritableSettingsFileChangesNothing) {
    Page page;
    // Starts with the consent on, so that an opt-out applied in spite of the failed save would
    // show up as a changed consent.
    consent::learn_default(true);
    // A folder with something in it where settings.json belongs cannot be replaced, even by
    // root (who writes into read-only folders).
    std::filesystem::create_directories(page.dir / "settings.json" / "kept");
    auto failed = telemetry_opt_out_set(page.ctx, true);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(std::filesystem::is_directory(page.dir / "settings.json" / "kept"));
    EXPECT_EQ(consent::consent(), ConsentState::On);
    EXPECT_EQ(page.auth_changed(), 0);
}

TEST(TelemetryScope, SameFolderAndKeySameIds) {
    tavix::testing::TempDir repo;
    auto a = telemetry_scope(repo.path().string(), std::string("checkout"));
    auto b = telemetry_scope(repo.path().string(), std::string("checkout"));
    EXPECT_EQ(a, b);
    ASSERT_TRUE(a.component_id);
    // Component ids are 12 characters long. An empty key and a missing key are treated alike
    // below: both leave component_id out altogether.
    EXPECT_EQ(a.component_id->size(), 12u);
    // As the page receives it.
    EXPECT_FALSE(
        json::to_json(telemetry_scope(repo.path().string(), std::string(""))).value().contains("component_id"));
    EXPECT_FALSE(json::to_json(telemetry_scope(repo.path().string(), std::nullopt)).value().contains("component_id"));
}

TEST(UsageLimitCommands, SetGetAndRemove) {
    Page page;
    // Only the amount is given, so the answer shows the defaults filled in: a month, and a warning
    // at 80 percent.
    auto saved = usage_limit_set(page.ctx, 20.0, std::nullopt, std::nullopt);
    ASSERT_TRUE(saved);
    EXPECT_EQ(json::to_json(*saved).value(),
              (json::Json{{"amountUsd", 20.0}, {"period", "month"}, {"warnAtPercent", 80}}));
    EXPECT_EQ(*usage_limit_get(page.ctx), *saved);
    // Without an amount the limit is removed, even though a period and a percentage are passed;
    // the answer is then null and a later get finds none.
    auto removed = usage_limit_set(page.ctx, std::nullopt, loops_wire::UsagePeriod::Day, 5);
    ASSERT_TRUE(removed);
    EXPECT_EQ(json::to_json(*removed).value(), nullptr);
    EXPECT_EQ(*usage_limit_get(page.ctx), std::nullopt);
}

} // namespace
} // namespace tavix::studio::telemetry::page_commands
