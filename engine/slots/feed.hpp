#pragma once
// The general feed's bytes from words: exactly what `runtime::hash_feed` writes for the decoded
// values, and what `registers_fingerprint` joins for a state (each present variable's name, the
// byte 0xff, then its value), written from the words and the tables' precomputed images without
// building a value (doc/slot-tier.md, "The codec and the feed"). The search keeps each
// variable's part and feeds again only the variables a step changed.
#include "engine/slots/layout.hpp"
#include "engine/slots/slot_state.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavix::engine::slots {

// A buffer the feed appends to: kept across states (it only grows), each append a copy and one
// comparison with the end of what it holds.
class FeedBytes {
public:
    FeedBytes() { grow(256); }
    FeedBytes(const FeedBytes&) = delete;
    FeedBytes& operator=(const FeedBytes&) = delete;

    void clear() noexcept { end_ = data_.get(); }
    void swap(FeedBytes& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(end_, other.end_);
        std::swap(cap_, other.cap_);
    }
    const char* data() const noexcept { return data_.get(); }
    char* data() noexcept { return data_.get(); }
    std::size_t size() const noexcept { return static_cast<std::size_t>(end_ - data_.get()); }
    // `n` bytes held: those held kept, any past them for the caller to write.
    void resize(std::size_t n) {
        if (data_.get() + n > cap_) grow(n - size());
        end_ = data_.get() + n;
    }
    std::string_view view() const noexcept { return {data(), size()}; }

    [[gnu::always_inline]] void word(std::uint64_t v) {
        if (end_ + sizeof v > cap_) [[unlikely]]
            grow(sizeof v);
        std::memcpy(end_, &v, sizeof v);
        end_ += sizeof v;
    }
    [[gnu::always_inline]] void byte(std::uint8_t b) {
        if (end_ == cap_) [[unlikely]]
            grow(1);
        *end_++ = static_cast<char>(b);
    }
    [[gnu::always_inline]] void append(const char* p, std::size_t n) {
        if (end_ + n > cap_) [[unlikely]]
            grow(n);
        std::memcpy(end_, p, n);
        end_ += n;
    }
    [[gnu::always_inline]] void append(std::string_view s) { append(s.data(), s.size()); }
    // `n` more bytes, for the caller to write.
    [[gnu::always_inline]] char* extend(std::size_t n) {
        if (end_ + n > cap_) [[unlikely]]
            grow(n);
        char* at = end_;
        end_ += n;
        return at;
    }

    // What `runtime::hash_feed` writes through, for a general value.
    void write_usize(std::uint64_t v) { word(v); }
    void write_i64(std::int64_t v) { word(static_cast<std::uint64_t>(v)); }
    void write_u8(std::uint8_t v) { byte(v); }
    void write_bytes(const char* p, std::size_t n) { append(p, n); }

private:
    void grow(std::size_t more);

    std::unique_ptr<char[]> data_;
    char* end_ = nullptr;
    const char* cap_ = nullptr;
};

// Appends the bytes `hash_feed` writes for the value of node `node` whose first word is at
// `offset` in `state`.
void feed_node(const SlotState& state, NodeId node, std::uint32_t offset, FeedBytes& out);

// Appends variable `var`'s part of the state's feed: nothing when it is absent, else its name,
// 0xff and its value's bytes.
void feed_variable(const SlotState& state, std::uint32_t var, FeedBytes& out);
void feed_variable(const SlotState& state, std::uint32_t var, std::string& out);

// The joined feed of a state (every variable's part, in layout order), kept with the place of
// every node's bytes, so that a state that differs from the one fed last in a few words is fed
// by splicing: an integer's or a Boolean's bytes written over, a text's image put in, and a
// list, set, map or variant whose own words changed (a length, a mask, a key, a tag) fed again
// alone; the parts after a piece whose length changed move along. For one layout version.
class SplicedFeed {
public:
    explicit SplicedFeed(LayoutRef layout);

