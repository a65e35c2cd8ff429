#pragma once
// A persistent hash array mapped trie with path copying, the storage of sets, maps and records.
//
// Keys are placed by their 64-bit hash, consumed in chunks from the least significant bit:
// bits 0-4, 5-9, ..., 25-29, then 30-31 (the set order of the low 32 bits), then the high 32
// bits the same way (32-36, ..., 57-61, 62-63). A traversal visits chunks in ascending order, so
// the order of a collection depends on its keys' hashes only. Keys whose 64-bit hashes are all
// equal share one collision node, kept sorted by the traits' canonical key order. The shape is
// canonical too: a sub-node exists exactly where two or more keys share a hash prefix, so equal
// collections have equal shapes whatever order they were built in.
//
// Nodes carry a non-atomic count. Mutating calls change nodes in place when this trie holds the
// only reference to them, and copy the path otherwise, so copies of a trie stay unchanged.
#include "common/check.hpp"
#include "engine/runtime/pool.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace tavix::engine::runtime::hamt {

inline constexpr int kLevels = 14; // levels that consume hash bits; level kLevels holds collisions
inline constexpr std::array<std::uint8_t, kLevels> kShift{0, 5, 10, 15, 20, 25, 30, 32, 37, 42, 47, 52, 57, 62};
inline constexpr std::array<std::uint8_t, kLevels> kWidth{5, 5, 5, 5, 5, 5, 2, 5, 5, 5, 5, 5, 5, 2};

static_assert(kShift[0] == 0 && kWidth[0] == 5); // `Trie::find` reads the first chunk as hash & 31

constexpr std::uint32_t chunk(std::uint64_t hash, int level) noexcept {
    return static_cast<std::uint32_t>(hash >> kShift[level]) & ((1u << kWidth[level]) - 1);
}

// The position at which a hash is visited by a traversal, as one comparable number: its
// chunks from the first level to the last, the first being the most significant.
constexpr std::uint64_t traversal_key(std::uint64_t hash) noexcept {
    std::uint64_t key = 0;
    for (int level = 0; level < kLevels; ++level) key = (key << kWidth[level]) | chunk(hash, level);
    return key;
}

// For each bit of a hash, the bits of the chunk that holds it.
inline constexpr std::array<std::uint64_t, 64> kChunkBits = [] {
    std::array<std::uint64_t, 64> bits{};
    for (int level = 0; level < kLevels; ++level)
        for (int b = kShift[level]; b < kShift[level] + kWidth[level]; ++b)
            bits[b] = ((std::uint64_t{1} << kWidth[level]) - 1) << kShift[level];
    return bits;
}();

// traversal_key(a) < traversal_key(b), for a != b, without building the keys: the first chunk
// in which they differ holds their lowest differing bit, and the chunk with the smaller value
// comes first (it lacks the highest bit in which the two chunks differ).
constexpr bool traversal_before(std::uint64_t a, std::uint64_t b) noexcept {
    const std::uint64_t differ = a ^ b;
    const std::uint64_t in_chunk = differ & kChunkBits[std::countr_zero(differ)];
    return (a & (std::uint64_t{1} << (63 - std::countl_zero(in_chunk)))) == 0;
}

struct NodeHeader {
    std::uint32_t count; // references to this node
    std::uint32_t ndata; // entries held in this node
    std::uint32_t datamap;
    std::uint32_t nodemap;
    std::uint64_t size; // entries in the whole subtree
};
static_assert(sizeof(NodeHeader) == 24);

[[noreturn]] void node_count_overflow() noexcept;

