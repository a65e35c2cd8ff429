// Sets as bit masks over the layout's element ids: membership a bit test, `size` a popcount,
// `union`, `intersect` and `exclude` word by word, `subseteq` and equality by masks; a set built
// with `Set(...)` interns its elements (the table grows, as it does for a new element of a
// state), and a set that is an integer range keeps its two bounds. A value becomes an element
// id by the table (`element_of`): an id is the same value's in every set and map of the layout.
#include "engine/slots/bytes.hpp"
#include "engine/slots/compiler.hpp"

#include "engine/runtime/collections.hpp"
#include "engine/runtime/vector.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <unordered_map>

namespace tavix::engine::slots::detail {

namespace {

// The id a value has no id by: it is in no set and no map the layout holds.
constexpr Word kNoElement = UINT32_MAX;

// Whether the words of a value of the shape name it alone: no list (whose words past its
// length hold whatever they held), no general word.
bool flat(const Shape& s) {
    switch (s.kind) {
    case Sk::Int:
    case Sk::Bool:
    case Sk::Text:
    case Sk::Element:
        return true;
    case Sk::Record:
    case Sk::Tuple:
        return std::all_of(s.children.begin(), s.children.end(), [](const ShapeRef& c) { return flat(*c); });
    default:
        return false;
    }
}

// The element ids of values by their words, for a value of a flat shape: an id never changes,
// so one found is kept; a value the table does not hold is kept as none until the table grows.
class IdsByWords {
public:
    explicit IdsByWords(std::uint32_t words) : words_(words) { rehash(64); }

    // The kept id (`kNoElement` for none), or false where the words are not kept.
    [[gnu::always_inline]] bool find(const Word* w, std::uint32_t table_size, Word& id) const {
        for (std::size_t at = slot_of(w);; at = (at + 1) & mask_) {
            const Entry& e = entries_[at];
            if (e.id == kEmpty) return false;
            if (!same(keys_.data() + at * words_, w)) continue;
            if (e.id == kNoElement && e.table_size != table_size) return false;
            id = e.id;
            return true;
        }
    }
    void keep(const Word* w, Word id, std::uint32_t table_size) {
        if ((count_ + 1) * 2 > entries_.size()) rehash(entries_.size() * 2);
        for (std::size_t at = slot_of(w);; at = (at + 1) & mask_) {
            Entry& e = entries_[at];
            if (e.id != kEmpty && !same(keys_.data() + at * words_, w)) continue;
            if (e.id == kEmpty) ++count_;
            std::memcpy(keys_.data() + at * words_, w, words_ * sizeof(Word));
            e = Entry{id, table_size};
            return;
        }
    }

private:
    static constexpr Word kEmpty = UINT64_MAX;
    struct Entry {
        Word id = kEmpty;
        std::uint32_t table_size = 0;
    };
    bool same(const Word* a, const Word* b) const noexcept {
        for (std::uint32_t i = 0; i < words_; ++i)
            if (a[i] != b[i]) return false;
        return true;
    }
    std::size_t slot_of(const Word* w) const noexcept {
        std::uint64_t h = 0x9e3779b97f4a7c15ULL;
        for (std::uint32_t i = 0; i < words_; ++i) h = (h ^ w[i]) * 0xbf58476d1ce4e5b9ULL;
        return static_cast<std::size_t>(h ^ (h >> 29)) & mask_;
    }
    void rehash(std::size_t size) {
        std::vector<Entry> old = std::move(entries_);
        std::vector<Word> old_keys = std::move(keys_);
        entries_.assign(size, Entry{});
        keys_.assign(size * words_, 0);
        mask_ = size - 1;
        count_ = 0;
        for (std::size_t i = 0; i < old.size(); ++i)
            if (old[i].id != kEmpty) keep(old_keys.data() + i * words_, old[i].id, old[i].table_size);
    }

    std::uint32_t words_;
    std::vector<Entry> entries_;
    std::vector<Word> keys_;
    std::size_t mask_ = 0;
    std::size_t count_ = 0;
};

// The element ids of values built of parts (a record's fields, a tuple's items) by the words of
// the parts that are not literals, each one word of an integer, a text, a Boolean or an element:
// a direct table whose cells are those words' digits, each from the least word met of its part
// (the words taken in order as signed integers), one cell per combination of the ranges met so
// far, widened to hold a word past its part's range as it is met, each kept id moved to its new
// cell. Only ids the element table holds are kept (an id never changes its value); past
// `kCells` cells the table stops widening and a value outside it is found by its whole's words.
class IdsByParts {
public:
    static constexpr std::size_t kMost = 4;
    static constexpr Word kCells = Word{1} << 16;

    IdsByParts(std::uint32_t parts, std::vector<std::uint32_t> at, std::vector<Word> whole)
        : parts_(parts), at_(std::move(at)), whole_(std::move(whole)),
          by_words_(static_cast<std::uint32_t>(whole_.size())) {}

    // The kept id of the parts' words `w` (their cell's), or false where none is kept there.
    // `N`: the parts' count where it is known when compiled (the loop laid out), else 0.
    template <std::uint32_t N = 0> [[gnu::always_inline]] bool find(const Word* w, Word& id) const {
        Word cell = 0;
        bool inside = true;
        for (std::uint32_t i = 0; i < (N != 0 ? N : parts_); ++i) {
            const Word d = w[i] - low_[i];
            inside &= d < span_[i];
            cell += d * stride_[i];
        }
        if (!inside) return false;
        const std::uint32_t kept = ids_[cell];
        id = Word{kept} - 1;
        return kept != 0;
    }