    // The bytes become `state`'s, looking at the words of `vars` and the words `words` (offsets,
    // repeats allowed) only: every other word is to be the one fed last. The first update, and
    // the first after `forget`, feeds every variable whole.
    void update(const SlotState& state, std::span<const std::uint32_t> vars);
    void update(const SlotState& state, std::span<const std::uint32_t> vars, std::span<const std::uint32_t> words);
    void forget() noexcept;
    // The hash of `state`'s bytes (`FingerprintHasher::of_bytes`), leaving what the feed holds
    // as it is: `state` differs from the words fed last only in the words of `vars` and the
    // words `words`. Where only integers and Booleans differ their bytes are written over the
    // old ones for the hash and the old ones put back; else the units that differ are fed into
    // a copy of the bytes between them. So a successor looked up and not entered costs its own
    // units and the hash (and one copy of the feed where more than leaves changed).
    std::uint64_t peek(const SlotState& state, std::span<const std::uint32_t> vars,
                       std::span<const std::uint32_t> words);
    // The feed becomes the last peek's `state`, with nothing updated or peeked since: the bytes
    // that peek made taken as they are and the places of its units moved. False (and nothing
    // changed) where a unit it fed is a variable's presence: `update` takes those. The words
    // the peek was given are read again: they are to be as they were.
    bool adopt(const SlotState& state);
    // The same, where the bytes held now are those of the head at level `keep_as` of a
    // depth-first path: where the successor's bytes were made aside (a unit other than an
    // integer or a Boolean differs), the head's are kept with their units' places, so that
    // stepping back to that head takes them back (`restore`) instead of splicing the bytes of
    // every level left. The deepest 256 levels are kept apart (taken back by a swap), those
    // above them copied on into reused blocks as deeper levels take their places (taken back
    // by a copy; up to 2 MiB, past which they are dropped); none where the layout has general
    // words.
    bool adopt(const SlotState& state, std::optional<std::size_t> keep_as);
    // No bytes kept for level `level` or deeper (its head's were not the ones held when it was
    // left); called before each level is left, whether or not `adopt` keeps it, so that the
    // level above it whose place it takes is copied on in the order of the levels.
    void unkeep(std::size_t level) noexcept {
        Kept& kept = kept_[level % kKeptLevels];
        if (kept.level < level) [[unlikely]]
            spill(kept);
        else
            kept.level = kNoLevel;
        if (!spilled_.empty()) [[unlikely]]
            drop_spilled_from(level);
    }
    // The bytes become those kept for level `level`, whose head is `head`: true; false (nothing
    // changed) where none are kept for it.
    bool restore(std::size_t level, const SlotState& head);
    // The same, where the words fed last differ from `head`'s only in the words `words`
    // (offsets, repeats allowed): only those are taken from it.
    bool restore(std::size_t level, const SlotState& head, std::span<const std::uint32_t> words);
    // Whether a caller that knows the words in which the head differs is to name them to
    // `restore`: for a layout of many words (a few hundred bytes copy at once as cheaply as
    // a few words are found and copied).
    bool restores_by_words() const noexcept { return restores_by_words_; }
    // The variables whose bytes the last update may have changed, each once (kept in Debug
    // builds only, for their check of every part fed).
    std::span<const std::uint32_t> touched() const noexcept { return touched_; }

    const char* data() const noexcept { return whole_ ? held_.data() : bytes_.data(); }
    std::size_t size() const noexcept { return whole_ ? held_.size() : size_; }
    // Variable `var`'s part.
    std::string_view part(std::uint32_t var) const noexcept;
    // Whether the bytes are spliced from one state to the next: false once a small layout whose
    // successors mostly change a list's length feeds each state whole (`update` feeds the state
    // it is given whole, `peek` feeds it aside, `adopt` takes those bytes), so that a caller
    // that only peeks and adopts need not update after each step.
    bool keeps_head() const noexcept { return !whole_; }

private:
    struct Unit {
        NodeId node;          // kNoNode: a variable's own unit (its name and presence)
        std::uint32_t at;     // the node's first word
        std::uint32_t parent; // kNoUnit for a variable's
        std::uint32_t end;    // one past its last descendant (units are in preorder)
        std::uint32_t var;
        NodeKind kind;
        bool one_word_set = false; // a set of one mask word, whose image may be kept by its mask
    };
    static constexpr std::uint32_t kNoUnit = UINT32_MAX;
    friend struct Placer;
    friend struct SetKeeper;

