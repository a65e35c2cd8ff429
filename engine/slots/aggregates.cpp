// Records and tuples as spans of words: built in the frame (`Rec`, `Tup`, `with`), their parts
// read at a fixed offset (`field`, `item` of a literal position), in place where the whole is;
// and integer ranges (`to`) as their two bounds.
#include "engine/slots/compiler.hpp"

#include "engine/runtime/collections.hpp"
#include "engine/runtime/value.hpp"
#include "engine/runtime/vector.hpp"

#include <cstring>
#include <type_traits>

namespace tavix::engine::slots::detail {

namespace {

// The part of `whole` at `at` words of shape `part`: in place where the whole is, else copied
// out of it.
Operand part_of(Compiler& c, Operand whole, ShapeRef part, std::uint32_t at, IrId site) {
    if (whole.from == Operand::From::Current || whole.from == Operand::From::Local) {
        Operand p = whole;
        p.shape = std::move(part);
        p.offset += at;
        p.site = site;
        return p;
    }
    if (whole.from == Operand::From::Literal) {
        std::vector<Word> words(whole.literal->begin() + at, whole.literal->begin() + at + part->words);
        return c.literal(std::move(part), std::move(words), site);
    }
    const std::uint32_t words = part->words;
    if (whole.from == Operand::From::Computed && whole.code->views)
        // Read where the whole is (a map's slot, a list's item), not copied out first: by the
        // whole's own node, narrowed.
        if (std::shared_ptr<const Code> n = whole.code->narrowed(part, at, site)) return c.computed(std::move(n));
    if (words == 1)
        return c.computed(make_scalar(part, site, [whole = std::move(whole), at](Ctx& x) {
            const Word* w = whole.get(x);
            if (w == nullptr) return Got{};
            return Got{w[at], true};
        }));
    return c.computed(make_words(part, site, [whole = std::move(whole), at, words](Ctx& x, Word* out) {
        const Word* w = whole.get(x);
        if (w == nullptr) return false;
        copy_words(out, w + at, words);
        return true;
    }));
}

// Evaluates the parts in the order written, each into its place of the whole (a one-word part's
// word in registers).
// The frame word whose element id alone the parts are a function of (each a literal, that bound
// element itself, or a part of it: `Tup("rep", m[2], m[3])`), where at least one reads it;
// `Code::kNoFrameWord` otherwise.
std::uint32_t one_bound_element(const std::vector<Operand>& parts) {
    std::uint32_t whole = Code::kNoFrameWord;
    for (const Operand& p : parts) {
        std::uint32_t of = Code::kNoFrameWord;
        if (p.from == Operand::From::Literal) continue;
        if (p.from == Operand::From::Local && p.shape->kind == Sk::Element) of = p.offset;
        if (p.from == Operand::From::Computed && p.code != nullptr) of = p.code->part_of_frame_word();
        if (of == Code::kNoFrameWord || (whole != Code::kNoFrameWord && of != whole)) return Code::kNoFrameWord;
        whole = of;
    }
    return whole;
}

Operand built(Compiler& c, ShapeRef shape, std::vector<Operand> parts, std::vector<std::uint32_t> at, IrId site) {
    struct Part {
        Operand operand;
        std::uint32_t at;
        std::uint32_t words;
    };
    const std::uint32_t whole = one_bound_element(parts);
    BuiltParts told{parts, at};
    std::vector<Part> all;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::uint32_t words = parts[i].shape->words;
        all.push_back(Part{std::move(parts[i]), at[i], words});
    }
    auto build = [parts = std::move(all)](Ctx& x, Word* out) {
        for (const Part *p = parts.data(), *end = p + parts.size(); p != end; ++p) {
            if (p->words == 1) {
                if (!p->operand.word(x, out[p->at])) return false;
                continue;
            }
            const Word* w = p->operand.get(x);
            if (w == nullptr) return false;
            copy_words(out + p->at, w, p->words);
        }
        return true;
    };
    using F = decltype(build);
    if (whole == Code::kNoFrameWord) {
        // Its parts told to the readers of its element id.
        struct Parts final : Code {
            F f;
            BuiltParts parts;
            Parts(F g, BuiltParts p) : f(std::move(g)), parts(std::move(p)) {}
            bool eval(Ctx& x, Word* out) const override { return f(x, out); }
            Got word(Ctx& x) const override {
                Word w = 0;
                if (!f(x, &w)) return {};
                return {w, true};
            }
            const BuiltParts* built_parts() const override { return &parts; }
        };
        auto code = new_code<Parts>(std::move(build), std::move(told));
        code->shape = std::move(shape);
        code->site = site;
        return c.computed(std::move(code));
    }
    // Told to the readers keyed by the bound element (its element id found once per id).
    struct OfFrameWord final : Code {
        F f;
        std::uint32_t at;
        OfFrameWord(F g, std::uint32_t a) : f(std::move(g)), at(a) {}
        bool eval(Ctx& x, Word* out) const override { return f(x, out); }
        Got word(Ctx& x) const override {
            Word w = 0;
            if (!f(x, &w)) return {};
            return {w, true};
        }
        std::uint32_t part_of_frame_word() const override { return at; }
    };
    auto code = new_code<OfFrameWord>(std::move(build), whole);
    code->shape = std::move(shape);
    code->site = site;
    return c.computed(std::move(code));
}

std::optional<std::uint32_t> text_literal(Compiler& c, const TavixEx& e) {
    const auto* s = e.as<ir::TavixStr>();
    if (s == nullptr) return std::nullopt;
    return c.layout.texts().intern(runtime::Value::str(s->value));
}

// A part of an element (a record's field, a tuple's item): itself an element, found in the
// element's value once per element id and kept (an id never changes its value).
Operand element_part(Compiler& c, Operand whole, std::optional<std::uint32_t> field, std::size_t item, IrId site) {
    auto kept = std::make_shared<std::vector<Word>>();
    // The first time an id is met: its part found in its value.
    const auto find = [field, item, kept, site](Ctx& x, Word id, Word* out) {
        ElementTable& table = x.layout->elements();
        if (id >= table.size()) return leave(x, LeaveWhy::Unsupported, site);
        const Value e = table.value(static_cast<std::uint32_t>(id));
        const Value* part = nullptr;
        if (field && e.is(runtime::Kind::Record)) {
            part = e.fields().find(x.layout->texts().value(*field).text().view());
        } else if (!field && e.is(runtime::Kind::Tuple) && item < e.items().size()) {
            part = &e.items()[item];
        }
        // No such field or item: the general operator names the error.
        if (part == nullptr) return leave(x, LeaveWhy::Error, site);
        const std::optional<std::uint32_t> pid = table.intern(*part);
        if (!pid) return leave(x, LeaveWhy::Unsupported, site);
        if (kept->size() <= id) kept->resize(id + 1, 0);
        (*kept)[id] = Word{*pid} + 1;
        *out = *pid;
        return true;
    };
    // The whole read by the reader that fits where it is (a bound name, computed), the first
    // meeting of an id out of the node's path.
    struct First {
        [[gnu::noinline]] static Got of(const decltype(find)& f, Ctx& x, Word id) {
            Word out = 0;
            const bool ok = f(x, id, &out);
            return Got{out, ok};
        }
    };
    return c.computed(with_left_word(std::move(whole), [&](auto reader) {
        auto part = [whole = reader, kept, find](Ctx& x) {
            Word id;
            if (!whole.word(x, id)) return Got{};
            if (id < kept->size() && (*kept)[id] != 0) [[likely]]
                return Got{(*kept)[id] - 1, true};
            return First::of(find, x, id);
        };
        if constexpr (std::is_same_v<decltype(reader), FrameWord>) {
            // The part of a bound element: told to the readers keyed by it.
            using F = decltype(part);
            struct OfFrameWord final : Code {
                F f;
                std::uint32_t at;
                OfFrameWord(F g, std::uint32_t a) : f(std::move(g)), at(a) {}
                bool eval(Ctx& x, Word* out) const override {
                    const Got g = f(x);
                    *out = g.w;
                    return g.ok;
                }
                Got word(Ctx& x) const override { return f(x); }
                std::uint32_t part_of_frame_word() const override { return at; }
            };
            auto code = std::make_shared<OfFrameWord>(std::move(part), reader.offset);
            code->shape = element_shape();
            code->site = site;
            return std::shared_ptr<const Code>(std::move(code));
        } else {
            return make_scalar(element_shape(), site, std::move(part));
        }
    }));
}

} // namespace

