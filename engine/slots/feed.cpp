#include "engine/slots/feed.hpp"

#include "engine/runtime/hash_feed.hpp"
#include "engine/runtime/hashing.hpp"
#include "engine/slots/bytes.hpp"

#include "common/check.hpp"

#include <algorithm>
#include <array>
#include <bit>

namespace tavix::engine::slots {
namespace {

using runtime::Kind;
using runtime::kind_number;

[[gnu::always_inline]] inline void kind(FeedBytes& out, Kind k) {
    out.word(kind_number(k));
}

using detail::bit;

// An integer's (8) or a Boolean's (1) value bytes.
[[gnu::always_inline]] inline std::uint64_t get_leaf(const char* at, std::uint32_t size) {
    if (size == 8) {
        std::uint64_t v;
        std::memcpy(&v, at, 8);
        return v;
    }
    return static_cast<unsigned char>(*at);
}
[[gnu::always_inline]] inline void put_leaf(char* at, std::uint64_t v, std::uint32_t size) {
    if (size == 8)
        std::memcpy(at, &v, 8);
    else
        *at = static_cast<char>(v);
}

template <std::size_t k> [[gnu::always_inline]] inline void move_bytes(char* to, const char* from) {
    char v[k];
    std::memcpy(v, from, k);
    std::memcpy(to, v, k);
}

// `n` bytes to `to` from `from` (apart), where most are few (an item's kinds and field names
// before one of its units, a text's image): up to 64 by a few overlapping moves in line, more by
// the library.
[[gnu::always_inline]] inline void copy_short(char* to, const char* from, std::size_t n) {
    if (n > 64) [[unlikely]] {
        std::memcpy(to, from, n);
    } else if (n > 16) {
        move_bytes<16>(to, from);
        if (n > 32) {
            move_bytes<16>(to + 16, from + 16);
            move_bytes<16>(to + n - 32, from + n - 32);
        }
        move_bytes<16>(to + n - 16, from + n - 16);
    } else if (n >= 8) {
        move_bytes<8>(to, from);
        move_bytes<8>(to + n - 8, from + n - 8);
    } else if (n >= 4) {
        move_bytes<4>(to, from);
        move_bytes<4>(to + n - 4, from + n - 4);
    } else if (n != 0) {
        to[0] = from[0];
        if (n > 1) move_bytes<2>(to + n - 2, from + n - 2);
    }
}

// Where the bytes of each node go, for a feed that keeps them (`SplicedFeed`); nothing for one
// that does not.
struct NoPlaces {
    struct Mark {};
    [[gnu::always_inline]] Mark open(NodeId, std::uint32_t, std::size_t) { return {}; }
    [[gnu::always_inline]] void close(Mark, std::size_t) {}
    [[gnu::always_inline]] bool cached_set(NodeId, const Word*, std::uint32_t, FeedBytes&) { return false; }
    [[gnu::always_inline]] void keep_set(NodeId, const Word*, std::uint32_t, const char*, std::size_t) {}
    [[gnu::always_inline]] bool cached_map(NodeId, const Word*, FeedBytes&) { return false; }
    [[gnu::always_inline]] void keep_map(NodeId, std::uint32_t, const char*, std::size_t) {}
};

template <class Places> class Feeder {
public:
    Feeder(const SlotState& state, FeedBytes& out, Places places = {})
        : state_(state), layout_(state.layout()), words_(state.data()), out_(out), places_(places) {}

    void node(NodeId id, std::uint32_t at) {
        const Node& n = layout_.node(id);
        const auto mark = places_.open(id, at, out_.size());
        body(id, n, at);
        places_.close(mark, out_.size());
    }

private:
    void body(NodeId id, const Node& n, std::uint32_t at) {
        switch (n.kind) {
        case NodeKind::Int:
            kind(out_, Kind::Int);
            out_.word(words_[at]);
            return;
        case NodeKind::Bool:
            kind(out_, Kind::Bool);
            out_.byte(words_[at] != 0 ? 1 : 0);
            return;
        case NodeKind::Text:
            out_.append(layout_.texts().image(static_cast<std::uint32_t>(words_[at])));
            return;
        case NodeKind::Variant: {
            kind(out_, Kind::Variant);
            out_.append(layout_.texts().name_image(static_cast<std::uint32_t>(words_[at])));
            const std::uint32_t i = n.tag_index(words_[at]);
            node(n.children[i], at + n.offsets[i]);
            return;
        }
        case NodeKind::Set: {
            kind(out_, Kind::Set);
            const std::uint32_t mask_words = n.capacity / 64;
            if (places_.cached_set(id, words_ + at, mask_words, out_)) return;
            const std::size_t from = out_.size();
            if (set(n, words_ + at))
                places_.keep_set(id, words_ + at, mask_words, out_.data() + from, out_.size() - from);
            return;
        }
        case NodeKind::Record:
            kind(out_, Kind::Record);
            for (std::size_t i = 0; i < n.fields.size(); ++i) {
                out_.append(layout_.texts().name_image(n.fields[i]));
                node(n.children[i], at + n.offsets[i]);
            }
            return;
        case NodeKind::Tuple:
            kind(out_, Kind::Tuple);
            for (std::size_t i = 0; i < n.children.size(); ++i) node(n.children[i], at + n.offsets[i]);
            return;
        case NodeKind::Map: {
            kind(out_, Kind::Map);
            if (places_.cached_map(id, words_ + at, out_)) return;
            const std::size_t from = out_.size();
            const std::uint32_t value_words = layout_.node(n.children[0]).words;
            std::uint32_t fed = 0;
            for (const std::uint32_t p : n.list->order) {
                if (p >= n.capacity || !bit(words_ + at, p)) continue;
                out_.append(layout_.elements().image(n.list->ids[p]));
                node(n.children[0], at + n.offsets[0] + p * value_words);
                ++fed;
            }
            places_.keep_map(id, fed, out_.data() + from, out_.size() - from);
            return;
        }
        case NodeKind::List: {
            kind(out_, Kind::List);
            const Node& item = layout_.node(n.children[0]);
            const Word length = words_[at];
            const Word* items = words_ + at + n.offsets[0];
            if (item.kind == NodeKind::Int) {
                // The usual channel or queue: each item its kind and its word.
                char* o = out_.extend(length * 16);
                for (std::uint32_t j = 0; j < length; ++j, o += 16) {
                    constexpr std::uint64_t kInt = kind_number(Kind::Int);
                    std::memcpy(o, &kInt, 8);
                    std::memcpy(o + 8, items + j, 8);
                }
                return;
            }
            for (std::uint32_t j = 0; j < length; ++j) node(n.children[0], at + n.offsets[0] + j * item.words);
            return;
        }
        case NodeKind::General:
            runtime::hash_feed(state_.general(at), out_);
            return;
        case NodeKind::Unseen:
            // Holds no value: no state reaches it.
            return;
        }
    }

    // A set's present elements in the set order: a few, by their ranks sorted; many, by the
    // list's order. False where a bit names an element the list does not hold (not fed).
    bool set(const Node& n, const Word* mask) {
        const ElementList& list = *n.list;
        const std::uint32_t mask_words = n.capacity / 64;
        std::uint32_t present = 0;
        for (std::uint32_t i = 0; i < mask_words; ++i)
            for (Word b = mask[i]; b != 0; b &= b - 1) ++present;
        if (present == 0) return true;
        std::uint32_t fed = 0;
        constexpr std::uint32_t kFew = 32;
        if (present <= kFew && present * 4 < list.order.size()) {
            std::array<std::uint32_t, kFew> ranks;
            std::uint32_t m = 0;
            for (std::uint32_t i = 0; i < mask_words; ++i)
                for (Word b = mask[i]; b != 0; b &= b - 1) {
                    const std::uint32_t id = i * 64 + static_cast<std::uint32_t>(std::countr_zero(b));
                    // (A bit of an element the list does not hold is not fed, as below.)
                    if (id >= list.position_of.size() || list.position_of[id] >= list.rank.size()) continue;
                    const std::uint32_t r = list.rank[list.position_of[id]];
                    std::uint32_t j = m++;
                    for (; j > 0 && ranks[j - 1] > r; --j) ranks[j] = ranks[j - 1];
                    ranks[j] = r;
                }
            for (std::uint32_t j = 0; j < m; ++j) out_.append(layout_.elements().image(list.ids[list.order[ranks[j]]]));
            return m == present;
        }
        for (const std::uint32_t p : list.order) {
            const std::uint32_t e = list.ids[p];
            if (e < n.capacity && bit(mask, e)) {
                out_.append(layout_.elements().image(e));
                ++fed;
            }
        }
        return fed == present;
    }

    const SlotState& state_;
    const Layout& layout_;
    const Word* words_;
    FeedBytes& out_;
    Places places_;
};

// Variable `var`'s part of `state` onto `out`: nothing where it is absent, else its name and its
// value's bytes.
template <class Places>
void feed_part(const Layout& layout, const SlotState& state, std::uint32_t var, FeedBytes& out, Places places = {}) {
    const Variable& v = layout.variables()[var];
    std::uint32_t at = v.offset;
    if (v.optional && state.data()[at++] == 0) return;
    out.append(layout.name_image(var));
    Feeder<Places>(state, out, places).node(v.root, at);
}

} // namespace

void FeedBytes::grow(std::size_t more) {
    const std::size_t used = size();
    const std::size_t cap = cap_ == nullptr ? 0 : static_cast<std::size_t>(cap_ - data_.get());
    const std::size_t want = std::max(cap * 2, used + more);
    // (Not zeroed: only the bytes held are read.)
    std::unique_ptr<char[]> bytes(new char[want]);
    if (used != 0) std::memcpy(bytes.get(), data_.get(), used);
    data_ = std::move(bytes);
    end_ = data_.get() + used;
    cap_ = data_.get() + want;
}

// Where a `SplicedFeed`'s units' bytes go as a feed writes them: each unit's first byte from
// its parent's, and its length.
struct Placer {
    SplicedFeed* f;
    std::size_t parent_start = 0;
    struct Mark {
        std::uint32_t unit;
        std::size_t start;
        std::size_t parent_start;
    };
    [[gnu::always_inline]] Mark open(NodeId id, std::uint32_t at, std::size_t pos) {
        if (f->is_unit_[id] == 0) return Mark{SplicedFeed::kNoUnit, 0, 0};
        const std::uint32_t u = f->unit_of_word_[at];
        f->rel_[u] = static_cast<std::uint32_t>(pos - parent_start);
        f->fed_[u] = 1;
        const Mark m{u, pos, parent_start};
        parent_start = pos;
        return m;
    }
    [[gnu::always_inline]] void close(Mark m, std::size_t pos) {
        if (m.unit == SplicedFeed::kNoUnit) return;
        f->len_[m.unit] = static_cast<std::uint32_t>(pos - m.start);
        parent_start = m.parent_start;
    }
    bool cached_set(NodeId id, const Word* mask, std::uint32_t words, FeedBytes& out) {
        return f->cached_set(id, mask, words, out);
    }
    void keep_set(NodeId id, const Word* mask, std::uint32_t words, const char* bytes, std::size_t n) {
        f->keep_set(id, mask, words, bytes, n);
    }
    // (A map's values are units whose places are wanted: it is fed.)
    [[gnu::always_inline]] bool cached_map(NodeId, const Word*, FeedBytes&) { return false; }
    [[gnu::always_inline]] void keep_map(NodeId, std::uint32_t, const char*, std::size_t) {}
};

namespace {

std::uint64_t set_key(NodeId id, const Word* mask, std::uint32_t words) {
    std::uint64_t h = 0x9e3779b97f4a7c15ULL * (id + 1);
    for (std::uint32_t i = 0; i < words; ++i) {
        h ^= mask[i];
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 33;
    }
    return h;
}

} // namespace

// A set's bytes depend on its mask alone (its list's order restricted to its elements, which a
// growing list keeps), so they are kept per mask, found again by a probe.
bool SplicedFeed::cached_set(NodeId id, const Word* mask, std::uint32_t words, FeedBytes& out) {
    if (words == 1 && mask[0] < (Word{1} << kDirectBits)) {
        const std::uint32_t table = direct_of_[id];
        if (table == kNoImage) return false;
        const DirectImage& e = direct_[table + mask[0]];
        if (e.bytes_len == kNoImage) return false;
        copy_short(out.extend(e.bytes_len), set_bytes_.data() + e.bytes_at, e.bytes_len);
        return true;
    }
    return find_image(set_table_, id, mask, words, out);
}

void SplicedFeed::keep_set(NodeId id, const Word* mask, std::uint32_t words, const char* bytes, std::size_t n) {
    constexpr std::size_t kMostBytes = std::size_t{8} << 20;
    if (set_bytes_.size() + n > kMostBytes) return;
    if (words == 1 && mask[0] < (Word{1} << kDirectBits)) {
        std::uint32_t& table = direct_of_[id];
        if (table == kNoImage) {
            table = static_cast<std::uint32_t>(direct_.size());
            direct_.resize(direct_.size() + (std::size_t{1} << kDirectBits), DirectImage{0, kNoImage});
        }
        direct_[table + mask[0]] =
            DirectImage{static_cast<std::uint32_t>(set_bytes_.size()), static_cast<std::uint32_t>(n)};
        set_bytes_.append(bytes, n);
        return;
    }
    keep_image(set_table_, set_kept_, id, mask, words, bytes, n);
}

// Node `id`'s image after its kind, kept in `table` for its key words `key`, onto `out`: false
// where none is kept.
bool SplicedFeed::find_image(const std::vector<SetImage>& table, NodeId id, const Word* key, std::uint32_t words,
                             FeedBytes& out) const {
    const std::uint64_t hash = set_key(id, key, words);
    const std::size_t slots = table.size() - 1;
    for (std::size_t i = 0, at = hash & slots; i < kSetProbes; ++i, at = (at + 1) & slots) {
        const SetImage& e = table[at];
        if (e.bytes_len == kNoImage) return false;
        if (e.key != hash || e.node != id || e.words != words ||
            std::memcmp(set_masks_.data() + e.mask_at, key, words * sizeof(Word)) != 0)
            continue;
        out.append(set_bytes_.data() + e.bytes_at, e.bytes_len);
        return true;
    }
    return false;
}

void SplicedFeed::keep_image(std::vector<SetImage>& table, std::size_t& kept, NodeId id, const Word* key,
                             std::uint32_t words, const char* bytes, std::size_t n) {
    constexpr std::size_t kMostBytes = std::size_t{8} << 20;
    if (set_bytes_.size() + n > kMostBytes) return;
    if ((kept + 1) * 2 > table.size()) return;
    const std::uint64_t hash = set_key(id, key, words);
    const std::size_t slots = table.size() - 1;
    for (std::size_t i = 0, at = hash & slots; i < kSetProbes; ++i, at = (at + 1) & slots) {
        SetImage& e = table[at];
        if (e.bytes_len != kNoImage) continue;
        e = SetImage{hash,
                     id,
                     words,
                     static_cast<std::uint32_t>(set_masks_.size()),
                     static_cast<std::uint32_t>(set_bytes_.size()),
                     static_cast<std::uint32_t>(n)};
        set_masks_.insert(set_masks_.end(), key, key + words);
        set_bytes_.append(bytes, n);
        ++kept;
        return;
    }
}

// A map whose values are integers, Booleans, texts or records and tuples of them: its bytes (its
// keys' images in its list's order, each with its value's) depend on its mask and its present
// values' words alone, so they are kept per those words as a set's are per mask. The key is made
// here and read again by `keep_map` (a flat value holds no map fed between them).
bool SplicedFeed::cached_map(NodeId id, const Word* words, FeedBytes& out) {
    map_key_len_ = 0;
    const std::uint32_t value_words = map_value_words_[id];
    if (value_words == 0) return false;
    const Node& n = layout_->node(id);
    const std::uint32_t mask_words = (n.capacity + 63) / 64;
    Word* const key = map_key_.data();
    const Word* const values = words + n.offsets[0];
    std::uint32_t len = mask_words, present = 0;
    for (std::uint32_t i = 0; i < mask_words; ++i) {
        key[i] = words[i];
        for (Word b = words[i]; b != 0; b &= b - 1) {
            const std::uint32_t p = i * 64 + static_cast<std::uint32_t>(std::countr_zero(b));
            if (p >= n.capacity || len + value_words > kMapKeyWords) return false;
            const Word* const value = values + p * value_words;
            for (std::uint32_t k = 0; k < value_words; ++k) key[len++] = value[k];
            ++present;
        }
    }
    map_key_len_ = len;
    map_present_ = present;
    return find_image(map_table_, id, key, len, out);
}

// The map's bytes after its kind, `fed` of its keys: kept where every key present was fed (a
// position its list does not order yet may be ordered later).
void SplicedFeed::keep_map(NodeId id, std::uint32_t fed, const char* bytes, std::size_t n) {
    if (map_key_len_ == 0 || fed != map_present_) return;
    keep_image(map_table_, map_kept_, id, map_key_.data(), map_key_len_, bytes, n);
    map_key_len_ = 0;
}

SplicedFeed::SplicedFeed(LayoutRef layout) : layout_(std::move(layout)), words_(layout_) {
    const Layout& l = *layout_;
    restores_by_words_ = l.words() >= kRestoreByWords;
    const std::span<const Variable> vars = l.variables();
    unit_of_word_.assign(l.words(), kNoUnit);
    is_unit_.assign(l.node_count(), 0);
    for (std::uint32_t v = 0; v < vars.size(); ++v) {
        const std::uint32_t vu = add(kNoNode, vars[v].offset, kNoUnit, v, NodeKind::General);
        var_unit_.push_back(vu);
        // A word no node claims (a presence word) is the variable's own.
        std::fill(unit_of_word_.begin() + vars[v].offset, unit_of_word_.begin() + vars[v].offset + vars[v].words, vu);
        make(vars[v].root, vars[v].offset + (vars[v].optional ? 1 : 0), vu, v);
        units_[vu].end = static_cast<std::uint32_t>(units_.size());
    }
    // The walk up to a unit's variable's own unit stops below it: that unit's first byte is its
    // part's.
    up_.resize(units_.size());
    for (std::uint32_t u = 0; u < units_.size(); ++u) {
        const std::uint32_t p = units_[u].parent;
        up_[u] = p == kNoUnit || units_[p].node == kNoNode ? kNoUnit : p;
    }
    // The children of each unit, in unit order (the order of their words).
    child_begin_.assign(units_.size() + 1, 0);
    for (const Unit& u : units_)
        if (u.parent != kNoUnit) ++child_begin_[u.parent + 1];
    for (std::size_t i = 1; i < child_begin_.size(); ++i) child_begin_[i] += child_begin_[i - 1];
    children_.assign(child_begin_.back(), 0);
    std::vector<std::uint32_t> fill(child_begin_.begin(), child_begin_.end() - 1);
    for (std::uint32_t i = 0; i < units_.size(); ++i)
        if (units_[i].parent != kNoUnit) children_[fill[units_[i].parent]++] = i;
    // Each unit's children in the order of their bytes, so that those after a unit that grew are
    // the ones after it here. Words and bytes agree but for a map's values, which are fed in its
    // keys' order; the keys the order does not name are never fed, and go last.
    for (std::uint32_t u = 0; u < units_.size(); ++u) {
        const Unit& unit = units_[u];
        if (unit.kind != NodeKind::Map || unit.node == kNoNode || unit.end == u + 1) continue;
        const Node& n = l.node(unit.node);
        const std::uint32_t value_words = l.node(n.children[0]).words;
        std::vector<std::uint32_t> rank(n.capacity, UINT32_MAX);
        for (std::uint32_t r = 0; r < n.list->order.size(); ++r)
            if (n.list->order[r] < n.capacity) rank[n.list->order[r]] = r;
        const auto slot_rank = [&](std::uint32_t c) {
            const std::uint32_t p = (units_[c].at - unit.at - n.offsets[0]) / value_words;
            return p < n.capacity ? rank[p] : UINT32_MAX;
        };
        std::stable_sort(children_.begin() + child_begin_[u], children_.begin() + child_begin_[u + 1],
                         [&](std::uint32_t a, std::uint32_t b) { return slot_rank(a) < slot_rank(b); });
    }
    child_at_.assign(units_.size(), 0);
    for (std::uint32_t k = 0; k < children_.size(); ++k) child_at_[children_[k]] = k;
    places_.assign(vars.size() * sizeof(std::size_t) + (units_.size() * sizeof(std::uint32_t) + 7) / 8 * 8 * 2 +
                       units_.size(),
                   std::byte{0});
    point_places();
    leaf_.assign(units_.size(), 0);
    leaf_lists_.assign(units_.size(), LeafItems{});
    for (std::uint32_t u = 0; u < units_.size(); ++u) {
        const Unit& unit = units_[u];
        if (unit.kind == NodeKind::Int) leaf_[u] = 8;
        if (unit.kind == NodeKind::Bool) leaf_[u] = 1;
        if (unit.kind != NodeKind::List || unit.node == kNoNode || unit.end != u + 1) continue;
        if (const std::optional<LeafItems> li = leaf_items(unit)) {
            leaf_[u] = static_cast<std::uint8_t>(li->value | kLeafList);
            leaf_lists_[u] = *li;
        }
    }
    // Lists whose items are fed by items where their length changes.
    item_list_of_.assign(units_.size(), kNoUnit);
    for (std::uint32_t u = 0; u < units_.size(); ++u) {
        const Unit& unit = units_[u];
        if (unit.kind != NodeKind::List || unit.node == kNoNode || unit.end == u + 1) continue;
        const Node& n = l.node(unit.node);
        if (n.capacity == 0 || n.capacity > 64) continue;
        bool plain = true;
        for (std::uint32_t d = u + 1; d < unit.end; ++d)
            plain = plain && units_[d].kind != NodeKind::General && units_[d].kind != NodeKind::Unseen;
        if (!plain) continue;
        TAVIX_CHECK((unit.end - u - 1) % n.capacity == 0);
        item_list_of_[u] = static_cast<std::uint32_t>(item_lists_.size());
        ItemList il{n.children[0], l.node(n.children[0]).words, (unit.end - u - 1) / n.capacity, unit.at + n.offsets[0],
                    kNoUnit};
        il.flat = flat_item(il.item);
        // (A variant's item is fed by the feeder, which takes it in fewer steps; its places are
        // found from its steps.)
        il.fed_flat = il.flat != kNoUnit && !flat_items_[il.flat].variants;
        if (il.flat != kNoUnit && !il.fed_flat) tag_items(il);
        item_lists_.push_back(il);
    }
    // Maps whose values' units are placed from the layout.
    map_places_of_.assign(units_.size(), kNoUnit);
    for (std::uint32_t u = 0; u < units_.size(); ++u) {
        const Unit& unit = units_[u];
        if (unit.kind != NodeKind::Map || unit.node == kNoNode || unit.end == u + 1) continue;
        const Node& n = l.node(unit.node);
        MapPlaces mp;
        std::uint32_t pending = 0;
        if (n.capacity == 0 || !value_units(n.children[0], 0, pending, mp.units)) continue;
        mp.tail = pending;
        const auto m = static_cast<std::uint32_t>(mp.units.size());
        if (m == 0 || unit.end - u - 1 != n.capacity * m) continue;
        // The units `make` made for the first key's value, one per unit placed.
        bool same = true;
        for (std::uint32_t i = 0; i < m; ++i)
            same = same && units_[u + 1 + i].kind == mp.units[i].kind &&
                   units_[u + 1 + i].at == unit.at + n.offsets[0] + mp.units[i].word &&
                   units_[u + 1 + i].end == u + 2 + i;
        if (!same) continue;
        map_places_of_[u] = static_cast<std::uint32_t>(map_places_.size());
        map_places_.push_back(std::move(mp));
    }
    var_fed_.assign(vars.size(), 0);
    diffs_.assign(l.words() + 1, 0);
    dirty_.assign(l.words() + 1, 0);
    stamps_.assign(l.words(), 0);
    unfed_ = vars.size();
    set_table_.assign(std::size_t{1} << 14, SetImage{0, 0, 0, 0, 0, kNoImage});
    direct_of_.assign(l.node_count(), kNoImage);
    // Maps whose bytes are kept per their words (`cached_map`): those of flat values and few
    // mask words.
    map_value_words_.assign(l.node_count(), 0);
    for (NodeId id = 0; id < l.node_count(); ++id) {
        const Node& n = l.node(id);
        if (n.kind != NodeKind::Map || n.capacity == 0 || (n.capacity + 63) / 64 >= kMapKeyWords) continue;
        std::vector<MapValueUnit> value;
        std::uint32_t pending = 0;
        if (!value_units(n.children[0], 0, pending, value) || l.node(n.children[0]).words == 0) continue;
        map_value_words_[id] = l.node(n.children[0]).words;
    }
    if (std::find_if(map_value_words_.begin(), map_value_words_.end(), [](std::uint32_t w) { return w != 0; }) !=
        map_value_words_.end())
        map_table_.assign(std::size_t{1} << 12, SetImage{0, 0, 0, 0, 0, kNoImage});
    // A few integers, Booleans, texts and short lists of integers or Booleans (a queue and a
    // counter): fed whole, should most successors change a list's length (`peek`).
    std::uint32_t parts = 0, items = 0;
    bool lists = false;
    may_feed_whole_ = l.general_words().empty();
    for (std::uint32_t u = 0; may_feed_whole_ && u < units_.size(); ++u) {
        const Unit& unit = units_[u];
        if (unit.node == kNoNode) continue;
        ++parts;
        if (unit.kind == NodeKind::List && unit.end == u + 1 && leaf_items(unit)) {
            lists = true;
            items += layout_->node(unit.node).capacity;
            continue;
        }
        may_feed_whole_ = unit.kind == NodeKind::Int || unit.kind == NodeKind::Bool || unit.kind == NodeKind::Text;
    }
    // Each variable one of them (not a record or a tuple of them).
    for (std::uint32_t v = 0; may_feed_whole_ && v < vars.size(); ++v) {
        const std::uint32_t vu = var_unit_[v];
        may_feed_whole_ = units_[vu].end == vu + 2 && units_[vu + 1].node == vars[v].root;
    }
    may_feed_whole_ = may_feed_whole_ && lists && parts <= kWholeParts && items <= kWholeItems;
    if (!may_feed_whole_) return;
    // Per variable: its name's bytes with its value's kind after them where that is fixed, and
    // where its words are.
    for (std::uint32_t v = 0; v < vars.size(); ++v) {
        WholePart part;
        part.presence = vars[v].optional ? vars[v].offset : kNoWord;
        part.prefix.assign(l.name_image(v));
        for (std::uint32_t u = var_unit_[v] + 1; u < units_[var_unit_[v]].end; ++u) {
            const Unit& unit = units_[u];
            part.kind = unit.kind;
            part.at = unit.at;
            if (unit.kind == NodeKind::List) part.items = *leaf_items(unit);
        }
        const auto kind_word = [&part](Kind k) {
            const std::uint64_t n = kind_number(k);
            part.prefix.append(reinterpret_cast<const char*>(&n), 8);
        };
        if (part.kind == NodeKind::Int) kind_word(Kind::Int);
        if (part.kind == NodeKind::Bool) kind_word(Kind::Bool);
        if (part.kind == NodeKind::List) kind_word(Kind::List);
        whole_parts_.push_back(std::move(part));
    }
}

// Every variable of `state` into `out`, for a layout that may feed whole (a few integers,
// Booleans, texts and lists of integers or Booleans, each variable one of them).
void SplicedFeed::feed_whole(const SlotState& state, FeedBytes& out) {
    out.clear();
    const Word* const words = state.data();
    const TextTable& texts = layout_->texts();
    for (const WholePart& part : whole_parts_) {
        if (part.presence != kNoWord && words[part.presence] == 0) continue;
        out.append(part.prefix);
        switch (part.kind) {
        case NodeKind::Int:
            out.word(words[part.at]);
            break;
        case NodeKind::Bool:
            out.byte(words[part.at] != 0 ? 1 : 0);
            break;
        case NodeKind::Text:
            out.append(texts.image(static_cast<std::uint32_t>(words[part.at])));
            break;
        default: {
            const LeafItems& li = part.items;
            const Word length = words[part.at];
            char* o = out.extend(length * li.item);
            const Word* const items = words + li.first;
            // Per item its kind's word and its value's bytes, a loop per kind of item.
            if (li.value == 8) {
                for (Word j = 0; j < length; ++j, o += 16) {
                    std::memcpy(o, &li.kind, 8);
                    std::memcpy(o + 8, &items[j], 8);
                }
            } else {
                for (Word j = 0; j < length; ++j, o += 9) {
                    std::memcpy(o, &li.kind, 8);
                    o[8] = static_cast<char>(items[j] != 0 ? 1 : 0);
                }
            }
            break;
        }
        }
    }
}

std::uint32_t SplicedFeed::add(NodeId id, std::uint32_t at, std::uint32_t parent, std::uint32_t var, NodeKind kind) {
    const auto u = static_cast<std::uint32_t>(units_.size());
    units_.push_back(
        Unit{id, at, parent, u + 1, var, kind, kind == NodeKind::Set && layout_->node(id).capacity / 64 == 1});
    return u;
}

// The units of node `id` at word `at`: one per node that owns words (a record's or a tuple's
// words are its parts'), in preorder; each word is its unit's (a leaf's word, a list's length,
// a set's mask, a map's presence words, a variant's tag).
void SplicedFeed::make(NodeId id, std::uint32_t at, std::uint32_t parent, std::uint32_t var) {
    const Node& n = layout_->node(id);
    if (n.words == 0) return;
    switch (n.kind) {
    case NodeKind::Record:
    case NodeKind::Tuple:
        for (std::size_t i = 0; i < n.children.size(); ++i) make(n.children[i], at + n.offsets[i], parent, var);
        return;
    case NodeKind::Int:
    case NodeKind::Bool:
    case NodeKind::Text:
    case NodeKind::General:
    case NodeKind::Unseen:
        is_unit_[id] = 1;
        unit_of_word_[at] = add(id, at, parent, var, n.kind);
        return;
    case NodeKind::Set: {
        is_unit_[id] = 1;
        const std::uint32_t u = add(id, at, parent, var, n.kind);
        std::fill(unit_of_word_.begin() + at, unit_of_word_.begin() + at + n.words, u);
        return;
    }
    case NodeKind::Variant: {
        is_unit_[id] = 1;
        const std::uint32_t u = add(id, at, parent, var, n.kind);
        unit_of_word_[at] = u;
        for (std::size_t i = 0; i < n.children.size(); ++i) make(n.children[i], at + n.offsets[i], u, var);
        units_[u].end = static_cast<std::uint32_t>(units_.size());
        return;
    }
    case NodeKind::Map:
    case NodeKind::List: {
        is_unit_[id] = 1;
        const std::uint32_t u = add(id, at, parent, var, n.kind);
        const NodeKind item_kind = layout_->node(n.children[0]).kind;
        // A list of integers or Booleans is fed again whole (its items move as it is used).
        const bool whole = n.kind == NodeKind::List && (item_kind == NodeKind::Int || item_kind == NodeKind::Bool);
        const std::uint32_t own = n.kind == NodeKind::Map ? (n.capacity + 63) / 64 : whole ? n.words : 1;
        std::fill(unit_of_word_.begin() + at, unit_of_word_.begin() + at + own, u);
        const std::uint32_t item = layout_->node(n.children[0]).words;
        if (!whole)
            for (std::uint32_t j = 0; j < n.capacity; ++j) make(n.children[0], at + n.offsets[0] + j * item, u, var);
        units_[u].end = static_cast<std::uint32_t>(units_.size());
        return;
    }
    }
}

void SplicedFeed::forget() noexcept {
    adoptable_ = false;
    ++generation_;
    drop_spilled_from(0);
    std::fill(var_fed_.begin(), var_fed_.end(), 0);
    unfed_ = var_fed_.size();
}

void SplicedFeed::point_places() noexcept {
    const std::size_t units = units_.size(), vars = var_unit_.size();
    const std::size_t starts = vars * sizeof(std::size_t), words = (units * sizeof(std::uint32_t) + 7) / 8 * 8;
    std::byte* const block = places_.data();
    var_start_ = {reinterpret_cast<std::size_t*>(block), vars};
    rel_ = {reinterpret_cast<std::uint32_t*>(block + starts), units};
    len_ = {reinterpret_cast<std::uint32_t*>(block + starts + words), units};
    fed_ = {reinterpret_cast<char*>(block + starts + 2 * words), units};
}

std::string_view SplicedFeed::part(std::uint32_t var) const noexcept {
    return {bytes_.data() + var_start_[var], len_[var_unit_[var]]};
}

std::size_t SplicedFeed::start_of(std::uint32_t u) const noexcept {
    std::size_t at = var_start_[units_[u].var];
#ifndef NDEBUG
    TAVIX_CHECK(rel_[var_unit_[units_[u].var]] == 0);
#endif
    for (std::uint32_t p = u; p != kNoUnit; p = up_[p]) at += rel_[p];
    return at;
}

void SplicedFeed::splice(std::uint32_t u, std::size_t at, std::size_t old, const char* p, std::size_t n) {
    if (n != old) {
        const std::size_t size = size_ - old + n;
        if (size > bytes_.size()) bytes_.resize(std::max(size, bytes_.size() * 2));
        char* b = bytes_.data();
        std::memmove(b + at + n, b + at + old, size_ - at - old);
        size_ = size;
    }
    if (n != 0) std::memcpy(bytes_.data() + at, p, n);
    if (n == old) return;
    moved(u, static_cast<std::uint32_t>(n - old));
}

void SplicedFeed::moved(std::uint32_t u, std::uint32_t by) {
    moved_in_part(u, by);
    for (std::size_t v = units_[u].var + 1; v < var_start_.size(); ++v)
        var_start_[v] += static_cast<std::size_t>(static_cast<std::int32_t>(by));
}

void SplicedFeed::moved_in_part(std::uint32_t u, std::uint32_t by) {
    // Within each enclosing unit, which grows, the siblings fed after it (unsigned arithmetic:
    // either way).
    std::uint32_t c = u;
    for (std::uint32_t parent = units_[c].parent; parent != kNoUnit; c = parent, parent = units_[c].parent) {
        const std::uint32_t end = child_begin_[parent + 1];
        for (std::uint32_t k = child_at_[c] + 1; k < end; ++k) {
            const std::uint32_t s = children_[k];
            if (fed_[s] != 0) rel_[s] += by;
        }
        len_[parent] += by;
    }
}

void SplicedFeed::refeed(const SlotState& state, std::uint32_t u) {
    const Unit& unit = units_[u];
    const bool own = unit.node == kNoNode;
    const std::size_t old = own || fed_[u] != 0 ? len_[u] : 0;
    const std::size_t at = start_of(u);
    std::fill(fed_.begin() + u + 1, fed_.begin() + unit.end, 0);
    scratch_.clear();
    if (own) {
        feed_part(*layout_, state, unit.var, scratch_, Placer{this});
        len_[u] = static_cast<std::uint32_t>(scratch_.size());
        fed_[u] = 1;
    } else {
        const std::uint32_t rel = rel_[u];
        Feeder<Placer>(state, scratch_, Placer{this}).node(unit.node, unit.at);
        rel_[u] = rel;
    }
    splice(u, at, old, scratch_.data(), scratch_.size());
}

void SplicedFeed::update(const SlotState& state, std::span<const std::uint32_t> vars) {
    update(state, vars, {});
}

void SplicedFeed::update(const SlotState& state, std::span<const std::uint32_t> vars,
                         std::span<const std::uint32_t> words) {
    if (whole_) {
        // The bytes held are the state's, whatever was fed before.
        touched_.clear();
        adoptable_ = false;
        feed_whole(state, held_);
        return;
    }
    const Layout& l = *layout_;
    const Word* const now = state.data();
    Word* const was = &words_.word_at(0);
    const bool generals = !l.general_words().empty();
    const auto copy = [&](std::uint32_t w) {
        if (generals && l.general_index(w) != Layout::kNotGeneral)
            words_.set_general(w, state.general(w));
        else
            was[w] = now[w];
    };
    touched_.clear();
    adoptable_ = false;
    const auto feed_whole = [&](std::uint32_t v) {
        const Variable& var = l.variables()[v];
        refeed(state, var_unit_[v]);
        for (std::uint32_t w = var.offset; w < var.offset + var.words; ++w) copy(w);
        var_fed_[v] = 1;
        --unfed_;
#ifndef NDEBUG
        touched_.push_back(v);
#endif
    };
    if (unfed_ != 0)
        for (std::uint32_t v = 0; v < var_fed_.size(); ++v)
            if (var_fed_[v] == 0) feed_whole(v);

    const std::uint32_t d = differing(state, vars, words);
    if (d == 0) return;
    std::uint32_t* const diffs = diffs_.data();
    std::uint32_t* const dirty = dirty_.data();
    const std::uint32_t n = differing_units(d);
    // In preorder: a unit fed again covers its descendants.
    std::uint32_t covered = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint32_t u = dirty[i];
        if (u < covered) continue;
        const Unit& unit = units_[u];
#ifndef NDEBUG
        if (touched_.empty() || touched_.back() != unit.var) touched_.push_back(unit.var);
#endif
        if (unit.node == kNoNode || fed_[u] == 0) {
            // Its presence, or a word of a part not fed (which the empty words keep from
            // happening): the variable again.
            u = var_unit_[unit.var];
            refeed(state, u);
            covered = units_[u].end;
            continue;
        }
        switch (unit.kind) {
        case NodeKind::Int:
            std::memcpy(bytes_.data() + start_of(u) + 8, now + unit.at, 8);
            break;
        case NodeKind::Bool:
            bytes_.data()[start_of(u) + 8] = static_cast<char>(now[unit.at] != 0 ? 1 : 0);
            break;
        case NodeKind::Text: {
            const std::string_view image = l.texts().image(static_cast<std::uint32_t>(now[unit.at]));
            const std::size_t at = start_of(u);
            const std::size_t old = len_[u];
            len_[u] = static_cast<std::uint32_t>(image.size());
            splice(u, at, old, image.data(), image.size());
            break;
        }
        case NodeKind::List:
            if (splice_leaves(u, was, now)) break;
            if (splice_items(u, state, was)) {
                covered = unit.end;
                break;
            }
            refeed(state, u);
            covered = unit.end;
            break;
        default:
            refeed(state, u);
            covered = unit.end;
            break;
        }
    }
    for (std::uint32_t i = 0; i < d; ++i) copy(diffs[i]);
}

