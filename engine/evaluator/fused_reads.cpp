// The operands of fused closures, peeked where they are held (literals, variables, parameters,
// lets' cells, definitions' memos, heads, computed integers, element and field reads), and
// `get`, `nth`, `item`, `field` and integer operations as values read in place; a let's
// definition peeked to fill its cell on entry.
#include "engine/evaluator/fused.hpp"

#include "engine/evaluator/analyses.hpp"
#include "engine/runtime/hashing.hpp"

#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tavix::engine::evaluator::fused {

std::optional<IntegerOp> integer_op(std::string_view op) {
    if (op == "iadd") return IntegerOp::Add;
    if (op == "isub") return IntegerOp::Sub;
    if (op == "imod") return IntegerOp::Mod;
    return std::nullopt;
}

// An expression whose closure a fused one may bypass.
bool FusedCompiler::unswitched(const TavixEx& e) const {
    return !in_.var_storage->is_site(e.id());
}

// The built-in `op` applied to `arity` arguments, not a site, not a user's operator.
const TavixApp* FusedCompiler::plain_app(const TavixEx& e, std::string_view op, std::size_t arity) const {
    const TavixApp* a = e.as<TavixApp>();
    if (a == nullptr || a->opcode.view() != op || a->args.size() != arity || !unswitched(e) ||
        in_.table.find(a->id) != nullptr)
        return nullptr;
    return a;
}

// A literal text argument, not a site.
const ir::TavixStr* FusedCompiler::literal_text(const TavixEx& e) const {
    return unswitched(e) ? e.as<ir::TavixStr>() : nullptr;
}

// The operand for an expression already compiled (its closure is in the cache).
Operand FusedCompiler::operand(const TavixEx& e) {
    Operand o;
    o.expr = in_.compile(e);
    if (!unswitched(e)) return o;
    if (const auto* i = e.as<ir::TavixInt>()) {
        o.from = Operand::From::Literal;
        o.literal = Value::integer(i->value);
    } else if (const auto* b = e.as<ir::TavixBool>()) {
        o.from = Operand::From::Literal;
        o.literal = Value::boolean(b->value);
    } else if (const auto* t = e.as<ir::TavixStr>()) {
        o.from = Operand::From::Literal;
        o.literal = in_.text_literal(t->value);
    } else if (const auto* n = e.as<ir::TavixName>()) {
        held(*n, o);
    } else if (const auto* a = e.as<TavixApp>(); a != nullptr && in_.is_state_part(a->id)) {
        // A part of the operator's body kept once per state: its memo, once it holds one.
        if (std::shared_ptr<const std::optional<Value>> cell = in_.held_value(o.expr.get())) {
            o.from = Operand::From::Held;
            o.held = std::move(cell);
        }
    } else if (const auto* a = e.as<TavixApp>();
               a != nullptr && runtime::fast_paths().held_definitions && nesting_ < kMostNested) {
        // Bounded, so that a deep expression is not walked again for each of its levels.
        const Nested nested(nesting_);
        if (a->opcode.view() == "head" && a->args.size() == 1 && in_.table.find(a->id) == nullptr)
            if (std::optional<detail::ElementPeek> list = list_peek(a->args[0])) {
                o.from = Operand::From::Head;
                o.list = std::move(list);
            }
        if (std::optional<IntegerOperation> computed = integer_operation(*a); computed && held_operands(*computed)) {
            detail::ElementPeek p;
            p.read = std::make_shared<const IntegerOperation>(std::move(*computed));
            p.peek_fn = [](const void* r) { return static_cast<const IntegerOperation*>(r)->peek(); };
            o.from = Operand::From::Computed;
            o.list = std::move(p);
        }
    }
    // An element read as an operand (the key of another read): peeked where its container
    // and key are held, else its closure as before.
    if (const auto* a = e.as<TavixApp>(); a != nullptr && o.from == Operand::From::Closure &&
                                          runtime::fast_paths().nested_reads && nesting_ < kMostNested) {
        const Nested nested(nesting_);
        if (std::optional<ElementRead> read = element_read_of(a); read && held_read(*read)) {
            detail::ElementPeek p;
            p.read = std::make_shared<const ElementRead>(std::move(*read));
            p.peek_fn = [](const void* r) { return static_cast<const ElementRead*>(r)->peek(); };
            o.from = Operand::From::Element;
            o.list = std::move(p);
        }
    }
    return o;
}

