// Expressions whose value never changes (literals, and sets, tuples, records, lists, variants and
// ranges built of them, and definitions that are such expressions), valued when compiled: a
// variant or another value no node of words holds becomes an element id, and a constant set a
// mask with an element list of its own, ordered as its set is, so that choices and loops over
// it walk it in the set order.
#include "engine/slots/compiler.hpp"

#include "engine/runtime/collections.hpp"

#include <algorithm>

namespace tavix::engine::slots::detail {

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
        if (def == nullptr || bound.contains(def->id) || def->expr.kind() == ir::ExprKind::Lambda ||
            def->qualifier == ir::OpQualifier::Action || def->qualifier == ir::OpQualifier::Nondet ||
            (def->imported_from && std::holds_alternative<ir::InstanceOrigin>(def->imported_from->kind)))
            return std::nullopt;
        Inlining in(*this, def->id);
        if (!in.entered) return std::nullopt;
        return constant(def->expr);
    }
    case ir::ExprKind::App: {
        const TavixApp& app = *e.as<TavixApp>();
        if (table.contains(app.id)) return std::nullopt;
        const std::string_view op = app.opcode.view();
        if (op != "Set" && op != "Tup" && op != "List" && op != "Rec" && op != "variant" && op != "to")
            return std::nullopt;
        std::vector<Value> args;
        for (const TavixEx& a : app.args) {
            std::optional<Value> v = constant(a);
            if (!v) return std::nullopt;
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
            if (args[1].int_value() < args[0].int_value()) return Value::set_of({});
            return Value::interval(args[0].int_value(), args[1].int_value());
        }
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
    if (!v || !(v->is(runtime::Kind::Set) || v->is(runtime::Kind::Interval))) return std::nullopt;
    if (v->is(runtime::Kind::Interval) && v->high() - v->low() > 4096) return std::nullopt;
    runtime::Outcome<runtime::ValueSet> elements = v->as_set();
    if (!elements || elements->size() > 4096) return std::nullopt;
    ConstantSet s;
    s.list = std::make_shared<ElementList>();
    s.integers = true;
    for (const Value& x : *elements) {
        std::optional<std::uint32_t> id = layout.elements().intern(x);
        if (!id || s.list->add(layout.elements(), *id) == ElementList::Added::Collides) return std::nullopt;
        s.ids.push_back(*id);
        s.integers = s.integers && x.is(runtime::Kind::Int);
        s.values.push_back(x.is(runtime::Kind::Int) ? static_cast<Word>(x.int_value()) : Word{*id});
    }
    std::uint32_t top = 0;
    for (std::uint32_t id : s.ids) top = std::max(top, id + 1);
    const std::uint32_t capacity = std::max(built_capacity(), (top + 63) / 64 * 64);
    std::vector<Word> mask(capacity / 64, 0);
    for (std::uint32_t id : s.ids) mask[id / 64] |= Word{1} << (id % 64);
    s.mask = literal(set_shape(capacity, s.list), std::move(mask), e.id());
    return s;
}

} // namespace tavix::engine::slots::detail
