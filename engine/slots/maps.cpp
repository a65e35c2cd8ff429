// Maps over a node's key list: key j's value in slot j after the presence words, a key found by
// its element id's position in the list. `get` of an absent key and `set` of one leave (the
// general operator names the error); `put` of a key the list does not hold leaves as a misfit
// (the layout widens); `keys` is the mask of the present keys' ids, in the list's order.
#include "engine/slots/compiler.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace tavix::engine::slots::detail {

namespace {

// The slot of element `id` in a map of `capacity` slots over `list`, or none.
[[gnu::always_inline]] inline bool slot_of(const ElementList& list, std::uint32_t capacity, Word id, std::uint32_t& j) {
    if (id >= list.position_of.size()) return false;
    j = list.position_of[id];
    return j < capacity;
}

bool present(const Word* m, std::uint32_t j) {
    return ((m[j / 64] >> (j % 64)) & 1) != 0;
}

// What `KeySlot` answers past a slot: the key's code left, or the key has no slot.
constexpr std::uint64_t kKeyLeft = ~std::uint64_t{0};
constexpr std::uint64_t kNoSlot = ~std::uint64_t{1};

// The slot of a key in a map of `capacity` slots over `list`, as one word (a slot, `kNoSlot` or
// `kKeyLeft`) so that it stays in a register. An integer key the list held when compiled is found
// in a table by its value; another integer's is found once and kept (a key's position in the list
// and its id never change); any other key's by its element id.
template <typename Key = AnyWord> struct KeySlot {
    Key key; // an integer, or an element id
    bool integer = false;
    ElementListRef list;
    std::uint32_t capacity = 0;
    std::shared_ptr<std::vector<std::uint32_t>> by_integer = std::make_shared<std::vector<std::uint32_t>>();
    // Integer keys from `low` on: their slot + 1 (0: not known when compiled); held in the node
    // itself where they span at most `kInline` integers (the words of a small map read with no
    // table to load first), else in `dense`.
    Word low = 0;
    std::vector<std::uint32_t> dense;
    static constexpr std::size_t kInline = 16;
    std::array<std::uint32_t, kInline> near{};
    Word near_size = 0;

    // Where the key is a part of a bound element (`m[c[1]]` with `c` a binding's): that frame
    // word, and per id of the whole its key's slot + 1 (0: not found yet). The key is a function
    // of the whole's id alone and a key's slot never changes, so a slot found is kept (one worker's
    // program, as the frame is); a key that leaves or has no slot is asked again each time.
    std::uint32_t whole = Code::kNoFrameWord;
    std::shared_ptr<std::vector<std::uint32_t>> by_whole;
    static constexpr Word kWholes = 4096;

    [[gnu::always_inline]] std::uint64_t operator()(Ctx& c) const {
        if (whole != Code::kNoFrameWord) {
            const Word id = c.loc[whole];
            const std::vector<std::uint32_t>& kept = *by_whole;
            if (id < kept.size() && kept[id] != 0) [[likely]]
                return kept[id] - 1;
            return find_by_whole(c, id);
        }
        return by_key(c);
    }

    // Copied with another reader of the key.
    template <typename K> KeySlot<K> with(K k) const {
        KeySlot<K> out{std::move(k), integer, list,      capacity,           by_integer, low,
                       dense,        near,    near_size, Code::kNoFrameWord, nullptr};
        out.by_whole_of_key();
        return out;
    }

    // `whole` of the key's reader, where it is a computed part of a frame word, or a let's name
    // bound to one (`let q = c[2]` read as `m[q]`: computed on its first read, its node the
    // same function of the whole's id, so that its slot is found by that id, the name not read).
    void by_whole_of_key() {
        const Code* code = nullptr;
        if constexpr (std::is_same_v<Key, AnyWord>)
            code = key.operand.from == Operand::From::Computed || key.operand.from == Operand::From::Lazy
                       ? key.operand.code.get()
                       : nullptr;
        else if constexpr (std::is_same_v<Key, ComputedWord>)
            code = key.code.get();
        if (code == nullptr || code->shape == nullptr || code->shape->words != 1) return;
        whole = code->part_of_frame_word();
        if (whole != Code::kNoFrameWord) by_whole = std::make_shared<std::vector<std::uint32_t>>();
    }

private:
    [[gnu::noinline]] std::uint64_t find_by_whole(Ctx& c, Word id) const {
        const std::uint64_t j = by_key(c);
        if (j < kNoSlot && id < kWholes) {
            std::vector<std::uint32_t>& kept = *by_whole;
            if (kept.size() <= id) kept.resize(id + 1, 0);
            kept[id] = static_cast<std::uint32_t>(j) + 1;
        }
        return j;
    }
    [[gnu::always_inline]] std::uint64_t by_key(Ctx& c) const {
        Word w;
        if (!key.word(c, w)) return kKeyLeft;
        if (!integer) {
            std::uint32_t j;
            return slot_of(*list, capacity, w, j) ? j : kNoSlot;
        }
        const Word i = w - low;
        if (i < near_size) [[likely]] {
            if (near[i] != 0) [[likely]]
                return near[i] - 1;
        } else if (i < dense.size() && dense[i] != 0) [[likely]] {
            return dense[i] - 1;
        }
        return find_integer(c, w);
    }

public:
    // The table of the integer keys the list holds now, where they span a small range.
    void learn(const ElementTable& table) {
        if (!integer) return;
        std::int64_t lo = INT64_MAX, hi = INT64_MIN;
        for (std::uint32_t pos = 0; pos < list->ids.size() && pos < capacity; ++pos) {
            const Value& v = table.value(list->ids[pos]);
            if (!v.is(runtime::Kind::Int)) continue;
            lo = std::min(lo, v.int_value());
            hi = std::max(hi, v.int_value());
        }
        constexpr std::int64_t kSpan = 4096;
        // Keys at both ends of the integers span more than an int64_t holds.
        std::int64_t span = 0;
        if (lo > hi || __builtin_sub_overflow(hi, lo, &span) || span >= kSpan) return;
        low = static_cast<Word>(lo);
        dense.assign(static_cast<std::size_t>(span + 1), 0);
        for (std::uint32_t pos = 0; pos < list->ids.size() && pos < capacity; ++pos) {
            const Value& v = table.value(list->ids[pos]);
            if (v.is(runtime::Kind::Int)) dense[static_cast<std::size_t>(v.int_value() - lo)] = pos + 1;
        }
        if (dense.size() <= kInline) {
            std::copy(dense.begin(), dense.end(), near.begin());
            near_size = dense.size();
            dense.clear();
        }
    }

private:
    [[gnu::noinline]] std::uint64_t find_integer(Ctx& c, Word w) const {
        const std::vector<std::uint32_t>& kept = *by_integer;
        if (w < kept.size() && kept[w] != 0) return kept[w] - 1;
        const std::optional<std::uint32_t> id =
            c.layout->elements().find(runtime::Value::integer(static_cast<std::int64_t>(w)));
        std::uint32_t j = 0;
        if (!id || !slot_of(*list, capacity, *id, j)) return kNoSlot;
        constexpr Word kSmall = 4096;
        if (w < kSmall) {
            std::vector<std::uint32_t>& keep = *by_integer;
            if (keep.size() <= w) keep.resize(w + 1, 0);
            keep[w] = j + 1;
        }
        return j;
    }
};

// `get(m, k)`: the words of key k's value where the map is.
template <typename M, typename K> struct GetSlot {
    M map;
    KeySlot<K> key;
    std::uint32_t presence, iw;
    IrId site;
    // A key in the frame that the list held when compiled (an integer from `key.low` on, or an
    // element id from `low` on, at most `kInline` of them): its value's first word in the map and
    // its slot, so that a read is a table load and a presence bit (`at` 0: not known, the general
    // path finds it).
    struct Near {
        std::uint32_t at = 0;
        std::uint32_t slot = 0;
    };
    std::array<Near, KeySlot<K>::kInline> near{};
    Word near_size = 0;
    Word low = 0;

    GetSlot(M m, KeySlot<K> k, std::uint32_t p, std::uint32_t w, IrId s)
        : map(std::move(m)), key(std::move(k)), presence(p), iw(w), site(s) {
        if constexpr (std::is_same_v<K, FrameWord>) {
            if (!key.integer) {
                // Element ids: a key's id and its position in the list never change.
                const ElementList& list = *key.list;
                const std::size_t held = std::min<std::size_t>(list.ids.size(), key.capacity);
                if (held == 0) return;
                const auto [lo, hi] = std::minmax_element(list.ids.begin(), list.ids.begin() + held);
                if (*hi - *lo >= KeySlot<K>::kInline) return;
                low = *lo;
                near_size = *hi - *lo + 1;
                for (std::uint32_t pos = 0; pos < held; ++pos)
                    near[list.ids[pos] - low] = Near{presence + pos * iw, pos};
                return;
            }
            low = key.low;
            near_size = key.near_size;
            for (Word i = 0; i < near_size; ++i)
                if (key.near[i] != 0) near[i] = Near{presence + (key.near[i] - 1) * iw, key.near[i] - 1};
        }
    }

    [[gnu::always_inline]] const Word* operator()(Ctx& c) const {
        const Word* m = map.get(c);
        if (m == nullptr) return nullptr;
        if constexpr (std::is_same_v<K, FrameWord>) {
            const Word i = c.loc[key.key.offset] - low;
            if (i < near_size) [[likely]] {
                const Near n = near[i];
                if (n.at != 0 && present(m, n.slot)) [[likely]]
                    return m + n.at;
            }
            return find_slow(c, m);
        } else {
            // A key that is a part of a bound element: its slot kept per id of the whole, the
            // rest out of line as above.
            if (key.whole != Code::kNoFrameWord) {
                const Word id = c.loc[key.whole];
                const std::vector<std::uint32_t>& kept = *key.by_whole;
                if (id < kept.size()) [[likely]] {
                    const std::uint32_t j = kept[id];
                    if (j != 0 && present(m, j - 1)) [[likely]]
                        return m + presence + (j - 1) * iw;
                }
                return find_slow(c, m);
            }
            return find_slot(c, m);
        }
    }
    // Out of line where the table above answers most reads, so that their path keeps no
    // registers.
    [[gnu::noinline]] const Word* find_slow(Ctx& c, const Word* m) const { return find_slot(c, m); }
    [[gnu::always_inline]] const Word* find_slot(Ctx& c, const Word* m) const {
        const std::uint64_t j = key(c);
        // An absent key: the general operator names it.
        if (j >= kNoSlot || !present(m, static_cast<std::uint32_t>(j))) [[unlikely]] {
            if (j != kKeyLeft) leave(c, LeaveWhy::Precondition, site);
            return nullptr;
        }
        return m + presence + j * iw;
    }
    // A map in the state by an integer key in the frame, of keys a table finds.
    std::optional<SlotTest> slot_test() const {
        if constexpr (std::is_same_v<M, StateWords> && std::is_same_v<K, FrameWord>) {
            if (!key.integer || (key.dense.empty() && key.near_size == 0)) return std::nullopt;
            SlotTest t;
            t.key = key.key.offset;
            t.map = map.offset;
            t.presence = presence;
            t.iw = iw;
            t.low = key.low;
            // A small map's table is held in the node itself.
            if (key.dense.empty())
                t.dense.assign(key.near.begin(), key.near.begin() + static_cast<std::ptrdiff_t>(key.near_size));
            else
                t.dense = key.dense;
            return t;
        }
        return std::nullopt;
    }
};

// The slot of a key built as a record or tuple of one-word parts (`Rec(acc: a, bal: m.bal)`): the
// parts' words read into registers, not built in the frame, and the slot found by them in a
// direct-mapped table (a key's element id and its position never change); one not kept is found
// by its value, and kept where it has a slot.
struct PartsKeySlot {
    static constexpr std::size_t kMost = 4;
    static constexpr std::size_t kEntries = 1024;
    using Words = std::array<Word, kMost>;
    struct Entry {
        Words words{};
        std::uint32_t slot = 0; // + 1; 0: none kept
    };
    std::vector<Operand> parts; // in the order written
    std::size_t count = 0;      // parts.size(), read once a lookup (the parts' reads are calls)
    Words at{};                 // each part's word in the whole
    ShapeRef shape;             // the whole's
    ElementListRef list;
    std::uint32_t capacity = 0;
    std::shared_ptr<std::vector<Entry>> kept = std::make_shared<std::vector<Entry>>(kEntries);

