// Flat registers give what the general form gives: values, errors and their texts, the values
// of a register that leaves its shape, snapshots and the fingerprint feed.
#include "engine/evaluator/tests/actions/actions_support.hpp"
#include "engine/evaluator/tests/actions/fast_paths_support.hpp"
#include "engine/evaluator/tests/actions/flat_rows_support.hpp"

#include "engine/evaluator/flat_state.hpp"
#include "engine/runtime/collections.hpp"
#include "engine/runtime/hash_feed.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tavix::engine::evaluator::actions_test {
namespace {

using flat_rows::FlatRun;
using flat_rows::FlatSpec;
using ir::TavixEx;

// Each entry of the table builds one expression on a fresh FlatSpec; the test below runs it over a
// flat and a general storage and compares the two. The flags speak of the flat run alone. `make`
// is a plain function pointer, so the lambdas in the table capture nothing and reach the builder
// through their parameter.
struct FlatCase {
    const char* name;
    // The action (or expression) run from the initial state.
    TavixEx (*make)(FlatSpec&);
    // True sends the expression through `step`, which makes the next state current when the answer
    // is true. False only evaluates it with `run`, so the registers are still those of init and
    // all three flags below have to be true.
    bool action;
    // Whether the flat run still holds each of m, l, t flat afterwards.
    bool m_flat, l_flat, t_flat;
};

// Keys as far from t's span -2..40 as an integer of 64 bits allows. The distance from -2 up to
// kTop does not itself fit in a signed word, so a slot lookup may not simply subtract the lowest
// key and compare afterwards.
constexpr std::int64_t kTop = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kBottom = std::numeric_limits<std::int64_t>::min();

// l := replaceAt(replaceAt(l, 0, 4), 2, l[0]), m and t kept.
TavixEx two_slots_swapped(FlatSpec& s) {
    // The inner update makes [4, 0, 0] out of [0, 0, 0], but the element of the outer one reads
    // the variable l and not that intermediate list. So l[0] is still 0 and the result is [4, 0,
    // 0]; writing slots in place before reading would give [4, 0, 4].
    TavixEx first = s.b.app("replaceAt", {s.b.name("l"), s.b.integer(0), s.b.integer(4)});
    return s.b.app(
        "actionAll",
        {s.b.app("assign", {s.b.name("l"), s.b.app("replaceAt", {std::move(first), s.b.integer(2),
                                                                 s.b.app("nth", {s.b.name("l"), s.b.integer(0)})})}),
         s.keep("m"), s.keep("t")});
}

// l[2] := append([4], l[0]), m and t kept.
TavixEx list_appended_to_inside(FlatSpec& s) {
    // From init this stores [4, 0] at index 2 and gives [0, 0, [4, 0]]. The outer list still has
    // three elements, so l keeps its shape although an element is now a list.
    return s.update(
        "l", "replaceAt", s.b.integer(2),
        s.b.app("append", {s.b.app("List", {s.b.integer(4)}), s.b.app("nth", {s.b.name("l"), s.b.integer(0)})}));
}

// l := append(l, 4), m and t kept.
TavixEx longer_list(FlatSpec& s) {
    // The result has four elements where the shape taken from init has three, so this is the one
    // case that expects l to leave the flat form.
    return s.b.app("actionAll", {s.b.app("assign", {s.b.name("l"), s.b.app("append", {s.b.name("l"), s.b.integer(4)})}),
                                 s.keep("m"), s.keep("t")});
}

// The flags after each builder are, in order: action, m flat, l flat, t flat. An action that fails
// is not shifted in, so the error cases expect three flat registers just as the successful updates
// within the shape do.
const std::vector<FlatCase> kFlatCases = {
    {"set of a kept key", [](FlatSpec& s) { return s.update("m", "set", s.b.integer(2), s.b.integer(5)); }, true, true,
     true, true},
    {"put of a kept key", [](FlatSpec& s) { return s.update("m", "put", s.b.integer(3), s.b.boolean(true)); }, true,
     true, true, true},
    {"replaceAt", [](FlatSpec& s) { return s.update("l", "replaceAt", s.b.integer(1), s.b.boolean(true)); }, true, true,
     true, true},
    {"a text into a list", [](FlatSpec& s) { return s.update("l", "replaceAt", s.b.integer(0), s.b.str("x")); }, true,
     true, true, true},
    {"set of a text map", [](FlatSpec& s) { return s.update("t", "set", s.b.integer(40), s.b.str("z")); }, true, true,
     true, true},
    // Updates of updates.
    {"two slots swapped", two_slots_swapped, true, true, true, true},
    {"three updates of a map, a key put again",
     [](FlatSpec& s) {
         // Key 1 is written twice with key 3 between, and the last write wins: from zeros
         // everywhere m becomes 0 -> 0, 1 -> 6, 2 -> 0, 3 -> "x". Applying the chain in another
         // order would leave 5 under key 1.
         TavixEx m = s.b.name("m");
         m = s.b.app("set", {std::move(m), s.b.integer(1), s.b.integer(5)});
         m = s.b.app("put", {std::move(m), s.b.integer(3), s.b.str("x")});
         m = s.b.app("set", {std::move(m), s.b.integer(1), s.b.integer(6)});
         return s.b.app("actionAll", {s.b.app("assign", {s.b.name("m"), std::move(m)}), s.keep("l"), s.keep("t")});
     },
     true, true, true, true},
    {"an update of an update with an absent key",
     [](FlatSpec& s) {
         // The inner set names key 9, which m over 0..3 lacks, while the outer one is valid by
         // itself. The error of the inner update has to come out, with its trace, even though the
         // outer update is the one assigned.
         TavixEx m = s.b.app("set", {s.b.name("m"), s.b.integer(9), s.b.integer(5)});
         m = s.b.app("set", {std::move(m), s.b.integer(1), s.b.integer(6)});
         return s.b.app("actionAll", {s.b.app("assign", {s.b.name("m"), std::move(m)}), s.keep("l"), s.keep("t")});
     },
     true, true, true, true},
    {"an update of an update that puts a new key",
     [](FlatSpec& s) {
         // The set of key 9 is valid only because the put before it added that key, so it has to
         // be judged against the intermediate map and not against m. The result has five keys,
         // ends with 9 -> 6 and no longer fits m's shape.
         TavixEx m = s.b.app("put", {s.b.name("m"), s.b.integer(9), s.b.integer(5)});
         m = s.b.app("set", {std::move(m), s.b.integer(9), s.b.integer(6)});
         return s.b.app("actionAll", {s.b.app("assign", {s.b.name("m"), std::move(m)}), s.keep("l"), s.keep("t")});
     },
     true, false, true, true},
    {"an update of an update out of range",
     [](FlatSpec& s) {
         // Index 1 is fine and index 3 is one past the end of a list of three. The chain fails as
         // a whole, so the 5 written first must not show in l afterwards.
         TavixEx l = s.b.app("replaceAt", {s.b.name("l"), s.b.integer(1), s.b.integer(5)});
         l = s.b.app("replaceAt", {std::move(l), s.b.integer(3), s.b.integer(6)});
         return s.b.app("actionAll", {s.b.app("assign", {s.b.name("l"), std::move(l)}), s.keep("m"), s.keep("t")});
     },
     true, true, true, true},
    // Elements that are evaluated, not read where they are held.
    {"a computed element",
     [](FlatSpec& s) {
         // The element is Set(0), computed from m[1] while m[2] is being updated, so the read of
         // the old row and the write of the new one meet in a single assignment.
         return s.update("m", "set", s.b.integer(2), s.b.app("Set", {s.b.app("get", {s.b.name("m"), s.b.integer(1)})}));
     },
     true, true, true, true},
    {"a computed element that fails",
     [](FlatSpec& s) {
         // The key to update, 1, is present; it is the read of key 9 inside the element that
         // fails. Error and trace have to name that inner get, not the set around it.
         return s.update("m", "set", s.b.integer(1), s.b.app("Set", {s.b.app("get", {s.b.name("m"), s.b.integer(9)})}));
     },
     true, true, true, true},
    {"a record built from a slot",
     [](FlatSpec& s) {
         // The record takes its v from t[-2], which is "a", and `with` then names w, a field that
         // record does not have. Whatever the general form answers here, the flat one has to
         // answer too.
         TavixEx r = s.b.app("Rec", {s.b.str("v"), s.b.app("get", {s.b.name("t"), s.b.integer(-2)})});
         return s.update("t", "set", s.b.integer(5), s.b.app("with", {std::move(r), s.b.str("w"), s.b.integer(1)}));
     },
     true, true, true, true},
    // Leaving the shape.
    {"put of a new key", [](FlatSpec& s) { return s.update("m", "put", s.b.integer(9), s.b.integer(1)); }, true, false,
     true, true},
    // Containers inside: a row holds a reference to each.
    {"a set inside", [](FlatSpec& s) { return s.update("m", "set", s.b.integer(1), s.b.app("Set", {s.b.integer(1)})); },
     true, true, true, true},
    {"a list appended to inside", list_appended_to_inside, true, true, true, true},
    {"a record changed inside",
     [](FlatSpec& s) {
         // The record starts with a as t[5], which is "b", and b as 1; `with` then replaces b by
         // 2. The value is read from one slot of t and stored in another.
         TavixEx r = s.b.app(
             "Rec", {s.b.str("a"), s.b.app("get", {s.b.name("t"), s.b.integer(5)}), s.b.str("b"), s.b.integer(1)});
         return s.update("t", "set", s.b.integer(-2), s.b.app("with", {std::move(r), s.b.str("b"), s.b.integer(2)}));
     },
     true, true, true, true},
    {"a longer list", longer_list, true, true, false, true},
    {"a value too large for a word",
     [](FlatSpec& s) { return s.update("l", "replaceAt", s.b.integer(2), s.b.integer(std::int64_t{1} << 61)); }, true,
     true, true, true},
    // Errors, whose texts list the keys in the map's order.
    {"set of an absent key", [](FlatSpec& s) { return s.update("m", "set", s.b.integer(7), s.b.integer(1)); }, true,
     true, true, true},
    {"get of an absent key",
     [](FlatSpec& s) {
         // 6 lies within t's span of -2..40 but is not a key. A check of the bounds alone would
         // accept it, so the lookup also has to know which slots of the span are taken.
         return s.b.app("get", {s.b.name("t"), s.b.integer(6)});
     },
     false, true, true, true},
    {"nth out of range",
     [](FlatSpec& s) {
         // Indices start at 0, so 3 is the first one past a list of three.
         return s.b.app("nth", {s.b.name("l"), s.b.integer(3)});
     },
     false, true, true, true},
    {"replaceAt out of range", [](FlatSpec& s) { return s.update("l", "replaceAt", s.b.integer(-1), s.b.integer(1)); },
     true, true, true, true},
    // Keys at the edges of t's span and far outside it (a key near the top of the integers
    // once overflowed the slot lookup).
    {"get at the lowest key",
     [](FlatSpec& s) {
         // The lowest key is the first slot of the span; it is held, so the answer is "a" and not
         // an error. The next two cases stand one step outside the span, at -3 and at 41.
         return s.b.app("get", {s.b.name("t"), s.b.integer(-2)});
     },
     false, true, true, true},
    {"get below the span",
     [](FlatSpec& s) {
         return s.b.app("get", {s.b.name("t"), s.b.integer(-3)});
     },
     false, true, true, true},
    {"get above the span",
     [](FlatSpec& s) {
         return s.b.app("get", {s.b.name("t"), s.b.integer(41)});
     },
     false, true, true, true},
    {"get at the largest integer",
     [](FlatSpec& s) {
         return s.b.app("get", {s.b.name("t"), s.b.integer(kTop)});
     },
     false, true, true, true},
    {"get at the smallest integer",
     [](FlatSpec& s) {
         return s.b.app("get", {s.b.name("t"), s.b.integer(kBottom)});
     },
     false, true, true, true},
    {"get at the largest inline integer",
     [](FlatSpec& s) {
         return s.b.app("get", {s.b.name("t"), s.b.integer(Value::kInlineMax)});
     },
     false, true, true, true},
    {"set at the largest integer", [](FlatSpec& s) { return s.update("t", "set", s.b.integer(kTop), s.b.str("z")); },
     true, true, true, true},
    {"put at the largest integer", [](FlatSpec& s) { return s.update("t", "put", s.b.integer(kTop), s.b.str("z")); },
     true, true, true, false},
    {"put at the highest key", [](FlatSpec& s) { return s.update("t", "put", s.b.integer(40), s.b.str("z")); }, true,
     true, true, true},
    {"put just above the span", [](FlatSpec& s) { return s.update("t", "put", s.b.integer(41), s.b.str("z")); }, true,
     true, true, false},
    // Keys held in a parameter or a bound name.
    {"a guard and an update by a parameter", [](FlatSpec& s) { return s.b.app("setAt", {s.b.integer(2)}); }, true, true,
     true, true},
    {"an update by a parameter out of range", [](FlatSpec& s) { return s.b.app("setAt", {s.b.integer(4)}); }, true,
     true, true, true},
    {"an update by a key read from a row",
     [](FlatSpec& s) {
         // l[1] is 0 after init, so this updates m[0] to 5. The key is not in the expression; it
         // is known only once another variable's row has been read.
         return s.update("m", "set", s.b.app("nth", {s.b.name("l"), s.b.integer(1)}), s.b.integer(5));
     },
     true, true, true, true},
    {"an update to a bound integer plus one",
     [](FlatSpec& s) {
         // The set has one element, so k is 2 whatever the picker does, and l[1] becomes 3.
         // Single-element sets keep the choice out of the comparison in the other nondet cases as
         // well.
         return s.b.nondet(
             "k", [](B& b) { return b.app("Set", {b.integer(2)}); },
             [&s](B& b) {
                 return s.update("l", "replaceAt", b.integer(1), b.app("iadd", {b.name("k"), b.integer(1)}));
             });
     },
     true, true, true, true},
    {"a sum too large for a word",
     [](FlatSpec& s) {
         // k itself is the largest inline integer and the sum is one more, so the operand fits in
         // a word and the result does not. l is still expected flat, with the sum held exactly
         // rather than wrapped.
         return s.b.nondet(
             "k", [](B& b) { return b.app("Set", {b.integer(Value::kInlineMax)}); },
             [&s](B& b) {
                 return s.update("l", "replaceAt", b.integer(1), b.app("iadd", {b.name("k"), b.integer(1)}));
             });
     },
     true, true, true, true},
    {"guards by a quantifier's parameter",
     [](FlatSpec& s) {
         // k takes the values 2 and 0, and m holds 0 under both, so every instance is true. The
         // key changes between evaluations of the same guard, so an answer found for one key must
         // not be reused blindly for the other.
         return s.b.app("forall", {s.b.app("Set", {s.b.integer(2), s.b.integer(0)}), s.b.lambda({"k"}, [](B& b) {
                                       return b.app("igte", {b.app("get", {b.name("m"), b.name("k")}), b.integer(0)});
                                   })});
     },
     false, true, true, true},
    {"a guard by a bound name on texts",
     [](FlatSpec& s) {
         // k is 5 and t[5] is the text "b", compared here with an integer. A comparison working on
         // the words of a row must not mistake a text for a number.
         return s.b.nondet(
             "k", [](B& b) { return b.app("Set", {b.integer(5)}); },
             [](B& b) {
                 return b.app("neq", {b.app("get", {b.name("t"), b.name("k")}), b.integer(1)});
             });
     },
     false, true, true, true},
    {"a guard by a bound name out of range",
     [](FlatSpec& s) {
         // k is 3 and l ends at index 2, so nth fails before eq has a value to compare; the error
         // has to pass through the comparison unchanged.
         return s.b.nondet(
             "k", [](B& b) { return b.app("Set", {b.integer(3)}); },
             [](B& b) {
                 return b.app("eq", {b.app("nth", {b.name("l"), b.name("k")}), b.integer(0)});
             });
     },
     false, true, true, true},
    // Reads.
    {"get",
     [](FlatSpec& s) {
         return s.b.app("get", {s.b.name("t"), s.b.integer(5)});
     },
     false, true, true, true},
    {"nth",
     [](FlatSpec& s) {
         return s.b.app("nth", {s.b.name("l"), s.b.integer(2)});
     },
     false, true, true, true},
    {"the whole map", [](FlatSpec& s) { return s.b.app("keys", {s.b.name("m")}); }, false, true, true, true},
    {"equality",
     [](FlatSpec& s) {
         return s.b.app("eq", {s.b.name("l"), s.b.app("List", {s.b.integer(0), s.b.integer(0), s.b.integer(0)})});
     },
     false, true, true, true},
};

// The text repeats the suite and the name of the test that follows, joined by a dot, so it has to
// change along with them.
const fast_paths::Covers kFlatOperations{"FlatState.EveryOperationGivesWhatTheGeneralFormGives",
                                         {runtime::Path::flat_state, runtime::Path::computed_updates}};
TEST(FlatState, EveryOperationGivesWhatTheGeneralFormGives) {
    for (const FlatCase& c : kFlatCases) {
        SCOPED_TRACE(c.name);
        FlatSpec spec;
        // The expression has to exist before either run, because the constructor of FlatRun hands
        // the builder's table to its interpreter. The same `e` then serves both runs.
        const TavixEx e = c.make(spec);
        FlatRun flat(spec.b, true);
        FlatRun general(spec.b, false);
        for (FlatRun* r : {&flat, &general}) {
            ASSERT_EQ(error_text(r->step(spec.init)), "value true");
        }
        // Without this the comparison could pass with two general runs and prove nothing about
        // flat rows. The next line makes the same sure for the other side.
        EXPECT_TRUE(flat.reg("m").flat_live && flat.reg("l").flat_live && flat.reg("t").flat_live);
        EXPECT_FALSE(general.reg("m").flat_live);
        // `step` shifts only on a true answer. After an error both runs therefore still hold the
        // state of init, and the state comparisons below also show that a failed update left no
        // partial write in the current registers.
        const EvalResult got = c.action ? flat.step(e) : flat.run(e);
        const EvalResult want = c.action ? general.step(e) : general.run(e);
        EXPECT_EQ(error_text(got), error_text(want));
        // A trace exists only on a failure. If just one run failed, the comparison of the texts
        // above has already reported it.
        if (!got && !want) {
            // The same expression named first in the trace (the innermost that failed).
            EXPECT_FALSE(got.error().trace().empty());
            EXPECT_EQ(got.error().trace(), want.error().trace());
        }
        // The texts and the values are compared separately: the text also pins how the state is
        // printed, while equality works on the values themselves.
        EXPECT_EQ(flat.state(), general.state());
        EXPECT_TRUE(flat.storage->as_record() == general.storage->as_record());
        EXPECT_EQ(flat.reg("m").flat_live, c.m_flat);
        EXPECT_EQ(flat.reg("l").flat_live, c.l_flat);
        EXPECT_EQ(flat.reg("t").flat_live, c.t_flat);
    }
}

TEST(FlatState, AbsentKeysAreListedInTheMapsOrder) {
    FlatSpec spec;
    const TavixEx get = spec.b.app("get", {spec.b.name("t"), spec.b.integer(6)});
    FlatRun flat(spec.b, true);
    ASSERT_TRUE(flat.step(spec.init));
    const EvalResult r = flat.run(get);
    ASSERT_FALSE(r);
    std::string keys;
    // The expected list of keys comes from walking the entries of the map rather than from a fixed
    // text, so the test follows the map's own order, whatever that is for -2, 5 and 40.
    const Value t = *flat.reg("t").whole();
    for (const auto& e : t.entries()) keys += (keys.empty() ? "" : ", ") + runtime::display_text(e.key);
    EXPECT_EQ(r.error().code(), "TVX507");
    EXPECT_TRUE(r.error().message().ends_with("Map has keys: " + keys)) << r.error().message();
}

// A variable that left its shape stays in the general form, also for values of the shape.
TEST(FlatState, AVariableThatLeftItsShapeStaysGeneral) {
    FlatSpec spec;
    const TavixEx put = spec.update("m", "put", spec.b.integer(9), spec.b.integer(1));
    FlatRun flat(spec.b, true);
    ASSERT_TRUE(flat.step(spec.init));
    ASSERT_TRUE(flat.step(put));
    EXPECT_FALSE(flat.reg("m").flat_live);
    // Init assigns m a map over 0..3 again, which would fit the first shape, yet the register
    // stays general. Leaving the shape concerns one variable only: l, which was never changed, is
    // still flat.
    ASSERT_TRUE(flat.step(spec.init));
    EXPECT_FALSE(flat.reg("m").flat_live);
    EXPECT_TRUE(flat.reg("l").flat_live);
}

// Whole reads of a row that has not changed give the value built the first time; a changed
// row gives a new value, the general one.
TEST(FlatState, AWholeReadOfAnUnchangedRowIsBuiltOnce) {
    FlatSpec spec;
    const TavixEx set = spec.update("m", "set", spec.b.integer(1), spec.b.integer(4));
    const TavixEx read = spec.b.name("m");
    FlatRun flat(spec.b, true);
    ASSERT_TRUE(flat.step(spec.init));
    // `run` and not `step`: reading the name m must not shift the registers, so both reads and the
    // whole() below look at the same row.
    const EvalResult first = flat.run(read);
    const EvalResult again = flat.run(read);
    ASSERT_TRUE(first && again);
    EXPECT_TRUE(first->identical(*again));
    EXPECT_TRUE(flat.reg("m").whole()->identical(*first));
    ASSERT_TRUE(flat.step(set));
    const EvalResult changed = flat.run(read);
    ASSERT_TRUE(changed);
    EXPECT_FALSE(changed->identical(*first));
    // The general run takes the same two steps and gives the reference for the changed map, in
    // which m[1] is 4. It can be made this late because no expression was added to the builder
    // since the flat run.
    FlatRun general(spec.b, false);
    ASSERT_TRUE(general.step(spec.init));
    ASSERT_TRUE(general.step(set));
    EXPECT_EQ(runtime::display_text(*changed), runtime::display_text(*general.reg("m").whole()));
}

// Participants as records in a flat map `rm` over 0..3, with actions of one parameter that
// guard on a field and update it: by literals (`ready`, `reset`, `again`, whose literals a
// waiting participant holds already), by a computed value (`count`, so the sites meet many
// records) and to a record of more fields (`widen`).
struct ParticipantSpec {
    // The helper lambdas below build pieces of expressions, and the actions copy them by value, so
    // a definition does not depend on the locals of this constructor. Keys are passed by name,
    // which lets the same guard serve the parameter p of an action and the k of a query.
    ParticipantSpec() {
        b.module("participants");
        b.var("rm");
        b.def("init", OpQualifier::Action, [](B& b) {
            return b.app(
                "assign",
                {b.name("rm"),
                 b.app("mapBy", {b.app("to", {b.integer(0), b.integer(3)}), b.lambda({"_"}, [](B& b) {
                                     return b.app("Rec", {b.str("state"), b.str("w"), b.str("n"), b.integer(0)});
                                 })})});
        });
        auto at = [](B& b, const char* key) { return b.app("get", {b.name("rm"), b.name(key)}); };
        auto state_is = [at](B& b, const char* key, const char* state) {
            return b.app("eq", {b.app("field", {at(b, key), b.str("state")}), b.str(state)});
        };
        // This always writes under the name p, so it can only be used in a definition whose
        // parameter has that name.
        auto store = [](B& b, TavixEx v) {
            return b.app("assign", {b.name("rm"), b.app("set", {b.name("rm"), b.name("p"), std::move(v)})});
        };
        auto with = [](B& b, TavixEx r, const char* name, TavixEx v) {
            return b.app("with", {std::move(r), b.str(name), std::move(v)});
        };
        b.def("ready", OpQualifier::Action, {"p"}, [=](B& b) {
            return b.app("actionAll", {state_is(b, "p", "w"), store(b, with(b, with(b, at(b, "p"), "state", b.str("r")),
                                                                            "vote", b.str("y")))});
        });
        // The guard is the negation of the one in `ready`. Right after init every participant is
        // waiting, so a reset then answers false and leaves the state as it was.
        b.def("reset", OpQualifier::Action, {"p"}, [=](B& b) {
            return b.app("actionAll",
                         {b.app("not", {state_is(b, "p", "w")}), store(b, with(b, at(b, "p"), "state", b.str("w")))});
        });
        // There is no guard, so each call raises n by one and produces a record not seen before
        // for that participant.
        b.def("count", OpQualifier::Action, {"p"}, [=](B& b) {
            TavixEx n = b.app("iadd", {b.app("field", {at(b, "p"), b.str("n")}), b.integer(1)});
            return store(b, with(b, at(b, "p"), "n", std::move(n)));
        });
        // Literals a waiting participant holds already.
        b.def("again", OpQualifier::Action, {"p"},
              [=](B& b) { return store(b, with(b, with(b, at(b, "p"), "state", b.str("w")), "n", b.integer(0))); });
        // The whole record is replaced, not updated: state and n are there again beside a new
        // field x. A guard that remembers where a field sits must notice that the record now has
        // another layout.
        b.def("widen", OpQualifier::Action, {"p"}, [=](B& b) {
            return store(
                b, b.app("Rec", {b.str("x"), b.integer(1), b.str("state"), b.str("w"), b.str("n"), b.integer(0)}));
        });
        init = b.name("init");
        // Every participant's answers: where it is waiting, and where its count is low.
        query = b.app(
            "mapBy", {b.app("to", {b.integer(0), b.integer(3)}), b.lambda({"k"}, [=](B& b) {
                          return b.app("Tup", {state_is(b, "k", "w"),
                                               b.app("ilt", {b.app("field", {at(b, "k"), b.str("n")}), b.integer(3)})});
                      })});
        // The guard of the actions once more, but against "r" instead of "w", so an answer kept
        // for one literal cannot stand in for the other.
        ready_ones = b.app("filter", {b.app("to", {b.integer(0), b.integer(3)}),
                                      b.lambda({"k"}, [=](B& b) { return state_is(b, "k", "r"); })});
    }

