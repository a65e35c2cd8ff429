// Element reads keyed by element reads and sums of them, against the general form.
#include "fast_paths_support.hpp"
#include "flat_rows_support.hpp"

namespace tavix::engine::evaluator::actions_test::fast_paths {
namespace {

namespace row_sums {

using namespace flat_rows;

// Comparisons of sums of `ite`s and held terms and element reads keyed by element reads (switch
// `nested_reads`), over flat rows and over general values: each
// candidate's answer, error (with its `#trace` ids), next state and, where step metadata is
// collected, the branches recorded are the same where the words answer as where each part is
// evaluated. m = {0: 0, 1: 7, 2: 0, 3: 0}, l = [0, 5, 0], t = {-2: "a", 5: "b", 40: "c"}.
const Covers kSumsAndReadsKeyedByReadsGiveWhatTheirPartsGive{"SumsAndReadsKeyedByReadsGiveWhatTheirPartsGive",
                                                             {Path::nested_reads}};
TEST(FastPathsEquivalence, SumsAndReadsKeyedByReadsGiveWhatTheirPartsGive) {
    using Make = B::Body;
    struct Row {
        const char* name;
        Make guard;
        Make element;     // l[2] := this
        const char* seen; // what the general run gives somewhere
    };
    const auto nth = [](B& b, const char* var, TavixEx k) { return b.app("nth", {b.name(var), std::move(k)}); };
    const auto get = [](B& b, const char* var, TavixEx k) { return b.app("get", {b.name(var), std::move(k)}); };
    const auto q = [](B& b) { return b.name("q"); };
    const auto ite = [](B& b, TavixEx c, TavixEx then_value, TavixEx else_value) {
        return b.app("ite", {std::move(c), std::move(then_value), std::move(else_value)});
    };
    // ite(cmp(x, c), 1, 0)
    const auto counted = [=](B& b, const char* cmp, TavixEx x, TavixEx c) {
        return ite(b, b.app(cmp, {std::move(x), std::move(c)}), b.integer(1), b.integer(0));
    };
    // t0 + t1 + ..., left-nested.
    const auto sum = [](B& b, std::vector<TavixEx> terms) {
        TavixEx s = std::move(terms[0]);
        for (std::size_t i = 1; i < terms.size(); ++i) s = b.app("iadd", {std::move(s), std::move(terms[i])});
        return s;
    };
    const auto zeros_of_l = [=](B& b, const char* cmp, int n) {
        std::vector<TavixEx> terms{b.integer(0)};
        for (int k = 0; k < n; ++k) terms.push_back(counted(b, cmp, nth(b, "l", b.integer(k)), b.integer(0)));
        return sum(b, std::move(terms));
    };
    const std::vector<Row> rows = {
        {"a count of zeros at literal indices against the candidate",
         [=](B& b) {
             return b.app("ilte", {zeros_of_l(b, "eq", 3), q(b)});
         },
         q, "value true l' List(0, 5, 2)"},
        {"a count of non-zeros reaching past the list's end",
         [=](B& b) {
             return b.app("ilt", {zeros_of_l(b, "neq", 4), b.integer(2)});
         },
         q, "Out of bounds, nth(3)"},
        {"the sum on the right, the candidate's slot and a map's slot as terms",
         [=](B& b) {
             return b.app("eq", {b.integer(7), sum(b, {get(b, "m", q(b)), counted(b, "ilt", nth(b, "l", q(b)), q(b)),
                                                       get(b, "m", b.integer(2))})});
         },
         q, "value true"},
        {"a text condition answered by its own peek, a held branch",
         [=](B& b) {
             return b.app("igt", {sum(b, {q(b), ite(b, b.app("eq", {get(b, "t", b.integer(5)), b.str("b")}),
                                                    get(b, "m", b.integer(1)), b.integer(-1))}),
                                  b.integer(8)});
         },
         q, "value true"},
        {"a term that is a text",
         [=](B& b) {
             return b.app("ilt",
                          {sum(b, {counted(b, "eq", q(b), b.integer(1)), get(b, "t", b.integer(5))}), b.integer(3)});
         },
         q, "panic Expected integer"},
        {"a sum leaving the inline integers",
         [=](B& b) {
             return b.app("igt", {sum(b, {b.integer(Value::kInlineMax), counted(b, "eq", q(b), b.integer(2)),
                                          counted(b, "neq", get(b, "m", b.integer(1)), b.integer(0))}),
                                  q(b)});
         },
         q, "value true"},
        {"a list's slot keyed by a map's slot at the candidate, past the list's end at 7",
         [=](B& b) {
             return b.app("neq", {nth(b, "l", get(b, "m", q(b))), q(b)});
         },
         q, "Out of bounds, nth(7)"},
        {"a map's slot keyed by a list's slot, a key the map lacks",
         [=](B& b) {
             return b.app("igte", {get(b, "m", nth(b, "l", q(b))), b.integer(0)});
         },
         q, "Key is 5"},
        {"a read keyed by a read as an update's element",
         [=](B& b) {
             return b.app("ilt", {q(b), b.integer(3)});
         },
         [=](B& b) {
             return b.app("iadd", {nth(b, "l", get(b, "m", b.integer(0))), b.integer(1)});
         },
         "l' List(0, 5, 1)"},
    };
    const auto successors = [](const Row& row, bool flat, bool fast, bool metadata) {
        const runtime::ScopedFastPaths paths(runtime::FastPaths{.nested_reads = fast});
        FlatSpec spec;
        B& b = spec.b;
        const TavixEx prepare = spec.set_m1_and_l1();
        const TavixEx binding = b.nondet(
            "q",
            [](B& b) {
                return b.app("to", {b.integer(0), b.integer(3)});
            },
            [&](B& b) {
                return b.app("actionAll", {row.guard(b), spec.update("l", "replaceAt", b.integer(2), row.element(b))});
            });
        FlatRun run(b, flat);
        EXPECT_EQ(error_text(run.step(spec.init)), "value true");
        EXPECT_EQ(error_text(run.step(prepare)), "value true");
        EXPECT_EQ(run.reg("m").flat_live && run.reg("l").flat_live && run.reg("t").flat_live, flat);
        run.env.picker = Picker::backtracking();
        run.storage->store_metadata = metadata;
        const CompiledExpr f = run.interpreter.compile(binding);
        // Each successor's answer, an error with its `#trace` ids, or the operator's panic,
        // which ends the walk.
        std::string out;
        for (int i = 0; i < 8; ++i) {
            run.storage->branch_ids.clear();
            try {
                const EvalResult r = call(f, run.env);
                out += error_text(r);
                if (!r) out += fmt::format(" #trace [{}]", fmt::join(r.error().trace(), ", "));
            } catch (const std::exception& e) {
                out += fmt::format("panic {}", e.what());
                break;
            }
            out += fmt::format(" l' {} branches [{}]; ", run.next_text("l"), fmt::join(run.storage->branch_ids, ", "));
            run.env.picker.step_forward();
            if (!run.env.picker.step_back()) break;
        }
        return out;
    };
    for (const Row& row : rows)
        for (const bool flat : {true, false})
            for (const bool metadata : {false, true}) {
                SCOPED_TRACE(fmt::format("{}{}{}", row.name, flat ? "" : ", general values",
                                         metadata ? ", with step metadata" : ""));
                const std::string general = successors(row, flat, false, metadata);
                EXPECT_EQ(successors(row, flat, true, metadata), general);
                EXPECT_NE(general.find(row.seen), std::string::npos) << general;
            }
}

} // namespace row_sums

} // namespace
} // namespace tavix::engine::evaluator::actions_test::fast_paths
