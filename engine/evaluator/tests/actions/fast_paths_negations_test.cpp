// Negations and held definitions, against the operators.
#include "fast_paths_support.hpp"
#include "flat_rows_support.hpp"

namespace tavix::engine::evaluator::actions_test::fast_paths {
namespace {

// `l`'s third element is a text the test made, so it is never the literal's word. Computed
// values against literals are answered without the operator too.
const Covers kNegationsGiveWhatTheOperatorGives{"NegationsGiveWhatTheOperatorGives", {Path::boolean_answers}};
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
    expect_same_on_both_paths(cases, kNegationsGiveWhatTheOperatorGives);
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

const Covers kNegationsAndHeldDefinitionsGiveWhatTheOperatorsGive{
    "NegationsAndHeldDefinitionsGiveWhatTheOperatorsGive",
    {Path::held_negations, Path::held_definitions, Path::held_guards}};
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
    expect_same_on_both_paths(cases, kNegationsAndHeldDefinitionsGiveWhatTheOperatorsGive);
}

namespace row_negations {

using namespace flat_rows;

// The bodies of the held lets' cases, under `let r = (q + 1) % 3`.
namespace held_lets {

using Body = B::Body;

TavixEx nth(B& b, TavixEx k) {
    return b.app("nth", {b.name("l"), std::move(k)});
}
TavixEx q(B& b) {
    return b.name("q");
}
TavixEx r(B& b) {
    return b.name("r");
}
// l := replaceAt(replaceAt(l, k1, v1), k2, v2)
TavixEx chain(B& b, TavixEx k1, TavixEx v1, TavixEx k2, TavixEx v2) {
    return b.app("assign",
                 {b.name("l"), b.app("replaceAt", {b.app("replaceAt", {b.name("l"), std::move(k1), std::move(v1)}),
                                                   std::move(k2), std::move(v2)})});
}

TavixEx neighbour_negated(B& b) {
    return b.app("actionAll", {b.app("not", {nth(b, r(b))}), chain(b, q(b), b.boolean(true), r(b), b.boolean(false))});
}

TavixEx let_read_first_by_chain(B& b) {
    return b.app("actionAll", {b.app("not", {nth(b, q(b))}), chain(b, r(b), b.boolean(true), q(b), b.boolean(true))});
}

TavixEx neighbour_past_end(B& b) {
    return b.app("actionAll", {b.app("not", {nth(b, b.app("iadd", {q(b), b.integer(1)}))})});
}

TavixEx length_guard_first(B& b) {
    return b.app("actionAll", {b.app("eq", {b.app("length", {b.name("l")}), b.integer(3)}),
                               b.app("not", {nth(b, r(b))}), chain(b, q(b), b.boolean(true), r(b), b.boolean(false))});
}

TavixEx length_guard_rejecting(B& b) {
    return b.app("actionAll", {b.app("igt", {b.app("length", {b.name("l")}), b.integer(3)}),
                               chain(b, q(b), b.boolean(true), r(b), b.boolean(false))});
}

TavixEx length_guard_of_map_lists(B& b) {
    return b.app("actionAll", {b.app("igt", {b.app("length", {b.app("get", {b.name("m"), q(b)})}), b.integer(0)}),
                               b.app("not", {nth(b, r(b))}), chain(b, q(b), b.boolean(true), r(b), b.boolean(false))});
}

TavixEx length_guard_of_map_lists_none_passes(B& b) {
    return b.app("actionAll", {b.app("igt", {b.app("length", {b.app("get", {b.name("m"), q(b)})}), b.integer(2)}),
                               chain(b, q(b), b.boolean(true), r(b), b.boolean(false))});
}

TavixEx negated_list_slot(B& b) {
    return b.app("actionAll", {b.app("not", {b.app("get", {b.name("m"), q(b)})}),
                               chain(b, q(b), b.boolean(true), r(b), b.boolean(false))});
}

TavixEx chain_of_unheld_element(B& b) {
    return b.app("actionAll", {chain(b, q(b), b.app("not", {nth(b, r(b))}), r(b), b.boolean(true))});
}

// {k: List(items)}'s entry.
TavixEx entry(B& b, int k, std::vector<TavixEx> items) {
    return b.app("Tup", {b.integer(k), b.app("List", std::move(items))});
}

// l := [false, true, false], m := {0: [], 1: [1], 2: [], 3: [1, 2]}, t kept.
TavixEx booleans(FlatSpec& spec, B& b) {
    return b.app(
        "actionAll",
        {b.app("assign", {b.name("l"), b.app("List", {b.boolean(false), b.boolean(true), b.boolean(false)})}),
         b.app("assign", {b.name("m"), b.app("Map", {entry(b, 0, {}), entry(b, 1, {b.integer(1)}), entry(b, 2, {}),
                                                     entry(b, 3, {b.integer(1), b.integer(2)})})}),
         spec.keep("t")});
}

// (q + 1) % 3, or % (q - q).
TavixEx neighbour(B& b, bool zero_divisor) {
    return b.app("imod", {b.app("iadd", {b.name("q"), b.integer(1)}),
                          zero_divisor ? b.app("isub", {b.name("q"), b.name("q")}) : b.integer(3)});
}

// Every successor of a binding over 0..3 whose body is `body` under the let of r.
std::string successors(const Body& body, bool fast, bool metadata, bool zero_divisor) {
    runtime::FastPaths switches;
    switches.computed_let_peeks = switches.held_negations = fast;
    switches.led_lets = switches.held_guards = switches.guard_scans = fast;
    const runtime::ScopedFastPaths paths(switches);
    FlatSpec spec;
    B& b = spec.b;
    const TavixEx set_booleans = booleans(spec, b);
    const TavixEx binding = b.nondet(
        "q",
        [](B& b) {
            return b.app("to", {b.integer(0), b.integer(3)});
        },
        [&](B& b) {
            return b.let(
                "r", OpQualifier::Val, [&](B& b) { return neighbour(b, zero_divisor); }, body);
        });
    FlatRun run(b, true);
    EXPECT_EQ(error_text(run.step(spec.init)), "value true");
    EXPECT_EQ(error_text(run.step(set_booleans)), "value true");
    EXPECT_TRUE(run.reg("l").flat_live);
    EXPECT_TRUE(run.reg("m").flat_live);
    run.env.picker = Picker::backtracking();
    run.storage->store_metadata = metadata;
    const CompiledExpr f = run.interpreter.compile(binding);
    // A Boolean operator given something else panics, on either path.
    return run.successors(f, 8, [&run] { return fmt::format(" l' {}; ", run.next_text("l")); });
}

} // namespace held_lets

// A let of the candidate's neighbour (`(q + 1) % 3`), negations of a list's Booleans, length
// guards (of a map's lists at the candidate too) and chains of updates of the list: each
// candidate's answer, error (with its `#trace` ids) and next state are the same where the let
// fills its cell from its operands' peeks, the negations and length tests answer from what is
// held, lead the let's conjunction and pass over runs of candidates from the row's words
// (switches `computed_let_peeks`, `held_negations`, `held_guards`, `guard_scans`, `led_lets`) as
// where each is evaluated.
const Covers kHeldLetsNegationsAndChainsOverRowSlotsGiveTheSameSuccessors{
    "HeldLetsNegationsAndChainsOverRowSlotsGiveTheSameSuccessors",
    {Path::computed_let_peeks, Path::held_negations, Path::held_guards, Path::guard_scans, Path::led_lets}};
TEST(FastPathsEquivalence, HeldLetsNegationsAndChainsOverRowSlotsGiveTheSameSuccessors) {
    using namespace held_lets;
    const std::vector<std::pair<const char*, Body>> rows = {
        {"the neighbour's Boolean negated, then both slots stored", neighbour_negated},
        {"the let read first by the chain", let_read_first_by_chain},
        {"a neighbour past the list's end (no modulo)", neighbour_past_end},
        {"a length guard ahead of the let's reads", length_guard_first},
        {"a length guard rejecting every candidate", length_guard_rejecting},
        {"a length guard over a map's lists at the candidate", length_guard_of_map_lists},
        {"a length guard over a map's lists that no candidate passes", length_guard_of_map_lists_none_passes},
        {"a negation of a slot that holds a list", negated_list_slot},
        {"a chain whose element is not held", chain_of_unheld_element},
    };
    for (const auto& [name, body] : rows)
        for (const bool metadata : {false, true})
            for (const bool zero_divisor : {false, true}) {
                SCOPED_TRACE(fmt::format("{}{}{}", name, metadata ? ", with step metadata" : "",
                                         zero_divisor ? ", modulo zero" : ""));
                const std::string general = successors(body, false, metadata, zero_divisor);
                EXPECT_EQ(successors(body, true, metadata, zero_divisor), general);
            }
}

// The lets of elements: `let r = <element> in body` over the candidates 0..3 of q, the element
// read where its key and container are held (a row's slot, a map's list, a picked tuple's item)
// by the let's first read, or by its definition's closure. The cases where the element is not
// there (past the row's end, a missing key, an item of a tuple too short) give the operator's
// error with its trace, as the closure does.
namespace element_lets {

using namespace held_lets;

// Every successor of a binding over 0..3 whose body is `body` under `let r = definition`, inside
// `let pair = (q, l[q % 3])`.
std::string successors(const Body& definition, const Body& body, bool fast, bool metadata) {
    runtime::FastPaths switches;
    switches.computed_let_peeks = switches.fused = fast;
    const runtime::ScopedFastPaths paths(switches);
    FlatSpec spec;
    B& b = spec.b;
    const TavixEx set_booleans = booleans(spec, b);
    const TavixEx binding = b.nondet(
        "q",
        [](B& b) {
            return b.app("to", {b.integer(0), b.integer(3)});
        },
        [&](B& b) {
            return b.let(
                "pair", OpQualifier::Val,
                [](B& b) {
                    return b.app("Tup", {q(b), nth(b, b.app("imod", {q(b), b.integer(3)}))});
                },
                [&](B& b) { return b.let("r", OpQualifier::Val, definition, body); });
        });
    FlatRun run(b, true);
    EXPECT_EQ(error_text(run.step(spec.init)), "value true");
    EXPECT_EQ(error_text(run.step(set_booleans)), "value true");
    EXPECT_TRUE(run.reg("l").flat_live);
    run.env.picker = Picker::backtracking();
    run.storage->store_metadata = metadata;
    const CompiledExpr f = run.interpreter.compile(binding);
    return run.successors(f, 8, [&run] { return fmt::format(" l' {}; ", run.next_text("l")); });
}

// l[q]: false, true, false, then past the end.
TavixEx row_slot(B& b) {
    return nth(b, q(b));
}
// m[q]: [], [1], [], [1, 2].
TavixEx map_list(B& b) {
    return b.app("get", {b.name("m"), q(b)});
}
// m[q + 1]: the last candidate's key is missing.
TavixEx map_list_past_keys(B& b) {
    return b.app("get", {b.name("m"), b.app("iadd", {q(b), b.integer(1)})});
}
// pair's second item, l[q % 3].
TavixEx item_of_pair(B& b) {
    return b.app("item", {b.name("pair"), b.integer(2)});
}
// pair's third item: there is none.
TavixEx item_past_pair(B& b) {
    return b.app("item", {b.name("pair"), b.integer(3)});
}

// r as a guard, then l[q] := not r (the let read twice, the second time from its cell).
TavixEx guard_then_update(B& b) {
    return b.app("actionAll", {b.app("eq", {r(b), b.boolean(false)}),
                               chain(b, q(b), b.app("not", {r(b)}), q(b), b.app("not", {r(b)}))});
}
// The length of r compared, as a value, beside an update.
TavixEx length_compared(B& b) {
    return b.app("actionAll", {b.app("igt", {b.app("length", {r(b)}), b.integer(0)}),
                               chain(b, q(b), b.boolean(true), q(b), b.boolean(false))});
}
// r compared with the candidate's own slot, r first read inside a comparison.
TavixEx compared_with_slot(B& b) {
    return b.app("actionAll",
                 {b.app("neq", {r(b), nth(b, b.integer(1))}), chain(b, q(b), b.boolean(true), q(b), r(b))});
}

// A held slot compared with r: where r is not there, the slot is taken as held and r's error
// is the comparison's.
TavixEx slot_compared_with_let(B& b) {
    return b.app("actionAll",
                 {b.app("eq", {nth(b, b.integer(1)), r(b)}), chain(b, q(b), b.boolean(false), q(b), b.boolean(true))});
}

} // namespace element_lets

const Covers kLetsOfHeldElementsGiveTheSameSuccessors{"LetsOfHeldElementsGiveTheSameSuccessors",
                                                      {Path::computed_let_peeks, Path::fused}};
TEST(FastPathsEquivalence, LetsOfHeldElementsGiveTheSameSuccessors) {
    using namespace element_lets;
    const std::vector<std::pair<const char*, Body>> definitions = {
        {"a row's slot", row_slot},
        {"a map's list", map_list},
        {"a map's list past its keys", map_list_past_keys},
        {"an item of a let's tuple", item_of_pair},
        {"an item past a let's tuple", item_past_pair},
    };
    const std::vector<std::pair<const char*, Body>> bodies = {
        {"a guard, then an update", guard_then_update},
        {"a length compared", length_compared},
        {"compared with a slot", compared_with_slot},
        {"a slot compared with it", slot_compared_with_let},
    };
    for (const auto& [definition_name, definition] : definitions)
        for (const auto& [body_name, body] : bodies)
            for (const bool metadata : {false, true}) {
                SCOPED_TRACE(
                    fmt::format("{}, {}{}", definition_name, body_name, metadata ? ", with step metadata" : ""));
                const std::string general = successors(definition, body, false, metadata);
                EXPECT_EQ(successors(definition, body, true, metadata), general);
            }
}

} // namespace row_negations

} // namespace
} // namespace tavix::engine::evaluator::actions_test::fast_paths
