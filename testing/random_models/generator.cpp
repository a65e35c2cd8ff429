/*
 * Builds one model from a seed in a single pass over one stream of draws: variable types under a
 * state budget, then operators, named actions, init, step and properties. Two scopes grow along
 * the way, `state` with what is declared so far and `pure` with only what can be used without the
 * state, and bodies are written against them, so an operator is in scope only once it is finished.
 * The order of the calls is part of what a seed means: a draw added, dropped or moved changes the
 * models of existing seeds.
 */
#include "testing/random_models/generator.hpp"

#include "testing/random_models/actions.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tavix::testing::random_models {

namespace {

// A property that holds in most states (an implication from two conditions, a disjunction of
// three, a conjunction denied), and now and then one that fails sooner.
Node property(Exprs& exprs, const Scope& s) {
    Random& rng = exprs.rng();
    // Marks a node that the shrinker may cut: its operands are conditions like the node itself, so
    // a cut keeps the type.
    auto cut = [](Node n) {
        n.value = true;
        return n;
    };
    // The weights sum to 10: a draw of 0 to 3 gives the implication, 4 to 6 the disjunction, 7 or
    // 8 the denied conjunction and 9 a bare condition. With conditions true half the time and
    // independent, the first two fail in 1 state of 8 and the third in 1 of 4.
    switch (rng.weighted({4, 3, 2, 1})) {
    case 0:
        // A braced list evaluates its elements from left to right, so the draws come in a fixed
        // order. As plain function arguments their order would be up to the compiler, and a seed
        // could name different models.
        return cut(app("implies", {cut(app("and", {exprs.truth(s, 2), exprs.truth(s, 2)})), exprs.truth(s, 2)}));
    case 1:
        return cut(app("or", {exprs.truth(s, 2), exprs.truth(s, 2), exprs.truth(s, 2)}));
    case 2:
        return cut(app("not", {cut(app("and", {exprs.truth(s, 2), exprs.truth(s, 2)}))}));
    default:
        return exprs.truth(s, 3);
    }
}

// A type that occurs several times in play is drawn more often. The three types added below also
// keep the list from being empty, which `pick` needs since it takes a remainder by the size.
Type some_type(Exprs& exprs, const Scope& s) {
    Random& rng = exprs.rng();
    std::vector<Type> play = exprs.types_in_play(s);
    play.push_back(int_type(0));
    play.push_back(bool_type());
    play.push_back(int_type(rng.between(2, 4)));
    return rng.pick(play);
}

} // namespace

