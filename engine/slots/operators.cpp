// Names and user operators: state variables read in place, parameters and bound names as the
// operands they were bound to, definitions inlined (a memoised one, `val`, computed at most once
// per evaluation, as its memo keeps it), calls inlined with their arguments evaluated first, in
// order, as the general call evaluates them; `let` evaluated where its body first reads it.
#include "engine/slots/compiler.hpp"

#include "engine/evaluator/analyses.hpp"
#include "engine/runtime/value.hpp"

#include <cstring>
#include <type_traits>

namespace tavix::engine::slots::detail {

namespace {

// How deep definitions may be inlined in one another: past it (a recursive operator) the
// expression is not covered.
constexpr std::size_t kMaxInlining = 64;

bool through_instance(const std::optional<ir::ImportedFrom>& from) {
    return from && std::holds_alternative<ir::InstanceOrigin>(from->kind);
}

const ir::OpDef* opdef_of(const ir::LookupDefinition& entry) {
    const ir::TavixDeclaration* d = entry.definition();
    return d != nullptr ? d->as<ir::OpDef>() : nullptr;
}

bool memoised(ir::OpQualifier q) {
    return q == ir::OpQualifier::Val || q == ir::OpQualifier::PureVal || q == ir::OpQualifier::Invariant ||
           q == ir::OpQualifier::Observation;
}

} // namespace

bool is_binding(const ir::OpDef& def) {
    const auto* app = def.expr.as<TavixApp>();
    return def.qualifier == ir::OpQualifier::Nondet && app != nullptr && app->opcode == "oneOf" && !app->args.empty();
}

bool leave(Ctx& c, LeaveWhy why, ir::IrId site) {
    c.frame->leave = Leave{why, site, std::nullopt};
    return false;
}

const Word* Operand::absent(Ctx& c) const {
    // The general read names the unset variable.
    leave(c, LeaveWhy::Error, site);
    return nullptr;
}

Compiler::Compiler(const io::ParsedTavix& parsed, const Layout& l) : layout(l), table(parsed.table) {
    const auto vars = layout.variables();
    for (std::uint32_t i = 0; i < vars.size(); ++i) variables.emplace(vars[i].key, i);
}

std::uint32_t Compiler::take(std::uint32_t words) {
    const std::uint32_t at = frame_words_;
    frame_words_ += words;
    return at;
}

Operand Compiler::unsupported(IrId site, ShapeRef shape) {
    if (!shape) shape = general_shape();
    unsupported_.insert(site);
    return computed(make_code(shape, site, [site](Ctx& c, Word*) { return leave(c, LeaveWhy::Unsupported, site); }));
}

ActRef Compiler::unsupported_action(IrId site) {
    return make_leaf(site, false, true, [site](Ctx& c) {
        leave(c, LeaveWhy::Unsupported, site);
        return Answer::Leave;
    });
}

Operand Compiler::computed(std::shared_ptr<const Code> code) {
    Operand o;
    o.from = Operand::From::Computed;
    o.shape = code->shape;
    o.site = code->site;
    o.offset = take(o.shape->words);
    o.code = std::move(code);
    if (o.shape->words == 1) o.scalar = o.code.get();
    return o;
}

Operand Compiler::literal(ShapeRef shape, std::vector<Word> words, IrId site) {
    Operand o;
    o.from = Operand::From::Literal;
    o.shape = std::move(shape);
    o.site = site;
    o.literal = std::make_shared<std::vector<Word>>(std::move(words));
    return o;
}

std::optional<Operand> Compiler::constant_operand(const TavixEx& e) {
    std::optional<Value> v = closed_value(e);
    if (!v) return std::nullopt;
    if (runtime::is_finite_set_form(v->kind()) && !v->is(runtime::Kind::Interval)) {
        if (std::optional<ConstantSet> k = constant_set(e)) return k->mask;
        return std::nullopt;
    }
    return literal_of(*v, e.id());
}

Operand Compiler::generalised(Operand v) {
    if (v.shape->kind != Sk::General) return v;
    std::optional<Operand> e = element_of(std::move(v), true);
    return e ? std::move(*e) : unsupported(0);
}

namespace {

// The integer of a part of a bound element (`m[2]` where the part is an integer): a function of
// that element's id alone, so the integer is kept per id once found (an id never changes its
// value). A part the general operator errs on, or one that is not an integer, is not kept: it
// leaves each time it is met, as the part's node and the table's read do. None for other
// operands.
std::optional<Operand> int_of_part(Compiler& c, const Operand& part) {
    // Computed, or a let's name kept once computed (its node read where it is not known).
    if ((part.from != Operand::From::Computed && part.from != Operand::From::Lazy) || part.code == nullptr)
        return std::nullopt;
    const std::uint32_t whole = part.code->part_of_frame_word();
    if (whole == Code::kNoFrameWord) return std::nullopt;
    struct IntOfPart final : Code {
        Operand part;
        std::uint32_t at;
        // Per element id: whether its integer is known, and the integer.
        struct Kept {
            Word known = 0;
            Word value = 0;
        };
        mutable std::vector<Kept> kept;
        IntOfPart(Operand p, std::uint32_t a) : part(std::move(p)), at(a) {}
        [[gnu::noinline]] Got first(Ctx& x, Word id) const {
            Word w;
            if (!part.word(x, w)) return Got{};
            const runtime::Value& e = x.layout->elements().value(static_cast<std::uint32_t>(w));
            if (!e.is(runtime::Kind::Int)) return Got{0, leave(x, LeaveWhy::Unsupported, site)};
            const Word value = static_cast<Word>(e.int_value());
            constexpr Word kWholes = Word{1} << 20;
            if (id < kWholes) {
                if (kept.size() <= id) kept.resize(id + 1);
                kept[id] = Kept{1, value};
            }
            return Got{value, true};
        }
        Got word(Ctx& x) const override {
            const Word id = x.loc[at];
            if (id < kept.size() && kept[id].known != 0) [[likely]]
                return Got{kept[id].value, true};
            return first(x, id);
        }
        bool eval(Ctx& x, Word* out) const override {
            const Got g = word(x);
            *out = g.w;
            return g.ok;
        }
        std::uint32_t part_of_frame_word() const override { return at; }
    };
    auto code = new_code<IntOfPart>(part, whole);
    code->shape = int_shape();
    code->site = part.site;
    return c.computed(std::move(code));
}

} // namespace

std::optional<Operand> Compiler::as_int(Operand v) {
    if (v.shape->kind == Sk::Int) return v;
    v = generalised(std::move(v));
    if (v.shape->kind != Sk::Element) return std::nullopt;
    // An element is whatever value it is: an integer is read from the table.
    const IrId site = v.site;
    if (std::optional<Operand> kept = int_of_part(*this, v)) return kept;
    return computed(with_left_word(std::move(v), [site](auto reader) {
        return make_scalar(int_shape(), site, [v = std::move(reader), site](Ctx& c) {
            Word id;
            if (!v.word(c, id)) return Got{};
            const runtime::Value& e = c.layout->elements().value(static_cast<std::uint32_t>(id));
            if (!e.is(runtime::Kind::Int)) return Got{0, leave(c, LeaveWhy::Unsupported, site)};
            return Got{static_cast<Word>(e.int_value()), true};
        });
    }));
}

Operand Compiler::fit(Operand v, const ShapeRef& to) {
    if (same_words(*v.shape, *to)) {
        // The same words, said to be of `to`'s element lists (the widest's, none where they differ).
        if (!same_lists(*v.shape, *to)) v.shape = to;
        return v;
    }
    // Both the word of a value: the same word wherever it goes.
    if (v.shape->kind == Sk::General && to->kind == Sk::General) {
        v.shape = to;
        return v;
    }
    v = generalised(std::move(v));
    if (v.shape->kind == Sk::Element && to->kind == Sk::Int) return *as_int(std::move(v));
    if (v.shape->kind == Sk::Element && (to->kind == Sk::Bool || to->kind == Sk::Text)) {
        // The element's value as a Boolean or a text id; a value of another kind leaves.
        const IrId site = v.site;
        const bool text = to->kind == Sk::Text;
        return computed(make_code(to, site, [v = std::move(v), text, site](Ctx& c, Word* out) {
            Word id;
            if (!v.word(c, id)) return false;
            const Value& e = c.layout->elements().value(static_cast<std::uint32_t>(id));
            if (text) {
                std::optional<std::uint32_t> t = e.is(runtime::Kind::Str) ? c.layout->texts().intern(e) : std::nullopt;
                if (!t) return leave(c, LeaveWhy::Unsupported, site);
                *out = *t;
                return true;
            }
            if (!e.is(runtime::Kind::Bool)) return leave(c, LeaveWhy::Unsupported, site);
            *out = e.bool_value() ? 1 : 0;
            return true;
        }));
    }
    const IrId site = v.site;
    const Shape& from = *v.shape;
    if (from.kind == Sk::Variant && to->kind == Sk::Variant) {
        // Each tag's payload of the same words in both: copied into its region, the others empty.
        struct Region {
            Word tag;
            std::uint32_t from, to, words;
        };
        std::vector<Region> regions;
        for (std::uint32_t i = 0; i < from.fields.size(); ++i) {
            const std::uint32_t j = to->tag_index(from.fields[i]);
            if (j == Node::kNoTag || !same_words(*from.children[i], *to->children[j])) break;
            regions.push_back(Region{from.fields[i], from.offsets[i], to->offsets[j], from.children[i]->words});
        }
        if (regions.size() == from.fields.size() && to->words == 1)
            // Tags alone (every payload of no words): the tag in registers, where it is one `to` has.
            return computed(make_scalar(to, site, [v = std::move(v), regions = std::move(regions), site](Ctx& c) {
                const Word* w = v.get(c);
                if (w == nullptr) return Got{};
                for (const Region& r : regions)
                    if (r.tag == w[0]) return Got{w[0], true};
                leave(c, LeaveWhy::Unsupported, site);
                return Got{};
            }));
        const BuiltVariant* made =
            v.from == Operand::From::Computed && v.code != nullptr && regions.size() == 1 && from.fields.size() == 1
                ? v.code->built_variant()
                : nullptr;
        if (made != nullptr && made->tag == regions[0].tag && made->payload.shape->words == regions[0].words) {
            // A variant made here of its payload: the payload written into the tag's region of
            // `to` at once, with no words of the narrower variant between. `Few` as below.
            const auto fitted = [&](auto few, auto reader) {
                constexpr std::uint32_t Few = decltype(few)::value;
                return computed(
                    make_words(to, site,
                               [reader = std::move(reader), tag = made->tag, at = regions[0].to, pw = regions[0].words,
                                words = to->words](Ctx& c, Word* out) {
                                   Word one = 0;
                                   const Word* w = &one;
                                   if constexpr (std::is_same_v<std::remove_cvref_t<decltype(reader)>, FrameWord>) {
                                       reader.word(c, one);
                                   } else if ((w = reader.get(c)) == nullptr) {
                                       return false;
                                   }
                                   if constexpr (Few != 0) {
                                       for (std::uint32_t i = 0; i < Few; ++i) out[i] = 0;
                                   } else {
                                       std::memset(out, 0, words * sizeof(Word));
                                   }
                                   out[0] = tag;
                                   copy_words(out + at, w, pw);
                                   return true;
                               }));
            };
            const auto sized = [&](auto reader) {
                switch (to->words) {
                case 2:
                    return fitted(std::integral_constant<std::uint32_t, 2>{}, std::move(reader));
                case 3:
                    return fitted(std::integral_constant<std::uint32_t, 3>{}, std::move(reader));
                case 4:
                    return fitted(std::integral_constant<std::uint32_t, 4>{}, std::move(reader));
                default:
                    return fitted(std::integral_constant<std::uint32_t, 0>{}, std::move(reader));
                }
            };
            const Operand& p = made->payload;
            if (p.from == Operand::From::Local && p.shape->words == 1) return sized(FrameWord{p.offset});
            return sized(Source(p));
        }
        if (regions.size() == from.fields.size()) {
            // `Few`: the variant's words where they are few (a constant count of stores empties
            // them), else 0 (a call does).
            const auto fitted = [&](auto few) {
                constexpr std::uint32_t Few = decltype(few)::value;
                return computed(make_words(
                    to, site,
                    [v = std::move(v), regions = std::move(regions), words = to->words, site](Ctx& c, Word* out) {
                        const Word* w = v.get(c);
                        if (w == nullptr) return false;
                        for (const Region& r : regions) {
                            if (r.tag != w[0]) continue;
                            if constexpr (Few != 0) {
                                for (std::uint32_t i = 0; i < Few; ++i) out[i] = 0;
                            } else {
                                std::memset(out, 0, words * sizeof(Word));
                            }
                            out[0] = w[0];
                            copy_words(out + r.to, w + r.from, r.words);
                            return true;
                        }
                        return leave(c, LeaveWhy::Unsupported, site);
                    }));
            };
            switch (to->words) {
            case 2:
                return fitted(std::integral_constant<std::uint32_t, 2>{});
            case 3:
                return fitted(std::integral_constant<std::uint32_t, 3>{});
            case 4:
                return fitted(std::integral_constant<std::uint32_t, 4>{});
            default:
                return fitted(std::integral_constant<std::uint32_t, 0>{});
            }
        }
    }
    if (from.kind == Sk::List && to->kind == Sk::List && from.capacity > 0 &&
        same_words(*from.children[0], *to->children[0])) {
        // Items of the same words: the length checked against the capacity, the items copied, the
        // rest empty.
        const std::uint32_t iw = to->children[0]->words, capacity = to->capacity;
        return computed(make_words(to, site, [v = std::move(v), iw, capacity, site](Ctx& c, Word* out) {
            const Word* w = v.get(c);
            if (w == nullptr) return false;
            const Word length = w[0];
            if (length > capacity) return leave(c, LeaveWhy::Unsupported, site);
            copy_words(out, w, 1 + length * iw);
            std::memset(out + 1 + length * iw, 0, (capacity - length) * iw * sizeof(Word));
            return true;
        }));
    }
    return computed(make_code(to, site, [v = std::move(v), to, site](Ctx& c, Word* out) {
        const Word* w = v.get(c);
        if (w == nullptr) return false;
        if (!convert(*v.shape, w, *to, out)) return leave(c, LeaveWhy::Unsupported, site);
        return true;
    }));
}

std::optional<Operand> Compiler::as_bool(Operand v) {
    if (v.shape->kind == Sk::Bool) return v;
    v = generalised(std::move(v));
    // An element that is a Boolean (a general operator's answer, a set's element).
    if (v.shape->kind == Sk::Element) return fit(std::move(v), bool_shape());
    return std::nullopt;
}

Compiler::Inlining::Inlining(Compiler& compiler, IrId id)
    : c(compiler), def(id), entered(c.inlining_.size() < kMaxInlining && c.inlining_.insert(id).second) {}
Compiler::Inlining::~Inlining() {
    if (entered) c.inlining_.erase(def);
}

bool Compiler::may_choose(const TavixEx& e) {
    switch (e.kind()) {
    case ir::ExprKind::App: {
        const TavixApp& app = *e.as<TavixApp>();
        if (app.opcode == "oneOf" || app.opcode == "actionAny") return true;
        if (const ir::LookupDefinition* entry = table.find(app.id))
            if (const ir::OpDef* def = opdef_of(*entry)) {
                auto [it, fresh] = choosing_defs_.try_emplace(def->id, true);
                if (fresh) it->second = may_choose(def->expr);
                if (it->second) return true;
            }
        for (const TavixEx& a : app.args)
            if (may_choose(a)) return true;
        return false;
    }
    case ir::ExprKind::Name: {
        const ir::LookupDefinition* entry = table.find(e.id());
        const ir::OpDef* def = entry != nullptr ? opdef_of(*entry) : nullptr;
        if (def == nullptr) return false;
        auto [it, fresh] = choosing_defs_.try_emplace(def->id, true);
        if (fresh) it->second = may_choose(def->expr);
        return it->second;
    }
    case ir::ExprKind::Lambda:
        return may_choose(*e.as<ir::TavixLambda>()->expr);
    case ir::ExprKind::Let: {
        const ir::TavixLet& let = *e.as<ir::TavixLet>();
        return may_choose(let.opdef->expr) || may_choose(*let.expr);
    }
    default:
        return false;
    }
}

bool Compiler::asks_picker(const TavixEx& e) {
    switch (e.kind()) {
    case ir::ExprKind::Name: {
        const ir::LookupDefinition* entry = table.find(e.id());
        const ir::OpDef* def = entry != nullptr ? opdef_of(*entry) : nullptr;
        // A binding's candidate or a value held in place: its words (a let computed on its first
        // read may choose there).
        if (def != nullptr)
            if (auto it = bound.find(def->id); it != bound.end() && it->second.in_place()) return false;
        return may_choose(e);
    }
    case ir::ExprKind::App: {
        const TavixApp& app = *e.as<TavixApp>();
        if (app.opcode == "oneOf" || app.opcode == "actionAny") return true;
        if (const ir::LookupDefinition* entry = table.find(app.id))
            if (const ir::OpDef* def = opdef_of(*entry); def != nullptr && may_choose(def->expr)) return true;
        for (const TavixEx& a : app.args)
            if (asks_picker(a)) return true;
        return false;
    }
    case ir::ExprKind::Lambda:
        return asks_picker(*e.as<ir::TavixLambda>()->expr);
    case ir::ExprKind::Let: {
        const ir::TavixLet& let = *e.as<ir::TavixLet>();
        return asks_picker(let.opdef->expr) || asks_picker(*let.expr);
    }
    default:
        return false;
    }
}

Operand Compiler::value(const TavixEx& e) {
    if (!known_leads.empty())
        if (const auto it = known_leads.find(e.id()); it != known_leads.end())
            return literal(bool_shape(), {it->second}, e.id());
    switch (e.kind()) {
    case ir::ExprKind::Bool:
        return literal(bool_shape(), {e.as<ir::TavixBool>()->value ? Word{1} : Word{0}}, e.id());
    case ir::ExprKind::Int:
        return literal(int_shape(), {static_cast<Word>(e.as<ir::TavixInt>()->value)}, e.id());
    case ir::ExprKind::Str: {
        std::optional<std::uint32_t> id = layout.texts().intern(runtime::Value::str(e.as<ir::TavixStr>()->value));
        if (!id) return unsupported(e.id(), text_shape());
        return literal(text_shape(), {*id}, e.id());
    }
    case ir::ExprKind::Name:
        return name(*e.as<ir::TavixName>());
    case ir::ExprKind::App: {
        const TavixApp& app = *e.as<TavixApp>();
        // A value that never changes: valued once, here.
        if (std::optional<Operand> k = constant_operand(e)) return std::move(*k);
        if (const ir::LookupDefinition* entry = table.find(app.id)) return call(app, *entry);
        if (std::optional<Operand> k = slot_read_loop(app)) return std::move(*k);
        if (!in_kept_loop_)
            if (std::optional<Operand> k = kept_loop(e, app)) return std::move(*k);
        Operand out = [&] {
            if (std::optional<Operand> v = variant_app(app)) return std::move(*v);
            if (std::optional<Operand> v = choice_app(app)) return std::move(*v);
            if (std::optional<Operand> v = words_app(app)) return std::move(*v);
            if (std::optional<Operand> v = aggregate_app(app)) return std::move(*v);
            if (std::optional<Operand> v = set_app(app)) return std::move(*v);
            if (std::optional<Operand> v = map_app(app)) return std::move(*v);
            if (std::optional<Operand> v = list_app(app)) return std::move(*v);
            if (std::optional<Operand> v = loop_app(app)) return std::move(*v);
            return unsupported(app.id);
        }();
        // Not lowered: the general operator on its arguments' values, where it is an eager one.
        if (unsupported_.contains(app.id))
            if (std::optional<Operand> g = general_op(app)) out = std::move(*g);
        // A part of a general value (a map's value of several kinds): read by its value from here.
        return generalised(std::move(out));
    }
    case ir::ExprKind::Let: {
        const ir::TavixLet& l = *e.as<ir::TavixLet>();
        if (is_binding(*l.opdef)) return binding(l);
        return let(l);
    }
    case ir::ExprKind::Lambda:
        break;
    }
    return unsupported(e.id());
}

ActRef Compiler::action(const TavixEx& e) {
    if (const TavixApp* app = e.as<TavixApp>()) {
        if (const ir::LookupDefinition* entry = table.find(app->id)) return call_action(*app, *entry);
        if (std::optional<ActRef> a = choice_action(*app)) return std::move(*a);
        if (std::optional<ActRef> a = match_action(*app)) return std::move(*a);
        if (std::optional<ActRef> a = action_app(*app)) return std::move(*a);
    } else if (const ir::TavixLet* l = e.as<ir::TavixLet>()) {
        if (std::optional<ActRef> a = scoped_choice(*l)) return std::move(*a);
        if (is_binding(*l->opdef)) return binding_action(*l);
        return let_action(*l);
    } else if (e.kind() == ir::ExprKind::Name) {
        // An action's definition named without arguments: its body, as an action.
        const ir::LookupDefinition* entry = table.find(e.id());
        const ir::OpDef* def = entry != nullptr ? opdef_of(*entry) : nullptr;
        if (def != nullptr && def->qualifier == ir::OpQualifier::Action && !bound.contains(def->id) &&
            def->expr.kind() != ir::ExprKind::Lambda) {
            if (through_instance(def->imported_from)) return unsupported_action(e.id());
            Inlining in(*this, def->id);
            if (!in.entered) return unsupported_action(e.id());
            return action(def->expr);
        }
    }
    // A value where an action is wanted: a guard.
    std::optional<Operand> b = as_bool(value(e));
    if (!b) return unsupported_action(e.id());
    return guard_act(std::move(*b), e.id(), lead_of(e), !asks_picker(e));
}

ActRef Compiler::guard_act(Operand b, IrId site, std::shared_ptr<const Lead> lead, bool may_lead) {
    struct Guard final : Act {
        Operand b;
        Answer run(Ctx& c) const override {
            Word w;
            if (!b.word(c, w)) return Answer::Leave;
            return w != 0 ? Answer::True : Answer::False;
        }
        Flow walk(Ctx& c, const Cont& k) const override { return walk_answer(run(c), c, k); }
        // Its lead is the guard itself (`e == k` compared word for word).
        Answer run_led(Ctx&) const override { return Answer::True; }
        Flow walk_led(Ctx& c, const Cont& k) const override { return k(c); }
        const Operand* guard_value() const override { return &b; }
    };
    auto guard = std::make_unique<Guard>();
    guard->b = std::move(b);
    guard->site = site;
    guard->lead = std::move(lead);
    if (!guard->lead && guard->b.from == Operand::From::Computed && may_lead) {
        // Any other guard that asks the picker nothing leads with its own Boolean (true the
        // literal), so that a binding tries it per candidate before it enters its body. Its
        // frame word names it: no other guard shares its value.
        auto lead = std::make_shared<Lead>();
        lead->value = guard->b;
        lead->literal = 1;
        lead->key = "g" + std::to_string(guard->b.offset);
        lead->own = true;
        if (guard->b.code->slot_test() != nullptr) lead->tested = guard->b.code;
        guard->lead = std::move(lead);
    }
    guard->writes = false;
    guard->rolls_back = true;
    guard->lead_whole = true;
    return guard;
}

namespace {

// A key naming what the expression computes, where it reads only the state, literals and names
// bound in place, through `get`, `field` and `nth`; nothing otherwise.
std::optional<std::string> key_of(Compiler& c, const TavixEx& e) {
    switch (e.kind()) {
    case ir::ExprKind::Bool:
    case ir::ExprKind::Int:
    case ir::ExprKind::Str:
    case ir::ExprKind::Name: {
        // A definition that may choose is read only where it is bound (a binding's candidate).
        if (e.kind() == ir::ExprKind::Name && c.may_choose(e)) {
            const ir::LookupDefinition* entry = c.table.find(e.id());
            const ir::OpDef* def = entry != nullptr ? opdef_of(*entry) : nullptr;
            if (def == nullptr || !c.bound.contains(def->id)) return std::nullopt;
        }
        const Operand o = c.value(e);
        switch (o.from) {
        case Operand::From::Current:
            return "c" + std::to_string(o.offset) + (o.presence != UINT32_MAX ? "?" : "");
        case Operand::From::Local:
            return "l" + std::to_string(o.offset);
        case Operand::From::Literal: {
            std::string key = "k" + std::to_string(static_cast<int>(o.shape->kind));
            for (const Word w : *o.literal) key += ":" + std::to_string(w);
            return key;
        }
        default:
            return std::nullopt;
        }
    }
    case ir::ExprKind::App: {
        const TavixApp& app = *e.as<TavixApp>();
        const std::string_view op = app.opcode.view();
        if ((op != "get" && op != "field" && op != "nth") || app.args.size() != 2 || c.table.find(app.id) != nullptr)
            return std::nullopt;
        std::string key(op);
        key += '(';
        for (const TavixEx& a : app.args) {
            std::optional<std::string> k = key_of(c, a);
            if (!k) return std::nullopt;
            key += *k;
            key += ',';
        }
        key += ')';
        return key;
    }
    default:
        return std::nullopt;
    }
}

} // namespace

std::shared_ptr<const Lead> Compiler::lead_of(const TavixEx& guard) {
    const TavixApp* app = guard.as<TavixApp>();
    if (app == nullptr || app->opcode != "eq" || app->args.size() != 2 || table.find(app->id) != nullptr)
        return nullptr;
    // The literal: written so, or a name bound to one (an operator's parameter given a literal).
    const auto literal_kind = [this](const TavixEx& e) {
        if (e.kind() == ir::ExprKind::Str || e.kind() == ir::ExprKind::Int || e.kind() == ir::ExprKind::Bool)
            return true;
        if (e.kind() != ir::ExprKind::Name) return false;
        const ir::LookupDefinition* entry = table.find(e.id());
        const ir::TavixLambdaParameter* param = entry != nullptr ? entry->param() : nullptr;
        if (param == nullptr) return false;
        const auto it = bound.find(param->id);
        return it != bound.end() && it->second.from == Operand::From::Literal;
    };
    const std::size_t k = literal_kind(app->args[1]) ? 1 : literal_kind(app->args[0]) ? 0 : 2;
    if (k == 2) return nullptr;
    const TavixEx& e = app->args[1 - k];
    std::optional<std::string> key = key_of(*this, e);
    if (!key) return nullptr;
    Operand lit = value(app->args[k]);
    Operand v = value(e);
    // Only where the equality is a word compare: the same scalar kind on both sides.
    const Sk kind = v.shape->kind;
    if (lit.from != Operand::From::Literal || kind != lit.shape->kind || v.shape->words != 1 ||
        (kind != Sk::Int && kind != Sk::Bool && kind != Sk::Text))
        return nullptr;
    auto lead = std::make_shared<Lead>();
    if (v.code != nullptr)
        if (std::shared_ptr<const Code> t = v.code->equal_to((*lit.literal)[0], true, app->id);
            t != nullptr && t->slot_test() != nullptr)
            lead->tested = std::move(t);
    lead->value = std::move(v);
    lead->literal = (*lit.literal)[0];
    lead->key = std::move(*key);
    return lead;
}

Operand Compiler::name(const ir::TavixName& n) {
    const ir::LookupDefinition* entry = table.find(n.id);
    if (entry == nullptr) {
        if (n.name == "true") return literal(bool_shape(), {1}, n.id);
        if (n.name == "false") return literal(bool_shape(), {0}, n.id);
        return unsupported(n.id);
    }
    if (const ir::TavixLambdaParameter* p = entry->param()) {
        auto it = bound.find(p->id);
        if (it == bound.end()) return unsupported(n.id);
        return it->second;
    }
    const ir::TavixDeclaration& d = *entry->definition();
    if (const ir::TavixVar* var = d.as<ir::TavixVar>()) {
        if (through_instance(var->imported_from)) return unsupported(n.id);
        auto it = variables.find(evaluator::var_with_namespaces(var->id, {}));
        if (it == variables.end()) return unsupported(n.id);
        const Variable& v = layout.variables()[it->second];
        Operand o;
        o.from = Operand::From::Current;
        o.shape = shape_of(layout, v.root);
        o.offset = v.offset + (v.optional ? 1 : 0);
        o.presence = v.optional ? v.offset : UINT32_MAX;
        o.site = n.id;
        return o;
    }
    const ir::OpDef* def = d.as<ir::OpDef>();
    if (def == nullptr) return unsupported(n.id);
    if (auto it = bound.find(def->id); it != bound.end()) return it->second;
    if (def->expr.kind() == ir::ExprKind::Lambda || def->qualifier == ir::OpQualifier::Action ||
        def->qualifier == ir::OpQualifier::Nondet || through_instance(def->imported_from))
        return unsupported(n.id);
    if (auto it = kept.find(def->id); it != kept.end()) return it->second;
    if (std::optional<Operand> k = constant_operand(TavixEx(n))) return std::move(*k);
    Inlining in(*this, def->id);
    if (!in.entered) return unsupported(n.id);
    if (!memoised(def->qualifier)) return value(def->expr);
    // Kept once computed, for the rest of the evaluation (a choice in it asked once, as the
    // memo asks it).
    Operand body = value(def->expr);
    if (body.from != Operand::From::Computed) return body;
    Operand o;
    o.from = Operand::From::Lazy;
    o.shape = body.shape;
    o.site = n.id;
    o.offset = take(o.shape->words);
    o.flag = take(1);
    o.code = std::move(body.code);
    // Kept for the evaluation, one that chooses nothing too: a depth-first search walks a state's
    // successors between two walks of it, so what was kept for the state would be the last
    // child's by then, and comparing the state's words each time cost more than it kept.
    resets.push_back(o.flag);
    kept.emplace(def->id, o);
    return o;
}

bool force(Ctx& c, const std::vector<Forced>& forced) {
    for (const Forced& f : forced) {
        const Word* w = f.arg.get(c);
        if (w == nullptr) return false;
        copy_words(c.loc + f.to, w, f.arg.shape->words);
    }
    return true;
}

// Binds the lambda's parameters to the arguments (in place where they are held, else evaluated
// first into words of their own) and compiles the body with `compile_body`; puts the names in
// scope back after.
template <typename Body>
auto bind_call(Compiler& c, std::vector<Operand> args, const ir::TavixLambda& lambda, std::vector<Forced>& forced,
               Body&& compile_body) {
    std::vector<std::pair<IrId, std::optional<Operand>>> saved;
    for (std::size_t i = 0; i < lambda.params.size(); ++i) {
        Operand& a = args[i];
        Operand bound;
        if (a.in_place() && a.presence == UINT32_MAX) {
            bound = a;
        } else {
            bound.from = Operand::From::Local;
            bound.shape = a.shape;
            bound.offset = c.take(a.shape->words);
            bound.site = a.site;
            forced.push_back(Forced{a, bound.offset});
        }
        const IrId id = lambda.params[i].id;
        auto it = c.bound.find(id);
        saved.emplace_back(id, it == c.bound.end() ? std::nullopt : std::optional<Operand>(it->second));
        c.bound[id] = std::move(bound);
    }
    auto body = compile_body();
    for (auto& [id, old] : saved) {
        if (old)
            c.bound[id] = std::move(*old);
        else
            c.bound.erase(id);
    }
    return body;
}

Operand Compiler::call(const TavixApp& app, const ir::LookupDefinition& entry) {
    const ir::OpDef* def = opdef_of(entry);
    const auto* lambda = def != nullptr ? def->expr.as<ir::TavixLambda>() : nullptr;
    if (lambda == nullptr || lambda->params.size() != app.args.size() || def->qualifier == ir::OpQualifier::Action ||
        through_instance(def->imported_from))
        return unsupported(app.id);
    // The arguments outside the call's inlining, so that a call in its own argument (`f(f(x))`)
    // is inlined too.
    std::vector<Operand> args;
    for (const TavixEx& a : app.args) args.push_back(value(a));
    Inlining in(*this, def->id);
    if (!in.entered) {
        // Past the inlining depth: the general operator's, where it can be.
        if (std::optional<Operand> g = general_call(app, *def)) return std::move(*g);
        return unsupported(app.id);
    }
    std::vector<Forced> forced;
    Operand body = bind_call(*this, std::move(args), *lambda, forced, [&] { return value(*lambda->expr); });
    if (forced.empty()) return body;
    const std::size_t bytes = body.shape->words * sizeof(Word);
    ShapeRef shape = body.shape;
    return computed(
        make_code(shape, app.id, [forced = std::move(forced), body = std::move(body), bytes](Ctx& c, Word* out) {
            if (!force(c, forced)) return false;
            const Word* w = body.get(c);
            if (w == nullptr) return false;
            std::memcpy(out, w, bytes);
            return true;
        }));
}

bool Compiler::inline_call(const TavixApp& app, std::vector<Forced>& forced,
                           const std::function<bool(const TavixEx&)>& compile_body) {
    const ir::LookupDefinition* entry = table.find(app.id);
    const ir::OpDef* def = entry != nullptr ? opdef_of(*entry) : nullptr;
    const auto* lambda = def != nullptr ? def->expr.as<ir::TavixLambda>() : nullptr;
    if (lambda == nullptr || lambda->params.size() != app.args.size() || def->qualifier == ir::OpQualifier::Action ||
        through_instance(def->imported_from))
        return false;
    std::vector<Operand> args;
    for (const TavixEx& a : app.args) args.push_back(value(a));
    Inlining in(*this, def->id);
    if (!in.entered) return false;
    return bind_call(*this, std::move(args), *lambda, forced, [&] { return compile_body(*lambda->expr); });
}

ActRef Compiler::call_action(const TavixApp& app, const ir::LookupDefinition& entry) {
    const ir::OpDef* def = opdef_of(entry);
    const auto* lambda = def != nullptr ? def->expr.as<ir::TavixLambda>() : nullptr;
    if (lambda == nullptr || lambda->params.size() != app.args.size() || through_instance(def->imported_from))
        return unsupported_action(app.id);
    if (def->qualifier != ir::OpQualifier::Action) {
        // A value's operator where an action is wanted: a guard. Where its arguments are held in
        // place, its body is the guard (`at(p, "idle")` whose body is `pc[p] == l`), so that it
        // leads as that comparison would written out.
        {
            std::vector<Forced> forced;
            std::optional<ActRef> guard;
            Inlining in(*this, def->id);
            if (in.entered) {
                std::vector<Operand> args;
                for (const TavixEx& a : app.args) args.push_back(value(a));
                const bool held = std::all_of(args.begin(), args.end(), [](const Operand& a) {
                    return a.in_place() && a.presence == UINT32_MAX;
                });
                if (held)
                    guard = bind_call(*this, std::move(args), *lambda, forced, [&] { return action(*lambda->expr); });
            }
            // (Taken only where it leads: otherwise the call's value below, as before.)
            if (guard && forced.empty() && !(*guard)->writes && !(*guard)->walks && (*guard)->lead)
                return std::move(*guard);
        }
        std::optional<Operand> b = as_bool(call(app, entry));
        if (!b) return unsupported_action(app.id);
        return make_leaf(app.id, false, true, [b = std::move(*b)](Ctx& c) {
            Word w;
            if (!b.word(c, w)) return Answer::Leave;
            return w != 0 ? Answer::True : Answer::False;
        });
    }
    std::vector<Operand> args;
    for (const TavixEx& a : app.args) args.push_back(value(a));
    Inlining in(*this, def->id);
    if (!in.entered) return unsupported_action(app.id);
    std::vector<Forced> forced;
    ActRef body = bind_call(*this, std::move(args), *lambda, forced, [&] { return action(*lambda->expr); });
    if (forced.empty()) return body;
    const bool writes = body->writes, rolls_back = body->rolls_back, walks = body->walks;
    auto shared = std::make_shared<std::pair<std::vector<Forced>, ActRef>>(std::move(forced), std::move(body));
    return make_act(
        app.id, writes, rolls_back, walks,
        [shared](Ctx& c) {
            if (!force(c, shared->first)) return Answer::Leave;
            return shared->second->run(c);
        },
        [shared](Ctx& c, const Cont& k) {
            if (!force(c, shared->first)) return Flow::Leave;
            return shared->second->walk(c, k);
        });
}

// Whether `e` reads words where they are held and nothing else: literals, names held in place,
// and `head`, `nth`, `get`, `field` of such (operators, not definitions' calls). Read again, it
// finds the same words as long as the state read and the names bound outside stay as they are,
// which they do for the whole of a let's body; and it asks no picker.
bool held_read(Compiler& c, const TavixEx& e, int depth = 0) {
    // Deeper paths are rare and each level is a read again: computed once instead.
    constexpr int kMaxDepth = 4;
    switch (e.kind()) {
    case ir::ExprKind::Bool:
    case ir::ExprKind::Int:
    case ir::ExprKind::Str:
        return true;
    case ir::ExprKind::Name:
        return c.value(e).in_place();
    case ir::ExprKind::App: {
        const TavixApp& app = *e.as<TavixApp>();
        const std::string_view op = app.opcode.view();
        if (depth >= kMaxDepth || c.table.find(app.id) != nullptr) return false;
        const bool read = (op == "head" && app.args.size() == 1) ||
                          ((op == "nth" || op == "get" || op == "field") && app.args.size() == 2);
        if (!read) return false;
        for (const TavixEx& a : app.args)
            if (!held_read(c, a, depth + 1)) return false;
        return true;
    }
    default:
        return false;
    }
}

// Whether `e` names the definition `def` inside a lambda (a loop's body, which may read it once
// per element).
bool named_in_lambda(Compiler& c, const TavixEx& e, IrId def, bool inside = false) {
    switch (e.kind()) {
    case ir::ExprKind::Name: {
        if (!inside) return false;
        const ir::LookupDefinition* entry = c.table.find(e.id());
        const ir::OpDef* d = entry != nullptr ? opdef_of(*entry) : nullptr;
        return d != nullptr && d->id == def;
    }
    case ir::ExprKind::App:
        for (const TavixEx& a : e.as<TavixApp>()->args)
            if (named_in_lambda(c, a, def, inside)) return true;
        return false;
    case ir::ExprKind::Lambda:
        return named_in_lambda(c, *e.as<ir::TavixLambda>()->expr, def, true);
    case ir::ExprKind::Let: {
        const ir::TavixLet& l = *e.as<ir::TavixLet>();
        return named_in_lambda(c, l.opdef->expr, def, inside) || named_in_lambda(c, *l.expr, def, inside);
    }
    default:
        return false;
    }
}

// Binds the let's name for the body: in place where its definition is held (a variable, a bound
// name, a literal); as the node that finds its words where they are (a list's item, a map's
// slot) where the definition is such a read of what is held and the body reads it outside loops
// (a loop's read per element would find it again each time), so that a part of it is read there
// with nothing copied; else computed on the body's first read and kept for the rest of it;
// `flag` then names the frame word the scope empties on entry.
template <typename Body>
auto let_scope(Compiler& c, const ir::TavixLet& let, std::optional<std::uint32_t>& flag, Body&& compile_body) {
    const ir::OpDef& def = *let.opdef;
    Operand d = c.value(def.expr);
    Operand b;
    if (d.from != Operand::From::Computed ||
        (d.code->views && !has_general(*d.shape) && held_read(c, def.expr) && !named_in_lambda(c, *let.expr, def.id))) {
        b = std::move(d);
    } else {
        b.from = Operand::From::Lazy;
        b.shape = d.shape;
        b.site = let.id;
        b.offset = c.take(d.shape->words);
        b.flag = c.take(1);
        b.code = std::move(d.code);
        flag = b.flag;
    }
    auto it = c.bound.find(def.id);
    std::optional<Operand> saved = it == c.bound.end() ? std::nullopt : std::optional<Operand>(it->second);
    c.bound[def.id] = std::move(b);
    auto body = compile_body();
    if (saved)
        c.bound[def.id] = std::move(*saved);
    else
        c.bound.erase(def.id);
    return body;
}

Operand Compiler::let(const ir::TavixLet& l) {
    if (l.opdef->expr.kind() == ir::ExprKind::Lambda) {
        // A local operator: named by calls, which find its definition in the table.
        return value(*l.expr);
    }
    std::optional<std::uint32_t> flag;
    Operand body = let_scope(*this, l, flag, [&] { return value(*l.expr); });
    if (!flag) return body;
    ShapeRef shape = body.shape;
    // A one-word value (a property's Boolean) in registers, with no copy through the frame.
    if (shape->words == 1)
        return computed(make_scalar(shape, l.id, [f = *flag, body = std::move(body)](Ctx& c) {
            c.loc[f] = 0;
            Word w;
            if (!body.word(c, w)) return Got{};
            return Got{w, true};
        }));
    const std::uint32_t words = shape->words;
    return computed(make_words(shape, l.id, [f = *flag, body = std::move(body), words](Ctx& c, Word* out) {
        c.loc[f] = 0;
        const Word* w = body.get(c);
        if (w == nullptr) return false;
        copy_words(out, w, words);
        return true;
    }));
}

ActRef Compiler::let_action(const ir::TavixLet& l) {
    if (l.opdef->expr.kind() == ir::ExprKind::Lambda) return action(*l.expr);
    std::optional<std::uint32_t> flag;
    ActRef body = let_scope(*this, l, flag, [&] { return action(*l.expr); });
    if (!flag) return body;
    return scoped_let(std::move(body), *flag, l.id);
}

namespace {

// A `let`'s scope: its name's flag emptied on entry, then the body. `Two`: a `let` directly
// within a `let` (`let a = .. in let b = .. in body`), both flags emptied and the body entered
// with one call, as the two scopes would (neither reads anything on entry).
template <bool Two> struct Scoped final : Act {
    std::uint32_t flag = 0;
    std::uint32_t second = 0; // `Two`: the inner name's flag
    ActRef inner;
    // `in_lines`'s: those the body tells (`tell_lines`), with the flag emptied first.
    mutable InLines lines;
    [[gnu::always_inline]] void enter(Ctx& c) const {
        c.loc[flag] = 0;
        if constexpr (Two) c.loc[second] = 0;
    }
    void tell_lines() const {
        lines = InLines{};
        // A loop's line empties one flag: the body of two scopes tells none.
        if constexpr (Two) return;
        const InLines* l = inner->in_lines;
        // A body that is itself scoped has a flag of its own.
        if (l == nullptr || l->walk.scope != InLine::kNoScope || l->led.scope != InLine::kNoScope) return;
        const auto scoped = [this](InLine in) {
            if (in.at != nullptr) in.scope = flag;
            return in;
        };
        // As `walk` and `walk_led` go (`walk_past` is not asked of a scope).
        lines = InLines{scoped(l->walk), scoped(lead != nullptr ? l->led : l->walk), InLine{}};
    }
    void held_turned() const override { tell_lines(); }
    void holds(std::vector<ActRef*>& out) const override { out.push_back(const_cast<ActRef*>(&inner)); }
    Answer run(Ctx& c) const override {
        enter(c);
        return inner->run(c);
    }
    Flow walk(Ctx& c, const Cont& k) const override {
        enter(c);
        return inner->walk(c, k);
    }
    Answer run_led(Ctx& c) const override {
        enter(c);
        return lead != nullptr ? inner->run_led(c) : inner->run(c);
    }
    Flow walk_led(Ctx& c, const Cont& k) const override {
        enter(c);
        return lead != nullptr ? inner->walk_led(c, k) : inner->walk(c, k);
    }
};

template <bool Two> ActRef make_scoped(ActRef body, std::uint32_t flag, std::uint32_t second, IrId site) {
    auto act = std::make_unique<Scoped<Two>>();
    act->site = site;
    act->writes = body->writes;
    act->rolls_back = body->rolls_back;
    act->walks = body->walks;
    // A guard's own Boolean may read the name, so it leads the scope only where it reads nothing
    // but a bound element (whose answers are kept per element id), which the scope does not bind.
    if (const Lead* l = body->lead.get();
        l != nullptr && (!l->own || (l->value.from == Operand::From::Computed && l->value.code != nullptr &&
                                     l->value.code->kept_by_element() != nullptr)))
        act->lead = body->lead;
    act->flag = flag;
    act->second = second;
    act->inner = std::move(body);
    // The conjuncts of a body that tells them: a loop runs them in line with the flag emptied.
    act->tell_lines();
    act->in_lines = &act->lines;
    return act;
}

} // namespace

ActRef Compiler::scoped_let(ActRef body, std::uint32_t flag, IrId site) {
    // A scope of one name directly around this one: one scope of both, entered with one call. Its
    // lead, writes and walks are its body's, as the inner scope took them.
    if (const auto* one = dynamic_cast<const Scoped<false>*>(body.get())) {
        ActRef inner = std::move(const_cast<Scoped<false>*>(one)->inner);
        const std::uint32_t second = one->flag;
        return make_scoped<true>(std::move(inner), flag, second, site);
    }
    return make_scoped<false>(std::move(body), flag, 0, site);
}

std::optional<std::uint32_t> assigned_variable(Compiler& c, const TavixEx& target) {
    const ir::LookupDefinition* entry = c.table.find(target.id());
    const ir::TavixDeclaration* d = entry != nullptr ? entry->definition() : nullptr;
    const ir::TavixVar* var = d != nullptr ? d->as<ir::TavixVar>() : nullptr;
    if (var == nullptr || through_instance(var->imported_from)) return std::nullopt;
    auto it = c.variables.find(evaluator::var_with_namespaces(var->id, {}));
    if (it == c.variables.end()) return std::nullopt;
    return it->second;
}

} // namespace tavix::engine::slots::detail
