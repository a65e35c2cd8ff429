// The words a state check reads, and its parts. A check's answer is a function of the words it
// reads: a map's value slot at a key it names by a constant (its presence word beside it), the
// fields of a record it reads, a variable's presence word, else a variable's or place's whole
// words. A check that is a conjunction, or a `forall` over a constant set, holds where each of
// its parts (a conjunct, an instance with its bound name a constant) holds: the search answers
// a part as its parent state did where the successor changed none of that part's words.
#include "engine/slots/compiler.hpp"

#include "engine/evaluator/analyses.hpp"

#include <algorithm>

namespace tavix::engine::slots::detail {

namespace check_words {

// The parts a check is split into at most, and the instances of one `forall`.
constexpr std::size_t kMostParts = 32;
// A `forall` over a constant set of 17 elements is not split: it stays a single part that depends
// on the words of all its instances.
constexpr std::size_t kMostInstances = 16;
// Bounds how deep `place` and `read` recurse together, as they share one counter. Past it `place`
// finds nothing and `read` refuses, so the expression is given no word list rather than a partial
// one.
constexpr int kMostDepth = 64;

bool instance_origin(const std::optional<ir::ImportedFrom>& from) {
    return from && std::holds_alternative<ir::InstanceOrigin>(from->kind);
}

// Takes the null that a table lookup gives for a name without an entry, so callers pass a lookup's
// result straight in. Null as well for an entry that is no operator definition, such as a variable
// or a lambda's parameter.
const ir::OpDef* def_of(const ir::LookupDefinition* entry) {
    const ir::TavixDeclaration* d = entry != nullptr ? entry->definition() : nullptr;
    return d != nullptr ? d->as<ir::OpDef>() : nullptr;
}

// A value's definition read in place of its name: no lambda, action, choice or instance's.
bool plain_value_def(const ir::OpDef& def) {
    return def.expr.kind() != ir::ExprKind::Lambda && def.qualifier != ir::OpQualifier::Action &&
           def.qualifier != ir::OpQualifier::Nondet && !instance_origin(def.imported_from);
}

// Walks an expression and collects the state words its value depends on. `read` records words and
// says whether the expression is fully accounted for; `place` follows variables, map slots and
// record fields down to a location, without recording that location's own words. Once `read` has
// answered false the list is incomplete and must not be used. Words in excess do no harm: a part
// is then answered anew more often than needed, while a missing word would let a stale answer
// stand.
struct WordReader {
    Compiler& c;
    const Compiler::KnownNames& known;
    // In the order met and with duplicates; `state_words` sorts them and drops the repeats.
    std::vector<std::uint32_t> words;
    // A called operator's parameters, bound to the call's arguments.
    std::unordered_map<IrId, const TavixEx*> args;
    // Names bound inside the expression by a lambda or a `let`. Reading one adds no words, because
    // those of the domain or the defining expression are recorded where it is read.
    std::vector<IrId> binders;
    int depth = 0;
    std::uint32_t cost = 0;

    // Where an expression's value lies in the state: a node's words at each of these first words.
    struct Place {
        NodeId node = kNoNode;
        // More than one base where a map's key is not known: the value may then lie in any of the
        // slots.
        std::vector<std::uint32_t> bases;
    };

    // Counts a level for the life of a scope, so that the many early returns of `place` and `read`
    // all give it back.
    struct Deeper {
        int& d;
        explicit Deeper(int& depth) : d(depth) { ++d; }
        ~Deeper() { --d; }
    };

    const Value* known_value(IrId id) const {
        for (const auto& [k, v] : known)
            if (k == id) return &v;
        return nullptr;
    }

    // An argument read in its caller's scope: its parameter unbound meanwhile.
    template <class F> auto through_arg(IrId param, F&& f) -> decltype(f(std::declval<const TavixEx&>())) {
        // The parameter must be bound, as `at` is used; callers test `contains` first. In
        // `f(f(y))` the inner call's argument is read while the outer one is being looked through:
        // were the parameter still bound to an argument that names it, the lookup would lead back
        // to itself.
        const TavixEx* arg = args.at(param);
        args.erase(param);
        auto r = f(*arg);
        args[param] = arg;
        return r;
    }

