// Expressions on words: integer arithmetic with the general operators' checks (an overflow, a
// zero divisor, `0^0` and a negative exponent leave, so the general operator names the error),
// the orders, equality of words, the connectives and `ite`.
#include "engine/slots/compiler.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace tavix::engine::slots::detail {

namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

std::int64_t as_i(Word w) {
    return static_cast<std::int64_t>(w);
}
Word of_i(std::int64_t v) {
    return static_cast<Word>(v);
}

// `ite` of values of two words or more: the branch's words, each branch read by its reader.
// Evaluated, it copies them; `view` answers where the branch has them (a state variable's words,
// a constant held in the node, a computed branch's frame words), valid as the branch's are.
template <typename Y, typename N> struct IteWords final : Code {
    Operand cond;
    Y yes;
    N no;
    std::uint32_t words;
    IteWords(Operand c, Y y, N n, std::uint32_t w)
        : cond(std::move(c)), yes(std::move(y)), no(std::move(n)), words(w) {}
    [[gnu::always_inline]] const Word* branch(Ctx& x) const {
        Word w;
        if (!cond.word(x, w)) return nullptr;
        return w != 0 ? yes.get(x) : no.get(x);
    }
    bool eval(Ctx& x, Word* out) const override {
        const Word* v = branch(x);
        if (v == nullptr) return false;
        copy_words(out, v, words);
        return true;
    }
    const Word* view(Ctx& x) const override { return branch(x); }
};

// The answers of the integer operators; false where the general operator errs.
bool add(std::int64_t a, std::int64_t b, std::int64_t& r) {
    return !__builtin_add_overflow(a, b, &r);
}
bool sub(std::int64_t a, std::int64_t b, std::int64_t& r) {
    return !__builtin_sub_overflow(a, b, &r);
}
bool mul(std::int64_t a, std::int64_t b, std::int64_t& r) {
    return !__builtin_mul_overflow(a, b, &r);
}
bool div(std::int64_t a, std::int64_t b, std::int64_t& r) {
    if (b == 0 || (a == kMin && b == -1)) return false;
    r = a / b;
    return true;
}
bool mod(std::int64_t a, std::int64_t b, std::int64_t& r) {
    if (b == 0 || (a == kMin && b == -1)) return false;
    r = a % b;
    return true;
}
bool pow(std::int64_t base, std::int64_t exponent, std::int64_t& r) {
    if (exponent < 0 || (base == 0 && exponent == 0)) return false;
    std::int64_t acc = 1;
    if (exponent == 0) {
        r = 1;
        return true;
    }
    for (;;) {
        if ((exponent & 1) != 0 && __builtin_mul_overflow(acc, base, &acc)) return false;
        exponent >>= 1;
        if (exponent == 0) break;
        if (__builtin_mul_overflow(base, base, &base)) return false;
    }
    r = acc;
    return true;
}

using IntOp = bool (*)(std::int64_t, std::int64_t, std::int64_t&);

// Both operands read by the readers that fit where they are (code.hpp), chosen once.
template <typename Make> std::shared_ptr<const Code> with_words(Operand a, Operand b, Make&& make) {
    return with_left_word(std::move(a), [&](auto ra) {
        return with_right_word(std::move(b), [&](auto rb) { return make(std::move(ra), std::move(rb)); });
    });
}

template <IntOp F> Operand int_op(Compiler& c, const TavixApp& app, Operand a, Operand b, LeaveWhy why) {
    return c.computed(with_words(std::move(a), std::move(b), [&](auto ra, auto rb) {
        return make_scalar(int_shape(), app.id, [a = std::move(ra), b = std::move(rb), why, site = app.id](Ctx& x) {
            Word l, r;
            if (!a.word(x, l) || !b.word(x, r)) return Got{};
            std::int64_t v;
            if (!F(as_i(l), as_i(r), v)) [[unlikely]]
                return Got{0, leave(x, why, site)};
            return Got{of_i(v), true};
        });
    }));
}

enum class Order : std::uint8_t { Lt, Lte, Gt, Gte };

