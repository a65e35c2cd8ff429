/*
 * Builds random actions as syntax trees in which the listed variables get a write or a keeping
 * assignment. alternative() nests bindings, choices and branches until its depth runs out and then
 * falls to plain(), which asks next() for a value to write and joins it with the guards that value
 * needs. consume() takes one queue out of the list, writes it itself and hands the rest back to
 * alternative(). Variables travel as indices into vars_, while names that may be read travel in
 * the Scope, which each binder extends for its own body. Random draws and fresh names come from
 * the shared Exprs.
 */
#include "testing/random_models/actions.hpp"

#include <algorithm>
#include <utility>

namespace tavix::testing::random_models {

namespace {

Node keep(const Var& x) {
    return assign(x.name, name(x.name));
}

// ite and or also join plain expressions under the same names, so the flag is what sets an
// action's node apart from them.
Node marked(Node n) {
    n.action = true;
    return n;
}

} // namespace

Node Actions::next(const Type& t, const Node& cur, const Scope& s, int depth, std::vector<Node>* guards) {
    Random& rng = exprs_.rng();
    // Depth only sizes the expressions made here, and the recursion may take it below 1. What ends
    // the recursion is the type: each inner call of next() gets a part of t.
    const int d = std::max(depth, 1);
    // A condition the write needs: a guard of the action where one may be written, else the
    // value kept where it does not hold.
    auto provided = [&](Node condition, Node then) {
        // cur is the value being replaced at this level, so inside a record the else branch keeps
        // that one field, not the whole variable.
        if (guards != nullptr) {
            guards->push_back(std::move(condition));
            return then;
        }
        return app("ite", {std::move(condition), std::move(then), cur});
    };
    auto any = [&] { return exprs_.of(t, s, d); };
    switch (t.shape) {
    case Shape::Int:
        switch (rng.weighted({4, 2, 3, 1, 1})) {
        case 0:
            // For bound 4 the guard reads cur < 3, so 3 has no step up and the counter stays in 0
            // to 3.
            return provided(app("ilt", {cur, integer(t.bound - 1)}), app("iadd", {cur, integer(1)}));
        case 1:
            return provided(app("igt", {cur, integer(0)}), app("isub", {cur, integer(1)}));
        case 2:
            return app("imod", {app("iadd", {cur, exprs_.count(s, 1)}), integer(t.bound)});
        case 3:
            if (guards != nullptr) return app("oneOf", {exprs_.domain(t)});
            return any();
        default:
            return any();
        }
    case Shape::Bool:
        return rng.chance(60) ? app("not", {cur}) : any();
    case Shape::Text: {
        if (rng.chance(25)) return any();
        // A step of a state machine over the texts.
        const std::string from = rng.pick(t.names);
        std::string to = rng.pick(t.names);
        // A step to the same text becomes one to the next name, wrapping at the end: of idle,
        // busy, done, a drawn done to done becomes done to idle. With a single name it stays where
        // it is.
        if (to == from)
            to = t.names[(std::find(t.names.begin(), t.names.end(), from) - t.names.begin() + 1) % t.names.size()];
        return provided(app("eq", {cur, str(from)}), str(to));
    }
    case Shape::Record: {
        if (rng.chance(15)) return any();
        const std::size_t f = static_cast<std::size_t>(rng.below(static_cast<int>(t.parts.size())));
        Node field = app("field", {cur, str(t.names[f])});
        Node value = next(t.parts[f], field, s, depth - 1, guards);
        Node out = app("with", {cur, str(t.names[f]), std::move(value)});
        if (t.parts.size() > 1 && rng.chance(30)) {
            // A second field in the same write.
            const std::size_t g = (f + 1) % t.parts.size();
            // Both new values read their fields from cur, the record before the write, so the
            // first change is not seen by the second. Since there are at least two parts, g
            // differs from f: of three fields, f = 2 gives g = 0.
            Node second = next(t.parts[g], app("field", {cur, str(t.names[g])}), s, depth - 1, guards);
            out = app("with", {std::move(out), str(t.names[g]), std::move(second)});
        }
        return out;
    }
    case Shape::Tuple: {
        if (rng.chance(30)) return any();
        std::vector<Node> items;
        const std::size_t changed = static_cast<std::size_t>(rng.below(static_cast<int>(t.parts.size())));
        for (std::size_t i = 0; i < t.parts.size(); ++i) {
            Node item = app("item", {cur, integer(static_cast<std::int64_t>(i) + 1)});
            items.push_back(i == changed ? next(t.parts[i], item, s, depth - 1, guards) : std::move(item));
        }
        return app("Tup", std::move(items));
    }
    case Shape::Variant: {
        if (rng.chance(30)) return any();
        // Each tag moves on to the next one, its payload made anew.
        std::vector<Node> args{cur};
        for (std::size_t i = 0; i < t.names.size(); ++i) {
            // The last tag wraps to the first: with tags A, B and C, C becomes A. A case for each
            // tag means no guard is needed.
            const std::size_t to = (i + 1) % t.names.size();
            const std::string p = exprs_.names().fresh("e");
            // An empty tuple carries nothing to read, so its parameter is written in the lambda
            // but not offered to the payload's expression.
            const bool unit = t.parts[i].shape == Shape::Tuple && t.parts[i].parts.empty();
            const Scope inner = unit ? s : s.with_bound(p, t.parts[i]);
            args.push_back(str(t.names[i]));
            args.push_back(lambda({p}, app("variant", {str(t.names[to]), exprs_.of(t.parts[to], inner, 1)})));
        }
        return app("matchVariant", std::move(args));
    }
    case Shape::Map: {
        const Type& key = t.parts[0];
        const Type& val = t.parts[1];
        // Drawn once and copied below, so that the test, the read and the write all name the same
        // key.
        Node k = exprs_.of(key, s, 1);
        // A total map has each key of its domain, so get and set need no test for the key.
        if (t.total) {
            switch (rng.weighted({4, 2, 1})) {
            case 0: {
                Node value = next(val, app("get", {cur, k}), s, depth - 1, guards);
                return app("set", {cur, std::move(k), std::move(value)});
            }
            case 1: {
                const std::string old = exprs_.names().fresh("e");
                // The condition may name the lambda's parameter, which no guard outside can see.
                // Null guards make it an ite within the lambda.
                Node value = next(val, name(old), s.with_bound(old, val), depth - 1, nullptr);
                return app("setBy", {cur, std::move(k), lambda({old}, std::move(value))});
            }
            default:
                return any();
            }
        }
        Node present = app("contains", {app("keys", {cur}), k});
        switch (rng.weighted({3, 2, 2, 1})) {
        case 0:
            return app("put", {cur, std::move(k), exprs_.of(val, s, d)});
        case 1: {
            const std::string e = exprs_.names().fresh("e");
            Node keys = app("exclude", {app("keys", {cur}), app("Set", {k})});
            return provided(std::move(present),
                            app("mapBy", {std::move(keys), lambda({e}, app("get", {cur, name(e)}))}));
        }
        case 2: {
            Node value = next(val, app("get", {cur, k}), s, depth - 1, guards);
            Node changed = app("set", {cur, k, std::move(value)});
            // set needs a key that is there; where unsafe() holds, the write goes out without that
            // guard.
            if (exprs_.unsafe()) return changed;
            return provided(std::move(present), std::move(changed));
        }
        default:
            return any();
        }
    }
    case Shape::Set: {
        Node e = exprs_.of(t.parts[0], s, 1);
        switch (rng.weighted({4, 3, 1, 1})) {
        case 0:
            if (rng.chance(40))
                return provided(app("not", {app("contains", {cur, e})}), app("union", {cur, app("Set", {e})}));
            return app("union", {cur, app("Set", {std::move(e)})});
        case 1:
            if (rng.chance(50)) return provided(app("contains", {cur, e}), app("exclude", {cur, app("Set", {e})}));
            return app("exclude", {cur, app("Set", {std::move(e)})});
        case 2: {
            const std::string x = exprs_.names().fresh("e");
            return app("filter", {cur, lambda({x}, exprs_.truth(s.with_bound(x, t.parts[0]), d))});
        }
        default:
            return any();
        }
    }
    case Shape::List: {
        const Type& element = t.parts[0];
        const Node length = app("length", {cur});
        if (t.fixed) {
            if (rng.chance(20)) return any();
            Node at = exprs_.of(int_type(t.bound), s, 1);
            Node value = next(element, app("nth", {cur, at}), s, depth - 1, guards);
            return app("replaceAt", {cur, std::move(at), std::move(value)});
        }
        switch (rng.weighted({4, 3, 1, 1, 1})) {
        case 0:
            return provided(app("ilt", {length, integer(t.bound)}), app("append", {cur, exprs_.of(element, s, d)}));
        case 1:
            if (exprs_.unsafe()) return app("tail", {cur});
            return provided(app("igt", {length, integer(0)}), app("tail", {cur}));
        case 2: {
            const std::string x = exprs_.names().fresh("e");
            return app("select", {cur, lambda({x}, exprs_.truth(s.with_bound(x, element), d))});
        }
        case 3: {
            Node at = exprs_.of(int_type(t.bound), s, 1);
            Node changed = app("replaceAt", {cur, at, exprs_.of(element, s, d)});
            if (exprs_.unsafe()) return changed;
            // The index is drawn below the bound, not the current length: with bound 3 and one
            // item held, 2 would miss, so the guard compares it with the length.
            return provided(app("ilt", {at, length}), std::move(changed));
        }
        default:
            return any();
        }
    }
    }
    return any();
}

Node Actions::plain(const Scope& s, const std::vector<std::size_t>& which, std::optional<std::size_t> writes) {
    Random& rng = exprs_.rng();
    std::vector<Node> conjuncts;
    std::vector<bool> written(which.size(), false);
    // An empty writes equals no index, so then only the draw counts. The draw comes first and is
    // made for the forced variable too.
    for (std::size_t i = 0; i < which.size(); ++i) written[i] = rng.chance(35) || which[i] == writes;
    if (!which.empty() && std::find(written.begin(), written.end(), true) == written.end())
        written[static_cast<std::size_t>(rng.below(static_cast<int>(which.size())))] = true;
    bool left_out = false;
    for (std::size_t i = 0; i < which.size(); ++i) {
        const Var& x = vars_[which[i]];
        if (!written[i]) {
            if (!left_out && style_.unassigned > 0 && rng.chance(style_.unassigned)) {
                left_out = true;
                continue;
            }
            conjuncts.push_back(keep(x));
            continue;
        }
        std::vector<Node> guards;
        Node value = rng.chance(85) ? next(x.type, name(x.name), s, 2, &guards) : exprs_.of(x.type, s, 2);
        // The guards become conjuncts of the action itself, so a false one disables the whole
        // action, not just this write.
        for (Node& g : guards) conjuncts.push_back(std::move(g));
        conjuncts.push_back(assign(x.name, std::move(value)));
    }
    if (rng.chance(15)) conjuncts.push_back(exprs_.truth(s, 2));
    // Guards and assignments in any order: a guard after a write puts the write back when false.
    for (std::size_t i = conjuncts.size(); i > 1; --i)
        std::swap(conjuncts[i - 1], conjuncts[static_cast<std::size_t>(rng.below(static_cast<int>(i)))]);
    return app("actionAll", std::move(conjuncts));
}

// queue is a position in which, not an index into vars_: for which = {0, 2, 5} and queue = 1 the
// queue is vars_[2], and {0, 5} is left for the inner action. The head is bound by a let around
// both the tail's write and the inner action, so the inner action can use the item taken.
Node Actions::consume(const Scope& s, int depth, const std::vector<std::size_t>& which, std::size_t queue,
                      std::optional<std::size_t> writes) {
    const Var& q = vars_[which[queue]];
    const std::string h = exprs_.names().fresh("l");
    std::vector<std::size_t> rest;
    for (std::size_t i = 0; i < which.size(); ++i)
        if (i != queue) rest.push_back(which[i]);
    std::vector<Node> inner{assign(q.name, app("tail", {name(q.name)}))};
    if (!rest.empty()) inner.push_back(alternative(s.with_bound(h, q.type.parts[0]), depth - 1, rest, writes));
    Node body = let(h, OpQualifier::Val, app("head", {name(q.name)}), app("actionAll", std::move(inner)));
    std::vector<Node> outer;
    // Stands before the body and is not shuffled, so head is reached with an item in the queue.
    if (!exprs_.unsafe()) outer.push_back(app("igt", {app("length", {name(q.name)}), integer(0)}));
    outer.push_back(std::move(body));
    return app("actionAll", std::move(outer));
}

Node Actions::alternative(const Scope& s, int depth, const std::vector<std::size_t>& which,
                          std::optional<std::size_t> writes) {
    Random& rng = exprs_.rng();
    if (depth <= 0 || which.empty()) return plain(s, which, writes);
    std::vector<std::size_t> queues;
    for (std::size_t i = 0; i < which.size(); ++i) {
        const Type& t = vars_[which[i]].type;
        if (t.shape == Shape::List && !t.fixed) queues.push_back(i);
    }
    // Callables assign the whole state, so a call fits only where no variable has been taken out,
    // as consume() does.
    const bool every = which.size() == vars_.size();
    const int d = depth - 1;
    // The weights stand in case order; a 0 turns off the case whose callables or queues are empty.
    switch (rng.weighted({5, 4, 2, 1, 1, 1, every && !callables_.empty() ? 2 : 0, queues.empty() ? 0 : 2})) {
    case 0:
        return plain(s, which, writes);
    case 1: {
        auto [set, element] = exprs_.choice_set(s, 1);
        const std::string b = exprs_.names().fresh("b");
        return nondet(b, std::move(set), alternative(s.with_bound(b, element), d, which, writes));
    }
    case 2: {
        std::vector<Node> alternatives;
        for (int n = rng.between(2, 3); n > 0; --n) alternatives.push_back(alternative(s, d, which, writes));
        return marked(app("actionAny", std::move(alternatives)));
    }
    case 3:
        return marked(
            app("ite", {exprs_.truth(s, 2), alternative(s, d, which, writes), alternative(s, d, which, writes)}));
    case 4:
        return marked(app("or", {alternative(s, d, which, writes), alternative(s, d, which, writes)}));
    case 5: {
        std::vector<Type> play = exprs_.types_in_play(s);
        play.push_back(int_type(0));
        const Type t = rng.pick(play);
        const std::string l = exprs_.names().fresh("l");
        Node value = exprs_.of(t, s, 2);
        return let(l, OpQualifier::Val, std::move(value), alternative(s.with_bound(l, t), d, which, writes));
    }
    case 6: {
        const Callable& c = rng.pick(callables_);
        std::vector<Node> args;
        for (const Type& p : c.params) args.push_back(exprs_.of(p, s, 1));
        return app(c.name, std::move(args));
    }
    default:
        // Gets depth rather than d because consume() lowers it itself.
        return consume(s, depth, which, rng.pick(queues), writes);
    }
}

// The caller's scope must not hold the state variables, which have no value before init.
Node Actions::init(const Scope& s) {
    Random& rng = exprs_.rng();
    auto every = [&](const Scope& in) {
        std::vector<Node> assigns;
        for (const Var& x : vars_) assigns.push_back(assign(x.name, exprs_.of(x.type, in, 1)));
        return app("actionAll", std::move(assigns));
    };
    switch (rng.weighted({4, 2, 1})) {
    case 0:
        return every(s);
    case 1: {
        const Type t = int_type(rng.between(2, 3));
        const std::string b = exprs_.names().fresh("b");
        return nondet(b, exprs_.domain(t), every(s.with_bound(b, t)));
    }
    default:
        return marked(app("actionAny", {every(s), every(s)}));
    }
}

} // namespace tavix::testing::random_models