    // A call's body with its parameters bound to the arguments, or nothing where it is no such call.
    template <class F> std::optional<bool> through_call(const TavixApp& app, F&& f) {
        const ir::OpDef* def = def_of(c.table.find(app.id));
        if (def == nullptr || def->qualifier == ir::OpQualifier::Action || def->qualifier == ir::OpQualifier::Nondet ||
            instance_origin(def->imported_from))
            return false;
        const auto* lambda = def->expr.as<ir::TavixLambda>();
        if (lambda == nullptr || lambda->params.size() != app.args.size()) return false;
        // What each parameter stood for before this call, null where it was unbound. A nested call
        // of the same operator overwrites the outer bindings, which are put back once its body is
        // done.
        std::vector<std::pair<IrId, const TavixEx*>> before;
        for (std::size_t i = 0; i < app.args.size(); ++i) {
            const IrId p = lambda->params[i].id;
            auto it = args.find(p);
            before.emplace_back(p, it != args.end() ? it->second : nullptr);
            args[p] = &app.args[i];
        }
        const bool ok = f(*lambda->expr);
        for (const auto& [p, was] : before) {
            if (was != nullptr)
                args[p] = was;
            else
                args.erase(p);
        }
        return ok;
    }

    // The key's value where it is the same in every state: a parameter's argument, a name fixed by
    // a `forall` instance, or a constant. Nothing for a name that varies, such as an inner
    // quantifier's, and `place` then counts every slot. The recursion ends because `through_arg`
    // unbinds one parameter at each step.
    std::optional<Value> key_value(const TavixEx& e) {
        if (e.kind() == ir::ExprKind::Name) {
            const ir::LookupDefinition* entry = c.table.find(e.id());
            if (entry != nullptr) {
                if (const ir::TavixLambdaParameter* p = entry->param()) {
                    if (args.contains(p->id))
                        return through_arg(p->id, [this](const TavixEx& a) { return key_value(a); });
                    if (const Value* v = known_value(p->id)) return *v;
                    return std::nullopt;
                }
            }
        }
        return c.constant(e);
    }

    void whole(NodeId node, std::uint32_t base) {
        for (std::uint32_t w = 0; w < c.layout.node(node).words; ++w) words.push_back(base + w);
    }

    // Presence words are recorded on the way down, even where the search for a place then fails;
    // the final location is left to the caller, so that a longer path can narrow it. Nothing here
    // means only that the value has no such location: `read` then tries the expression by its
    // operands or its definition.
    std::optional<Place> place(const TavixEx& e) {
        if (depth > kMostDepth) return std::nullopt;
        const Deeper in(depth);
        if (e.kind() == ir::ExprKind::Name) {
            const ir::LookupDefinition* entry = c.table.find(e.id());
            if (entry == nullptr) return std::nullopt;
            if (const ir::TavixLambdaParameter* p = entry->param()) {
                if (!args.contains(p->id)) return std::nullopt;
                return through_arg(p->id, [this](const TavixEx& a) { return place(a); });
            }
            const ir::TavixDeclaration* d = entry->definition();
            if (d == nullptr) return std::nullopt;
            if (const ir::TavixVar* var = d->as<ir::TavixVar>()) {
                if (instance_origin(var->imported_from)) return std::nullopt;
                auto it = c.variables.find(evaluator::var_with_namespaces(var->id, {}));
                if (it == c.variables.end()) return std::nullopt;
                const Variable& v = c.layout.variables()[it->second];
                // An optional variable keeps its presence word first and its value after it: at
                // offset 12, word 12 is recorded here and the value starts at 13.
                if (v.optional) words.push_back(v.offset);
                if (v.root == kNoNode) return std::nullopt;
                return Place{v.root, {v.offset + (v.optional ? 1U : 0U)}};
            }
            const ir::OpDef* def = d->as<ir::OpDef>();
            // A name in `bound` has its value from the compiler's binding, so its definition does
            // not stand in for it.
            if (def == nullptr || c.bound.contains(def->id) || !plain_value_def(*def)) return std::nullopt;
            return place(def->expr);
        }
        if (e.kind() != ir::ExprKind::App) return std::nullopt;
        const TavixApp& app = *e.as<TavixApp>();
        // An application with a table entry calls a definition, whose body is searched with the
        // arguments bound. The opcode is compared only for one without an entry, so a definition
        // named `get` or `field` is not mistaken for the builtin.
        if (c.table.find(app.id) != nullptr) {
            std::optional<Place> got;
            const std::optional<bool> ok = through_call(app, [&](const TavixEx& body) {
                got = place(body);
                return got.has_value();
            });
            if (!ok || !*ok) return std::nullopt;
            return got;
        }
        const std::string_view op = app.opcode.view();
        if (op == "get" && app.args.size() == 2) {
            std::optional<Place> m = place(app.args[0]);
            if (!m) return std::nullopt;
            const Node& node = c.layout.node(m->node);
            if (node.kind != NodeKind::Map || !node.list || node.children.empty()) return std::nullopt;
            const NodeId item = node.children[0];
            const std::uint32_t item_words = c.layout.node(item).words;
            std::optional<std::uint32_t> at;
            if (std::optional<Value> k = key_value(app.args[1])) {
                const std::optional<std::uint32_t> id = c.layout.elements().find(*k);
                if (id) at = node.list->position(*id);
                // A position at or past the capacity has no slot in this layout, so the key is
                // treated as not known.
                if (at && *at >= node.capacity) at.reset();
            }
            Place slots{item, {}};
            if (at) {
                // With a base of 100, two presence words, items of 3 words and the key at position
                // 70, the presence word is 100 + 70 / 64 = 101 and the slot starts at 100 + 2 +
                // 210 = 312. Changes to other slots leave the value alone, except that 64 keys
                // share a presence word.
                for (const std::uint32_t b : m->bases) {
                    words.push_back(b + *at / 64);
                    slots.bases.push_back(b + node.offsets[0] + *at * item_words);
                }
                return slots;
            }
            // A key not known here: every slot and its presence, the key's own words read.
            if (!read(app.args[1])) return std::nullopt;
            // With a base of 10, one presence word, a capacity of 3 and items of 2 words, word 10
            // is recorded and the bases are 11, 13 and 15.
            for (const std::uint32_t b : m->bases) {
                for (std::uint32_t w = 0; w < node.offsets[0]; ++w) words.push_back(b + w);
                for (std::uint32_t j = 0; j < node.capacity; ++j)
                    slots.bases.push_back(b + node.offsets[0] + j * item_words);
            }
            return slots;
        }
        if (op == "field" && app.args.size() == 2) {
            const auto* name = app.args[1].as<ir::TavixStr>();
            if (name == nullptr) return std::nullopt;
            std::optional<Place> r = place(app.args[0]);
            if (!r) return std::nullopt;
            const Node& node = c.layout.node(r->node);
            if (node.kind != NodeKind::Record) return std::nullopt;
            const std::optional<std::uint32_t> text = c.layout.texts().intern(Value::str(name->value));
            if (!text) return std::nullopt;
            const auto at = std::find(node.fields.begin(), node.fields.end(), *text);
            if (at == node.fields.end()) return std::nullopt;
            const auto i = static_cast<std::size_t>(at - node.fields.begin());
            Place f{node.children[i], {}};
            // Only the field's offset is added and nothing is recorded for its siblings: a check
            // that reads one field does not depend on the rest of the record.
            for (const std::uint32_t b : r->bases) f.bases.push_back(b + node.offsets[i]);
            return f;
        }
        return std::nullopt;
    }

