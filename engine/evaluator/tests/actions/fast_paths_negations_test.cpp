// Negations and held definitions, against the operators.
#include "fast_paths_support.hpp"

namespace tavix::engine::evaluator::actions_test::fast_paths {
namespace {

// `l`'s third element is a text the test made, so it is never the literal's word. Computed
// values against literals are answered without the operator too.
TEST(FastPathsEquivalence, NegationsGiveWhatTheOperatorGives) {
    auto nt = [](B& b, ir::TavixEx e) { return b.app("not", {std::move(e)}); };
    const std::vector<Case> cases = {
        {"a comparison", [=](B& b, Spec&) { return nt(b, x_is(b, 0)); }, {}, "value false"},
        {"a negation", [=](B& b, Spec&) { return nt(b, nt(b, x_is(b, 1))); }, {}, "value false"},
        {"in a conjunction",
         [=](B& b, Spec&) {
             return b.app("and", {nt(b, x_is(b, 1)), nt(b, x_is(b, 0))});
         },
         {},
         "value false"},
        {"a quantifier's body",
         [=](B& b, Spec&) {
             return b.app("forall", {b.app("to", {b.integer(0), b.integer(3)}), b.lambda({"k"}, [nt](B& b) {
                                         return nt(b, b.app("eq", {b.name("k"), b.integer(2)}));
                                     })});
         },
         {},
         "value false"},
        {"an operand that fails",
         [=](B& b, Spec& s) {
             return nt(b, b.app("eq", {s.mark("div", b.app("idiv", {b.integer(1), b.name("x")})), b.integer(3)}));
         },
         {},
         ""},
        {"an assignment", [=](B& b, Spec&) { return nt(b, set_y(b, 4)); }, {}, "value false"},
        {"a forced operand", [=](B& b, Spec& s) { return nt(b, s.mark("eq", x_is(b, 1))); },
         mutated_at("eq", kMutationForceTrue), ""},
        {"a negation that is a mutation site", [=](B& b, Spec& s) { return s.mark("not", nt(b, x_is(b, 0))); },
         mutated_at("not", kMutationForceTrue), ""},
    };
    expect_same_on_both_paths(cases);
    // A value that is not a Boolean is the operator's to refuse, on both paths.
    const auto refused = [](const Spec& spec, FastPaths paths) -> std::string {
        try {
            return run(spec, {}, paths);
        } catch (const runtime::Panic& p) {
            return std::string("panic ") + p.what();
        }
    };
    for (const auto& operand : std::vector<B::Body>{[](B& b) { return b.name("x"); },
                                                    [](B& b) {
                                                        return b.app("Rec", {b.str("s"), b.name("x")});
                                                    }}) {
        Spec spec([&](B& b, Spec&) { return nt(b, operand(b)); });
        EXPECT_EQ(refused(spec, kFast), "panic Expected boolean");
        EXPECT_EQ(refused(spec, kGeneral), "panic Expected boolean");
    }
}

// The negations' cases: their pieces, and the cases written out.
namespace negations {

// Each case is also asked for its Boolean inside a conjunction, the way guards are.
ir::TavixEx guard(B& b, ir::TavixEx e) {
    return b.app("and", {std::move(e), b.boolean(true)});
}
ir::TavixEx nth(B& b, ir::TavixEx list, std::int64_t i) {
    return b.app("nth", {std::move(list), b.integer(i)});
}
ir::TavixEx head(B& b, Spec& s, ir::TavixEx list) {
    return s.mark("head", b.app("head", {std::move(list)}));
}

// (x + 7) % 5 == 2 and x - total < -4
ir::TavixEx remainder_and_difference(B& b, Spec&) {
    return b.app(
        "and", {b.app("eq", {b.app("imod", {b.app("iadd", {b.name("x"), b.integer(7)}), b.integer(5)}), b.integer(2)}),
                b.app("ilt", {b.app("isub", {b.name("x"), b.name("total")}), b.integer(-4)})});
}

// not(x == 0)
ir::TavixEx not_of_comparison(B& b, Spec& s) {
    return s.mark("not", b.app("not", {b.app("eq", {b.name("x"), b.integer(0)})}));
}

// not(not(x == 1))
ir::TavixEx not_of_not(B& b, Spec&) {
    return b.app("not", {b.app("not", {b.app("eq", {b.name("x"), b.integer(1)})})});
}

// not(m[7])
ir::TavixEx not_of_error(B& b, Spec& s) {
    return b.app("not", {s.mark("get", b.app("get", {b.name("m"), b.integer(7)}))});
}

// not(x == 0), a soft guard
ir::TavixEx not_under_soft_guard(B& b, Spec& s) {
    return s.mark("soft", b.app("not", {b.app("eq", {b.name("x"), b.integer(0)})}));
}

// total == 5 and total < 6 and 9 > total
ir::TavixEx memoised_definition(B& b, Spec&) {
    return b.app("and", {b.app("eq", {b.name("total"), b.integer(5)}), b.app("ilt", {b.name("total"), b.integer(6)}),
                         b.app("igt", {b.integer(9), b.name("total")})});
}

// x == 3 or missing == 1
ir::TavixEx failing_definition(B& b, Spec&) {
    return b.app("or", {b.app("eq", {b.name("x"), b.integer(3)}), b.app("eq", {b.name("missing"), b.integer(1)})});
}

// ids[1] == 8 and x < ids[2]
ir::TavixEx element_of_constants(B& b, Spec&) {
    return b.app("and", {b.app("eq", {nth(b, b.name("ids"), 1), b.integer(8)}),
                         b.app("ilt", {b.name("x"), nth(b, b.name("ids"), 2)})});
}

// ids[5] == 8
ir::TavixEx index_past_constants(B& b, Spec& s) {
    return b.app("eq", {s.mark("past", nth(b, b.name("ids"), 5)), b.integer(8)});
}

// head(l) > x
ir::TavixEx head_of_held_list(B& b, Spec& s) {
    return b.app("igt", {head(b, s, b.name("l")), b.name("x")});
}

// nested[1] == nested[1] and head(nested[1]) == 4
ir::TavixEx head_inside_constants(B& b, Spec& s) {
    return b.app("and", {b.app("eq", {nth(b, b.name("nested"), 1), nth(b, b.name("nested"), 1)}),
                         b.app("eq", {head(b, s, nth(b, b.name("nested"), 1)), b.integer(4)})});
}

// head(nested[0]) == 4
ir::TavixEx head_of_empty_list(B& b, Spec& s) {
    return b.app("eq", {head(b, s, nth(b, b.name("nested"), 0)), b.integer(4)});
}

// head(z) == 4
ir::TavixEx head_of_unset(B& b, Spec& s) {
    return b.app("eq", {head(b, s, s.mark("z", b.name("z"))), b.integer(4)});
}

// m[x + 1] == 11
ir::TavixEx sum_as_key(B& b, Spec&) {
    return b.app("eq", {b.app("get", {b.name("m"), b.app("iadd", {b.name("x"), b.integer(1)})}), b.integer(11)});
}

// x % 0 == 0
ir::TavixEx remainder_by_zero(B& b, Spec& s) {
    return b.app("eq", {s.mark("mod", b.app("imod", {b.name("x"), b.integer(0)})), b.integer(0)});
}

// kInlineMax + (x + 1) > 0
ir::TavixEx sum_past_inline(B& b, Spec&) {
    return b.app("igt", {b.app("iadd", {b.integer(Value::kInlineMax), b.app("iadd", {b.name("x"), b.integer(1)})}),
                         b.integer(0)});
}

// z + 1 == 1
ir::TavixEx sum_of_unset(B& b, Spec& s) {
    return b.app("eq", {b.app("iadd", {s.mark("z", b.name("z")), b.integer(1)}), b.integer(1)});
}

// head(l) == 3
ir::TavixEx head_under_mutation(B& b, Spec& s) {
    return b.app("eq", {head(b, s, b.name("l")), b.integer(3)});
}

} // namespace negations

TEST(FastPathsEquivalence, NegationsAndHeldDefinitionsGiveWhatTheOperatorsGive) {
    using namespace negations;
    std::vector<Case> cases = {
        {"not of a comparison", not_of_comparison, {}, "value false"},
        {"not of not", not_of_not, {}, "value false"},
        {"not of an error", not_of_error, {}, ""},
        {"not of an unset variable",
         [](B& b, Spec& s) { return b.app("not", {s.mark("z", b.name("z"))}); },
         {},
         "TVX502: Variable z not set #trace [{z}]"},
        {"not under a soft guard", not_under_soft_guard, soft_at("soft"), ""},
        {"a memoised definition read twice", memoised_definition, {}, "value true"},
        {"a definition that fails", failing_definition, {}, ""},
        {"an element of a collection of constants", element_of_constants, {}, "value true"},
        {"an index past the constants' end", index_past_constants, {}, ""},
        {"the head of a held list", head_of_held_list, {}, "value true"},
        {"the head of a list inside constants", head_inside_constants, {}, "value true"},
        {"the head of an empty list", head_of_empty_list, {}, ""},
        {"the head of an unset variable", head_of_unset, {}, "TVX502: Variable z not set #trace [{z}]"},
        {"a sum of held operands as a key", sum_as_key, {}, "value true"},
        {"a remainder and a difference of held operands", remainder_and_difference, {}, "value true"},
        {"a remainder by zero", remainder_by_zero, {}, ""},
        {"a sum past the inline integers", sum_past_inline, {}, "value true"},
        {"a sum of an unset variable", sum_of_unset, {}, "TVX502: Variable z not set #trace [{z}]"},
        {"the head of a list under a mutation", head_under_mutation, mutated_at("head", kMutationDropWrite), ""},
    };
    const std::size_t plain = cases.size();
    std::vector<std::string> names(plain);
    for (std::size_t i = 0; i < plain; ++i) {
        Case asked = cases[i];
        names[i] = std::string(cases[i].name) + ", as a guard";
        asked.name = names[i].c_str();
        asked.expr = [inner = cases[i].expr](B& b, Spec& s) { return guard(b, inner(b, s)); };
        asked.result = "";
        cases.push_back(std::move(asked));
    }
    expect_same_on_both_paths(cases);
}

} // namespace
} // namespace tavix::engine::evaluator::actions_test::fast_paths