    [[gnu::always_inline]] std::uint64_t operator()(Ctx& c) const {
        Words w{};
        const Operand* p = parts.data();
        for (std::size_t i = 0; i < count; ++i)
            if (!p[i].word(c, w[at[i]])) return kKeyLeft;
        std::uint64_t h = 0x9e3779b97f4a7c15ULL;
        for (const Word x : w) h = (h ^ x) * 0xbf58476d1ce4e5b9ULL;
        const std::size_t index = static_cast<std::size_t>(h ^ (h >> 29)) & (kEntries - 1);
        const Entry& e = (*kept)[index];
        if (e.slot != 0 && same(e.words, w)) [[likely]]
            return e.slot - 1;
        return find(c, w, index);
    }
    // The words compared in line, all of them (no call, no early exit: a kept entry is most
    // often the key).
    [[gnu::always_inline]] static bool same(const Words& a, const Words& b) noexcept {
        Word d = 0;
        for (std::size_t i = 0; i < kMost; ++i) d |= a[i] ^ b[i];
        return d == 0;
    }

private:
    [[gnu::noinline]] std::uint64_t find(Ctx& c, const Words& w, std::size_t index) const {
        const std::optional<std::uint32_t> id = c.layout->elements().find(value_of(*c.layout, *shape, w.data()));
        std::uint32_t j = 0;
        if (!id || !slot_of(*list, capacity, *id, j)) return kNoSlot;
        (*kept)[index] = Entry{w, j + 1};
        return j;
    }
};

// A key `Rec`/`Tup` of at most `kMost` parts, each of one word of a kind read word for word, as
// parts; none for another key.
std::optional<PartsKeySlot> parts_key(Compiler& c, const Shape& map, const TavixEx& key) {
    const auto* app = key.as<TavixApp>();
    if (app == nullptr) return std::nullopt;
    const bool record = app->opcode == "Rec";
    if (!record && app->opcode != "Tup") return std::nullopt;
    const std::size_t n = record ? app->args.size() / 2 : app->args.size();
    if ((record && app->args.size() % 2 != 0) || n == 0 || n > PartsKeySlot::kMost) return std::nullopt;
    std::vector<std::uint32_t> names;
    for (std::size_t i = 0; record && i < n; ++i) {
        const auto* s = app->args[2 * i].as<ir::TavixStr>();
        if (s == nullptr) return std::nullopt;
        const std::optional<std::uint32_t> name = c.layout.texts().intern(runtime::Value::str(s->value));
        if (!name || std::find(names.begin(), names.end(), *name) != names.end()) return std::nullopt;
        names.push_back(*name);
    }
    std::optional<std::vector<std::uint32_t>> order;
    if (record && !(order = record_order(c.layout, names))) return std::nullopt;
    PartsKeySlot k;
    k.list = map.list;
    k.capacity = map.capacity;
    std::vector<ShapeRef> children(n);
    for (std::size_t i = 0; i < n; ++i) {
        Operand part = c.value(app->args[record ? 2 * i + 1 : i]);
        const Sk kind = part.shape->kind;
        if (part.shape->words != 1 || (kind != Sk::Int && kind != Sk::Bool && kind != Sk::Text && kind != Sk::Element))
            return std::nullopt;
        const std::size_t to = record ? std::find(order->begin(), order->end(), names[i]) - order->begin() : i;
        children[to] = part.shape;
        k.at[i] = to;
        k.parts.push_back(std::move(part));
    }
    k.count = k.parts.size();
    k.shape = record ? record_shape(*order, std::move(children)) : tuple_shape(std::move(children));
    return k;
}

// `get(m, k)` of a key built of parts (`PartsKeySlot`): the words of its value where the map is;
// an absent key leaves as `GetSlot`'s does.
struct PartsGet {
    Source map;
    PartsKeySlot key;
    std::uint32_t presence, iw;
    IrId site;
    [[gnu::always_inline]] const Word* operator()(Ctx& c) const {
        const Word* m = map.get(c);
        if (m == nullptr) return nullptr;
        const std::uint64_t j = key(c);
        if (j >= kNoSlot || !present(m, static_cast<std::uint32_t>(j))) [[unlikely]] {
            if (j != kKeyLeft) leave(c, LeaveWhy::Precondition, site);
            return nullptr;
        }
        return m + presence + j * iw;
    }
};

// A leave where a key has no slot (`set`, `get`: the general operator names it; `put`: a misfit
// the general successor names), out of the node's own path.
[[gnu::cold, gnu::noinline]] bool no_slot(Ctx& c, bool error, IrId site) {
    if (error) return leave(c, LeaveWhy::Error, site);
    c.frame->leave = Leave{LeaveWhy::Misfit, site, std::nullopt};
    return false;
}

// A key's slot in a map of `capacity` slots over `list`: an integer key found by its value, any
// other by its element id; none where the key has no element id.
std::optional<KeySlot<>> key_slot(Compiler& compiler, ElementListRef list, std::uint32_t capacity, const TavixEx& key) {
    KeySlot<> slot;
    slot.list = std::move(list);
    slot.capacity = capacity;
    Operand k = compiler.value(key);
    if (k.shape->kind == Sk::Int) {
        slot.key.operand = std::move(k);
        slot.integer = true;
    } else {
        std::optional<Operand> id = compiler.element_of(std::move(k), false);
        if (!id) return std::nullopt;
        slot.key.operand = std::move(*id);
    }
    slot.learn(compiler.layout.elements());
    return slot;
}

} // namespace