std::uint32_t SplicedFeed::differing(const SlotState& state, std::span<const std::uint32_t> vars,
                                     std::span<const std::uint32_t> words) {
    const Layout& l = *layout_;
    const Word* const now = state.data();
    const Word* const was = words_.data();
    // Of the variables named, four words at a time where none differs; of the words named, each
    // once.
    std::uint32_t* const diffs = diffs_.data();
    std::uint32_t d = 0;
    if (++stamp_ == 0) {
        std::fill(stamps_.begin(), stamps_.end(), 0);
        stamp_ = 1;
    }
    const auto note = [&](std::uint32_t w) {
        if (was[w] == now[w] || stamps_[w] == stamp_) return;
        stamps_[w] = stamp_;
        diffs[d++] = w;
    };
    for (const std::uint32_t v : vars) {
        const Variable& var = l.variables()[v];
        const std::uint32_t first = var.offset, last = var.offset + var.words;
        std::uint32_t w = first;
        for (; w + 4 <= last; w += 4) {
            if (((was[w] ^ now[w]) | (was[w + 1] ^ now[w + 1]) | (was[w + 2] ^ now[w + 2]) |
                 (was[w + 3] ^ now[w + 3])) == 0)
                continue;
            for (std::uint32_t k = w; k < w + 4; ++k) note(k);
        }
        for (; w < last; ++w) note(w);
    }
    for (const std::uint32_t w : words) note(w);
    if (d > 16) {
        std::sort(diffs, diffs + d);
    } else {
        for (std::uint32_t i = 1; i < d; ++i) {
            const std::uint32_t x = diffs[i];
            std::uint32_t j = i;
            for (; j > 0 && diffs[j - 1] > x; --j) diffs[j] = diffs[j - 1];
            diffs[j] = x;
        }
    }
    return d;
}

