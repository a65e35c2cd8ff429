/*
 * Checks the single-attempt guard and the redirect hand-over without a browser or a listening
 * socket. Waiting registers an attempt whose expected state is "ok"; the tests then feed it
 * requests or pasted text and read the outcome from its channel with waited. The guard's flag and
 * the pending attempt are process-wide, so each test has to release what it takes.
 */
#include "studio/core/auth/attempt.hpp"
#include "studio/core/auth/redirect.hpp"
#include "studio/core/auth/tests/recording_sink.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

namespace tavix::studio::auth {
namespace {

using testing::RecordingSink;

TEST(SignInAttempt, EightBeginsAtOnceLetExactlyOneProceed) {
    RecordingSink sink;
    // Holds the threads until all 8 have arrived, so that their calls to begin_sign_in really
    // compete.
    std::barrier start(8);
    std::atomic<int> proceeded{0};
    std::atomic<int> refused{0};
    // Keeps the winner's guard alive until every thread has tried; a guard that died with its
    // thread would let a late one proceed too. Each thread writes only its own slot, so the vector
    // needs no lock.
    std::vector<std::optional<InFlight>> guards(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            auto begun = begin_sign_in(sink, true);
            if (!begun) {
                EXPECT_EQ(begun.error(), kAlreadyInProgress);
                ++refused;
                return;
            }
            ASSERT_TRUE(std::holds_alternative<InFlight>(*begun));
            guards[i].emplace(std::get<InFlight>(std::move(*begun)));
            ++proceeded;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(proceeded.load(), 1);
    EXPECT_EQ(refused.load(), 7);
    // Destroying the guard is what clears LOGIN_IN_FLIGHT.
    guards.clear();
    EXPECT_FALSE(LOGIN_IN_FLIGHT.load()) << "releasing the guard lets the next attempt start";
    auto again = begin_sign_in(sink, true);
    ASSERT_TRUE(again);
}

TEST(SignInAttempt, TermsComeFirst) {
    RecordingSink sink;
    auto held = begin_sign_in(sink, true);
    ASSERT_TRUE(held);
    // Both refusals apply here, as `held` is still in flight and the terms are not accepted; the
    // terms must be the one reported.
    auto refused = begin_sign_in(sink, false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kAcceptTerms);
}

redirect::Outcome waited(redirect::OutcomeChannel& channel) {
    redirect::Outcome out;
    // The 30 seconds only keep a broken hand-over from hanging the run; an outcome already put
    // returns at once.
    EXPECT_EQ(channel.wait_for(std::chrono::seconds(30), out), redirect::OutcomeChannel::Wait::Value);
    return out;
}

// An attempt that is pending for the life of the object. The channel is declared first because the
// state's initialiser uses it, and the destructor unregisters the attempt so that the next test
// starts with none.
struct Waiting {
    std::shared_ptr<redirect::OutcomeChannel> channel = std::make_shared<redirect::OutcomeChannel>();
    std::shared_ptr<redirect::CallbackState> state = std::make_shared<redirect::CallbackState>("ok", channel);
    Waiting() { redirect::set_pending(state); }
    ~Waiting() { redirect::clear_pending(); }
};

tavix::http::Request get(std::string target) {
    tavix::http::Request request;
    request.method = "GET";
    request.target = std::move(target);
    return request;
}

TEST(RedirectListener, AWrongStateShowsTheFailurePageAndTheAttemptKeepsWaiting) {
    Waiting w;
    struct Case {
        std::string target;
        int status;
        bool success_page;
    };
    // None of these may spend the attempt: the state is wrong, absent, empty or in the wrong case,
    // or a repeated code is answered with 400 before deliver is reached.
    const std::vector<Case> keeps_waiting = {
        {"/?state=bad", 200, false},       {"/", 200, false},
        {"/?state=&code=c", 200, false},   {"/?code=a&code=b&state=ok", 400, false},
        {"/?code=c&state=OK", 200, false},
    };
    for (const auto& c : keeps_waiting) {
        auto response = redirect::oauth_callback(*w.state, get(c.target));
        EXPECT_EQ(response.status, c.status) << c.target;
        if (c.status == 200) {
            EXPECT_EQ(response.body, redirect::kFailurePage) << c.target;
        }
    }
    // The right state still succeeds after the five refusals, which shows that the sender was left
    // in place.
    auto response = redirect::oauth_callback(*w.state, get("/?code=c&state=ok"));
    EXPECT_EQ(response.body, redirect::kSuccessPage);
    EXPECT_EQ(waited(*w.channel), redirect::Outcome("c"));
    // Spent: the same redirect again only shows the failure page.
    EXPECT_EQ(redirect::oauth_callback(*w.state, get("/?code=c&state=ok")).body, redirect::kFailurePage);
}

TEST(RedirectListener, AProviderErrorEndsTheAttemptWithItsText) {
    Waiting w;
    // Carries both a code and an error: the error has to win, and the matching state lets it end
    // the attempt.
    auto response = redirect::oauth_callback(*w.state, get("/?code=c&error=access_denied&state=ok"));
    EXPECT_EQ(response.body, redirect::kFailurePage);
    EXPECT_EQ(waited(*w.channel), redirect::Outcome(std::unexpected(std::string("access_denied"))));
}

TEST(PastedRedirect, CompletesTheWaitingAttemptOrSaysWhy) {
    struct Case {
        std::string pasted;
        std::optional<std::string> failure; // none: the attempt gets a code
    };
    // The second case has no "?" and is taken as a bare query once trimmed. The third names code
    // twice, where the last value "a" counts, and its "#frag" is cut off before the pairs are
    // split.
    const std::vector<Case> cases = {
        {"http://127.0.0.1:1/?code=a&state=ok", std::nullopt},
        {"  state=ok&code=a\n", std::nullopt},
        {"http://127.0.0.1:1/?state=ok&code=x&code=a#frag", std::nullopt},
        {"http://127.0.0.1:1/?code=a", std::string(redirect::kPasteWhole)},
        {"http://127.0.0.1:1/?state=ok", std::string(redirect::kPasteWhole)},
        {"http://127.0.0.1:1/?state=other&code=a", std::string(redirect::kOtherAttempt)},
    };
    for (const auto& c : cases) {
        Waiting w;
        auto done = redirect::complete_pending(c.pasted);
        if (!c.failure) {
            ASSERT_TRUE(done) << c.pasted << ": " << done.error();
            EXPECT_EQ(waited(*w.channel), redirect::Outcome("a")) << c.pasted;
            // The attempt is still registered, but its sender is spent, so this refusal comes from
            // CallbackState::end.
            auto again = redirect::complete_pending(c.pasted);
            ASSERT_FALSE(again);
            EXPECT_EQ(again.error(), redirect::kNothingWaiting);
        } else {
            ASSERT_FALSE(done) << c.pasted;
            EXPECT_EQ(done.error(), *c.failure) << c.pasted;
        }
    }
    // Each Waiting went out of scope with its case, so here the pending pointer itself is null.
    auto nobody = redirect::complete_pending("state=ok&code=a");
    ASSERT_FALSE(nobody);
    EXPECT_EQ(nobody.error(), redirect::kNothingWaiting);
}

TEST(PastedRedirect, CancelEndsTheAttemptOnceAndIsHarmlessWithNothingWaiting) {
    redirect::cancel_pending();
    Waiting w;
    redirect::cancel_pending();
    // The second cancel finds the sender gone and changes nothing; the waiter still reads the
    // first outcome.
    redirect::cancel_pending();
    EXPECT_EQ(waited(*w.channel), redirect::Outcome(std::unexpected(std::string("cancelled"))));
}

} // namespace
} // namespace tavix::studio::auth