// `iadd`, `isub` or `imod` of two operands; nothing for another application.
std::optional<IntegerOperation> FusedCompiler::integer_operation(const TavixApp& a) {
    const std::optional<IntegerOp> op = integer_op(a.opcode.view());
    if (!op || a.args.size() != 2 || in_.table.find(a.id) != nullptr) return std::nullopt;
    return IntegerOperation{operand(a.args[0]), operand(a.args[1]), *op, compile_eager_op(a.opcode.view()), {}};
}

bool FusedCompiler::held_operands(const IntegerOperation& o) {
    return o.lhs.from != Operand::From::Closure && o.rhs.from != Operand::From::Closure;
}

// A list argument's peek: an element read (a list inside a list or a row), or an operand
// held where it is; nothing for one only its closure gives.
std::optional<detail::ElementPeek> FusedCompiler::list_peek(const TavixEx& e) {
    if (std::optional<detail::ElementPeek> element = element_peek(e)) return element;
    Operand o = operand(e);
    if (o.from == Operand::From::Closure) return std::nullopt;
    detail::ElementPeek p;
    p.read = std::make_shared<const Operand>(std::move(o));
    p.peek_fn = [](const void* r) { return static_cast<const Operand*>(r)->peek(); };
    return p;
}

// A name whose closure only reads a register or a let's cell: read in place.
void FusedCompiler::held(const ir::TavixName& name, Operand& o) {
    const LookupDefinition* entry = in_.table.find(name.id);
    if (entry == nullptr || detail::imported_through_instance(*entry)) return;
    if (const ir::TavixLambdaParameter* param = entry->param()) {
        if (auto reg = in_.param_registers.find(param->id); reg != in_.param_registers.end()) {
            o.from = Operand::From::Parameter;
            o.parameter = reg->second;
        }
        return;
    }
    const ir::TavixDeclaration* d = entry->definition();
    if (d == nullptr) return;
    if (d->kind() == ir::DeclKind::Var) {
        auto reg = in_.var_storage->vars.find(var_with_namespaces(detail::entry_id(*entry), in_.namespaces));
        if (reg == in_.var_storage->vars.end()) return;
        o.from = Operand::From::Variable;
        o.variable = reg->second;
        return;
    }
    // A let-bound value (not an action, whose wrapper names the step).
    const OpDef* def = d->as<OpDef>();
    if (def == nullptr || def->qualifier == ir::OpQualifier::Action || def->expr.kind() == ir::ExprKind::Lambda) return;
    if (auto cell = in_.binding_cells.find(def->id); cell != in_.binding_cells.end()) {
        o.from = Operand::From::Binding;
        o.binding = cell->second;
        // A let of an integer operation of held operands (`i + 1` modulo a literal): read
        // first by a peek, it fills its cell from the operands' peeks.
        if (runtime::fast_paths().computed_let_peeks && runtime::fast_paths().held_definitions &&
            in_.plain_lets.contains(def->id) && nesting_ < kMostNested)
            if (const auto* a = def->expr.as<TavixApp>(); a != nullptr && unswitched(def->expr)) {
                const Nested nested(nesting_);
                if (std::optional<IntegerOperation> computed = integer_operation(*a);
                    computed && held_operands(*computed)) {
                    detail::ElementPeek p;
                    p.read = std::make_shared<const IntegerOperation>(std::move(*computed));
                    p.peek_fn = [](const void* r) { return static_cast<const IntegerOperation*>(r)->peek(); };
                    o.list = std::move(p);
                } else {
                    // A let of an element (`let l = level[p]`): its first read finds the element
                    // where the read's peek does.
                    o.list = held_element_peek(def->expr);
                }
            }
        return;
    }
    // A definition that answers from its memo or from the constants it built, once it has.
    if (!runtime::fast_paths().held_definitions) return;
    if (std::shared_ptr<const std::optional<Value>> cell = in_.held_value(in_.compile_def(*entry).get())) {
        TAVIX_PATH_SERVED(held_definitions);
        o.from = Operand::From::Held;
        o.held = std::move(cell);
    }
}

