// Walks of quantifiers and folds: folds to an extreme, conjuncts asked once per walk, and the
// order a range is visited in, against the body's own evaluation.
#include "fast_paths_support.hpp"

namespace tavix::engine::evaluator::actions_test::fast_paths {
namespace {

// A fold to the largest or the smallest value, `ite(cmp(a, b), a, b)` over the accumulator and
// an element read (switch `fold_extremes`): the same value, errors and branches recorded as the
// body's own evaluation for every element.
TEST(FastPathsEquivalence, FoldsToAnExtremeGiveWhatTheBodyGives) {
    using Pick = B::Body;
    // fold(set, init, (a, k) => ite(cmp(x, y), then, else)), the operands named by `a`, `k`
    // and the reads m[k], l[k].
    auto fold = [](Pick set, std::int64_t init, const char* cmp, Pick x, Pick y, bool then_x) {
        return [=](B& b, Spec&) {
            return b.app(
                "fold",
                {set(b), b.integer(init), b.lambda({"a", "k"}, [=](B& b) {
                     return b.app("ite", {b.app(cmp, {x(b), y(b)}), then_x ? x(b) : y(b), then_x ? y(b) : x(b)});
                 })});
        };
    };
    const Pick acc = [](B& b) { return b.name("a"); };
    const Pick key = [](B& b) { return b.name("k"); };
    const Pick m_k = [](B& b) { return b.app("get", {b.name("m"), b.name("k")}); };
    const Pick l_k = [](B& b) { return b.app("nth", {b.name("l"), b.name("k")}); };
    const auto range = [](std::int64_t low, std::int64_t high) -> Pick {
        return [=](B& b) { return b.app("to", {b.integer(low), b.integer(high)}); };
    };
    const Pick set = [](B& b) { return b.app("Set", {b.integer(3), b.integer(1), b.integer(4)}); };
    const std::vector<Case> cases = {
        {"the largest of a map's values", fold(range(0, 4), 0, "igt", m_k, acc, true), {}, "value 13"},
        {"the smallest, the branches the other way round",
         fold(range(0, 4), 100, "igte", m_k, acc, false),
         {},
         "value 10"},
        {"the smallest by a strict order from the accumulator's side",
         fold(range(0, 4), 100, "ilt", acc, m_k, true),
         {},
         "value 10"},
        {"the largest at most, ties taking the accumulator",
         fold(range(0, 4), 10, "ilte", m_k, acc, false),
         {},
         "value 13"},
        {"the largest element itself", fold(range(0, 4), -1, "igt", key, acc, true), {}, "value 4"},
        {"over a set's elements", fold(set, 0, "igt", m_k, acc, true), {}, "value 13"},
        {"an accumulator beyond the inline integers",
         fold(range(0, 4), std::int64_t{1} << 62, "igt", m_k, acc, true),
         {},
         "value 4611686018427387904"},
        {"a key the map lacks", fold(range(3, 6), 0, "igt", m_k, acc, true), {}, ""},
        {"a list's elements", fold(range(0, 1), 0, "igt", l_k, acc, true), {}, "value 3"},
    };
    expect_same_on_both_paths(cases);
}

TEST(FastPathsEquivalence, ConjunctsThatDoNotReadTheElementGiveWhatTheWalkGives) {
    auto element_is = [](B& b, const char* k, std::int64_t v) {
        return b.app("eq", {b.app("get", {b.name("m"), b.name(k)}), b.integer(v)});
    };
    // q(from..to, k => [not] and(first, rest...)).
    auto over = [](B& b, const char* q, ir::TavixEx set, bool negated, const B::Body& first, const B::Body& rest) {
        return b.app(q, {std::move(set), b.lambda({"k"}, [&](B& b) {
                             ir::TavixEx both = b.app("and", {first(b), rest(b)});
                             return negated ? b.app("not", {std::move(both)}) : both;
                         })});
    };
    auto range = [](B& b, std::int64_t from, std::int64_t to) { return b.app("to", {b.integer(from), b.integer(to)}); };
    const std::vector<Case> cases = {
        {"a first conjunct false at every element",
         [=](B& b, Spec&) {
             return over(
                 b, "forall", range(b, 0, 4), true, [](B& b) { return x_is(b, 1); },
                 [=](B& b) { return element_is(b, "k", 10); });
         },
         {},
         "value true"},
        {"a first conjunct that holds, then the element decides",
         [=](B& b, Spec&) {
             return over(
                 b, "forall", range(b, 0, 4), true, [](B& b) { return x_is(b, 0); },
                 [=](B& b) { return element_is(b, "k", 13); });
         },
         {},
         "value false"},
        {"exists with a first conjunct that holds",
         [=](B& b, Spec&) {
             return over(
                 b, "exists", range(b, 0, 4), false, [](B& b) { return x_is(b, 0); },
                 [=](B& b) { return element_is(b, "k", 13); });
         },
         {},
         "value true"},
        {"exists with a first conjunct false",
         [=](B& b, Spec&) {
             return over(
                 b, "exists", range(b, 0, 4), false, [](B& b) { return x_is(b, 1); },
                 [=](B& b) { return element_is(b, "k", 13); });
         },
         {},
         "value false"},
        {"forall of a conjunction whose first conjunct is false",
         [=](B& b, Spec&) {
             return over(
                 b, "forall", range(b, 0, 4), false, [](B& b) { return x_is(b, 1); },
                 [=](B& b) { return element_is(b, "k", 10); });
         },
         {},
         "value false"},
        {"a first conjunct that fails",
         [=](B& b, Spec&) {
             return over(
                 b, "forall", range(b, 0, 4), true,
                 [](B& b) {
                     return b.app("eq", {b.name("z"), b.integer(1)});
                 },
                 [=](B& b) { return element_is(b, "k", 10); });
         },
         {},
         ""},
        {"a first conjunct that fails, over an empty range",
         [=](B& b, Spec&) {
             return over(
                 b, "forall", range(b, 3, 2), true,
                 [](B& b) {
                     return b.app("eq", {b.name("z"), b.integer(1)});
                 },
                 [=](B& b) { return element_is(b, "k", 10); });
         },
         {},
         "value true"},
        {"a later conjunct that fails at one element",
         [=](B& b, Spec& s) {
             return over(
                 b, "forall", range(b, 0, 6), true, [](B& b) { return x_is(b, 0); },
                 [=, &s](B& b) {
                     return b.app("eq", {s.mark("g", b.app("get", {b.name("m"), b.name("k")})), b.integer(99)});
                 });
         },
         {},
         "TVX507: Called 'get' with a non-existing key. Key is 6. Map has keys: 0, 2, 3, 4, 1 #trace [{g}]"},
        {"a first conjunct that reads the element",
         [=](B& b, Spec&) {
             return over(
                 b, "forall", range(b, 0, 4), true, [=](B& b) { return element_is(b, "k", 11); },
                 [](B& b) { return x_is(b, 0); });
         },
         {},
         "value false"},
        {"a first conjunct that calls an operator",
         [=](B& b, Spec&) {
             return over(
                 b, "forall", range(b, 0, 4), true, [](B& b) { return b.app("isTen", {b.integer(0)}); },
                 [=](B& b) { return element_is(b, "k", 13); });
         },
         {},
         "value false"},
        {"over a set",
         [=](B& b, Spec&) {
             return over(
                 b, "forall", b.app("Set", {b.integer(2), b.integer(0), b.integer(4)}), true,
                 [](B& b) { return x_is(b, 0); }, [=](B& b) { return element_is(b, "k", 11); });
         },
         {},
         "value true"},
        {"the element of an outer walk in the first conjunct",
         [=](B& b, Spec&) {
             return b.app("forall", {range(b, 0, 4), b.lambda({"r"}, [=](B& b) {
                                         return over(
                                             b, "forall", range(b, 0, 4), true,
                                             [=](B& b) { return element_is(b, "r", 11); },
                                             [=](B& b) { return element_is(b, "k", 13); });
                                     })});
         },
         {},
         "value false"},
        {"a first conjunct that is a soft guard site",
         [=](B& b, Spec& s) {
             return over(
                 b, "forall", range(b, 0, 4), true, [&s](B& b) { return s.mark("lit", x_is(b, 1)); },
                 [=](B& b) { return element_is(b, "k", 10); });
         },
         soft_at("lit"), ""},
    };
    expect_same_on_both_paths(cases);
}

TEST(FastPathsEquivalence, AQuantifierVisitsTheRangeInTheOrderOfItsSet) {
    Spec spec([](B& b, Spec&) {
        return b.app("forall",
                     {b.app("to", {b.integer(0), b.integer(40)}), b.lambda({"k"}, [](B& b) {
                          return b.app("ilte", {b.app("tv::debug", {b.str("k"), b.name("k")}), b.integer(100)});
                      })});
    });
    const runtime::Outcome<runtime::ValueSet> range = Value::interval(0, 40).as_set();
    std::vector<Value> want(range->begin(), range->end());
    ASSERT_EQ(want.size(), 41u);
    for (FastPaths paths : {kGeneral, kFast}) {
        ScopedFastPaths scope(paths);
        Compiled c(spec.b);
        c.env.verbosity = 3;
        CompiledExpr f = c.compile(spec.root);
        EXPECT_EQ(result_text(call(f, c.env)), "value true");
        std::vector<Value> visited;
        for (const runtime::DebugMessage& m : c.env.pending_diagnostics) visited.push_back(m.value);
        EXPECT_EQ(visited, want) << "fused " << paths.fused;
    }
}

} // namespace
} // namespace tavix::engine::evaluator::actions_test::fast_paths