// Traits: Entry (with a member `hash`), key(entry), key_eq(key, probe), key_less(key, key).
template <typename Traits> class Trie {
    struct Node : NodeHeader {};

public:
    using Entry = typename Traits::Entry;
    static_assert(alignof(Entry) <= 8 && sizeof(Entry) % 8 == 0);

    Trie() noexcept = default;
    Trie(const Trie& other) noexcept : root_(other.root_) {
        if (root_) retain(root_);
    }
    Trie(Trie&& other) noexcept : root_(std::exchange(other.root_, nullptr)) {}
    Trie& operator=(const Trie& other) noexcept {
        Trie copy(other);
        std::swap(root_, copy.root_);
        return *this;
    }
    Trie& operator=(Trie&& other) noexcept {
        Trie moved(std::move(other));
        std::swap(root_, moved.root_);
        return *this;
    }
    ~Trie() {
        if (root_) release(root_, 0);
    }

    std::size_t size() const noexcept { return root_ ? root_->size : 0; }
    bool empty() const noexcept { return root_ == nullptr; }
    bool same_root(const Trie& other) const noexcept { return root_ == other.root_; }

    template <typename Probe> const Entry* find(std::uint64_t hash, const Probe& probe) const {
        const Node* n = root_;
        if (n == nullptr) return nullptr;
        // The root's level without the chunk tables: a small collection's lookup mostly ends
        // there.
        const std::uint32_t first = 1u << (hash & 31);
        if (n->datamap & first) {
            const Entry& e = data(n)[rank(n->datamap, first)];
            return e.hash == hash && Traits::key_eq(Traits::key(e), probe) ? &e : nullptr;
        }
        if (!(n->nodemap & first)) return nullptr;
        n = children(n)[rank(n->nodemap, first)];
        int level = 1;
        while (n != nullptr) {
            if (level == kLevels) {
                const Entry* d = data(n);
                for (std::uint32_t i = 0; i < n->ndata; ++i)
                    if (Traits::key_eq(Traits::key(d[i]), probe)) return &d[i];
                return nullptr;
            }
            const std::uint32_t bit = 1u << chunk(hash, level);
            if (n->datamap & bit) {
                const Entry& e = data(n)[rank(n->datamap, bit)];
                return e.hash == hash && Traits::key_eq(Traits::key(e), probe) ? &e : nullptr;
            }
            if (!(n->nodemap & bit)) return nullptr;
            n = children(n)[rank(n->nodemap, bit)];
            ++level;
        }
        return nullptr;
    }

    // The entry at `rank` of the root when the root's entries are exactly those `datamap`
    // names and it has no sub-tries (one layout of a small collection); null otherwise.
    const Entry* root_entry(std::uint32_t datamap, std::uint32_t rank) const noexcept {
        const Node* n = root_;
        if (n == nullptr || n->datamap != datamap || n->nodemap != 0) return nullptr;
        return &data(n)[rank];
    }
    // The root's datamap and the entry's rank in it, where `e` is an entry of a root without
    // sub-tries; false otherwise.
    bool root_position(const Entry* e, std::uint32_t& datamap, std::uint32_t& rank) const noexcept {
        const Node* n = root_;
        if (n == nullptr || n->nodemap != 0 || e < data(n) || e >= data(n) + n->ndata) return false;
        datamap = n->datamap;
        rank = static_cast<std::uint32_t>(e - data(n));
        return true;
    }

    // Adds the entry, or replaces the entry of an equal key in its place. True when the key
    // was new. `entry.hash` must be the key's collection hash.
    bool insert(Entry entry) {
        if (root_ == nullptr) {
            root_ = alloc(1, 0);
            root_->datamap = 1u << chunk(entry.hash, 0);
            root_->size = 1;
            new (data(root_)) Entry(std::move(entry));
            return true;
        }
        bool added = false;
        insert_at(root_, 0, entry, added);
        return added;
    }

    template <typename Probe> bool erase(std::uint64_t hash, const Probe& probe) {
        if (find(hash, probe) == nullptr) return false;
        if (root_->size == 1) {
            release(root_, 0);
            root_ = nullptr;
            return true;
        }
        erase_at(root_, 0, hash, probe);
        return true;
    }

    // Takes out `e`, an entry this trie's root holds itself (not one of a sub-trie), as `erase`
    // of its key would, without looking the key up: a small collection's entry found by a scan.
    // False, changing nothing, where `e` is not such an entry or is the only one.
    bool erase_root_entry(const Entry* e) {
        Node* n = root_;
        if (n == nullptr || n->size < 2 || e < data(n) || e >= data(n) + n->ndata) return false;
        const auto i = static_cast<std::uint32_t>(e - data(n));
        std::uint32_t map = n->datamap;
        for (std::uint32_t k = 0; k < i; ++k) map &= map - 1;
        const std::uint32_t bit = map & (~map + 1);
        const bool unique = n->count == 1;
        Node* shrunk = without_entry(n, unique, i, bit);
        drop_source(n, unique, 0);
        root_ = shrunk;
        return true;
    }

    // The entry at a position of the traversal order.
    const Entry& at(std::size_t position) const {
        TAVIX_CHECK(position < size());
        const Node* n = root_;
        for (int level = 0;; ++level) {
            // A node without sub-tries (all of a small collection) holds its entries in
            // traversal order.
            if (level == kLevels || n->nodemap == 0) return data(n)[position];
            std::uint32_t slots = n->datamap | n->nodemap;
            while (slots != 0) {
                const std::uint32_t bit = slots & (~slots + 1);
                slots &= slots - 1;
                if (n->datamap & bit) {
                    if (position == 0) return data(n)[rank(n->datamap, bit)];
                    --position;
                } else {
                    const Node* c = children(n)[rank(n->nodemap, bit)];
                    if (position < c->size) {
                        n = c;
                        break;
                    }
                    position -= c->size;
                }
            }
        }
    }

    class iterator {
    public:
        using value_type = Entry;
        using reference = const Entry&;
        using pointer = const Entry*;
        using difference_type = std::ptrdiff_t;
        using iterator_category = std::forward_iterator_tag;

        // The end, and every iterator past it. Only the frames up to `depth_` are ever read, so
        // neither this nor a copy writes the others: an end made or copied for every loop
        // costs two words, not the whole stack (which a defaulted constructor would zero).
        iterator() noexcept {}
        iterator(const iterator& other) noexcept : current_(other.current_), depth_(other.depth_) {
            for (int i = 0; i <= depth_; ++i) stack_[i] = other.stack_[i];
        }
        iterator& operator=(const iterator& other) noexcept {
            current_ = other.current_;
            depth_ = other.depth_;
            for (int i = 0; i <= depth_; ++i) stack_[i] = other.stack_[i];
            return *this;
        }
        reference operator*() const noexcept { return *current_; }
        pointer operator->() const noexcept { return current_; }
        iterator& operator++() {
            advance();
            return *this;
        }
        iterator operator++(int) {
            iterator old = *this;
            advance();
            return old;
        }
        friend bool operator==(const iterator& a, const iterator& b) noexcept { return a.current_ == b.current_; }

    private:
        friend class Trie;
        struct Frame {
            const Node* node;
            std::uint32_t pending; // slots not visited yet; for a collision node, the next index
        };
        explicit iterator(const Node* root) {
            if (root == nullptr) return;
            depth_ = 0;
            stack_[0] = {root, root->datamap | root->nodemap};
            advance();
        }
        void advance() {
            while (depth_ >= 0) {
                Frame& f = stack_[depth_];
                if (depth_ == kLevels) {
                    if (f.pending < f.node->ndata) {
                        current_ = &data(f.node)[f.pending++];
                        return;
                    }
                    --depth_;
                    continue;
                }
                if (f.pending == 0) {
                    --depth_;
                    continue;
                }
                const std::uint32_t bit = f.pending & (~f.pending + 1);
                f.pending &= f.pending - 1;
                if (f.node->datamap & bit) {
                    current_ = &data(f.node)[rank(f.node->datamap, bit)];
                    return;
                }
                const Node* c = children(f.node)[rank(f.node->nodemap, bit)];
                ++depth_;
                stack_[depth_] = {c, depth_ == kLevels ? 0u : (c->datamap | c->nodemap)};
            }
            current_ = nullptr;
        }
        const Entry* current_ = nullptr;
        int depth_ = -1;
        std::array<Frame, kLevels + 1> stack_;
    };

    iterator begin() const { return iterator(root_); }
    iterator end() const noexcept { return iterator(); }

    // Calls f(entry) for each entry in traversal order, as iterating does, without the
    // iterator's stack: a node without sub-tries is one loop over its entries.
    template <typename F> void for_each(F&& f) const {
        if (root_ != nullptr) for_each_in(root_, 0, f);
    }

    // Calls f(first, last) for each run of entries that lie side by side in a node and follow
    // one another in traversal order (a node without sub-tries is one run), so that a caller's
    // loop over the entries of a run is its own, inlined where it is written.
    template <typename F> void for_each_run(F&& f) const {
        if (root_ != nullptr) for_each_run_in(root_, 0, f);
    }
    // The whole trie as one run [first, last) where its top node has no sub-tries (all of a
    // small collection): a caller walks it inline, without `for_each_run`'s call. False,
    // setting nothing, for an empty trie or one with sub-tries.
    bool single_run(const Entry*& first, const Entry*& last) const noexcept {
        if (root_ == nullptr || root_->nodemap != 0) return false;
        first = data(root_);
        last = first + root_->ndata;
        return true;
    }

    // The first entry in traversal order for which pred(entry) holds, or nothing; the walk
    // stops there.
    template <typename Pred> const Entry* find_if(Pred&& pred) const {
        return root_ != nullptr ? find_if_in(root_, 0, pred) : nullptr;
    }

    // Walks two tries side by side in traversal order, calling f(position, entry_a, entry_b)
    // for the entries at each position outside the sub-tries both share, which are skipped
    // (their positions counted). False when the tries differ in size or shape (so in their
    // keys) or f returns false; keys at one position of one shape may still differ, which f
    // tells.
    template <typename F> static bool zip(const Trie& a, const Trie& b, F&& f) {
        if (a.size() != b.size()) return false;
        if (a.root_ == b.root_) return true;
        std::size_t position = 0;
        return zip_nodes(a.root_, b.root_, 0, position, f);
    }

    // Equal key sets with eq(entry_a, entry_b) for each pair of entries of equal keys. Walks
    // both tries side by side, which their canonical shapes allow; shared sub-tries are skipped.
    template <typename Eq> static bool equal(const Trie& a, const Trie& b, Eq&& eq) {
        if (a.size() != b.size()) return false;
        if (a.root_ == b.root_) return true;
        return equal_nodes(a.root_, b.root_, 0, eq);
    }

private:
    static Entry* data(Node* n) noexcept {
        return reinterpret_cast<Entry*>(reinterpret_cast<char*>(n) + sizeof(NodeHeader));
    }
    static const Entry* data(const Node* n) noexcept {
        return reinterpret_cast<const Entry*>(reinterpret_cast<const char*>(n) + sizeof(NodeHeader));
    }
    static Node** children(Node* n) noexcept { return reinterpret_cast<Node**>(data(n) + n->ndata); }
    static Node* const* children(const Node* n) noexcept { return reinterpret_cast<Node* const*>(data(n) + n->ndata); }
    // Counted in place: without a popcount instruction in the target, `std::popcount` is a
    // library call, and every lookup ranks at each level.
    static std::uint32_t bit_count(std::uint32_t v) noexcept {
#if defined(__POPCNT__)
        return static_cast<std::uint32_t>(std::popcount(v));
#else
        v = v - ((v >> 1) & 0x55555555u);
        v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
        return (((v + (v >> 4)) & 0x0f0f0f0fu) * 0x01010101u) >> 24;
#endif
    }
    static std::uint32_t rank(std::uint32_t map, std::uint32_t bit) noexcept {
        return bit_count(map & (bit - 1));
    }
    // Most nodes of small collections have no sub-tries: no count for them.
    static std::uint32_t child_count(const Node* n) noexcept {
        return n->nodemap == 0 ? 0 : bit_count(n->nodemap);
    }

    static Node* alloc(std::uint32_t ndata, std::uint32_t nchild) {
        void* raw = pool::allocate(sizeof(NodeHeader) + ndata * sizeof(Entry) + nchild * sizeof(Node*));
        Node* n = static_cast<Node*>(raw);
        n->count = 1;
        n->ndata = ndata;
        n->datamap = 0;
        n->nodemap = 0;
        n->size = 0;
        return n;
    }
    // The block of a node whose contents are gone: its size follows from its entries and
    // children, as `alloc` was given them (a collision node has no children).
    static void free_node(Node* n) noexcept {
        pool::deallocate(n, sizeof(NodeHeader) + n->ndata * sizeof(Entry) + child_count(n) * sizeof(Node*));
    }
    static void retain(Node* n) noexcept {
        if (++n->count == 0) [[unlikely]]
            node_count_overflow();
    }
    // Node trees are at most kLevels + 1 deep, so this recursion is bounded; the values in the
    // entries release their own cells through the value work list.
    static void release(Node* n, int level) noexcept {
        if (--n->count != 0) return;
        // The end kept in a register: releasing an entry's value writes through a pointer
        // that could otherwise be the node's count of entries.
        for (Entry *d = data(n), *end = d + n->ndata; d != end; ++d) d->~Entry();
        if (level < kLevels && n->nodemap != 0) {
            Node** c = children(n);
            const std::uint32_t nc = child_count(n);
            for (std::uint32_t i = 0; i < nc; ++i) release(c[i], level + 1);
        }
        free_node(n);
    }

    // Moves (sole owner) or copies (shared) entries and children of `src` into `dst`, which
    // was allocated with room for them, leaving gaps the caller fills.
    // Inlined at every copy of a node: out of line, the call per entry costs the maps' inserts
    // more than the copy itself.
    [[gnu::always_inline]] static void take_entry(Node* src, bool unique, std::uint32_t i, Entry* dst) {
        if (unique) {
            new (dst) Entry(std::move(data(src)[i]));
        } else {
            new (dst) Entry(data(src)[i]);
        }
    }
    static void take_child(Node* src, bool unique, std::uint32_t i, Node** dst) noexcept {
        *dst = children(src)[i];
        if (!unique) retain(*dst);
    }
    // Drops the source after its contents went to a new node.
    // A copy of `n` without its entry `i` (`bit` in its data map), the other entries and the
    // children taken from it as `take_entry` and `take_child` take them.
    static Node* without_entry(Node* n, bool unique, std::uint32_t i, std::uint32_t bit) {
        const std::uint32_t nc = child_count(n);
        Node* shrunk = alloc(n->ndata - 1, nc);
        shrunk->datamap = n->datamap & ~bit;
        shrunk->nodemap = n->nodemap;
        shrunk->size = n->size - 1;
        // Those before entry i keep their index, those after it move down one.
        const std::uint32_t nd = n->ndata;
        Entry* out = data(shrunk);
        for (std::uint32_t k = 0; k < i; ++k) take_entry(n, unique, k, out++);
        for (std::uint32_t k = i + 1; k < nd; ++k) take_entry(n, unique, k, out++);
        for (std::uint32_t k = 0; k < nc; ++k) take_child(n, unique, k, &children(shrunk)[k]);
        return shrunk;
    }

    static void drop_source(Node* src, bool unique, int level) noexcept {
        if (unique) {
            for (Entry *d = data(src), *end = d + src->ndata; d != end; ++d) d->~Entry();
            free_node(src);
        } else {
            release(src, level);
        }
    }

    // A copy of a shared node that this trie may change; the original loses one reference.
    static void make_writable(Node*& slot, int level) {
        Node* n = slot;
        if (n->count == 1) return;
        const std::uint32_t nc = level < kLevels ? child_count(n) : 0;
        Node* copy = alloc(n->ndata, nc);
        copy->datamap = n->datamap;
        copy->nodemap = n->nodemap;
        copy->size = n->size;
        for (std::uint32_t i = 0; i < n->ndata; ++i) new (&data(copy)[i]) Entry(data(n)[i]);
        for (std::uint32_t i = 0; i < nc; ++i) {
            children(copy)[i] = children(n)[i];
            retain(children(copy)[i]);
        }
        --n->count;
        slot = copy;
    }

    // A sub-trie at `level` of the two entries with different keys.
    static Node* make_pair(int level, Entry a, Entry b) {
        if (level == kLevels) {
            if (Traits::key_less(Traits::key(b), Traits::key(a))) std::swap(a, b);
            Node* n = alloc(2, 0);
            n->size = 2;
            new (&data(n)[0]) Entry(std::move(a));
            new (&data(n)[1]) Entry(std::move(b));
            return n;
        }
        const std::uint32_t ca = chunk(a.hash, level);
        const std::uint32_t cb = chunk(b.hash, level);
        if (ca == cb) {
            Node* sub = make_pair(level + 1, std::move(a), std::move(b));
            Node* n = alloc(0, 1);
            n->nodemap = 1u << ca;
            n->size = 2;
            children(n)[0] = sub;
            return n;
        }
        if (cb < ca) std::swap(a, b);
        Node* n = alloc(2, 0);
        n->datamap = (1u << ca) | (1u << cb);
        n->size = 2;
        new (&data(n)[0]) Entry(std::move(a));
        new (&data(n)[1]) Entry(std::move(b));
        return n;
    }

    static void insert_at(Node*& slot, int level, Entry& entry, bool& added) {
        Node* n = slot;
        if (level == kLevels) {
            Entry* d = data(n);
            for (std::uint32_t i = 0; i < n->ndata; ++i) {
                if (Traits::key_eq(Traits::key(d[i]), Traits::key(entry))) {
                    make_writable(slot, level);
                    data(slot)[i] = std::move(entry);
                    return;
                }
            }
            std::uint32_t pos = 0;
            while (pos < n->ndata && Traits::key_less(Traits::key(d[pos]), Traits::key(entry))) ++pos;
            const bool unique = n->count == 1;
            Node* grown = alloc(n->ndata + 1, 0);
            grown->size = n->size + 1;
            for (std::uint32_t i = 0, j = 0; i < n->ndata + 1; ++i) {
                if (i == pos) {
                    new (&data(grown)[i]) Entry(std::move(entry));
                } else {
                    take_entry(n, unique, j++, &data(grown)[i]);
                }
            }
            drop_source(n, unique, level);
            slot = grown;
            added = true;
            return;
        }
        const std::uint32_t bit = 1u << chunk(entry.hash, level);
        if (n->datamap & bit) {
            const std::uint32_t i = rank(n->datamap, bit);
            Entry& present = data(n)[i];
            if (present.hash == entry.hash && Traits::key_eq(Traits::key(present), Traits::key(entry))) {
                make_writable(slot, level);
                data(slot)[i] = std::move(entry);
                return;
            }
            // Two keys now share this chunk: both move down into a new sub-trie.
            const bool unique = n->count == 1;
            Node* sub = make_pair(level + 1, unique ? std::move(present) : Entry(present), std::move(entry));
            const std::uint32_t nc = child_count(n);
            const std::uint32_t j = rank(n->nodemap, bit);
            Node* moved = alloc(n->ndata - 1, nc + 1);
            moved->datamap = n->datamap & ~bit;
            moved->nodemap = n->nodemap | bit;
            moved->size = n->size + 1;
            const std::uint32_t nd = n->ndata;
            Entry* to = data(moved);
            for (std::uint32_t k = 0; k < i; ++k) take_entry(n, unique, k, to++);
            for (std::uint32_t k = i + 1; k < nd; ++k) take_entry(n, unique, k, to++);
            for (std::uint32_t k = 0, out = 0; k < nc + 1; ++k) {
                if (k == j) {
                    children(moved)[k] = sub;
                } else {
                    take_child(n, unique, out++, &children(moved)[k]);
                }
            }
            drop_source(n, unique, level);
            slot = moved;
            added = true;
            return;
        }
        if (n->nodemap & bit) {
            make_writable(slot, level);
            Node*& child = children(slot)[rank(slot->nodemap, bit)];
            insert_at(child, level + 1, entry, added);
            if (added) ++slot->size;
            return;
        }
        const bool unique = n->count == 1;
        const std::uint32_t nc = child_count(n);
        const std::uint32_t i = rank(n->datamap, bit);
        Node* grown = alloc(n->ndata + 1, nc);
        grown->datamap = n->datamap | bit;
        grown->nodemap = n->nodemap;
        grown->size = n->size + 1;
        // Those before the new entry keep their index, those after it move up one.
        const std::uint32_t nd = n->ndata;
        Entry* out = data(grown);
        for (std::uint32_t k = 0; k < i; ++k) take_entry(n, unique, k, out++);
        new (out++) Entry(std::move(entry));
        for (std::uint32_t k = i; k < nd; ++k) take_entry(n, unique, k, out++);
        for (std::uint32_t k = 0; k < nc; ++k) take_child(n, unique, k, &children(grown)[k]);
        drop_source(n, unique, level);
        slot = grown;
        added = true;
    }

    // The key is known to be present and the node below the root holds at least two entries.
    template <typename Probe> static void erase_at(Node*& slot, int level, std::uint64_t hash, const Probe& probe) {
        Node* n = slot;
        if (level == kLevels) {
            std::uint32_t i = 0;
            while (!Traits::key_eq(Traits::key(data(n)[i]), probe)) ++i;
            const bool unique = n->count == 1;
            Node* shrunk = alloc(n->ndata - 1, 0);
            shrunk->size = n->size - 1;
            for (std::uint32_t k = 0, out = 0; k < n->ndata; ++k)
                if (k != i) take_entry(n, unique, k, &data(shrunk)[out++]);
            drop_source(n, unique, level);
            slot = shrunk;
            return;
        }
        const std::uint32_t bit = 1u << chunk(hash, level);
        if (n->datamap & bit) {
            const std::uint32_t i = rank(n->datamap, bit);
            const bool unique = n->count == 1;
            Node* shrunk = without_entry(n, unique, i, bit);
            drop_source(n, unique, level);
            slot = shrunk;
            return;
        }
        make_writable(slot, level);
        n = slot;
        const std::uint32_t j = rank(n->nodemap, bit);
        Node*& child = children(n)[j];
        erase_at(child, level + 1, hash, probe);
        --n->size;
        if (child->size != 1) return;
        // A sub-trie of one entry is never kept: its entry moves up into this node.
        Node* single = child;
        const bool single_unique = single->count == 1;
        const std::uint32_t nc = child_count(n);
        const std::uint32_t i = rank(n->datamap, bit);
        Node* lifted = alloc(n->ndata + 1, nc - 1);
        lifted->datamap = n->datamap | bit;
        lifted->nodemap = n->nodemap & ~bit;
        lifted->size = n->size;
        for (std::uint32_t k = 0, src = 0; k < n->ndata + 1; ++k) {
            if (k == i) {
                take_entry(single, single_unique, 0, &data(lifted)[k]);
            } else {
                new (&data(lifted)[k]) Entry(std::move(data(n)[src++]));
            }
        }
        for (std::uint32_t k = 0, out = 0; k < nc; ++k)
            if (k != j) children(lifted)[out++] = children(n)[k];
        drop_source(single, single_unique, level + 1);
        drop_source(n, true, level);
        slot = lifted;
    }

    template <typename F> static void for_each_in(const Node* n, int level, F& f) {
        const Entry* d = data(n);
        if (level == kLevels || n->nodemap == 0) {
            for (std::uint32_t i = 0; i < n->ndata; ++i) f(d[i]);
            return;
        }
        std::uint32_t slots = n->datamap | n->nodemap;
        while (slots != 0) {
            const std::uint32_t bit = slots & (~slots + 1);
            slots &= slots - 1;
            if (n->datamap & bit)
                f(d[rank(n->datamap, bit)]);
            else
                for_each_in(children(n)[rank(n->nodemap, bit)], level + 1, f);
        }
    }

    template <typename F> static void for_each_run_in(const Node* n, int level, F& f) {
        const Entry* d = data(n);
        if (level == kLevels || n->nodemap == 0) {
            f(d, d + n->ndata);
            return;
        }
        // Entries of consecutive slots are consecutive in the node's data: a run ends at a
        // sub-trie's slot.
        std::uint32_t slots = n->datamap | n->nodemap;
        const Entry* first = d;
        const Entry* last = d;
        while (slots != 0) {
            const std::uint32_t bit = slots & (~slots + 1);
            slots &= slots - 1;
            if (n->datamap & bit) {
                ++last;
                continue;
            }
            if (first != last) f(first, last);
            first = last;
            for_each_run_in(children(n)[rank(n->nodemap, bit)], level + 1, f);
        }
        if (first != last) f(first, last);
    }

    template <typename Pred> static const Entry* find_if_in(const Node* n, int level, Pred& pred) {
        const Entry* d = data(n);
        for (std::uint32_t i = 0; i < n->ndata; ++i)
            if (pred(d[i])) return &d[i];
        if (level == kLevels) return nullptr;
        const std::uint32_t nc = child_count(n);
        for (std::uint32_t i = 0; i < nc; ++i)
            if (const Entry* e = find_if_in(children(n)[i], level + 1, pred)) return e;
        return nullptr;
    }

    template <typename F> static bool zip_nodes(const Node* a, const Node* b, int level, std::size_t& position, F& f) {
        if (a == b) {
            position += a->size;
            return true;
        }
        if (a->size != b->size || a->ndata != b->ndata) return false;
        const Entry* da = data(a);
        const Entry* db = data(b);
        if (level < kLevels && (a->datamap != b->datamap || a->nodemap != b->nodemap)) return false;
        if (level == kLevels || a->nodemap == 0) {
            for (std::uint32_t i = 0; i < a->ndata; ++i)
                if (!f(position++, da[i], db[i])) return false;
            return true;
        }
        std::uint32_t slots = a->datamap | a->nodemap;
        while (slots != 0) {
            const std::uint32_t bit = slots & (~slots + 1);
            slots &= slots - 1;
            if (a->datamap & bit) {
                const std::uint32_t i = rank(a->datamap, bit);
                if (!f(position++, da[i], db[i])) return false;
            } else {
                const std::uint32_t j = rank(a->nodemap, bit);
                if (!zip_nodes(children(a)[j], children(b)[j], level + 1, position, f)) return false;
            }
        }
        return true;
    }

    template <typename Eq> static bool equal_nodes(const Node* a, const Node* b, int level, Eq& eq) {
        if (a == b) return true;
        if (a->size != b->size || a->ndata != b->ndata) return false;
        if (level == kLevels) {
            const Entry* db = data(b);
            for (std::uint32_t i = 0; i < a->ndata; ++i) {
                const Entry& ea = data(a)[i];
                const Entry* match = nullptr;
                for (std::uint32_t k = 0; k < b->ndata && match == nullptr; ++k)
                    if (Traits::key_eq(Traits::key(db[k]), Traits::key(ea))) match = &db[k];
                if (match == nullptr || !eq(ea, *match)) return false;
            }
            return true;
        }
        if (a->datamap != b->datamap || a->nodemap != b->nodemap) return false;
        const Entry* da = data(a);
        const Entry* db = data(b);
        for (std::uint32_t i = 0; i < a->ndata; ++i)
            if (da[i].hash != db[i].hash || !eq(da[i], db[i])) return false;
        const std::uint32_t nc = child_count(a);
        for (std::uint32_t i = 0; i < nc; ++i)
            if (!equal_nodes(children(a)[i], children(b)[i], level + 1, eq)) return false;
        return true;
    }

    Node* root_ = nullptr;
};

} // namespace tavix::engine::runtime::hamt