template <Order O> Operand order(Compiler& c, const TavixApp& app, Operand a, Operand b) {
    return c.computed(with_words(std::move(a), std::move(b), [&](auto ra, auto rb) {
        return make_scalar(bool_shape(), app.id, [a = std::move(ra), b = std::move(rb)](Ctx& x) {
            Word l, r;
            if (!a.word(x, l) || !b.word(x, r)) return Got{};
            const std::int64_t u = as_i(l), v = as_i(r);
            if constexpr (O == Order::Lt) return Got{u < v, true};
            if constexpr (O == Order::Lte) return Got{u <= v, true};
            if constexpr (O == Order::Gt) return Got{u > v, true};
            if constexpr (O == Order::Gte) return Got{u >= v, true};
        });
    }));
}

bool scalar_kind(Sk k) {
    return k == Sk::Int || k == Sk::Bool || k == Sk::Text;
}

} // namespace

// The words of a shape that are element ids, from `base`: two values of the shape are equal
// where their other words are and each pair of these names equal values (an id's bytes tell a
// range from the set of its integers, `==` does not).
void element_words(const Shape& s, std::uint32_t base, std::vector<std::uint32_t>& out) {
    switch (s.kind) {
    case Sk::Element:
        out.push_back(base);
        return;
    case Sk::Record:
    case Sk::Tuple:
    case Sk::Variant:
        for (std::size_t i = 0; i < s.children.size(); ++i) element_words(*s.children[i], base + s.offsets[i], out);
        return;
    case Sk::Map:
    case Sk::List: {
        const Shape& item = *s.children[0];
        std::vector<std::uint32_t> one;
        element_words(item, 0, one);
        if (one.empty()) return;
        for (std::uint32_t j = 0; j < s.capacity; ++j)
            for (const std::uint32_t w : one) out.push_back(base + s.offsets[0] + j * item.words + w);
        return;
    }
    default:
        return;
    }
}

namespace {

// `n` words compared, those at `at` (ascending) as elements by value: false at the first other
// word that differs; none where an element compared by value has no id (the general operator
// then compares).
std::optional<bool> same_by_elements(const ElementTable& table, const Word* l, const Word* r, std::size_t n,
                                     const std::vector<std::uint32_t>& at) {
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (l[i] == r[i]) continue;
        while (k < at.size() && at[k] < i) ++k;
        if (k == at.size() || at[k] != i) return false;
        const std::optional<bool> e = table.equal(l[i], r[i]);
        if (!e || !*e) return e;
    }
    return true;
}

// A one-word part of a bound element compared with a literal (`m[1] == "req"`): a function of the
// element's id alone, so its answer is kept per id (an id never changes its value; the part's
// node finds it the first time, and leaves where the general operator errs) and the node is told
// to the readers keyed by the element. None for other operands.
// `elements`: both are element ids, whose values the table compares (ids that differ may name
// equal values); else words.
std::optional<Operand> part_compared(Compiler& c, IrId site, const Operand& part, const Operand& literal, bool equal,
                                     bool elements) {
    if (part.from != Operand::From::Computed || part.code == nullptr || literal.from != Operand::From::Literal ||
        !literal.literal || literal.literal->size() != 1)
        return std::nullopt;
    const std::uint32_t whole = part.code->part_of_frame_word();
    if (whole == Code::kNoFrameWord) return std::nullopt;
    struct Compared final : Code {
        Operand part;
        Word literal;
        bool equal;
        bool elements;
        std::uint32_t at;
        // Per element id: 0 not known yet, else the answer plus 1.
        mutable std::vector<std::uint8_t> kept;
        Compared(Operand p, Word l, bool e, bool by_value, std::uint32_t a)
            : part(std::move(p)), literal(l), equal(e), elements(by_value), at(a) {}
        [[gnu::noinline]] Got first(Ctx& x, Word id) const {
            Word w;
            if (!part.word(x, w)) return Got{};
            bool same = w == literal;
            if (elements) {
                // The literal's id was given when compiled: a part with no id is another value.
                const std::optional<bool> e = x.layout->elements().equal(w, literal);
                if (!e) {
                    leave(x, LeaveWhy::Unsupported, site);
                    return Got{};
                }
                same = *e;
            }
            const bool holds = same == equal;
            constexpr Word kWholes = Word{1} << 20;
            if (id < kWholes) {
                if (kept.size() <= id) kept.resize(id + 1, 0);
                kept[id] = static_cast<std::uint8_t>(holds ? 2 : 1);
            }
            return Got{holds, true};
        }
        Got word(Ctx& x) const override {
            const Word id = x.loc[at];
            if (id < kept.size() && kept[id] != 0) [[likely]]
                return Got{Word{kept[id] - 1u}, true};
            return first(x, id);
        }
        bool eval(Ctx& x, Word* out) const override {
            const Got g = word(x);
            *out = g.w;
            return g.ok;
        }
        std::uint32_t part_of_frame_word() const override { return at; }
        KeptByElement by{at, &kept};
        const KeptByElement* kept_by_element() const override { return &by; }
    };
    auto code = new_code<Compared>(part, (*literal.literal)[0], equal, elements, whole);
    code->shape = bool_shape();
    code->site = site;
    return c.computed(std::move(code));
}