std::optional<ElementRead> FusedCompiler::element_read(const TavixEx& e) {
    const TavixApp* read = e.as<TavixApp>();
    if (read == nullptr || !unswitched(e)) return std::nullopt;
    return element_read_of(read);
}

// A read whose peek can find its element: its key held, and its container held or a
// variable that may be flat.
bool FusedCompiler::held_read(const ElementRead& read) {
    return read.key.from != Operand::From::Closure &&
           (read.container.from != Operand::From::Closure || read.flat_reg != nullptr);
}

std::optional<ElementRead> FusedCompiler::element_read_of(const TavixApp* read) {
    if (read->args.size() != 2 || in_.table.find(read->id)) return std::nullopt;
    const std::string_view op = read->opcode.view();
    if (op != "get" && op != "nth" && op != "item") return std::nullopt;
    // (A flat row is a list or a map, read by `nth` and `get`.)
    return ElementRead{operand(read->args[0]),
                       operand(read->args[1]),
                       compile_eager_op(op),
                       read->id,
                       op != "get",
                       op == "item" ? nullptr : in_.flat_var_register(read->args[0]),
                       op == "item",
                       runtime::fast_paths().word_run_keys};
}

// An element read or an operand held where it is.
std::optional<detail::ElementPeek> FusedCompiler::held_peek(const TavixEx& e) {
    return list_peek(e);
}

// The row and the key's place of an element read of a flat-capable variable keyed by a
// parameter or a bound name.
std::optional<detail::KeyedSlotRead> FusedCompiler::keyed_slot_read(const TavixEx& e) {
    std::optional<ElementRead> read = element_read(e);
    if (!read || read->flat_reg == nullptr || read->one_based) return std::nullopt;
    const void* place = nullptr;
    if (read->key.from == Operand::From::Parameter) place = read->key.parameter.get();
    if (read->key.from == Operand::From::Binding) place = read->key.binding.get();
    if (place == nullptr) return std::nullopt;
    return detail::KeyedSlotRead{read->flat_reg.get(), place, read->by_index};
}

// A definition's memo or the constants it built, where `e` names such a definition.
std::optional<detail::ElementPeek> FusedCompiler::definition_peek(const TavixEx& e) {
    Operand o = operand(e);
    if (o.from != Operand::From::Held) return std::nullopt;
    detail::ElementPeek p;
    p.read = std::make_shared<const Operand>(std::move(o));
    p.peek_fn = [](const void* r) { return static_cast<const Operand*>(r)->peek(); };
    return p;
}

std::optional<detail::ElementPeek> FusedCompiler::held_element_peek(const TavixEx& e) {
    std::optional<ElementRead> read = element_read(e);
    if (!read || !held_read(*read)) return std::nullopt;
    detail::ElementPeek p;
    p.read = std::make_shared<const ElementRead>(std::move(*read));
    p.peek_fn = [](const void* r) { return static_cast<const ElementRead*>(r)->peek(); };
    return p;
}

std::optional<detail::ElementPeek> FusedCompiler::element_peek(const TavixEx& e) {
    std::optional<ElementRead> read = element_read(e);
    if (!read) return std::nullopt;
    detail::ElementPeek p;
    p.read = std::make_shared<const ElementRead>(std::move(*read));
    p.peek_fn = [](const void* r) { return static_cast<const ElementRead*>(r)->peek(); };
    return p;
}

