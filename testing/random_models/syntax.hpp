#pragma once
// A generated specification before it is built into IR: a small tree of its own, so that a
// model can be printed, reduced while it keeps a mismatch (shrink.hpp), and built again with the
// IR builder (names resolve as the builder resolves them: lets and lambda parameters innermost,
// then the module's declarations made before).
#include "engine/ir/records.hpp"
#include "testing/ir_builder/ir_builder.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tavix::testing::random_models {

using engine::ir::OpQualifier;

struct Node {
    enum class Kind : std::uint8_t { Name, Bool, Int, Str, App, Lambda, Let };
    Kind kind = Kind::Bool;
    std::string text;                         // Name: the name; Str: the text; App: the opcode; Let: the bound name
    std::int64_t number = 0;                  // Int: the value; Bool: 0 or 1
    OpQualifier qualifier = OpQualifier::Val; // Let
    std::vector<std::string> params;          // Lambda
    std::vector<Node> kids;                   // App: the arguments; Lambda: {body}; Let: {value, body}
    // An action's node that the shrinker may cut: an `actionAny` or `or` of actions (one of its
    // alternatives left out), an `ite` of actions (one branch in its place).
    bool action = false;
    // A value's node the shrinker may replace by one of its arguments, of its own type: an
    // `ite` whose branches are any two values (not one that keeps a write within its bounds or
    // a read from failing), a connective of conditions.
    bool value = false;

    friend bool operator==(const Node&, const Node&) = default;
};

Node name(std::string n);
Node boolean(bool v);
Node integer(std::int64_t v);
Node str(std::string v);
Node app(std::string opcode, std::vector<Node> args);
Node lambda(std::vector<std::string> params, Node body);
Node let(std::string bound, OpQualifier qualifier, Node value, Node body);
// nondet `bound` = oneOf(set) in body.
Node nondet(std::string bound, Node set, Node body);
Node assign(const std::string& var, Node value);

struct Def {
    std::string name;
    OpQualifier qualifier = OpQualifier::Val;
    std::vector<std::string> params; // none: a definition without parameters
    Node body;
    friend bool operator==(const Def&, const Def&) = default;
};

struct Model {
    std::uint64_t seed = 0;
    std::vector<std::string> vars;
    std::vector<Def> defs; // in declaration order: each names only those before it
    Node init;
    Node step;
    std::vector<Node> invariants;
    std::vector<Node> observations;
    std::vector<Node> state_constraints;
    friend bool operator==(const Model&, const Model&) = default;
};

// The model built with the IR builder: the builder (its table) and the record's parts.
struct Built {
    ir::IrBuilder builder;
    ir::ParsedSpec parts;
    // The compiled specification record ("parsed" of a model-check request), compact JSON.
    std::string json() const { return builder.parsed_json(parts); }
};
Built build(const Model& model);

// A readable form, one definition a line, expressions as (opcode args...).
std::string text(const Model& model);
std::string text(const Node& node);

// How many nodes the model has, for a shrinker's progress.
std::size_t size(const Model& model);

// How often each operator occurs in the model (applications by opcode, and "let", "nondet",
// "lambda"), for what a sample of models covers.
std::map<std::string, std::size_t> operators(const Model& model);

} // namespace tavix::testing::random_models
