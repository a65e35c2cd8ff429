// Expressions whose value never changes (literals, and sets, tuples, records, lists, variants and
// ranges built of them, and definitions that are such expressions), valued when compiled: a
// variant or another value no node of words holds becomes an element id, and a constant set a
// mask with an element list of its own, ordered as its set is, so that choices and loops over
// it walk it in the set order.
#include "engine/slots/compiler.hpp"

#include "engine/runtime/collections.hpp"
#include "engine/runtime/vector.hpp"

#include <algorithm>

namespace tavix::engine::slots::detail {

// Literals are valued directly, a name through its definition's body, and six constructors from
// their arguments' values; any other application of a built-in is left to `closed_value`. None
// means only that no value was found here, so the caller must lower the expression in the ordinary
// way.
std::optional<Value> Compiler::constant(const TavixEx& e) {
    switch (e.kind()) {
    case ir::ExprKind::Bool:
        return Value::boolean(e.as<ir::TavixBool>()->value);
    case ir::ExprKind::Int:
        return Value::integer(e.as<ir::TavixInt>()->value);
    case ir::ExprKind::Str:
        return Value::str(e.as<ir::TavixStr>()->value);
    case ir::ExprKind::Name: {
        const ir::LookupDefinition* entry = table.find(e.id());
        const ir::TavixDeclaration* d = entry != nullptr ? entry->definition() : nullptr;
        const ir::OpDef* def = d != nullptr ? d->as<ir::OpDef>() : nullptr;
        // A definition already bound to an operand is read through that operand, so its body is
        // not valued here. One whose body is a lambda has no value without arguments, and actions,
        // nondeterministic bindings and definitions that come from an instance are refused
        // outright.
        if (def == nullptr || bound.contains(def->id) || def->expr.kind() == ir::ExprKind::Lambda ||
            def->qualifier == ir::OpQualifier::Action || def->qualifier == ir::OpQualifier::Nondet ||
            (def->imported_from && std::holds_alternative<ir::InstanceOrigin>(def->imported_from->kind)))
            return std::nullopt;
        // The guard lives until the return, so both the walk of the body and the fallback run
        // while the definition counts as being inlined.
        Inlining in(*this, def->id);
        if (!in.entered) return std::nullopt;
        if (std::optional<Value> v = constant(def->expr)) return v;
        // The name is passed, not the body: the answer is kept under this use's id, while
        // `closed_def` keeps the test of the body per definition.
        return closed_value(e);
    }
    case ir::ExprKind::App: {
        const TavixApp& app = *e.as<TavixApp>();
        // A call that resolves to a definition is not valued on its own. Inside an application of
        // a built-in it can still be, since `closed_in` accepts calls of closed definitions:
        // `Set(f(1))` may be valued whole where `f(1)` alone gives none.
        if (table.contains(app.id)) return std::nullopt;
        const std::string_view op = app.opcode.view();
        if (op != "Set" && op != "Tup" && op != "List" && op != "Rec" && op != "variant" && op != "to")
            return closed_value(e);
        std::vector<Value> args;
        for (const TavixEx& a : app.args) {
            std::optional<Value> v = constant(a);
            // One argument without a value here does not settle the matter: the values gathered so
            // far are dropped and the general evaluator is tried on the whole application.
            if (!v) return closed_value(e);
            args.push_back(std::move(*v));
        }
        if (op == "Set") return Value::set_of(std::move(args));
        if (op == "Tup") return Value::tuple_of(std::move(args));
        if (op == "List") return Value::list_of(std::move(args));
        if (op == "variant") {
            if (args.size() != 2 || !args[0].is(runtime::Kind::Str)) return std::nullopt;
            return Value::variant(args[0].text(), std::move(args[1]));
        }
        if (op == "to") {
            if (args.size() != 2 || !args[0].is(runtime::Kind::Int) || !args[1].is(runtime::Kind::Int))
                return std::nullopt;
            // An upper bound below the lower one is the empty set, not an interval: `5 to 3` gives
            // `Set()`, while `3 to 5` keeps just its two bounds.
            if (args[1].int_value() < args[0].int_value()) return Value::set_of({});
            return Value::interval(args[0].int_value(), args[1].int_value());
        }
        // The arguments alternate field name and value, so `Rec("a", 1, "b", 2)` gives the fields
        // a = 1 and b = 2; an odd count or a name that is not a string gives none.
        if (args.size() % 2 != 0) return std::nullopt;
        std::vector<std::pair<Name, Value>> fields;
        for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
            if (!args[i].is(runtime::Kind::Str)) return std::nullopt;
            fields.emplace_back(args[i].text(), std::move(args[i + 1]));
        }
        return Value::record_of(std::move(fields));
    }
    default:
        return std::nullopt;
    }
}

