#pragma once
// One lock per concern: a value that can only be reached while its mutex is held.
//
// When a holder leaves by an exception the value may be half-changed, so the lock is marked
// poisoned. What a later holder does then is the lock's policy: `Abort` stops the program
// with "no <name> holder panics" (the state cannot be trusted), `Ignore` carries on.
#include <exception>
#include <mutex>
#include <string_view>
#include <utility>

namespace tavix {

enum class PoisonPolicy { Abort, Ignore };

[[noreturn]] void guarded_poisoned(std::string_view name);

template <typename T> class Guarded {
public:
    class Access {
    public:
        Access(Access&&) = delete;
        ~Access() {
            if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
        }
        T& operator*() { return owner_->value_; }
        T* operator->() { return &owner_->value_; }

    private:
        friend class Guarded;
        explicit Access(Guarded* owner) : owner_(owner), lock_(owner->mutex_), exceptions_(std::uncaught_exceptions()) {
            if (owner_->poisoned_ && owner_->policy_ == PoisonPolicy::Abort) guarded_poisoned(owner_->name_);
        }
        Guarded* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    template <typename... Args>
    explicit Guarded(std::string_view name, PoisonPolicy policy, Args&&... args)
        : name_(name), policy_(policy), value_(std::forward<Args>(args)...) {}

    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // Hold the lock for the lifetime of the returned access; keep it brief and never across
    // a blocking call.
    [[nodiscard]] Access lock() { return Access(this); }

    // Runs `f` on the value under the lock and returns its result.
    template <typename F> decltype(auto) with(F&& f) {
        auto access = lock();
        return std::forward<F>(f)(*access);
    }

    bool poisoned() const {
        std::lock_guard g(mutex_);
        return poisoned_;
    }
    std::string_view name() const { return name_; }

private:
    std::string_view name_;
    PoisonPolicy policy_;
    mutable std::mutex mutex_;
    bool poisoned_ = false;
    T value_;
};

} // namespace tavix