// `field(r, "name")`, with `r` read where it is held.
std::optional<FieldRead> FusedCompiler::field_of(const TavixApp& app) {
    if (app.args.size() != 2) return std::nullopt;
    const ir::TavixStr* name = literal_text(app.args[1]);
    if (name == nullptr) return std::nullopt;
    FieldRead read;
    read.element = element_read(app.args[0]);
    if (!read.element) read.whole = operand(app.args[0]);
    read.name = name->value;
    read.name_hash = runtime::name_hash(name->value.view());
    read.fn = compile_eager_op("field");
    read.id = app.id;
    return read;
}

// A comparison's operand that is a field read.
std::optional<FieldRead> FusedCompiler::field_read(const TavixEx& e) {
    const TavixApp* app = e.as<TavixApp>();
    if (app == nullptr || app->opcode.view() != "field" || !unswitched(e) || in_.table.find(app->id))
        return std::nullopt;
    return field_of(*app);
}

// `field(r, "name")` as a value: the field read where the record is held, else the read
// evaluated.
std::optional<CompiledExpr> FusedCompiler::field_value() {
    std::optional<FieldRead> read = field_of(app_);
    if (!read) return std::nullopt;
    return make_compiled([read = std::move(*read)](Env& env) -> EvalResult {
        if (const Value* f = read.peek()) return *f;
        return read.eval(env);
    });
}

// `iadd`, `isub` or `imod` of two operands held where they are, as a value.
std::optional<CompiledExpr> FusedCompiler::computed_value() {
    std::optional<IntegerOperation> computed = integer_operation(app_);
    if (!computed || !held_operands(*computed)) return std::nullopt;
    return make_compiled(std::move(*computed));
}

} // namespace tavix::engine::evaluator::fused

namespace tavix::engine::evaluator {

std::optional<detail::ElementPeek> detail::element_peek(Interpreter& in, const TavixEx& e) {
    const ir::TavixApp* app = e.as<ir::TavixApp>();
    if (app == nullptr) return std::nullopt;
    const std::vector<CompiledExpr> none;
    return fused::FusedCompiler(in, *app, none, nullptr).element_peek(e);
}

std::optional<detail::ElementPeek> detail::held_element_peek(Interpreter& in, const TavixEx& e) {
    const ir::TavixApp* app = e.as<ir::TavixApp>();
    if (app == nullptr) return std::nullopt;
    const std::vector<CompiledExpr> none;
    return fused::FusedCompiler(in, *app, none, nullptr).held_element_peek(e);
}

std::optional<detail::KeyedSlotRead> detail::keyed_slot_read(Interpreter& in, const TavixEx& e) {
    const ir::TavixApp* app = e.as<ir::TavixApp>();
    if (app == nullptr) return std::nullopt;
    const std::vector<CompiledExpr> none;
    return fused::FusedCompiler(in, *app, none, nullptr).keyed_slot_read(e);
}

std::optional<detail::ElementPeek> detail::definition_peek(Interpreter& in, const ir::TavixApp& owner,
                                                           const TavixEx& e) {
    const std::vector<CompiledExpr> none;
    return fused::FusedCompiler(in, owner, none, nullptr).definition_peek(e);
}

std::optional<detail::ElementPeek> detail::held_peek(Interpreter& in, const ir::TavixApp& owner, const TavixEx& e) {
    const std::vector<CompiledExpr> none;
    return fused::FusedCompiler(in, owner, none, nullptr).held_peek(e);
}

detail::ElementPeek detail::held_cell_peek(std::shared_ptr<const std::optional<Value>> cell) {
    ElementPeek p;
    p.read = std::move(cell);
    p.peek_fn = [](const void* r) -> const Value* {
        const auto& held = *static_cast<const std::optional<Value>*>(r);
        return held ? &*held : nullptr;
    };
    return p;
}

} // namespace tavix::engine::evaluator
