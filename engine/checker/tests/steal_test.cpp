#include "engine/checker/search/steal.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavix::engine::checker::search {
namespace {

using namespace std::chrono_literals;

enum class Reply { Work, Refusal, Disconnected };

Reply reply_of(const std::optional<Answer>& a) {
    if (!a) return Reply::Disconnected;
    return a->has_value() ? Reply::Work : Reply::Refusal;
}

// A thief waits on its reply while the victim takes its time, a working victim (the thief
// spins briefly, then blocks) or an idle one (it blocks at once): it gets what the victim does
// with the request, an answer, a refusal, or the request dropped with the victim's inbox when
// the victim finishes, and never waits on after that.
TEST(Steal, AWaitingThiefGetsWhatTheVictimDoesLate) {
    struct Case {
        const char* name;
        std::function<void(StealChannel&)> victim;
        Reply expected;
    };
    const std::vector<Case> cases = {
        {"work",
         [](StealChannel& c) {
             std::optional<StealRequest> r = c.try_recv();
             ASSERT_TRUE(r.has_value());
             std::move(*r).send(Work{Picker::backtracking(), std::nullopt, nullptr});
         },
         Reply::Work},
        {"refusal",
         [](StealChannel& c) {
             std::optional<StealRequest> r = c.try_recv();
             ASSERT_TRUE(r.has_value());
             std::move(*r).send(std::nullopt);
         },
         Reply::Refusal},
        {"victim finished", [](StealChannel& c) { c.close(); }, Reply::Disconnected},
        {"request dropped unanswered", [](StealChannel& c) { (void)c.try_recv(); }, Reply::Disconnected},
    };
    for (const bool working : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (working ? ", victim working" : ", victim idle"));
            StealChannel channel;
            channel.set_working(working);
            auto slot = std::make_shared<ReplySlot>();
            ASSERT_TRUE(channel.send(StealRequest(slot)));
            std::optional<Reply> got;
            std::thread thief([&] { got = reply_of(slot->wait(channel)); });
            std::this_thread::sleep_for(20ms);
            EXPECT_FALSE(got.has_value()); // still waiting: nothing has answered
            c.victim(channel);
            thief.join();
            EXPECT_EQ(got, c.expected);
        }
    }
}

TEST(Steal, ARequestToAFinishedVictimIsDisconnectedAtOnce) {
    StealChannel channel;
    channel.close();
    auto slot = std::make_shared<ReplySlot>();
    EXPECT_FALSE(channel.send(StealRequest(slot)));
    EXPECT_EQ(reply_of(slot->wait(channel)), Reply::Disconnected);
}

// Several thieves waiting on one victim at once (a ring whose workers are idle forwards
// requests to the one that works): each gets its own answer, in the order asked.
TEST(Steal, WaitingThievesAreAnsweredInTheOrderTheyAsked) {
    StealChannel channel;
    channel.set_working(true);
    constexpr int kThieves = 4;
    std::vector<std::shared_ptr<ReplySlot>> slots;
    std::vector<std::optional<Reply>> got(kThieves);
    std::vector<std::thread> thieves;
    for (int i = 0; i < kThieves; ++i) {
        slots.push_back(std::make_shared<ReplySlot>());
        ASSERT_TRUE(channel.send(StealRequest(slots.back())));
        thieves.emplace_back(
            [&, i] { got[static_cast<std::size_t>(i)] = reply_of(slots[static_cast<std::size_t>(i)]->wait(channel)); });
    }
    std::this_thread::sleep_for(20ms);
    std::optional<StealRequest> first = channel.try_recv();
    ASSERT_TRUE(first.has_value());
    std::move(*first).send(Work{Picker::backtracking(), std::nullopt, nullptr});
    std::optional<StealRequest> second = channel.try_recv();
    ASSERT_TRUE(second.has_value());
    std::move(*second).send(std::nullopt);
    channel.close(); // the other two are dropped
    for (std::thread& t : thieves) t.join();
    EXPECT_EQ(got, (std::vector<std::optional<Reply>>{Reply::Work, Reply::Refusal, Reply::Disconnected,
                                                      Reply::Disconnected}));
}

// A prefix chain as long as the steals of a deep search: its length is known without a walk,
// its choices come out from the initial state on, and its release does not recurse per link.
TEST(Steal, ALongPrefixChainIsCountedFlattenedAndReleased) {
    constexpr std::size_t kLinks = 200'000;
    std::shared_ptr<const ChoicePrefix> head;
    for (std::size_t i = 0; i < kLinks; ++i) {
        auto node = std::make_shared<ChoicePrefix>();
        node->parent = head;
        node->points.emplace_back(nondet::Choice{nondet::Indexes::normal(i % 7, 7), false});
        node->total = (head ? head->total : 0) + node->points.size();
        head = std::move(node);
    }
    EXPECT_EQ(head->total, kLinks);
    const std::vector<nondet::Indexes> all = flatten(head.get());
    ASSERT_EQ(all.size(), kLinks);
    EXPECT_EQ(all.front(), nondet::Indexes::normal(0, 7));
    EXPECT_EQ(all.back(), nondet::Indexes::normal((kLinks - 1) % 7, 7));
    std::shared_ptr<const ChoicePrefix> kept = head->parent; // a thief still holds part of it
    head.reset();
    EXPECT_EQ(kept->total, kLinks - 1);
    kept.reset();
}

} // namespace
} // namespace tavix::engine::checker::search