// `eq` and `neq`: words compared where both shapes' words mean the same; scalars of different
// kinds are never equal. Nothing for the other pairs.
std::optional<Operand> equality(Compiler& c, const TavixApp& app, Operand a, Operand b, bool equal) {
    const Shape& sa = *a.shape;
    const Shape& sb = *b.shape;
    if (scalar_kind(sa.kind) && scalar_kind(sb.kind) && sa.kind != sb.kind)
        return c.computed(
            make_code(bool_shape(), app.id, [a = std::move(a), b = std::move(b), equal](Ctx& x, Word* out) {
                if (a.get(x) == nullptr || b.get(x) == nullptr) return false;
                *out = !equal;
                return true;
            }));
    if ((sa.kind == Sk::Set || sa.kind == Sk::Element) && (sb.kind == Sk::Set || sb.kind == Sk::Element) &&
        sa.kind != sb.kind)
        return set_equality(c, app, std::move(a), std::move(b), equal);
    if (sa.kind == Sk::Set && sb.kind == Sk::Set) return set_equality(c, app, std::move(a), std::move(b), equal);
    if (sa.kind == Sk::List && sb.kind == Sk::List && !has_general(sa) &&
        (sa.capacity == 0 || sb.capacity == 0 || same_words(*sa.children[0], *sb.children[0]))) {
        // Lists of any capacities: the lengths, then the items.
        const Shape& item = sa.capacity == 0 ? *sb.children[0] : *sa.children[0];
        const std::uint32_t iw = item.words;
        std::vector<std::uint32_t> at;
        element_words(item, 0, at);
        const std::uint32_t most = std::max(sa.capacity, sb.capacity);
        std::vector<std::uint32_t> items;
        for (std::uint32_t j = 0; j < most && !at.empty(); ++j)
            for (const std::uint32_t w : at) items.push_back(j * iw + w);
        return c.computed(make_code(bool_shape(), app.id,
                                    [a = std::move(a), b = std::move(b), iw, equal, items = std::move(items),
                                     site = app.id](Ctx& x, Word* out) {
                                        const Word* l = a.get(x);
                                        if (l == nullptr) return false;
                                        const Word* r = b.get(x);
                                        if (r == nullptr) return false;
                                        bool same =
                                            l[0] == r[0] && std::memcmp(l + 1, r + 1, l[0] * iw * sizeof(Word)) == 0;
                                        if (!same && l[0] == r[0] && !items.empty()) {
                                            const std::optional<bool> e =
                                                same_by_elements(x.layout->elements(), l + 1, r + 1, l[0] * iw, items);
                                            if (!e) return leave(x, LeaveWhy::Unsupported, site);
                                            same = *e;
                                        }
                                        *out = same == equal;
                                        return true;
                                    }));
    }
    if (!same_words(sa, sb) || has_general(sa) || sa.kind == Sk::Range) return std::nullopt;
    std::vector<std::uint32_t> at;
    element_words(sa, 0, at);
    if (sa.kind == Sk::Element) {
        if (std::optional<Operand> k = part_compared(c, app.id, a, b, equal, true)) return k;
        if (std::optional<Operand> k = part_compared(c, app.id, b, a, equal, true)) return k;
    }
    if (sa.kind == Sk::Element)
        // Ids that differ may name equal values (a range and the set of its integers).
        return c.computed(with_words(std::move(a), std::move(b), [&](auto ra, auto rb) {
            return make_code(bool_shape(), app.id,
                             [a = std::move(ra), b = std::move(rb), equal, site = app.id](Ctx& x, Word* out) {
                                 const ElementTable& table = x.layout->elements();
                                 Word l, r;
                                 if (!a.word(x, l)) return false;
                                 // A value looked up before the other was made has no id where
                                 // making the other gave its value one: that id is the newer.
                                 const std::uint32_t known = table.size();
                                 if (!b.word(x, r)) return false;
                                 if (l == UINT32_MAX && r != UINT32_MAX && r >= known)
                                     return leave(x, LeaveWhy::Unsupported, site);
                                 const std::optional<bool> same = table.equal(l, r);
                                 if (!same) return leave(x, LeaveWhy::Unsupported, site);
                                 *out = *same == equal;
                                 return true;
                             });
        }));
    if (!at.empty()) {
        const std::uint32_t n = sa.words;
        return c.computed(make_code(
            bool_shape(), app.id,
            [a = std::move(a), b = std::move(b), equal, n, at = std::move(at), site = app.id](Ctx& x, Word* out) {
                const Word* l = a.get(x);
                if (l == nullptr) return false;
                const Word* r = b.get(x);
                if (r == nullptr) return false;
                const std::optional<bool> same = same_by_elements(x.layout->elements(), l, r, n, at);
                if (!same) return leave(x, LeaveWhy::Unsupported, site);
                *out = *same == equal;
                return true;
            }));
    }
    if (sa.words == 1) {
        // A word found in place compared with a literal: one node.
        if (a.from == Operand::From::Computed && a.code->views && b.from == Operand::From::Literal)
            if (std::shared_ptr<const Code> n = a.code->equal_to((*b.literal)[0], equal, app.id))
                return c.computed(std::move(n));
        if (b.from == Operand::From::Computed && b.code->views && a.from == Operand::From::Literal)
            if (std::shared_ptr<const Code> n = b.code->equal_to((*a.literal)[0], equal, app.id))
                return c.computed(std::move(n));
        if (std::optional<Operand> k = part_compared(c, app.id, a, b, equal, false)) return k;
        if (std::optional<Operand> k = part_compared(c, app.id, b, a, equal, false)) return k;
        return c.computed(with_words(std::move(a), std::move(b), [&](auto ra, auto rb) {
            return make_scalar(bool_shape(), app.id, [a = std::move(ra), b = std::move(rb), equal](Ctx& x) {
                Word l, r;
                if (!a.word(x, l) || !b.word(x, r)) return Got{};
                return Got{(l == r) == equal, true};
            });
        }));
    }
    const std::size_t bytes = sa.words * sizeof(Word);
    return c.computed(
        make_code(bool_shape(), app.id, [a = std::move(a), b = std::move(b), equal, bytes](Ctx& x, Word* out) {
            const Word* l = a.get(x);
            if (l == nullptr) return false;
            const Word* r = b.get(x);
            if (r == nullptr) return false;
            *out = (std::memcmp(l, r, bytes) == 0) == equal;
            return true;
        }));
}