    void make(NodeId id, std::uint32_t at, std::uint32_t parent, std::uint32_t var);
    std::uint32_t add(NodeId id, std::uint32_t at, std::uint32_t parent, std::uint32_t var, NodeKind kind);
    std::size_t start_of(std::uint32_t u) const noexcept;
    // Unit u's bytes fed again from `state` and put in place of its old ones.
    void refeed(const SlotState& state, std::uint32_t u);
    // Bytes [at, at + old) become the `n` bytes at `p`, unit u's, whose length changes so.
    void splice(std::uint32_t u, std::size_t at, std::size_t old, const char* p, std::size_t n);
    // Unit u's bytes grew by `by` (modulo 2^32): what comes after it moves.
    void moved(std::uint32_t u, std::uint32_t by);
    // The same within its variable's part: the later variables' starts left as they are.
    void moved_in_part(std::uint32_t u, std::uint32_t by);
    // A list of integers' or Booleans' bytes per item, and its first item's word.
    struct LeafItems {
        std::uint32_t item;  // an item's bytes: its kind's word and its value's
        std::uint32_t value; // its value's bytes
        std::uint64_t kind;
        std::uint32_t first;
        // An item's bytes for its word.
        void put(char* at, Word w) const;
    };
    std::optional<LeafItems> leaf_items(const Unit& unit) const;
    enum class LeafChange { Appended, FrontAdded, FrontRemoved, LastRemoved, InPlace, Other };
    LeafChange leaf_change(const Unit& unit, const LeafItems& li, const Word* was, const Word* now) const;
    bool splice_leaves(std::uint32_t u, const Word* was, const Word* now);
    struct Peeked;
    bool moved_leaves(const Peeked& p, const Word* now);
    // A list of records, tuples or variants (of at most 64 items, none general): its item's
    // node, words and units, and its first item's word.
    struct ItemList {
        NodeId item;
        std::uint32_t words;
        std::uint32_t units;
        std::uint32_t first;
        std::uint32_t flat;    // into `flat_items_` (an item placed by its steps), or kNoUnit
        bool fed_flat = false; // and fed by them
        // An item of one variant whose payloads hold none: fed by its tag's own steps (the
        // variant's bytes before its payload's fixed), from `tagged` on in `tagged_items_`, one
        // a tag in `tag_node`'s order, the tag at the item's word `tag_word`; else kNoUnit.
        std::uint32_t tagged = kNoUnit;
        std::uint32_t tag_word = 0;
        NodeId tag_node = kNoNode;
    };
    // An item that is a record, a tuple or a variant of integers, Booleans, texts and variants
    // of such payloads (nested or not): its bytes as steps, each the bytes the layout fixes
    // before one of its units (its kinds and field names) and that unit's own, an integer's, a
    // Boolean's, a text's or a variant's (its kind, its tag's name and its tag's payload, itself
    // steps; the last step's may be fixed bytes alone), so that an item put into a list is fed,
    // and its units placed, without the feeder's walk of its nodes.
    struct FlatStep {
        std::uint32_t fixed;     // into `flat_bytes_`
        std::uint32_t fixed_len; // the fixed bytes
        std::uint32_t word;      // from the item's first word
        NodeKind kind;           // Int, Bool, Text or Variant; Unseen for fixed bytes alone
        std::uint32_t variant;   // a variant's: into `flat_variants_`
    };
    struct FlatItem {
        std::uint32_t first; // into `flat_steps_`
        std::uint32_t steps;
        bool variants; // a step of it is a variant's
    };
    // A variant's node, its units (its own first), and its tags' payloads from `first_alt` on
    // in `flat_alts_`, one a tag in its node's order: each payload's steps (a `flat_items_`),
    // its first word from the variant's and its first unit from the variant's own.
    struct FlatVariant {
        NodeId node;
        std::uint32_t units;
        std::uint32_t first_alt;
    };
    struct FlatAlt {
        std::uint32_t item;
        std::uint32_t word;
        std::uint32_t unit;
    };
    bool flat_steps(NodeId id, std::uint32_t word, std::string& pending, std::vector<FlatStep>& out);
    // Node `id`'s value as a flat item (into `flat_items_`), or kNoUnit where it is not one.
    std::uint32_t flat_item(NodeId id);
    // The units `make` makes for node `id`.
    std::uint32_t units_of(NodeId id) const;
    [[gnu::always_inline]] inline void feed_flat(const FlatItem& item, const Word* words, FeedBytes& out) const;
    [[gnu::noinline]] void feed_variant(const FlatStep& step, const Word* words, FeedBytes& out) const;
    // The places of a flat item's units (`base` on, in the order `make` makes them) from its
    // first byte `pos` in its parent unit's bytes: one past its last byte.
    [[gnu::always_inline]] inline std::uint32_t place_flat(const FlatItem& item, const Word* words, std::uint32_t base,
                                                           std::uint32_t pos);
    // A variant's places (its own unit `u`, from its first byte `pos`): one past its last byte.
    [[gnu::noinline]] std::uint32_t place_variant(const FlatStep& step, const Word* words, std::uint32_t u,
                                                  std::uint32_t pos);
    // Item list `il`'s steps a tag (`ItemList::tagged`) where its item has one variant.
    void tag_items(ItemList& il);
    // Item `k`'s bytes (from its first word `first`) by its tag's steps, or the feeder's.
    [[gnu::always_inline]] inline void feed_item(const ItemList& il, const SlotState& state, std::uint32_t first,
                                                 FeedBytes& out);
    std::vector<FlatItem> flat_items_;
    std::vector<std::uint32_t> tagged_items_;
    std::vector<FlatStep> flat_steps_;
    std::vector<FlatVariant> flat_variants_;
    std::vector<FlatAlt> flat_alts_;
    std::string flat_bytes_;
    static constexpr std::uint32_t kNoSplit = UINT32_MAX;
    static constexpr std::uint32_t kExactSplit = 0x80000000U;
    // How list unit u's items went from `was` to `now` (a length that changed): the item before
    // which items were added or removed, so that the items before it keep their places and
    // those after it move, chosen so that the fewest are fed again (with kExactSplit: all but
    // those put in are kept). kNoSplit for a list that is not an `ItemList`, or one of items
    // without steps none of whose items is kept.
    std::uint32_t item_split(std::uint32_t u, const Word* was, const Word* now) const;
    // Whether new item k of list unit u, split at `split`, is old item `*src` unchanged.
    bool kept_item(const ItemList& il, std::uint32_t split, Word k, Word old_length, Word length, const Word* was,
                   const Word* now, Word& src) const;
    // A list split exactly: the bytes of its old ones (from its first) it keeps before the
    // items put in, and the first of those it keeps after them; and the items put in onto `out`.
    struct KeptBytes {
        std::size_t before;
        std::size_t after;
    };
    // Of list unit u (item list `il`) split exactly at item `p`, `old_length` items in `old`
    // bytes before and `length` now.
    [[gnu::always_inline]] inline KeptBytes exact_kept(std::uint32_t u, const ItemList& il, Word p, Word old_length,
                                                       Word length, std::size_t old) const;
    // New items `from` to `to` (past the last) of item list `il`.
    void put_items(const ItemList& il, Word from, Word to, const SlotState& state, FeedBytes& out);
    // The list's new bytes onto `out` from its old ones at `at`: the items kept copied, the
    // others fed from `state`.
    void moved_items(std::uint32_t u, std::uint32_t split, std::size_t at, std::size_t old, const SlotState& state,
                     const Word* was, FeedBytes& out);
    // The places of the list's units for its new items (its bytes `moved_items`'s, `now_bytes`
    // of them).
    void place_items(std::uint32_t u, std::uint32_t split, std::size_t old, std::size_t now_bytes,
                     const SlotState& state, const Word* was);
    // The same for a split that is not at an end, or items put in without fixed steps.
    [[gnu::noinline]] void place_split_items(std::uint32_t u, std::uint32_t split, std::size_t old,
                                             std::size_t now_bytes, const SlotState& state, const Word* was);
    bool splice_items(std::uint32_t u, const SlotState& state, const Word* was);
    // A map whose values are records or tuples of integers, Booleans and texts (or one of
    // those): its values' units' places follow from its keys and its texts' images, so that a
    // map whose keys changed need not be fed again to find them. Per value unit: the bytes
    // before it (after the unit before it, or the value's start), its kind and its first word
    // from the value's; and the value's bytes after its last unit.
    struct MapValueUnit {
        std::uint32_t before;
        std::uint32_t word;
        NodeKind kind;
    };
    struct MapPlaces {
        std::vector<MapValueUnit> units;
        std::uint32_t tail = 0;
    };
    // Unit u's bytes for `state` onto `out` where the peek has no way of its own for them.
    [[gnu::noinline]] void feed_unit(std::uint32_t u, const SlotState& state, FeedBytes& out);
    [[gnu::always_inline]] inline void fed_unit(const Unit& unit, const SlotState& state, FeedBytes& out);
    bool value_units(NodeId id, std::uint32_t word, std::uint32_t& pending, std::vector<MapValueUnit>& out) const;
    // Map unit u's units placed for `state`'s words (those of its presence and its texts): false
    // for a map of other values.
    bool place_map(std::uint32_t u, const SlotState& state);
    // A peeked map that gained one key, every other value as fed: its bytes onto `copy_` from its
    // old ones, the key in `p.split`; false (nothing written) for any other.
    bool map_put(Peeked& p, const SlotState& state);
    // A peeked unit other than a leaf or a list onto `copy_` (out of line, so that the peek's own
    // code stays as it is for the other units).
    [[gnu::noinline]] void feed_peeked(Peeked& p, const SlotState& state);
    // The places of such a map's units: its new key's value's from the bytes before it, those of
    // the keys after it in its list's order moved by the bytes put in.
    void place_put(const Peeked& p, const SlotState& state);
    // The key held in `mask` of the highest rank below q's in map n's list's order, or kNoUnit:
    // walked down the order from q where few keys rank below it (a dense map stops at once),
    // else found among those held. Every key held is one the list orders.
    static std::uint32_t held_before(const Word* mask, const Node& n, std::uint32_t q);
    // The last key `map_put` put and the key it found before it, for `place_put` (whose peek it
    // is where the map and the key are those it places).
    struct LastPut {
        std::uint32_t unit = kNoUnit;
        std::uint32_t key = kNoUnit;
        std::uint32_t before = kNoUnit;
    };
    LastPut put_;
    // The keys of a map's list walked in its order rather than its held ones found (`held_before`).
    static constexpr std::uint32_t kOrderWalk = 16;
    std::vector<MapPlaces> map_places_;
    std::vector<std::uint32_t> map_places_of_; // per unit: into `map_places_`, or kNoUnit
#ifndef NDEBUG
    // The places of unit u's units are those a feed of it finds, its bytes `bytes` long.
    void check_places(std::uint32_t u, const SlotState& state, std::size_t bytes);
#endif
    std::vector<ItemList> item_lists_;
    std::vector<std::uint32_t> item_list_of_; // per unit: into `item_lists_`, or kNoUnit
    std::vector<std::uint32_t> old_rel_, old_len_;
    std::vector<char> old_fed_;
    FeedBytes item_scratch_;
    // The words of `vars` and `words` that differ from those fed, ascending, into `diffs_`
    // (their number), and their units, each once and ascending, into `dirty_` (their number).
    std::uint32_t differing(const SlotState& state, std::span<const std::uint32_t> vars,
                            std::span<const std::uint32_t> words);
    std::uint32_t differing_units(std::uint32_t d);
    // A set's bytes (after its kind) kept per node and mask.
    bool cached_set(NodeId id, const Word* mask, std::uint32_t words, FeedBytes& out);
    void keep_set(NodeId id, const Word* mask, std::uint32_t words, const char* bytes, std::size_t n);
    // A map's bytes (after its kind) kept per node, mask and present values' words.
    bool cached_map(NodeId id, const Word* words, FeedBytes& out);
    void keep_map(NodeId id, std::uint32_t fed, const char* bytes, std::size_t n);

