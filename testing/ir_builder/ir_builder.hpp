#pragma once
// Builds compiled specifications by hand, the way the outside compiler would, for tests and
// benchmarks (no compiler runs here).
//
// The builder keeps the rules the evaluator relies on:
// - ids are handed out from 1 (never 0) and are unique across the whole specification; a
//   node's id is handed out after its parts (the body before its definition), as the
//   compiler does;
// - every name and every application of an operator the specification defines gets its
//   lookup-table entry, keyed by the id of that referring node: a copy of the declaration,
//   or {"id","name"} for a parameter of an anonymous operator;
// - names resolve innermost first: let-bound definitions and lambda parameters, then the
//   current module's top-level declarations. A name that resolves nowhere is a mistake in
//   the test (use `builtin` for the language's own names such as Int and Bool);
// - let-bound definitions carry "depth": how many lambdas and lets enclose them inside
//   their top-level definition; top-level definitions carry none;
// - a nondeterministic binding is a let with the qualifier nondet over oneOf(set).
//
// Instances: `instance` builds the instantiated module's declarations again into the
// current module, each with an origin {"kind":"instance", id, overrides}, where every
// override pairs the instantiated module's constant ({"id","name"} of its declaration
// there) with the expression that replaces it; an {"kind":"instance"} marker precedes them.
#include "common/json/json.hpp"
#include "engine/ir/document.hpp"
#include "engine/ir/lookup_table.hpp"
#include "engine/ir/records.hpp"
#include "testing/ir_builder/fn.hpp"

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavix::testing::ir {

using engine::ir::IrId;
using engine::ir::LookupTable;
using engine::ir::OpQualifier;
using engine::ir::TavixEx;

// "<prefix><n>", the numbered names of generated models. Built by appending: g++ 12 at -O3
// warns falsely (-Wstringop-overflow) on `"x" + std::to_string(n)`, an insert at the front.
template <std::integral N> std::string numbered(std::string_view prefix, N n) {
    std::string out(prefix);
    out += std::to_string(n);
    return out;
}
using engine::ir::TavixOutput;

// The parts of a compiled specification record besides its table.
struct ParsedSpec {
    TavixEx init;
    TavixEx step;
    std::vector<TavixEx> invariants;
    std::vector<TavixEx> observations;
    std::vector<TavixEx> state_constraints;
    std::vector<TavixEx> symmetry;
    std::vector<std::string> action_observations;
    std::vector<json::Json> transition_rules; // written as given
};

class IrBuilder {
public:
    using Body = Fn<TavixEx(IrBuilder&)>;
    using Members = Fn<void(IrBuilder&)>;

    // Declarations go into the current module; the first module is the main one unless
    // `set_main` names another.
    IrBuilder& module(std::string_view name);
    void set_main(std::string_view name);

    // Top-level declarations of the current module; each gives its declaration's id.
    IrId var(std::string_view name);
    IrId constant(std::string_view name);
    IrId def(std::string_view name, OpQualifier qualifier, const Body& body);
    // An operator with parameters: its body is an anonymous operator over them.
    IrId def(std::string_view name, OpQualifier qualifier, const std::vector<std::string>& params, const Body& body);
    IrId assume(std::string_view name, const Body& body);
    IrId type_def(std::string_view name);
    // Builds `members` (the declarations of module `of`, built there before) again into the
    // current module as an instance of `of` with the constants replaced as given.
    void instance(std::string_view of, const std::vector<std::pair<std::string, Body>>& overrides,
                  const Members& members);

    // Expressions.
    TavixEx name(std::string_view name);
    TavixEx builtin(std::string_view name);
    TavixEx boolean(bool value);
    TavixEx integer(std::int64_t value);
    TavixEx str(std::string_view value);
    TavixEx app(std::string_view opcode, std::vector<TavixEx> args);
    TavixEx lambda(const std::vector<std::string>& params, const Body& body);
    TavixEx let(std::string_view name, OpQualifier qualifier, const Body& value, const Body& in);
    TavixEx nondet(std::string_view name, const Body& set, const Body& in);

    // What was built so far.
    const LookupTable& table() const { return table_; }
    TavixOutput output() const;
    IrId last_id() const { return next_id_ - 1; }

    // JSON texts: the compiler's output document and a compiled specification record
    // ("parsed" of the engine's inputs). Compact; "kind" first, then the members in order;
    // absent optional members are left out.
    std::string output_json() const;
    std::string parsed_json(const ParsedSpec& spec) const;

private:
    struct Binding {
        std::string name;
        engine::ir::LookupDefinition entry;
    };
    struct Module {
        std::string name;
        std::vector<engine::ir::TavixDeclaration> declarations;
        std::vector<std::pair<std::string, engine::ir::TavixDeclaration>> top;
    };

    IrId fresh() { return next_id_++; }
    Module& current();
    std::optional<engine::ir::LookupDefinition> resolve(std::string_view name) const;
    void refer(IrId node, std::string_view name, bool required);
    void declare(std::string name, engine::ir::TavixDeclaration decl);
    TavixEx top_body(const Body& body);

    IrId next_id_ = 1;
    std::vector<Module> modules_;
    std::size_t current_ = 0;
    std::string main_;
    std::vector<Binding> scopes_;
    int depth_ = 0;
    std::optional<engine::ir::ImportedFrom> origin_;
    LookupTable table_;
};

// Compact JSON of IR records as the compiler writes them.
std::string expr_json(const TavixEx& e);
std::string table_json(const LookupTable& table);
std::string output_json(const TavixOutput& output);

} // namespace tavix::testing::ir
