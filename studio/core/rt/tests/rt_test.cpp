/*
 * Checks the runtime, the record of a call and its client, the duration and limit texts, and the
 * broadcast channel. The coroutines between the tests are the tasks they run: several sleep for a
 * millisecond first, so that what follows runs after a real suspension. The tests of the runtime
 * share the one process-wide instance, which is never torn down between them. The channel tests
 * mostly use try_recv, so that they can look at an empty or lagging receiver without blocking.
 */
#include "studio/core/rt/boundary.hpp"
#include "studio/core/rt/broadcast.hpp"
#include "studio/core/rt/caller.hpp"
#include "studio/core/rt/rt.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tavix::studio {
namespace {

namespace boundary = rt::boundary;

// Both threads must get the same address, whichever of them sets off the creation.
TEST(Runtime, FirstUseFromTwoThreadsCreatesOneRuntime) {
    std::atomic<void*> a{nullptr}, b{nullptr};
    std::thread t1([&] { a = &rt::io(); });
    std::thread t2([&] { b = &rt::io(); });
    t1.join();
    t2.join();
    EXPECT_EQ(a.load(), b.load());
}

rt::Task<int> answer(int x) {
    co_await rt::sleep_for(std::chrono::milliseconds(1));
    co_return x * 2;
}

// Throwing after the sleep makes the exception escape on a runtime thread, long after spawn has
// returned its handle.
rt::Task<int> throws() {
    co_await rt::sleep_for(std::chrono::milliseconds(1));
    throw std::runtime_error("the task broke");
}

TEST(Runtime, SpawnAndBlockOn) {
    EXPECT_EQ(rt::block_on(answer(21)), 42);
    auto handle = rt::spawn(answer(5));
    auto got = handle.join();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, 10);
}

// One failure, two ways out: join() hands back the exception's text as an error value, while
// block_on throws the exception itself on the waiting thread.
TEST(Runtime, AnExceptionEscapingATaskBecomesTheHandlesFailure) {
    auto handle = rt::spawn(throws());
    auto got = handle.join();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "the task broke");
    EXPECT_THROW(rt::block_on(throws()), std::runtime_error);
}

rt::Task<std::string> thread_name_of_blocking_work() {
    co_return co_await rt::blocking([] {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        return std::string(name) + (rt::on_runtime_thread() ? " on runtime" : "");
    });
}

TEST(Runtime, ThreadsAreNamedAndBlockingWorkRunsOnThePool) {
    // The name has 15 characters, the most Linux keeps for a thread, so a longer one could not be
    // set. The suffix shows that pool threads count as runtime threads too.
    EXPECT_EQ(rt::block_on(thread_name_of_blocking_work()), "tavix-studio-rt on runtime");
    // The mark is thread-local: blocking on a task does not turn the test's own thread into a
    // runtime thread.
    EXPECT_FALSE(rt::on_runtime_thread());
}

// The slot is shared, so the spawned task can still write to it if the coroutine that started it
// has gone.
rt::Task<void> note_caller(std::shared_ptr<std::atomic<rt::Caller*>> out) {
    const auto caller = co_await rt::current_caller();
    out->store(caller.get());
}

rt::Task<rt::Caller*> caller_of_inner_task() {
    co_await rt::sleep_for(std::chrono::milliseconds(1));
    const auto caller = co_await rt::current_caller();
    co_return caller.get();
}

// Collects four views in order: at the start, after a timer and the blocking pool, inside an
// awaited task, and inside a spawned one. The test below relies on these positions.
rt::Task<std::vector<rt::Caller*>> callers_seen() {
    std::vector<rt::Caller*> seen;
    const auto at_first = co_await rt::current_caller();
    seen.push_back(at_first.get());
    co_await rt::sleep_for(std::chrono::milliseconds(1));
    auto on_pool = [] { return 0; };
    (void)co_await rt::blocking(on_pool);
    const auto after_the_pool = co_await rt::current_caller();
    seen.push_back(after_the_pool.get());
    rt::Caller* inner = co_await caller_of_inner_task();
    seen.push_back(inner);
    // A task spawned from it belongs to nobody's call, even the part of it that runs at once.
    auto spawned_saw = std::make_shared<std::atomic<rt::Caller*>>(reinterpret_cast<rt::Caller*>(1));
    // spawn starts the task on the plain io_context rather than on this coroutine's executor, so
    // the call is not carried over. The loop then polls finished(), because join() refuses to run
    // on a runtime thread.
    auto spawned = rt::spawn(note_caller(spawned_saw));
    while (!spawned.finished()) co_await rt::sleep_for(std::chrono::milliseconds(1));
    // The slot began as address 1, so a null here means the spawned task did run and found no
    // call.
    seen.push_back(spawned_saw->load());
    co_return seen;
}