    // True where the words recorded, with the known names, determine the value. Anything not
    // recognised answers false, which makes the whole expression unreadable to `state_words`.
    bool read(const TavixEx& e) {
        if (depth > kMostDepth) return false;
        const Deeper in(depth);
        ++cost;
        switch (e.kind()) {
        case ir::ExprKind::Bool:
        case ir::ExprKind::Int:
        case ir::ExprKind::Str:
            return true;
        case ir::ExprKind::Name: {
            const ir::LookupDefinition* entry = c.table.find(e.id());
            if (entry == nullptr) {
                const std::string_view n = e.as<ir::TavixName>()->name.view();
                return n == "true" || n == "false" || n == "Bool";
            }
            if (const ir::TavixLambdaParameter* p = entry->param()) {
                if (args.contains(p->id)) return through_arg(p->id, [this](const TavixEx& a) { return read(a); });
                return known_value(p->id) != nullptr ||
                       std::find(binders.begin(), binders.end(), p->id) != binders.end();
            }
            // Tried before the definition, so that a name standing for a variable, or for a slot
            // or field of one, is read as that location.
            if (std::optional<Place> at = place(e)) {
                for (const std::uint32_t b : at->bases) whole(at->node, b);
                return true;
            }
            const ir::OpDef* def = def_of(entry);
            if (def == nullptr) return false;
            // A `let` name: the words of its expression were recorded when the `let` was entered.
            if (std::find(binders.begin(), binders.end(), def->id) != binders.end()) return true;
            if (c.bound.contains(def->id) || !plain_value_def(*def)) return false;
            return read(def->expr);
        }
        case ir::ExprKind::App: {
            const TavixApp& app = *e.as<TavixApp>();
            const std::string_view op = app.opcode.view();
            if (impure_op(op)) return false;
            // Must come before the arguments are read: for `m[k]` with a known key this records
            // one slot and its presence word, where reading the arguments would record all of `m`.
            if (std::optional<Place> at = place(e)) {
                for (const std::uint32_t b : at->bases) whole(at->node, b);
                return true;
            }
            // (The arguments of a call are evaluated before its body: each is read.)
            for (const TavixEx& a : app.args)
                if (!read(a)) return false;
            if (c.table.find(app.id) != nullptr) {
                const std::optional<bool> ok = through_call(app, [this](const TavixEx& body) { return read(body); });
                return ok && *ok;
            }
            return true;
        }
        case ir::ExprKind::Lambda: {
            const ir::TavixLambda& l = *e.as<ir::TavixLambda>();
            const std::size_t mark = binders.size();
            for (const auto& p : l.params) binders.push_back(p.id);
            // The body's own count is dropped for a flat weight, so a lambda of 5 nodes costs as
            // much as one of 50, and a lambda nested in it adds nothing.
            const std::uint32_t before = cost;
            const bool ok = read(*l.expr);
            cost = before + Compiler::kLoopWeight;
            binders.resize(mark);
            return ok;
        }
        case ir::ExprKind::Let: {
            const ir::TavixLet& l = *e.as<ir::TavixLet>();
            if (l.opdef->qualifier == ir::OpQualifier::Nondet || !read(l.opdef->expr)) return false;
            // Bound after its own expression is read, and for the body alone.
            binders.push_back(l.opdef->id);
            const bool ok = read(*l.expr);
            binders.pop_back();
            return ok;
        }
        }
        return false;
    }
};

// Cuts a check into parts that hold together exactly where the check does, kept in the order they
// are met. Conjunctions and small constant `forall`s are opened recursively; whatever else is met
// becomes a part as it stands.
struct Splitter {
    Compiler& c;
    std::vector<Compiler::CheckPartOf> out;
    bool over = false;