std::optional<ConstantSet> Compiler::constant_set(const TavixEx& e) {
    std::optional<Value> v = constant(e);
    if (!v || !runtime::is_finite_set_form(v->kind())) return std::nullopt;
    // Counted before it is enumerated: a lazy set (a power set, a product) may be huge.
    runtime::Outcome<std::uint64_t> size = v->cardinality();
    // The limit bounds the work and the tables' growth: the power set of 13 elements counts 8192
    // and is refused before one element is built.
    if (!size || *size > 4096) return std::nullopt;
    runtime::Outcome<runtime::ValueSet> elements = v->as_set();
    if (!elements || elements->size() > 4096) return std::nullopt;
    ConstantSet s;
    s.list = std::make_shared<ElementList>();
    // Holds until an element that is not an integer is met, so an empty set counts as all
    // integers, with `values` empty.
    s.integers = true;
    for (const Value& x : *elements) {
        std::optional<std::uint32_t> id = layout.elements().intern(x);
        // The elements come in the set order, so `ids`, `values` and the list are filled in step
        // and in that order. An element that gets no id, or that collides in the list, gives up
        // the whole set rather than leaving it partly listed.
        if (!id || s.list->add(layout.elements(), *id) == ElementList::Added::Collides) return std::nullopt;
        s.ids.push_back(*id);
        s.integers = s.integers && x.is(runtime::Kind::Int);
        s.values.push_back(x.is(runtime::Kind::Int) ? static_cast<Word>(x.int_value()) : Word{*id});
    }
    std::uint32_t top = 0;
    for (std::uint32_t id : s.ids) top = std::max(top, id + 1);
    // `top` is one past the largest id, rounded up to whole words of 64 bits: a largest id of 130
    // gives 131, then 192 bits, with its bit at word 2, bit 2. The built capacity is the floor, so
    // small constant sets start at the width of masks built by expressions.
    const std::uint32_t capacity = std::max(built_capacity(), (top + 63) / 64 * 64);
    std::vector<Word> mask(capacity / 64, 0);
    for (std::uint32_t id : s.ids) mask[id / 64] |= Word{1} << (id % 64);
    s.mask = literal(set_shape(capacity, s.list), std::move(mask), e.id());
    return s;
}

} // namespace tavix::engine::slots::detail

