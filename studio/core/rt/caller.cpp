/*
 * Keeps the state of one client's call and makes it reachable on the call's thread through a
 * thread-local pointer. One mutex guards the wakes, the held entries, the departure callback and
 * the busy text; the flags and the shared count are atomics that can be read without it. Wakes run
 * under the mutex, while releases and the departure callback are moved out first and run after it
 * is dropped.
 */
#include "studio/core/rt/caller.hpp"

#include <utility>

namespace tavix::studio::rt {
namespace {

thread_local std::shared_ptr<Caller> t_current;

} // namespace

std::shared_ptr<Caller> Caller::current() {
    return t_current;
}

Caller::Scope::Scope(std::shared_ptr<Caller> caller) : previous_(std::exchange(t_current, std::move(caller))) {}

Caller::Scope::~Scope() {
    t_current = std::move(previous_);
}

void Caller::leave() {
    if (left_.exchange(true)) return;
    // Under the lock, so that nothing forgotten is woken after forget() returned: a wake only
    // rings a doorbell.
    std::lock_guard lock(mutex_);
    for (auto& [_, wake] : wakes_) wake();
}

std::uint64_t Caller::on_leave(std::function<void()> wake) {
    std::uint64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        id = next_wake_++;
        wakes_.emplace(id, wake);
    }
    // leave() sets the flag before it takes the lock, so a wake added too late for its loop finds
    // left() true here. Both may happen, so a wake must bear running twice.
    if (left()) wake();
    return id;
}

void Caller::forget(std::uint64_t subscription) {
    std::lock_guard lock(mutex_);
    wakes_.erase(subscription);
}

Caller::Shared::Shared(std::shared_ptr<Caller> caller) : caller_(std::move(caller)) {
    if (caller_) ++caller_->shared_;
}

Caller::Shared::~Shared() {
    if (caller_) --caller_->shared_;
}

void Caller::hold(std::string key, std::function<void()> release) {
    std::lock_guard lock(mutex_);
    held_.emplace_back(std::move(key), std::move(release));
}

bool Caller::holds(const std::string& key) const {
    std::lock_guard lock(mutex_);
    for (const auto& [k, _] : held_)
        if (k == key) return true;
    return false;
}

bool Caller::half_close() {
    std::lock_guard lock(mutex_);
    half_closed_.store(true);
    return !held_.empty();
}

void Caller::on_depart(std::function<void()> depart) {
    std::lock_guard lock(mutex_);
    depart_ = std::move(depart);
}

void Caller::depart() {
    std::function<void()> depart;
    {
        std::lock_guard lock(mutex_);
        depart = std::exchange(depart_, nullptr);
    }
    if (depart) depart();
}

void Caller::end() {
    std::vector<std::pair<std::string, std::function<void()>>> held;
    {
        std::lock_guard lock(mutex_);
        held.swap(held_);
    }
    // Runs unlocked, so a release may call back into this object. The swap left held_ empty, so a
    // second end() releases nothing again.
    for (auto& [_, release] : held) release();
}

void Caller::refused_busy(std::string text) {
    std::lock_guard lock(mutex_);
    busy_ = std::move(text);
}

std::optional<std::string> Caller::busy_text() const {
    std::lock_guard lock(mutex_);
    return busy_;
}

} // namespace tavix::studio::rt
