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
// Walks each row's candidates with `nested_reads` off, then on, and compares the two texts whole.
// This happens over flat rows and general values, with and without step metadata, so a row makes
// eight walks. The general walk is the reference, and `seen` is looked for in it alone.
TEST(FastPathsEquivalence, SumsAndReadsKeyedByReadsGiveWhatTheirPartsGive) {
    using Make = B::Body;
    struct Row {
        const char* name;
        // Builds the condition on the candidate q. It is called again for each walk, on that
        // walk's own builder, so it must build the same expression every time.
        Make guard;
        Make element;     // l[2] := this
        const char* seen; // what the general run gives somewhere
    };
    const auto nth = [](B& b, const char* var, TavixEx k) { return b.app("nth", {b.name(var), std::move(k)}); };
    const auto get = [](B& b, const char* var, TavixEx k) { return b.app("get", {b.name(var), std::move(k)}); };
    // Besides naming the candidate, this is the element builder of every row but the last, so l[2]
    // in the next state shows which candidate wrote it.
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
        // Needs at least one term; a single term comes back without any addition. The first term
        // ends up innermost, so each addition has the partial sum on its left and one new term on
        // its right.
        TavixEx s = std::move(terms[0]);
        for (std::size_t i = 1; i < terms.size(); ++i) s = b.app("iadd", {std::move(s), std::move(terms[i])});
        return s;
    };
    const auto zeros_of_l = [=](B& b, const char* cmp, int n) {
        // The leading literal 0 is a term as well, so n reads make n additions. With l = [0, 5,
        // 0], "eq" and n = 3 the sum is 0 + 1 + 0 + 1 = 2.
        std::vector<TavixEx> terms{b.integer(0)};
        for (int k = 0; k < n; ++k) terms.push_back(counted(b, cmp, nth(b, "l", b.integer(k)), b.integer(0)));
        return sum(b, std::move(terms));
    };
    const std::vector<Row> rows = {
        {"a count of zeros at literal indices against the candidate",
         [=](B& b) {
             // The count is 2, so the guard holds from q = 2 on, and q = 2 writes the 2 looked for
             // in l'.
             return b.app("ilte", {zeros_of_l(b, "eq", 3), q(b)});
         },
         q, "value true l' List(0, 5, 2)"},
        {"a count of non-zeros reaching past the list's end",
         [=](B& b) {
             // Indices 0 to 2 add up to 1, then index 3 is read past the end. The guard does not
             // read q, so the candidate makes no difference to the error.
             return b.app("ilt", {zeros_of_l(b, "neq", 4), b.integer(2)});
         },
         q, "Out of bounds, nth(3)"},
        {"the sum on the right, the candidate's slot and a map's slot as terms",
         [=](B& b) {
             // At q = 1 the terms are m[1] = 7, 0 because 5 < 1 is false, and m[2] = 0, which
             // gives 7. At q = 0 the sum is 0 and at q = 2 it is 1, while q = 3 is a key of m but
             // lies past the end of l.
             return b.app("eq", {b.integer(7), sum(b, {get(b, "m", q(b)), counted(b, "ilt", nth(b, "l", q(b)), q(b)),
                                                       get(b, "m", b.integer(2))})});
         },
         q, "value true"},
        {"a text condition answered by its own peek, a held branch",
         [=](B& b) {
             // t[5] is "b", so the branch taken is m[1] = 7 and q + 7 > 8 holds from q = 2 on.
             // Taking -1 instead would make it false for every candidate.
             return b.app("igt", {sum(b, {q(b), ite(b, b.app("eq", {get(b, "t", b.integer(5)), b.str("b")}),
                                                    get(b, "m", b.integer(1)), b.integer(-1))}),
                                  b.integer(8)});
         },
         q, "value true"},
        {"a term that is a text",
         [=](B& b) {
             // The text is the right operand of the addition, reached after the count has given an
             // integer. The failure is an exception and not an error result, so the walk ends at
             // its first candidate.
             return b.app("ilt",
                          {sum(b, {counted(b, "eq", q(b), b.integer(1)), get(b, "t", b.integer(5))}), b.integer(3)});
         },
         q, "panic Expected integer"},
        {"a sum leaving the inline integers",
         [=](B& b) {
             // m[1] is 7, so the last term adds 1 to a sum already at the inline limit. At q = 2
             // the limit is passed one addition earlier, so the crossing is tried at both
             // additions.
             return b.app("igt", {sum(b, {b.integer(Value::kInlineMax), counted(b, "eq", q(b), b.integer(2)),
                                          counted(b, "neq", get(b, "m", b.integer(1)), b.integer(0))}),
                                  q(b)});
         },
         q, "value true"},
        {"a list's slot keyed by a map's slot at the candidate, past the list's end at 7",
         [=](B& b) {
             // q = 0 reads l[0] = 0 and is false, q = 1 reads l[7] and fails, and q = 2 and q = 3
             // read l[0] again and are true.
             return b.app("neq", {nth(b, "l", get(b, "m", q(b))), q(b)});
         },
         q, "Out of bounds, nth(7)"},
        {"a map's slot keyed by a list's slot, a key the map lacks",
         [=](B& b) {
             // Only q = 1 reaches the missing key, through l[1] = 5. q = 0 and q = 2 read m[0],
             // and q = 3 already fails in the inner read, at the list's end.
             return b.app("igte", {get(b, "m", nth(b, "l", q(b))), b.integer(0)});
         },
         q, "Key is 5"},
        {"a read keyed by a read as an update's element",
         [=](B& b) {
             return b.app("ilt", {q(b), b.integer(3)});
         },
         [=](B& b) {
             // m[0] is 0 and l[0] is 0, so the element is 1 whatever q is; the guard only limits
             // which candidates write it.
             return b.app("iadd", {nth(b, "l", get(b, "m", b.integer(0))), b.integer(1)});
         },
         "l' List(0, 5, 1)"},
    };
    // Everything is built afresh on each call, in the same order, so that expression ids in traces
    // and branches can be compared between two walks as plain text.
    const auto successors = [](const Row& row, bool flat, bool fast, bool metadata) {
        // Has to stand before the compile and stay in scope through the calls, so that both happen
        // under the same switches. Only `nested_reads` differs between the two walks compared.
        const runtime::ScopedFastPaths paths(runtime::FastPaths{.nested_reads = fast});
        FlatSpec spec;
        B& b = spec.b;
        const TavixEx prepare = spec.set_m1_and_l1();
        const TavixEx binding = b.nondet(
            "q",
            [](B& b) {
                // 3 is a key of m but no index of l, so the same candidates cover reads that
                // succeed and reads past the list's end.
                return b.app("to", {b.integer(0), b.integer(3)});
            },
            [&](B& b) {
                return b.app("actionAll", {row.guard(b), spec.update("l", "replaceAt", b.integer(2), row.element(b))});
            });
        FlatRun run(b, flat);
        EXPECT_EQ(error_text(run.step(spec.init)), "value true");
        EXPECT_EQ(error_text(run.step(prepare)), "value true");
        // Guards the test itself: if the registers were not flat when asked for, the flat rows
        // would repeat the general ones and still pass.
        EXPECT_EQ(run.reg("m").flat_live && run.reg("l").flat_live && run.reg("t").flat_live, flat);
        // Set after the two preparing steps, so the walk below backtracks over the choice of q
        // alone.
        run.env.picker = Picker::backtracking();
        run.storage->store_metadata = metadata;
        const CompiledExpr f = run.interpreter.compile(binding);
        // Each successor's answer, an error with its `#trace` ids, or the operator's panic,
        // which ends the walk.
        std::string out;
        // One compiled closure serves all candidates, so anything it wrongly kept from one would
        // show in the next. The loop normally ends when the picker has nothing left to step back
        // to; eight is only a cap above the candidates 0 to 3.
        for (int i = 0; i < 8; ++i) {
            // Without this, each candidate's text would also list the branches of those before it.
            run.storage->branch_ids.clear();
            try {
                const EvalResult r = call(f, run.env);
                out += error_text(r);
                if (!r) out += fmt::format(" #trace [{}]", fmt::join(r.error().trace(), ", "));
            } catch (const std::exception& e) {
                out += fmt::format("panic {}", e.what());
                break;
            }
            // Written after false answers and errors too, so a write left behind by a failing
            // candidate is compared as well.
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
                // Agreement alone would also pass if a row never reached the situation it is named
                // for; this shows that the general walk did.
                EXPECT_NE(general.find(row.seen), std::string::npos) << general;
            }
}

} // namespace row_sums