// `and` and `or` as values: short-circuit, each operand a Boolean.
Operand junction(Compiler& c, const TavixApp& app, bool conjunction) {
    std::vector<Operand> parts;
    for (const TavixEx& arg : app.args) {
        std::optional<Operand> b = c.as_bool(c.value(arg));
        parts.push_back(b ? std::move(*b) : c.unsupported(arg.id(), bool_shape()));
    }
    // A constant first operand (a lead known where the junction is reached): it answers, or the
    // others alone do.
    while (parts.size() >= 2 && parts[0].from == Operand::From::Literal && parts[0].literal) {
        if (((*parts[0].literal)[0] != 0) != conjunction) return c.literal(bool_shape(), {Word{!conjunction}}, app.id);
        parts.erase(parts.begin());
    }
    if (parts.size() == 1) return std::move(parts[0]);
    return junction_of(c, std::move(parts), app.id, conjunction);
}

} // namespace

namespace {

// `not` of a test of a map's slot against a literal: the opposite test, told to loops as such
// (they read its answer from the slot where it is known); nothing for any other operand.
std::optional<Operand> negated_test(Compiler& c, const Operand& a, IrId site) {
    const SlotTest* t = a.from == Operand::From::Computed && a.scalar != nullptr ? a.code->slot_test() : nullptr;
    if (t == nullptr || t->set) return std::nullopt;
    SlotTest opposite = *t;
    opposite.equal = !opposite.equal;
    return c.computed(tested(
        [code = a.code](Ctx& x) {
            const Got g = code->word(x);
            if (!g.ok) return Got{};
            return Got{g.w == 0, true};
        },
        std::move(opposite), site));
}

} // namespace