namespace tavix::engine::slots::detail {

// Opcodes are compared by exact spelling. `closed_in` asks this before it looks at the arguments,
// so one such operator anywhere inside keeps the whole expression from being valued when compiled.
bool impure_op(std::string_view op) {
    static constexpr std::string_view kImpure[] = {"oneOf",    "actionAny",    "actionAll", "assign",
                                                   "then",     "reps",         "expect",    "next",
                                                   "tv::test", "tv::testOnce", "tv::debug", "tv::lastTrace"};
    return std::find(std::begin(kImpure), std::end(kImpure), op) != std::end(kImpure);
}

bool loop_op(std::string_view op) {
    static constexpr std::string_view kLoops[] = {"forall", "exists", "filter", "map",   "mapBy",
                                                  "setBy",  "fold",   "foldl",  "foldr", "select"};
    return std::find(std::begin(kLoops), std::end(kLoops), op) != std::end(kLoops);
}

bool Compiler::closed(const TavixEx& e, std::vector<IrId>& binders) {
    // With no list for free names, a name bound outside the expression is never accepted as free,
    // whatever `bound` holds.
    return closed_in(e, binders, nullptr);
}

// The walk stops at the first part that is not closed, so `free` may hold some names even when the
// answer is false; it is complete only when the answer is true.
bool Compiler::closed_over(const TavixEx& e, std::vector<IrId>& binders, std::vector<IrId>& free) {
    return closed_in(e, binders, &free);
}

bool Compiler::read_free(IrId id, std::vector<IrId>* free) {
    if (free == nullptr || !bound.contains(id)) return false;
    if (std::find(free->begin(), free->end(), id) == free->end()) free->push_back(id);
    return true;
}

// `binders` is a stack of the names introduced on the way down to `e`. Each case that pushes names
// removes them again before it returns, so a sibling expression does not see them.
bool Compiler::closed_in(const TavixEx& e, std::vector<IrId>& binders, std::vector<IrId>* free) {
    switch (e.kind()) {
    case ir::ExprKind::Bool:
    case ir::ExprKind::Int:
    case ir::ExprKind::Str:
        return true;
    case ir::ExprKind::Name: {
        const ir::LookupDefinition* entry = table.find(e.id());
        // A name without a table entry is a built-in, and only these three are accepted; any other
        // makes the expression not closed.
        if (entry == nullptr) {
            const std::string_view n = e.as<ir::TavixName>()->name.view();
            return n == "true" || n == "false" || n == "Bool";
        }
        if (const ir::TavixLambdaParameter* p = entry->param())
            return std::find(binders.begin(), binders.end(), p->id) != binders.end() || read_free(p->id, free);
        const ir::TavixDeclaration* d = entry->definition();
        const ir::OpDef* def = d != nullptr ? d->as<ir::OpDef>() : nullptr;
        // A declaration that is no operator definition, such as a state variable, ends the test:
        // its value is not known when compiling.
        if (def == nullptr) return false;
        // The order matters. A name introduced inside the expression is not free, so `binders` is
        // asked first; a definition bound to an operand is then collected as free, and only
        // otherwise does its own body decide.
        if (std::find(binders.begin(), binders.end(), def->id) != binders.end()) return true;
        if (read_free(def->id, free)) return true;
        return closed_def(*def);
    }
    case ir::ExprKind::App: {
        const TavixApp& app = *e.as<TavixApp>();
        if (impure_op(app.opcode.view())) return false;
        // The definition must be closed by itself, since its body is tested with binders of its
        // own; the arguments are then tested among the names in scope at the call.
        if (const ir::LookupDefinition* entry = table.find(app.id)) {
            const ir::TavixDeclaration* d = entry->definition();
            const ir::OpDef* def = d != nullptr ? d->as<ir::OpDef>() : nullptr;
            if (def == nullptr || def->qualifier == ir::OpQualifier::Action || !closed_def(*def)) return false;
        }
        for (const TavixEx& a : app.args)
            if (!closed_in(a, binders, free)) return false;
        return true;
    }
    case ir::ExprKind::Lambda: {
        const ir::TavixLambda& l = *e.as<ir::TavixLambda>();
        // Cutting back to the mark drops exactly this lambda's parameters: with 2 names on the
        // stack and 3 parameters, the body sees 5 and the caller gets 2 back.
        const std::size_t mark = binders.size();
        for (const auto& p : l.params) binders.push_back(p.id);
        const bool c = closed_in(*l.expr, binders, free);
        binders.resize(mark);
        return c;
    }
    case ir::ExprKind::Let: {
        const ir::TavixLet& l = *e.as<ir::TavixLet>();
        // The bound expression is tested before its name is pushed, so the name is in scope in the
        // let's body alone.
        if (l.opdef->qualifier == ir::OpQualifier::Nondet || !closed_in(l.opdef->expr, binders, free)) return false;
        binders.push_back(l.opdef->id);
        const bool c = closed_in(*l.expr, binders, free);
        binders.pop_back();
        return c;
    }
    }
    return false;
}

bool Compiler::closed_def(const ir::OpDef& def) {
    if (def.qualifier == ir::OpQualifier::Action || def.qualifier == ir::OpQualifier::Nondet ||
        (def.imported_from && std::holds_alternative<ir::InstanceOrigin>(def.imported_from->kind)))
        return false;
    // False is entered before the body is walked, so a definition that reaches itself finds that
    // answer and the walk ends; such a definition counts as not closed.
    auto [it, fresh] = closed_defs_.try_emplace(def.id, false);
    if (!fresh) return it->second;
    std::vector<IrId> binders;
    const bool c = closed(def.expr, binders);
    // Stored by a fresh lookup, not through `it`: walking the body may add other definitions to
    // the map, and a rehash would invalidate the iterator.
    closed_defs_[def.id] = c;
    return c;
}

std::optional<Value> Compiler::closed_value(const TavixEx& e) {
    // An answer can be kept by expression id because `closed` does not depend on what `bound`
    // holds at the time.
    if (auto it = closed_values_.find(e.id()); it != closed_values_.end()) return it->second;
    std::vector<IrId> binders;
    std::optional<Value> out;
    if (closed(e, binders)) {
        // One evaluator serves the closed expressions this compiler meets, and none is made where
        // there are none.
        if (!general_) general_ = std::make_shared<General>(table);
        try {
            runtime::EvalResult r = general_->interpreter.eval(general_->env, e);
            // An evaluation error leaves `out` empty, and a lambda is no value that words or an
            // element could stand for.
            if (r && !r->is(runtime::Kind::Lambda)) out = std::move(*r);
        } catch (const std::exception&) {
            // A panic of the general closure: not a constant here (it meets it when evaluated).
        }
    }
    // Failures are kept as well, so an expression that is not closed or fails to evaluate is not
    // tried again.
    closed_values_.emplace(e.id(), out);
    return out;
}

Compiler::General::General(const ir::LookupTable& table)
    : env(evaluator::Env::new_with_picker(evaluator::Picker::backtracking(), 0)),
      interpreter(evaluator::Interpreter::with_var_storage(table, env.storage)) {}

namespace {

// A value's words: scalars, and tuples, records and lists of them; any other part an element id.
std::optional<std::pair<ShapeRef, std::vector<Word>>> words_of(const Layout& layout, const Value& v,
                                                               std::uint32_t bits) {
    using Out = std::pair<ShapeRef, std::vector<Word>>;
    // A part that gets no words makes the whole value fail, so a caller never sees a partly built
    // literal.
    switch (v.kind()) {
    case runtime::Kind::Int:
        return Out{int_shape(), {static_cast<Word>(v.int_value())}};
    case runtime::Kind::Bool:
        return Out{bool_shape(), {v.bool_value() ? Word{1} : Word{0}}};
    case runtime::Kind::Str: {
        std::optional<std::uint32_t> id = layout.texts().intern(v);
        if (!id) return std::nullopt;
        return Out{text_shape(), {*id}};
    }
    case runtime::Kind::Tuple:
    case runtime::Kind::List: {
        std::vector<Out> items;
        for (const Value& item : v.items()) {
            std::optional<Out> w = words_of(layout, item, bits);
            if (!w) return std::nullopt;
            items.push_back(std::move(*w));
        }
        // A tuple's items keep their own shapes and their words simply follow one another: `(3,
        // true)` becomes the words 3, 1.
        if (v.is(runtime::Kind::Tuple)) {
            std::vector<ShapeRef> children;
            std::vector<Word> words;
            for (Out& i : items) {
                children.push_back(i.first);
                words.insert(words.end(), i.second.begin(), i.second.end());
            }
            return Out{tuple_shape(std::move(children)), std::move(words)};
        }
        // A list's items must share one shape, so the widest of theirs is sought and none fails
        // the list. An empty list has no item to ask and takes the integer shape.
        ShapeRef item = items.empty() ? int_shape() : items[0].first;
        for (const Out& i : items) {
            item = widest(item, i.first);
            if (!item) return std::nullopt;
        }
        ShapeRef shape = list_shape(static_cast<std::uint32_t>(items.size()), item);
        std::vector<Word> words(shape->words, 0);
        // The length comes first, then the items at equal strides, each converted to the common
        // shape: `[4, 7]` becomes 2, 4, 7, and items of two words would start at words 1, 3 and 5.
        words[0] = items.size();
        for (std::size_t i = 0; i < items.size(); ++i)
            if (!convert(*items[i].first, items[i].second.data(), *item, words.data() + 1 + i * item->words))
                return std::nullopt;
        return Out{std::move(shape), std::move(words)};
    }
    case runtime::Kind::Record: {
        std::vector<std::uint32_t> names;
        for (const auto& f : v.fields()) {
            std::optional<std::uint32_t> id = layout.texts().intern(Value::str(f.name));
            if (!id) return std::nullopt;
            names.push_back(*id);
        }
        // The words follow the order `record_order` gives for the names, not the order of the
        // value's own fields, so each field is looked up again by name below.
        std::optional<std::vector<std::uint32_t>> order = record_order(layout, names);
        if (!order) return std::nullopt;
        std::vector<ShapeRef> children;
        std::vector<Word> words;
        for (std::uint32_t name : *order) {
            const Value* f = v.fields().find(layout.texts().value(name).text().view());
            std::optional<Out> w = f != nullptr ? words_of(layout, *f, bits) : std::nullopt;
            if (!w) return std::nullopt;
            children.push_back(w->first);
            words.insert(words.end(), w->second.begin(), w->second.end());
        }
        return Out{record_shape(std::move(*order), std::move(children)), std::move(words)};
    }
    case runtime::Kind::Set: {
        // A mask over an element list of its own, in the set's order.
        auto list = std::make_shared<ElementList>();
        std::vector<std::uint32_t> ids;
        for (const Value& e : v.elements()) {
            std::optional<std::uint32_t> id = layout.elements().intern(e);
            if (!id || list->add(layout.elements(), *id) == ElementList::Added::Collides) return std::nullopt;
            ids.push_back(*id);
            // The mask grows to hold the largest id: 63 fits in 64 bits, 64 needs 128. `bits` is
            // this call's own copy, so a wide set does not widen the sets beside it.
            bits = std::max(bits, (*id / 64 + 1) * 64);
        }
        std::vector<Word> mask(bits / 64, 0);
        for (std::uint32_t id : ids) mask[id / 64] |= Word{1} << (id % 64);
        return Out{set_shape(bits, std::move(list)), std::move(mask)};
    }
    case runtime::Kind::Variant: {
        // Its tag word and its payload's words: the one region of a variant of one tag.
        const runtime::VariantPayload& p = v.variant_payload();
        std::optional<std::uint32_t> tag = layout.texts().intern(p.tag);
        std::optional<Out> payload = tag ? words_of(layout, p.payload, bits) : std::nullopt;
        if (!payload) return std::nullopt;
        std::vector<Word> words{*tag};
        words.insert(words.end(), payload->second.begin(), payload->second.end());
        return Out{variant_shape({*tag}, {payload->first}), std::move(words)};
    }
    // Kinds without a case above take one word, their element id. This includes an interval held
    // inside another value; only a whole interval is written as a range, by `literal_of`.
    default: {
        std::optional<std::uint32_t> id = layout.elements().intern(v);
        if (!id) return std::nullopt;
        return Out{element_shape(), {*id}};
    }
    }
}

} // namespace

std::optional<Operand> Compiler::literal_of(const Value& v, IrId site) {
    // Tested before `words_of`, which would make the interval a single element id. The two bounds
    // are enough, so a long range is not enumerated.
    if (v.is(runtime::Kind::Interval))
        return literal(range_shape(), {static_cast<Word>(v.low()), static_cast<Word>(v.high())}, site);
    std::optional<std::pair<ShapeRef, std::vector<Word>>> w = words_of(layout, v, built_capacity());
    if (!w) return std::nullopt;
    return literal(std::move(w->first), std::move(w->second), site);
}
} // namespace tavix::engine::slots::detail
