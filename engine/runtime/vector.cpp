/*
 * Implements a vector as a balanced tree of reference-counted nodes that copies of the vector
 * share. Leaves hold the values; inner nodes hold their children and the running totals of the
 * children's sizes, which lookups search to find the way down. Edits change a node in place when
 * its count is 1 and otherwise copy it, so other vectors on the same nodes see no change. Joining
 * and slicing build new nodes along the cut or seam and share the rest. Helpers say whether they
 * borrow a node or take over its reference; mixing the two up leaks nodes or frees them early.
 */
#include "engine/runtime/vector.hpp"

#include "common/check.hpp"
#include "engine/runtime/pool.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <span>

namespace tavix::engine::runtime {

namespace {

using Node = ValueVector::Node;
constexpr std::size_t kWidth = ValueVector::kWidth;

Value* elems(Node* n) noexcept {
    return reinterpret_cast<Value*>(n + 1);
}
const Value* elems(const Node* n) noexcept {
    return reinterpret_cast<const Value*>(n + 1);
}
// ends(n)[i] is the number of elements in children 0 to i together. For children of sizes 3, 4 and
// 2 the entries are 3, 7, 9.
std::uint64_t* ends(Node* n) noexcept {
    return reinterpret_cast<std::uint64_t*>(n + 1);
}
const std::uint64_t* ends(const Node* n) noexcept {
    return reinterpret_cast<const std::uint64_t*>(n + 1);
}
// The child pointers start after cap totals, not after n of them, so their place stays put while
// the node fills up. A different cap means a different layout and needs a new block.
Node** kids(Node* n) noexcept {
    return reinterpret_cast<Node**>(ends(n) + n->cap);
}
Node* const* kids(const Node* n) noexcept {
    return reinterpret_cast<Node* const*>(ends(n) + n->cap);
}

// Returns an owned node with count 1 and no contents. The slots are raw memory: a caller
// constructs values with placement new and sets n and size itself. A cap of zero fails the check,
// so there are no empty nodes to allocate; the empty vector is a null root.
Node* alloc(std::uint8_t height, std::size_t cap) {
    TAVIX_CHECK(cap >= 1 && cap <= kWidth);
    const std::size_t body = height == 0 ? cap * sizeof(Value) : cap * (sizeof(std::uint64_t) + sizeof(Node*));
    Node* n = static_cast<Node*>(pool::allocate(sizeof(Node) + body));
    n->count = 1;
    n->height = height;
    n->n = 0;
    n->cap = static_cast<std::uint8_t>(cap);
    n->reserved = 0;
    n->size = 0;
    return n;
}

// The block of a node whose contents are gone.
void free_node(Node* n) noexcept {
    // Must give the same size as alloc, so it goes by cap and not by the number of slots in use.
    const std::size_t body = n->height == 0 ? n->cap * sizeof(Value) : n->cap * (sizeof(std::uint64_t) + sizeof(Node*));
    pool::deallocate(n, sizeof(Node) + body);
}

void retain(Node* n) noexcept {
    if (++n->count == 0) [[unlikely]] {
        TAVIX_CHECK_MSG(false, "vector node count overflow");
    }
}

// Tree height is logarithmic in the size, so this recursion is shallow; element values
// release their cells through the value work list.
void release(Node* n) noexcept {
    if (--n->count != 0) return;
    if (n->height == 0) {
        Value* e = elems(n);
        // Only the first n slots hold constructed values; the slots up to cap are raw.
        for (std::size_t i = 0, count = n->n; i < count; ++i) e[i].~Value();
    } else {
        for (std::uint8_t i = 0; i < n->n; ++i) release(kids(n)[i]);
    }
    free_node(n);
}

// The position, within this node, of the first element of child i.
std::uint64_t child_begin(const Node* n, std::size_t i) noexcept {
    return i == 0 ? 0 : ends(n)[i - 1];
}

// The child holding position `pos`.
std::size_t child_at(const Node* n, std::uint64_t pos) noexcept {
    const std::uint64_t* e = ends(n);
    // The first total greater than pos marks the child. With totals 3, 7, 9, position 2 is in
    // child 0 and position 3 in child 1. pos must be below the node's size, or the result is one
    // past the last child.
    return static_cast<std::size_t>(std::upper_bound(e, e + n->n, pos) - e);
}

// An inner node over the given children (references taken over).
Node* make_inner(std::uint8_t height, std::span<Node* const> children) {
    Node* n = alloc(height, children.size());
    std::uint64_t total = 0;
    for (Node* c : children) {
        total += c->size;
        ends(n)[n->n] = total;
        kids(n)[n->n] = c;
        ++n->n;
    }
    n->size = total;
    return n;
}

// Copies the values, which shares their cells. A cap below the number of values is raised to fit
// them.
Node* make_leaf(std::span<const Value> values, std::size_t cap = 0) {
    Node* n = alloc(0, std::max(cap, values.size()));
    Value* e = elems(n);
    for (std::size_t i = 0; i < values.size(); ++i) new (&e[i]) Value(values[i]);
    n->n = static_cast<std::uint8_t>(values.size());
    n->size = n->n;
    return n;
}

std::span<Node* const> children_of(const Node* n) noexcept {
    return {kids(n), n->n};
}

Node* retained(Node* n) noexcept {
    retain(n);
    return n;
}

// One or two nodes of the height max(height(l), height(r)) holding l's elements, then r's.
// Borrows l and r; the result is owned.
std::pair<Node*, Node*> join_into(Node* l, Node* r) {
    if (l->height == r->height) {
        // Small neighbours are merged into one node, which keeps repeated joins from piling up
        // nearly empty ones.
        if (static_cast<std::size_t>(l->n) + r->n <= kWidth) {
            if (l->height == 0) {
                Node* m = alloc(0, l->n + r->n);
                for (std::uint8_t i = 0; i < l->n; ++i) new (&elems(m)[m->n++]) Value(elems(l)[i]);
                for (std::uint8_t i = 0; i < r->n; ++i) new (&elems(m)[m->n++]) Value(elems(r)[i]);
                m->size = m->n;
                return {m, nullptr};
            }
            std::vector<Node*> all;
            for (Node* c : children_of(l)) all.push_back(retained(c));
            for (Node* c : children_of(r)) all.push_back(retained(c));
            return {make_inner(l->height, all), nullptr};
        }
        // Too many for one node: both are shared unchanged and the caller places them side by
        // side.
        return {retained(l), retained(r)};
    }
    std::vector<Node*> all;
    std::uint8_t height;
    if (l->height > r->height) {
        height = l->height;
        // The shorter tree goes down the right edge of the taller one until the heights match. The
        // result has the height of l's children, so it replaces the last child as one or two
        // nodes.
        auto [a, b] = join_into(kids(l)[l->n - 1], r);
        for (std::uint8_t i = 0; i + 1 < l->n; ++i) all.push_back(retained(kids(l)[i]));
        all.push_back(a);
        if (b) all.push_back(b);
    } else {
        height = r->height;
        // The mirror case: l goes down the left edge of r and takes the place of its first child.
        auto [a, b] = join_into(l, kids(r)[0]);
        all.push_back(a);
        if (b) all.push_back(b);
        for (std::uint8_t i = 1; i < r->n; ++i) all.push_back(retained(kids(r)[i]));
    }
    if (all.size() <= kWidth) return {make_inner(height, all), nullptr};
    // One child was replaced by at most two, so there are at most kWidth + 1 here and either half
    // fits in a node.
    const std::size_t half = all.size() / 2;
    return {make_inner(height, std::span(all).first(half)), make_inner(height, std::span(all).subspan(half))};
}

// Borrows both; null stands for the empty vector.
Node* join(Node* l, Node* r) {
    if (l == nullptr) return r ? retained(r) : nullptr;
    if (r == nullptr) return retained(l);
    auto [a, b] = join_into(l, r);
    if (b == nullptr) return a;
    // The two halves have equal height and go under a new root one level higher, which takes over
    // both references.
    Node* pair[2] = {a, b};
    return make_inner(static_cast<std::uint8_t>(a->height + 1), pair);
}

// The first k elements, 0 < k < size; borrows n.
Node* take(Node* n, std::uint64_t k) {
    if (n->height == 0) return make_leaf(std::span<const Value>(elems(n), k));
    // Looks up the last element to keep, at k - 1. With totals 3, 7, 9 and k = 7 that is child 1,
    // whose total equals k, so children 0 and 1 are shared whole. With k = 5 it is child 1 again,
    // but the cut falls inside it and take goes on with 5 - 3 = 2.
    const std::size_t c = child_at(n, k - 1);
    if (ends(n)[c] == k) {
        // A single child is returned as it is, since an inner node around it would only add a
        // level.
        if (c == 0) return retained(kids(n)[0]);
        std::vector<Node*> keep;
        for (std::size_t i = 0; i <= c; ++i) keep.push_back(retained(kids(n)[i]));
        return make_inner(n->height, keep);
    }
    Node* part = take(kids(n)[c], k - child_begin(n, c));
    if (c == 0) return part;
    Node* prefix;
    if (c == 1) {
        prefix = retained(kids(n)[0]);
    } else {
        std::vector<Node*> keep;
        for (std::size_t i = 0; i < c; ++i) keep.push_back(retained(kids(n)[i]));
        prefix = make_inner(n->height, keep);
    }
    // part may be lower than prefix, and join evens out the heights. It borrows both, so the
    // references held here are released afterwards.
    Node* joined = join(prefix, part);
    release(prefix);
    release(part);
    return joined;
}

// The elements from k on, 0 < k < size; borrows n.
Node* drop(Node* n, std::uint64_t k) {
    if (n->height == 0) return make_leaf(std::span<const Value>(elems(n) + k, n->n - k));
    // Looks up the first element to keep. With totals 3, 7, 9 and k = 7 it is the start of child
    // 2, which is returned whole; with k = 5 it lies in child 1, which is cut at 5 - 3 = 2 and
    // joined with child 2.
    const std::size_t c = child_at(n, k);
    const std::size_t last = n->n - 1u;
    if (child_begin(n, c) == k) {
        if (c == last) return retained(kids(n)[last]);
        std::vector<Node*> keep;
        for (std::size_t i = c; i <= last; ++i) keep.push_back(retained(kids(n)[i]));
        return make_inner(n->height, keep);
    }
    Node* part = drop(kids(n)[c], k - child_begin(n, c));
    if (c == last) return part;
    Node* suffix;
    if (c + 1 == last) {
        suffix = retained(kids(n)[last]);
    } else {
        std::vector<Node*> keep;
        for (std::size_t i = c + 1; i <= last; ++i) keep.push_back(retained(kids(n)[i]));
        suffix = make_inner(n->height, keep);
    }
    Node* joined = join(part, suffix);
    release(part);
    release(suffix);
    return joined;
}

// A node this vector may change in place: the node itself when unshared, else a copy.
void make_writable(Node*& slot) {
    Node* n = slot;
    if (n->count == 1) return;
    Node* copy = alloc(n->height, n->cap);
    copy->n = n->n;
    copy->size = n->size;
    if (n->height == 0) {
        for (std::uint8_t i = 0; i < n->n; ++i) new (&elems(copy)[i]) Value(elems(n)[i]);
    } else {
        for (std::uint8_t i = 0; i < n->n; ++i) {
            ends(copy)[i] = ends(n)[i];
            // The original and the copy now both refer to the child, so its count goes up; a later
            // edit below will see it as shared and copy it too.
            kids(copy)[i] = retained(kids(n)[i]);
        }
    }
    // The count was above 1, so it cannot reach zero here and a plain decrement is enough.
    --n->count;
    slot = copy;
}

// The capacity a full node grows to.
std::size_t grown(std::size_t cap) noexcept {
    // Doubles, with at least 4 and at most kWidth: a cap of 1 becomes 4, and a cap of 4 becomes 8
    // if kWidth allows it.
    return std::min<std::size_t>(kWidth, std::max<std::size_t>(4, 2u * cap));
}

// Gives an unshared node room for one more element or child.
void grow(Node*& slot) {
    Node* n = slot;
    if (n->n < n->cap) return;
    Node* bigger = alloc(n->height, grown(n->cap));
    bigger->n = n->n;
    bigger->size = n->size;
    if (n->height == 0) {
        for (std::uint8_t i = 0; i < n->n; ++i) {
            new (&elems(bigger)[i]) Value(std::move(elems(n)[i]));
            elems(n)[i].~Value();
        }
    } else {
        for (std::uint8_t i = 0; i < n->n; ++i) {
            ends(bigger)[i] = ends(n)[i];
            // The child's reference moves along with the pointer, so no count changes, and the old
            // block goes through free_node and not release, which would drop the children.
            kids(bigger)[i] = kids(n)[i];
        }
    }
    free_node(n);
    slot = bigger;
}

// A leaf with room for one more element that this vector may change in place: the leaf
// itself when unshared (grown when full), else one copy with the room (not a copy, then a
// bigger copy).
void appendable_leaf(Node*& slot) {
    Node* n = slot;
    if (n->count == 1) {
        grow(slot);
        return;
    }
    Node* copy = alloc(0, n->n < n->cap ? n->cap : grown(n->cap));
    const Value* from = elems(n);
    Value* to = elems(copy);
    for (std::size_t i = 0, count = n->n; i < count; ++i) new (&to[i]) Value(from[i]);
    copy->n = n->n;
    copy->size = n->size;
    --n->count;
    slot = copy;
}

// Appends along the right edge; a full edge hands back a new node of the same height.
void push_rec(Node*& slot, Value& v, Node*& overflow) {
    // Tested before anything is written, so a full leaf is neither copied nor changed, even when
    // it is shared.
    if (slot->n == kWidth && slot->height == 0) {
        overflow = alloc(0, 4);
        new (&elems(overflow)[0]) Value(std::move(v));
        overflow->n = 1;
        overflow->size = 1;
        return;
    }
    if (slot->height == 0) {
        appendable_leaf(slot);
        Node* n = slot;
        new (&elems(n)[n->n++]) Value(std::move(v));
        n->size = n->n;
        return;
    }
    // Has to come before the descent, which writes to this node's child pointer and total.
    make_writable(slot);
    Node* n = slot;
    Node* below = nullptr;
    push_rec(kids(n)[n->n - 1], v, below);
    // The last child may have grown or been replaced, so its total is taken again from its present
    // size.
    ends(n)[n->n - 1] = child_begin(n, n->n - 1) + kids(n)[n->n - 1]->size;
    if (below == nullptr) {
        n->size = ends(n)[n->n - 1];
        return;
    }
    // No room for another child: the new one is wrapped in a node of this height and handed up, so
    // the tree keeps all leaves at the same depth.
    if (n->n == kWidth) {
        Node* only[1] = {below};
        overflow = make_inner(n->height, only);
        n->size = ends(n)[n->n - 1];
        return;
    }
    grow(slot);
    // grow may have moved the node to a new block, so the pointer is read again.
    n = slot;
    ends(n)[n->n] = ends(n)[n->n - 1] + below->size;
    kids(n)[n->n] = below;
    ++n->n;
    n->size = ends(n)[n->n - 1];
}

// Copies the shared nodes on the path from root to leaf and no others. The sizes stay the same, so
// no totals need updating.
void set_rec(Node*& slot, std::uint64_t i, Value& v) {
    make_writable(slot);
    Node* n = slot;
    if (n->height == 0) {
        elems(n)[i] = std::move(v);
        return;
    }
    const std::size_t c = child_at(n, i);
    set_rec(kids(n)[c], i - child_begin(n, c), v);
}

} // namespace

// Copying costs one count, whatever the size; the elements are copied later, and only where one of
// the vectors is edited.
ValueVector::ValueVector(const ValueVector& other) noexcept : root_(other.root_) {
    if (root_) retain(root_);
}

ValueVector::~ValueVector() {
    if (root_) release(root_);
}

// Builds from the bottom up: full leaves first, then levels of inner nodes until one node is left.
// kWidth + 1 items give a full leaf and a leaf of one under a root of height 1. The last node of a
// level may hold a single child, which keeps the depth equal.
ValueVector ValueVector::of(std::vector<Value> items) {
    if (items.empty()) return {};
    std::vector<Node*> level;
    for (std::size_t i = 0; i < items.size(); i += kWidth) {
        const std::size_t len = std::min(kWidth, items.size() - i);
        Node* leaf = alloc(0, len);
        for (std::size_t k = 0; k < len; ++k) new (&elems(leaf)[leaf->n++]) Value(std::move(items[i + k]));
        leaf->size = leaf->n;
        level.push_back(leaf);
    }
    std::uint8_t height = 0;
    while (level.size() > 1) {
        ++height;
        std::vector<Node*> up;
        for (std::size_t i = 0; i < level.size(); i += kWidth)
            up.push_back(make_inner(height, std::span(level).subspan(i, std::min(kWidth, level.size() - i))));
        level = std::move(up);
    }
    return ValueVector(level[0]);
}

int ValueVector::height() const noexcept {
    return root_ ? root_->height : -1;
}

// The reference points into a leaf, so an edit or the end of this vector can leave it dangling.
const Value& ValueVector::operator[](std::size_t i) const {
    TAVIX_CHECK(i < size());
    const Node* n = root_;
    while (n->height != 0) {
        const std::size_t c = child_at(n, i);
        i -= child_begin(n, c);
        n = kids(n)[c];
    }
    return elems(n)[i];
}

void ValueVector::push_back(Value v) {
    if (root_ == nullptr) {
        root_ = alloc(0, 4);
        new (&elems(root_)[0]) Value(std::move(v));
        root_->n = 1;
        root_->size = 1;
        return;
    }
    Node* overflow = nullptr;
    push_rec(root_, v, overflow);
    if (overflow) {
        // The old root was full, so it and the overflow, which has the same height, become the two
        // children of a new root.
        Node* pair[2] = {root_, overflow};
        root_ = make_inner(static_cast<std::uint8_t>(root_->height + 1), pair);
    }
}

void ValueVector::push_front(Value v) {
    // A vector that fits in one leaf (a short queue) takes one new leaf.
    if (root_ != nullptr && root_->height == 0 && root_->n < kWidth) {
        Node* n = alloc(0, root_->n + 1u);
        new (&elems(n)[0]) Value(std::move(v));
        // The elements are copied and not moved, because another vector may share the old leaf.
        for (std::uint8_t i = 0; i < root_->n; ++i) new (&elems(n)[i + 1]) Value(elems(root_)[i]);
        n->n = static_cast<std::uint8_t>(root_->n + 1);
        n->size = n->n;
        release(root_);
        root_ = n;
        return;
    }
    Node* one = alloc(0, 1);
    new (&elems(one)[0]) Value(std::move(v));
    one->n = 1;
    one->size = 1;
    // For an empty vector join returns the new leaf with a second reference, and the release below
    // brings it back to one.
    Node* joined = join(one, root_);
    release(one);
    if (root_) release(root_);
    root_ = joined;
}

void ValueVector::set(std::size_t i, Value v) {
    TAVIX_CHECK(i < size());
    set_rec(root_, i, v);
}

ValueVector ValueVector::slice(std::size_t begin, std::size_t end) const {
    TAVIX_CHECK(begin <= end && end <= size());
    if (begin == end) return {};
    // A vector of one leaf (a short queue): one new leaf, or the same one when it is all of it.
    if (root_->height == 0 && end - begin < root_->size)
        return ValueVector(make_leaf(std::span<const Value>(elems(root_) + begin, end - begin)));
    // The end is cut first, so begin still counts from the same start. Slicing 10 elements from 2
    // to 5 takes the first 5, then drops 2 and leaves elements 2, 3 and 4. The checks above keep
    // both cuts strictly inside the tree, as take and drop require.
    Node* prefix = end == size() ? retained(root_) : take(root_, end);
    if (begin == 0) return ValueVector(prefix);
    Node* part = drop(prefix, begin);
    release(prefix);
    return ValueVector(part);
}

ValueVector ValueVector::concat(const ValueVector& a, const ValueVector& b) {
    return ValueVector(join(a.root_, b.root_));
}

ValueVector ValueVector::joined_slices(const ValueVector& a, std::size_t a_begin, std::size_t a_end,
                                       const ValueVector& b, std::size_t b_begin, std::size_t b_end) {
    TAVIX_CHECK(a_begin <= a_end && a_end <= a.size() && b_begin <= b_end && b_end <= b.size());
    ValueVector joined = a.slice(a_begin, a_end);
    joined.append_all(b.slice(b_begin, b_end));
    return joined;
}

void ValueVector::append_all(const ValueVector& b) {
    if (b.root_ == nullptr) return;
    if (root_ == nullptr) {
        *this = b;
        return;
    }
    *this = concat(*this, b);
}

// Compares elements from `from` on with the first n of other, by word only. False does not mean
// the values differ: two equal texts in separate cells have different words.
bool ValueVector::same_words(std::size_t from, const ValueVector& other, std::size_t n) const {
    TAVIX_CHECK(from + n <= size() && n <= other.size());
    if (n == 0) return true;
    // Both in one leaf (short lists): one comparison of the words.
    if (root_->height == 0 && other.root_->height == 0)
        return std::memcmp(elems(root_) + from, elems(other.root_), n * sizeof(Value)) == 0;
    iterator a(root_, from);
    iterator b = other.begin();
    for (; n > 0; --n, ++a, ++b)
        if (!a->identical(*b)) return false;
    return true;
}

std::vector<Value> ValueVector::to_vector() const {
    std::vector<Value> out;
    out.reserve(size());
    for (const Value& v : *this) out.push_back(v);
    return out;
}

void ValueVector::iterator::seek() {
    // At or past the end, and on an empty vector, both pointers become null.
    if (root_ == nullptr || index_ >= root_->size) {
        current_ = leaf_end_ = nullptr;
        return;
    }
    const Node* n = root_;
    std::uint64_t i = index_;
    while (n->height != 0) {
        const std::size_t c = child_at(n, i);
        i -= child_begin(n, c);
        n = kids(n)[c];
    }
    current_ = elems(n) + i;
    leaf_end_ = elems(n) + n->n;
}

bool operator==(const ValueVector& a, const ValueVector& b) {
    if (a.size() != b.size()) return false;
    if (a.shares_structure_with(b)) return true;
    // Identical words settle an element without the deeper structural comparison.
    if (const std::span<const Value> la = a.leaf(), lb = b.leaf(); !la.empty() && !lb.empty()) {
        for (std::size_t i = 0; i < la.size(); ++i)
            if (!la[i].identical(lb[i]) && !(la[i] == lb[i])) return false;
        return true;
    }
    // Equal vectors can be split into nodes differently, depending on how they were built, so the
    // comparison goes by element and not by node.
    auto ib = b.begin();
    for (const Value& x : a) {
        if (!(x == *ib)) return false;
        ++ib;
    }
    return true;
}

} // namespace tavix::engine::runtime
