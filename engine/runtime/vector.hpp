#pragma once
// The persistent vector of tuples and lists: a balanced tree of chunks (leaves of up to 32
// values, inner nodes of up to 32 children with their running sizes, all leaves at one depth).
// Copies share the tree; push_back and set change nodes in place only where this vector holds
// the only reference, and path-copy otherwise. push_front, slice and concat share every
// untouched subtree and cost O(log n) new nodes.
#include "engine/runtime/value.hpp"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <vector>

namespace tavix::engine::runtime {

class ValueVector {
public:
    static constexpr std::size_t kWidth = 32;
    // Header, then for a leaf `cap` values, for an inner node `cap` running sizes (the end of
    // each child's range) followed by `cap` child pointers.
    struct Node {
        std::uint32_t count;
        std::uint8_t height; // 0 for a leaf
        std::uint8_t n;
        std::uint8_t cap;
        std::uint8_t reserved;
        std::uint64_t size;
    };

    ValueVector() noexcept = default;
    ValueVector(const ValueVector& other) noexcept;
    ValueVector(ValueVector&& other) noexcept : root_(std::exchange(other.root_, nullptr)) {}
    ValueVector& operator=(const ValueVector& other) noexcept {
        ValueVector copy(other);
        std::swap(root_, copy.root_);
        return *this;
    }
    ValueVector& operator=(ValueVector&& other) noexcept {
        ValueVector moved(std::move(other));
        std::swap(root_, moved.root_);
        return *this;
    }
    ~ValueVector();

    static ValueVector of(std::vector<Value> items);

    std::size_t size() const noexcept { return root_ ? root_->size : 0; }
    bool empty() const noexcept { return root_ == nullptr; }

    // Checked: a position at or beyond the size is an internal fault.
    const Value& operator[](std::size_t i) const;
    const Value& front() const { return (*this)[0]; }
    const Value& back() const { return (*this)[size() - 1]; }

    void push_back(Value v);
    void push_front(Value v);
    void set(std::size_t i, Value v);

    // Elements [begin, end); checked.
    ValueVector slice(std::size_t begin, std::size_t end) const;
    ValueVector tail() const { return slice(1, size()); }
    static ValueVector concat(const ValueVector& a, const ValueVector& b);
    // `concat(a.slice(a_begin, a_end), b.slice(b_begin, b_end))`, the list without its elements
    // a_end..b_begin where a and b are one (a removal); checked.
    static ValueVector joined_slices(const ValueVector& a, std::size_t a_begin, std::size_t a_end, const ValueVector& b,
                                     std::size_t b_begin, std::size_t b_end);
    // This vector followed by b's elements, as `concat(*this, b)`.
    void append_all(const ValueVector& b);

    // Whether elements [from, from + n) are the words of `other`'s first n elements (the same
    // inline values or cells, as `Value::identical`); checked.
    bool same_words(std::size_t from, const ValueVector& other, std::size_t n) const;

    // The elements in one run where the vector is one leaf (every short list): a walk
    // without an iterator's seeks; empty otherwise and for the empty vector (check size()).
    std::span<const Value> leaf() const noexcept {
        if (root_ == nullptr || root_->height != 0) return {};
        return {reinterpret_cast<const Value*>(root_ + 1), root_->n};
    }
    // f(element) for each element in order.
    template <typename F> void for_each(F&& f) const {
        if (root_ == nullptr) return;
        if (root_->height == 0) {
            for (const Value& v : leaf()) f(v);
            return;
        }
        for (const Value& v : *this) f(v);
    }

    std::vector<Value> to_vector() const;
    bool shares_structure_with(const ValueVector& other) const noexcept { return root_ == other.root_; }
    // Levels above the leaves (tests and benchmarks).
    int height() const noexcept;

    class iterator {
    public:
        using value_type = Value;
        using reference = const Value&;
        using pointer = const Value*;
        using difference_type = std::ptrdiff_t;
        using iterator_category = std::forward_iterator_tag;

        iterator() noexcept = default;
        reference operator*() const noexcept { return *current_; }
        pointer operator->() const noexcept { return current_; }
        iterator& operator++() {
            ++index_;
            if (++current_ == leaf_end_) seek();
            return *this;
        }
        iterator operator++(int) {
            iterator old = *this;
            ++*this;
            return old;
        }
        friend bool operator==(const iterator& a, const iterator& b) noexcept { return a.index_ == b.index_; }

    private:
        friend class ValueVector;
        iterator(const Node* root, std::size_t index) : root_(root), index_(index) { seek(); }
        // The end: compared by its index only, never read.
        explicit iterator(std::size_t end) noexcept : index_(end) {}
        void seek();
        const Node* root_ = nullptr;
        std::size_t index_ = 0;
        const Value* current_ = nullptr;
        const Value* leaf_end_ = nullptr;
    };
    using const_iterator = iterator;

    iterator begin() const { return iterator(root_, 0); }
    iterator end() const { return iterator(size()); }

private:
    explicit ValueVector(Node* root) noexcept : root_(root) {}
    Node* root_ = nullptr;
};

bool operator==(const ValueVector& a, const ValueVector& b);

} // namespace tavix::engine::runtime