    B b;
    TavixEx init;
    TavixEx query;
    TavixEx ready_ones;
};

struct ParticipantCase {
    const char* name;
    std::vector<std::pair<const char*, int>> steps; // an action and its participant
};

// Each step's answer, the state and both queries after it are those of the general form,
// however often a guard or an update site meets a record again and however many it meets.
const fast_paths::Covers kFieldGuardsAndUpdates{"FlatState.FieldGuardsAndUpdatesAnswerEveryRecordTheyMeet",
                                                {runtime::Path::field_slots, runtime::Path::field_answers,
                                                 runtime::Path::computed_updates, runtime::Path::answered_updates}};
// In the second case participant 0 is counted six times, so its n passes 3 on the way and the
// second half of its `query` answer turns from true to false at the third count. In the last case
// `count` on 2 makes n 1, so the `again` after it does change the record, unlike the first two on
// 0.
TEST(FlatState, FieldGuardsAndUpdatesAnswerEveryRecordTheyMeet) {
    const std::vector<ParticipantCase> cases = {
        {"records updated by literals and asked again",
         {{"ready", 1}, {"ready", 2}, {"ready", 1}, {"reset", 1}, {"ready", 1}, {"reset", 0}, {"ready", 3}}},
        {"more records than a site keeps",
         {{"count", 0}, {"ready", 0}, {"count", 0}, {"reset", 0}, {"count", 0}, {"ready", 0},
          {"count", 0}, {"reset", 0}, {"count", 0}, {"ready", 0}, {"count", 1}, {"count", 1},
          {"ready", 1}, {"count", 1}, {"reset", 1}, {"count", 0}, {"ready", 0}, {"reset", 0},
          {"ready", 2}, {"count", 2}, {"reset", 2}, {"ready", 0}, {"reset", 1}, {"ready", 1}}},
        {"records of another layout",
         {{"ready", 2}, {"widen", 2}, {"ready", 2}, {"widen", 1}, {"ready", 3}, {"reset", 2}, {"ready", 1}}},
        {"records set to what they hold",
         {{"again", 0},
          {"again", 0},
          {"ready", 0},
          {"again", 0},
          {"widen", 1},
          {"again", 1},
          {"again", 1},
          {"count", 2},
          {"again", 2},
          {"ready", 3},
          {"again", 3}}},
    };
    for (const ParticipantCase& c : cases) {
        SCOPED_TRACE(c.name);
        ParticipantSpec spec;
        std::vector<TavixEx> steps;
        // All the calls are built before the runs are made, as the runs take the builder's table
        // when they are constructed.
        for (const auto& [action, p] : c.steps) steps.push_back(spec.b.app(action, {spec.b.integer(p)}));
        FlatRun flat(spec.b, true);
        FlatRun general(spec.b, false);
        for (FlatRun* r : {&flat, &general}) {
            ASSERT_EQ(error_text(r->step(spec.init)), "value true");
        }
        EXPECT_TRUE(flat.reg("rm").flat_live);
        for (std::size_t i = 0; i < steps.size(); ++i) {
            SCOPED_TRACE(fmt::format("{} {}", c.steps[i].first, c.steps[i].second));
            const TavixEx& e = steps[i];
            // A guard that does not hold is an ordinary outcome here: the answer is false, nothing
            // is shifted, and the next step starts from the same records. So the two answers are
            // compared and not required to be true.
            const EvalResult got = flat.step(e);
            const EvalResult want = general.step(e);
            EXPECT_EQ(error_text(got), error_text(want));
            if (!got && !want) {
                EXPECT_EQ(got.error().trace(), want.error().trace());
            }
            EXPECT_EQ(flat.state(), general.state());
            // Both queries ask about all four participants after each step, though a step changes
            // at most one of them. Unchanged records are thus asked again and again, and a stale
            // answer for the changed one shows at once.
            for (const TavixEx& q : {spec.query, spec.ready_ones}) {
                const EvalResult a = flat.run(q);
                const EvalResult b = general.run(q);
                EXPECT_EQ(error_text(a), error_text(b));
                if (!a && !b) {
                    EXPECT_EQ(a.error().trace(), b.error().trace());
                }
            }
        }
    }
}

// A snapshot taken while a next register is flat gives its row back.
TEST(FlatState, SnapshotsKeepFlatRows) {
    FlatSpec spec;
    const TavixEx set = spec.update("m", "set", spec.b.integer(1), spec.b.integer(4));
    const TavixEx put = spec.update("m", "put", spec.b.integer(8), spec.b.integer(4));
    FlatRun flat(spec.b, true);
    ASSERT_TRUE(flat.step(spec.init));
    // `run` leaves the result in the next registers, where the snapshot has to find it; `step`
    // would have shifted it away.
    ASSERT_TRUE(flat.run(set));
    // The reference is kept over the second update and the restore, so the checks follow one and
    // the same register through flat, general and flat again.
    VariableRegister& next = flat.reg("m", true);
    ASSERT_TRUE(next.flat_live);
    const Value before = *next.whole();
    const Snapshot s = flat.storage->take_snapshot();
    // The update reads the current m, still the one from init, and adds key 8. That takes the next
    // register out of its shape, so the restore has to bring back the form as well as the
    // contents.
    ASSERT_TRUE(flat.run(put));
    EXPECT_FALSE(next.flat_live);
    flat.storage->restore(s);
    EXPECT_TRUE(next.flat_live);
    EXPECT_TRUE(*next.whole() == before);
    // The map with key 8 must not linger beside the restored row, or the register would hold two
    // different values.
    EXPECT_FALSE(next.value.has_value());
}

// Collects fed bytes.
struct FedBytes {
    // Numbers are appended as their raw bytes in the machine's own order. That is enough here
    // because both feeds are collected and compared within the same process.
    std::string out;
    void write_usize(std::uint64_t v) { out.append(reinterpret_cast<const char*>(&v), 8); }
    void write_i64(std::int64_t v) { out.append(reinterpret_cast<const char*>(&v), 8); }
    void write_u8(std::uint8_t v) { out.push_back(static_cast<char>(v)); }
    void write_bytes(const char* p, std::size_t n) { out.append(p, n); }
    // The closing 0xff keeps neighbouring texts apart: "ab" then "c" gives other bytes than "a"
    // then "bc". This byte does not occur in UTF-8 text.
    void write_text(const ir::Name& text) {
        out.append(text.data(), text.size());
        out.push_back(static_cast<char>(0xff));
    }
    std::size_t size() const { return out.size(); }
    void truncate(std::size_t n) { out.resize(n); }
};

TEST(FlatState, ARowFeedsTheBytesOfItsGeneralValue) {
    std::vector<Value> values;
    std::vector<std::pair<Value, Value>> wide;
    // The keys run from -7 to 38 in steps of three, so 16 entries cover a span of 46 slots with
    // gaps between them, and the lowest key is negative.
    for (int k = 0; k < 16; ++k) wide.emplace_back(Value::integer(k * 3 - 7), Value::integer(k % 5));
    values.push_back(Value::map_of(wide));
    values.push_back(Value::map_of({{I(5), T(true)}, {I(-1), S("a")}, {I(40), I(-9)}}));
    values.push_back(Value::list_of({I(3), T(false), S("b"), I(0)}));
    // Containers inside, and an integer too large for a word.
    values.push_back(Value::list_of({Value::list_of({I(1), I(2)}), Value::list_of({}), Value::set_of({S("x")})}));
    // Lists of integers but for their last element, and a text longer than a word.
    values.push_back(Value::list_of({Value::list_of({I(1), I(2), S("z")}), Value::list_of({I(4), T(true)}),
                                     Value::list_of({I(5), Value::integer(std::int64_t{1} << 62)}),
                                     S("a text longer than two words of bytes")}));
    values.push_back(Value::map_of({{I(2), Value::record_of({{Name("state"), S("idle")}, {Name("n"), I(3)}})},
                                    {I(0), Value::integer(std::int64_t{1} << 62)}}));
    // The longest list a row holds.
    std::vector<Value> longest(kFlatSlots, T(false));
    // A list of exactly kFlatSlots elements still has to fit; one more is added after the loop to
    // show that the next length is refused.
    values.push_back(Value::list_of(longest));
    for (const Value& v : values) {
        SCOPED_TRACE(runtime::display_text(v));
        const std::shared_ptr<const FlatShape> shape = flat_shape_of(v);
        ASSERT_TRUE(shape);
        FlatWords words;
        ASSERT_TRUE(flatten_into(*shape, v, words));
        FedBytes general;
        runtime::hash_feed(v, general);
        FedBytes flat;
        // Equal bytes mean that a state gets the same fingerprint whether a variable is held in a
        // row or as a general value. A difference would make one state count as two.
        flat_feed(*shape, words, flat);
        EXPECT_EQ(flat.out, general.out);
        // The way back is checked too, by equality and by text, so that flattening loses neither
        // the kinds of the elements nor the way the value prints.
        const Value back = materialize(*shape, words);
        EXPECT_TRUE(back == v);
        EXPECT_EQ(runtime::display_text(back), runtime::display_text(v));
    }
    // Values a row cannot hold.
    longest.push_back(T(true));
    // An empty list, a map with a text as key, a map over 0 and 64, and a list one too long. The
    // third has only two entries but spans 65 slots, so the span of the keys decides and not their
    // number.
    for (const Value& v : {Value::list_of({}), Value::map_of({{S("k"), I(1)}}),
                           Value::map_of({{I(0), I(1)}, {I(64), I(1)}}), Value::list_of(longest)})
        EXPECT_FALSE(flat_shape_of(v)) << runtime::display_text(v);
}

} // namespace
} // namespace tavix::engine::evaluator::actions_test
