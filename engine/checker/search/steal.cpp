#include "engine/checker/search/steal.hpp"

namespace tavix::engine::checker::search {

std::vector<nondet::Indexes> flatten(const ChoicePrefix* prefix) {
    std::vector<const ChoicePrefix*> chain;
    for (const ChoicePrefix* p = prefix; p != nullptr; p = p->parent.get()) chain.push_back(p);
    std::vector<nondet::Indexes> out;
    out.reserve(prefix != nullptr ? prefix->total : 0);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        for (const nondet::PackedChoice& c : (*it)->points) out.push_back(c.indexes());
    return out;
}

ChoicePrefix::~ChoicePrefix() {
    std::shared_ptr<const ChoicePrefix> link = std::move(parent);
    // Only the last owner of a link releases what it links to; each link was made by
    // make_shared of a mutable ChoicePrefix, so taking its parent over changes no constant.
    while (link && link.use_count() == 1) link = std::move(const_cast<ChoicePrefix&>(*link).parent);
}

std::optional<Answer> ReplySlot::wait(const StealChannel& victim) {
    // A working victim answers between two states, usually within microseconds: a short spin
    // (at most some tens of microseconds) saves both sides the sleep and the wake-up, which
    // cost more than the spin (doc/model-checker.md, "Work stealing").
    for (int i = 0; i < kSpins && victim.working() && !ready_.load(std::memory_order_acquire); ++i) pause();
    std::unique_lock lock(mutex_);
    if (!done_) {
        sleeping_ = true;
        cv_.wait(lock, [&] { return done_; });
    }
    return std::move(answer_);
}

void ReplySlot::answer(Answer a) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        answer_.emplace(std::move(a));
        done_ = true;
        wake = sleeping_;
        ready_.store(true, std::memory_order_release);
    }
    if (wake) cv_.notify_all();
}

void ReplySlot::disconnect() {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (done_) return;
        done_ = true;
        wake = sleeping_;
        ready_.store(true, std::memory_order_release);
    }
    if (wake) cv_.notify_all();
}

StealRequest& StealRequest::operator=(StealRequest&& other) noexcept {
    if (this != &other) {
        if (slot_) slot_->disconnect();
        slot_ = std::move(other.slot_);
    }
    return *this;
}

StealRequest::~StealRequest() {
    if (slot_) slot_->disconnect();
}

void StealRequest::send(Answer a) && {
    auto slot = std::move(slot_);
    slot->answer(std::move(a));
}

bool StealChannel::send(StealRequest r) {
    std::lock_guard lock(mutex_);
    if (closed_) return false; // `r` is dropped, which disconnects its thief
    queue_.push_back(std::move(r));
    waiting_.store(true, std::memory_order_release);
    return true;
}

std::optional<StealRequest> StealChannel::try_recv() {
    if (!waiting_.load(std::memory_order_acquire)) return std::nullopt;
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    StealRequest r = std::move(queue_.front());
    queue_.pop_front();
    waiting_.store(!queue_.empty() || always_asked_, std::memory_order_release);
    return r;
}

void StealChannel::always_asked() {
    std::lock_guard lock(mutex_);
    always_asked_ = true;
    if (!closed_) waiting_.store(true, std::memory_order_release);
}

void StealChannel::close() {
    std::deque<StealRequest> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(queue_);
        waiting_.store(false, std::memory_order_release);
    }
}

Shared::Shared(std::size_t n) : workers(static_cast<std::uint16_t>(n)) {
    channels.reserve(n);
    for (std::size_t i = 0; i < n; ++i) channels.push_back(std::make_unique<StealChannel>());
}

void WorkerInbox::reply(StealRequest request, Answer answer) {
    if (answer) shared_.idle.fetch_sub(1, std::memory_order_seq_cst);
    std::move(request).send(std::move(answer));
}

} // namespace tavix::engine::checker::search
