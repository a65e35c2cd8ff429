/*
 * Assembles IR modules from nested calls and writes them as JSON. Callers pass bodies, functions
 * that receive the builder and return an expression; lambda and let push bindings on scopes_ while
 * such a body runs, so names inside it resolve to the innermost binding and then to the current
 * module. Each name that resolves is recorded in table_ under the id of the node using it.
 * Declarations collect per module, and output and parsed_json read the collected state at the end.
 */
#include "testing/ir_builder/ir_builder.hpp"

#include "common/check.hpp"

#include <algorithm>

namespace tavix::testing::ir {

using namespace tavix::engine::ir;

IrBuilder& IrBuilder::module(std::string_view name) {
    TAVIX_CHECK_MSG(scopes_.empty(), "a module starts outside every expression");
    auto it = std::find_if(modules_.begin(), modules_.end(), [&](const Module& m) { return m.name == name; });
    if (it == modules_.end()) {
        modules_.push_back(Module{std::string(name), {}, {}});
        it = modules_.end() - 1;
    }
    // Kept as an index because a later push_back may move the modules, which would leave a pointer
    // or iterator dangling.
    current_ = static_cast<std::size_t>(it - modules_.begin());
    if (main_.empty()) main_ = std::string(name);
    return *this;
}

void IrBuilder::set_main(std::string_view name) {
    main_ = std::string(name);
}

IrBuilder::Module& IrBuilder::current() {
    TAVIX_CHECK_MSG(!modules_.empty(), "declare a module first");
    return modules_[current_];
}

void IrBuilder::declare(std::string name, TavixDeclaration decl) {
    Module& m = current();
    auto& top = m.top;
    auto it = std::find_if(top.begin(), top.end(), [&](const auto& entry) { return entry.first == name; });
    TAVIX_CHECK_MSG(it == top.end(), "a name is declared once per module: " + name);
    // Each declaration is stored twice: top serves lookup by name, declarations gives the output
    // its order. The first insertion copies so that the second can move.
    top.emplace_back(std::move(name), decl);
    m.declarations.push_back(std::move(decl));
}

TavixEx IrBuilder::top_body(const Body& body) {
    TAVIX_CHECK_MSG(scopes_.empty(), "top-level declarations stand outside every expression");
    // The let depth counts from zero in each top-level body.
    depth_ = 0;
    return body(*this);
}

IrId IrBuilder::var(std::string_view name) {
    TavixVar v{fresh(), Name(name), origin_, std::nullopt};
    const IrId id = v.id;
    declare(std::string(name), std::move(v));
    return id;
}

IrId IrBuilder::constant(std::string_view name) {
    TavixConst c{fresh(), Name(name), origin_, std::nullopt};
    const IrId id = c.id;
    declare(std::string(name), std::move(c));
    return id;
}

IrId IrBuilder::def(std::string_view name, OpQualifier qualifier, const Body& body) {
    // The body is built before the definition takes its id and before it is declared. Its nodes
    // therefore have earlier ids, and a body that calls name on its own definition fails the check
    // in refer.
    TavixEx expr = top_body(body);
    OpDef d{fresh(), Name(name), qualifier, std::move(expr), origin_, std::nullopt, std::nullopt};
    const IrId id = d.id;
    declare(std::string(name), std::move(d));
    return id;
}

IrId IrBuilder::def(std::string_view name, OpQualifier qualifier, const std::vector<std::string>& params,
                    const Body& body) {
    return def(name, qualifier, [&](IrBuilder& b) { return b.lambda(params, body); });
}

IrId IrBuilder::assume(std::string_view name, const Body& body) {
    TavixEx expr = top_body(body);
    TavixAssume a{fresh(), Name(name), std::move(expr), origin_, std::nullopt};
    const IrId id = a.id;
    declare(std::string(name), std::move(a));
    return id;
}

IrId IrBuilder::type_def(std::string_view name) {
    TavixTypeDef t{fresh()};
    declare(std::string(name), t);
    return t.id;
}

// Copies a module's members into the current one by running members again, with origin_ set so
// that the variables, constants, definitions and assumptions it declares carry the instance. The
// source module must exist already, since the ids of its constants are needed for the overrides.
void IrBuilder::instance(std::string_view of, const std::vector<std::pair<std::string, Body>>& overrides,
                         const Members& members) {
    auto source = std::find_if(modules_.begin(), modules_.end(), [&](const Module& m) { return m.name == of; });
    TAVIX_CHECK_MSG(source != modules_.end(), "instantiate a module built before: " + std::string(of));
    TAVIX_CHECK_MSG(!origin_, "instances do not nest");
    std::vector<InstanceOverride> pairs;
    for (const auto& [constant_name, body] : overrides) {
        const auto& top = source->top;
        auto it = std::find_if(top.begin(), top.end(), [&](const auto& e) { return e.first == constant_name; });
        TAVIX_CHECK_MSG(it != top.end() && it->second.kind() == DeclKind::Const,
                        "an override names a constant of the module: " + constant_name);
        // The parameter takes the id of the constant in the source module, not of the copy that
        // members is about to declare.
        TavixLambdaParameter param{*it->second.id(), Name(constant_name)};
        // Override bodies run before origin_ is set and with the importing module current, so
        // names in them resolve there.
        pairs.push_back(InstanceOverride{param, top_body(body)});
    }
    current().declarations.push_back(TavixInstance{});
    // One id is drawn for the whole instance, and all its members share it through origin_.
    origin_ = ImportedFrom{ImportedFrom::Instance{fresh(), std::move(pairs)}};
    members(*this);
    origin_.reset();
}

// Searches the scopes from the innermost outwards, so a parameter or let hides an outer name or a
// declaration of the same name. Other modules are not searched.
std::optional<LookupDefinition> IrBuilder::resolve(std::string_view name) const {
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it)
        if (it->name == name) return it->entry;
    if (modules_.empty()) return std::nullopt;
    for (const auto& [n, decl] : modules_[current_].top)
        if (n == name) return LookupDefinition(decl);
    return std::nullopt;
}

