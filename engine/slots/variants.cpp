// Variants: a tag word (its text id) and a region per tag the shape may hold, the others empty.
// `variant` of a literal tag builds one; `matchVariant` reads the tag word and takes the first
// case whose label is that tag or "_", with the case's parameter bound to the tag's region in
// place (as a value, or as an action for the cursor). A variant that is an element (a set's) is
// matched by its value, its payload an element. A tag no case names leaves: the general
// operator names the error.
#include "engine/slots/compiler.hpp"

#include "engine/runtime/value.hpp"

#include <cstring>

namespace tavix::engine::slots::detail {

namespace {

// The cases of a `matchVariant`: each label's text id (or "_"), and its handler's lambda.
struct Cases {
    struct Case {
        std::optional<std::uint32_t> tag; // none: "_"
        const ir::TavixLambda* handler = nullptr;
        IrId def = 0; // the handler's definition, where it is one (inlined)
    };
    std::vector<Case> cases;

    // The first case taking this tag, or none.
    std::optional<std::size_t> of(std::uint32_t tag) const {
        for (std::size_t i = 0; i < cases.size(); ++i)
            if (!cases[i].tag || *cases[i].tag == tag) return i;
        return std::nullopt;
    }
};

std::optional<Cases> cases_of(Compiler& c, const TavixApp& app) {
    if (app.args.size() < 3 || app.args.size() % 2 == 0) return std::nullopt;
    Cases out;
    for (std::size_t i = 1; i + 1 < app.args.size(); i += 2) {
        const auto* label = app.args[i].as<ir::TavixStr>();
        if (label == nullptr) return std::nullopt;
        Cases::Case k;
        if (label->value != "_") {
            k.tag = c.layout.texts().intern(Value::str(label->value));
            if (!k.tag) return std::nullopt;
        }
        const TavixEx& f = app.args[i + 1];
        k.handler = f.as<ir::TavixLambda>();
        if (k.handler == nullptr && f.kind() == ir::ExprKind::Name) {
            const ir::LookupDefinition* entry = c.table.find(f.id());
            const ir::TavixDeclaration* d = entry != nullptr ? entry->definition() : nullptr;
            const ir::OpDef* def = d != nullptr ? d->as<ir::OpDef>() : nullptr;
            if (def == nullptr || def->qualifier == ir::OpQualifier::Action) return std::nullopt;
            k.handler = def->expr.as<ir::TavixLambda>();
            k.def = def->id;
        }
        if (k.handler == nullptr || k.handler->params.size() != 1) return std::nullopt;
        out.cases.push_back(k);
    }
    return out;
}

// Compiles a case's body with its parameter bound to `payload`; none where it cannot be inlined.
template <typename Body>
auto with_payload(Compiler& c, const Cases::Case& k, Operand payload, Body&& compile_body)
    -> std::optional<decltype(compile_body(*k.handler->expr))> {
    std::optional<Compiler::Inlining> in;
    if (k.def != 0) {
        in.emplace(c, k.def);
        if (!in->entered) return std::nullopt;
    }
    const IrId id = k.handler->params[0].id;
    auto it = c.bound.find(id);
    std::optional<Operand> saved = it == c.bound.end() ? std::nullopt : std::optional<Operand>(it->second);
    c.bound[id] = std::move(payload);
    auto body = compile_body(*k.handler->expr);
    if (saved)
        c.bound[id] = std::move(*saved);
    else
        c.bound.erase(id);
    return body;
}

// The payload of tag region `i` of a subject read through `subject`, as an operand read in place
// once the subject has been read (its words stay where `get` put them for the body).
Operand region_of(const Operand& subject, std::uint32_t i) {
    const Shape& s = *subject.shape;
    Operand p;
    p.shape = s.children[i];
    p.site = subject.site;
    switch (subject.from) {
    case Operand::From::Current:
        p.from = Operand::From::Current;
        p.offset = subject.offset + s.offsets[i];
        break;
    case Operand::From::Literal:
        p.from = Operand::From::Literal;
        p.literal = std::make_shared<std::vector<Word>>(subject.literal->begin() + s.offsets[i],
                                                        subject.literal->begin() + s.offsets[i] + p.shape->words);
        break;
    case Operand::From::Local:
    case Operand::From::Lazy:
    case Operand::From::Computed:
        p.from = Operand::From::Local;
        p.offset = subject.offset + s.offsets[i];
        break;
    }
    return p;
}

// What a match over a variant's words or an element's value picks at run time: the body to take
// (its index), or false when it left.
struct Dispatch {
    Operand subject;
    bool element = false;
    // Words: per tag id, the body + 1 (0: no case takes it).
    std::vector<std::uint32_t> by_tag;
    // Words of a computed subject (a list's head, a map's slot): its node, evaluated into the
    // subject's frame words with no test of where the operand is.
    const Code* code = nullptr;
    // An element: the case per label, its payload's id written to `param`.
    std::shared_ptr<const Cases> cases;
    std::uint32_t param = 0;
    IrId site = 0;

