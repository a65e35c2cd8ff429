#include "testing/random_models/shrink.hpp"

#include <set>
#include <string>
#include <utility>

namespace tavix::testing::random_models {

namespace {

bool mentions(const Node& n, const std::string& name) {
    if ((n.kind == Node::Kind::Name || n.kind == Node::Kind::App) && n.text == name) return true;
    for (const Node& k : n.kids)
        if (mentions(k, name)) return true;
    return false;
}

bool is_keep(const Node& n) {
    return n.kind == Node::Kind::App && n.text == "assign" && n.kids.size() == 2 && n.kids[1] == n.kids[0];
}

// The reductions of one node, in place of it; `keeps`: a write may become x' = x (not in init,
// where x has no value yet).
std::vector<Node> smaller(const Node& n, bool keeps) {
    std::vector<Node> out;
    // A write kept as it was: x' = x holds every bound x does.
    if (keeps && n.kind == Node::Kind::App && n.text == "assign" && n.kids.size() == 2 && !is_keep(n))
        out.push_back(app("assign", {n.kids[0], n.kids[0]}));
    // A let or a binding whose name its body does not use.
    if (n.kind == Node::Kind::Let && !mentions(n.kids[1], n.text)) out.push_back(n.kids[1]);
    if (n.value && n.kind == Node::Kind::App) {
        // An ite's branches, a connective's conditions: each of the node's type.
        for (std::size_t i = n.text == "ite" ? 1 : 0; i < n.kids.size(); ++i) out.push_back(n.kids[i]);
        return out;
    }
    if (!n.action || n.kind != Node::Kind::App) return out;
    if ((n.text == "actionAny" || n.text == "or") && n.kids.size() > 1) {
        for (std::size_t i = 0; i < n.kids.size(); ++i) {
            Node fewer = n;
            fewer.kids.erase(fewer.kids.begin() + static_cast<std::ptrdiff_t>(i));
            out.push_back(std::move(fewer));
        }
        // One alternative alone, in place of the choice (the step keeps its actionAny).
        for (const Node& k : n.kids) out.push_back(k);
    } else if (n.text == "ite" && n.kids.size() == 3) {
        out.push_back(n.kids[1]);
        out.push_back(n.kids[2]);
    }
    return out;
}

// Every tree equal to `root` but for one reduced action node.
void reduce(Node& at, std::vector<Node>& out, const Node& whole, bool keeps) {
    for (Node& r : smaller(at, keeps)) {
        Node saved = std::move(at);
        at = std::move(r);
        out.push_back(whole);
        at = std::move(saved);
    }
    for (Node& k : at.kids) reduce(k, out, whole, keeps);
}

std::vector<Node> reduced(const Node& root, bool keeps = true) {
    std::vector<Node> out;
    Node whole = root;
    reduce(whole, out, whole, keeps);
    return out;
}

void names_in(const Node& n, std::set<std::string>& into) {
    if (n.kind == Node::Kind::Name || n.kind == Node::Kind::App) into.insert(n.text);
    for (const Node& k : n.kids) names_in(k, into);
}

} // namespace

std::vector<Model> reductions(const Model& m) {
    std::vector<Model> out;
    for (auto list : {&Model::invariants, &Model::observations, &Model::state_constraints}) {
        for (std::size_t i = 0; i < (m.*list).size(); ++i) {
            Model fewer = m;
            (fewer.*list).erase((fewer.*list).begin() + static_cast<std::ptrdiff_t>(i));
            out.push_back(std::move(fewer));
        }
    }
    for (Node& step : reduced(m.step)) {
        // The step stays an actionAny of its alternatives.
        if (step.kind != Node::Kind::App || step.text != "actionAny") continue;
        Model fewer = m;
        fewer.step = std::move(step);
        out.push_back(std::move(fewer));
    }
    for (Node& init : reduced(m.init, false)) {
        Model fewer = m;
        fewer.init = std::move(init);
        out.push_back(std::move(fewer));
    }
    for (std::size_t i = 0; i < m.defs.size(); ++i) {
        for (Node& body : reduced(m.defs[i].body)) {
            Model fewer = m;
            fewer.defs[i].body = std::move(body);
            out.push_back(std::move(fewer));
        }
    }
    // The definitions nobody names, all at once (one named only by such a one too).
    Model pruned = m;
    for (bool removed = true; removed;) {
        std::set<std::string> used;
        names_in(pruned.init, used);
        names_in(pruned.step, used);
        for (auto list : {&Model::invariants, &Model::observations, &Model::state_constraints})
            for (const Node& e : pruned.*list) names_in(e, used);
        for (const Def& d : pruned.defs) names_in(d.body, used);
        removed = std::erase_if(pruned.defs, [&](const Def& d) { return !used.contains(d.name); }) > 0;
    }
    if (pruned.defs.size() < m.defs.size()) out.push_back(std::move(pruned));
    // A variable that nothing reads but its own writes, with them.
    for (const std::string& v : m.vars) {
        Model fewer = m;
        std::erase(fewer.vars, v);
        auto drop = [&](Node& root, auto& self) -> void {
            if (root.kind == Node::Kind::App && (root.text == "actionAll" || root.text == "actionAny"))
                std::erase_if(root.kids, [&](const Node& k) {
                    return k.kind == Node::Kind::App && k.text == "assign" && k.kids[0].text == v;
                });
            for (Node& k : root.kids) self(k, self);
        };
        drop(fewer.init, drop);
        drop(fewer.step, drop);
        for (Def& d : fewer.defs) drop(d.body, drop);
        bool read = mentions(fewer.init, v) || mentions(fewer.step, v);
        for (const Def& d : fewer.defs) read = read || mentions(d.body, v);
        for (auto list : {&Model::invariants, &Model::observations, &Model::state_constraints})
            for (const Node& e : fewer.*list) read = read || mentions(e, v);
        if (!read) out.push_back(std::move(fewer));
    }
    return out;
}

Model shrink(Model m, const Fn<bool(const Model&)>& still, int tries) {
    for (bool progress = true; progress && tries > 0;) {
        progress = false;
        for (Model& smaller_model : reductions(m)) {
            if (tries-- <= 0) break;
            if (still(smaller_model)) {
                m = std::move(smaller_model);
                progress = true;
                break;
            }
        }
    }
    return m;
}

} // namespace tavix::testing::random_models
