// Maps over a node's key list: key j's value in slot j after the presence words, a key found by
// its element id's position in the list. `get` of an absent key and `set` of one leave (the
// general operator names the error); `put` of a key the list does not hold leaves as a misfit
// (the layout widens); `keys` is the mask of the present keys' ids, in the list's order.
#include "engine/slots/compiler.hpp"

#include <bit>
#include <cstring>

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

// The slot of a key in a map of `capacity` slots over `list`: an integer key's found once and
// kept (a key's position in the list and its id never change), any other's by its element id.
template <typename Key = AnyWord> struct KeySlot {
    Key key; // an integer, or an element id
    bool integer = false;
    ElementListRef list;
    std::uint32_t capacity = 0;
    std::shared_ptr<std::vector<std::uint32_t>> by_integer = std::make_shared<std::vector<std::uint32_t>>();

    // False where it left; else `found` tells whether the key has a slot, `j`.
    [[gnu::always_inline]] bool operator()(Ctx& c, bool& found, std::uint32_t& j) const {
        Word w;
        if (!key.word(c, w)) return false;
        if (!integer) {
            found = slot_of(*list, capacity, w, j);
            return true;
        }
        const std::vector<std::uint32_t>& kept = *by_integer;
        if (w < kept.size() && kept[w] != 0) [[likely]] {
            j = kept[w] - 1;
            found = true;
            return true;
        }
        return find_integer(c, w, found, j);
    }

private:
    [[gnu::noinline]] bool find_integer(Ctx& c, Word w, bool& found, std::uint32_t& j) const {
        const std::optional<std::uint32_t> id =
            c.layout->elements().find(runtime::Value::integer(static_cast<std::int64_t>(w)));
        found = id && slot_of(*list, capacity, *id, j);
        constexpr Word kSmall = 4096;
        if (found && w < kSmall) {
            std::vector<std::uint32_t>& kept = *by_integer;
            if (kept.size() <= w) kept.resize(w + 1, 0);
            kept[w] = j + 1;
        }
        return true;
    }
};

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
    KeySlot<> slot_of_key;
    slot_of_key.list = shape->list;
    slot_of_key.capacity = capacity;
    {
        Operand k = value(app.args[1]);
        if (k.shape->kind == Sk::Int) {
            slot_of_key.key.operand = std::move(k);
            slot_of_key.integer = true;
        } else {
            std::optional<Operand> key = element_of(std::move(k), false);
            if (!key) return unsupported(app.id);
            slot_of_key.key.operand = std::move(*key);
        }
    }
    if (op == "get") {
        Operand k = std::move(slot_of_key.key.operand);
        return computed(with_readers(std::move(map), std::move(k), [&](auto mr, auto kr) {
            KeySlot<decltype(kr)> key{std::move(kr), slot_of_key.integer, slot_of_key.list, slot_of_key.capacity,
                                      slot_of_key.by_integer};
            return make_view(
                item, app.id,
                [map = std::move(mr), key = std::move(key), presence, iw, site = app.id](Ctx& c) -> const Word* {
                    const Word* m = map.get(c);
                    if (m == nullptr) return nullptr;
                    bool found = false;
                    std::uint32_t j = 0;
                    if (!key(c, found, j)) return nullptr;
                    // An absent key: the general operator names it.
                    if (!found || !present(m, j)) {
                        leave(c, LeaveWhy::Precondition, site);
                        return nullptr;
                    }
                    return m + presence + j * iw;
                });
        }));
    }
    Operand v = value(app.args[2]);
    // Values of several kinds: the new one as the word of its value.
    if (item->kind == Sk::General)
        if (std::optional<Operand> g = general_word(std::move(v))) v = std::move(*g);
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
                                  bool found = false;
                                  std::uint32_t j = 0;
                                  if (!key(c, found, j)) return false;
                                  const Word* w = v.get(c);
                                  if (w == nullptr) return false;
                                  if (!found) {
                                      if (must_hold) return leave(c, LeaveWhy::Error, site);
                                      c.frame->leave = Leave{LeaveWhy::Misfit, site, std::nullopt};
                                      return false;
                                  }
                                  if (must_hold && !present(m, j)) return leave(c, LeaveWhy::Error, site);
                                  std::memcpy(out, m, bytes);
                                  out[j / 64] |= Word{1} << (j % 64);
                                  copy_words(out + presence + j * iw, w, iw);
                                  return true;
                              }));
}

std::optional<Operand> Compiler::map_slot(const Shape& map, const TavixEx& key, bool set, IrId site) {
    if (map.kind != Sk::Map || !map.list) return std::nullopt;
    KeySlot<> slot_of_key;
    slot_of_key.list = map.list;
    slot_of_key.capacity = map.capacity;
    Operand k = value(key);
    if (k.shape->kind == Sk::Int) {
        slot_of_key.key.operand = std::move(k);
        slot_of_key.integer = true;
    } else {
        std::optional<Operand> id = element_of(std::move(k), false);
        if (!id) return std::nullopt;
        slot_of_key.key.operand = std::move(*id);
    }
    return computed(make_code(int_shape(), site, [key = std::move(slot_of_key), set, site](Ctx& c, Word* out) {
        bool found = false;
        std::uint32_t j = 0;
        if (!key(c, found, j)) return false;
        if (!found) {
            if (set) return leave(c, LeaveWhy::Error, site);
            c.frame->leave = Leave{LeaveWhy::Misfit, site, std::nullopt};
            return false;
        }
        *out = j;
        return true;
    }));
}

} // namespace tavix::engine::slots::detail
