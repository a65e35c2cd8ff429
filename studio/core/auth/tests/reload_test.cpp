/*
 * Checks that a sign-in or sign-out by another process reaches this one as an auth-changed event,
 * while its own writes stay silent. The first test runs the real loop and changes the shared
 * auth.json from a child process; the second calls the loop's single step directly. Both call init
 * on a temporary folder before anything touches the identity.
 */
#include "studio/core/auth/reload.hpp"

#include "studio/core/auth/identity.hpp"
#include "studio/core/context/ctx.hpp"
#include "testing/child.hpp"
#include "testing/fake_host/fake_host.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

namespace tavix::studio::auth::reload {
namespace {

// The next auth-changed event, waited for as long as a busy machine may need.
std::optional<json::Json> next_auth_changed(EventChannel::Receiver& events) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waits in slices of one second and skips timeouts and events with other names, so unrelated
    // traffic cannot end the wait early. The deadline is tested between slices.
    while (std::chrono::steady_clock::now() < give_up) {
        auto got = events.recv_for(std::chrono::seconds(1));
        if (auto* event = std::get_if<Event>(&got); event && event->name == "auth-changed") return event->payload;
    }
    return std::nullopt;
}

TEST(ReloadLoop, AnotherProcessSigningInAndOutIsAnnounced) {
    tavix::testing::TempDir dir;
    init(dir.path());
    auto host = std::make_shared<studio::testing::FakeHost>(DataDir(dir.path()));
    Ctx ctx = Ctx::create(host);
    // Subscribing before the loop starts means no announcement can slip by unheard.
    auto events = ctx->subscribe();
    start_reload_loop(ctx);

    // A separate process is needed because a write through keep_identity would match this
    // process's memory and count as no change.
    auto wrote = tavix::testing::run_child({TAVIX_AUTH_PEER, dir.path().string(), "write", "ann@x.io", "42"});
    ASSERT_EQ(wrote.exit_code, 0) << wrote.err;
    auto signed_in = next_auth_changed(events);
    ASSERT_TRUE(signed_in);
    EXPECT_EQ((*signed_in)["state"], "ok");
    EXPECT_EQ((*signed_in)["email"], "ann@x.io");

    // The sign-in event was consumed above, so the next one must belong to the removal.
    auto removed = tavix::testing::run_child({TAVIX_AUTH_PEER, dir.path().string(), "remove"});
    ASSERT_EQ(removed.exit_code, 0);
    auto signed_out = next_auth_changed(events);
    ASSERT_TRUE(signed_out);
    EXPECT_EQ((*signed_out)["state"], "logged_out");
}

TEST(ReloadLoop, TheProcessOwnWriteIsNoChange) {
    tavix::testing::TempDir dir;
    init(dir.path());
    auto host = std::make_shared<studio::testing::FakeHost>(DataDir(dir.path()));
    Ctx ctx = Ctx::create(host);
    keep_identity(Identity{"ann@x.io", "42", std::nullopt, std::nullopt});
    EXPECT_FALSE(check_once(ctx));
    EXPECT_FALSE(check_once(ctx));
    // The host's list of emitted events is read under the host's own mutex.
    std::lock_guard lock(host->mutex);
    EXPECT_TRUE(host->emitted.empty());
}

} // namespace
} // namespace tavix::studio::auth::reload