void IrBuilder::refer(IrId node, std::string_view name, bool required) {
    auto entry = resolve(name);
    TAVIX_CHECK_MSG(entry || !required, "the name resolves nowhere: " + std::string(name));
    if (entry) table_.insert_or_assign(node, std::move(*entry));
}

TavixEx IrBuilder::name(std::string_view name) {
    TavixName n{fresh(), Name(name)};
    refer(n.id, name, true);
    return n;
}

TavixEx IrBuilder::builtin(std::string_view name) {
    // A built-in name gets no table entry. The check keeps it apart from names that would resolve
    // here; a definition added later is not noticed.
    TAVIX_CHECK_MSG(!resolve(name), "the specification defines this name: " + std::string(name));
    return TavixName{fresh(), Name(name)};
}

TavixEx IrBuilder::boolean(bool value) {
    return TavixBool{fresh(), value};
}
TavixEx IrBuilder::integer(std::int64_t value) {
    return TavixInt{fresh(), value};
}
TavixEx IrBuilder::str(std::string_view value) {
    return TavixStr{fresh(), Name(value)};
}

TavixEx IrBuilder::app(std::string_view opcode, std::vector<TavixEx> args) {
    TavixApp a{fresh(), Name(opcode), std::move(args)};
    // An operator the specification defines gets an entry; a built-in one does not.
    refer(a.id, opcode, false);
    return a;
}

// Parameters take their ids first, then the nodes of the body, then the lambda itself. Each
// parameter is in scope only while the body runs.
TavixEx IrBuilder::lambda(const std::vector<std::string>& params, const Body& body) {
    std::vector<TavixLambdaParameter> records;
    for (const auto& p : params) {
        records.push_back(TavixLambdaParameter{fresh(), Name(p)});
        // With a repeated parameter name the later one wins, because resolve starts at the back.
        scopes_.push_back(Binding{p, LookupDefinition(records.back())});
    }
    ++depth_;
    TavixEx inner = body(*this);
    --depth_;
    scopes_.resize(scopes_.size() - params.size());
    return TavixLambda{fresh(), std::move(records), std::move(inner)};
}

TavixEx IrBuilder::let(std::string_view name, OpQualifier qualifier, const Body& value, const Body& in) {
    // Taken before the increment: a let directly in a definition's body has depth 0, and one
    // inside its value or body has depth 1. A lambda around it also adds one.
    const auto depth = static_cast<std::uint64_t>(depth_);
    ++depth_;
    // The new name is not yet in scope here, so a value that mentions the same name means the
    // outer one.
    TavixEx expr = value(*this);
    OpDef d{fresh(), Name(name), qualifier, std::move(expr), std::nullopt, std::nullopt, depth};
    // The binding holds a copy, since d is moved into the let node once the body is done.
    scopes_.push_back(Binding{std::string(name), LookupDefinition(TavixDeclaration(d))});
    TavixEx body = in(*this);
    scopes_.pop_back();
    --depth_;
    return TavixLet{fresh(), std::move(d), std::move(body)};
}

TavixEx IrBuilder::nondet(std::string_view name, const Body& set, const Body& in) {
    // The set is wrapped in oneOf inside the let's value, so it cannot refer to the name being
    // chosen, while the second body can.
    return let(
        name, OpQualifier::Nondet, [&](IrBuilder& b) { return b.app("oneOf", {set(b)}); }, in);
}

TavixOutput IrBuilder::output() const {
    TavixOutput out;
    for (const auto& m : modules_) out.modules.push_back(TavixModule{Name(m.name), m.declarations});
    out.table = table_;
    out.main = Name(main_);
    return out;
}

std::string IrBuilder::output_json() const {
    return ir::output_json(output());
}

// Joins the record by hand so that the member order is fixed. The first four members are written
// even when a list is empty, as []; the next four appear only when they have content. The
// expressions must come from this builder, because the table at the end is its own and is keyed by
// its ids.
std::string IrBuilder::parsed_json(const ParsedSpec& spec) const {
    auto list = [](const std::vector<TavixEx>& items) {
        std::string out = "[";
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i) out += ',';
            out += expr_json(items[i]);
        }
        return out + "]";
    };
    std::string out = "{\"init\":" + expr_json(spec.init) + ",\"step\":" + expr_json(spec.step) +
                      ",\"invariants\":" + list(spec.invariants) + ",\"observations\":" + list(spec.observations);
    if (!spec.state_constraints.empty()) out += ",\"state_constraints\":" + list(spec.state_constraints);
    if (!spec.symmetry.empty()) out += ",\"symmetry\":" + list(spec.symmetry);
    if (!spec.action_observations.empty())
        out += ",\"action_observations\":" + json::to_compact(json::Json(spec.action_observations));
    if (!spec.transition_rules.empty())
        out += ",\"transition_rules\":" + json::to_compact(json::Json(spec.transition_rules));
    out += ",\"table\":" + table_json(table_) + "}";
    return out;
}

} // namespace tavix::testing::ir
