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
            [map = std::move(map), presence, words, site = app.id, list = shape->list](Ctx& c, Word* out) {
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
    std::optional<Operand> key = element_of(value(app.args[1]), false);
    if (!key) return unsupported(app.id);
    if (op == "get")
        return computed(make_code(item, app.id,
                                  [map = std::move(map), key = std::move(*key), capacity, presence, iw,
                                   list = shape->list, site = app.id](Ctx& c, Word* out) {
                                      const Word* m = map.get(c);
                                      if (m == nullptr) return false;
                                      Word id;
                                      if (!key.word(c, id)) return false;
                                      std::uint32_t j;
                                      // An absent key: the general operator names it.
                                      if (!slot_of(*list, capacity, id, j) || !present(m, j))
                                          return leave(c, LeaveWhy::Precondition, site);
                                      std::memcpy(out, m + presence + j * iw, iw * sizeof(Word));
                                      return true;
                                  }));
    Operand v = value(app.args[2]);
    const ShapeRef each = widest(item, v.shape);
    if (!each || has_general(*each)) return unsupported(app.id);
    v = fit(std::move(v), each);
    const ShapeRef result = map_shape(capacity, shape->list, each);
    map = fit(std::move(map), result);
    const bool must_hold = op == "set";
    const std::size_t bytes = result->words * sizeof(Word);
    return computed(
        make_code(result, app.id,
                  [map = std::move(map), key = std::move(*key), v = std::move(v), capacity, presence, iw = each->words,
                   bytes, must_hold, list = shape->list, site = app.id](Ctx& c, Word* out) {
                      const Word* m = map.get(c);
                      if (m == nullptr) return false;
                      Word id;
                      if (!key.word(c, id)) return false;
                      const Word* w = v.get(c);
                      if (w == nullptr) return false;
                      std::uint32_t j;
                      if (!slot_of(*list, capacity, id, j)) {
                          if (must_hold) return leave(c, LeaveWhy::Error, site);
                          c.frame->leave = Leave{LeaveWhy::Misfit, site, std::nullopt};
                          return false;
                      }
                      if (must_hold && !present(m, j)) return leave(c, LeaveWhy::Error, site);
                      std::memcpy(out, m, bytes);
                      out[j / 64] |= Word{1} << (j % 64);
                      std::memcpy(out + presence + j * iw, w, iw * sizeof(Word));
                      return true;
                  }));
}

} // namespace tavix::engine::slots::detail
