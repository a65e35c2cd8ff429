// The generated C against the slot closures, on the states of real models: each function the
// generator makes is compiled once (one object per model, in a cache folder of the test's), and
// on every state reached it answers as the closure does (true, false or leave), an action with
// the same successor words and assigned variables. A function that is not complete may leave
// where the closure answers (it meets a construct the subset does not cover), never answer
// otherwise.
#include "engine/checker/tests/models/counters.hpp"
#include "engine/checker/tests/models/mutex.hpp"
#include "engine/checker/tests/models/parsed.hpp"
#include "engine/native/tests/native_test_support.hpp"
#include "testing/ir_builder/ir_builder.hpp"
#include "testing/models/models.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace tavix::engine::native::generate_test {
namespace {

using B = tavix::testing::ir::IrBuilder;
using ir::OpQualifier;
using ir::TavixEx;
namespace fixtures = tavix::engine::checker::testing_models;
namespace models = tavix::testing::models;

// The largest 64-bit integer, 2^63 - 1. Its negation fits, and one less than that negation is the
// minimum, which the overflow rows use.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

const char* answer_name(slots::Answer a) {
    return a == slots::Answer::True ? "true" : a == slots::Answer::False ? "false" : "leave";
}

// What one model's comparison found.
struct Compared {
    // `functions` and `complete` count generated functions, the other four count single
    // evaluations; walks by the cursor are counted apart, below.
    std::size_t functions = 0, complete = 0, evaluations = 0, successors = 0, native_left = 0, closure_left = 0;
    std::size_t cursors = 0, cursor_successors = 0; // states walked by both cursors, successors handed over
    std::string complete_roles, uncovered;          // what the others meet that has no lowering
    std::vector<std::string> mismatches;
};

// Constraint leaves the switch for the last return, so every path returns without a default case.
const char* role_name(NativeSource::Role r) {
    switch (r) {
    case NativeSource::Role::Init:
        return "init";
    case NativeSource::Role::Step:
        return "step";
    case NativeSource::Role::Invariant:
        return "invariant";
    case NativeSource::Role::Observation:
        return "observation";
    case NativeSource::Role::Constraint:
        break;
    }
    return "constraint";
}

// `Stopped` would become Leave too, but the calls whose result comes here pass no emitter that
// could ask to stop.
slots::Answer answer(NativeProgram::Ran r) {
    return r == NativeProgram::Ran::True    ? slots::Answer::True
           : r == NativeProgram::Ran::False ? slots::Answer::False
                                            : slots::Answer::Leave;
}

// The combinations of one state's step compared at most.
constexpr std::size_t kCombinations = 256;

// Counts the leaves, then judges the pair. Native leave against closure true is accepted for a
// function that is not complete and is a mismatch for a complete one; native true against closure
// leave is a mismatch for both. A non-empty `differs` is a mismatch even when the answers are
// equal.
void note(Compared& out, const NativeSource::Function& fn, std::size_t f, slots::Answer got, slots::Answer want,
          const std::string& differs) {
    out.native_left += got == slots::Answer::Leave ? 1 : 0;
    out.closure_left += want == slots::Answer::Leave ? 1 : 0;
    const bool allowed = got == want || (!fn.complete && got == slots::Answer::Leave);
    // Eight messages are kept per model and later ones dropped; a single one already fails the
    // test.
    if ((!allowed || !differs.empty()) && out.mismatches.size() < 8)
        out.mismatches.push_back("function " + std::to_string(f) + ": native " + answer_name(got) + ", closures " +
                                 answer_name(want) + (differs.empty() ? "" : ", " + differs));
}

// The successors the cursor hands over from one state, each as its assigned variables' words
// and the choice records, every one answered `Next` (committed and put back in progress, as the
// search does for a state seen before).
struct Walk {
    const test::Model* m;
    std::vector<std::string> seen;
    // Serves both sides through slots::Emit, with `self` as the Walk, so the two lists are written
    // in one format and can be compared as strings. A successor that assigns only variable 0, one
    // word holding 2, reads as its choices followed by "| 0:2,".
    static slots::Emitted record(void* self, slots::Frame& frame) {
        auto& w = *static_cast<Walk*>(self);
        std::string one = test::choices_text(*frame.picker) + " |";
        const auto vars = w.m->layout->variables();
        for (std::uint32_t v = 0; v < vars.size(); ++v) {
            // The successor began as a copy of the current state, so the words of an unassigned
            // variable are only the old ones and say nothing about this successor.
            if (!frame.journal->is_assigned(v)) continue;
            one += " " + std::to_string(v) + ":";
            for (std::uint32_t i = vars[v].offset; i < vars[v].offset + vars[v].words; ++i)
                one += std::to_string(frame.next->words()[i]) + ",";
        }
        w.seen.push_back(std::move(one));
        frame.picker->step_forward();
        frame.picker->uncommit();
        // The answer is never Stop, so each walk runs until its choices are spent or it leaves.
        return slots::Emitted::Next;
    }
};

// Walks the successors of one state twice, by the closure's enumerate and by the native call with
// an emitter. Each side has its own picker, journal and successor state, so neither can disturb
// the other. The lists must agree in order as well as in content.
void cursor(Compared& out, const test::Model& m, const NativeProgram& native, std::size_t f,
            const slots::SlotAction& closure, const slots::SlotState& s) {
    const std::size_t vars = m.layout->variables().size();
    Walk by_closures{&m, {}}, by_native{&m, {}};
    nondet::BacktrackingPicker closure_picker, native_picker;
    slots::Journal journal, native_journal;
    slots::Scratch scratch;
    // NativeProgram::call expects `next` to hold the current state's words on entry, so both
    // successors start as copies of it.
    slots::SlotState succ = s, next = s;
    // Starting the journal is the caller's part; call() does not do it.
    journal.start(vars);
    native_journal.start(vars);
    slots::Frame frame{&s, &succ, &journal, &closure_picker, &scratch, {}};
    const slots::Enumerated want = closure.enumerate(frame, slots::Emit{&Walk::record, &by_closures});
    slots::Leave leave;
    const slots::Emit native_emit{&Walk::record, &by_native};
    const NativeProgram::Ran got = native.call(f, s, &next, &native_journal, &native_picker, leave, &native_emit);
    ++out.cursors;
    out.cursor_successors += by_native.seen.size();
    // The two results are of different enums, so only whether each side left is compared.
    // Successors handed over before a leave are still in the lists and must match as well.
    const bool same_end = (want == slots::Enumerated::Leave) == (got == NativeProgram::Ran::Leave);
    // Only the first successor of each list is printed: where those two texts are equal, the
    // difference lies further on or in how the walks ended.
    if ((!same_end || by_native.seen != by_closures.seen) && out.mismatches.size() < 8)
        out.mismatches.push_back("cursor of function " + std::to_string(f) + ": " +
                                 std::to_string(by_native.seen.size()) + " successors against " +
                                 std::to_string(by_closures.seen.size()) +
                                 (by_native.seen.empty() ? "" : ", first " + by_native.seen.front()) +
                                 (by_closures.seen.empty() ? "" : " against " + by_closures.seen.front()));
}

// Compiles the model's native code and compares it with the closures on every state.
Compared compare(const io::ParsedTavix& parsed, std::size_t max_states, const tavix::testing::TempDir& home) {
    test::Model m = test::model_of(parsed, max_states);
    CacheOptions options;
    // Objects are kept under the caller's temporary folder, which a test may share between several
    // models.
    options.cache_home = home.path().string();
    NativeCache cache(options);
    auto object = cache.load(m.source);
    Compared out;
    // A failed load or bind is returned as a mismatch, because the tests turn each mismatch into a
    // failure; the counts then stay at zero.
    if (!object) {
        out.mismatches.push_back("no object: " + object.error());
        return out;
    }
    // Bound to the very layout the closures use, so a text has the same id on both sides and state
    // words can be compared as plain numbers.
    std::optional<NativeProgram> native = NativeProgram::bind(*object, m.source, *m.layout);
    if (!native) {
        out.mismatches.push_back("not bound");
        return out;
    }
    out.functions = native->size();
    const std::size_t vars = m.layout->variables().size();
    // `init` from the state before it: every variable absent.
    const std::vector<slots::SlotState> before = {slots::SlotState(m.layout)};
    for (std::size_t f = 0; f < native->size(); ++f) {
        const NativeSource::Function& fn = native->function(f);
        const bool action = fn.role == NativeSource::Role::Init || fn.role == NativeSource::Role::Step;
        // For a predicate this refers to the step's closure, which is not used: that branch
        // continues before reading it.
        const std::optional<slots::SlotAction>& closure =
            fn.role == NativeSource::Role::Init ? m.closures.init : m.closures.step;
        out.complete += fn.complete ? 1 : 0;
        if (fn.complete) out.complete_roles += std::string(role_name(fn.role)) + " ";
        // Collected for the printout only; an uncovered construct is no mismatch in itself.
        for (const std::string& u : fn.uncovered)
            out.uncovered += "\n  " + std::string(role_name(fn.role)) + " " + std::to_string(fn.index) + ": " + u;
        for (const slots::SlotState& s : fn.role == NativeSource::Role::Init ? before : m.states) {
            // A predicate makes no choices and writes nothing, so one call per state without
            // successor, journal or picker is the whole comparison.
            if (!action) {
                ++out.evaluations;
                slots::Leave leave;
                const slots::Answer got = answer(native->call(f, s, nullptr, nullptr, nullptr, leave));
                // `f` counts over all generated functions while `fn.index` counts within one role,
                // so the closure is found by the role's list first and the index second.
                const auto& closures = fn.role == NativeSource::Role::Invariant     ? m.closures.invariants
                                       : fn.role == NativeSource::Role::Observation ? m.closures.observations
                                                                                    : m.closures.state_constraints;
                const slots::Answer want = test::closure_answer(closures[fn.index], s);
                note(out, fn, f, got, want, {});
                continue;
            }
            // Without a closure there is nothing to compare with; the function still counts in
            // `functions` but adds no evaluations.
            if (!closure) continue;
            // Walked only where both sides can resume. The function must be complete too, since
            // cursor() accepts no native leave that the closures do not share.
            if (fn.complete && fn.resumable && closure->resumable()) cursor(out, m, *native, f, *closure, s);
            // Every combination of the action's choices, both pickers stepped alike, as the
            // search steps one.
            nondet::BacktrackingPicker closure_picker, native_picker;
            // The two pickers live through the whole loop and carry the combination; the states
            // and journals are made anew each round, so no write of one combination is seen by the
            // next. A state with more than 256 combinations is compared on the first 256 only.
            for (std::size_t combination = 0; combination < kCombinations; ++combination) {
                ++out.evaluations;
                slots::Leave leave;
                slots::SlotState next = s;
                slots::Journal native_journal;
                native_journal.start(vars);
                const slots::Answer got = answer(native->call(f, s, &next, &native_journal, &native_picker, leave));
                slots::Journal journal;
                slots::Scratch scratch;
                slots::SlotState succ = s;
                journal.start(vars);
                slots::Frame frame{&s, &succ, &journal, &closure_picker, &scratch, {}};
                const slots::Answer want = closure->evaluate(frame);
                std::string differs;
                // A side that left may have stopped before asking all its choices, so the records
                // are compared only where both answered.
                if (want != slots::Answer::Leave && got != slots::Answer::Leave &&
                    !test::same_records(closure_picker, native_picker))
                    differs = "choices " + test::choices_text(native_picker) + " against " +
                              test::choices_text(closure_picker);
                // The successor's words count only after a true answer; a false action may have
                // written before it failed.
                if (want == slots::Answer::True && got == slots::Answer::True) {
                    for (std::uint32_t v = 0; v < vars; ++v) {
                        const bool a = native_journal.is_assigned(v);
                        // A later difference replaces an earlier one, so the message names the
                        // last one found. A variable unassigned on the native side has no words to
                        // compare.
                        if (a != journal.is_assigned(v)) differs = "assigned " + std::to_string(v);
                        if (!a) continue;
                        const slots::Variable& var = m.layout->variables()[v];
                        for (std::uint32_t w = var.offset; w < var.offset + var.words; ++w)
                            if (next.words()[w] != succ.words()[w])
                                differs = "word " + std::to_string(w) + ": " + std::to_string(next.words()[w]) +
                                          " against " + std::to_string(succ.words()[w]) + " at " +
                                          test::choices_text(closure_picker);
                    }
                    ++out.successors;
                }
                note(out, fn, f, got, want, differs);
                // Without a successor on both sides the state is finished: after a leave the
                // pickers may stand at different choices, and stepping them on would compare
                // unrelated combinations.
                if (want != slots::Answer::True || got != slots::Answer::True) break;
                // Stepping forward closes this combination and stepping back moves to the next,
                // answering false when none remains. The pickers must agree on that too, or the
                // next round would set different combinations side by side.
                closure_picker.step_forward();
                native_picker.step_forward();
                const bool more = closure_picker.step_back();
                if (native_picker.step_back() != more) note(out, fn, f, got, want, "the pickers step back apart");
                if (!more) break;
            }
        }
    }
    return out;
}

// A small model whose `x` runs over 0..3 and whose map `m` holds 0 -> 0 and 1 -> 10; each row
// an invariant.
struct Row {
    // Printed when the row's completeness is not the expected one; mismatch messages give the
    // function's number instead, which is the row's position plus 2.
    const char* name;
    std::function<TavixEx(B&)> invariant;
    // Whether the generator has to mark the row's function complete. This is checked apart from
    // the answers, since an incomplete function may leave without a mismatch.
    bool complete;
};

TavixEx x(B& b) {
    return b.name("x");
}
TavixEx i(B& b, std::int64_t v) {
    return b.integer(v);
}
TavixEx app(B& b, const char* op, std::vector<TavixEx> args) {
    return b.app(op, std::move(args));
}
// Turns an integer expression into a Boolean, as an invariant must be. What the rows using it test
// is whether computing the integer leaves, not the sign of the result.
TavixEx lt0(B& b, TavixEx v) {
    return app(b, "ilt", {std::move(v), i(b, 0)});
}

// Each invariant is evaluated at x = 0, 1, 2 and 3, so one row shows both sides of its edge. An
// invariant that is false somewhere is fine: the native answer has only to equal the closure's.
std::vector<Row> rows() {
    return {
        {"iadd overflows from x = 1",
         [](B& b) {
             // At x = 0 the sum is 2^63 - 1 and still fits; at x = 1 it would be 2^63.
             return lt0(b, app(b, "iadd", {x(b), i(b, kMax)}));
         },
         true},
        {"isub reaches the minimum, then overflows",
         [](B& b) {
             // Computes -x - (2^63 - 1): at x = 1 this is exactly -2^63, which fits, and at x = 2
             // it is one below the minimum.
             return lt0(b, app(b, "isub", {app(b, "iuminus", {x(b)}), i(b, kMax)}));
         },
         true},
        {"imul overflows at x = 2",
         [](B& b) {
             // 2^62 times 1 fits, times 2 is 2^63 and does not.
             return lt0(b, app(b, "imul", {x(b), i(b, std::int64_t{1} << 62)}));
         },
         true},
        {"idiv by zero at x = 0",
         [](B& b) {
             return lt0(b, app(b, "idiv", {i(b, 1), x(b)}));
         },
         true},
        {"imod by zero at x = 0",
         [](B& b) {
             return lt0(b, app(b, "imod", {i(b, 5), x(b)}));
         },
         true},
        {"idiv and imod truncate toward zero",
         [](B& b) {
             // -7 divided by 2 gives -3 with remainder -1; rounding down would give -4 and 1. The
             // expression does not depend on x, so it holds in every state.
             return app(b, "and",
                        {app(b, "eq", {app(b, "idiv", {app(b, "iuminus", {i(b, 7)}), i(b, 2)}), i(b, -3)}),
                         app(b, "eq", {app(b, "imod", {app(b, "iuminus", {i(b, 7)}), i(b, 2)}), i(b, -1)})});
         },
         true},
        {"ipow overflows at 3^40",
         [](B& b) {
             // 2^40 is far inside the range, while 3^40 is about 1.2 * 10^19, above the limit of
             // about 9.2 * 10^18. The bases 0 and 1 never overflow.
             return lt0(b, app(b, "ipow", {x(b), i(b, 40)}));
         },
         true},
        {"ipow 0^0 and a negative exponent",
         [](B& b) {
             // The exponent is 0 - x: 0^0 at x = 0, then the exponents -1, -2 and -3.
             return lt0(b, app(b, "ipow", {i(b, 0), app(b, "isub", {i(b, 0), x(b)})}));
         },
         true},
        {"ipow by squaring",
         [](B& b) {
             // Computes (x + 2)^5, which is 32, 243, 1024 and 3125, so the row is true at x = 1
             // only. The exponent 5 is 101 in binary, so squaring alone is not enough and the odd
             // factor has to be multiplied in.
             return app(b, "eq", {app(b, "ipow", {app(b, "iadd", {x(b), i(b, 2)}), i(b, 5)}), i(b, 243)});
         },
         true},
        {"iuminus of the minimum",
         [](B& b) {
             // At x = 0 the result is 2^63 - 1. At x = 1 the inner difference is the minimum,
             // -2^63, whose negation does not fit; from x = 2 the difference itself overflows
             // first.
             return lt0(b, app(b, "iuminus", {app(b, "isub", {app(b, "iuminus", {i(b, kMax)}), x(b)})}));
         },
         true},
        {"and and implies stop before a zero divisor",
         [](B& b) {
             // At x = 0 both quotients would divide by zero: `implies` must stop at its false left
             // side and `or` at its true first argument. For x = 1, 2 and 3 the quotient 9 / x is
             // 9, 4 and 3, so the row holds everywhere.
             TavixEx guarded = app(b, "ilt", {app(b, "idiv", {i(b, 10), x(b)}), i(b, 100)});
             return app(
                 b, "and",
                 {app(b, "implies", {app(b, "neq", {x(b), i(b, 0)}), guarded}),
                  app(b, "or",
                      {app(b, "eq", {x(b), i(b, 0)}), app(b, "igt", {app(b, "idiv", {i(b, 9), x(b)}), i(b, 2)})})});
         },
         true},
        {"ite takes one branch",
         [](B& b) {
             // At x = 0 the division sits in the branch not taken and must not be computed.
             // Otherwise 6 / x is 6, 3 and 2, above 1 each time.
             return app(b, "ite",
                        {app(b, "eq", {x(b), i(b, 0)}), b.boolean(true),
                         app(b, "igt", {app(b, "idiv", {i(b, 6), x(b)}), i(b, 1)})});
         },
         true},
        {"get of a key the map holds, then of one it does not",
         [](B& b) {
             // The keys 0 and 1 give 0 and 10, equal to x * 10; at x = 2 and 3 the map has no such
             // key.
             return app(b, "eq", {app(b, "get", {b.name("m"), x(b)}), app(b, "imul", {x(b), i(b, 10)})});
         },
         true},
        {"texts and values of other kinds",
         [](B& b) {
             // Compares an integer with a text and a text with a Boolean, where looking at the
             // bare words could find two unrelated values equal.
             return app(b, "and",
                        {app(b, "neq", {b.str("a"), b.str("b")}), app(b, "neq", {x(b), b.str("a")}),
                         app(b, "eq", {b.str("a"), b.str("a")}), app(b, "neq", {b.str("a"), b.boolean(true)})});
         },
         true},
        {"a let read twice, computed once",
         [](B& b) {
             // `y` is x + 1 and is read twice in the product; (x + 1)^2 is above x in every state.
             return b.let(
                 "y", OpQualifier::PureVal,
                 [](B& b) {
                     return app(b, "iadd", {x(b), i(b, 1)});
                 },
                 [](B& b) {
                     return app(b, "igt", {app(b, "imul", {b.name("y"), b.name("y")}), x(b)});
                 });
         },
         true},
        {"a let never read does not leave",
         [](B& b) {
             // The definition divides by zero, so computing it ahead of its first use would leave
             // in every state; the body reads only x.
             return b.let(
                 "y", OpQualifier::PureVal,
                 [](B& b) {
                     return app(b, "idiv", {i(b, 1), i(b, 0)});
                 },
                 [](B& b) {
                     return app(b, "ilte", {x(b), i(b, 3)});
                 });
         },
         true},
        {"a user operator with a parameter",
         [](B& b) {
             // `twice` doubles its argument: 0, 2 and 4 are below 5, and 6 at x = 3 is not.
             return app(b, "ilt", {app(b, "twice", {x(b)}), i(b, 5)});
         },
         true},
        {"iff and not",
         [](B& b) {
             // Both sides turn from true to false between x = 1 and x = 2, so the row is true in
             // every state although its parts change.
             return app(b, "iff", {app(b, "not", {app(b, "igte", {x(b), i(b, 2)})}), app(b, "ilt", {x(b), i(b, 2)})});
         },
         true},
        {"a fold over a range of computed bounds walks it in the set order",
         [](B& b) {
             // At x = 0 the computed range is the closed one, whose order the fold must follow.
             auto shifted = [](B& b, TavixEx over) {
                 // Folding a * 10 + k writes the visiting order into the digits: 0, 1, 2, 3 gives
                 // 123 and 3, 2, 1, 0 gives 3210. A plain sum would be 6 for any order and show
                 // nothing.
                 return app(b, "fold",
                            {std::move(over), i(b, 0), b.lambda({"a", "k"}, [](B& b) {
                                 return app(b, "iadd", {app(b, "imul", {b.name("a"), i(b, 10)}), b.name("k")});
                             })});
             };
             // Only at x = 0 is the range x to x + 3 the same set as 0 to 3; in the other states
             // `implies` is true before either fold is reached.
             return app(
                 b, "implies",
                 {app(b, "eq", {x(b), i(b, 0)}), app(b, "eq",
                                                     {shifted(b, app(b, "to", {x(b), app(b, "iadd", {x(b), i(b, 3)})})),
                                                      shifted(b, app(b, "to", {i(b, 0), i(b, 3)}))})});
         },
         true},
        {"a set is not covered: it leaves where reached",
         [](B& b) {
             // At x = 0 the `or` is true before the set is reached, so even this incomplete
             // function answers there; in the other states it meets the set.
             return app(b, "or", {app(b, "eq", {x(b), i(b, 0)}), app(b, "contains", {app(b, "Set", {x(b)}), x(b)})});
         },
         false},
    };
}

// Puts the rows into a model with four states. Row r becomes the operator "e" followed by r and
// the r-th invariant, and the test relies on that order to pair rows with generated functions.
io::ParsedTavix edges() {
    B b;
    b.module("edges");
    b.var("x");
    b.var("m");
    b.def("twice", OpQualifier::PureDef, {"a"}, [](B& b) { return app(b, "iadd", {b.name("a"), b.name("a")}); });
    b.def("init", OpQualifier::Action, [](B& b) {
        return app(b, "actionAll",
                   {app(b, "assign", {b.name("x"), i(b, 0)}),
                    app(b, "assign",
                        {b.name("m"), app(b, "mapBy", {app(b, "to", {i(b, 0), i(b, 1)}), b.lambda({"k"}, [](B& b) {
                                                           return app(b, "imul", {b.name("k"), i(b, 10)});
                                                       })})})});
    });
    // Choice-free: the generated step is complete.
    b.def("step", OpQualifier::Action, [](B& b) {
        // The guard x < 3 ends the run at x = 3, which bounds the states the rows are evaluated
        // on.
        return app(b, "actionAll",
                   {app(b, "ilt", {x(b), i(b, 3)}), app(b, "assign", {b.name("x"), app(b, "iadd", {x(b), i(b, 1)})}),
                    app(b, "assign", {b.name("m"), b.name("m")})});
    });
    io::ParsedTavix p;
    const std::vector<Row> table = rows();
    for (std::size_t r = 0; r < table.size(); ++r) {
        const std::string name = "e" + std::to_string(r);
        b.def(name, OpQualifier::Val, table[r].invariant);
        p.invariants.push_back(b.name(name));
    }
    p.init = b.name("init");
    p.step = b.name("step");
    p.table = b.table();
    return p;
}

TEST(NativeCode, AnswersAsTheClosuresOnEachEdge) {
    tavix::testing::TempDir home("tavix-native");
    const io::ParsedTavix spec = edges();
    const test::Model m = test::model_of(spec, 100);
    // One state for each x from 0 to 3; `m` never changes after init.
    ASSERT_EQ(m.states.size(), 4u);
    const std::vector<Row> table = rows();
    // Init and step come first, so the function of row r is number 2 + r.
    ASSERT_EQ(m.source.functions.size(), 2 + table.size());
    EXPECT_TRUE(m.source.functions[1].complete) << "the step";
    for (std::size_t r = 0; r < table.size(); ++r)
        EXPECT_EQ(m.source.functions[2 + r].complete, table[r].complete) << table[r].name;
    const Compared c = compare(spec, 100, home);
    for (const std::string& s : c.mismatches) ADD_FAILURE() << s;
    EXPECT_EQ(c.functions, 2 + table.size());
    // The overflows, divisors, absent keys and the set leave; the rest answer.
    EXPECT_GT(c.native_left, 10u);
    // Two sides that leave everywhere would agree on every row; this bound makes sure that at
    // least half of the evaluations really compare an answer.
    EXPECT_LT(c.native_left, c.evaluations / 2);
}

// A step of every choice the generated code makes: an `actionAny` alternative false after
// writing (rolled back), a binding whose false candidates keep their writes, a conjunction that
// rolls itself back (after a guard, and after a write inside a candidate), a range empty in some
// states (no point: false).
io::ParsedTavix choices() {
    B b;
    b.module("choices");
    b.var("x");
    b.var("y");
    b.def("init", OpQualifier::Action, [](B& b) {
        return app(b, "actionAll",
                   {app(b, "assign", {b.name("x"), i(b, 0)}), app(b, "assign", {b.name("y"), i(b, 0)})});
    });
    // The step never reads y, so a state in which y is absent can be stepped like any other.
    b.def("step", OpQualifier::Action, [](B& b) {
        // x is never below 0, so this alternative gives no successor. It matters by what it must
        // not leave behind: y = 7 showing up in another alternative's successor would mean a
        // missing rollback.
        TavixEx wrote_then_false = app(b, "and",
                                       {app(b, "assign", {b.name("y"), i(b, 7)}), app(b, "ilt", {x(b), i(b, 0)}),
                                        app(b, "assign", {b.name("x"), x(b)})});
        // At x = 1, k = 0 is false, k = 1 writes y = 9 and is false, and k = 2 is true with that y
        // = 9 still in place. At x = 3 no k is above x, so the whole binding is false.
        TavixEx candidates = b.nondet(
            "k",
            [](B& b) {
                return app(b, "to", {i(b, 0), i(b, 3)});
            },
            [](B& b) {
                // The candidate k = x writes y and is false: the next candidate keeps y = 9.
                TavixEx marks =
                    app(b, "ite",
                        {app(b, "eq", {b.name("k"), x(b)}), app(b, "assign", {b.name("y"), i(b, 9)}), b.boolean(true)});
                // The conjunction is an `and` rather than an `actionAll`: here the write of a
                // false candidate stays, while in the binding over `m` below it is undone.
                return app(
                    b, "and",
                    {std::move(marks), app(b, "igt", {b.name("k"), x(b)}), app(b, "assign", {b.name("x"), x(b)})});
            });
        // y left unassigned: absent in the successor.
        TavixEx counted =
            app(b, "actionAll",
                {app(b, "ilt", {x(b), i(b, 3)}), app(b, "assign", {b.name("x"), app(b, "iadd", {x(b), i(b, 1)})})});
        // The range runs from x to 1: two values at x = 0, one at x = 1, none at x = 2 and 3.
        TavixEx narrowing = b.nondet(
            "j",
            [](B& b) {
                return app(b, "to", {x(b), i(b, 1)});
            },
            [](B& b) {
                return app(b, "actionAll",
                           {app(b, "assign", {b.name("x"), b.name("j")}), app(b, "assign", {b.name("y"), i(b, 0)})});
            });
        // The candidate m = x writes y inside a conjunction that then fails: the conjunction
        // rolls y back, so the next candidate's successor has no y.
        TavixEx undone = b.nondet(
            "m",
            [](B& b) {
                return app(b, "to", {i(b, 0), i(b, 3)});
            },
            [](B& b) {
                // At x = 1, m = 1 writes y = 9 and its `actionAll` takes it back, then m = 2
                // succeeds with x assigned and y absent.
                return app(
                    b, "ite",
                    {app(b, "eq", {b.name("m"), x(b)}),
                     app(b, "actionAll", {app(b, "assign", {b.name("y"), i(b, 9)}), app(b, "ilt", {x(b), i(b, 0)})}),
                     app(b, "actionAll", {app(b, "igt", {b.name("m"), x(b)}), app(b, "assign", {b.name("x"), x(b)})})});
            });
        // The order counts: `counted`, which leaves y unassigned, follows the alternative that
        // writes y and fails, so a leftover write would show as an extra assigned variable.
        return app(b, "actionAny",
                   {std::move(wrote_then_false), std::move(counted), std::move(candidates), std::move(narrowing),
                    std::move(undone)});
    });
    io::ParsedTavix p;
    p.init = b.name("init");
    p.step = b.name("step");
    p.table = b.table();
    return p;
}

TEST(NativeCode, MakesTheClosuresChoicesWithTheirRecords) {
    tavix::testing::TempDir home("tavix-native");
    const io::ParsedTavix spec = choices();
    const test::Model m = test::model_of(spec, 100);
    ASSERT_EQ(m.source.functions.size(), 2u);
    EXPECT_TRUE(m.source.functions[0].complete);
    EXPECT_TRUE(m.source.functions[1].complete);
    // A binding's false candidate keeps its writes: no cursor, as the slot closures have none.
    EXPECT_FALSE(m.source.functions[1].resumable);
    EXPECT_FALSE(m.closures.step->resumable());
    const Compared c = compare(spec, 100, home);
    for (const std::string& s : c.mismatches) ADD_FAILURE() << s;
    // The model divides by nothing, looks up no keys and stays within small numbers, so no state
    // gives a reason to leave.
    EXPECT_EQ(c.native_left, 0u);
    // Guards against an empty comparison: equal records prove little unless the pickers were
    // stepped through a fair number of successors.
    EXPECT_GT(c.successors, m.states.size());
}

TEST(NativeCode, AnswersAsTheClosuresOnTheCorpusModels) {
    // The model is held as a function and built only when its turn comes in the loop, under its
    // own trace name.
    struct Case {
        const char* name;
        std::function<io::ParsedTavix()> spec;
    };
    // Adapts a builder that fills an IrBuilder to the form the table needs. `f` is captured by
    // value because the returned function outlives this call, and each run starts from a fresh
    // IrBuilder.
    auto built = [](auto f) {
        return [f] {
            B b;
            tavix::testing::ir::ParsedSpec parts = f(b);
            return fixtures::parsed(parts, b);
        };
    };
    const std::vector<Case> cases = {
        {"counters",
         [] {
             return fixtures::Counters(3, 3).spec({"firstBelow2", "err111"}, {"firstZero"});
         }},
        {"mutex", [] { return fixtures::Mutex(3, false).spec(); }},
        {"philosophers", built([](B& b) { return models::philosophers(b, 3); })},
        {"fifo", built([](B& b) { return models::fifo(b, 2, 2, true); })},
        {"bakery", built([](B& b) { return models::bakery(b, 2, 3); })},
        {"msi", built([](B& b) { return models::msi_directory(b, 2, 2, true); })},
        {"bakery 3", built([](B& b) { return models::bakery(b, 3, 2); })},
        {"commit", built([](B& b) { return models::commit(b, 3, false); })},
        {"commit one-vote", built([](B& b) { return models::commit(b, 3, true); })},
        {"ring", built([](B& b) { return models::ring(b, 4); })},
        {"philosophers lists", built([](B& b) { return models::philosophers_lists(b, 4); })},
        {"network", built([](B& b) { return models::network(b, 2, 3); })},
        {"filter lists", built([](B& b) { return models::filter(b, 3, false, true, models::Indexing::Lists); })},
        {"filter inline", built([](B& b) { return models::filter_inline(b, 3); })},
        {"filter maps", built([](B& b) { return models::filter(b, 3, false, true); })},
        {"window", built([](B& b) { return models::sliding_window(b, 2, 2, 2, false); })},
        {"paxos", built([](B& b) { return models::paxos(b, 3, 2, 2, false); })},
        {"rwlock", built([](B& b) { return models::readers_writers(b, 3, false); })},
        {"snapshot", built([](B& b) { return models::snapshot(b, 2, 3, 2, 2, false); })},
    };
    tavix::testing::TempDir home("tavix-native");
    // Summed over all models, since the bounds at the end are on the whole corpus and not on any
    // single model.
    std::size_t complete = 0, cursor_successors = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Passes 200 as the bound on the states taken from each model.
        const Compared c = compare(k.spec(), 200, home);
        for (const std::string& s : c.mismatches) ADD_FAILURE() << s;
        EXPECT_GT(c.evaluations, 0u);
        complete += c.complete;
        cursor_successors += c.cursor_successors;
        // Printed on success too: the uncovered constructs listed here are the place to look when
        // the total of complete functions falls below its bound.
        std::cout << k.name << ": " << c.functions << " functions, " << c.complete << " complete, " << c.evaluations
                  << " evaluations, " << c.cursor_successors << " successors by the cursor, native left "
                  << c.native_left << ", closures " << c.closure_left << "; complete: " << c.complete_roles
                  << c.uncovered << "\n";
    }
    // The steps and checks of the families above that compile whole (the table's printout).
    EXPECT_GE(complete, 44u);
    // The cursor is skipped silently wherever either side cannot resume, so without this bound a
    // loss of resumable functions would still pass. The bound on `complete` does the same for
    // coverage, as an incomplete function may leave without a mismatch.
    EXPECT_GT(cursor_successors, 100u);
}

} // namespace
} // namespace tavix::engine::native::generate_test