std::uint32_t SplicedFeed::differing_units(std::uint32_t d) {
    // Units are numbered in the order of their words: these are ascending.
    const std::uint32_t* const diffs = diffs_.data();
    std::uint32_t* const dirty = dirty_.data();
    std::uint32_t n = 0;
    for (std::uint32_t i = 0; i < d; ++i) {
        const std::uint32_t u = unit_of_word_[diffs[i]];
        if (n == 0 || dirty[n - 1] != u) dirty[n++] = u;
    }
    return n;
}

// A peek's sets: from the kept images, and kept, as the feed's own.
struct SetKeeper {
    SplicedFeed* f;
    struct Mark {};
    [[gnu::always_inline]] Mark open(NodeId, std::uint32_t, std::size_t) { return {}; }
    [[gnu::always_inline]] void close(Mark, std::size_t) {}
    bool cached_set(NodeId id, const Word* mask, std::uint32_t words, FeedBytes& out) {
        return f->cached_set(id, mask, words, out);
    }
    void keep_set(NodeId id, const Word* mask, std::uint32_t words, const char* bytes, std::size_t n) {
        f->keep_set(id, mask, words, bytes, n);
    }
    bool cached_map(NodeId id, const Word* words, FeedBytes& out) { return f->cached_map(id, words, out); }
    void keep_map(NodeId id, std::uint32_t fed, const char* bytes, std::size_t n) { f->keep_map(id, fed, bytes, n); }
};