    // The id of the parts' words `w` the first time they are met (or past the table): found by
    // the whole's words, and kept in the parts' cell where the table holds the value.
    [[gnu::noinline]] Got miss(Ctx& c, const Shape& shape, bool intern, const Word* w) {
        for (std::uint32_t i = 0; i < parts_; ++i) whole_[at_[i]] = w[i];
        const std::uint32_t size = c.layout->elements().size();
        Word id = 0;
        if (!by_words_.find(whole_.data(), size, id)) {
            const Value value = value_of(*c.layout, shape, whole_.data());
            const std::optional<std::uint32_t> got =
                intern ? c.layout->elements().intern(value) : c.layout->elements().find(value);
            id = got ? Word{*got} : kNoElement;
            by_words_.keep(whole_.data(), id, size);
        }
        if (id != kNoElement && id < UINT32_MAX - 1 && widen(w)) {
            Word cell = 0;
            for (std::uint32_t i = 0; i < parts_; ++i) cell += (w[i] - low_[i]) * stride_[i];
            ids_[cell] = static_cast<std::uint32_t>(id + 1);
        }
        return Got{id, true};
    }

private:
    // Ranges that hold `w` as well as every word met before, each at least doubled where it
    // grows: false where their cells would be too many (the table then stays as it is).
    bool widen(const Word* w) {
        std::array<Word, kMost> low = low_, span = span_;
        bool grows = false;
        Word cells = 1;
        for (std::uint32_t i = 0; i < parts_; ++i) {
            const auto x = static_cast<__int128>(static_cast<std::int64_t>(w[i]));
            if (span[i] == 0) {
                low[i] = w[i];
                span[i] = 1;
                grows = true;
            } else if (w[i] - low[i] >= span[i]) {
                const auto first = static_cast<__int128>(static_cast<std::int64_t>(low[i]));
                const __int128 last = first + static_cast<__int128>(span[i]) - 1;
                const __int128 need = x < first ? last - x + 1 : x - first + 1;
                const __int128 wide = std::max<__int128>(need, 2 * static_cast<__int128>(span[i]));
                if (wide > static_cast<__int128>(kCells)) return false;
                const __int128 from = x < first ? last - wide + 1 : first;
                if (from < INT64_MIN || from + wide - 1 > INT64_MAX) return false;
                low[i] = static_cast<Word>(static_cast<std::int64_t>(from));
                span[i] = static_cast<Word>(wide);
                grows = true;
            }
            cells *= span[i];
            if (cells > kCells) return false;
        }
        if (!grows) return true;
        std::array<Word, kMost> stride{};
        Word s = 1;
        for (std::uint32_t i = parts_; i-- > 0;) {
            stride[i] = s;
            s *= span[i];
        }
        std::vector<std::uint32_t> ids(static_cast<std::size_t>(cells), 0);
        for (std::size_t old = 0; old < ids_.size(); ++old) {
            if (ids_[old] == 0) continue;
            Word cell = 0, rest = old;
            for (std::uint32_t i = 0; i < parts_; ++i) {
                const Word word = low_[i] + rest / stride_[i];
                rest %= stride_[i];
                cell += (word - low[i]) * stride[i];
            }
            ids[cell] = ids_[old];
        }
        ids_ = std::move(ids);
        low_ = low;
        span_ = span;
        stride_ = stride;
        return true;
    }

    std::uint32_t parts_;
    std::array<Word, kMost> low_{}, span_{}, stride_{};
    std::vector<std::uint32_t> ids_;
    // Where each part's word lies in the whole, and the whole's words with its literals in place.
    std::vector<std::uint32_t> at_;
    std::vector<Word> whole_;
    IdsByWords by_words_;
};

// The element id of an integer or a text by its word: a small integer or a text id indexes the
// ids kept (an id never changes), another is found by its value each time; with `intern`, a value
// the table does not hold is given an id.
struct IdOfWord {
    Sk kind = Sk::Int;
    bool intern = false;
    std::shared_ptr<std::vector<Word>> kept = std::make_shared<std::vector<Word>>();

