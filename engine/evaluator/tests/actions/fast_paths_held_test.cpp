// Definitions held for the whole run, memberships in a map's keys and keys used as they are,
// against the operators.
#include "fast_paths_support.hpp"

namespace tavix::engine::evaluator::actions_test::fast_paths {
namespace {

ir::TavixEx in_keys(B& b, ir::TavixEx map, ir::TavixEx key) {
    return b.app("contains", {b.app("keys", {std::move(map)}), std::move(key)});
}
ir::TavixEx pair(B& b, std::int64_t a, std::int64_t c) {
    return b.app("Tup", {b.integer(a), b.integer(c)});
}
// A map keyed by pairs of integers, and one keyed by sets.
ir::TavixEx pairs(B& b) {
    return b.app("Map", {b.app("Tup", {pair(b, 1, 2), b.str("a")}), b.app("Tup", {pair(b, 2, 1), b.str("b")})});
}
ir::TavixEx by_sets(B& b) {
    return b.app("Map", {b.app("Tup", {b.app("Set", {b.integer(1), b.integer(2)}), b.integer(5)})});
}

const Covers kKeyMembershipsAndKeysGiveWhatTheOperatorsGive{"KeyMembershipsAndKeysGiveWhatTheOperatorsGive",
                                                            {Path::normal_values}};
TEST(FastPathsEquivalence, KeyMembershipsAndKeysGiveWhatTheOperatorsGive) {
    const std::vector<Case> cases = {
        {"a key of a variable's map, found and not",
         [](B& b, Spec&) {
             return b.app("List", {in_keys(b, b.name("m"), b.integer(3)), in_keys(b, b.name("m"), b.integer(7)),
                                   in_keys(b, b.name("m"), b.name("x"))});
         },
         {},
         "value List(true, false, true)"},
        {"a constant key asked of each state's map in a walk",
         [](B& b, Spec&) {
             return b.app("forall", {b.app("to", {b.integer(0), b.integer(4)}),
                                     b.lambda({"k"}, [](B& b) { return in_keys(b, b.name("m"), b.integer(4)); })});
         },
         {},
         "value true"},
        {"keys of pairs and of sets",
         [](B& b, Spec&) {
             return b.app("List", {in_keys(b, pairs(b), pair(b, 2, 1)), in_keys(b, pairs(b), pair(b, 1, 1)),
                                   in_keys(b, by_sets(b), b.app("to", {b.integer(1), b.integer(2)}))});
         },
         {},
         "value List(true, false, false)"},
        {"a map that is not set fails before the key is read",
         [](B& b, Spec& s) {
             return in_keys(b, b.name("z"), s.mark("key", b.app("get", {b.name("m"), b.integer(9)})));
         },
         {},
         ""},
        {"a key that fails",
         [](B& b, Spec& s) {
             return in_keys(b, b.name("m"), s.mark("key", b.app("get", {b.name("m"), b.integer(9)})));
         },
         {},
         ""},
        {"keys under a site switch",
         [](B& b, Spec& s) {
             return b.app("contains", {s.mark("keys", b.app("keys", {b.name("m")})), b.integer(1)});
         },
         sited_at("keys"), "value true"},
        {"lookups and updates by keys in their normal form and not",
         [](B& b, Spec&) {
             ir::TavixEx interval = b.app("to", {b.integer(1), b.integer(2)});
             return b.app("List",
                          {b.app("get", {pairs(b), pair(b, 2, 1)}), b.app("get", {by_sets(b), interval}),
                           b.app("get", {b.app("set", {pairs(b), pair(b, 1, 2), b.str("c")}), pair(b, 1, 2)}),
                           b.app("put", {by_sets(b), b.app("Set", {b.integer(2), b.integer(1)}), b.integer(6)})});
         },
         {},
         ""},
        {"a map by a set of pairs, read by a pair",
         [](B& b, Spec&) {
             ir::TavixEx by = b.app("mapBy", {b.app("tuples", {b.app("to", {b.integer(1), b.integer(2)}),
                                                               b.app("to", {b.integer(1), b.integer(2)})}),
                                              b.lambda({"t"}, [](B& b) {
                                                  return b.app("item", {b.name("t"), b.integer(1)});
                                              })});
             return b.app("get", {std::move(by), pair(b, 2, 1)});
         },
         {},
         "value 2"},
        {"a missing key fails as the operator does",
         [](B& b, Spec&) {
             return b.app("get", {pairs(b), pair(b, 3, 3)});
         },
         {},
         ""},
    };
    expect_same_on_both_paths(cases, kKeyMembershipsAndKeysGiveWhatTheOperatorsGive);
}

ir::TavixEx y_then_x_is(B& b, std::int64_t y, std::int64_t x) {
    return b.app("actionAll", {set_y(b, y), x_is(b, x)});
}
// `or` of two actions that each put back what they wrote when false, then an assignment.
ir::TavixEx either_then_x(B& b, std::int64_t second_x) {
    return b.app("actionAll", {b.app("or", {y_then_x_is(b, 1, 5), y_then_x_is(b, 2, second_x)}),
                               b.app("assign", {b.name("x"), b.integer(3)})});
}

// A conjunction whose last conjunct that may be false puts back what it wrote takes no snapshot
// for it; one that wrote before it does.
const Covers kConjunctionsOfSelfUndoingConjunctsGiveWhatTheSnapshotGives{
    "ConjunctionsOfSelfUndoingConjunctsGiveWhatTheSnapshotGives", {Path::self_undoing_conjuncts}};
TEST(FastPathsEquivalence, ConjunctionsOfSelfUndoingConjunctsGiveWhatTheSnapshotGives) {
    const std::vector<Case> cases = {
        {"both alternatives false", [](B& b, Spec&) { return either_then_x(b, 6); }, {}, "value false"},
        {"the second alternative holds", [](B& b, Spec&) { return either_then_x(b, 0); }, {}, "value true"},
        {"a write before the alternatives, both false",
         [](B& b, Spec&) {
             return b.app("actionAll", {b.app("assign", {b.name("x"), b.integer(4)}),
                                        b.app("or", {y_then_x_is(b, 1, 5), y_then_x_is(b, 2, 6)})});
         },
         {},
         "value false"},
        {"the last conjunct that may be false is a plain guard after the alternatives",
         [](B& b, Spec&) {
             return b.app("actionAll", {b.app("or", {y_then_x_is(b, 1, 5), y_then_x_is(b, 2, 0)}), x_is(b, 1)});
         },
         {},
         "value false"},
    };
    expect_same_on_both_paths(cases, kConjunctionsOfSelfUndoingConjunctsGiveWhatTheSnapshotGives);
}

// A definition whose value depends on nothing a run changes keeps its memo across states; one
// that reads a variable, directly or through an operator or a let, does not.
class HeldDefinitions : public ::testing::Test {
protected:
    HeldDefinitions() {
        b.module("held");
        b.var("x");
        b.def("Procs", OpQualifier::Val, [](B& b) { return b.app("to", {b.integer(1), b.integer(4)}); });
        b.def("plus", OpQualifier::Def, {"a", "c"}, [](B& b) { return b.app("iadd", {b.name("a"), b.name("c")}); });
        b.def("plusX", OpQualifier::Def, {"a", "c"}, [](B& b) {
            return b.app("iadd", {b.name("a"), b.app("iadd", {b.name("c"), b.name("x")})});
        });
        auto majority = [](const char* op) {
            return [op](B& b) {
                auto big = [op](B& b) {
                    return b.app("igt", {b.app(op, {b.app("size", {b.name("q")}), b.integer(0)}), b.integer(2)});
                };
                return b.let(
                    "all", OpQualifier::Val, [](B& b) { return b.app("powerset", {b.name("Procs")}); },
                    [big](B& b) {
                        return b.app("filter", {b.name("all"), b.lambda({"q"}, big)});
                    });
            };
        };
        b.def("Quorums", OpQualifier::Val, majority("plus"));
        b.def("QuorumsOfX", OpQualifier::Val, majority("plusX"));
        b.def("Fails", OpQualifier::Val, [](B& b) { return b.app("get", {b.app("Map", {}), b.name("Procs")}); });
    }