namespace {

// Whether `n` items' words are the same: a short queue's compared in line, a long one's by the
// library.
[[gnu::always_inline]] inline bool same_items(const Word* a, const Word* b, Word n) {
    if (n > 8) return std::memcmp(a, b, n * sizeof(Word)) == 0;
    Word differ = 0;
    for (Word i = 0; i < n; ++i) differ |= a[i] ^ b[i];
    return differ == 0;
}

// An item's value bytes for its word.
[[gnu::always_inline]] inline void put_value(char* at, std::uint32_t size, Word w) {
    if (size == 8)
        std::memcpy(at, &w, 8);
    else
        *at = static_cast<char>(w != 0 ? 1 : 0);
}

} // namespace

void SplicedFeed::LeafItems::put(char* at, Word w) const {
    std::memcpy(at, &kind, 8);
    put_value(at + 8, value, w);
}

// How a list of integers' or Booleans' words went from `was` to `now`: it took one item at its
// end or its front, gave up its first or its last (a queue's steps, and stepping back from
// them), kept its length (items changed in place), or none of these.
[[gnu::always_inline]] inline SplicedFeed::LeafChange SplicedFeed::leaf_change(const Unit& unit, const LeafItems& li,
                                                                               const Word* was, const Word* now) const {
    const Word old_length = was[unit.at], length = now[unit.at];
    const Word* before = was + li.first;
    const Word* after = now + li.first;
    if (length == old_length) return LeafChange::InPlace;
    if (length == old_length + 1) {
        if (same_items(before, after, old_length)) return LeafChange::Appended;
        if (same_items(before, after + 1, old_length)) return LeafChange::FrontAdded;
        return LeafChange::Other;
    }
    if (length + 1 == old_length) {
        if (same_items(before + 1, after, length)) return LeafChange::FrontRemoved;
        if (same_items(before, after, length)) return LeafChange::LastRemoved;
    }
    return LeafChange::Other;
}

// A list of integers or Booleans changed as `leaf_change` tells: its new bytes from its old
// ones, onto `copy_`. False for any other change, or a list of anything else.
[[gnu::always_inline]] inline bool SplicedFeed::moved_leaves(const Peeked& p, const Word* now) {
    if ((leaf_[p.unit] & kLeafList) == 0) return false;
    const Unit& unit = units_[p.unit];
    const LeafItems* const li = &leaf_lists_[p.unit];
    const Word* const was = words_.data();
    const char* const bytes = bytes_.data() + p.at;
    const std::size_t item = li->item;
    switch (leaf_change(unit, *li, was, now)) {
    case LeafChange::Appended:
        copy_.append(bytes, p.old);
        // The new item, past the old length.
        li->put(copy_.extend(item), now[li->first + was[unit.at]]);
        return true;
    case LeafChange::FrontAdded:
        copy_.append(bytes, 8);
        li->put(copy_.extend(item), now[li->first]);
        copy_.append(bytes + 8, p.old - 8);
        return true;
    case LeafChange::FrontRemoved:
        copy_.append(bytes, 8);
        copy_.append(bytes + 8 + item, p.old - 8 - item);
        return true;
    case LeafChange::LastRemoved:
        copy_.append(bytes, p.old - item);
        return true;
    case LeafChange::InPlace: {
        // The items of the words that may differ (the peek's) written over.
        char* const to = copy_.extend(p.old) + 8 + 8;
        std::memcpy(to - 16, bytes, p.old);
        for (const std::uint32_t w : peeked_words_)
            if (w >= li->first && w - li->first < now[unit.at])
                put_value(to + (w - li->first) * item, li->value, now[w]);
        return true;
    }
    case LeafChange::Other:
        return false;
    }
    return false;
}

// Whether unit u is an integer or a Boolean fed, or a list of them fed whose length is the one
// fed: its bytes written over in place.
[[gnu::always_inline]] inline bool SplicedFeed::leaf_in_place(std::uint32_t u, const Word* now) const {
    const std::uint8_t leaf = leaf_[u];
    if (leaf == 0 || fed_[u] == 0) return false;
    return (leaf & kLeafList) == 0 || now[units_[u].at] == words_.data()[units_[u].at];
}

// Of the `n` units at `dirty` (ascending), those to feed again into `peeked_`, in the order of
// their bytes.
[[gnu::always_inline]] inline void SplicedFeed::outer_units(const std::uint32_t* dirty, std::uint32_t n) {
    // The outermost units that differ: a unit fed again covers its descendants (units are in
    // preorder), and a variable's presence or a part not fed takes the variable's own unit,
    // which covers whatever of that variable came before it.
    std::uint32_t covered = 0;
    // Whether they came in the order of their bytes already (a map's values may not).
    std::size_t last = 0;
    bool ascending = true;
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint32_t u = dirty[i];
        if (u < covered) continue;
        const Unit& unit = units_[u];
        if (unit.node == kNoNode || fed_[u] == 0) {
            while (!peeked_.empty() && units_[peeked_.back().unit].var == unit.var) peeked_.pop_back();
            u = var_unit_[unit.var];
            last = var_start_[unit.var];
            ascending = ascending && (peeked_.empty() || peeked_.back().at <= last);
            peeked_.push_back(Peeked{last, len_[u], u, 0, kNoSplit});
            covered = units_[u].end;
            continue;
        }
        const std::size_t at = start_of(u);
        ascending = ascending && at >= last;
        last = at;
        peeked_.push_back(Peeked{at, len_[u], u, 0, kNoSplit});
        if (unit.kind != NodeKind::Int && unit.kind != NodeKind::Bool && unit.kind != NodeKind::Text)
            covered = unit.end;
    }
    if (ascending) return;
    // A map's values are fed in its keys' order, not their words': in the order of their bytes.
    for (std::size_t i = 1; i < peeked_.size(); ++i) {
        const Peeked x = peeked_[i];
        std::size_t j = i;
        for (; j > 0 && peeked_[j - 1].at > x.at; --j) peeked_[j] = peeked_[j - 1];
        peeked_[j] = x;
    }
}

// A peek whose words are integers', Booleans' and the items' of lists of them that kept their
// lengths: their bytes written over the old ones for the hash, and the old ones put back.
[[gnu::always_inline]] inline std::uint64_t SplicedFeed::peek_leaves(const SlotState& state,
                                                                     std::span<const std::uint32_t> words) {
    char* const bytes = bytes_.data();
    const Word* const now = state.data();
    for (const std::uint32_t w : words) {
        const std::uint32_t u = unit_of_word_[w];
        const std::uint32_t size = leaf_[u] & kLeafSize;
        Leaf leaf{start_of(u) + 8, 0, now[w], size};
        if ((leaf_[u] & kLeafList) != 0) {
            // An item's value after the list's kind and the item's; the length's word and those
            // past it are not fed.
            const std::uint32_t first = leaf_lists_[u].first;
            if (w < first || w - first >= now[units_[u].at]) continue;
            leaf.at += (w - first) * (8 + size) + 8;
        }
        if (size == 1) leaf.now = leaf.now != 0 ? 1 : 0;
        leaf.old = get_leaf(bytes + leaf.at, size);
        put_leaf(bytes + leaf.at, leaf.now, size);
        leaves_.push_back(leaf);
    }
    const std::uint64_t hash = runtime::FingerprintHasher::of_bytes(bytes, size_);
#ifndef NDEBUG
    std::string whole;
    feed_state(state, whole);
    TAVIX_CHECK(whole == std::string_view(bytes, size_));
#endif
    for (std::size_t i = leaves_.size(); i-- > 0;) put_leaf(bytes + leaves_[i].at, leaves_[i].old, leaves_[i].size);
    adoptable_ = true;
    return hash;
}

// A peeked list other than one of integers or Booleans onto `copy_` from its byte `from` on, its
// length now in `p.now`: the first byte after it of the head's to copy on.
std::size_t SplicedFeed::peek_items(Peeked& p, const SlotState& state, std::size_t from) {
    const std::size_t resume = peek_list_items(p, state);
    p.now = static_cast<std::uint32_t>(copy_.size() - from + (p.old - resume));
    return p.at + resume;
}

// The same, answering the bytes of its old ones from which the head's are copied on after it
// (`p.old` where it was fed whole).
std::size_t SplicedFeed::peek_list_items(Peeked& p, const SlotState& state) {
    const std::uint32_t i = item_list_of_[p.unit];
    if (i == kNoUnit) {
        feed_unit(p.unit, state, copy_);
        return p.old;
    }
    const ItemList& il = item_lists_[i];
    const Word* const was = words_.data();
    const Word* const now = state.data();
    const std::uint32_t at = units_[p.unit].at;
    const Word old_length = was[at], length = now[at];
    // A list empty before or after keeps what it keeps by a split at its front (a receipt from a
    // channel of one, a send into an empty one), found without comparing items.
    p.split = old_length == 0 || length == 0 ? kExactSplit : item_split(p.unit, was, now);
    if (p.split == kNoSplit) {
        feed_unit(p.unit, state, copy_);
        return p.old;
    }
    if ((p.split & kExactSplit) == 0) {
        moved_items(p.unit, p.split, p.at, p.old, state, was, copy_);
        return p.old;
    }
    // Every item kept but those put in or taken out: the list's old bytes kept after those are
    // copied with the head's after it, in one copy; those before them (mostly a few items) in
    // line.
    const Word split_at = p.split & ~kExactSplit;
    const KeptBytes kept = exact_kept(p.unit, il, split_at, old_length, length, p.old);
    copy_short(copy_.extend(kept.before), bytes_.data() + p.at, kept.before);
    for (Word k = split_at; k + old_length < split_at + length; ++k)
        feed_item(il, state, il.first + static_cast<std::uint32_t>(k) * il.words, copy_);
    return kept.after;
}