    // The bytes and places of a head left for a deeper level (`adopt`, `restore`), by level
    // modulo their number.
    static constexpr std::size_t kNoLevel = SIZE_MAX;
    struct Kept {
        std::size_t level = kNoLevel;
        std::uint64_t generation = 0;
        FeedBytes bytes;
        std::size_t size = 0;
        std::vector<std::byte> places; // a `places_`
    };
    static constexpr std::size_t kKeptLevels = 256;
    std::vector<Kept> kept_ = std::vector<Kept>(kKeptLevels);
    std::uint64_t generation_ = 0; // `forget` leaves every kept level behind
    static constexpr std::uint32_t kRestoreByWords = 64;
    bool restores_by_words_ = false;
    // A level kept apart whose place a level `kKeptLevels` deeper takes, kept on in blocks of
    // `kSpillBlock` bytes (feed_levels.cpp): the levels ascending, each its bytes, then its
    // `places_`, in one block. A search's
    // path is often thousands of levels deep, each left once or twice: no allocation a level,
    // and no copy of those kept as more come. The blocks are filled in turn; once all are, the
    // next is taken from the shallowest levels spilled (the search steps back to the deepest
    // first). Where few of those spilled are taken back, no more are spilled.
    struct Spilled {
        std::size_t level;
        std::uint32_t block;
        std::uint32_t at; // in the block
        std::size_t size; // the head's bytes
    };
    static constexpr std::size_t kSpillBlock = std::size_t{256} << 10;
    // 2 MiB a worker: within a few bytes a state of a search of 10^6 states (8 MiB took the
    // philosophers' 16 from 46 to 53 bytes a state, and rwlock's gain is most of what it buys).
    static constexpr std::size_t kSpillBlocks = 8;
    // Kept's place is free; its level spilled where it is of this generation.
    void spill(Kept& kept) noexcept;
    // The bytes and places kept for level `level` taken back: false (nothing changed) where none
    // are kept for it. The words fed are then the caller's to bring to the level's head.
    bool take_kept(std::size_t level);
    bool take_spilled(std::size_t level);
    void drop_spilled_from(std::size_t level) noexcept {
        while (spilled_.size() > spilled_front_ && spilled_.back().level >= level) {
            spill_block_ = spilled_.back().block;
            spill_used_ = spilled_.back().at;
            spilled_.pop_back();
            ++spills_dropped_;
        }
        if (spilled_.size() == spilled_front_) [[unlikely]]
            spilled_none();
    }
    // The shallowest levels spilled, those in block `block`, dropped for a deeper level's room.
    void drop_spilled_in(std::uint32_t block) noexcept;
    void spilled_none() noexcept {
        spilled_.clear();
        spilled_front_ = 0;
    }
    // The levels spilled from `spilled_front_` on (those before it dropped); none is empty.
    std::vector<Spilled> spilled_;
    std::size_t spilled_front_ = 0;
    std::vector<std::unique_ptr<char[]>> spill_blocks_;
    std::vector<std::size_t> spill_block_size_;
    std::uint32_t spill_block_ = 0; // the block being filled, `spill_used_` bytes of it
    std::size_t spill_used_ = 0;
    // Of the levels spilled, how many were taken back and how many dropped unused.
    std::uint32_t spills_taken_ = 0, spills_dropped_ = 0;

