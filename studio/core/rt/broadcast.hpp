#pragma once
// A broadcast channel: every receiver sees every value sent after it subscribed. The channel
// keeps the last `capacity` values that some receiver has yet to take (a value every receiver
// took, or that no receiver still there will take, goes at once: values may be large); a
// receiver that falls further behind loses the oldest and learns how many it missed. Sending
// never waits for receivers.
#include "common/check.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace tavix::studio::rt {

struct Lagged {
    std::uint64_t missed;
};
struct Closed {}; // every sender is gone and nothing is left to read
struct Empty {};  // nothing to read yet (try_recv and timed recv only)

template <typename T> using Received = std::variant<T, Lagged, Closed, Empty>;

template <typename T> class Broadcast {
    struct Slot {
        std::optional<T> value;
        std::uint64_t position = 0; // of the value it holds
        std::size_t unread = 0;     // receivers that have yet to take it
    };
    struct Shared {
        explicit Shared(std::size_t cap) : slots(cap) {}
        std::mutex mutex;
        std::condition_variable arrived;
        std::vector<Slot> slots;
        std::uint64_t tail = 0; // position of the next value to be sent
        std::size_t receivers = 0;
        std::size_t senders = 0;
    };

public:
    class Receiver;

    class Sender {
    public:
        Sender(const Sender& other) : shared_(other.shared_) { add_sender(); }
        Sender& operator=(const Sender&) = delete;
        Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
        ~Sender() {
            if (!shared_) return;
            std::lock_guard lock(shared_->mutex);
            if (--shared_->senders == 0) shared_->arrived.notify_all();
        }

        // The number of receivers that will see the value; 0 means none exists and the value
        // was dropped.
        std::size_t send(T value) const {
            std::lock_guard lock(shared_->mutex);
            if (shared_->receivers == 0) return 0;
            auto& slot = shared_->slots[shared_->tail % shared_->slots.size()];
            slot.value = std::move(value);
            slot.position = shared_->tail;
            slot.unread = shared_->receivers;
            ++shared_->tail;
            shared_->arrived.notify_all();
            return shared_->receivers;
        }

        Receiver subscribe() const { return Receiver(shared_); }
        std::size_t receiver_count() const {
            std::lock_guard lock(shared_->mutex);
            return shared_->receivers;
        }

    private:
        friend class Broadcast;
        explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) { add_sender(); }
        void add_sender() {
            std::lock_guard lock(shared_->mutex);
            ++shared_->senders;
        }
        std::shared_ptr<Shared> shared_;
    };

    class Receiver {
    public:
        Receiver(Receiver&& other) noexcept : shared_(std::move(other.shared_)), next_(other.next_) {}
        Receiver& operator=(Receiver&&) = delete;
        Receiver(const Receiver&) = delete;
        ~Receiver() {
            if (!shared_) return;
            std::lock_guard lock(shared_->mutex);
            --shared_->receivers;
            // What it did not take, no one else waits for on its account.
            const std::uint64_t capacity = shared_->slots.size();
            const std::uint64_t tail = shared_->tail;
            for (std::uint64_t p = std::max(next_, tail > capacity ? tail - capacity : 0); p < tail; ++p)
                release(shared_->slots[p % capacity], p);
        }

        // Never waits: a value, Lagged, Closed or Empty.
        Received<T> try_recv() {
            std::lock_guard lock(shared_->mutex);
            return take();
        }

        // Waits for a value (or Lagged / Closed).
        Received<T> recv() {
            std::unique_lock lock(shared_->mutex);
            shared_->arrived.wait(lock, [&] { return next_ != shared_->tail || shared_->senders == 0; });
            return take();
        }

        // Waits at most `timeout`; Empty when nothing arrived.
        Received<T> recv_for(std::chrono::steady_clock::duration timeout) {
            std::unique_lock lock(shared_->mutex);
            shared_->arrived.wait_for(lock, timeout, [&] { return next_ != shared_->tail || shared_->senders == 0; });
            return take();
        }

    private:
        friend class Sender;
        friend class Broadcast;
        explicit Receiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {
            std::lock_guard lock(shared_->mutex);
            ++shared_->receivers;
            next_ = shared_->tail;
        }

        Received<T> take() {
            const std::uint64_t capacity = shared_->slots.size();
            if (shared_->tail - next_ > capacity) {
                const std::uint64_t oldest = shared_->tail - capacity;
                Lagged lagged{oldest - next_};
                next_ = oldest;
                return lagged;
            }
            if (next_ == shared_->tail) {
                if (shared_->senders == 0) return Closed{};
                return Empty{};
            }
            auto& slot = shared_->slots[next_ % capacity];
            TAVIX_CHECK(slot.value.has_value() && slot.position == next_);
            ++next_;
            if (slot.unread == 1) {
                // The last to take it: the value moves out and the slot is free.
                T value = std::move(*slot.value);
                slot.value.reset();
                slot.unread = 0;
                return value;
            }
            --slot.unread;
            return *slot.value;
        }

        static void release(Slot& slot, std::uint64_t position) {
            if (slot.position != position || slot.unread == 0) return;
            if (--slot.unread == 0) slot.value.reset();
        }

        std::shared_ptr<Shared> shared_;
        std::uint64_t next_ = 0;
    };

    // A channel keeping `capacity` values, and its first receiver.
    static std::pair<Sender, Receiver> create(std::size_t capacity) {
        TAVIX_CHECK(capacity > 0);
        auto shared = std::make_shared<Shared>(capacity);
        Sender sender(shared);
        Receiver receiver(shared);
        return {std::move(sender), std::move(receiver)};
    }
};

} // namespace tavix::studio::rt
