/*
 * Checks two process-wide answers that depend on the held identity: whether a command may run, and
 * what the sign-in status record holds. The tests set that identity with keep_identity and clear
 * it with forget_identity, then ask gate_command or status_record with a DemoBypass, which is off
 * unless turned on. Because the identity outlives a test, those that need a signed-out start clear
 * it first. The last two tests drive logout through a small sink that counts change notices.
 */
#include "studio/core/auth/identity.hpp"
#include "studio/core/auth/status.hpp"

#include "studio/core/auth/tests/recording_sink.hpp"
#include "studio/core/build_info/build_info.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace tavix::studio::auth {
namespace {

TEST(CommandGate, SignedOutOnlyTheNineNamesPassAndSignedInEverythingDoes) {
    (void)forget_identity();
    struct Case {
        std::string name;
        bool passes_signed_out;
    };
    // The refused names sit close to allowed ones, so the match must be exact: "AUTH_STATUS"
    // differs in case, "auth_status " has a trailing space, and "set_zoom_percent" merely begins
    // with an allowed name.
    const std::vector<Case> cases = {
        {"set_zoom", true},          {"open_url", true},         {"auth_login", true},
        {"auth_status", true},       {"auth_logout", true},      {"auth_login_paste", true},
        {"auth_email_start", true},  {"auth_email_login", true}, {"auth_login_cancel", true},
        {"set_zoom_percent", false}, {"features", false},        {"AUTH_STATUS", false},
        {"auth_status ", false},     {"no_such_command", false}, {"", false},
    };
    for (const auto& c : cases) {
        auto refusal = gate_command(DemoBypass{}, c.name);
        if (c.passes_signed_out) {
            EXPECT_FALSE(refusal) << c.name;
        } else {
            // An empty result means the command may run. This must be an ASSERT, since the next
            // line dereferences the refusal.
            ASSERT_TRUE(refusal) << c.name;
            EXPECT_EQ(*refusal, "sign in required \u2014 sign in with Google to continue");
        }
    }
    keep_identity(Identity{"a@x.io", "1", std::nullopt, std::nullopt});
    // With an identity held the name no longer matters: even the empty and unknown names pass the
    // gate.
    for (const auto& c : cases) EXPECT_FALSE(gate_command(DemoBypass{}, c.name)) << c.name;
    (void)forget_identity();
}

TEST(SignInStatus, SignedOutAndSignedInRecords) {
    (void)forget_identity();
    const AuthStatus out = status_record(DemoBypass{});
    // get_if returns a pointer into the record, so the record is kept in a local that outlives the
    // pointer.
    const auto* signed_out = std::get_if<SignedOut>(&out);
    ASSERT_TRUE(signed_out);
    EXPECT_EQ(signed_out->terms_url, build_info::terms_url());
    keep_identity(Identity{"a@x.io", "1", std::nullopt, std::nullopt});
    const AuthStatus in = status_record(DemoBypass{});
    const auto* signed_in = std::get_if<SignedIn>(&in);
    ASSERT_TRUE(signed_in);
    EXPECT_EQ(signed_in->email, "a@x.io");
    EXPECT_FALSE(signed_in->name);
    // The picture is an optional inside an optional: the outer one says the field is present, the
    // inner one is empty for null.
    ASSERT_TRUE(signed_in->picture) << "an account without a picture shows null";
    EXPECT_FALSE(*signed_in->picture);
    EXPECT_FALSE(signed_in->uid);
    EXPECT_TRUE(signed_in->telemetry_opt_out) << "an undecided consent counts as opted out";
    EXPECT_FALSE(signed_in->telemetry_ask);
    EXPECT_EQ(signed_in->terms_url, build_info::terms_url());
    (void)forget_identity();
}

// Counts changed() calls and ignores the other notices; its bypass starts off, so a test opts in
// to the demonstration.
struct CountingSink final : AuthSink {
    int changes = 0;
    void open_browser(std::string_view) override {}
    void sign_in_address(std::string_view) override {}
    void changed() override { ++changes; }
    void signed_in() override {}
    DemoBypass& demo_bypass() override { return demo; }
    DemoBypass demo;
};

TEST(SignInStatus, DemonstrationShowsTheSampleUserUntilSignOut) {
    CountingSink sink;
    sink.demo.turn_on();
    const AuthStatus shown = status_record(sink.demo);
    const auto* sample = std::get_if<SignedIn>(&shown);
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->name, "Sample User");
    EXPECT_FALSE(sample->picture) << "the demonstration leaves the picture out";
    ASSERT_TRUE(logout(sink));
    EXPECT_EQ(sink.changes, 1);
    // The same bypass object gives a signed-out status after logout and yet still opens the gate,
    // so the two answers are tracked separately.
    EXPECT_TRUE(std::holds_alternative<SignedOut>(status_record(sink.demo)));
    EXPECT_FALSE(gate_command(sink.demo, "features")) << "the gate stays open in the demonstration";
}

TEST(SignInStatus, SignOutWhileNobodyIsSignedInStillTellsTheSink) {
    (void)forget_identity();
    CountingSink sink;
    ASSERT_TRUE(logout(sink));
    EXPECT_EQ(sink.changes, 1);
}

} // namespace
} // namespace tavix::studio::auth
