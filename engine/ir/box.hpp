#pragma once
// An owned, never-empty heap slot with value semantics: a copy is a deep copy. IR nodes hold
// their single sub-nodes (a lambda's body, a let's definition) through it.
#include <memory>
#include <utility>

namespace tavix::engine::ir {

template <typename T> class Box {
public:
    Box() : p_(std::make_unique<T>()) {}
    Box(T value) : p_(std::make_unique<T>(std::move(value))) {} // NOLINT: implicit by design
    Box(const Box& other) : p_(std::make_unique<T>(*other.p_)) {}
    // A moved-from box may only be destroyed or assigned to.
    Box(Box&&) noexcept = default;
    Box& operator=(const Box& other) {
        if (this != &other) p_ = std::make_unique<T>(*other.p_);
        return *this;
    }
    Box& operator=(Box&&) noexcept = default;
    ~Box() = default;

    T& operator*() { return *p_; }
    const T& operator*() const { return *p_; }
    T* operator->() { return p_.get(); }
    const T* operator->() const { return p_.get(); }
    T* get() { return p_.get(); }
    const T* get() const { return p_.get(); }

    friend bool operator==(const Box& a, const Box& b) { return *a.p_ == *b.p_; }

private:
    std::unique_ptr<T> p_;
};

} // namespace tavix::engine::ir