TEST(Runtime, ATaskBlockedOnRunsForTheCallOfItsThreadWhereverItResumes) {
    auto caller = std::make_shared<rt::Caller>(true);
    {
        // block_on picks the call up from the current thread, so the scope must be open before the
        // task is started.
        rt::Caller::Scope scope(caller);
        const auto seen = rt::block_on(callers_seen());
        ASSERT_EQ(seen.size(), 4u);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(seen[i], caller.get()) << i;
        EXPECT_EQ(seen[3], nullptr) << "a spawned task";
        EXPECT_EQ(rt::Caller::current(), caller);
    }
    EXPECT_EQ(rt::Caller::current(), nullptr);
    // With the scope closed, the same coroutine finds no call even at its first step.
    EXPECT_EQ(rt::block_on(callers_seen()).front(), nullptr);
}

// half_close() reports whether the call now counts as gone: false for the call that holds nothing,
// true for the one holding a place. The half-closed mark is set even where the answer is false.
TEST(Runtime, AHalfClosedCallCountsAsGoneOnlyWhileItHoldsAPlace) {
    rt::Caller idle(false);
    EXPECT_FALSE(idle.half_close()) << "nothing held: it is answered";
    EXPECT_TRUE(idle.half_closed());
    rt::Caller holding(false);
    holding.hold("place", [] {});
    EXPECT_TRUE(holding.half_close());
    // The departer runs once, however often the call departs.
    int departed = 0;
    idle.on_depart([&] { ++departed; });
    idle.depart();
    idle.depart();
    EXPECT_EQ(departed, 1);
    holding.end();
}

// Of the three cases, only a reading call that nobody shares may stop once its client has left.
// Leaving and ending are both done twice, to show that the second time has no further effect.
TEST(Runtime, ACallIsToldWhenItsClientLeavesAndGivesBackWhatItHolds) {
    struct Case {
        bool read;
        bool shared;
        bool may_stop;
    };
    for (const Case c : {Case{true, false, true}, Case{false, false, false}, Case{true, true, false}}) {
        auto caller = std::make_shared<rt::Caller>(c.read);
        int woken = 0;
        const auto kept = caller->on_leave([&] { ++woken; });
        // Adds 100 rather than 1, so a callback that ran despite being forgotten would give 101
        // instead of 1.
        const auto taken_back = caller->on_leave([&] { woken += 100; });
        caller->forget(taken_back);
        // An optional, so that a share taken in one case lasts to the end of the loop body, past
        // the may_stop() check.
        std::optional<rt::Caller::Shared> shared;
        if (c.shared) shared.emplace(caller);
        EXPECT_FALSE(caller->may_stop());
        caller->leave();
        caller->leave();
        EXPECT_EQ(woken, 1);
        EXPECT_EQ(caller->may_stop(), c.may_stop) << c.read << c.shared;
        caller->forget(kept);
        int late = 0;
        (void)caller->on_leave([&] { ++late; });
        EXPECT_EQ(late, 1) << "told at once after the client left";

        int released = 0;
        caller->hold("place", [&] { ++released; });
        EXPECT_TRUE(caller->holds("place"));
        EXPECT_FALSE(caller->holds("other"));
        caller->end();
        caller->end();
        EXPECT_EQ(released, 1);
        EXPECT_FALSE(caller->holds("place"));
    }
}

// The fields are seconds and nanoseconds. The text uses the largest unit that gives at least 1 and
// drops trailing zeros of the fraction: 12,345,678 ns is "12.345678ms", while 2 s and 1 ns keeps
// all nine places.
TEST(Boundary, DurationTexts) {
    using boundary::Duration;
    struct Case {
        Duration d;
        const char* text;
    };
    const Case cases[] = {
        {Duration{1, 500'000'000}, "1.5s"},
        {Duration::from_millis(250), "250ms"},
        {Duration{0, 12'345'678}, "12.345678ms"},
        {Duration{0, 100'000}, "100\u00b5s"},
        {Duration{0, 7}, "7ns"},
        {Duration{0, 0}, "0ns"},
        {Duration{15, 0}, "15s"},
        {Duration{2, 1}, "2.000000001s"},
        {boundary::kNoTimeLimit, "18446744073709551615.999999999s"},
    };
    for (const auto& c : cases) EXPECT_EQ(boundary::duration_text(c.d), c.text);
}

TEST(Boundary, Measure) {
    using boundary::Duration;
    const Duration limit = Duration::from_millis(1000);
    // Exactly at both limits is still within them; only more than the limit is reported.
    EXPECT_TRUE(boundary::measure(limit, 100, limit, 100, false).empty());

    // 1500 ms against 1000 and 101 bytes against 100: both are reported, size before time.
    auto both = boundary::measure(limit, 100, Duration::from_millis(1500), 101, false);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].limit, boundary::Limit::Size);
    EXPECT_EQ(both[0].sentence, "the answer is 101 bytes, past the 100 the call is held to");
    EXPECT_EQ(both[1].limit, boundary::Limit::Time);
    EXPECT_EQ(both[1].sentence, "the call took 1.5s, past the 1s the call is held to");

    // The last argument lifts the time limit only; the size is still measured.
    auto exempt = boundary::measure(limit, 100, Duration::from_millis(1500), 101, true);
    ASSERT_EQ(exempt.size(), 1u);
    EXPECT_EQ(exempt[0].limit, boundary::Limit::Size);

    // One nanosecond below the largest duration, so the check runs right at the edge of the range
    // without passing it.
    EXPECT_TRUE(boundary::measure(boundary::kNoTimeLimit, 100, Duration{UINT64_MAX, 999'999'998}, 1, false).empty());
}