// A peek of the units in `peeked_` (in the order of their bytes, none inside another): the
// bytes between them copied, each one's new ones in its place.
[[gnu::always_inline]] inline std::uint64_t SplicedFeed::peek_units(const SlotState& state) {
    const Layout& l = *layout_;
    const char* const bytes = bytes_.data();
    if (may_feed_whole_ && ++copies_ == kWholeAfter) {
        // Most successors so far changed a list's length (each copied its bytes around the new
        // ones, and stepping back spliced them again): from now on each is fed whole, and the
        // bytes are no longer kept for the head.
        whole_ = peeks_ < 2 * kWholeAfter;
        may_feed_whole_ = false;
        if (whole_) {
            held_.clear();
            held_.append(bytes, size_);
        }
    }
    const Word* const now = state.data();
    copy_.clear();
    bool adoptable = true;
    std::size_t pos = 0;
    for (Peeked& p : peeked_) {
        copy_.append(bytes + pos, p.at - pos);
        pos = p.at + p.old;
        const std::size_t from = copy_.size();
        const Unit& unit = units_[p.unit];
        // A variable's presence is `update`'s to take.
        adoptable = adoptable && unit.node != kNoNode;
        if (unit.node == kNoNode) {
            feed_part(l, state, unit.var, copy_, SetKeeper{this});
        } else {
            switch (unit.kind) {
            case NodeKind::Int:
                copy_.append(bytes + p.at, 8);
                copy_.word(now[unit.at]);
                break;
            case NodeKind::Bool:
                copy_.append(bytes + p.at, 8);
                copy_.byte(now[unit.at] != 0 ? 1 : 0);
                break;
            case NodeKind::Text:
                copy_.append(l.texts().image(static_cast<std::uint32_t>(now[unit.at])));
                break;
            case NodeKind::List: {
                if (moved_leaves(p, now)) break;
                pos = peek_items(p, state, from);
                continue;
            }
            default:
                feed_peeked(p, state);
                break;
            }
        }
        p.now = static_cast<std::uint32_t>(copy_.size() - from);
    }
    copy_.append(bytes + pos, size_ - pos);
    adoptable_ = adoptable;
#ifndef NDEBUG
    std::string whole;
    feed_state(state, whole);
    TAVIX_CHECK(whole == copy_.view());
#endif
    return runtime::FingerprintHasher::of_bytes(copy_.data(), copy_.size());
}

std::uint32_t SplicedFeed::held_before(const Word* mask, const Node& n, std::uint32_t q) {
    const ElementList& list = *n.list;
    const std::uint32_t rank = list.rank[q];
    if (rank <= kOrderWalk) {
        for (std::uint32_t r = rank; r-- > 0;)
            if (const std::uint32_t k = list.order[r]; k < n.capacity && bit(mask, k)) return k;
        return kNoUnit;
    }
    std::uint32_t before = kNoUnit, before_rank = 0;
    for (std::uint32_t w = 0; w < (n.capacity + 63) / 64; ++w)
        for (Word b = mask[w]; b != 0; b &= b - 1) {
            const std::uint32_t k = w * 64 + static_cast<std::uint32_t>(std::countr_zero(b));
            if (const std::uint32_t r = list.rank[k]; r < rank && (before == kNoUnit || r > before_rank)) {
                before = k;
                before_rank = r;
            }
        }
    return before;
}

// A map that gained one key, every other present key's value as fed (a `put` of a key it did not
// hold): its old bytes with the key's image and its value's bytes put in after the key before it
// in its list's order, whose value's units' old places tell where its bytes end; onto `copy_`.
// False for any other change, a key its list does not order, or a map `place_map` does not place.
bool SplicedFeed::map_put(Peeked& p, const SlotState& state) {
    const std::uint32_t u = p.unit;
    const std::uint32_t i = map_places_of_[u];
    if (i == kNoUnit) return false;
    const Unit& unit = units_[u];
    const Node& n = layout_->node(unit.node);
    const Word* const was = words_.data();
    const Word* const now = state.data();
    const std::uint32_t mask_words = (n.capacity + 63) / 64;
    std::uint32_t q = kNoUnit;
    for (std::uint32_t w = 0; w < mask_words; ++w) {
        const Word added = now[unit.at + w] ^ was[unit.at + w];
        if (added == 0) continue;
        if (q != kNoUnit || (added & was[unit.at + w]) != 0 || (added & (added - 1)) != 0) return false;
        q = w * 64 + static_cast<std::uint32_t>(std::countr_zero(added));
    }
    if (q >= n.capacity) return false;
    // The words that may differ (the peek's): none of a value held before.
    const std::uint32_t value_words = layout_->node(n.children[0]).words;
    const std::uint32_t values = unit.at + n.offsets[0];
    const std::uint32_t value_span = n.capacity * value_words;
    for (const std::uint32_t w : peeked_words_) {
        if (w - values >= value_span || now[w] == was[w]) continue;
        const std::uint32_t k = (w - values) / value_words;
        if (k != q && bit(was + unit.at, k)) return false;
    }
    // The key held before it in the list's order, if any: of those held, the one of the
    // highest rank below its own.
    const ElementList& list = *n.list;
    if (q >= list.rank.size()) return false;
    // (A key the list does not order is not fed: the feeder's walk tells those.)
    for (std::uint32_t w = 0; w < mask_words; ++w)
        if (const Word b = was[unit.at + w];
            b != 0 && w * 64 + 63 - static_cast<std::uint32_t>(std::countl_zero(b)) >= list.rank.size())
            return false;
    const std::uint32_t before = held_before(was + unit.at, n, q);
    put_ = LastPut{u, q, before};
    const MapPlaces& mp = map_places_[i];
    const auto m = static_cast<std::uint32_t>(mp.units.size());
    std::size_t at = 8; // after the map's kind
    if (before != kNoUnit) {
        const std::uint32_t last = u + m * (before + 1);
        at = rel_[last] + len_[last] + mp.tail;
    }
    const char* const old = bytes_.data() + p.at;
    copy_.append(old, at);
    const std::string_view key = layout_->elements().image(list.ids[q]);
    copy_short(copy_.extend(key.size()), key.data(), key.size());
    Feeder<SetKeeper>(state, copy_, SetKeeper{this}).node(n.children[0], values + q * value_words);
    copy_.append(old + at, p.old - at);
    p.split = q;
    return true;
}

void SplicedFeed::place_put(const Peeked& p, const SlotState& state) {
    const std::uint32_t u = p.unit;
    const MapPlaces& mp = map_places_[map_places_of_[u]];
    const auto m = static_cast<std::uint32_t>(mp.units.size());
    const Unit& unit = units_[u];
    const Node& n = layout_->node(unit.node);
    const ElementList& list = *n.list;
    const Word* const words = state.data();
    const std::uint32_t q = p.split;
    const std::uint32_t rank = list.rank[q];
    const auto grew = static_cast<std::uint32_t>(p.now - p.old);
    // Its bytes follow those of the key before it (`map_put` found it), whose places are as fed;
    // those of the keys after it move by its bytes: walked up the list's order where few keys
    // follow, else found among those held.
    const std::uint32_t before = put_.unit == u && put_.key == q ? put_.before : held_before(words + unit.at, n, q);
#ifndef NDEBUG
    TAVIX_CHECK(before == held_before(words + unit.at, n, q));
#endif
    const auto moved = [&](std::uint32_t k) {
        for (std::uint32_t j = u + 1 + k * m; j < u + 1 + (k + 1) * m; ++j) rel_[j] += grew;
    };
    if (list.order.size() - rank <= kOrderWalk) {
        for (std::uint32_t r = rank + 1; r < list.order.size(); ++r)
            if (const std::uint32_t k = list.order[r]; k < n.capacity && bit(words + unit.at, k)) moved(k);
    } else {
        const std::uint32_t mask_words = (n.capacity + 63) / 64;
        for (std::uint32_t w = 0; w < mask_words; ++w)
            for (Word b = words[unit.at + w]; b != 0; b &= b - 1)
                if (const auto k = w * 64 + static_cast<std::uint32_t>(std::countr_zero(b)); list.rank[k] > rank)
                    moved(k);
    }
    std::uint32_t pos = 8; // after the map's kind
    if (before != kNoUnit) {
        const std::uint32_t last = u + m * (before + 1);
        pos = rel_[last] + len_[last] + mp.tail;
    }
    const std::uint32_t first = unit.at + n.offsets[0] + q * layout_->node(n.children[0]).words;
    pos += static_cast<std::uint32_t>(layout_->elements().image(list.ids[q]).size());
    for (std::uint32_t k = 0; k < m; ++k) {
        const MapValueUnit& vu = mp.units[k];
        pos += vu.before;
        const std::uint32_t len =
            vu.kind == NodeKind::Int ? 16
            : vu.kind == NodeKind::Bool
                ? 9
                : static_cast<std::uint32_t>(
                      layout_->texts().image(static_cast<std::uint32_t>(words[first + vu.word])).size());
        const std::uint32_t v = u + 1 + q * m + k;
        rel_[v] = pos;
        len_[v] = len;
        fed_[v] = 1;
        pos += len;
    }
#ifndef NDEBUG
    check_places(u, state, p.now);
#endif
}

// Unit `unit`'s bytes onto `out`: `feed_unit`'s, in line where the peek calls it out of line.
[[gnu::always_inline]] inline void SplicedFeed::fed_unit(const Unit& unit, const SlotState& state, FeedBytes& out) {
    if (unit.kind == NodeKind::Set) {
        const std::size_t mark = out.size();
        kind(out, Kind::Set);
        if (cached_set(unit.node, state.data() + unit.at, layout_->node(unit.node).capacity / 64, out)) return;
        out.resize(mark);
    }
    Feeder<SetKeeper>(state, out, SetKeeper{this}).node(unit.node, unit.at);
}

// A peek's unit that is not a leaf or a list onto `copy_`: a set of one mask word by the image
// kept for its mask, found here (in `feed_unit` that is a call and a layout's look-up more), a
// map that gained a key by `map_put`, any other by `feed_unit`.
void SplicedFeed::feed_peeked(Peeked& p, const SlotState& state) {
    const Unit& unit = units_[p.unit];
    if (unit.one_word_set) {
        // Its image kept for its mask: by the mask itself below 2^kDirectBits (`cached_set`'s
        // table of its node's), else by a probe.
        const std::size_t mark = copy_.size();
        kind(copy_, Kind::Set);
        const Word* const mask = state.data() + unit.at;
        if (mask[0] < (Word{1} << kDirectBits)) {
            const std::uint32_t table = direct_of_[unit.node];
            if (table != kNoImage) {
                const DirectImage& e = direct_[table + mask[0]];
                if (e.bytes_len != kNoImage) {
                    copy_.append(set_bytes_.data() + e.bytes_at, e.bytes_len);
                    return;
                }
            }
        } else if (find_image(set_table_, unit.node, mask, 1, copy_)) {
            return;
        }
        // Fed by its elements (and kept), as `feed_unit` feeds it once its image is not found.
        copy_.resize(mark);
        Feeder<SetKeeper>(state, copy_, SetKeeper{this}).node(unit.node, unit.at);
        return;
    }
    if (unit.kind == NodeKind::Map && map_put(p, state)) return;
    fed_unit(unit, state, copy_);
}

// A set by its kept image (else by its elements, then kept), any other unit by the feeder.
void SplicedFeed::feed_unit(std::uint32_t u, const SlotState& state, FeedBytes& out) {
    fed_unit(units_[u], state, out);
}

// `peek` of a layout fed whole.
std::uint64_t SplicedFeed::peek_whole(const SlotState& state) {
    feed_whole(state, copy_);
    adoptable_ = true;
    return runtime::FingerprintHasher::of_bytes(copy_.data(), copy_.size());
}

// `peek` of a feed not yet spliced (none fed whole), or of the variables named or many words.
std::uint64_t SplicedFeed::peek_other(const SlotState& state, std::span<const std::uint32_t> vars,
                                      std::span<const std::uint32_t> words) {
    const Layout& l = *layout_;
    if (unfed_ != 0) {
        // Nothing to copy from yet.
        copy_.clear();
        for (std::uint32_t v = 0; v < l.variables().size(); ++v) feed_part(l, state, v, copy_, SetKeeper{this});
        return runtime::FingerprintHasher::of_bytes(copy_.data(), copy_.size());
    }
    ++peeks_;
    peeked_.clear();
    leaves_.clear();
    const std::uint32_t d = differing(state, vars, words);
    peeked_words_ = {diffs_.data(), d};
#ifndef NDEBUG
    peeked_copy_.assign(peeked_words_.begin(), peeked_words_.end());
#endif
    if (d == 0) {
        adoptable_ = true;
        return runtime::FingerprintHasher::of_bytes(bytes_.data(), size_);
    }
    outer_units(dirty_.data(), differing_units(d));
    return peek_units(state);
}