namespace chains {

// t0 + t1 + ..., left-nested, the additions labelled "add1", "add2", ...
TavixEx chain(B& b, Spec& s, std::vector<TavixEx> terms) {
    // `terms` must not be empty. One term gives no addition and so no label.
    TavixEx sum = std::move(terms[0]);
    // "add" with i joins terms[i] to the sum of those before it, so the highest number is the
    // outermost addition. Labels are keys of the specification's id map: a second chain in the
    // same case would overwrite the first one's.
    for (std::size_t i = 1; i < terms.size(); ++i)
        sum = s.mark(fmt::format("add{}", i).c_str(), b.app("iadd", {std::move(sum), std::move(terms[i])}));
    return sum;
}
// ite(cond, 1, 0)
TavixEx counted(B& b, TavixEx cond) {
    return b.app("ite", {std::move(cond), b.integer(1), b.integer(0)});
}
// Keys 0 to 4 exist; another key, such as 7, makes a term that fails.
TavixEx m_at(B& b, std::int64_t k) {
    return b.app("get", {b.name("m"), b.integer(k)});
}

} // namespace chains

// Chains of additions, added in one closure over their terms, against each addition's own
// closure: the value, an error's text and `#trace` ids (a term failing after others were
// added, an `ite` whose condition fails, an addition that overflows, inside the chain and at
// its end), the branches recorded, and the sites that keep their own closures.
// x = 0, m = {0: 10, 1: 11, 2: 10, 3: 13, 4: 10}.
const Covers kChainsOfAdditionsGiveWhatEachAdditionGives{"ChainsOfAdditionsGiveWhatEachAdditionGives", {Path::fused}};
// Each case runs with all switches off, with the fast set, and with that set less `fused`, first
// without and then with metadata. Where the expected text is empty, only agreement with the
// general run is checked.
TEST(FastPathsEquivalence, ChainsOfAdditionsGiveWhatEachAdditionGives) {
    using namespace chains;
    const std::int64_t top = Value::kInlineMax;
    // The terms are 0, 1, 1, 0, x = 0 and m[3] = 13, so the sum is 15.
    const auto counts = [](B& b, Spec& s) {
        return chain(b, s,
                     {b.integer(0), counted(b, x_is(b, 0)), counted(b, b.app("eq", {m_at(b, 1), b.integer(11)})),
                      counted(b, x_is(b, 1)), b.name("x"), m_at(b, 3)});
    };
    const std::vector<Case> cases = {
        {"counted comparisons, a variable and an element as terms", counts, {}, "value 15"},
        {"compared, as a guard",
         [=](B& b, Spec& s) {
             // The bound equals the sum, so a sum one too large would turn the guard false.
             return b.app("and", {b.app("ilte", {counts(b, s), b.integer(15)}), b.boolean(true)});
         },
         {},
         "value true"},
        {"a term failing after two were added",
         [=](B& b, Spec& s) {
             // The partial sum is 2 when m[7] fails, and one more term stands after the failure.
             return chain(
                 b, s, {b.integer(1), counted(b, x_is(b, 0)), s.mark("missing", m_at(b, 7)), counted(b, x_is(b, 1))});
         },
         {},
         ""},
        {"an ite whose condition fails",
         [=](B& b, Spec& s) {
             // x is 0, so the division fails inside the comparison, before the `ite` can choose a
             // branch.
             TavixEx div = s.mark("div", b.app("idiv", {b.integer(1), b.name("x")}));
             return chain(b, s,
                          {counted(b, x_is(b, 0)),
                           s.mark("ite", counted(b, b.app("eq", {std::move(div), b.integer(0)}))), b.integer(4)});
         },
         {},
         ""},
        {"an ite of two literals as the second operand of one addition",
         [=](B& b, Spec& s) {
             // x is 0, so the else literal is taken and the sum is exactly the inline maximum.
             return chain(b, s, {b.name("x"), b.app("ite", {x_is(b, 1), b.integer(-3), b.integer(top)})});
         },
         {},
         ""},
        {"leaving the inline integers and coming back",
         [=](B& b, Spec& s) {
             // The running sum passes the limit at the first addition, peaks at twice the maximum
             // plus 1, and is back to 1 before the last term makes it 2.
             return chain(b, s,
                          {b.integer(top), counted(b, x_is(b, 0)), b.integer(top), b.integer(-top), b.integer(-top),
                           counted(b, x_is(b, 0))});
         },
         {},
         "value 2"},
        {"an addition that overflows inside the chain",
         [=](B& b, Spec& s) {
             std::vector<TavixEx> terms;
             for (int i = 0; i < 9; ++i) terms.push_back(i == 4 ? counted(b, x_is(b, 0)) : b.integer(top));
             terms.push_back(s.mark("after", counted(b, x_is(b, 0))));
             return chain(b, s, std::move(terms));
         },
         {},
         ""},
        {"an addition that overflows at the end",
         [=](B& b, Spec& s) {
             std::vector<TavixEx> terms;
             for (int i = 0; i < 8; ++i) terms.push_back(b.integer(top));
             terms.push_back(counted(b, x_is(b, 0)));
             terms.push_back(b.integer(top));
             return chain(b, s, std::move(terms));
         },
         {},
         ""},
        {"a chain longer than one closure adds",
         [=](B& b, Spec& s) {
             std::vector<TavixEx> terms{b.integer(-5)};
             // m holds 10 at keys 0, 2 and 4, which k % 5 hits 8, 7 and 7 times for k from 0 to
             // 36. That is 22 ones, and -5 + 22 = 17.
             for (int k = 0; k < 37; ++k) terms.push_back(counted(b, b.app("eq", {m_at(b, k % 5), b.integer(10)})));
             return chain(b, s, std::move(terms));
         },
         {},
         "value 17"},
        {"a forced condition",
         [=](B& b, Spec& s) {
             // x == 1 is false, so without the forced condition the sum would be 3; 4 shows that
             // the mutation still takes effect inside a chain.
             return chain(b, s, {b.integer(2), counted(b, s.mark("cond", x_is(b, 1))), counted(b, x_is(b, 0))});
         },
         mutated_at("cond", kMutationForceTrue), "value 4"},
        {"an inner addition that is a site",
         [=](B& b, Spec& s) {
             // "add2" is the middle of three additions, so the site splits the chain with terms on
             // both sides. No mutation is active there, and the value stays 2 + 1 + 1 + 3 = 7.
             return chain(b, s, {b.integer(2), counted(b, x_is(b, 0)), counted(b, x_is(b, 0)), b.integer(3)});
         },
         sited_at("add2"), "value 7"},
        {"an ite that is a site",
         [=](B& b, Spec& s) {
             // Here a term is the site and not an addition; it still counts 1, giving 2 + 1 + 3 =
             // 6.
             return chain(b, s, {b.integer(2), s.mark("ite", counted(b, x_is(b, 0))), b.integer(3)});
         },
         sited_at("ite"), "value 6"},
    };
    expect_same_on_both_paths(cases, kChainsOfAdditionsGiveWhatEachAdditionGives);
}

} // namespace
} // namespace tavix::engine::evaluator::actions_test::fast_paths