using Channel = rt::Broadcast<int>;

// send() returns how many receivers the value went to: 1 before the second subscription, 2 after
// it.
TEST(Broadcast, ALateSubscriberMissesEarlierValues) {
    auto [tx, first] = Channel::create(1024);
    EXPECT_EQ(tx.send(1), 1u);
    auto late = tx.subscribe();
    EXPECT_EQ(tx.send(2), 2u);
    EXPECT_EQ(std::get<int>(first.try_recv()), 1);
    EXPECT_EQ(std::get<int>(first.try_recv()), 2);
    EXPECT_EQ(std::get<int>(late.try_recv()), 2);
    EXPECT_TRUE(std::holds_alternative<rt::Empty>(late.try_recv()));
}

// Moving the receiver into an inner block destroys it there, while the sender lives on. The value
// sent meanwhile is not kept for whoever subscribes later.
TEST(Broadcast, WithoutReceiversASendIsDropped) {
    auto [tx, rx] = Channel::create(4);
    { auto dropped = std::move(rx); }
    EXPECT_EQ(tx.send(1), 0u);
    auto later = tx.subscribe();
    EXPECT_TRUE(std::holds_alternative<rt::Empty>(later.try_recv()));
}

TEST(Broadcast, AReceiverFarBehindLearnsHowManyItMissed) {
    auto [tx, rx] = Channel::create(1024);
    // 1030 values into room for 1024 push out the oldest six, 0 to 5. The receiver is told of the
    // 6 missed once, then goes on at value 6 and reads up to 1029.
    for (int i = 0; i < 1030; ++i) tx.send(i);
    auto lag = rx.try_recv();
    ASSERT_TRUE(std::holds_alternative<rt::Lagged>(lag));
    EXPECT_EQ(std::get<rt::Lagged>(lag).missed, 6u);
    EXPECT_EQ(std::get<int>(rx.try_recv()), 6);
    int last = 6;
    for (;;) {
        auto got = rx.try_recv();
        if (!std::holds_alternative<int>(got)) break;
        last = std::get<int>(got);
    }
    EXPECT_EQ(last, 1029);
}

TEST(Broadcast, ClosedWhenEverySenderIsGone) {
    // Kept as a pair so that the sender can be moved into the inner block and end there. What it
    // sent before going is still delivered; Closed comes after.
    auto pair = Channel::create(8);
    auto rx = std::move(pair.second);
    {
        auto tx = std::move(pair.first);
        tx.send(7);
    }
    EXPECT_EQ(std::get<int>(rx.recv()), 7);
    EXPECT_TRUE(std::holds_alternative<rt::Closed>(rx.recv()));
}

TEST(Broadcast, AValueGoesOnceEveryReceiverTookItOrWentWithoutIt) {
    auto [tx, first] = rt::Broadcast<std::shared_ptr<int>>::create(1024);
    auto second = tx.subscribe();
    auto value = std::make_shared<int>(1);
    // A weak pointer watches the value without keeping it alive, so its count shows only the
    // test's copy and the channel's.
    std::weak_ptr<int> sent = value;
    tx.send(std::move(value));
    auto taken = std::get<std::shared_ptr<int>>(first.try_recv());
    EXPECT_EQ(sent.use_count(), 2) << "the channel keeps it for the receiver that has yet to take it";
    (void)std::get<std::shared_ptr<int>>(second.try_recv());
    // Drops the test's own copy; if the value still lived after this, the channel would be the one
    // holding it.
    taken.reset();
    EXPECT_TRUE(sent.expired()) << "taken by both: the channel holds nothing of it";
    // A receiver that goes without taking what it was sent releases it.
    auto other = std::make_shared<int>(2);
    std::weak_ptr<int> unread = other;
    tx.send(std::move(other));
    (void)std::get<std::shared_ptr<int>>(first.try_recv());
    { auto gone = std::move(second); }
    EXPECT_TRUE(unread.expired());
}

TEST(Broadcast, RecvWaitsForAValueFromAnotherThread) {
    auto [tx, rx] = Channel::create(8);
    // The thread gets its own copy of the sender. recv() must give 3 whether the value arrives
    // before or after the wait begins.
    std::thread sender([tx = tx] { tx.send(3); });
    auto got = rx.recv();
    sender.join();
    EXPECT_EQ(std::get<int>(got), 3);
}

} // namespace
} // namespace tavix::studio
