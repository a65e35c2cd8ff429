// Conjunctions of disjunctions and their alternatives over flat rows' slots, answered from the
// words, against each part evaluated.
#include "fast_paths_support.hpp"
#include "flat_rows_support.hpp"

namespace tavix::engine::evaluator::actions_test::fast_paths {
namespace {

namespace row_junctions {

using namespace flat_rows;

// The guards of the junctions' cases, over the bound name q.
namespace junctions {

using Guard = B::Body;

TavixEx nth(B& b, const char* var, TavixEx k) {
    return b.app("nth", {b.name(var), std::move(k)});
}
TavixEx get(B& b, const char* var, TavixEx k) {
    return b.app("get", {b.name(var), std::move(k)});
}
TavixEx q(B& b) {
    return b.name("q");
}

// Every other index is q's, or its slot of `l` is below q's.
TavixEx others_below(B& b, int n) {
    std::vector<TavixEx> all;
    for (int k = 0; k < n; ++k)
        all.push_back(b.app(
            "or", {b.app("eq", {q(b), b.integer(k)}), b.app("ilt", {nth(b, "l", b.integer(k)), nth(b, "l", q(b))})}));
    return b.app("and", std::move(all));
}

TavixEx others_below_3(B& b) {
    return others_below(b, 3);
}
TavixEx others_below_4(B& b) {
    return others_below(b, 4);
}

TavixEx false_then_literal_key(B& b) {
    return b.app(
        "or", {b.app("eq", {get(b, "m", q(b)), b.integer(9)}), b.app("eq", {get(b, "m", b.integer(1)), b.integer(7)})});
}

TavixEx literal_keys_and_candidate(B& b) {
    return b.app("and", {b.app("igte", {get(b, "m", b.integer(1)), get(b, "m", q(b))}),
                         b.app("neq", {get(b, "m", b.integer(3)), q(b)}),
                         b.app("ilt", {get(b, "m", b.integer(8)), b.integer(1)})});
}

TavixEx empty_conjunction(B& b) {
    return b.app("and", {});
}

TavixEx texts_against_literal(B& b) {
    return b.app(
        "and", {b.app("or", {b.app("eq", {q(b), b.integer(2)}), b.app("eq", {get(b, "t", b.integer(40)), b.str("b")})}),
                b.app("eq", {get(b, "t", b.integer(5)), b.str("b")})});
}

TavixEx unheld_beside_held(B& b) {
    return b.app("and", {b.app("or", {b.app("ilt", {b.app("iadd", {q(b), b.integer(1)}), b.integer(2)}),
                                      b.app("igt", {nth(b, "l", b.integer(1)), q(b)})}),
                         b.app("neq", {q(b), b.integer(1)})});
}

TavixEx conjunction_or_slot_of_slot(B& b) {
    return b.app("or", {others_below(b, 3), b.app("neq", {nth(b, "l", get(b, "m", q(b))), q(b)})});
}

TavixEx comparison_then_conjunction(B& b) {
    return b.app("or", {b.app("eq", {q(b), b.integer(2)}),
                        b.app("and", {b.app("neq", {q(b), b.integer(0)}),
                                      b.app("ilt", {nth(b, "l", b.integer(3)), b.integer(1)})})});
}

TavixEx empty_after_false(B& b) {
    return b.app("or", {b.app("eq", {get(b, "m", q(b)), b.integer(9)}), b.app("and", {})});
}

// let r = (q + 1) % 4: a let's cell as a key and as an operand, filled by its first read.
TavixEx let_cell_keys(B& b) {
    return b.let(
        "r", OpQualifier::Val,
        [](B& b) {
            return b.app("imod", {b.app("iadd", {q(b), b.integer(1)}), b.integer(4)});
        },
        [](B& b) {
            TavixEx r = b.name("r");
            return b.app("and", {b.app("or", {b.app("eq", {b.name("r"), b.integer(0)}),
                                              b.app("ilte", {nth(b, "l", b.name("r")), nth(b, "l", q(b))})}),
                                 b.app("neq", {std::move(r), b.integer(2)})});
        });
}

// A comparison that fails between held ones: an integer order of a text.
TavixEx failing_between_held(B& b) {
    return b.app("and",
                 {b.app("or", {b.app("eq", {q(b), b.integer(0)}), b.app("ilt", {get(b, "t", b.integer(5)), q(b)})}),
                  b.app("neq", {q(b), b.integer(1)})});
}

// Every successor of a binding over 0..3 led by `guard`, or by `or(guard, m[q] == 9)` where
// `alternative` (m[q] is never 9), with the fast paths or without.
std::string successors(const Guard& guard, bool alternative, bool fast, bool metadata) {
    const runtime::ScopedFastPaths paths(runtime::FastPaths{.fused = fast});
    FlatSpec spec;
    B& b = spec.b;
    const TavixEx prepare = spec.set_m1_and_l1();
    const TavixEx binding = b.nondet(
        "q",
        [](B& b) {
            return b.app("to", {b.integer(0), b.integer(3)});
        },
        [&](B& b) {
            TavixEx g = guard(b);
            if (alternative) g = b.app("or", {std::move(g), b.app("eq", {get(b, "m", q(b)), b.integer(9)})});
            return b.app("actionAll", {std::move(g), spec.update("l", "replaceAt", b.integer(2), b.name("q"))});
        });
    FlatRun run(b, true);
    EXPECT_EQ(error_text(run.step(spec.init)), "value true");
    EXPECT_EQ(error_text(run.step(prepare)), "value true");
    EXPECT_TRUE(run.reg("m").flat_live && run.reg("l").flat_live && run.reg("t").flat_live);
    run.env.picker = Picker::backtracking();
    run.storage->store_metadata = metadata;
    const CompiledExpr f = run.interpreter.compile(binding);
    return run.successors(f, 8, [&run] {
        return fmt::format(" l' {} branches [{}]; ", run.next_text("l"), fmt::join(run.storage->branch_ids, ", "));
    });
}

} // namespace junctions

// `or`s of comparisons and of `and`s of comparisons and `or`s of comparisons over flat rows'
// slots at literal keys and a bound name, each guard bare and as the first alternative of an
// `or`: each candidate's answer, error (with its `#trace` ids), next state and, where step
// metadata is collected, the branches recorded
// are the same where the row's words answer (switch `fused`) as where each conjunct, disjunct
// and comparison is evaluated by the general closures. A comparison the words do not decide (a
// slot the row lacks, a let's cell not filled yet, a text ordered) leaves the words for its
// conjunct's own closure, and the next conjunct is answered from them again.
const Covers kConjunctionsOfDisjunctionsOverRowSlotsGiveWhatTheirPartsGive{
    "ConjunctionsOfDisjunctionsOverRowSlotsGiveWhatTheirPartsGive", {Path::fused}};
TEST(FastPathsEquivalence, ConjunctionsOfDisjunctionsOverRowSlotsGiveWhatTheirPartsGive) {
    using namespace junctions;
    const std::vector<std::pair<const char*, Guard>> rows = {
        {"every other slot of a list below the candidate's, past its end at 3", others_below_3},
        {"a literal index past the list's end", others_below_4},
        {"a false first disjunct, then a map's slot at a literal key", false_then_literal_key},
        {"a map's slots at literal keys and the candidate's, a key the map lacks", literal_keys_and_candidate},
        {"an empty conjunction", empty_conjunction},
        {"slots holding texts, against a text literal", texts_against_literal},
        {"a disjunct not held beside held ones", unheld_beside_held},
        {"a conjunction of them or a slot keyed by a slot, past the list's end at 7", conjunction_or_slot_of_slot},
        {"a comparison, then a conjunction reaching past the list's end", comparison_then_conjunction},
        {"an empty conjunction after a false comparison", empty_after_false},
        {"a let's cell as a key and an operand", let_cell_keys},
        {"an integer order of a text between held comparisons", failing_between_held},
    };
    for (const auto& [name, guard] : rows)
        for (const bool alternative : {false, true})
            for (const bool metadata : {false, true}) {
                SCOPED_TRACE(fmt::format("{}{}{}", name, alternative ? ", an alternative" : "",
                                         metadata ? ", with step metadata" : ""));
                const std::string general = successors(guard, alternative, false, metadata);
                EXPECT_EQ(successors(guard, alternative, true, metadata), general);
            }
}

} // namespace row_junctions

} // namespace
} // namespace tavix::engine::evaluator::actions_test::fast_paths
