// Lists as a length word and item slots: reads check the index against the length (the
// general operator names an index out of range), results that grow take a larger capacity
// (`append` one more, `concat` the sum), and an assignment checks the length against the
// variable's node (a longer list leaves as a misfit, and the layout widens).
#include "engine/slots/compiler.hpp"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace tavix::engine::slots::detail {

ShapeRef list_shape(std::uint32_t capacity, ShapeRef item) {
    auto s = std::make_shared<Shape>();
    s->kind = Sk::List;
    s->capacity = capacity;
    s->words = 1 + capacity * item->words;
    s->offsets.push_back(1);
    s->children.push_back(std::move(item));
    return s;
}

namespace {

// `slice(l, from, to)`: the items from `from` up to `to` (excluded) where the list is, checked as
// the general operator checks them (`from <= to <= length`, an error otherwise).
struct SliceCode final : Code {
    Source list;
    Operand from, to;
    std::uint32_t iw, words;
    SliceCode(Source l, Operand f, Operand t, std::uint32_t item_words, std::uint32_t all)
        : list(std::move(l)), from(std::move(f)), to(std::move(t)), iw(item_words), words(all) {}
    // The first item taken and their number; null where it left.
    [[gnu::always_inline]] const Word* items(Ctx& c, Word& count) const {
        const Word* l = list.get(c);
        if (l == nullptr) return nullptr;
        Word s, e;
        if (!from.word(c, s) || !to.word(c, e)) return nullptr;
        const auto si = static_cast<std::int64_t>(s), ei = static_cast<std::int64_t>(e);
        if (si < 0 || si > ei || e > l[0]) {
            leave(c, LeaveWhy::Error, site);
            return nullptr;
        }
        count = e - s;
        return l + 1 + s * iw;
    }
    bool eval(Ctx& c, Word* out) const override {
        Word count = 0;
        const Word* w = items(c, count);
        if (w == nullptr) return false;
        out[0] = count;
        copy_words(out + 1, w, count * iw);
        const std::size_t used = 1 + count * iw;
        std::memset(out + used, 0, (words - used) * sizeof(Word));
        return true;
    }
};

// A list a reader takes items of: a slice's items read where its list is (not copied into a
// temporary first), any other list's where its words are.
struct ListPart {
    Source whole;
    const SliceCode* slice = nullptr; // `whole`'s code, where it is a slice
    explicit ListPart(Operand o) : whole(std::move(o)) {
        if (whole.operand.from == Operand::From::Computed)
            slice = dynamic_cast<const SliceCode*>(whole.operand.code.get());
    }
    [[gnu::always_inline]] const Word* items(Ctx& c, Word& count) const {
        if (slice != nullptr) return slice->items(c, count);
        const Word* l = whole.get(c);
        if (l == nullptr) return nullptr;
        count = l[0];
        return l + 1;
    }
};

// `nth(l, i)`: the words of item i where the list is.
template <typename L, typename I> struct NthItem {
    L list;
    I index;
    std::uint32_t iw;
    IrId site;
    [[gnu::always_inline]] const Word* operator()(Ctx& c) const {
        const Word* l = list.get(c);
        if (l == nullptr) return nullptr;
        Word i;
        if (!index.word(c, i)) return nullptr;
        // A negative index is a large word: out of range as well.
        if (i >= l[0]) {
            leave(c, LeaveWhy::Precondition, site);
            return nullptr;
        }
        return l + 1 + i * iw;
    }
    // A list in the state by an index in the frame.
    std::optional<SlotTest> slot_test() const {
        if constexpr (std::is_same_v<L, StateWords> && std::is_same_v<I, FrameWord>) {
            SlotTest t;
            t.key = index.offset;
            t.map = list.offset;
            t.iw = iw;
            t.list = true;
            return t;
        }
        return std::nullopt;
    }
};

} // namespace