    [[gnu::always_inline]] Word operator()(Ctx& c, Word w) const {
        const std::vector<Word>& k = *kept;
        if (w < k.size() && k[w] != kNoElement) [[likely]]
            return k[w];
        return find(c, w);
    }
    [[gnu::noinline]] Word find(Ctx& c, Word w) const {
        const Value value = kind == Sk::Int ? Value::integer(static_cast<std::int64_t>(w))
                                            : c.layout->texts().value(static_cast<std::uint32_t>(w));
        const std::optional<std::uint32_t> id =
            intern ? c.layout->elements().intern(value) : c.layout->elements().find(value);
        const Word got = id ? Word{*id} : kNoElement;
        constexpr Word kSmall = 4096;
        if (got != kNoElement && w < kSmall) {
            std::vector<Word>& k = *kept;
            if (k.size() <= w) k.resize(w + 1, kNoElement);
            k[w] = got;
        }
        return got;
    }
};

// A reader of an element id: the word `R` reads, an integer or a text, taken to its id.
template <typename R> struct IdReader {
    R value;
    IdOfWord ids;
    [[gnu::always_inline]] bool word(Ctx& c, Word& id) const {
        Word w;
        if (!value.word(c, w)) return false;
        id = ids(c, w);
        return true;
    }
};

// Calls `f(reader)` with a reader of the element id of `v` (`reader.word(c, id)`): a computed or
// read integer's or text's found by its word in the node that reads it, any other value's by
// `element_of`'s node (a literal's id given when compiled); nothing where `v` cannot be an element.
template <typename F>
std::optional<std::shared_ptr<const Code>> with_element_id(Compiler& c, Operand v, bool intern, F&& f) {
    if ((v.shape->kind == Sk::Int || v.shape->kind == Sk::Text) && v.from != Operand::From::Literal) {
        IdOfWord ids{v.shape->kind, intern};
        return with_left_word(std::move(v), [&](auto r) { return f(IdReader<decltype(r)>{std::move(r), ids}); });
    }
    std::optional<Operand> e = c.element_of(std::move(v), intern);
    if (!e) return std::nullopt;
    return f(AnyWord{std::move(*e)});
}

} // namespace

bool valuable(const Shape& s) {
    switch (s.kind) {
    case Sk::Int:
    case Sk::Bool:
    case Sk::Text:
    case Sk::Element:
        return true;
    case Sk::Unseen:
        // Never read: a list of such items is empty.
    case Sk::General:
        // The word of a value the state read or the element table holds.
        return true;
    case Sk::Record:
    case Sk::Tuple:
    case Sk::List:
    case Sk::Variant:
        return std::all_of(s.children.begin(), s.children.end(), [](const ShapeRef& c) { return valuable(*c); });
    default:
        return false;
    }
}

Value value_of(const Layout& layout, const Shape& s, const Word* w) {
    switch (s.kind) {
    case Sk::Int:
        return Value::integer(static_cast<std::int64_t>(*w));
    case Sk::Bool:
        return Value::boolean(*w != 0);
    case Sk::Text:
        return layout.texts().value(static_cast<std::uint32_t>(*w));
    case Sk::Element:
        return layout.elements().value(static_cast<std::uint32_t>(*w));
    case Sk::Record: {
        std::vector<std::pair<Name, Value>> fields;
        for (std::size_t i = 0; i < s.children.size(); ++i)
            fields.emplace_back(layout.texts().value(s.fields[i]).text(),
                                value_of(layout, *s.children[i], w + s.offsets[i]));
        return Value::record_of(std::move(fields));
    }
    case Sk::Tuple:
    case Sk::List: {
        std::vector<Value> items;
        const std::size_t n = s.kind == Sk::Tuple ? s.children.size() : static_cast<std::size_t>(w[0]);
        for (std::size_t i = 0; i < n; ++i) {
            if (s.kind == Sk::Tuple)
                items.push_back(value_of(layout, *s.children[i], w + s.offsets[i]));
            else
                items.push_back(value_of(layout, *s.children[0], w + s.offsets[0] + i * s.children[0]->words));
        }
        return s.kind == Sk::Tuple ? Value::tuple_of(std::move(items)) : Value::list_of(std::move(items));
    }
    case Sk::General:
        return Value::shared_from_word(*w);
    case Sk::Variant: {
        const std::uint32_t i = s.tag_index(w[0]);
        if (i == Node::kNoTag) return Value();
        return Value::variant(layout.texts().value(static_cast<std::uint32_t>(w[0])).text(),
                              value_of(layout, *s.children[i], w + s.offsets[i]));
    }
    default:
        return Value();
    }
}

// The element id of a record or a tuple built of parts, each a literal or one word of an integer,
// a text, a Boolean or an element, at most `IdsByParts::kMost` of them not literals: by those
// parts' words in a direct table, the parts evaluated in their order as the whole's node would
// (and leaving where it would), no whole built once the id is kept. Nothing for another value.
namespace {

std::optional<Operand> by_parts(Compiler& c, const Operand& v, bool intern) {
    if (v.from != Operand::From::Computed || v.code == nullptr) return std::nullopt;
    const BuiltParts* built = v.code->built_parts();
    if (built == nullptr) return std::nullopt;
    std::vector<Word> whole(v.shape->words, 0);
    std::vector<Operand> read;
    std::vector<std::uint32_t> at;
    for (std::size_t i = 0; i < built->parts.size(); ++i) {
        const Operand& p = built->parts[i];
        if (p.from == Operand::From::Literal) {
            std::copy(p.literal->begin(), p.literal->end(), whole.begin() + built->at[i]);
            continue;
        }
        const Sk kind = p.shape->kind;
        if (p.shape->words != 1 || (kind != Sk::Int && kind != Sk::Text && kind != Sk::Bool && kind != Sk::Element))
            return std::nullopt;
        read.push_back(p);
        at.push_back(built->at[i]);
    }
    if (read.empty() || read.size() > IdsByParts::kMost) return std::nullopt;
    const auto n = static_cast<std::uint32_t>(read.size());
    auto kept = std::make_shared<IdsByParts>(n, std::move(at), std::move(whole));
    // Each part read where it is: a bound name's frame word in line, any other by its operand.
    struct Part {
        Operand operand;
        std::uint32_t frame = UINT32_MAX;
        [[gnu::always_inline]] bool word(Ctx& x, Word& w) const {
            if (frame != UINT32_MAX) {
                w = x.loc[frame];
                return true;
            }
            return operand.word(x, w);
        }
    };
    std::vector<Part> parts;
    for (Operand& p : read) {
        const std::uint32_t frame = p.from == Operand::From::Local ? p.offset : UINT32_MAX;
        parts.push_back(Part{std::move(p), frame});
    }
    // The loops laid out for one and two parts, the commonest.
    const auto node = [&]<std::uint32_t N>() {
        return make_scalar(element_shape(), v.site, [parts, kept, n, shape = v.shape, intern](Ctx& x) {
            std::array<Word, IdsByParts::kMost> w{};
            for (std::uint32_t i = 0; i < (N != 0 ? N : n); ++i)
                if (!parts[i].word(x, w[i])) return Got{};
            Word id = 0;
            if (kept->template find<N>(w.data(), id)) [[likely]]
                return Got{id, true};
            return kept->miss(x, *shape, intern, w.data());
        });
    };
    if (n == 1) return c.computed(node.template operator()<1>());
    if (n == 2) return c.computed(node.template operator()<2>());
    return c.computed(node.template operator()<0>());
}

} // namespace

std::optional<Operand> Compiler::element_of(Operand v, bool intern) {
    if (v.shape->kind == Sk::Element) return v;
    if (v.shape->kind == Sk::Set) return mask_element(std::move(v), intern);
    if (!valuable(*v.shape)) return std::nullopt;
    const IrId site = v.site;
    if (v.from == Operand::From::Literal) {
        // Its id once, given now (an id never changes, and an equal value met later takes it).
        const std::optional<std::uint32_t> id = layout.elements().intern(value_of(layout, *v.shape, v.literal->data()));
        if (!id) return std::nullopt;
        return literal(element_shape(), {Word{*id}}, site);
    }
    if (v.shape->kind == Sk::General) {
        // A general word's value by its word, while the value is held here (so no other value
        // takes its word); a few hundred at most.
        struct Held {
            std::unordered_map<Word, std::pair<Value, std::uint32_t>> ids;
        };
        auto held = std::make_shared<Held>();
        return computed(make_code(element_shape(), site, [v = std::move(v), held, site](Ctx& c, Word* out) {
            const Word* w = v.get(c);
            if (w == nullptr) return false;
            if (auto it = held->ids.find(*w); it != held->ids.end()) {
                *out = it->second.second;
                return true;
            }
            Value value = Value::shared_from_word(*w);
            const std::optional<std::uint32_t> id = c.layout->elements().intern(value);
            if (!id) return leave(c, LeaveWhy::Unsupported, site);
            if (held->ids.size() >= 256) held->ids.clear();
            held->ids.emplace(*w, std::make_pair(std::move(value), *id));
            *out = *id;
            return true;
        }));
    }
    const auto lookup = [intern](Ctx& c, const Shape& shape, const Word* w) -> Word {
        const Value value = value_of(*c.layout, shape, w);
        const std::optional<std::uint32_t> id =
            intern ? c.layout->elements().intern(value) : c.layout->elements().find(value);
        return id ? *id : kNoElement;
    };
    if (!flat(*v.shape))
        return computed(make_code(element_shape(), site, [v = std::move(v), lookup](Ctx& c, Word* out) {
            const Word* w = v.get(c);
            if (w == nullptr) return false;
            *out = lookup(c, *v.shape, w);
            return true;
        }));
    if (v.shape->kind == Sk::Int || v.shape->kind == Sk::Text) {
        IdOfWord ids{v.shape->kind, intern};
        return computed(make_scalar(element_shape(), site, [v = std::move(v), ids](Ctx& c) {
            Word w;
            if (!v.word(c, w)) return Got{};
            return Got{ids(c, w), true};
        }));
    }
    // Looked up once per value (an id never changes), the value's words the key.
    auto kept = std::make_shared<IdsByWords>(v.shape->words);
    const auto by_words = [v, kept, lookup](Ctx& c) {
        const Word* w = v.get(c);
        if (w == nullptr) return Got{};
        const std::uint32_t size = c.layout->elements().size();
        Word id = 0;
        if (kept->find(w, size, id)) return Got{id, true};
        id = lookup(c, *v.shape, w);
        kept->keep(w, id, size);
        return Got{id, true};
    };
    const std::uint32_t whole =
        v.from == Operand::From::Computed && v.code != nullptr ? v.code->part_of_frame_word() : Code::kNoFrameWord;
    if (whole == Code::kNoFrameWord) {
        if (std::optional<Operand> e = by_parts(*this, v, intern)) return e;
        return computed(make_scalar(element_shape(), site, by_words));
    }
    // A value of one bound element alone (`Tup("rep", m[2], m[3])`): its id kept per that
    // element's id, so that the value is built and looked up once per element. An id the table
    // does not hold yet is not kept (the table may gain it).
    auto by_whole = std::make_shared<std::vector<Word>>();
    struct First {
        [[gnu::noinline]] static Got of(const decltype(by_words)& f, std::vector<Word>& kept, Word of, Ctx& c) {
            const Got g = f(c);
            constexpr Word kWholes = Word{1} << 20;
            if (g.ok && g.w != kNoElement && of < kWholes) {
                if (kept.size() <= of) kept.resize(of + 1, 0);
                kept[of] = g.w + 1;
            }
            return g;
        }
    };
    return computed(make_scalar(element_shape(), site, [by_words, by_whole, whole](Ctx& c) {
        const Word of = c.loc[whole];
        const std::vector<Word>& kept = *by_whole;
        if (of < kept.size() && kept[of] != 0) [[likely]]
            return Got{kept[of] - 1, true};
        return First::of(by_words, *by_whole, of, c);
    }));
}

Operand Compiler::mask_of(const TavixEx& e) {
    if (std::optional<ConstantSet> k = constant_set(e)) return k->mask;
    return value(e);
}

std::uint32_t Compiler::built_capacity() const {
    return (layout.elements().size() / 64 + 2) * 64;
}

ShapeRef set_shape(std::uint32_t capacity, ElementListRef list) {
    auto s = std::make_shared<Shape>();
    s->kind = Sk::Set;
    s->capacity = capacity;
    s->words = capacity / 64;
    s->list = std::move(list);
    return s;
}

namespace {

bool has_bit(const Word* mask, std::uint32_t bits, Word id) {
    return id < bits && ((mask[id / 64] >> (id % 64)) & 1) != 0;
}

enum class Combine : std::uint8_t { Union, Intersect, Exclude };

// `contains(K, x)` of a constant set K and an integer, a text or a Boolean x: a bit of K's
// members of x's kind, by x's word (a text's id names that text alone). The general operator
// cannot fail there; nothing where K's integers span too much for a table.
std::optional<Operand> constant_membership(Compiler& c, const TavixApp& app, const ConstantSet& k, Operand x) {
    const Sk kind = x.shape->kind;
    const ElementTable& elements = c.layout.elements();
    auto set = std::make_shared<WordSet>();
    std::vector<Word> words;
    for (const std::uint32_t id : k.ids) {
        const Value& v = elements.value(id);
        if (kind == Sk::Int && v.is(runtime::Kind::Int)) {
            words.push_back(static_cast<Word>(v.int_value()));
        } else if (kind == Sk::Bool && v.is(runtime::Kind::Bool)) {
            words.push_back(v.bool_value() ? 1 : 0);
        } else if (kind == Sk::Text && v.is(runtime::Kind::Str)) {
            const std::optional<std::uint32_t> t = c.layout.texts().intern(v);
            if (!t) return std::nullopt;
            words.push_back(*t);
        }
    }
    if (!words.empty()) {
        // Integers by their order (a table from the least), ids and Booleans from 0.
        const auto key = [kind](Word w) {
            return kind == Sk::Int ? static_cast<std::int64_t>(w) : static_cast<std::int64_t>(w & INT64_MAX);
        };
        Word low = kind == Sk::Int ? words[0] : 0, high = words[0];
        for (const Word w : words) {
            if (key(w) < key(low)) low = w;
            if (key(w) > key(high)) high = w;
        }
        constexpr Word kSpan = 4096;
        if (high - low >= kSpan) return std::nullopt;
        set->low = low;
        set->bits.assign((high - low) / 64 + 1, 0);
        for (const Word w : words) set->bits[(w - low) / 64] |= Word{1} << ((w - low) % 64);
    }
    std::shared_ptr<const WordSet> members = std::move(set);
    if (x.from == Operand::From::Computed && x.code->views)
        if (std::shared_ptr<const Code> n = x.code->member_of(members, app.id)) return c.computed(std::move(n));
    return c.computed(with_left_word(std::move(x), [&](auto r) {
        return make_scalar(bool_shape(), app.id, [r = std::move(r), members](Ctx& x) {
            Word w;
            if (!r.word(x, w)) return Got{};
            return Got{members->has(w), true};
        });
    }));
}

// `union(s, Set(e))` and `exclude(s, Set(e))`: e's bit set or cleared in a copy of s's mask, with
// no mask of e made first (the words and the check of e's id are those `Set(e)` has); nothing
// where the one-element set is constant (its mask is a literal) or e is no element.
std::optional<Operand> with_one(Compiler& c, const TavixApp& app, bool add) {
    const TavixApp* one = c.one_element_set(app.args[1]);
    if (one == nullptr) return std::nullopt;
    Operand a = c.mask_of(app.args[0]);
    if (a.shape->kind != Sk::Set) return std::nullopt;
    Operand v = c.value(one->args[0]);
    std::optional<std::shared_ptr<const Code>> code = with_element_id(c, std::move(v), true, [&](auto e) {
        // The words `Set(e)` takes, once its element is compiled.
        const std::uint32_t wa = a.shape->words;
        const std::uint32_t wb = c.built_capacity() / 64;
        const std::uint32_t words = add ? std::max(wa, wb) : wa;
        // The lists `combine` gives: none for a union with a set made here, the first's for an
        // exclusion.
        ShapeRef shape = set_shape(words * 64, add ? nullptr : a.shape->list);
        return make_code(shape, app.id, [a, e = std::move(e), wa, wb, words, add, site = one->id](Ctx& x, Word* out) {
            const Word* l = a.get(x);
            if (l == nullptr) return false;
            Word id;
            if (!e.word(x, id)) return false;
            if (id >= Word{wb} * 64) return leave(x, LeaveWhy::Unsupported, site);
            for (std::uint32_t i = 0; i < words; ++i) out[i] = i < wa ? l[i] : 0;
            const Word bit = Word{1} << (id % 64);
            if (add)
                out[id / 64] |= bit;
            else if (id / 64 < wa)
                out[id / 64] &= ~bit;
            return true;
        });
    });
    if (!code) return std::nullopt;
    return c.computed(std::move(*code));
}
} // namespace

const TavixApp* Compiler::one_element_set(const TavixEx& e) {
    const TavixApp* one = e.as<TavixApp>();
    if (one == nullptr || one->opcode != "Set" || one->args.size() != 1 || table.find(one->id) != nullptr ||
        constant_set(e))
        return nullptr;
    return one;
}

std::optional<Operand> Compiler::element_id(Operand v, IrId site) {
    if ((v.shape->kind == Sk::Int || v.shape->kind == Sk::Text) && v.from != Operand::From::Literal) {
        std::optional<std::shared_ptr<const Code>> code = with_element_id(*this, std::move(v), true, [&](auto e) {
            return make_scalar(int_shape(), site, [e = std::move(e)](Ctx& x) {
                Word id;
                if (!e.word(x, id)) return Got{};
                return Got{id, true};
            });
        });
        if (!code) return std::nullopt;
        return computed(std::move(*code));
    }
    return element_of(std::move(v), true);
}

namespace {

// `Set(e, ..)` of elements that are not constant: a mask of the table's ids now and room for more.
struct BuiltSet final : Code {
    std::vector<Operand> elements;
    std::uint32_t words;
    BuiltSet(std::vector<Operand> e, std::uint32_t w) : elements(std::move(e)), words(w) {}
    // Each element's id, in their order, to `f`; false where one left (an id past the mask's bits
    // leaves too).
    template <typename F> [[gnu::always_inline]] bool each(Ctx& c, F&& f) const {
        for (const Operand& e : elements) {
            Word id;
            if (!e.word(c, id)) return false;
            if (id >= Word{words} * 64) return leave(c, LeaveWhy::Unsupported, site);
            f(id);
        }
        return true;
    }
    bool eval(Ctx& c, Word* out) const override {
        std::memset(out, 0, words * sizeof(Word));
        return each(c, [out](Word id) { out[id / 64] |= Word{1} << (id % 64); });
    }
};

Operand combine(Compiler& c, const TavixApp& app, Operand a, Operand b, Combine how) {
    const std::uint32_t wa = a.shape->words, wb = b.shape->words;
    const std::uint32_t words = how == Combine::Exclude ? wa : std::max(wa, wb);
    // The result's order is the lists' where both have one list.
    ElementListRef list = a.shape->list == b.shape->list || how == Combine::Exclude ? a.shape->list : nullptr;
    if (how == Combine::Intersect && !list) list = a.shape->list ? a.shape->list : b.shape->list;
    ShapeRef shape = set_shape(words * 64, list);
    const BuiltSet* built = b.from == Operand::From::Computed ? dynamic_cast<const BuiltSet*>(b.code.get()) : nullptr;
    if (built != nullptr && how != Combine::Intersect)
        // `s ∪ {x, ..}`, `s \ {x, ..}`: the elements' bits set or cleared in a copy of `s`, with no
        // mask built for them.
        return c.computed(make_code(shape, app.id,
                                    [a = std::move(a), keep = std::move(b.code), built, wa, words,
                                     add = how == Combine::Union](Ctx& x, Word* out) {
                                        const Word* l = a.get(x);
                                        if (l == nullptr) return false;
                                        for (std::uint32_t i = 0; i < words; ++i) out[i] = i < wa ? l[i] : 0;
                                        return built->each(x, [&](Word id) {
                                            const Word bit = Word{1} << (id % 64);
                                            if (add)
                                                out[id / 64] |= bit;
                                            else if (id < Word{words} * 64)
                                                out[id / 64] &= ~bit;
                                        });
                                    }));
    // Each side read by the reader that fits where it lies, the operator chosen when compiled.
    return c.computed(with_mask(std::move(a), [&](auto ra) {
        return with_mask(std::move(b), [&](auto rb) {
            const auto node = [&](auto op) {
                return make_code(shape, app.id,
                                 [a = std::move(ra), b = std::move(rb), wa, wb, words](Ctx& x, Word* out) {
                                     const Word* l = a.get(x);
                                     if (l == nullptr) return false;
                                     const Word* r = b.get(x);
                                     if (r == nullptr) return false;
                                     for (std::uint32_t i = 0; i < words; ++i) {
                                         const Word u = i < wa ? l[i] : 0, v = i < wb ? r[i] : 0;
                                         out[i] = decltype(op)::value == Combine::Union       ? (u | v)
                                                  : decltype(op)::value == Combine::Intersect ? (u & v)
                                                                                              : (u & ~v);
                                     }
                                     return true;
                                 });
            };
            switch (how) {
            case Combine::Union:
                return node(std::integral_constant<Combine, Combine::Union>{});
            case Combine::Intersect:
                return node(std::integral_constant<Combine, Combine::Intersect>{});
            case Combine::Exclude:
                break;
            }
            return node(std::integral_constant<Combine, Combine::Exclude>{});
        });
    }));
}

// The bits set in a word: with the machine's instruction (in a function compiled for a machine
// that has it), or counted in place.
template <bool Machine> [[gnu::always_inline]] inline Word bits_in(Word w) {
    if constexpr (Machine)
        return static_cast<Word>(__builtin_popcountll(w));
    else
        return static_cast<Word>(bit_count(w));
}

// The bits of a mask of `W` words (3: `words`, more than two), read by `r`.
template <bool Machine, std::uint32_t W, typename R>
[[gnu::always_inline]] inline Got bits_of(const R& r, Ctx& c, std::uint32_t words) {
    if constexpr (std::is_same_v<R, FirstWordMask>) {
        const Got g = r.first(c);
        return {bits_in<Machine>(g.w), g.ok};
    }
    const Word* s = r.get(c);
    if (s == nullptr) return {};
    Word n = 0;
    if constexpr (W == 3) {
        for (std::uint32_t i = 0; i < words; ++i) n += bits_in<Machine>(s[i]);
    } else {
        if constexpr (W > 0) n += bits_in<Machine>(s[0]);
        if constexpr (W > 1) n += bits_in<Machine>(s[1]);
    }
    return {n, true};
}

// `size` of a mask, its word in registers; one node counts with the machine's instruction, the
// other as a machine without it does (the same count).
template <std::uint32_t W, typename R> struct MaskSize final : Code {
    R r;
    std::uint32_t words;
    MaskSize(R reader, std::uint32_t n) : r(std::move(reader)), words(n) {}
    bool eval(Ctx& c, Word* out) const override {
        const Got g = bits_of<false, W>(r, c, words);
        *out = g.w;
        return g.ok;
    }
    Got word(Ctx& c) const override { return bits_of<false, W>(r, c, words); }
};
template <std::uint32_t W, typename R> struct MachineMaskSize final : Code {
    R r;
    std::uint32_t words;
    MachineMaskSize(R reader, std::uint32_t n) : r(std::move(reader)), words(n) {}
    __attribute__((target("popcnt"))) bool eval(Ctx& c, Word* out) const override {
        const Got g = bits_of<true, W>(r, c, words);
        *out = g.w;
        return g.ok;
    }
    __attribute__((target("popcnt"))) Got word(Ctx& c) const override { return bits_of<true, W>(r, c, words); }
};

// The size of the first `words` words of `set` as a mask (a set's, or a map's presence words),
// counted with the machine's instruction where the machine has one.
std::shared_ptr<const Code> mask_size(Operand set, std::uint32_t words, IrId site) {
    const bool machine = counts_bits_by_machine();
    std::shared_ptr<Code> code = with_mask_words(words, [&](auto n) {
        return with_mask(std::move(set), [&](auto r) -> std::shared_ptr<Code> {
            if (machine) return new_code<MachineMaskSize<n.value, decltype(r)>>(std::move(r), words);
            return new_code<MaskSize<n.value, decltype(r)>>(std::move(r), words);
        });
    });
    code->shape = int_shape();
    code->site = site;
    return code;
}

enum class MaskTest : std::uint8_t { Equal, Differ, Within };

// A comparison of two masks of one or two words each (`subseteq`, `eq`, `neq`), each read by the
// reader that fits where it lies; a missing word is empty.
template <typename A, typename R>
std::shared_ptr<const Code> mask_test(A a, R b, bool two_a, bool two_b, MaskTest how, IrId site) {
    const bool within = how == MaskTest::Within, equal = how == MaskTest::Equal;
    // In line in the node's `eval` and `word` both (a property's junction asks the word).
    return make_code(
        bool_shape(), site, [ a = std::move(a), b = std::move(b), two_a, two_b, within,
                              equal ](Ctx & x, Word * out) __attribute__((always_inline)) {
            Word l0, l1, r0, r1;
            if (!mask_pair(a, x, two_a, l0, l1)) return false;
            if (!mask_pair(b, x, two_b, r0, r1)) return false;
            if (within)
                *out = ((l0 & ~r0) | (l1 & ~r1)) == 0;
            else
                *out = (((l0 ^ r0) | (l1 ^ r1)) == 0) == equal;
            return true;
        });
}

// Whether both masks have one or two words (`small_mask_test` compares them).
bool small_masks(const Operand& a, const Operand& b) {
    const std::uint32_t wa = a.shape->words, wb = b.shape->words;
    return wa >= 1 && wa <= 2 && wb >= 1 && wb <= 2;
}

std::shared_ptr<const Code> small_mask_test(Operand a, Operand b, MaskTest how, IrId site) {
    const bool two_a = a.shape->words == 2, two_b = b.shape->words == 2;
    return with_mask(std::move(a), [&](auto ra) {
        return with_mask(std::move(b),
                         [&](auto rb) { return mask_test(std::move(ra), std::move(rb), two_a, two_b, how, site); });
    });
}

} // namespace

std::optional<Operand> Compiler::set_app(const TavixApp& app) {
    const std::string_view op = app.opcode.view();
    const std::size_t n = app.args.size();
    if (op == "Set") {
        if (std::optional<ConstantSet> k = constant_set(TavixEx(app))) return k->mask;
        std::vector<Operand> elements;
        for (const TavixEx& a : app.args) {
            std::optional<Operand> e = element_of(value(a), true);
            if (!e) return unsupported(app.id);
            elements.push_back(std::move(*e));
        }
        ShapeRef shape = set_shape(built_capacity(), nullptr);
        auto code = std::make_shared<BuiltSet>(std::move(elements), shape->words);
        code->shape = std::move(shape);
        code->site = app.id;
        return computed(std::move(code));
    }
    if ((op == "contains" || op == "in") && n == 2) {
        if (std::optional<Operand> present = key_presence(app)) return present;
        Operand set = generalised(value(app.args[op == "contains" ? 0 : 1]));
        Operand element = value(app.args[op == "contains" ? 1 : 0]);
        // The general operator evaluates its arguments in their written order.
        const bool set_first = op == "contains";
        if (set.from == Operand::From::Literal && set.shape->kind == Sk::Set &&
            (element.shape->kind == Sk::Int || element.shape->kind == Sk::Text || element.shape->kind == Sk::Bool))
            if (std::optional<ConstantSet> k = constant_set(app.args[op == "contains" ? 0 : 1]))
                if (std::optional<Operand> m = constant_membership(*this, app, *k, element)) return m;
        if (set.shape->kind == Sk::Range) {
            std::optional<Operand> x = as_int(std::move(element));
            if (!x) return unsupported(app.id, bool_shape());
            return computed(make_code(
                bool_shape(), app.id, [set = std::move(set), x = std::move(*x), set_first](Ctx& c, Word* out) {
                    const Word* r = nullptr;
                    Word v;
                    if (set_first && (r = set.get(c)) == nullptr) return false;
                    if (!x.word(c, v)) return false;
                    if (!set_first && (r = set.get(c)) == nullptr) return false;
                    const auto i = static_cast<std::int64_t>(v);
                    *out = static_cast<std::int64_t>(r[0]) <= i && i <= static_cast<std::int64_t>(r[1]);
                    return true;
                }));
        }
        if (set.shape->kind == Sk::Map) {
            // `contains(keys(m), k)` asks the map.
            return std::nullopt;
        }
        if (set.shape->kind == Sk::Element) {
            // A set that is an element (a quorum of a set of quorums): asked as a value. The
            // element takes its id here: making such a set gives its members none.
            std::optional<Operand> e = element_of(std::move(element), true);
            if (!e) return unsupported(app.id, bool_shape());
            // Per set (an id never changes its value): its members' ids as bits, made on its first
            // meeting; one element is a member exactly where its id is a member's (elements are
            // one id per image, as a set tells its members apart).
            auto members = std::make_shared<std::vector<std::vector<Word>>>();
            return computed(make_code(
                bool_shape(), app.id,
                [set = std::move(set), e = std::move(*e), set_first, members, site = app.id](Ctx& c, Word* out) {
                    Word s = 0, id = 0;
                    if (set_first && !set.word(c, s)) return false;
                    if (!e.word(c, id)) return false;
                    if (!set_first && !set.word(c, s)) return false;
                    std::vector<std::vector<Word>>& known = *members;
                    if (s < known.size() && !known[s].empty()) [[likely]] {
                        const std::vector<Word>& m = known[s];
                        *out = id / 64 < m.size() && ((m[id / 64] >> (id % 64)) & 1) != 0;
                        return true;
                    }
                    ElementTable& table = c.layout->elements();
                    if (table.value(static_cast<std::uint32_t>(s)).is(runtime::Kind::Set)) {
                        // (Interning may move the table's values: the set copied first.)
                        const Value whole = table.value(static_cast<std::uint32_t>(s));
                        std::vector<Word> m(1, 0);
                        bool all = true;
                        for (const Value& x : whole.elements()) {
                            const std::optional<std::uint32_t> xid = table.intern(x);
                            if (!xid) {
                                all = false;
                                break;
                            }
                            if (*xid / 64 >= m.size()) m.resize(*xid / 64 + 1, 0);
                            m[*xid / 64] |= Word{1} << (*xid % 64);
                        }
                        if (all) {
                            *out = id / 64 < m.size() && ((m[id / 64] >> (id % 64)) & 1) != 0;
                            if (known.size() <= s) known.resize(s + 1);
                            known[s] = std::move(m);
                            return true;
                        }
                    }
                    const Value& whole = table.value(static_cast<std::uint32_t>(s));
                    if (whole.is(runtime::Kind::Set)) {
                        *out =
                            id < table.size() && whole.elements().contains(table.value(static_cast<std::uint32_t>(id)));
                        return true;
                    }
                    // Another collection (a power set, an interval) asked as the general operator
                    // asks it, the element's value known; its error is the general one's.
                    if (id >= table.size()) return leave(c, LeaveWhy::Unsupported, site);
                    const runtime::Outcome<std::optional<bool>> in =
                        whole.try_contains(table.value(static_cast<std::uint32_t>(id)));
                    if (!in || !*in) return leave(c, LeaveWhy::Error, site);
                    *out = **in;
                    return true;
                }));
        }
        if (set.shape->kind != Sk::Set) return unsupported(app.id, bool_shape());
        // `in` looks its element up before the set is made, and making the set may give the
        // element its id (`in(x, Set(x))`): there the element takes its id first.
        const std::uint32_t bits = set.shape->capacity;
        // A set that is a state variable's words, always held: read there, where reading it
        // cannot fail (so before or after the element alike).
        if (set.from == Operand::From::Current && set.presence == UINT32_MAX) {
            // A name in the frame (a binding's candidate), looked up with no id given: the node
            // tells bindings what it reads.
            if (set_first && element.from == Operand::From::Local && element.scalar == nullptr &&
                element.shape->words == 1 && (element.shape->kind == Sk::Int || element.shape->kind == Sk::Text)) {
                IdOfWord ids{element.shape->kind, false};
                const KeyMembership m{element.offset, set.offset, bits, ids.kept};
                return computed(key_member(
                    [at = set.offset, e = IdReader<FrameWord>{FrameWord{element.offset}, std::move(ids)},
                     bits](Ctx& c) {
                        Word id;
                        if (!e.word(c, id)) return Got{};
                        return Got{has_bit(c.cur + at, bits, id), true};
                    },
                    m, app.id));
            }
            std::optional<std::shared_ptr<const Code>> in =
                with_element_id(*this, std::move(element), !set_first, [&](auto e) {
                    return make_scalar(bool_shape(), app.id, [at = set.offset, e = std::move(e), bits](Ctx& c) {
                        Word id;
                        if (!e.word(c, id)) return Got{};
                        return Got{has_bit(c.cur + at, bits, id), true};
                    });
                });
            if (!in) return unsupported(app.id, bool_shape());
            return computed(std::move(*in));
        }
        std::optional<std::shared_ptr<const Code>> in =
            with_element_id(*this, std::move(element), !set_first, [&](auto e) {
                return make_scalar(bool_shape(), app.id, [set, e = std::move(e), bits, set_first](Ctx& c) {
                    const Word* s = nullptr;
                    Word id;
                    if (set_first && (s = set.get(c)) == nullptr) return Got{};
                    if (!e.word(c, id)) return Got{};
                    if (!set_first && (s = set.get(c)) == nullptr) return Got{};
                    return Got{has_bit(s, bits, id), true};
                });
            });
        if (!in) return unsupported(app.id, bool_shape());
        return computed(std::move(*in));
    }
    if (op == "size" && n == 1) {
        if (std::optional<Operand> counted = counted_filter(app)) return counted;
        Operand set = generalised(value(app.args[0]));
        const Sk kind = set.shape->kind;
        if (kind == Sk::Range)
            return computed(make_code(int_shape(), app.id, [set = std::move(set), site = app.id](Ctx& c, Word* out) {
                const Word* r = set.get(c);
                if (r == nullptr) return false;
                const auto low = static_cast<std::int64_t>(r[0]), high = static_cast<std::int64_t>(r[1]);
                std::int64_t size = 0;
                if (high >= low && (__builtin_sub_overflow(high, low, &size) || __builtin_add_overflow(size, 1, &size)))
                    return leave(c, LeaveWhy::Unsupported, site);
                *out = static_cast<Word>(size);
                return true;
            }));
        if (kind == Sk::Element)
            return computed(make_code(int_shape(), app.id, [set = std::move(set), site = app.id](Ctx& c, Word* out) {
                Word s;
                if (!set.word(c, s)) return false;
                const Value& whole = c.layout->elements().value(static_cast<std::uint32_t>(s));
                if (whole.is(runtime::Kind::Set)) {
                    *out = whole.elements().size();
                    return true;
                }
                // Any other collection (a powerset, an interval) as the general operator counts
                // it; what has no size, or one past the integers, is the general one's error.
                const runtime::Outcome<std::uint64_t> n = whole.cardinality();
                if (!n || *n > static_cast<std::uint64_t>(INT64_MAX)) return leave(c, LeaveWhy::Error, site);
                *out = *n;
                return true;
            }));
        if (kind != Sk::Set && kind != Sk::Map) return unsupported(app.id, int_shape());
        // A map's size is its keys': the presence words.
        const std::uint32_t words = kind == Sk::Set ? set.shape->words : (set.shape->capacity + 63) / 64;
        return computed(mask_size(std::move(set), words, app.id));
    }
    if ((op == "union" || op == "exclude") && n == 2)
        if (std::optional<Operand> r = with_one(*this, app, op == "union")) return r;
    if ((op == "union" || op == "intersect" || op == "exclude" || op == "subseteq") && n == 2) {
        Operand a = mask_of(app.args[0]);
        Operand b = mask_of(app.args[1]);
        if (a.shape->kind != Sk::Set || b.shape->kind != Sk::Set) return unsupported(app.id);
        if (op == "subseteq") {
            const std::uint32_t wa = a.shape->words, wb = b.shape->words;
            if (small_masks(a, b))
                return computed(small_mask_test(std::move(a), std::move(b), MaskTest::Within, app.id));
            return computed(
                make_code(bool_shape(), app.id, [a = std::move(a), b = std::move(b), wa, wb](Ctx& c, Word* out) {
                    const Word* l = a.get(c);
                    if (l == nullptr) return false;
                    const Word* r = b.get(c);
                    if (r == nullptr) return false;
                    bool within = true;
                    for (std::uint32_t i = 0; i < wa && within; ++i) within = (l[i] & ~(i < wb ? r[i] : 0)) == 0;
                    *out = within;
                    return true;
                }));
        }
        return combine(*this, app, std::move(a), std::move(b),
                       op == "union"       ? Combine::Union
                       : op == "intersect" ? Combine::Intersect
                                           : Combine::Exclude);
    }
    return std::nullopt;
}

namespace {

// Masks of one or two words each (a set node of up to 128 elements, a set built beside a small
// element table): compared with no loop, a missing word empty.
Operand small_set_equality(Compiler& c, const TavixApp& app, Operand a, Operand b, bool equal) {
    return c.computed(small_mask_test(std::move(a), std::move(b), equal ? MaskTest::Equal : MaskTest::Differ, app.id));
}

std::atomic<bool> bits_by_machine{true};

} // namespace

bool counts_bits_by_machine() {
    static const bool machine_has = __builtin_cpu_supports("popcnt") != 0;
    return machine_has && bits_by_machine.load(std::memory_order_relaxed);
}

// `eq` and `neq` of two masks: the same bits, the shorter one's missing words empty.
std::optional<Operand> set_equality(Compiler& c, const TavixApp& app, Operand a, Operand b, bool equal) {
    // A mask beside a set that is an element: the element's value as a mask.
    if (a.shape->kind == Sk::Element && b.shape->kind == Sk::Set) std::swap(a, b);
    if (a.shape->kind == Sk::Set && b.shape->kind == Sk::Element) {
        const std::uint32_t wa = a.shape->words;
        return c.computed(make_code(bool_shape(), app.id,
                                    [a = std::move(a), b = std::move(b), wa, equal, site = app.id](Ctx& x, Word* out) {
                                        const Word* l = a.get(x);
                                        if (l == nullptr) return false;
                                        Word id;
                                        if (!b.word(x, id)) return false;
                                        const Value& whole = x.layout->elements().value(static_cast<std::uint32_t>(id));
                                        if (!whole.is(runtime::Kind::Set)) return leave(x, LeaveWhy::Unsupported, site);
                                        std::uint32_t count = 0;
                                        bool same = true;
                                        for (const Value& e : whole.elements()) {
                                            const std::optional<std::uint32_t> eid = x.layout->elements().find(e);
                                            if (!eid || *eid >= wa * 64 || ((l[*eid / 64] >> (*eid % 64)) & 1) == 0) {
                                                same = false;
                                                break;
                                            }
                                            ++count;
                                        }
                                        if (same) {
                                            std::uint32_t bits = 0;
                                            for (std::uint32_t w = 0; w < wa; ++w)
                                                bits += static_cast<std::uint32_t>(bit_count(l[w]));
                                            same = bits == count;
                                        }
                                        *out = same == equal;
                                        return true;
                                    }));
    }
    if (a.shape->kind != Sk::Set || b.shape->kind != Sk::Set) return std::nullopt;
    const std::uint32_t wa = a.shape->words, wb = b.shape->words;
    if (small_masks(a, b)) return small_set_equality(c, app, std::move(a), std::move(b), equal);
    return c.computed(
        make_code(bool_shape(), app.id, [a = std::move(a), b = std::move(b), wa, wb, equal](Ctx& x, Word* out) {
            const Word* l = a.get(x);
            if (l == nullptr) return false;
            const Word* r = b.get(x);
            if (r == nullptr) return false;
            bool same = true;
            for (std::uint32_t i = 0; i < std::max(wa, wb) && same; ++i)
                same = (i < wa ? l[i] : 0) == (i < wb ? r[i] : 0);
            *out = same == equal;
            return true;
        }));
}

} // namespace tavix::engine::slots::detail

namespace tavix::engine::slots {

void count_bits_by_machine(bool on) {
    detail::bits_by_machine.store(on, std::memory_order_relaxed);
}

} // namespace tavix::engine::slots