std::optional<Operand> Compiler::aggregate_app(const TavixApp& app) {
    const std::string_view op = app.opcode.view();
    const std::size_t n = app.args.size();
    if (op == "Rec") {
        if (n % 2 != 0) return unsupported(app.id);
        std::vector<std::uint32_t> names;
        std::vector<Operand> values;
        for (std::size_t i = 0; i + 1 < n; i += 2) {
            std::optional<std::uint32_t> name = text_literal(*this, app.args[i]);
            if (!name || std::find(names.begin(), names.end(), *name) != names.end()) return unsupported(app.id);
            names.push_back(*name);
            values.push_back(value(app.args[i + 1]));
            if (has_general(*values.back().shape)) return unsupported(app.id);
        }
        std::optional<std::vector<std::uint32_t>> order = record_order(layout, names);
        if (!order) return unsupported(app.id);
        std::vector<ShapeRef> children;
        for (std::uint32_t field : *order)
            children.push_back(values[std::find(names.begin(), names.end(), field) - names.begin()].shape);
        ShapeRef shape = record_shape(*order, std::move(children));
        std::vector<std::uint32_t> at;
        for (std::uint32_t name : names)
            at.push_back(shape->offsets[std::find(order->begin(), order->end(), name) - order->begin()]);
        return built(*this, shape, std::move(values), std::move(at), app.id);
    }
    if (op == "Tup") {
        std::vector<Operand> values;
        std::vector<ShapeRef> children;
        for (const TavixEx& arg : app.args) {
            values.push_back(value(arg));
            if (has_general(*values.back().shape)) return unsupported(app.id);
            children.push_back(values.back().shape);
        }
        ShapeRef shape = tuple_shape(std::move(children));
        return built(*this, shape, std::move(values), shape->offsets, app.id);
    }
    if (op == "field") {
        if (n != 2) return unsupported(app.id);
        Operand whole = generalised(value(app.args[0]));
        std::optional<std::uint32_t> name = text_literal(*this, app.args[1]);
        if (name && whole.shape->kind == Sk::Element) return element_part(*this, std::move(whole), name, 0, app.id);
        if (!name || whole.shape->kind != Sk::Record) return unsupported(app.id);
        const Shape& s = *whole.shape;
        const auto at = std::find(s.fields.begin(), s.fields.end(), *name);
        if (at == s.fields.end()) return unsupported(app.id);
        const std::size_t i = static_cast<std::size_t>(at - s.fields.begin());
        return part_of(*this, std::move(whole), s.children[i], s.offsets[i], app.id);
    }
    if (op == "item") {
        if (n != 2) return unsupported(app.id);
        Operand whole = generalised(value(app.args[0]));
        const auto* index = app.args[1].as<ir::TavixInt>();
        if (index != nullptr && index->value >= 1 && whole.shape->kind == Sk::Element)
            return element_part(*this, std::move(whole), std::nullopt, static_cast<std::size_t>(index->value - 1),
                                app.id);
        if (index == nullptr || whole.shape->kind != Sk::Tuple) return unsupported(app.id);
        const Shape& s = *whole.shape;
        if (index->value < 1 || static_cast<std::uint64_t>(index->value) > s.children.size())
            return unsupported(app.id);
        const auto i = static_cast<std::size_t>(index->value - 1);
        return part_of(*this, std::move(whole), s.children[i], s.offsets[i], app.id);
    }
    if (op == "with") {
        if (n != 3) return unsupported(app.id);
        Operand whole = value(app.args[0]);
        std::optional<std::uint32_t> name = text_literal(*this, app.args[1]);
        Operand part = value(app.args[2]);
        if (!name || whole.shape->kind != Sk::Record || has_general(*whole.shape) || has_general(*part.shape))
            return unsupported(app.id);
        const Shape& s = *whole.shape;
        const auto at = std::find(s.fields.begin(), s.fields.end(), *name);
        if (at == s.fields.end()) return unsupported(app.id);
        const std::size_t i = static_cast<std::size_t>(at - s.fields.begin());
        std::vector<ShapeRef> children = s.children;
        children[i] = part.shape;
        ShapeRef shape = record_shape(s.fields, std::move(children));
        // The parts before and after the field keep their words; the field's may change size.
        const std::uint32_t before = s.offsets[i];
        const std::uint32_t old_end = before + s.children[i]->words;
        const std::uint32_t new_end = before + part.shape->words;
        const std::uint32_t after = s.words - old_end;
        return computed(make_code(
            shape, app.id,
            [whole = std::move(whole), part = std::move(part), before, old_end, new_end, after](Ctx& x, Word* out) {
                const Word* w = whole.get(x);
                if (w == nullptr) return false;
                std::memcpy(out, w, before * sizeof(Word));
                std::memcpy(out + new_end, w + old_end, after * sizeof(Word));
                const Word* p = part.get(x);
                if (p == nullptr) return false;
                std::memcpy(out + before, p, (new_end - before) * sizeof(Word));
                return true;
            }));
    }
    if (op == "to") {
        if (n != 2) return unsupported(app.id, range_shape());
        std::optional<Operand> low = as_int(value(app.args[0]));
        std::optional<Operand> high = as_int(value(app.args[1]));
        if (!low || !high) return unsupported(app.id, range_shape());
        return computed(
            make_words(range_shape(), app.id, [low = std::move(*low), high = std::move(*high)](Ctx& x, Word* out) {
                return low.word(x, out[0]) && high.word(x, out[1]);
            }));
    }
    return std::nullopt;
}

} // namespace tavix::engine::slots::detail
