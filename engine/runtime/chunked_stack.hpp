#pragma once
// A stack in fixed-size chunks, for the depth-first paths of the model checker, which can be
// millions of entries deep. Growing never moves what is stored once a chunk is full (a
// vector's doubling would briefly hold the old and the new copy, and keep up to half of its
// capacity unused), and the memory held follows the depth to within two chunks: popping below
// a chunk keeps one spare for a path that goes up and down across the boundary. Pushing and
// popping touch only the top chunk's bounds. The first chunk starts small and doubles up to
// the chunk size, so that a short stack (a stolen picker, a simulation's) stays small.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace tavix::engine::runtime {

template <typename T, std::size_t ChunkBytes = 256 * 1024> class ChunkedStack {
public:
    static constexpr std::size_t kPerChunk = ChunkBytes / sizeof(T) > 0 ? ChunkBytes / sizeof(T) : 1;

    ChunkedStack() = default;
    ChunkedStack(const ChunkedStack& other) {
        for (std::size_t i = 0; i < other.size(); ++i) push_back(other[i]);
    }
    ChunkedStack& operator=(const ChunkedStack& other) {
        if (this != &other) {
            ChunkedStack copy(other);
            swap(copy);
        }
        return *this;
    }
    ChunkedStack(ChunkedStack&& other) noexcept { swap(other); }
    ChunkedStack& operator=(ChunkedStack&& other) noexcept {
        ChunkedStack moved(std::move(other));
        swap(moved);
        return *this;
    }
    ~ChunkedStack() { clear(); }

    void swap(ChunkedStack& other) noexcept {
        chunks_.swap(other.chunks_);
        std::swap(top_, other.top_);
        std::swap(begin_, other.begin_);
        std::swap(limit_, other.limit_);
        std::swap(full_chunks_, other.full_chunks_);
        std::swap(first_capacity_, other.first_capacity_);
        std::swap(size_, other.size_);
    }

    // Counted as it changes: the pickers ask it on every advance.
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

    // Inlined wherever they are read: a unity unit's inlining budget would otherwise decide.
    [[gnu::always_inline]] T& operator[](std::size_t i) noexcept { return *at(i); }
    [[gnu::always_inline]] const T& operator[](std::size_t i) const noexcept { return *at(i); }
    // Entries [from, to) where they lie in one chunk (nearly always, for a path's last level),
    // for a caller that walks them; null where they do not (or the range is empty).
    [[gnu::always_inline]] const T* contiguous(std::size_t from, std::size_t to) const noexcept {
        if (from >= to || from / kPerChunk != (to - 1) / kPerChunk) return nullptr;
        return at(from);
    }
    T& back() noexcept { return top_[-1]; }
    const T& back() const noexcept { return top_[-1]; }

    // Room for `n` more entries in the top chunk, or null where it has not that many: the caller
    // writes up to `n` entries there and then tells how many (`pushed`). For a type that needs
    // no construction, pushed a level at a time.
    [[gnu::always_inline]] T* room_in_top(std::size_t n) noexcept {
        static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
        return static_cast<std::size_t>(limit_ - top_) >= n ? top_ : nullptr;
    }
    [[gnu::always_inline]] void pushed(std::size_t n) noexcept {
        top_ += n;
        size_ += n;
    }
    // Inlined where the top chunk has room (the paths push on every level).
    template <typename... A> [[gnu::always_inline]] T& emplace_back(A&&... args) {
        if (top_ == limit_) [[unlikely]]
            return emplace_in_next_chunk(std::forward<A>(args)...);
        T* at = new (top_) T(std::forward<A>(args)...);
        ++top_;
        ++size_;
        return *at;
    }
    [[gnu::always_inline]] void push_back(const T& v) { emplace_back(v); }
    [[gnu::always_inline]] void push_back(T&& v) { emplace_back(std::move(v)); }

    // The top is the back of a chunk only while the stack is not empty.
    void pop_back() noexcept {
        --top_;
        --size_;
        top_->~T();
        if (top_ == begin_ && full_chunks_ > 0) [[unlikely]]
            previous_chunk();
    }
    // Shrinks to `n` entries (never grows). In line wherever it is called: the choice points'
    // loops drop the points after one at each advance.
    [[gnu::always_inline]] void truncate(std::size_t n) noexcept {
        if constexpr (std::is_trivially_destructible_v<T>) {
            // Within the top chunk (the paths step back a level of a few entries at a time):
            // at once, as the pops one by one would leave it.
            if (size_ > n) {
                const std::size_t drop = size_ - n;
                const auto in_top = static_cast<std::size_t>(top_ - begin_);
                if (drop < in_top || (drop == in_top && full_chunks_ == 0)) {
                    top_ -= drop;
                    size_ = n;
                    return;
                }
            }
        }
        while (size() > n) pop_back();
    }
    void clear() noexcept {
        truncate(0);
        free_all();
        top_ = begin_ = limit_ = nullptr;
        full_chunks_ = 0;
    }

private:
    // Entries of the first chunk before it first doubles.
    static constexpr std::size_t kFirst = std::min(kPerChunk, std::max<std::size_t>(4, 256 / sizeof(T)));

    static T* allocate(std::size_t n) {
        return static_cast<T*>(::operator new (n * sizeof(T), std::align_val_t{alignof(T)}));
    }
    static void release(T* p) noexcept { ::operator delete (p, std::align_val_t{alignof(T)}); }

    // Chunk 0 holds fewer than kPerChunk entries only while it is the only chunk, so an
    // entry's chunk is its index divided by kPerChunk either way.
    [[gnu::always_inline]] T* at(std::size_t i) const noexcept {
        return std::launder(chunks_[i / kPerChunk] + i % kPerChunk);
    }

    template <typename... A> [[gnu::noinline]] T& emplace_in_next_chunk(A&&... args) {
        // Built first: the arguments may refer to an entry that chunk 0's doubling moves.
        T value(std::forward<A>(args)...);
        next_chunk();
        T* at = new (top_) T(std::move(value));
        ++top_;
        ++size_;
        return *at;
    }
    void next_chunk() {
        if (begin_ == nullptr) {
            // The first push (or the first after clear): chunk 0, or its kept storage.
            if (chunks_.empty()) {
                chunks_.push_back(allocate(kFirst));
                first_capacity_ = kFirst;
            }
            begin_ = top_ = chunks_[0];
            limit_ = begin_ + first_capacity_;
            return;
        }
        if (full_chunks_ == 0 && first_capacity_ < kPerChunk) {
            // Chunk 0 doubles (only it moves, and only while it is small).
            const std::size_t capacity = first_capacity_ * 2 < kPerChunk ? first_capacity_ * 2 : kPerChunk;
            T* bigger = allocate(capacity);
            T* old = chunks_[0];
            for (std::size_t i = 0; i < first_capacity_; ++i) {
                new (bigger + i) T(std::move(old[i]));
                old[i].~T();
            }
            release(old);
            chunks_[0] = bigger;
            begin_ = bigger;
            top_ = bigger + first_capacity_; // it was full
            limit_ = bigger + capacity;
            first_capacity_ = capacity;
            return;
        }
        // The top chunk is full: move to the one above it.
        const std::size_t index = full_chunks_ + 1;
        ++full_chunks_;
        if (chunks_.size() == index) chunks_.push_back(allocate(kPerChunk)); // not zeroed
        begin_ = top_ = chunks_[index];
        limit_ = begin_ + kPerChunk;
    }
    void previous_chunk() noexcept {
        // Keep the chunk just left as the spare; free any above it.
        while (chunks_.size() > full_chunks_ + 1) {
            release(chunks_.back());
            chunks_.pop_back();
        }
        --full_chunks_;
        begin_ = chunks_[full_chunks_];
        limit_ = top_ = begin_ + kPerChunk;
    }
    void free_all() noexcept {
        for (T* c : chunks_) release(c);
        chunks_.clear();
        first_capacity_ = 0;
    }

    std::vector<T*> chunks_;
    T* top_ = nullptr;               // the next free slot in the top chunk
    T* begin_ = nullptr;             // the top chunk's first slot
    T* limit_ = nullptr;             // one past its last
    std::size_t full_chunks_ = 0;    // chunks below the top one
    std::size_t first_capacity_ = 0; // entries chunk 0 has room for
    std::size_t size_ = 0;           // entries held
};

} // namespace tavix::engine::runtime