std::optional<Operand> Compiler::map_app(const TavixApp& app) {
    const std::string_view op = app.opcode.view();
    const std::size_t n = app.args.size();
    const bool update = op == "put" || op == "set";
    if (op != "get" && !update && op != "keys") return std::nullopt;
    if (n != (op == "get" ? 2u : update ? 3u : 1u)) return unsupported(app.id);
    Operand map = value(app.args[0]);
    if (map.shape->kind != Sk::Map || !map.shape->list) return unsupported(app.id);
    const ShapeRef shape = map.shape;
    const std::uint32_t capacity = shape->capacity;
    const std::uint32_t presence = (capacity + 63) / 64;
    const ShapeRef item = shape->children[0];
    const std::uint32_t iw = item->words;
    if (op == "keys") {
        ShapeRef keys = set_shape(built_capacity(), shape->list);
        const std::uint32_t words = keys->words;
        return computed(make_code(
            keys, app.id,
            [map = Source(std::move(map)), presence, words, site = app.id, list = shape->list](Ctx& c, Word* out) {
                const Word* m = map.get(c);
                if (m == nullptr) return false;
                std::memset(out, 0, words * sizeof(Word));
                for (std::uint32_t w = 0; w < presence; ++w)
                    for (Word bits = m[w]; bits != 0; bits &= bits - 1) {
                        const std::uint32_t id = list->ids[w * 64 + static_cast<std::uint32_t>(std::countr_zero(bits))];
                        if (id >= words * 64) return leave(c, LeaveWhy::Unsupported, site);
                        out[id / 64] |= Word{1} << (id % 64);
                    }
                return true;
            }));
    }
    if (op == "get")
        if (std::optional<PartsKeySlot> parts = parts_key(*this, *shape, app.args[1]))
            return computed(
                make_view(item, app.id, PartsGet{Source(std::move(map)), std::move(*parts), presence, iw, app.id}));
    std::optional<KeySlot<>> found = key_slot(*this, shape->list, capacity, app.args[1]);
    if (!found) return unsupported(app.id);
    KeySlot<>& slot_of_key = *found;
    slot_of_key.by_whole_of_key();
    if (op == "get") {
        Operand k = std::move(slot_of_key.key.operand);
        return computed(with_readers(std::move(map), std::move(k), [&](auto mr, auto kr) {
            using Get = GetSlot<decltype(mr), decltype(kr)>;
            return make_view(item, app.id, Get{std::move(mr), slot_of_key.with(std::move(kr)), presence, iw, app.id});
        }));
    }
    Operand v = value(app.args[2]);
    // Values of several kinds: the new one as the word of its value.
    if (item->kind == Sk::General)
        if (std::optional<Operand> g = general_word(v)) v = std::move(*g);
    const ShapeRef each = item->kind == Sk::General && v.shape->kind == Sk::General ? item : widest(item, v.shape);
    if (!each || (has_general(*each) && each != item)) return unsupported(app.id);
    v = fit(std::move(v), each);
    const ShapeRef result = map_shape(capacity, shape->list, each);
    map = fit(std::move(map), result);
    const bool must_hold = op == "set";
    const std::size_t bytes = result->words * sizeof(Word);
    return computed(make_code(result, app.id,
                              [map = Source(std::move(map)), key = std::move(slot_of_key), v = std::move(v), presence,
                               iw = each->words, bytes, must_hold, site = app.id](Ctx& c, Word* out) {
                                  const Word* m = map.get(c);
                                  if (m == nullptr) return false;
                                  const std::uint64_t slot = key(c);
                                  if (slot == kKeyLeft) return false;
                                  const Word* w = v.get(c);
                                  if (w == nullptr) return false;
                                  if (slot == kNoSlot) return no_slot(c, must_hold, site);
                                  const auto j = static_cast<std::uint32_t>(slot);
                                  if (must_hold && !present(m, j)) return leave(c, LeaveWhy::Error, site);
                                  std::memcpy(out, m, bytes);
                                  out[j / 64] |= Word{1} << (j % 64);
                                  copy_words(out + presence + j * iw, w, iw);
                                  return true;
                              }));
}