    LayoutRef layout_;
    std::vector<Unit> units_;
    std::vector<std::uint32_t> unit_of_word_;
    std::vector<char> is_unit_; // per node: its instances are units
    std::vector<std::uint32_t> var_unit_;
    // Per unit: its parent, or kNoUnit where that is its variable's own unit (`start_of`).
    std::vector<std::uint32_t> up_;
    std::vector<std::uint32_t> child_begin_; // per unit, into `children_` (one more at the end)
    std::vector<std::uint32_t> children_;    // each unit's in the order of their bytes
    std::vector<std::uint32_t> child_at_;    // per unit: its place in `children_`
    // Per unit: its first byte from its parent's first (from its variable part's for a
    // variable's unit: 0), its bytes, and whether it is fed (a list's items past its length, a
    // map's absent keys' values and a variant's other tags' payloads are not).
    std::span<std::uint32_t> rel_;
    std::span<std::uint32_t> len_;
    std::span<char> fed_;
    // Per unit: an integer's or a Boolean's value bytes (8, 1), or those of each item of a list
    // of them with `kLeafList`; 0 for any other.
    static constexpr std::uint8_t kLeafSize = 0x0f;
    static constexpr std::uint8_t kLeafList = 0x10;
    std::vector<std::uint8_t> leaf_;
    std::span<std::size_t> var_start_;
    // The variables' starts and the units' `rel_`, `len_` and `fed_` in one block, so that a
    // level kept copies them at once and takes them back by a swap; and the tables pointed into it.
    std::vector<std::byte> places_;
    void point_places() noexcept;
    std::vector<char> var_fed_;
    SlotState words_; // the words fed last
    FeedBytes bytes_; // `size_` of them (the peek's aside `copy_` and the levels' kept are taken by a swap)
    std::size_t size_ = 0;
    FeedBytes scratch_;
    std::vector<std::uint32_t> dirty_, diffs_;
    // A peek's units to feed, in the order of their bytes.
    struct Peeked {
        std::size_t at;
        std::size_t old;
        std::uint32_t unit;
        std::uint32_t now; // its length now
        // A list fed by items (`item_split`), or the key a map gained alone (`map_put`); else
        // kNoSplit.
        std::uint32_t split;
    };