// `peek` of the few words a step wrote.
[[gnu::always_inline]] inline std::uint64_t SplicedFeed::peek_words(const SlotState& state,
                                                                    std::span<const std::uint32_t> words) {
    ++peeks_;
    peeked_.clear();
    leaves_.clear();
    // The few words a step wrote (a word that is the one fed gives its unit's bytes again).
    peeked_words_ = words;
#ifndef NDEBUG
    peeked_copy_.assign(words.begin(), words.end());
#endif
    if (words.empty()) {
        adoptable_ = true;
        return runtime::FingerprintHasher::of_bytes(bytes_.data(), size_);
    }
    // Their units, each once and ascending, grown at either end (a step writes its words in
    // either order) from the middle of a buffer with room for all of them either way.
    std::array<std::uint32_t, 2 * kFewWords + 1> buffer;
    std::uint32_t* first = buffer.data() + kFewWords;
    std::uint32_t* last = first;
    *last++ = unit_of_word_[words[0]];
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::uint32_t u = unit_of_word_[words[i]];
        if (u > last[-1]) {
            *last++ = u;
        } else if (u < *first) {
            *--first = u;
        } else if (u != last[-1] && u != *first) {
            std::uint32_t* j = last - 1;
            while (*(j - 1) > u) --j;
            if (*(j - 1) == u) continue;
            if (last - j > 4) {
                std::copy_backward(j, last, last + 1);
                *j = u;
                ++last;
                continue;
            }
            // The few after it moved up by one, carried along (a library move is dearer for so few).
            std::uint32_t carried = u;
            for (; j < last; ++j) std::swap(*j, carried);
            *last++ = carried;
        }
    }
    const auto n = static_cast<std::uint32_t>(last - first);
    // One unit and its descendants (units are in preorder): the outermost is the one fed.
    const std::uint32_t lo = *first, hi = last[-1];
    const bool one = hi < units_[lo].end;
    bool leaves = !one || lo == hi;
    for (const std::uint32_t* u = first; leaves && u < last; ++u) leaves = leaf_in_place(*u, state.data());
    if (leaves) return peek_leaves(state, words);
    if (one && units_[lo].node != kNoNode && fed_[lo] != 0)
        peeked_.push_back(Peeked{start_of(lo), len_[lo], lo, 0, kNoSplit});
    else
        outer_units(first, n);
    return peek_units(state);
}

std::uint64_t SplicedFeed::peek(const SlotState& state, std::span<const std::uint32_t> vars,
                                std::span<const std::uint32_t> words) {
    adoptable_ = false;
    if (whole_ || unfed_ != 0 || !vars.empty() || words.size() > kFewWords) [[unlikely]]
        return whole_ ? peek_whole(state) : peek_other(state, vars, words);
    return peek_words(state, words);
}

// A list of integers or Booleans (a channel, a queue, an array of flags) as its bytes hold it:
// its kind, then per item the item's kind and its value's bytes (8 for an integer, 1 for a
// Boolean). None for a list of anything else.
std::optional<SplicedFeed::LeafItems> SplicedFeed::leaf_items(const Unit& unit) const {
    const Node& n = layout_->node(unit.node);
    switch (layout_->node(n.children[0]).kind) {
    case NodeKind::Int:
        return LeafItems{16, 8, kind_number(Kind::Int), unit.at + n.offsets[0]};
    case NodeKind::Bool:
        return LeafItems{9, 1, kind_number(Kind::Bool), unit.at + n.offsets[0]};
    default:
        return std::nullopt;
    }
}

bool SplicedFeed::adopt(const SlotState& state) {
    return adopt(state, std::nullopt);
}

bool SplicedFeed::adopt(const SlotState& state, std::optional<std::size_t> keep_as) {
    if (!adoptable_) return false;
    adoptable_ = false;
    if (whole_) {
        held_.swap(copy_);
        return true;
    }
    Kept* kept = nullptr;
    if (keep_as && !peeked_.empty() && layout_->general_words().empty()) {
        // The places as they are, before the successor's move them; the bytes taken below, as
        // the successor's made aside are copied in. (A successor whose integers and Booleans
        // alone differ is written over the head's bytes: stepping back writes them again as
        // cheaply, and nothing is kept.)
        kept = &kept_[*keep_as % kKeptLevels];
        kept->level = *keep_as;
        kept->generation = generation_;
        kept->size = size_;
        // (A level's copies have the sizes of the last: a layout version's.)
        const auto copy = [](const auto& from, auto& to) {
            if (to.size() != from.size()) [[unlikely]]
                to.resize(from.size());
            std::memcpy(to.data(), from.data(), from.size() * sizeof from[0]);
        };
        copy(places_, kept->places);
    }
    for (const Leaf& leaf : leaves_) put_leaf(bytes_.data() + leaf.at, leaf.now, leaf.size);
    if (!peeked_.empty()) {
        // The units are in the order of their bytes, so their variables ascend: each later
        // variable's start moves once, by what the units before it grew.
        std::size_t shift = 0;
        std::size_t next_var = 0;
        for (const Peeked& p : peeked_) {
            const Unit& unit = units_[p.unit];
            if (p.split != kNoSplit) {
                if (unit.kind == NodeKind::Map)
                    place_put(p, state);
                else
                    place_items(p.unit, p.split, p.old, p.now, state, words_.data());
            } else if (unit.end > p.unit + 1 && !place_map(p.unit, state)) {
                // A unit with units of its own (a list of records, a map, a variant): fed again
                // aside for the places of its own units' bytes, as `refeed` finds them.
                std::fill(fed_.begin() + p.unit + 1, fed_.begin() + unit.end, 0);
                const std::uint32_t rel = rel_[p.unit];
                scratch_.clear();
                Feeder<Placer>(state, scratch_, Placer{this}).node(unit.node, unit.at);
                rel_[p.unit] = rel;
                len_[p.unit] = static_cast<std::uint32_t>(p.old);
            }
            if (p.now == p.old) continue;
            len_[p.unit] = p.now;
            const auto by = p.now - static_cast<std::uint32_t>(p.old);
            moved_in_part(p.unit, by);
            const std::size_t v = unit.var;
            if (shift != 0)
                for (; next_var <= v; ++next_var) var_start_[next_var] += shift;
            next_var = v + 1;
            shift += static_cast<std::size_t>(static_cast<std::int32_t>(by));
        }
        if (shift != 0)
            for (; next_var < var_start_.size(); ++next_var) var_start_[next_var] += shift;
        // The successor's bytes made aside become those held; the head's are kept (or left to
        // be written over by the next peek's aside).
        if (kept != nullptr) kept->bytes.swap(bytes_);
        bytes_.swap(copy_);
        size_ = bytes_.size();
    }
    const Layout& l = *layout_;
    const bool generals = !l.general_words().empty();
    Word* const was = &words_.word_at(0);
#ifndef NDEBUG
    TAVIX_CHECK(std::equal(peeked_words_.begin(), peeked_words_.end(), peeked_copy_.begin(), peeked_copy_.end()));
#endif
    for (const std::uint32_t w : peeked_words_) {
        if (generals && l.general_index(w) != Layout::kNotGeneral)
            words_.set_general(w, state.general(w));
        else
            was[w] = state.data()[w];
    }
    return true;
}

bool SplicedFeed::take_kept(std::size_t level) {
    Kept& kept = kept_[level % kKeptLevels];
    if (whole_ || kept.level != level || kept.generation != generation_)
        return !whole_ && !spilled_.empty() && take_spilled(level);
    // Those spilled for deeper levels are of the path left.
    if (!spilled_.empty()) drop_spilled_from(level);
    kept.level = kNoLevel;
    bytes_.swap(kept.bytes);
    size_ = kept.size;
    places_.swap(kept.places);
    point_places();
    return true;
}

bool SplicedFeed::restore(std::size_t level, const SlotState& head) {
    if (!take_kept(level)) return false;
    adoptable_ = false;
    if (layout_->words() != 0) std::copy_n(head.data(), layout_->words(), &words_.word_at(0));
    return true;
}

bool SplicedFeed::restore(std::size_t level, const SlotState& head, std::span<const std::uint32_t> words) {
    if (!take_kept(level)) return false;
    adoptable_ = false;
    // (No level is kept for a layout with general words: every word is plain.)
    if (!words.empty()) {
        Word* const fed = &words_.word_at(0);
        const Word* const now = head.data();
        for (const std::uint32_t w : words) fed[w] = now[w];
    }
#ifndef NDEBUG
    TAVIX_CHECK(std::equal(head.data(), head.data() + layout_->words(), words_.data()));
#endif
    return true;
}

// A list of integers or Booleans changed as `leaf_change` tells: those items' bytes spliced.
// False for anything else.
bool SplicedFeed::splice_leaves(std::uint32_t u, const Word* was, const Word* now) {
    if ((leaf_[u] & kLeafList) == 0) return false;
    const Unit& unit = units_[u];
    const std::optional<LeafItems> li = leaf_items(unit);
    if (!li) return false;
    const LeafChange change = leaf_change(unit, *li, was, now);
    const Word old_length = was[unit.at], length = now[unit.at];
    const std::uint32_t item = li->item;
    const std::size_t items = start_of(u) + 8; // after the list's kind
    char bytes[16];
    switch (change) {
    case LeafChange::Appended:
        li->put(bytes, now[li->first + old_length]);
        len_[u] += item;
        splice(u, items + old_length * item, 0, bytes, item);
        return true;
    case LeafChange::FrontAdded:
        li->put(bytes, now[li->first]);
        len_[u] += item;
        splice(u, items, 0, bytes, item);
        return true;
    case LeafChange::FrontRemoved:
        len_[u] -= item;
        splice(u, items, item, nullptr, 0);
        return true;
    case LeafChange::LastRemoved:
        len_[u] -= item;
        splice(u, items + length * item, item, nullptr, 0);
        return true;
    case LeafChange::InPlace:
        for (Word j = 0; j < length; ++j)
            if (was[li->first + j] != now[li->first + j])
                put_value(bytes_.data() + items + j * item + 8, li->value, now[li->first + j]);
        return true;
    case LeafChange::Other:
        return false;
    }
    return false;
}

namespace {

// Whether `n` words are the same (a few: no library call).
[[gnu::always_inline]] inline bool same_words(const Word* a, const Word* b, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

} // namespace

// Items are compared by their words, which give their bytes (no item holds a general value); a
// split marked exact keeps every item before it and after the items put in or taken out.
bool SplicedFeed::kept_item(const ItemList& il, std::uint32_t split, Word k, Word old_length, Word length,
                            const Word* was, const Word* now, Word& src) const {
    const std::uint32_t p = split & ~kExactSplit;
    if (k < p) {
        src = k;
        if ((split & kExactSplit) != 0) return true;
    } else {
        if (k + old_length < p + length) return false; // an item put in
        src = k + old_length - length;
        if ((split & kExactSplit) != 0) return true;
    }
    return same_words(now + il.first + k * il.words, was + il.first + src * il.words, il.words);
}

std::uint32_t SplicedFeed::item_split(std::uint32_t u, const Word* was, const Word* now) const {
    const std::uint32_t i = item_list_of_[u];
    if (i == kNoUnit) return kNoSplit;
    const ItemList& il = item_lists_[i];
    const Unit& unit = units_[u];
    const Word old_length = was[unit.at], length = now[unit.at];
    const Word common = std::min(old_length, length);
    const auto same = [&](Word k, Word j) {
        return same_words(now + il.first + k * il.words, was + il.first + j * il.words, il.words);
    };
    // The items alike from the front and from the back: where they meet, one split moves every
    // item but those put in (a send, a receipt, a loss).
    Word front = 0, back = 0;
    while (front < common && same(front, front)) ++front;
    while (back < common - front && same(length - 1 - back, old_length - 1 - back)) ++back;
    if (front + back >= common) return static_cast<std::uint32_t>(front) | kExactSplit;
    // Else per new item: whether it differs from the old one at its index (`at`), and from the
    // one it would be were the change at the front (`moved`; none: differs). Split at p: the
    // items before it in place, those from it at the back's index; the fewest fed again, the
    // latest split of those.
    std::uint64_t at = 0, moved = 0;
    for (Word k = 0; k < common; ++k)
        if (!same(k, k)) at |= std::uint64_t{1} << k;
    for (Word k = 0; k < length; ++k)
        if (k + old_length < length || !same(k, k + old_length - length)) moved |= std::uint64_t{1} << k;
    const Word added = length > old_length ? length - old_length : 0;
    std::uint32_t best = 0;
    int fewest = 65;
    for (Word p = common + 1; p-- > 0;) {
        const std::uint64_t low = p == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << p) - 1;
        const Word from = p + added;
        const std::uint64_t high = from >= 64 ? 0 : ~std::uint64_t{0} << from;
        const int fed = std::popcount(at & low) + std::popcount(moved & high) + static_cast<int>(from - p);
        if (fed < fewest) {
            fewest = fed;
            best = static_cast<std::uint32_t>(p);
        }
    }
    // None kept: the list is fed whole, by its items' steps where they have them.
    return fewest == static_cast<int>(length) && length != 0 && il.flat == kNoUnit ? kNoSplit : best;
}