std::optional<Operand> Compiler::key_presence(const TavixApp& app) {
    const bool set_first = app.opcode == "contains";
    if ((!set_first && app.opcode != "in") || app.args.size() != 2) return std::nullopt;
    const TavixEx& of = app.args[set_first ? 0 : 1];
    const TavixEx& key = app.args[set_first ? 1 : 0];
    const auto* keys = of.as<TavixApp>();
    if (keys == nullptr || keys->opcode != "keys" || keys->args.size() != 1) return std::nullopt;
    Operand map = value(keys->args[0]);
    if (map.shape->kind != Sk::Map || !map.shape->list) return std::nullopt;
    const ShapeRef shape = map.shape;
    // A key the list does not hold is in no map of this layout (putting it is a misfit): not
    // among the keys. The operands go in their written order, as the general operator takes them.
    const auto test = [set_first](Ctx& c, const Source& m, const auto& slot) {
        const Word* w = nullptr;
        if (set_first && (w = m.get(c)) == nullptr) return Got{};
        const std::uint64_t j = slot(c);
        if (j == kKeyLeft) return Got{};
        if (!set_first && (w = m.get(c)) == nullptr) return Got{};
        return Got{j != kNoSlot && present(w, static_cast<std::uint32_t>(j)), true};
    };
    if (std::optional<PartsKeySlot> parts = parts_key(*this, *shape, key))
        return computed(
            make_scalar(bool_shape(), app.id, [map = Source(std::move(map)), slot = std::move(*parts), test](Ctx& c) {
                return test(c, map, slot);
            }));
    std::optional<KeySlot<>> found = key_slot(*this, shape->list, shape->capacity, key);
    if (!found) return std::nullopt;
    KeySlot<>& slot_of_key = *found;
    return computed(with_left_word(std::move(slot_of_key.key.operand), [&](auto kr) {
        return make_scalar(bool_shape(), app.id,
                           [map = Source(std::move(map)), slot = slot_of_key.with(std::move(kr)), test](Ctx& c) {
                               return test(c, map, slot);
                           });
    }));
}

