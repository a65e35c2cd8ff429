// Comparisons of sums of held terms and `ite`s whose branches are held, against each addition
// and the general form.
#include "fast_paths_support.hpp"

namespace tavix::engine::evaluator::actions_test::fast_paths {
namespace {

// `iadd(iadd(...(t0, t1)...), tn)`, the terms given.
ir::TavixEx sum_of_terms(B& b, std::vector<ir::TavixEx> terms) {
    ir::TavixEx sum = std::move(terms[0]);
    for (std::size_t i = 1; i < terms.size(); ++i) sum = b.app("iadd", {std::move(sum), std::move(terms[i])});
    return sum;
}

// `ite(cmp(read, v), then, 0)`.
ir::TavixEx count_if_eq(B& b, ir::TavixEx read, std::int64_t v, std::int64_t then) {
    return b.app("ite", {b.app("eq", {std::move(read), b.integer(v)}), b.integer(then), b.integer(0)});
}

// The sums' cases written out.
namespace sums {

// x + m[3] + (y - 2) <= 11
ir::TavixEx three_terms(B& b, Spec&) {
    return b.app("ilte", {sum_of_terms(b, {b.name("x"), b.app("get", {b.name("m"), b.integer(3)}),
                                           b.app("isub", {b.name("y"), b.integer(2)})}),
                          b.integer(11)});
}

} // namespace sums

TEST(FastPathsEquivalence, SumsOfTermsGiveWhatEachAdditionGives) {
    using namespace sums;
    const std::vector<Case> cases = {
        {"a count of branches on held reads",
         [](B& b, Spec&) {
             return sum_of_terms(b, {b.integer(0), count_if_eq(b, b.app("get", {b.name("m"), b.integer(0)}), 10, 1),
                                     count_if_eq(b, b.app("get", {b.name("m"), b.integer(1)}), 10, 1),
                                     count_if_eq(b, b.app("nth", {b.name("l"), b.integer(1)}), 1, 5)});
         },
         {},
         "value 6"},
        {"three terms, variables and a computed one", three_terms, {}, "value true"},
        {"a term that fails names its own read",
         [](B& b, Spec& s) {
             return sum_of_terms(b,
                                 {b.name("x"), s.mark("bad", b.app("get", {b.name("m"), b.integer(9)})), b.integer(1)});
         },
         {},
         "TVX507: Called 'get' with a non-existing key. Key is 9. Map has keys: 0, 2, 3, 4, 1 #trace [{bad}]"},
        {"the first term failing",
         [](B& b, Spec& s) {
             return sum_of_terms(b, {s.mark("first", b.name("z")), b.integer(1), b.integer(2)});
         },
         {},
         "TVX502: Variable z not set #trace [{first}]"},
        {"sums beyond the inline words, and back",
         [](B& b, Spec&) {
             return sum_of_terms(b, {b.integer(4611686018427387000), b.integer(4611686018427387000),
                                     b.integer(-4611686018427387000), b.integer(-4611686018427387000), b.integer(3)});
         },
         {},
         "value 3"},
        {"a sum that overflows",
         [](B& b, Spec&) {
             return sum_of_terms(b, {b.integer(9223372036854775807), b.integer(0), b.integer(1), b.integer(2)});
         },
         {},
         ""},
        {"a count of branches on variables, each branch recorded",
         [](B& b, Spec&) {
             return sum_of_terms(b, {count_if_eq(b, b.name("x"), 0, 1), count_if_eq(b, b.name("y"), 0, 2),
                                     count_if_eq(b, b.name("x"), 1, 4), count_if_eq(b, b.name("y"), 0, 8)});
         },
         {},
         "value 11"},
        {"a branch's count added to a sum beyond the inline words",
         [](B& b, Spec&) {
             return sum_of_terms(b, {b.integer(4611686018427387000), b.integer(4611686018427387000),
                                     count_if_eq(b, b.name("x"), 0, 3)});
         },
         {},
         "value 9223372036854774003"},
        {"a chain longer than the fused ones",
         [](B& b, Spec&) {
             std::vector<ir::TavixEx> terms{b.name("x")};
             for (int i = 0; i < 40; ++i) terms.push_back(count_if_eq(b, b.name("y"), 0, 1));
             return sum_of_terms(b, std::move(terms));
         },
         {},
         "value 40"},
        {"a sum inside a step",
         [](B& b, Spec&) {
             return b.app("assign", {b.name("x"), sum_of_terms(b, {b.name("x"), b.integer(1), b.name("y")})});
         },
         {},
         "value true"},
    };
    expect_same_on_both_paths(cases);
}

// `ite` of a condition that answers from what is held, its branches read where they are held:
// the branch taken is recorded and its value given; where a peek finds nothing (an unset
// variable, an absent key) the general form answers, errors and their ids included.
TEST(FastPathsEquivalence, BranchesHeldWhereTheyAreGiveWhatTheGeneralFormGives) {
    auto get = [](B& b, Spec& s, const char* label, ir::TavixEx key) {
        return s.mark(label, b.app("get", {b.name("m"), std::move(key)}));
    };
    auto ite = [](B& b, ir::TavixEx c, ir::TavixEx t, ir::TavixEx e) {
        return b.app("ite", {std::move(c), std::move(t), std::move(e)});
    };
    const std::vector<Case> cases = {
        {"an element read taken",
         [=](B& b, Spec& s) {
             return ite(b, b.app("eq", {get(b, s, "c", b.integer(1)), b.integer(11)}), get(b, s, "t", b.integer(3)),
                        b.name("x"));
         },
         {},
         "value 13"},
        {"a variable taken on a false condition",
         [=](B& b, Spec& s) {
             return ite(b, b.app("igt", {b.name("x"), b.integer(1)}), get(b, s, "t", b.integer(3)), b.name("x"));
         },
         {},
         "value 0"},
        {"literal branches",
         [=](B& b, Spec&) {
             return ite(b, b.app("eq", {b.name("x"), b.integer(0)}), b.str("yes"), b.str("no"));
         },
         {},
         ""},
        {"a branch of an unset variable",
         [=](B& b, Spec& s) {
             return ite(b, b.app("eq", {get(b, s, "c", b.integer(1)), b.integer(11)}), s.mark("z", b.name("z")),
                        b.integer(1));
         },
         {},
         "TVX502: Variable z not set #trace [{z}]"},
        {"a branch reading an absent key",
         [=](B& b, Spec& s) {
             return ite(b, b.app("eq", {get(b, s, "c", b.integer(1)), b.integer(11)}), get(b, s, "t", b.integer(7)),
                        b.integer(1));
         },
         {},
         ""},
        {"a condition reading an absent key",
         [=](B& b, Spec& s) {
             return ite(b, b.app("eq", {get(b, s, "c", b.integer(7)), b.integer(1)}), b.integer(1), b.integer(2));
         },
         {},
         ""},
        {"a condition held in a variable that is not set",
         [=](B& b, Spec& s) { return ite(b, s.mark("z", b.name("z")), b.integer(2), b.integer(1)); },
         {},
         "TVX502: Variable z not set #trace [{z}]"},
        {"texts compared by their bytes",
         [=](B& b, Spec&) {
             return ite(b, b.app("eq", {b.app("nth", {b.name("l"), b.integer(2)}), b.str("a")}),
                        b.app("nth", {b.name("l"), b.integer(0)}), b.str("b"));
         },
         {},
         "value 3"},
        {"a guard of a conjunction that writes",
         [=](B& b, Spec&) {
             return b.app("actionAll", {ite(b, b.app("eq", {b.name("x"), b.integer(0)}), b.boolean(true), b.name("z")),
                                        set_y(b, 1)});
         },
         {},
         "value true"},
        {"a branch under a soft guard",
         [=](B& b, Spec& s) {
             return ite(b, b.app("eq", {b.name("x"), b.integer(0)}), get(b, s, "t", b.integer(3)), b.integer(1));
         },
         soft_at("t"), ""},
    };
    expect_same_on_both_paths(cases);
}

} // namespace
} // namespace tavix::engine::evaluator::actions_test::fast_paths
