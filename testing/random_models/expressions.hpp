#pragma once
// Well-typed expressions of a given type over what a scope holds, as users write them: reads
// of variables and of their parts, literals, record and map updates, set operators with
// lambdas, folds, quantifiers, `ite`, `let`, `matchVariant` and calls. Every value written
// for a type stays in its bounds (integers below their bound, queues up to their capacity),
// which is what keeps a model's states finite; the forms that can fail (an absent key, the
// head of an empty queue, a zero divisor) are guarded except where the style says not to.
#include "testing/ir_builder/fn.hpp"
#include "testing/random_models/scope.hpp"
#include "testing/random_models/syntax.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavix::testing::random_models {

class Exprs {
public:
    Exprs(Random& rng, Names& names, Style& style) : rng_(rng), names_(names), style_(style) {}

    // A value of `t`, within its bounds.
    Node of(const Type& t, const Scope& s, int depth);
    Node truth(const Scope& s, int depth);
    // An integer of no bound, >= 0 unless `either_sign`.
    Node count(const Scope& s, int depth, bool either_sign = false);
    // A constant of `t`, made of literals alone.
    Node literal(const Type& t);
    // The set of every value of an enumerable type (types.hpp).
    Node domain(const Type& t);
    // A set to choose from (`oneOf`, a quantifier), with its elements' type; it may be empty.
    std::pair<Node, Type> choice_set(const Scope& s, int depth);
    // A read of a name in scope or of a part of it whose type fits `want`; `only` keeps the
    // reads of that name.
    std::optional<Node> read(const Type& want, const Scope& s, int depth, const std::string* only = nullptr);
    // The types of the names in scope and of their parts.
    std::vector<Type> types_in_play(const Scope& s) const;

    // True where the place being written goes unguarded.
    bool unsafe() {
        if (style_.unguarded <= 0 || !rng_.chance(style_.unsafe)) return false;
        --style_.unguarded;
        return true;
    }
    Random& rng() { return rng_; }
    Names& names() { return names_; }

private:
    struct Option {
        int weight;
        Fn<Node()> make;
    };
    Node pick(std::vector<Option> options);

    Node bounded_int(const Type& t, const Scope& s, int depth);
    Node text(const Type& t, const Scope& s, int depth);
    Node record(const Type& t, const Scope& s, int depth);
    Node tuple(const Type& t, const Scope& s, int depth);
    Node variant(const Type& t, const Scope& s, int depth);
    Node map(const Type& t, const Scope& s, int depth);
    Node set(const Type& t, const Scope& s, int depth);
    Node list(const Type& t, const Scope& s, int depth);
    // `matchVariant` over some variant in play, each case giving a value of `want`; nullopt
    // when no variant is in play.
    std::optional<Node> match(const Type& want, const Scope& s, int depth);
    // let l = (a value of some type in play) in (a value of `want`).
    Node with_let(const Type& want, const Scope& s, int depth);
    // An integer read of an element bound as `e` (a field, an item, itself), else a count.
    Node int_of(const std::string& e, const Scope& s, int depth);
    std::optional<Type> some_in_play(const Scope& s, Shape shape);

    Random& rng_;
    Names& names_;
    Style& style_;
};

} // namespace tavix::testing::random_models