Generated generate(std::uint64_t seed, const Options& options) {
    Random rng(seed);
    Names names;
    Style style;
    style.unsafe = rng.chance(40) ? rng.between(5, 15) : 0;
    style.unguarded = style.unsafe > 0 ? rng.between(1, 2) : 0;
    style.unassigned = rng.chance(12) ? rng.between(4, 12) : 0;
    // Overridden only after the draw above, so that turning the option off does not shift the
    // draws that come next.
    if (!options.unassigned) style.unassigned = 0;
    style.intervals = options.intervals;
    // Exprs keeps references to these three, so they must outlive it. It also lowers
    // `style.unguarded` as it leaves places unguarded, which makes that count a budget for the
    // whole model.
    Exprs exprs(rng, names, style);

    Generated out;
    out.unsafe = style.unsafe;
    out.unassigned = style.unassigned;
    Model& m = out.model;
    m.seed = seed;

    // The variables, each within what the budget leaves.
    const int count = rng.between(3, 5);
    double left = options.states;
    std::vector<Var> vars;
    for (int i = 0; i < count; ++i) {
        // An even split of what is left, widened 2.5 times for all but the last variable, which
        // may take the whole rest. With 100000 left and 3 variables the first may have about 46.4
        // * 2.5 = 116 values; if it takes 100, the second gets sqrt(1000) * 2.5 = 79. `min` holds
        // the widened share to the budget: with 4 left for two variables, 5 becomes 4.
        const double share = std::max(2.0, std::pow(left, 1.0 / (count - i)) * (i + 1 == count ? 1.0 : 2.5));
        Type t = random_type(rng, std::min(share, left));
        left = std::max(1.0, left / domain_size(t));
        vars.push_back(Var{"v" + std::to_string(i), t});
        m.vars.push_back(vars.back().name);
        out.var_types.push_back(describe(t));
    }
    Scope state;
    for (const Var& v : vars) {
        Entry e;
        e.name = v.name;
        e.type = v.type;
        e.reads_state = true;
        state.entries.push_back(std::move(e));
    }
    Scope pure; // what init and operators without the state may use

    // Operators: values of the state, operators with parameters over it, pure ones.
    for (int n = rng.between(0, 3); n > 0; --n) {
        Def d;
        d.name = names.fresh("d");
        Entry e;
        e.name = d.name;
        switch (rng.below(3)) {
        case 0: {
            d.qualifier = OpQualifier::Val;
            e.type = some_type(exprs, state);
            e.reads_state = true;
            // The operator's own entry joins the scope only after its body is written, so a body
            // refers to earlier operators and not to itself.
            d.body = exprs.of(e.type, state, 2);
            m.defs.push_back(std::move(d));
            state.entries.push_back(std::move(e));
            break;
        }
        default: {
            const bool reads = rng.chance(60);
            d.qualifier = reads ? OpQualifier::Def : OpQualifier::PureDef;
            Scope body = reads ? state : pure;
            for (int p = rng.between(1, 2); p > 0; --p) {
                const std::string param = names.fresh("p");
                // Types come from `state` even for a pure operator: a type alone reads nothing,
                // and only the body is held to `pure`.
                const Type t = some_type(exprs, state);
                d.params.push_back(param);
                e.params.push_back(t);
                body = body.with_bound(param, t);
            }
            e.type = some_type(exprs, state);
            e.callable = true;
            e.reads_state = reads;
            d.body = exprs.of(e.type, body, 2);
            m.defs.push_back(std::move(d));
            // Copied here before the entry is moved into `state`; the other way round, `pure`
            // would receive an emptied entry.
            if (!reads) pure.entries.push_back(e);
            state.entries.push_back(std::move(e));
            break;
        }
        }
    }

    Actions actions(exprs, vars, style);
    std::vector<std::size_t> every;
    for (std::size_t i = 0; i < vars.size(); ++i) every.push_back(i);
    for (int n = rng.chance(40) ? rng.between(1, 2) : 0; n > 0; --n) {
        Def d;
        d.name = names.fresh("a");
        d.qualifier = OpQualifier::Action;
        std::vector<Type> params;
        Scope body = state;
        for (int p = rng.between(1, 2); p > 0; --p) {
            const std::string param = names.fresh("p");
            const Type t = rng.chance(60) ? int_type(rng.between(2, 4)) : some_type(exprs, state);
            d.params.push_back(param);
            params.push_back(t);
            body = body.with_bound(param, t);
        }
        d.body = actions.alternative(body, rng.between(1, 2), every);
        // Registered after its body is written, so an action cannot call itself; the name is read
        // before `d` is moved away.
        actions.add_callable(d.name, std::move(params));
        m.defs.push_back(std::move(d));
    }

    // Built after the operators, when `pure` holds all the pure ones; state variables are not in
    // it, as they have no value yet.
    m.init = actions.init(pure);
    // Each variable gets an alternative of its own that writes it (a collection that grows and
    // shrinks two, so that it does both as often as not), then a few more.
    std::vector<Node> alternatives;
    for (std::size_t i = 0; i < vars.size(); ++i) {
        const Type& t = vars[i].type;
        // Fixed lists and total maps keep their size, so one alternative serves them. Three
        // variables of which one is a set give 1 + 1 + 2 = 4 alternatives before the extra ones.
        const bool grows =
            t.shape == Shape::Set || (t.shape == Shape::List && !t.fixed) || (t.shape == Shape::Map && !t.total);
        for (int n = grows ? 2 : 1; n > 0; --n)
            alternatives.push_back(actions.alternative(state, rng.between(1, 3), every, i));
    }
    for (int n = rng.between(0, 2); n > 0; --n)
        alternatives.push_back(actions.alternative(state, rng.between(1, 3), every));
    // A Fisher-Yates shuffle, so that alternatives do not stand in the order of the variables. Of
    // 3, the last swaps with one of 0 to 2, then the middle with 0 or 1. It is written out because
    // the way std::shuffle uses its generator differs between standard libraries.
    for (std::size_t i = alternatives.size(); i > 1; --i)
        std::swap(alternatives[i - 1], alternatives[static_cast<std::size_t>(rng.below(static_cast<int>(i)))]);
    m.step = app("actionAny", std::move(alternatives));
    m.step.action = true;

    // Properties: named or written in place.
    auto add = [&](std::vector<Node>& into, const char* prefix) {
        Node p = property(exprs, state);
        // One property in four stays in place; the others become a `val` that the list refers to
        // by name.
        if (rng.chance(25)) {
            into.push_back(std::move(p));
            return;
        }
        Def d;
        d.name = names.fresh(prefix);
        d.qualifier = OpQualifier::Val;
        d.body = std::move(p);
        // The reference is made before `d` is moved into the definitions, which would take its
        // name along.
        into.push_back(name(d.name));
        m.defs.push_back(std::move(d));
    };
    for (int n = rng.between(0, 2); n > 0; --n) add(m.invariants, "inv");
    for (int n = rng.between(1, 3); n > 0; --n) {
        // Observations count states: any condition serves.
        Def d;
        d.name = names.fresh("obs");
        d.qualifier = OpQualifier::Val;
        d.body = exprs.truth(state, 2);
        m.observations.push_back(name(d.name));
        m.defs.push_back(std::move(d));
    }
    if (rng.chance(12)) {
        // Only a constraint that holds in most states leaves something to explore.
        Def d;
        d.name = names.fresh("keep");
        d.qualifier = OpQualifier::Val;
        d.body = app("or", {exprs.truth(state, 2), exprs.truth(state, 2), exprs.truth(state, 2)});
        m.state_constraints.push_back(name(d.name));
        m.defs.push_back(std::move(d));
    }
    return out;
}

} // namespace tavix::testing::random_models