std::optional<Operand> Compiler::map_slot(const Shape& map, const TavixEx& key, bool set, IrId site, NearSlots* near) {
    if (map.kind != Sk::Map || !map.list) return std::nullopt;
    if (std::optional<PartsKeySlot> parts = parts_key(*this, map, key))
        return computed(make_scalar(int_shape(), site, [key = std::move(*parts), set, site](Ctx& c) {
            const std::uint64_t j = key(c);
            if (j >= kNoSlot) [[unlikely]]
                return Got{0, j == kNoSlot && no_slot(c, set, site)};
            return Got{j, true};
        }));
    std::optional<KeySlot<>> found = key_slot(*this, map.list, map.capacity, key);
    if (!found) return std::nullopt;
    KeySlot<>& slot_of_key = *found;
    if (near != nullptr) {
        const Operand& k = slot_of_key.key.operand;
        const bool state = k.from == Operand::From::Current && k.presence == UINT32_MAX;
        if (k.scalar == nullptr && k.shape->words == 1 && k.presence == UINT32_MAX &&
            (state || k.from == Operand::From::Local)) {
            static_assert(NearSlots::kMost == KeySlot<>::kInline);
            near->state = state;
            near->offset = k.offset;
            if (slot_of_key.integer && slot_of_key.near_size > 0) {
                near->on = true;
                near->low = slot_of_key.low;
                near->size = slot_of_key.near_size;
                near->near = slot_of_key.near;
            } else if (!slot_of_key.integer) {
                // Element ids the list held when compiled, spanning at most `kMost`: a key's id
                // and its position in the list never change (a later one is found by the code).
                const ElementList& list = *map.list;
                const std::size_t held = std::min<std::size_t>(list.ids.size(), map.capacity);
                if (held > 0) {
                    const auto [lo, hi] = std::minmax_element(list.ids.begin(), list.ids.begin() + held);
                    if (*hi - *lo < NearSlots::kMost) {
                        near->on = true;
                        near->low = *lo;
                        near->size = *hi - *lo + 1;
                        near->near = {};
                        for (std::uint32_t pos = 0; pos < held; ++pos) near->near[list.ids[pos] - *lo] = pos + 1;
                    }
                }
            }
        }
    }
    return computed(with_left_word(std::move(slot_of_key.key.operand), [&](auto kr) {
        auto key = slot_of_key.with(std::move(kr));
        // A key that is a part of a bound element: the slots this code keeps by the whole's id
        // told to the store, which reads them in line (the code still finds a slot first).
        if (near != nullptr && !near->on && key.whole != Code::kNoFrameWord) {
            near->whole = key.whole;
            near->by_whole = key.by_whole;
        }
        return make_scalar(int_shape(), site, [key = std::move(key), set, site](Ctx& c) {
            const std::uint64_t j = key(c);
            if (j >= kNoSlot) [[unlikely]]
                return Got{0, j == kNoSlot && no_slot(c, set, site)};
            return Got{j, true};
        });
    }));
}

} // namespace tavix::engine::slots::detail