void SplicedFeed::feed_item(const ItemList& il, const SlotState& state, std::uint32_t first, FeedBytes& out) {
    const Word* const now = state.data();
    if (il.fed_flat) {
        feed_flat(flat_items_[il.flat], now + first, out);
        return;
    }
    if (il.tagged != kNoUnit) {
        const Node& v = layout_->node(il.tag_node);
        const std::uint32_t i = v.tag_index(now[first + il.tag_word]);
        if (i < v.fields.size()) {
            feed_flat(flat_items_[tagged_items_[il.tagged + i]], now + first, out);
            return;
        }
    }
    Feeder<SetKeeper>(state, out, SetKeeper{this}).node(il.item, first);
}

SplicedFeed::KeptBytes SplicedFeed::exact_kept(std::uint32_t u, const ItemList& il, Word p, Word old_length,
                                               Word length, std::size_t old) const {
    // Old item j's first byte from the list's: its first unit's, less the bytes every item has
    // before its first unit.
    const std::uint32_t lead = old_length == 0 ? 0 : rel_[u + 1] - 8;
    const auto start = [&](Word j) -> std::size_t { return j == old_length ? old : rel_[u + 1 + j * il.units] - lead; };
    const Word removed = old_length > length ? old_length - length : 0;
    return KeptBytes{start(p), start(p + removed)};
}

void SplicedFeed::put_items(const ItemList& il, Word from, Word to, const SlotState& state, FeedBytes& out) {
    for (Word k = from; k < to; ++k) feed_item(il, state, il.first + static_cast<std::uint32_t>(k) * il.words, out);
}

void SplicedFeed::moved_items(std::uint32_t u, std::uint32_t split, std::size_t at, std::size_t old,
                              const SlotState& state, const Word* was, FeedBytes& out) {
    const ItemList& il = item_lists_[item_list_of_[u]];
    const Word* const now = state.data();
    const Word old_length = was[units_[u].at], length = now[units_[u].at];
    const char* const b = bytes_.data() + at;
    // Old item j's first byte from the list's: its first unit's, less the bytes every item has
    // before its first unit.
    const std::uint32_t lead = old_length == 0 ? 0 : rel_[u + 1] - 8;
    const auto start = [&](Word j) -> std::size_t { return j == old_length ? old : rel_[u + 1 + j * il.units] - lead; };
    if ((split & kExactSplit) != 0) {
        // The items before the split, those put in, and those after the ones taken out.
        const Word p = split & ~kExactSplit;
        const KeptBytes kept = exact_kept(u, il, p, old_length, length, old);
        out.append(b, kept.before);
        if (length > old_length) put_items(il, p, p + (length - old_length), state, out);
        out.append(b + kept.after, old - kept.after);
        return;
    }
    out.append(b, 8);             // the list's kind
    std::size_t from = 0, to = 0; // old bytes to copy, items kept in a row
    for (Word k = 0; k < length; ++k) {
        Word src = 0;
        if (kept_item(il, split, k, old_length, length, was, now, src)) {
            const std::size_t s = start(src);
            if (s != to) {
                out.append(b + from, to - from);
                from = s;
            }
            to = start(src + 1);
            continue;
        }
        out.append(b + from, to - from);
        from = to = 0;
        const std::uint32_t first = il.first + static_cast<std::uint32_t>(k) * il.words;
        feed_item(il, state, first, out);
    }
    out.append(b + from, to - from);
}

void SplicedFeed::place_items(std::uint32_t u, std::uint32_t split, std::size_t old, std::size_t now_bytes,
                              const SlotState& state, const Word* was) {
    // The usual changes at an end first, without the rest's set-up: every item taken out, items
    // taken from the end, or items of fixed steps put in at the end.
    const Unit& unit = units_[u];
    const Word* const now = state.data();
    const Word length = now[unit.at];
    if (length == 0) {
        std::fill(fed_.begin() + u + 1, fed_.begin() + unit.end, 0);
    } else if ((split & kExactSplit) == 0) {
        place_split_items(u, split, old, now_bytes, state, was);
        return;
    } else {
        const ItemList& il = item_lists_[item_list_of_[u]];
        const Word old_length = was[unit.at];
        const Word p = split & ~kExactSplit;
        if (p == length && length < old_length) {
            std::fill(fed_.begin() + u + 1 + length * il.units, fed_.begin() + u + 1 + old_length * il.units, 0);
        } else if (p == old_length && il.flat != kNoUnit) {
            auto pos = static_cast<std::uint32_t>(old);
            for (Word k = p; k < length; ++k)
                pos = place_flat(flat_items_[il.flat], now + il.first + static_cast<std::uint32_t>(k) * il.words,
                                 u + 1 + static_cast<std::uint32_t>(k) * il.units, pos);
        } else {
            place_split_items(u, split, old, now_bytes, state, was);
            return;
        }
    }
#ifndef NDEBUG
    check_places(u, state, now_bytes);
#endif
}

void SplicedFeed::place_split_items(std::uint32_t u, std::uint32_t split, std::size_t old, std::size_t now_bytes,
                                    const SlotState& state, const Word* was) {
    const ItemList& il = item_lists_[item_list_of_[u]];
    const Word* const now = state.data();
    const Word old_length = was[units_[u].at], length = now[units_[u].at];
    const std::uint32_t first = u + 1;
    std::uint32_t pos = 8;
    if ((split & kExactSplit) != 0) {
        // The items before the split keep their places; those after the ones taken out move by
        // the list's growth; those put in are fed for theirs.
        const Word p = split & ~kExactSplit;
        const Word removed = old_length > length ? old_length - length : 0;
        const Word added = length > old_length ? length - old_length : 0;
        const std::uint32_t m = il.units;
        pos = p == old_length ? static_cast<std::uint32_t>(old) : p == 0 ? 8 : rel_[first + p * m] - (rel_[first] - 8);
        const std::uint32_t from = first + static_cast<std::uint32_t>((p + removed) * m);
        const std::uint32_t to = first + static_cast<std::uint32_t>((p + added) * m);
        const std::uint32_t last = first + static_cast<std::uint32_t>(old_length * m);
        if (to != from) {
            // The places of the items after them moved together (a few: in line), those in the
            // list's own bytes by its growth (every unit of an item fed by its steps is).
            const auto by = static_cast<std::uint32_t>(now_bytes - old);
            const std::uint32_t count = last - from;
            const bool all_own = il.fed_flat;
            const auto shift = [&](std::uint32_t i) {
                rel_[to + i] = rel_[from + i] + (all_own || units_[to + i].parent == u ? by : 0);
                len_[to + i] = len_[from + i];
                fed_[to + i] = fed_[from + i];
            };
            if (to < from)
                for (std::uint32_t i = 0; i < count; ++i) shift(i);
            else
                for (std::uint32_t i = count; i-- > 0;) shift(i);
        }
        for (std::uint32_t d = first + static_cast<std::uint32_t>(length * m); d < last; ++d) fed_[d] = 0;
        for (Word k = p; k < p + added; ++k) {
            const std::uint32_t base = first + static_cast<std::uint32_t>(k) * m;
            if (il.flat != kNoUnit) {
                pos = place_flat(flat_items_[il.flat], now + il.first + static_cast<std::uint32_t>(k) * il.words, base,
                                 pos);
                continue;
            }
            std::fill(fed_.begin() + base, fed_.begin() + base + m, 0);
            item_scratch_.clear();
            Feeder<Placer>(state, item_scratch_, Placer{this, std::size_t{0} - pos})
                .node(il.item, il.first + static_cast<std::uint32_t>(k) * il.words);
            pos += static_cast<std::uint32_t>(item_scratch_.size());
        }
        pos = static_cast<std::uint32_t>(now_bytes);
    } else {
        const std::size_t count = old_length * il.units;
        old_rel_.assign(rel_.begin() + first, rel_.begin() + first + count);
        old_len_.assign(len_.begin() + first, len_.begin() + first + count);
        old_fed_.assign(fed_.begin() + first, fed_.begin() + first + count);
        const std::uint32_t lead = old_length == 0 ? 0 : old_rel_[0] - 8;
        const auto start = [&](Word j) -> std::uint32_t {
            return j == old_length ? static_cast<std::uint32_t>(old) : old_rel_[j * il.units] - lead;
        };
        std::fill(fed_.begin() + first, fed_.begin() + units_[u].end, 0);
        for (Word k = 0; k < length; ++k) {
            const std::uint32_t base = first + static_cast<std::uint32_t>(k) * il.units;
            Word src = 0;
            if (kept_item(il, split, k, old_length, length, was, now, src)) {
                // Its units' places as they were, those in the list's own bytes moved along.
                const std::uint32_t s = start(src);
                for (std::uint32_t t = 0; t < il.units; ++t) {
                    const std::size_t o = src * il.units + t;
                    rel_[base + t] = units_[base + t].parent == u ? old_rel_[o] - s + pos : old_rel_[o];
                    len_[base + t] = old_len_[o];
                    fed_[base + t] = old_fed_[o];
                }
                pos += start(src + 1) - s;
                continue;
            }
            if (il.flat != kNoUnit) {
                pos = place_flat(flat_items_[il.flat], now + il.first + static_cast<std::uint32_t>(k) * il.words, base,
                                 pos);
                continue;
            }
            item_scratch_.clear();
            Feeder<Placer>(state, item_scratch_, Placer{this, std::size_t{0} - pos})
                .node(il.item, il.first + static_cast<std::uint32_t>(k) * il.words);
            pos += static_cast<std::uint32_t>(item_scratch_.size());
        }
    }
#ifndef NDEBUG
    // The places found as a feed of the whole list finds them.
    check_places(u, state, pos);
#endif
}

std::uint32_t SplicedFeed::flat_item(NodeId id) {
    std::vector<FlatStep> steps;
    std::string pending;
    if (!flat_steps(id, 0, pending, steps)) return kNoUnit;
    if (!pending.empty()) {
        steps.push_back(FlatStep{static_cast<std::uint32_t>(flat_bytes_.size()),
                                 static_cast<std::uint32_t>(pending.size()), 0, NodeKind::Unseen, 0});
        flat_bytes_.append(pending);
    }
    bool variants = false;
    for (const FlatStep& step : steps) variants = variants || step.kind == NodeKind::Variant;
    flat_items_.push_back(
        FlatItem{static_cast<std::uint32_t>(flat_steps_.size()), static_cast<std::uint32_t>(steps.size()), variants});
    flat_steps_.insert(flat_steps_.end(), steps.begin(), steps.end());
    return static_cast<std::uint32_t>(flat_items_.size() - 1);
}

// The steps of node `id`'s bytes at word `word` of an item, as `Feeder` writes them, the fixed
// bytes not yet given to a step in `pending`: false where they depend on its words otherwise.
bool SplicedFeed::flat_steps(NodeId id, std::uint32_t word, std::string& pending, std::vector<FlatStep>& out) {
    const Node& n = layout_->node(id);
    const auto fixed_kind = [&pending](Kind k) {
        const std::uint64_t v = kind_number(k);
        pending.append(reinterpret_cast<const char*>(&v), 8);
    };
    switch (n.kind) {
    case NodeKind::Int:
    case NodeKind::Bool:
    case NodeKind::Text:
        out.push_back(FlatStep{static_cast<std::uint32_t>(flat_bytes_.size()),
                               static_cast<std::uint32_t>(pending.size()), word, n.kind, 0});
        flat_bytes_.append(pending);
        pending.clear();
        return true;
    case NodeKind::Variant: {
        // Each tag's payload its own steps, from the payload's first word.
        FlatVariant fv{id, 1, static_cast<std::uint32_t>(flat_alts_.size())};
        std::vector<FlatAlt> alts;
        for (std::size_t i = 0; i < n.children.size(); ++i) {
            const std::uint32_t item = flat_item(n.children[i]);
            if (item == kNoUnit) return false;
            alts.push_back(FlatAlt{item, n.offsets[i], fv.units});
            fv.units += units_of(n.children[i]);
        }
        fv.first_alt = static_cast<std::uint32_t>(flat_alts_.size());
        flat_alts_.insert(flat_alts_.end(), alts.begin(), alts.end());
        out.push_back(FlatStep{static_cast<std::uint32_t>(flat_bytes_.size()),
                               static_cast<std::uint32_t>(pending.size()), word, n.kind,
                               static_cast<std::uint32_t>(flat_variants_.size())});
        flat_variants_.push_back(fv);
        flat_bytes_.append(pending);
        pending.clear();
        return true;
    }
    case NodeKind::Record:
        fixed_kind(Kind::Record);
        for (std::size_t i = 0; i < n.fields.size(); ++i) {
            pending.append(layout_->texts().name_image(n.fields[i]));
            if (!flat_steps(n.children[i], word + n.offsets[i], pending, out)) return false;
        }
        return true;
    case NodeKind::Tuple:
        fixed_kind(Kind::Tuple);
        for (std::size_t i = 0; i < n.children.size(); ++i)
            if (!flat_steps(n.children[i], word + n.offsets[i], pending, out)) return false;
        return true;
    default:
        return false;
    }
}

