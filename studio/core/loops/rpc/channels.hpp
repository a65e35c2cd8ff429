#pragma once
// The two channels the reader hands things to callers on: a one-shot channel for one reply,
// and an unbounded channel for a run's or a sign-in's events. Sending never waits and is safe
// from any thread; the receiver awaits on the runtime (or blocks, in tests). Each side knows
// when the other has gone: a reply whose sender went away ends without a value, and a send
// to a receiver that went away is refused.
#include "common/check.hpp"
#include "studio/core/rt/task.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tavix::studio::loops::rpc {

// Wakes one awaiting receiver; ringing an already rung bell does nothing.
class Doorbell {
public:
    Doorbell();
    ~Doorbell();
    Doorbell(const Doorbell&) = delete;
    Doorbell& operator=(const Doorbell&) = delete;
    void ring();
    rt::Task<void> wait();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

namespace detail {
template <typename T> struct ChannelState {
    std::mutex mutex;
    std::condition_variable changed; // for blocking receivers
    std::deque<T> values;
    bool sender_gone = false;
    bool receiver_gone = false;
    Doorbell bell;

    void ring() {
        changed.notify_all();
        bell.ring();
    }
};

template <typename T> class ChannelReceiver {
public:
    ChannelReceiver() = default; // a receiver of nothing: closed from the start
    explicit ChannelReceiver(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) {}
    ChannelReceiver(ChannelReceiver&&) noexcept = default;
    ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~ChannelReceiver() { close(); }

    // The next value; none once the sender has gone and everything was taken.
    rt::Task<std::optional<T>> recv() {
        auto state = state_;
        if (!state) co_return std::nullopt;
        for (;;) {
            {
                std::lock_guard lock(state->mutex);
                if (!state->values.empty()) {
                    T value = std::move(state->values.front());
                    state->values.pop_front();
                    co_return std::optional<T>(std::move(value));
                }
                if (state->sender_gone) co_return std::nullopt;
            }
            co_await state->bell.wait();
        }
    }

    // The same, unless `stop()` holds first: then none, with the value (should it come) left
    // for nobody. `stop` is looked at before each wait and whenever waker() is called.
    template <typename Stop> rt::Task<std::optional<T>> recv_unless(Stop stop) {
        auto state = state_;
        if (!state) co_return std::nullopt;
        for (;;) {
            {
                std::lock_guard lock(state->mutex);
                if (!state->values.empty()) {
                    T value = std::move(state->values.front());
                    state->values.pop_front();
                    co_return std::optional<T>(std::move(value));
                }
                if (state->sender_gone) co_return std::nullopt;
            }
            if (stop()) co_return std::nullopt;
            co_await state->bell.wait();
        }
    }
    // Wakes a recv_unless() to look at its `stop` again; harmless once the channel has gone.
    std::function<void()> waker() const {
        return [weak = std::weak_ptr<ChannelState<T>>(state_)] {
            if (auto state = weak.lock()) state->ring();
        };
    }

    // Never waits; none when nothing is there (see closed()).
    std::optional<T> try_recv() {
        if (!state_) return std::nullopt;
        std::lock_guard lock(state_->mutex);
        if (state_->values.empty()) return std::nullopt;
        T value = std::move(state_->values.front());
        state_->values.pop_front();
        return value;
    }

    // Blocks at most `timeout` (tests and blocking callers; never on a runtime thread).
    std::optional<T> recv_for(std::chrono::steady_clock::duration timeout) {
        if (!state_) return std::nullopt;
        std::unique_lock lock(state_->mutex);
        state_->changed.wait_for(lock, timeout, [&] { return !state_->values.empty() || state_->sender_gone; });
        if (state_->values.empty()) return std::nullopt;
        T value = std::move(state_->values.front());
        state_->values.pop_front();
        return value;
    }

    bool closed() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return state_->sender_gone && state_->values.empty();
    }

private:
    void close() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->receiver_gone = true;
        state_->values.clear();
    }
    std::shared_ptr<ChannelState<T>> state_;
};

template <typename T> class ChannelSender {
public:
    explicit ChannelSender(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) {}
    ChannelSender(ChannelSender&&) noexcept = default;
    ChannelSender& operator=(ChannelSender&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~ChannelSender() { close(); }

    // False (and the value dropped) when the receiver has gone.
    bool send(T value) const {
        TAVIX_CHECK(state_);
        {
            std::lock_guard lock(state_->mutex);
            if (state_->receiver_gone) return false;
            state_->values.push_back(std::move(value));
        }
        state_->ring();
        return true;
    }

    bool receiver_gone() const {
        std::lock_guard lock(state_->mutex);
        return state_->receiver_gone;
    }

private:
    void close() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            state_->sender_gone = true;
        }
        state_->ring();
        state_.reset();
    }
    std::shared_ptr<ChannelState<T>> state_;
};
} // namespace detail

// Unbounded: any number of values in order; the receiver sees the end after the last one.
template <typename T> struct Unbounded {
    using Sender = detail::ChannelSender<T>;
    using Receiver = detail::ChannelReceiver<T>;
    static std::pair<Sender, Receiver> create() {
        auto state = std::make_shared<detail::ChannelState<T>>();
        return {Sender(state), Receiver(state)};
    }
};

// One-shot: the sender is used at most once (sending consumes it).
template <typename T> struct OneShot {
    class Sender {
    public:
        explicit Sender(detail::ChannelSender<T> inner) : inner_(std::move(inner)) {}
        Sender(Sender&&) noexcept = default;
        Sender& operator=(Sender&&) noexcept = default;
        // False when the receiver no longer waits.
        static bool send(Sender sender, T value) { return sender.inner_.send(std::move(value)); }

    private:
        detail::ChannelSender<T> inner_;
    };
    using Receiver = detail::ChannelReceiver<T>;
    static std::pair<Sender, Receiver> create() {
        auto [s, r] = Unbounded<T>::create();
        return {Sender(std::move(s)), std::move(r)};
    }
};

} // namespace tavix::studio::loops::rpc