Operand junction_of(Compiler& c, std::vector<Operand> parts, IrId site, bool conjunction) {
    if (parts.size() == 2)
        // The commonest: two operands, each read by the reader that fits it.
        return c.computed(with_words(std::move(parts[0]), std::move(parts[1]), [&](auto ra, auto rb) {
            return make_scalar(bool_shape(), site, [a = std::move(ra), b = std::move(rb), conjunction](Ctx& x) {
                Word w;
                if (!a.word(x, w)) return Got{};
                if ((w != 0) != conjunction) return Got{!conjunction, true};
                if (!b.word(x, w)) return Got{};
                return Got{w != 0, true};
            });
        }));
    return c.computed(make_scalar(bool_shape(), site, [parts = std::move(parts), conjunction](Ctx& x) {
        for (const Operand& p : parts) {
            Word w;
            if (!p.word(x, w)) return Got{};
            if ((w != 0) != conjunction) return Got{!conjunction, true};
        }
        return Got{conjunction, true};
    }));
}

std::optional<Operand> Compiler::words_app(const TavixApp& app) {
    const std::string_view op = app.opcode.view();
    const std::size_t n = app.args.size();
    if (op == "and" || op == "or") return junction(*this, app, op == "and");

    auto ints = [&](std::size_t count) -> std::optional<std::vector<Operand>> {
        if (n != count) return std::nullopt;
        std::vector<Operand> out;
        for (const TavixEx& arg : app.args) {
            std::optional<Operand> i = as_int(value(arg));
            out.push_back(i ? std::move(*i) : unsupported(arg.id(), int_shape()));
        }
        return out;
    };
    auto binary = [&]() -> std::optional<std::pair<Operand, Operand>> {
        std::optional<std::vector<Operand>> v = ints(2);
        if (!v) return std::nullopt;
        return std::make_pair(std::move((*v)[0]), std::move((*v)[1]));
    };
    if (op == "iadd" || op == "isub" || op == "imul" || op == "idiv" || op == "imod" || op == "ipow") {
        auto ab = binary();
        if (!ab) return unsupported(app.id, int_shape());
        auto& [a, b] = *ab;
        if (op == "iadd") return int_op<add>(*this, app, std::move(a), std::move(b), LeaveWhy::Overflow);
        if (op == "isub") return int_op<sub>(*this, app, std::move(a), std::move(b), LeaveWhy::Overflow);
        if (op == "imul") return int_op<mul>(*this, app, std::move(a), std::move(b), LeaveWhy::Overflow);
        if (op == "idiv") return int_op<div>(*this, app, std::move(a), std::move(b), LeaveWhy::Error);
        if (op == "imod") return int_op<mod>(*this, app, std::move(a), std::move(b), LeaveWhy::Overflow);
        return int_op<pow>(*this, app, std::move(a), std::move(b), LeaveWhy::Error);
    }
    if (op == "ilt" || op == "ilte" || op == "igt" || op == "igte") {
        auto ab = binary();
        if (!ab) return unsupported(app.id, bool_shape());
        auto& [a, b] = *ab;
        if (op == "ilt") return order<Order::Lt>(*this, app, std::move(a), std::move(b));
        if (op == "ilte") return order<Order::Lte>(*this, app, std::move(a), std::move(b));
        if (op == "igt") return order<Order::Gt>(*this, app, std::move(a), std::move(b));
        return order<Order::Gte>(*this, app, std::move(a), std::move(b));
    }
    if (op == "iuminus") {
        std::optional<std::vector<Operand>> v = ints(1);
        if (!v) return unsupported(app.id, int_shape());
        return computed(make_scalar(int_shape(), app.id, [a = std::move((*v)[0]), site = app.id](Ctx& x) {
            Word w;
            if (!a.word(x, w)) return Got{};
            if (as_i(w) == kMin) [[unlikely]]
                return Got{0, leave(x, LeaveWhy::Overflow, site)};
            return Got{of_i(-as_i(w)), true};
        }));
    }
    if (op == "not" || op == "iff") {
        if (n != (op == "not" ? 1u : 2u)) return unsupported(app.id, bool_shape());
        std::vector<Operand> parts;
        for (const TavixEx& arg : app.args) {
            std::optional<Operand> b = as_bool(value(arg));
            parts.push_back(b ? std::move(*b) : unsupported(arg.id(), bool_shape()));
        }
        if (op == "not") {
            if (parts[0].from == Operand::From::Literal && parts[0].literal)
                return literal(bool_shape(), {Word{(*parts[0].literal)[0] == 0}}, app.id);
            if (std::optional<Operand> t = negated_test(*this, parts[0], app.id)) return std::move(*t);
            return computed(with_left_word(std::move(parts[0]), [&](auto ra) {
                return make_scalar(bool_shape(), app.id, [a = std::move(ra)](Ctx& x) {
                    Word w;
                    if (!a.word(x, w)) return Got{};
                    return Got{w == 0, true};
                });
            }));
        }
        return computed(make_scalar(bool_shape(), app.id, [a = std::move(parts[0]), b = std::move(parts[1])](Ctx& x) {
            Word l, r;
            if (!a.word(x, l) || !b.word(x, r)) return Got{};
            return Got{(l != 0) == (r != 0), true};
        }));
    }
    if (op == "implies") {
        if (n != 2) return unsupported(app.id, bool_shape());
        std::optional<Operand> a = as_bool(value(app.args[0]));
        std::optional<Operand> b = as_bool(value(app.args[1]));
        if (!a || !b) return unsupported(app.id, bool_shape());
        return computed(with_words(std::move(*a), std::move(*b), [&](auto ra, auto rb) {
            return make_scalar(bool_shape(), app.id, [a = std::move(ra), b = std::move(rb)](Ctx& x) {
                Word l;
                if (!a.word(x, l)) return Got{};
                if (l == 0) return Got{1, true};
                Word r;
                if (!b.word(x, r)) return Got{};
                return Got{r, true};
            });
        }));
    }
    if (op == "eq" || op == "neq") {
        if (n != 2) return unsupported(app.id, bool_shape());
        Operand a = generalised(value(app.args[0]));
        Operand b = generalised(value(app.args[1]));
        // An element compared with an integer: the element read as one (one of another kind
        // equals no integer).
        const bool swapped = a.shape->kind == Sk::Int && b.shape->kind == Sk::Element;
        if (swapped) std::swap(a, b);
        if (a.shape->kind == Sk::Element && b.shape->kind == Sk::Int)
            return computed(
                make_code(bool_shape(), app.id,
                          [a = std::move(a), b = std::move(b), equal = op == "eq", swapped](Ctx& c, Word* out) {
                              Word id, n;
                              // In the order written, as the general operator takes them.
                              if (swapped ? (!b.word(c, n) || !a.word(c, id)) : (!a.word(c, id) || !b.word(c, n)))
                                  return false;
                              const Value& e = c.layout->elements().value(static_cast<std::uint32_t>(id));
                              const bool same = e.is(runtime::Kind::Int) && static_cast<Word>(e.int_value()) == n;
                              *out = same == equal;
                              return true;
                          }));
        // An element compared with another value: both as element ids (a value the table does not
        // hold equals no element).
        if (a.shape->kind == Sk::Element && b.shape->kind != Sk::Element && b.shape->kind != Sk::Int)
            if (std::optional<Operand> id = element_of(b, false)) b = std::move(*id);
        if (b.shape->kind == Sk::Element && a.shape->kind != Sk::Element && a.shape->kind != Sk::Int)
            if (std::optional<Operand> id = element_of(a, false)) a = std::move(*id);
        // Variants of other tags, records and tuples of parts of other shapes (a list's
        // capacity): both in the widest shape, whose words are equal exactly when the values are.
        const auto aggregate = [](Sk k) { return k == Sk::Variant || k == Sk::Record || k == Sk::Tuple; };
        if (aggregate(a.shape->kind) && a.shape->kind == b.shape->kind && !same_words(*a.shape, *b.shape))
            if (ShapeRef both = widest(a.shape, b.shape); both && !has_general(*both)) {
                a = fit(std::move(a), both);
                b = fit(std::move(b), both);
            }
        // A range compared with a set: the range's mask, where it is constant.
        if (a.shape->kind == Sk::Range && b.shape->kind == Sk::Set) a = mask_of(app.args[0]);
        if (b.shape->kind == Sk::Range && a.shape->kind == Sk::Set) b = mask_of(app.args[1]);
        if (std::optional<Operand> r = equality(*this, app, std::move(a), std::move(b), op == "eq")) return r;
        return unsupported(app.id, bool_shape());
    }
    if (op == "ite") {
        if (n != 3) return unsupported(app.id);
        std::optional<Operand> cond = as_bool(value(app.args[0]));
        Operand yes = value(app.args[1]);
        Operand no = value(app.args[2]);
        // An element beside an integer: both integers.
        if (yes.shape->kind == Sk::Element && no.shape->kind == Sk::Int) yes = *as_int(std::move(yes));
        if (no.shape->kind == Sk::Element && yes.shape->kind == Sk::Int) no = *as_int(std::move(no));
        ShapeRef both = widest(yes.shape, no.shape);
        if (!cond || !both || has_general(*both)) return unsupported(app.id);
        yes = fit(std::move(yes), both);
        no = fit(std::move(no), both);
        const std::uint32_t words = yes.shape->words;
        ShapeRef shape = yes.shape;
        if (words == 1)
            // A word: the branch's, in registers.
            return computed(
                make_scalar(shape, app.id, [cond = std::move(*cond), yes = std::move(yes), no = std::move(no)](Ctx& x) {
                    Word w;
                    if (!cond.word(x, w)) return Got{};
                    Word v;
                    if (!(w != 0 ? yes : no).word(x, v)) return Got{};
                    return Got{v, true};
                }));
        // Words: the branch's, each branch read by the reader that fits where it lies (a set's
        // `ite` of `{}` or `{x}`: a constant's words held in the node, a built set's node called);
        // a reader of masks takes them where the branch has them (`Code::shows_words`).
        return computed(with_mask(std::move(yes), [&](auto ry) {
            return with_mask(std::move(no), [&](auto rn) -> std::shared_ptr<const Code> {
                auto code = new_code<IteWords<decltype(ry), decltype(rn)>>(std::move(*cond), std::move(ry),
                                                                           std::move(rn), words);
                code->shape = shape;
                code->site = app.id;
                code->shows_words = true;
                return code;
            });
        }));
    }
    return std::nullopt;
}

} // namespace tavix::engine::slots::detail