std::optional<Operand> Compiler::list_app(const TavixApp& app) {
    const std::string_view op = app.opcode.view();
    const std::size_t n = app.args.size();
    if (op == "List") {
        std::vector<Operand> items;
        for (const TavixEx& a : app.args) items.push_back(value(a));
        ShapeRef item = items.empty() ? int_shape() : items[0].shape;
        for (const Operand& i : items) {
            item = widest(item, i.shape);
            if (!item || has_general(*item)) return unsupported(app.id);
        }
        for (Operand& i : items) i = fit(std::move(i), item);
        ShapeRef shape = list_shape(static_cast<std::uint32_t>(items.size()), item);
        const std::uint32_t iw = item->words;
        return computed(make_words(shape, app.id, [items = std::move(items), iw](Ctx& c, Word* out) {
            out[0] = items.size();
            for (std::size_t i = 0; i < items.size(); ++i) {
                const Word* w = items[i].get(c);
                if (w == nullptr) return false;
                copy_words(out + 1 + i * iw, w, iw);
            }
            return true;
        }));
    }
    static constexpr std::string_view kOps[] = {"length",    "nth",    "head",  "tail",   "append",
                                                "replaceAt", "concat", "slice", "indices"};
    if (std::find(std::begin(kOps), std::end(kOps), op) == std::end(kOps) || n == 0) return std::nullopt;
    Operand list = value(app.args[0]);
    if (list.shape->kind != Sk::List) return unsupported(app.id);
    const ShapeRef shape = list.shape;
    const ShapeRef item = shape->children[0];
    const std::uint32_t iw = item->words;
    const std::uint32_t capacity = shape->capacity;
    const IrId site = app.id;
    if (op == "indices" && n == 1 && list.from == Operand::From::Current && list.presence == UINT32_MAX) {
        // A list held in the state: its length read where it lies, and told to a binding over
        // the range, which reads it there.
        struct Indices final : Code {
            std::uint32_t length = 0;
            bool eval(Ctx& c, Word* out) const override {
                out[0] = 0;
                out[1] = c.cur[length] - 1;
                return true;
            }
            std::uint32_t range_below_state_word() const override { return length; }
        };
        auto code = std::make_shared<Indices>();
        code->shape = range_shape();
        code->site = site;
        code->length = list.offset;
        return computed(std::move(code));
    }
    if (op == "indices" && n == 1)
        // The range 0..length-1, empty for an empty list, as the general operator's interval.
        return computed(make_words(range_shape(), site, [list = Source(std::move(list))](Ctx& c, Word* out) {
            const Word* l = list.get(c);
            if (l == nullptr) return false;
            out[0] = 0;
            out[1] = l[0] - 1;
            return true;
        }));
    if (op == "length" && n == 1) {
        // A list held in place: its length is its first word, read there as an integer.
        if ((list.from == Operand::From::Current && list.presence == UINT32_MAX) || list.from == Operand::From::Local) {
            Operand length = std::move(list);
            length.shape = int_shape();
            length.site = site;
            return length;
        }
        if (list.from == Operand::From::Literal) return literal(int_shape(), {(*list.literal)[0]}, site);
    }
    if (op == "length" && n == 1) {
        // Of a list another node views (a map's slot, `length(m[k])`): the view's first word, as
        // one node of the view's lambda.
        if (list.from == Operand::From::Computed && list.code->views)
            if (std::shared_ptr<const Code> l = list.code->narrowed(int_shape(), 0, site))
                return computed(std::move(l));
        return computed(make_scalar(int_shape(), site, [list = Source(std::move(list))](Ctx& c) {
            const Word* l = list.get(c);
            if (l == nullptr) return Got{};
            return Got{l[0], true};
        }));
    }
    if ((op == "head" || op == "tail") && n == 1) {
        if (op == "head") {
            // Of a list another node views (a map's slot, `head(m[k])`): that node's lambda and the
            // item's read as one node, with no call between them.
            if (list.from == Operand::From::Computed && list.code->views)
                if (std::shared_ptr<const Code> h = list.code->headed(item, site)) return computed(std::move(h));
            // The first item where the list is (in line in each of the view's readers: its node's
            // `view`, `word` and `eval`).
            return computed(make_view(
                item, site,
                [ list = Source(std::move(list)), site ](Ctx & c) __attribute__((always_inline))->const Word* {
                    const Word* l = list.get(c);
                    if (l == nullptr) return nullptr;
                    if (l[0] == 0) [[unlikely]] {
                        leave(c, LeaveWhy::Error, site);
                        return nullptr;
                    }
                    return l + 1;
                }));
        }
        return computed(
            make_words(shape, site, [list = Source(std::move(list)), iw, capacity, site](Ctx& c, Word* out) {
                const Word* l = list.get(c);
                if (l == nullptr) return false;
                if (l[0] == 0) return leave(c, LeaveWhy::Error, site);
                out[0] = l[0] - 1;
                copy_words(out + 1, l + 1 + iw, (capacity - 1) * iw);
                std::memset(out + 1 + (capacity - 1) * iw, 0, iw * sizeof(Word));
                return true;
            }));
    }
    if (op == "nth" && n == 2) {
        std::optional<Operand> index = as_int(value(app.args[1]));
        if (!index) return unsupported(app.id);
        return computed(with_readers(std::move(list), std::move(*index), [&](auto lr, auto ir) {
            using Nth = NthItem<decltype(lr), decltype(ir)>;
            return make_view(item, site, Nth{std::move(lr), std::move(ir), iw, site});
        }));
    }
    if (op == "append" && n == 2) {
        Operand e = value(app.args[1]);
        // Items of several kinds: the new one as the word of its value.
        if (capacity > 0 && item->kind == Sk::General)
            if (std::optional<Operand> g = general_word(e)) e = std::move(*g);
        ShapeRef each = capacity == 0                                               ? e.shape
                        : item->kind == Sk::General && e.shape->kind == Sk::General ? item
                                                                                    : widest(item, e.shape);
        if (!each || (has_general(*each) && each != item)) return unsupported(app.id);
        e = fit(std::move(e), each);
        if (!same_words(*each, *item) && capacity > 0) {
            list = fit(std::move(list), list_shape(capacity, each));
        }
        ShapeRef grown = list_shape(capacity + 1, each);
        const std::uint32_t words = list.shape->words;
        const std::uint32_t ew = e.shape->words;
        return computed(make_code(
            grown, site, [list = Source(std::move(list)), e = std::move(e), iw = ew, words](Ctx& c, Word* out) {
                const Word* l = list.get(c);
                if (l == nullptr) return false;
                const Word length = l[0];
                copy_words(out, l, words);
                std::memset(out + words, 0, iw * sizeof(Word));
                const Word* w = e.get(c);
                if (w == nullptr) return false;
                copy_words(out + 1 + length * iw, w, iw);
                out[0] = length + 1;
                return true;
            }));
    }
    if (op == "replaceAt" && n == 3) {
        std::optional<Operand> index = as_int(value(app.args[1]));
        Operand e = value(app.args[2]);
        if (item->kind == Sk::General)
            if (std::optional<Operand> g = general_word(e)) e = std::move(*g);
        ShapeRef each = item->kind == Sk::General && e.shape->kind == Sk::General ? item : widest(item, e.shape);
        if (!index || !each || (has_general(*each) && each != item)) return unsupported(app.id);
        e = fit(std::move(e), each);
        const ShapeRef result = list_shape(capacity, each);
        list = fit(std::move(list), result);
        const std::uint32_t ew = each->words;
        const std::size_t bytes = result->words * sizeof(Word);
        return computed(make_code(result, site,
                                  [list = Source(std::move(list)), index = std::move(*index), e = std::move(e), iw = ew,
                                   bytes, site](Ctx& c, Word* out) {
                                      const Word* l = list.get(c);
                                      if (l == nullptr) return false;
                                      Word i;
                                      if (!index.word(c, i)) return false;
                                      const Word* w = e.get(c);
                                      if (w == nullptr) return false;
                                      if (i >= l[0]) return leave(c, LeaveWhy::Error, site);
                                      std::memcpy(out, l, bytes);
                                      copy_words(out + 1 + i * iw, w, iw);
                                      return true;
                                  }));
    }
    if (op == "concat" && n == 2) {
        Operand other = value(app.args[1]);
        if (other.shape->kind != Sk::List) return unsupported(app.id);
        const ShapeRef oitem = other.shape->children[0];
        const bool a_empty = capacity == 0, b_empty = other.shape->capacity == 0;
        if (!a_empty && !b_empty && !same_words(*oitem, *item)) return unsupported(app.id);
        // Items of the same words whose sets may be of other element lists: of neither's.
        ShapeRef joined_item = a_empty ? oitem : b_empty ? item : widest(item, oitem);
        if (!joined_item || has_general(*joined_item)) return unsupported(app.id);
        ShapeRef joined = list_shape(capacity + other.shape->capacity, joined_item);
        const std::uint32_t jw = joined_item->words;
        const std::uint32_t words = joined->words;
        return computed(
            make_code(joined, site,
                      [a = ListPart(std::move(list)), b = ListPart(std::move(other)), jw, words](Ctx& c, Word* out) {
                          // Each part's items copied before the next part is evaluated.
                          Word na = 0, nb = 0;
                          const Word* x = a.items(c, na);
                          if (x == nullptr) return false;
                          copy_words(out + 1, x, na * jw);
                          const Word* y = b.items(c, nb);
                          if (y == nullptr) return false;
                          copy_words(out + 1 + na * jw, y, nb * jw);
                          out[0] = na + nb;
                          const std::size_t used = 1 + (na + nb) * jw;
                          std::memset(out + used, 0, (words - used) * sizeof(Word));
                          return true;
                      }));
    }
    if (op == "slice" && n == 3) {
        std::optional<Operand> from = as_int(value(app.args[1]));
        std::optional<Operand> to = as_int(value(app.args[2]));
        if (!from || !to) return unsupported(app.id);
        auto code =
            std::make_shared<SliceCode>(Source(std::move(list)), std::move(*from), std::move(*to), iw, shape->words);
        code->shape = shape;
        code->site = site;
        return computed(std::move(code));
    }
    return unsupported(app.id);
}

} // namespace tavix::engine::slots::detail
