#pragma once
// A stack of small frames kept inline up to N entries, on the heap beyond: the walks over
// trace values (comparison, copying, writing) follow nesting without using the call stack,
// and shallow values cost no allocation.
#include <array>
#include <cstddef>
#include <vector>

namespace tavix::engine::ktf::detail {

template <typename T, std::size_t N> class InlineStack {
public:
    bool empty() const noexcept { return size_ == 0; }
    std::size_t size() const noexcept { return size_; }
    void push(const T& t) {
        if (size_ < N)
            inline_[size_] = t;
        else
            spill_.push_back(t);
        ++size_;
    }
    T& back() noexcept { return size_ <= N ? inline_[size_ - 1] : spill_.back(); }
    void pop() noexcept {
        if (size_ > N) spill_.pop_back();
        --size_;
    }

private:
    std::array<T, N> inline_;
    std::vector<T> spill_;
    std::size_t size_ = 0;
};

} // namespace tavix::engine::ktf::detail