    // Through the names of plain value definitions.
    const TavixEx& unfolded(const TavixEx& e) {
        const TavixEx* at = &e;
        // After 16 names in a row the name reached is used as it is, which costs a split but not
        // correctness.
        for (int d = 0; d < 16 && at->kind() == ir::ExprKind::Name; ++d) {
            const ir::OpDef* def = def_of(c.table.find(at->id()));
            if (def == nullptr || c.bound.contains(def->id) || !plain_value_def(*def)) break;
            at = &def->expr;
        }
        return *at;
    }

    void split(const TavixEx& e, const Compiler::KnownNames& known) {
        if (over) return;
        const TavixEx& u = unfolded(e);
        if (const TavixApp* app = u.as<TavixApp>(); app != nullptr && c.table.find(app->id) == nullptr) {
            const std::string_view op = app->opcode.view();
            if (op == "and" && app->args.size() >= 2) {
                for (const TavixEx& a : app->args) split(a, known);
                return;
            }
            const auto* lambda = app->args.size() == 2 ? app->args[1].as<ir::TavixLambda>() : nullptr;
            if (op == "forall" && lambda != nullptr && lambda->params.size() == 1) {
                std::optional<Value> domain = c.constant(app->args[0]);
                if (domain && runtime::is_finite_set_form(domain->kind())) {
                    runtime::Outcome<std::uint64_t> size = domain->cardinality();
                    // An empty set stays one part too: split, it would add none. Over three
                    // elements, a body `p and q` gives six parts.
                    if (size && *size >= 1 && *size <= kMostInstances) {
                        runtime::Outcome<runtime::ValueSet> elements = domain->as_set();
                        if (elements) {
                            for (const Value& x : *elements) {
                                // A copy for each instance, so that siblings do not see one
                                // another's value while nested `forall`s see those of the outer
                                // ones.
                                Compiler::KnownNames with = known;
                                with.emplace_back(lambda->params[0].id, x);
                                split(*lambda->expr, with);
                            }
                            return;
                        }
                    }
                }
            }
        }
        // The 33rd part gives up the whole split, as two nested `forall`s over 6 elements each
        // would (36 parts). The parts gathered so far do not cover the check, so `check_parts`
        // discards them.
        if (out.size() >= kMostParts) {
            over = true;
            return;
        }
        // The expression as written, not its unfolding, by pointer: the tree must outlive the
        // part.
        out.push_back({&e, known});
    }
};

} // namespace check_words

std::optional<std::vector<std::uint32_t>> Compiler::state_words(const TavixEx& e, const KnownNames& known,
                                                                std::uint32_t* cost) {
    check_words::WordReader reader{*this, known, {}, {}, {}, 0, 0};
    if (!reader.read(e)) return std::nullopt;
    // Added to the caller's total, so that several expressions can be summed; left untouched where
    // the read failed.
    if (cost != nullptr) *cost += reader.cost;
    std::vector<std::uint32_t>& w = reader.words;
    std::sort(w.begin(), w.end());
    w.erase(std::unique(w.begin(), w.end()), w.end());
    // `w` is a reference into `reader`, so without the move the vector would be copied.
    return std::move(w);
}

std::vector<Compiler::CheckPartOf> Compiler::check_parts(const TavixEx& e) {
    check_words::Splitter s{*this, {}, false};
    s.split(e, {});
    // The fallback is the check itself as a single part with no names fixed, so the result is
    // never empty.
    if (s.over || s.out.empty()) return {{&e, {}}};
    return std::move(s.out);
}

} // namespace tavix::engine::slots::detail
