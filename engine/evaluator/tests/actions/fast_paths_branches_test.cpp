// Conditionals whose branches are held where they are, against the general `ite`.
#include "fast_paths_support.hpp"

namespace tavix::engine::evaluator::actions_test::fast_paths {
namespace {

namespace branches {

TavixEx ite(B& b, TavixEx cond, TavixEx then_value, TavixEx else_value) {
    return b.app("ite", {std::move(cond), std::move(then_value), std::move(else_value)});
}
TavixEx m_at(B& b, TavixEx k) {
    return b.app("get", {b.name("m"), std::move(k)});
}
TavixEx l_at(B& b, std::int64_t i) {
    return b.app("nth", {b.name("l"), b.integer(i)});
}

} // namespace branches

// An `ite` with a branch held where it is (an element read of a held container at a held key, a
// variable, a let's cell, a fold's parameters) answers the branch taken from its peek: the
// value, an error's text and `#trace` ids (a read past a list's end or of a missing key, a
// condition that fails), the branch recorded, and the sites that keep their own closures, the
// same as the general `ite`'s. x = 0, m = {0: 10, 1: 11, 2: 10, 3: 13, 4: 10}, l = [3, 1, "a"].
const Covers kHeldBranchesGiveWhatTheGeneralIteGives{"HeldBranchesGiveWhatTheGeneralIteGives", {Path::fused}};
TEST(FastPathsEquivalence, HeldBranchesGiveWhatTheGeneralIteGives) {
    using namespace branches;
    const std::vector<Case> cases = {
        {"an element taken",
         [](B& b, Spec&) { return ite(b, x_is(b, 0), m_at(b, b.integer(1)), b.name("x")); },
         {},
         "value 11"},
        {"a variable taken",
         [](B& b, Spec&) { return ite(b, x_is(b, 1), m_at(b, b.integer(1)), b.name("x")); },
         {},
         "value 0"},
        {"a text element", [](B& b, Spec&) { return ite(b, x_is(b, 0), l_at(b, 2), l_at(b, 0)); }, {}, "value \"a\""},
        {"an element past the list's end",
         [](B& b, Spec& s) { return ite(b, x_is(b, 0), s.mark("past", l_at(b, 5)), b.name("y")); },
         {},
         ""},
        {"a key the map lacks",
         [](B& b, Spec& s) { return ite(b, x_is(b, 1), b.integer(1), s.mark("missing", m_at(b, b.integer(7)))); },
         {},
         ""},
        {"a condition that fails",
         [](B& b, Spec& s) {
             TavixEx div = s.mark("div", b.app("idiv", {b.integer(1), b.name("x")}));
             return ite(b, b.app("eq", {std::move(div), b.integer(0)}), m_at(b, b.integer(1)), b.name("x"));
         },
         {},
         ""},
        {"a let's cell",
         [](B& b, Spec&) {
             return b.let(
                 "v", OpQualifier::Val, [](B& b) { return m_at(b, b.integer(3)); },
                 [](B& b) {
                     return ite(b, b.app("ilt", {b.name("x"), b.integer(1)}), b.name("v"), b.integer(2));
                 });
         },
         {},
         "value 13"},
        {"the greatest element, as a fold's body",
         [](B& b, Spec&) {
             return b.app("fold",
                          {b.app("to", {b.integer(0), b.integer(4)}), b.integer(0), b.lambda({"acc", "k"}, [](B& b) {
                               return ite(b, b.app("igt", {m_at(b, b.name("k")), b.name("acc")}), m_at(b, b.name("k")),
                                          b.name("acc"));
                           })});
         },
         {},
         "value 13"},
        {"compared, as a guard",
         [](B& b, Spec&) {
             TavixEx taken = ite(b, x_is(b, 0), m_at(b, b.integer(1)), b.name("x"));
             return b.app("and", {b.app("eq", {std::move(taken), b.integer(11)}), b.boolean(true)});
         },
         {},
         "value true"},
        {"a branch that is a site",
         [](B& b, Spec& s) { return ite(b, x_is(b, 0), s.mark("read", m_at(b, b.integer(1))), b.name("x")); },
         sited_at("read"), "value 11"},
        {"a forced condition",
         [](B& b, Spec& s) { return ite(b, s.mark("cond", x_is(b, 0)), m_at(b, b.integer(1)), b.name("x")); },
         mutated_at("cond", kMutationForceFalse), "value 0"},
    };
    expect_same_on_both_paths(cases, kHeldBranchesGiveWhatTheGeneralIteGives);
}

} // namespace
} // namespace tavix::engine::evaluator::actions_test::fast_paths