    [[gnu::always_inline]] bool pick(Ctx& c, std::size_t& body) const {
        if (!element) {
            const Word* w;
            if (code != nullptr) {
                Word* out = c.loc + subject.offset;
                if (!code->eval(c, out)) return false;
                w = out;
            } else if ((w = subject.get(c)) == nullptr) {
                return false;
            }
            const std::uint32_t b = w[0] < by_tag.size() ? by_tag[w[0]] : 0;
            // No case takes the tag: the general operator names it.
            if (b == 0) return leave(c, LeaveWhy::Error, site);
            body = b - 1;
            return true;
        }
        Word id;
        if (!subject.word(c, id)) return false;
        const Value& v = c.layout->elements().value(static_cast<std::uint32_t>(id));
        if (!v.is(runtime::Kind::Variant)) return leave(c, LeaveWhy::Unsupported, site);
        const runtime::VariantPayload& p = v.variant_payload();
        const std::optional<std::uint32_t> tag = c.layout->texts().intern(p.tag);
        const std::optional<std::size_t> k = tag ? cases->of(*tag) : std::nullopt;
        if (!k) return leave(c, tag ? LeaveWhy::Error : LeaveWhy::Unsupported, site);
        const std::optional<std::uint32_t> payload = c.layout->elements().intern(p.payload);
        if (!payload) return leave(c, LeaveWhy::Unsupported, site);
        c.loc[param] = *payload;
        body = *k;
        return true;
    }
};

// The match's dispatch and its bodies, each compiled by `compile` (a value or an action), or none
// where the subject is neither a variant nor an element or a case cannot be inlined.
template <typename Compile>
auto match(Compiler& c, const TavixApp& app, Compile&& compile)
    -> std::optional<std::pair<Dispatch, std::vector<decltype(compile(std::declval<const TavixEx&>()))>>> {
    using Body = decltype(compile(std::declval<const TavixEx&>()));
    std::optional<Cases> cases = cases_of(c, app);
    if (!cases) return std::nullopt;
    Dispatch d;
    d.subject = c.generalised(c.value(app.args[0]));
    d.site = app.id;
    std::vector<Body> bodies;
    if (d.subject.shape->kind == Sk::Variant) {
        const Shape& s = *d.subject.shape;
        std::vector<std::optional<std::size_t>> body_of(s.fields.size());
        for (std::uint32_t i = 0; i < s.fields.size(); ++i) {
            const std::optional<std::size_t> k = cases->of(s.fields[i]);
            if (!k) continue;
            std::optional<Body> b = with_payload(c, cases->cases[*k], region_of(d.subject, i), compile);
            if (!b) return std::nullopt;
            body_of[i] = bodies.size();
            bodies.push_back(std::move(*b));
        }
        std::uint32_t top = 0;
        for (std::uint32_t t : s.fields) top = std::max(top, t + 1);
        d.by_tag.assign(top, 0);
        for (std::size_t i = 0; i < s.fields.size(); ++i)
            if (body_of[i]) d.by_tag[s.fields[i]] = static_cast<std::uint32_t>(*body_of[i] + 1);
        if (d.subject.from == Operand::From::Computed) d.code = d.subject.code.get();
        return std::make_pair(std::move(d), std::move(bodies));
    }
    if (d.subject.shape->kind != Sk::Element) return std::nullopt;
    d.element = true;
    d.param = c.take(1);
    Operand param;
    param.from = Operand::From::Local;
    param.shape = element_shape();
    param.offset = d.param;
    param.site = app.id;
    for (const Cases::Case& k : cases->cases) {
        std::optional<Body> b = with_payload(c, k, param, compile);
        if (!b) return std::nullopt;
        bodies.push_back(std::move(*b));
    }
    d.cases = std::make_shared<const Cases>(std::move(*cases));
    return std::make_pair(std::move(d), std::move(bodies));
}

} // namespace

std::optional<Operand> Compiler::variant_app(const TavixApp& app) {
    const std::string_view op = app.opcode.view();
    if (op == "variant") {
        // A constant one is a literal already (`constant_operand`): here the payload is computed.
        const auto* tag = app.args.size() == 2 ? app.args[0].as<ir::TavixStr>() : nullptr;
        const std::optional<std::uint32_t> id =
            tag != nullptr ? layout.texts().intern(Value::str(tag->value)) : std::nullopt;
        if (!id) return unsupported(app.id);
        Operand payload = value(app.args[1]);
        if (has_general(*payload.shape) || payload.shape->kind == Sk::Range) return unsupported(app.id);
        ShapeRef shape = variant_shape({*id}, {payload.shape});
        // Its tag and payload told to a fit into a wider variant (`Compiler::fit`).
        struct Made final : Code {
            BuiltVariant made;
            std::uint32_t words;
            Made(BuiltVariant m, std::uint32_t w) : made(std::move(m)), words(w) {}
            bool eval(Ctx& c, Word* out) const override {
                out[0] = made.tag;
                const Word* w = made.payload.get(c);
                if (w == nullptr) return false;
                copy_words(out + 1, w, words);
                return true;
            }
            const BuiltVariant* built_variant() const override { return &made; }
        };
        const std::uint32_t words = payload.shape->words;
        auto code = new_code<Made>(BuiltVariant{Word{*id}, std::move(payload)}, words);
        code->shape = std::move(shape);
        code->site = app.id;
        return computed(std::move(code));
    }
    if (op != "matchVariant") return std::nullopt;
    auto m = match(*this, app, [this](const TavixEx& body) { return value(body); });
    if (!m) return unsupported(app.id);
    auto& [dispatch, bodies] = *m;
    if (bodies.empty()) return unsupported(app.id);
    // Every case's answer in the widest of their shapes.
    ShapeRef shape = bodies[0].shape;
    for (const Operand& b : bodies) {
        if (shape) shape = widest(shape, b.shape);
    }
    if (!shape || has_general(*shape)) return unsupported(app.id);
    for (Operand& b : bodies) b = fit(std::move(b), shape);
    if (shape->words == 1)
        // A one-word answer in registers.
        return computed(
            make_scalar(shape, app.id, [dispatch = std::move(dispatch), bodies = std::move(bodies)](Ctx& c) {
                std::size_t b = 0;
                if (!dispatch.pick(c, b)) return Got{};
                Word w;
                if (!bodies[b].word(c, w)) return Got{};
                return Got{w, true};
            }));
    const std::uint32_t words = shape->words;
    return computed(make_code(shape, app.id,
                              [dispatch = std::move(dispatch), bodies = std::move(bodies), words](Ctx& c, Word* out) {
                                  std::size_t b = 0;
                                  if (!dispatch.pick(c, b)) return false;
                                  const Word* w = bodies[b].get(c);
                                  if (w == nullptr) return false;
                                  copy_words(out, w, words);
                                  return true;
                              }));
}

std::optional<ActRef> Compiler::match_action(const TavixApp& app) {
    if (app.opcode != "matchVariant") return std::nullopt;
    auto m = match(*this, app, [this](const TavixEx& body) { return action(body); });
    if (!m) return unsupported_action(app.id);
    auto& [dispatch, bodies] = *m;
    bool writes = false, rolls_back = true, walks = false;
    for (const ActRef& b : bodies) {
        writes = writes || b->writes;
        rolls_back = rolls_back && b->rolls_back;
        walks = walks || b->walks;
    }
    auto shared =
        std::make_shared<const std::pair<Dispatch, std::vector<ActRef>>>(std::move(dispatch), std::move(bodies));
    return make_act(
        app.id, writes, rolls_back, walks,
        [shared](Ctx& c) {
            std::size_t b = 0;
            if (!shared->first.pick(c, b)) return Answer::Leave;
            return shared->second[b]->run(c);
        },
        [shared](Ctx& c, const Cont& k) {
            std::size_t b = 0;
            if (!shared->first.pick(c, b)) return Flow::Leave;
            return shared->second[b]->walk(c, k);
        });
}

} // namespace tavix::engine::slots::detail