    std::vector<Peeked> peeked_;
    // The last peek's words that differ (the caller's, or `diffs_`: read again by `adopt`, not
    // copied), and whether it can be adopted (nothing since); its bytes where a unit was fed
    // again (`peeked_`).
    std::span<const std::uint32_t> peeked_words_;
#ifndef NDEBUG
    std::vector<std::uint32_t> peeked_copy_;
#endif
    bool adoptable_ = false;
    FeedBytes copy_;
    // Feeding whole (`keeps_head`): whether the layout may, whether it does, and of the peeks
    // so far how many were made and how many copied bytes around a changed list or text.
    static constexpr std::uint32_t kWholeParts = 4;
    static constexpr std::uint32_t kWholeItems = 64;
    static constexpr std::uint32_t kWholeAfter = 256;
    void feed_whole(const SlotState& state, FeedBytes& out);
    FeedBytes held_; // the bytes held, fed whole
    static constexpr std::uint32_t kNoWord = UINT32_MAX;
    struct WholePart {
        std::string prefix; // the name's image, and the value's kind where it is fixed
        std::uint32_t presence = kNoWord;
        NodeKind kind = NodeKind::Unseen;
        std::uint32_t at = 0;
        LeafItems items{};
    };
    std::vector<WholePart> whole_parts_;
    bool may_feed_whole_ = false;
    bool whole_ = false;
    std::uint32_t peeks_ = 0;
    std::uint32_t copies_ = 0;
    // A peek of integers' and Booleans' words alone: their bytes' places, old and new.
    struct Leaf {
        std::size_t at;
        std::uint64_t old;
        std::uint64_t now;
        std::uint32_t size;
    };
    std::vector<Leaf> leaves_;
    // The peek's ways by the shape of its words (`peek`).
    bool leaf_in_place(std::uint32_t u, const Word* now) const;
    std::uint64_t peek_leaves(const SlotState& state, std::span<const std::uint32_t> words);
    void outer_units(const std::uint32_t* dirty, std::uint32_t n);
    std::uint64_t peek_words(const SlotState& state, std::span<const std::uint32_t> words);
    [[gnu::noinline]] std::uint64_t peek_whole(const SlotState& state);
    [[gnu::noinline]] std::uint64_t peek_other(const SlotState& state, std::span<const std::uint32_t> vars,
                                               std::span<const std::uint32_t> words);
    std::uint64_t peek_units(const SlotState& state);
    // A peeked list other than one of integers or Booleans onto `copy_` (its bytes from `from`
    // on): the first of the head's bytes after it to copy on.
    [[gnu::noinline]] std::size_t peek_items(Peeked& p, const SlotState& state, std::size_t from);
    [[gnu::always_inline]] inline std::size_t peek_list_items(Peeked& p, const SlotState& state);
    // Per unit: a list of integers' or Booleans' items where `leaf_` says it is one.
    std::vector<LeafItems> leaf_lists_;
    static constexpr std::size_t kFewWords = 32;
    std::vector<std::uint32_t> stamps_; // per word: `stamp_` when named in this update
    std::uint32_t stamp_ = 0;
    std::size_t unfed_ = 0; // variables not fed
    std::vector<std::uint32_t> touched_;
    struct SetImage {
        std::uint64_t key;
        NodeId node;
        std::uint32_t words;
        std::uint32_t mask_at;
        std::uint32_t bytes_at;
        std::uint32_t bytes_len; // kNoImage: an empty slot
    };
    static constexpr std::uint32_t kNoImage = UINT32_MAX;
    static constexpr std::size_t kSetProbes = 8;
    // A set of one mask word below 2^kDirectBits: its image by the mask itself, in a table of
    // its node's (from `direct_of_[node]` in `direct_`, made as one is first kept).
    static constexpr std::uint32_t kDirectBits = 10;
    struct DirectImage {
        std::uint32_t bytes_at;
        std::uint32_t bytes_len; // kNoImage: none kept
    };
    std::vector<std::uint32_t> direct_of_;
    std::vector<DirectImage> direct_;
    std::vector<SetImage> set_table_;
    std::vector<Word> set_masks_;
    std::string set_bytes_;
    std::size_t set_kept_ = 0;
    [[gnu::always_inline]] inline bool find_image(const std::vector<SetImage>& table, NodeId id, const Word* key,
                                                  std::uint32_t words, FeedBytes& out) const;
    void keep_image(std::vector<SetImage>& table, std::size_t& kept, NodeId id, const Word* key, std::uint32_t words,
                    const char* bytes, std::size_t n);
    // Maps' images (`cached_map`): per node its values' words (0: not kept), their table, and
    // the key of the map being fed (its mask's words, then each present value's).
    static constexpr std::uint32_t kMapKeyWords = 64;
    std::vector<std::uint32_t> map_value_words_;
    std::vector<SetImage> map_table_;
    std::size_t map_kept_ = 0;
    std::array<Word, kMapKeyWords> map_key_{};
    std::uint32_t map_key_len_ = 0;
    std::uint32_t map_present_ = 0;
};

// Every variable's part, in layout order.
void feed_state(const SlotState& state, std::string& out);

// XXH3 with the fingerprint hasher's seed over the state's feed: `FingerprintHasher::finish`
// of the same bytes, before the fingerprint set's fold (`fpset::fold_fingerprint`, the search's).
std::uint64_t slot_hash(const SlotState& state);

} // namespace tavix::engine::slots
