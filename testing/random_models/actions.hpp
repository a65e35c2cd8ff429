#pragma once
// The actions of a generated model: guarded updates of the state variables joined by
// `actionAll`, with `oneOf` bindings over ranges, sets and map keys, `actionAny` and `or` of
// alternatives, `ite` of actions, `let`s, a queue's head taken and its tail kept, and calls of
// action operators. Every alternative assigns each variable it is given once (a write or
// `x' = x`), except now and then one the style leaves unassigned; every write stays within the
// variable's bounds, so that the model's states are finite.
#include "testing/random_models/expressions.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tavix::testing::random_models {

struct Var {
    std::string name;
    Type type;
};

class Actions {
public:
    Actions(Exprs& exprs, std::vector<Var> vars, const Style& style)
        : exprs_(exprs), vars_(std::move(vars)), style_(style) {}

    const std::vector<Var>& vars() const { return vars_; }
    // An action assigning exactly the variables `which` (indices into vars()), `depth` levels of
    // bindings, choices and branches at most; where `writes` is one of them, each of its plain
    // actions writes that variable anew (rather than keeping it).
    Node alternative(const Scope& s, int depth, const std::vector<std::size_t>& which,
                     std::optional<std::size_t> writes = std::nullopt);
    // Every variable's first value, from literals and the bindings of init alone.
    Node init(const Scope& s);
    // An action operator the alternatives may call (it assigns every variable).
    void add_callable(std::string name, std::vector<Type> params) {
        callables_.push_back(Callable{std::move(name), std::move(params)});
    }

private:
    struct Callable {
        std::string name;
        std::vector<Type> params;
    };
    // The next value of `cur` (of type `t`): a counter counted on or back, a text's state
    // moved, a field, key or item changed in place, an element added or taken, a queue pushed
    // or popped. The conditions it needs become `guards` where given, else an `ite` keeping
    // the value.
    Node next(const Type& t, const Node& cur, const Scope& s, int depth, std::vector<Node>* guards);
    Node plain(const Scope& s, const std::vector<std::size_t>& which, std::optional<std::size_t> writes);
    Node consume(const Scope& s, int depth, const std::vector<std::size_t>& which, std::size_t queue,
                 std::optional<std::size_t> writes);

    Exprs& exprs_;
    std::vector<Var> vars_;
    const Style& style_;
    std::vector<Callable> callables_;
};

} // namespace tavix::testing::random_models
