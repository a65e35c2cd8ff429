/*
 * Makes the nodes of a model's expression trees and walks those trees by recursion. One walk
 * lowers them into the IR builder, one prints them, and two count nodes and operators. The walks
 * rely on the child order the constructors set: a lambda's body is its only child, and a let has
 * its value first and its body second. The public functions at the end run a walk over every part
 * of a model: definitions, init, step and the three property lists.
 */
#include "testing/random_models/syntax.hpp"

#include <utility>

namespace tavix::testing::random_models {

using engine::ir::TavixEx;
using ir::IrBuilder;

Node name(std::string n) {
    Node out;
    out.kind = Node::Kind::Name;
    out.text = std::move(n);
    return out;
}
// Stores exactly 1 or 0, so equal truth values also compare equal under Node's member-wise ==.
Node boolean(bool v) {
    Node out;
    out.kind = Node::Kind::Bool;
    out.number = v ? 1 : 0;
    return out;
}
Node integer(std::int64_t v) {
    Node out;
    out.kind = Node::Kind::Int;
    out.number = v;
    return out;
}
Node str(std::string v) {
    Node out;
    out.kind = Node::Kind::Str;
    out.text = std::move(v);
    return out;
}
// Leaves the action and value flags false. The caller sets them afterwards on a node whose
// branches or conditions the shrinker may cut.
Node app(std::string opcode, std::vector<Node> args) {
    Node out;
    out.kind = Node::Kind::App;
    out.text = std::move(opcode);
    out.kids = std::move(args);
    return out;
}
Node lambda(std::vector<std::string> params, Node body) {
    Node out;
    out.kind = Node::Kind::Lambda;
    out.params = std::move(params);
    out.kids.push_back(std::move(body));
    return out;
}
Node let(std::string bound, OpQualifier qualifier, Node value, Node body) {
    Node out;
    out.kind = Node::Kind::Let;
    out.text = std::move(bound);
    out.qualifier = qualifier;
    out.kids.push_back(std::move(value));
    out.kids.push_back(std::move(body));
    return out;
}
// A let with the Nondet qualifier, whose value is a single oneOf application. With x, S and a body
// P it prints as (nondet x = (oneOf S) in P).
Node nondet(std::string bound, Node set, Node body) {
    return let(std::move(bound), OpQualifier::Nondet, app("oneOf", {std::move(set)}), std::move(body));
}
// The target is an ordinary Name node in the first place. The shrinker reads the variable from
// there and copies that node into the second place to make x' = x.
Node assign(const std::string& var, Node value) {
    return app("assign", {name(var), std::move(value)});
}

namespace {

// Arguments are lowered before the application that takes them. Bodies go in as callbacks, so that
// the builder can bring the parameters or the let's name into scope before names inside are
// resolved.
TavixEx lower(IrBuilder& b, const Node& n) {
    switch (n.kind) {
    case Node::Kind::Name:
        return b.name(n.text);
    case Node::Kind::Bool:
        return b.boolean(n.number != 0);
    case Node::Kind::Int:
        return b.integer(n.number);
    case Node::Kind::Str:
        return b.str(n.text);
    case Node::Kind::App: {
        std::vector<TavixEx> args;
        args.reserve(n.kids.size());
        for (const Node& k : n.kids) args.push_back(lower(b, k));
        return b.app(n.text, std::move(args));
    }
    case Node::Kind::Lambda:
        return b.lambda(n.params, [&n](IrBuilder& b) { return lower(b, n.kids[0]); });
    case Node::Kind::Let:
        return b.let(
            n.text, n.qualifier, [&n](IrBuilder& b) { return lower(b, n.kids[0]); },
            [&n](IrBuilder& b) { return lower(b, n.kids[1]); });
    }
    // Reached only by a kind outside the enum, since every case above returns.
    return b.boolean(false);
}

// Appends to one shared string instead of joining the results of the recursive calls. An
// application keeps its parentheses even without arguments, so (f) stays distinct from the name f.
void write(std::string& out, const Node& n) {
    switch (n.kind) {
    case Node::Kind::Name:
        out += n.text;
        return;
    case Node::Kind::Bool:
        out += n.number != 0 ? "true" : "false";
        return;
    case Node::Kind::Int:
        out += std::to_string(n.number);
        return;
    case Node::Kind::Str:
        out += '"' + n.text + '"';
        return;
    case Node::Kind::App:
        out += '(' + n.text;
        for (const Node& k : n.kids) {
            out += ' ';
            write(out, k);
        }
        out += ')';
        return;
    case Node::Kind::Lambda:
        out += "(\\";
        for (const std::string& p : n.params) out += ' ' + p;
        out += " -> ";
        write(out, n.kids[0]);
        out += ')';
        return;
    case Node::Kind::Let:
        // Only Nondet has a form of its own. Any other qualifier on an inner let prints as plain
        // let, so the text does not show which one it was.
        out += n.qualifier == OpQualifier::Nondet ? "(nondet " : "(let ";
        out += n.text + " = ";
        write(out, n.kids[0]);
        out += " in ";
        write(out, n.kids[1]);
        out += ')';
        return;
    }
}

// Counts the node itself and everything below it: an application of two names is 3.
std::size_t count(const Node& n) {
    std::size_t c = 1;
    for (const Node& k : n.kids) c += count(k);
    return c;
}

const char* qualifier_text(OpQualifier q) {
    switch (q) {
    case OpQualifier::PureDef:
        return "pure def";
    case OpQualifier::PureVal:
        return "pure val";
    case OpQualifier::Def:
        return "def";
    case OpQualifier::Val:
        return "val";
    case OpQualifier::Action:
        return "action";
    default:
        return "op";
    }
}

// One nondet binding adds to two entries, "nondet" for the let and "oneOf" for its value. An
// application of a model's own definition is counted under that definition's name.
void tally(const Node& n, std::map<std::string, std::size_t>& into) {
    if (n.kind == Node::Kind::App) ++into[n.text];
    if (n.kind == Node::Kind::Lambda) ++into["lambda"];
    if (n.kind == Node::Kind::Let) ++into[n.qualifier == OpQualifier::Nondet ? "nondet" : "let"];
    for (const Node& k : n.kids) tally(k, into);
}

} // namespace

// The order of declarations matters, because a name resolves only to what was declared before it:
// variables first, then definitions in list order, then init and step, and last the properties,
// which may name any of them.
Built build(const Model& model) {
    Built out;
    // A reference into the result, so the expressions stored in parts belong to the table returned
    // with them.
    IrBuilder& b = out.builder;
    b.module("random" + std::to_string(model.seed));
    for (const std::string& v : model.vars) b.var(v);
    for (const Def& d : model.defs) {
        if (d.params.empty()) {
            b.def(d.name, d.qualifier, [&d](IrBuilder& b) { return lower(b, d.body); });
        } else {
            b.def(d.name, d.qualifier, d.params, [&d](IrBuilder& b) { return lower(b, d.body); });
        }
    }
    b.def("init", OpQualifier::Action, [&model](IrBuilder& b) { return lower(b, model.init); });
    b.def("step", OpQualifier::Action, [&model](IrBuilder& b) { return lower(b, model.step); });
    out.parts.init = b.name("init");
    out.parts.step = b.name("step");
    for (const Node& e : model.invariants) out.parts.invariants.push_back(lower(b, e));
    for (const Node& e : model.observations) out.parts.observations.push_back(lower(b, e));
    for (const Node& e : model.state_constraints) out.parts.state_constraints.push_back(lower(b, e));
    return out;
}

std::string text(const Node& node) {
    std::string out;
    write(out, node);
    return out;
}

// The action and value flags are not printed, so the text alone does not tell where the shrinker
// may cut.
std::string text(const Model& model) {
    std::string out = "module random" + std::to_string(model.seed) + "\nvar";
    for (const std::string& v : model.vars) out += ' ' + v;
    out += '\n';
    for (const Def& d : model.defs) {
        out += std::string(qualifier_text(d.qualifier)) + ' ' + d.name;
        if (!d.params.empty()) {
            out += '(';
            for (std::size_t i = 0; i < d.params.size(); ++i) out += (i ? ", " : "") + d.params[i];
            out += ')';
        }
        out += " = " + text(d.body) + '\n';
    }
    out += "action init = " + text(model.init) + '\n';
    out += "action step = " + text(model.step) + '\n';
    for (const Node& e : model.invariants) out += "invariant " + text(e) + '\n';
    for (const Node& e : model.observations) out += "observation " + text(e) + '\n';
    for (const Node& e : model.state_constraints) out += "constraint " + text(e) + '\n';
    return out;
}

// Only expression nodes count, not variables, names or parameters. A reduction can therefore leave
// the size unchanged: x' = 5 and x' = x are both 3 nodes.
std::size_t size(const Model& model) {
    std::size_t n = count(model.init) + count(model.step);
    for (const Def& d : model.defs) n += count(d.body);
    for (const auto* list : {&model.invariants, &model.observations, &model.state_constraints})
        for (const Node& e : *list) n += count(e);
    return n;
}

// An operator that does not occur has no entry, rather than one of zero.
std::map<std::string, std::size_t> operators(const Model& model) {
    std::map<std::string, std::size_t> out;
    tally(model.init, out);
    tally(model.step, out);
    for (const Def& d : model.defs) tally(d.body, out);
    for (const auto* list : {&model.invariants, &model.observations, &model.state_constraints})
        for (const Node& e : *list) tally(e, out);
    return out;
}

} // namespace tavix::testing::random_models