    // The definition's value in two states, the memo cells emptied between them as every step
    // empties them; whether the second is the first's very cell.
    std::pair<std::string, bool> twice(const char* name, bool fast) { return twice(name, fast ? kFast : kGeneral); }
    std::pair<std::string, bool> twice(const char* name, const FastPaths& paths) {
        ScopedFastPaths scope(paths);
        const ir::TavixEx read = b.name(name);
        Compiled c(b);
        CompiledExpr f = c.compile(read);
        c.set_current("x", Value::integer(0));
        EvalResult first = call(f, c.env);
        for (const MemoCellRef& cell : c.storage().caches) cell->reset();
        c.set_current("x", Value::integer(2));
        EvalResult second = call(f, c.env);
        const bool same = first && second && first->identical(*second);
        return {result_text(first) + " / " + result_text(second), same};
    }

    B b;
};

const Covers kStateIndependentDefinitions{"HeldDefinitions.AStateIndependentDefinitionIsHeldAndADependentOneIsNot",
                                          {Path::state_free_memos}};
TEST_F(HeldDefinitions, AStateIndependentDefinitionIsHeldAndADependentOneIsNot) {
    const auto [general, general_same] = twice("Quorums", false);
    const auto [fast, fast_same] = twice("Quorums", true);
    EXPECT_EQ(fast, general);
    EXPECT_EQ(general.substr(0, general.find(" / ")), general.substr(general.find(" / ") + 3));
    EXPECT_EQ(general.rfind("value Set(Set(", 0), 0U) << general;
    EXPECT_FALSE(general_same);
    EXPECT_TRUE(fast_same);

    // Through an operator that reads x, the value changes with the state on both paths.
    const auto [general_x, general_x_same] = twice("QuorumsOfX", false);
    const auto [fast_x, fast_x_same] = twice("QuorumsOfX", true);
    EXPECT_EQ(fast_x, general_x);
    EXPECT_NE(general_x.substr(0, general_x.find(" / ")), general_x.substr(general_x.find(" / ") + 3));
    EXPECT_FALSE(fast_x_same);

    // A failing definition fails again at its next use: no error is kept.
    EXPECT_EQ(twice("Fails", true).first, twice("Fails", false).first);

    // The value kept across states is the one built again at each (the switch off, every other
    // path on).
    for (const char* name : {"Quorums", "QuorumsOfX", "Fails"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(twice(name, without(kFast, Path::state_free_memos)).first, twice(name, kGeneral).first);
    }
}

} // namespace
} // namespace tavix::engine::evaluator::actions_test::fast_paths