void SplicedFeed::tag_items(ItemList& il) {
    const FlatItem item = flat_items_[il.flat];
    const FlatStep* variant = nullptr;
    for (std::uint32_t k = 0; k < item.steps; ++k) {
        const FlatStep& s = flat_steps_[item.first + k];
        if (s.kind != NodeKind::Variant) continue;
        if (variant != nullptr) return; // two variants: their tags' pairs are not made
        variant = &s;
    }
    if (variant == nullptr) return;
    const FlatVariant fv = flat_variants_[variant->variant];
    const Node& n = layout_->node(fv.node);
    const std::uint32_t v_at = static_cast<std::uint32_t>(variant - (flat_steps_.data() + item.first));
    const FlatStep vs = *variant;
    for (std::uint32_t t = 0; t < n.children.size(); ++t)
        if (flat_items_[flat_alts_[fv.first_alt + t].item].variants) return;
    std::vector<std::uint32_t> tagged;
    for (std::uint32_t t = 0; t < n.children.size(); ++t) {
        const FlatAlt alt = flat_alts_[fv.first_alt + t];
        const FlatItem payload = flat_items_[alt.item];
        // The steps before the variant as they are, then its fixed bytes, its kind and its tag's
        // name ahead of the payload's first step's fixed, then the steps after it.
        std::vector<FlatStep> steps(flat_steps_.begin() + item.first, flat_steps_.begin() + item.first + v_at);
        std::string pending(flat_bytes_, vs.fixed, vs.fixed_len);
        const std::uint64_t vk = kind_number(Kind::Variant);
        pending.append(reinterpret_cast<const char*>(&vk), 8);
        pending.append(layout_->texts().name_image(static_cast<std::uint32_t>(n.fields[t])));
        const auto put = [&](const FlatStep& s, std::uint32_t word) {
            pending.append(flat_bytes_, s.fixed, s.fixed_len);
            if (s.kind == NodeKind::Unseen) return;
            steps.push_back(FlatStep{static_cast<std::uint32_t>(flat_bytes_.size()),
                                     static_cast<std::uint32_t>(pending.size()), word, s.kind, 0});
            flat_bytes_.append(pending);
            pending.clear();
        };
        for (std::uint32_t k = 0; k < payload.steps; ++k) {
            const FlatStep s = flat_steps_[payload.first + k];
            put(s, vs.word + alt.word + s.word);
        }
        for (std::uint32_t k = v_at + 1; k < item.steps; ++k) {
            const FlatStep s = flat_steps_[item.first + k];
            put(s, s.word);
        }
        if (!pending.empty()) {
            steps.push_back(FlatStep{static_cast<std::uint32_t>(flat_bytes_.size()),
                                     static_cast<std::uint32_t>(pending.size()), 0, NodeKind::Unseen, 0});
            flat_bytes_.append(pending);
        }
        tagged.push_back(static_cast<std::uint32_t>(flat_items_.size()));
        flat_items_.push_back(
            FlatItem{static_cast<std::uint32_t>(flat_steps_.size()), static_cast<std::uint32_t>(steps.size()), false});
        flat_steps_.insert(flat_steps_.end(), steps.begin(), steps.end());
    }
    il.tagged = static_cast<std::uint32_t>(tagged_items_.size());
    il.tag_word = vs.word;
    il.tag_node = fv.node;
    tagged_items_.insert(tagged_items_.end(), tagged.begin(), tagged.end());
}

std::uint32_t SplicedFeed::units_of(NodeId id) const {
    const Node& n = layout_->node(id);
    if (n.words == 0) return 0;
    std::uint32_t units = 0;
    switch (n.kind) {
    case NodeKind::Record:
    case NodeKind::Tuple:
        for (const NodeId c : n.children) units += units_of(c);
        return units;
    case NodeKind::Variant:
        for (const NodeId c : n.children) units += units_of(c);
        return units + 1;
    case NodeKind::Map:
    case NodeKind::List: {
        const NodeKind item_kind = layout_->node(n.children[0]).kind;
        const bool whole = n.kind == NodeKind::List && (item_kind == NodeKind::Int || item_kind == NodeKind::Bool);
        return 1 + (whole ? 0 : n.capacity * units_of(n.children[0]));
    }
    default:
        return 1;
    }
}

void SplicedFeed::feed_variant(const FlatStep& step, const Word* words, FeedBytes& out) const {
    const FlatVariant& fv = flat_variants_[step.variant];
    const Word tag = words[step.word];
    kind(out, Kind::Variant);
    const std::string_view name = layout_->texts().name_image(static_cast<std::uint32_t>(tag));
    copy_short(out.extend(name.size()), name.data(), name.size());
    const FlatAlt& alt = flat_alts_[fv.first_alt + layout_->node(fv.node).tag_index(tag)];
    feed_flat(flat_items_[alt.item], words + step.word + alt.word, out);
}

void SplicedFeed::feed_flat(const FlatItem& item, const Word* words, FeedBytes& out) const {
    const TextTable& texts = layout_->texts();
    const char* const fixed = flat_bytes_.data();
    for (const FlatStep *s = flat_steps_.data() + item.first, *end = s + item.steps; s < end; ++s) {
        copy_short(out.extend(s->fixed_len), fixed + s->fixed, s->fixed_len);
        switch (s->kind) {
        case NodeKind::Variant:
            feed_variant(*s, words, out);
            break;
        case NodeKind::Int:
            kind(out, Kind::Int);
            out.word(words[s->word]);
            break;
        case NodeKind::Bool:
            kind(out, Kind::Bool);
            out.byte(words[s->word] != 0 ? 1 : 0);
            break;
        case NodeKind::Text: {
            const std::string_view image = texts.image(static_cast<std::uint32_t>(words[s->word]));
            copy_short(out.extend(image.size()), image.data(), image.size());
            break;
        }
        default:
            break;
        }
    }
}

std::uint32_t SplicedFeed::place_variant(const FlatStep& step, const Word* words, std::uint32_t u, std::uint32_t pos) {
    // Its tag's payload's units placed from the variant's first byte, the other tags' not fed.
    const FlatVariant& fv = flat_variants_[step.variant];
    const Word tag = words[step.word];
    const FlatAlt& alt = flat_alts_[fv.first_alt + layout_->node(fv.node).tag_index(tag)];
    std::fill(fed_.begin() + u + 1, fed_.begin() + u + fv.units, 0);
    const auto head =
        static_cast<std::uint32_t>(8 + layout_->texts().name_image(static_cast<std::uint32_t>(tag)).size());
    const std::uint32_t len = place_flat(flat_items_[alt.item], words + step.word + alt.word, u + alt.unit, head);
    rel_[u] = pos;
    len_[u] = len;
    fed_[u] = 1;
    return pos + len;
}

std::uint32_t SplicedFeed::place_flat(const FlatItem& item, const Word* words, std::uint32_t base, std::uint32_t pos) {
    const TextTable& texts = layout_->texts();
    std::uint32_t u = base;
    for (const FlatStep *s = flat_steps_.data() + item.first, *end = s + item.steps; s < end; ++s) {
        pos += s->fixed_len;
        if (s->kind == NodeKind::Unseen) break;
        if (s->kind == NodeKind::Variant) {
            pos = place_variant(*s, words, u, pos);
            u += flat_variants_[s->variant].units;
            continue;
        }
        const std::uint32_t len =
            s->kind == NodeKind::Int ? 16
            : s->kind == NodeKind::Bool
                ? 9
                : static_cast<std::uint32_t>(texts.image(static_cast<std::uint32_t>(words[s->word])).size());
        rel_[u] = pos;
        len_[u] = len;
        fed_[u] = 1;
        ++u;
        pos += len;
    }
    return pos;
}

// The bytes a value of node `id` has before each of its units (integers, Booleans, texts) and
// after the last, as `Feeder` writes them: false where they depend on its words otherwise.
bool SplicedFeed::value_units(NodeId id, std::uint32_t word, std::uint32_t& pending,
                              std::vector<MapValueUnit>& out) const {
    const Node& n = layout_->node(id);
    switch (n.kind) {
    case NodeKind::Int:
    case NodeKind::Bool:
    case NodeKind::Text:
        out.push_back(MapValueUnit{pending, word, n.kind});
        pending = 0;
        return true;
    case NodeKind::Record:
        pending += 8;
        for (std::size_t i = 0; i < n.fields.size(); ++i) {
            pending += static_cast<std::uint32_t>(layout_->texts().name_image(n.fields[i]).size());
            if (!value_units(n.children[i], word + n.offsets[i], pending, out)) return false;
        }
        return true;
    case NodeKind::Tuple:
        pending += 8;
        for (std::size_t i = 0; i < n.children.size(); ++i)
            if (!value_units(n.children[i], word + n.offsets[i], pending, out)) return false;
        return true;
    default:
        return false;
    }
}

bool SplicedFeed::place_map(std::uint32_t u, const SlotState& state) {
    const std::uint32_t i = map_places_of_[u];
    if (i == kNoUnit) return false;
    const MapPlaces& mp = map_places_[i];
    const Unit& unit = units_[u];
    const Node& n = layout_->node(unit.node);
    const Word* const words = state.data();
    const std::uint32_t value_words = layout_->node(n.children[0]).words;
    const auto m = static_cast<std::uint32_t>(mp.units.size());
    const TextTable& texts = layout_->texts();
    const ElementTable& elements = layout_->elements();
    std::fill(fed_.begin() + u + 1, fed_.begin() + unit.end, 0);
    std::uint32_t pos = 8; // after the map's kind
    for (const std::uint32_t p : n.list->order) {
        if (p >= n.capacity || !bit(words + unit.at, p)) continue;
        pos += static_cast<std::uint32_t>(elements.image(n.list->ids[p]).size());
        const std::uint32_t base = u + 1 + p * m;
        const std::uint32_t first = unit.at + n.offsets[0] + p * value_words;
        for (std::uint32_t k = 0; k < m; ++k) {
            const MapValueUnit& vu = mp.units[k];
            pos += vu.before;
            const std::uint32_t len = vu.kind == NodeKind::Int ? 16
                                      : vu.kind == NodeKind::Bool
                                          ? 9
                                          : static_cast<std::uint32_t>(
                                                texts.image(static_cast<std::uint32_t>(words[first + vu.word])).size());
            rel_[base + k] = pos;
            len_[base + k] = len;
            fed_[base + k] = 1;
            pos += len;
        }
        pos += mp.tail;
    }
#ifndef NDEBUG
    check_places(u, state, pos);
#endif
    return true;
}

#ifndef NDEBUG
void SplicedFeed::check_places(std::uint32_t u, const SlotState& state, std::size_t bytes) {
    const std::uint32_t first = u + 1, end = units_[u].end;
    const std::vector<std::uint32_t> rel(rel_.begin() + first, rel_.begin() + end);
    const std::vector<std::uint32_t> len(len_.begin() + first, len_.begin() + end);
    const std::vector<char> fed(fed_.begin() + first, fed_.begin() + end);
    const std::uint32_t own_rel = rel_[u], own_len = len_[u];
    std::fill(fed_.begin() + first, fed_.begin() + end, 0);
    item_scratch_.clear();
    Feeder<Placer>(state, item_scratch_, Placer{this}).node(units_[u].node, units_[u].at);
    TAVIX_CHECK(item_scratch_.size() == bytes);
    for (std::uint32_t d = first; d < end; ++d) {
        TAVIX_CHECK(fed_[d] == fed[d - first]);
        if (fed_[d] != 0) TAVIX_CHECK(rel_[d] == rel[d - first] && len_[d] == len[d - first]);
    }
    rel_[u] = own_rel;
    len_[u] = own_len;
}
#endif

// A list of records, tuples or variants whose length changed: its items spliced (`moved_items`).
// False for a list of anything else.
bool SplicedFeed::splice_items(std::uint32_t u, const SlotState& state, const Word* was) {
    const std::uint32_t split = item_split(u, was, state.data());
    if (split == kNoSplit) return false;
    const std::size_t at = start_of(u), old = len_[u];
    scratch_.clear();
    moved_items(u, split, at, old, state, was, scratch_);
    place_items(u, split, old, scratch_.size(), state, was);
    len_[u] = static_cast<std::uint32_t>(scratch_.size());
    splice(u, at, old, scratch_.data(), scratch_.size());
    return true;
}

void feed_node(const SlotState& state, NodeId node, std::uint32_t offset, FeedBytes& out) {
    Feeder<NoPlaces>(state, out).node(node, offset);
}

void feed_variable(const SlotState& state, std::uint32_t var, FeedBytes& out) {
    feed_part<NoPlaces>(state.layout(), state, var, out);
}

void feed_variable(const SlotState& state, std::uint32_t var, std::string& out) {
    FeedBytes bytes;
    feed_variable(state, var, bytes);
    out.append(bytes.view());
}

void feed_state(const SlotState& state, std::string& out) {
    FeedBytes bytes;
    for (std::uint32_t i = 0; i < state.layout().variables().size(); ++i) feed_variable(state, i, bytes);
    out.append(bytes.view());
}

std::uint64_t slot_hash(const SlotState& state) {
    std::string bytes;
    feed_state(state, bytes);
    return runtime::FingerprintHasher::of_bytes(bytes.data(), bytes.size());
}

} // namespace tavix::engine::slots
