// Flat registers give what the general form gives: values, errors and their texts, the values
// of a register that leaves its shape, snapshots and the fingerprint feed.
#include "engine/evaluator/tests/actions/actions_support.hpp"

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

using ir::TavixEx;

// The variables m (a map over 0..3), l (a list of three) and t (a map over {-2, 5, 40} of
// texts), their initial values, and the actions and expressions of the cases.
struct FlatSpec {
    FlatSpec() {
        b.module("flat");
        b.var("m");
        b.var("l");
        b.var("t");
        b.def("init", OpQualifier::Action, [](B& b) {
            TavixEx m = b.app("mapBy", {b.app("to", {b.integer(0), b.integer(3)}),
                                        b.lambda({"_"}, [](B& b) { return b.integer(0); })});
            TavixEx l = b.app("List", {b.integer(0), b.integer(0), b.integer(0)});
            auto pair = [&b](int k, const char* v) { return b.app("Tup", {b.integer(k), b.str(v)}); };
            TavixEx t = b.app("Map", {pair(-2, "a"), pair(5, "b"), pair(40, "c")});
            return b.app("actionAll",
                         {b.app("assign", {b.name("m"), std::move(m)}), b.app("assign", {b.name("l"), std::move(l)}),
                          b.app("assign", {b.name("t"), std::move(t)})});
        });
        init = b.name("init");
        // An update and a guard whose key is the operator's parameter.
        b.def("setAt", OpQualifier::Action, {"p"}, [this](B&) {
            return b.app("actionAll", {b.app("ilt", {b.app("nth", {b.name("l"), b.name("p")}), b.integer(1)}),
                                       update("m", "set", b.name("p"), b.integer(7))});
        });
    }

    TavixEx keep(const char* var) { return b.app("assign", {b.name(var), b.name(var)}); }
    // m[1] := 7 and l[1] := 5, t kept: a step that leaves the rows with slots that differ.
    TavixEx set_m1_and_l1() {
        return b.app("actionAll",
                     {b.app("assign", {b.name("m"), b.app("set", {b.name("m"), b.integer(1), b.integer(7)})}),
                      b.app("assign", {b.name("l"), b.app("replaceAt", {b.name("l"), b.integer(1), b.integer(5)})}),
                      keep("t")});
    }
    // assign(var, op(var, key, value)) beside keeping the other two variables.
    TavixEx update(const char* var, const char* op, TavixEx key, TavixEx value) {
        std::vector<TavixEx> parts{
            b.app("assign", {b.name(var), b.app(op, {b.name(var), std::move(key), std::move(value)})})};
        for (const char* other : {"m", "l", "t"})
            if (std::string_view(other) != var) parts.push_back(keep(other));
        return b.app("actionAll", std::move(parts));
    }

    B b;
    TavixEx init;
};

// The spec compiled over a storage whose registers may be flat, or over a general one; built
// after every expression it runs (the table is taken then).
struct FlatRun {
    FlatRun(const B& b, bool flat) : storage(make_storage(flat)), interpreter(b.table(), storage), env(storage, 0) {
        env.picker = Picker::random(1);
    }
    static StorageRef make_storage(bool flat) {
        auto s = std::make_shared<Storage>();
        s->flat_state = flat;
        return s;
    }
    [[nodiscard]] EvalResult run(const TavixEx& e) { return call(interpreter.compile(e), env); }
    // Runs an action and makes its next state current.
    [[nodiscard]] EvalResult step(const TavixEx& action) {
        EvalResult r = run(action);
        if (r && r->as_bool()) storage->shift_vars();
        return r;
    }
    VariableRegister& reg(std::string_view name, bool next = false) {
        for (const auto& [key, r] : next ? storage->next_vars : storage->vars)
            if (r->name == name) return *r;
        ADD_FAILURE() << "no variable " << name;
        return *storage->vars.begin()->second;
    }
    std::string state() { return runtime::display_text(storage->as_record()); }
    // `f` at every successor the picker (set by the caller) steps through, at most `limit`: each
    // one's answer, or the operator's panic, which ends the walk, then `next`'s account of the
    // successor (the branches recorded are those of that successor alone).
    template <typename Next> std::string successors(const CompiledExpr& f, int limit, const Next& next) {
        std::string out;
        for (int i = 0; i < limit; ++i) {
            storage->branch_ids.clear();
            try {
                out += error_text(call(f, env));
            } catch (const std::exception& e) {
                out += fmt::format("panic {}", e.what());
                break;
            }
            out += next();
            env.picker.step_forward();
            if (!env.picker.step_back()) break;
        }
        return out;
    }
    // The next value of `var`, or "-".
    std::string next_text(const char* var) {
        const std::optional<Value> next = reg(var, true).whole();
        return next ? runtime::display_text(*next) : "-";
    }

    StorageRef storage;
    Interpreter interpreter;
    Env env;
};

struct FlatCase {
    const char* name;
    // The action (or expression) run from the initial state.
    TavixEx (*make)(FlatSpec&);
    bool action;
    // Whether the flat run still holds each of m, l, t flat afterwards.
    bool m_flat, l_flat, t_flat;
};

constexpr std::int64_t kTop = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kBottom = std::numeric_limits<std::int64_t>::min();

// l := replaceAt(replaceAt(l, 0, 4), 2, l[0]), m and t kept.
TavixEx two_slots_swapped(FlatSpec& s) {
    TavixEx first = s.b.app("replaceAt", {s.b.name("l"), s.b.integer(0), s.b.integer(4)});
    return s.b.app(
        "actionAll",
        {s.b.app("assign", {s.b.name("l"), s.b.app("replaceAt", {std::move(first), s.b.integer(2),
                                                                 s.b.app("nth", {s.b.name("l"), s.b.integer(0)})})}),
         s.keep("m"), s.keep("t")});
}

// l[2] := append([4], l[0]), m and t kept.
TavixEx list_appended_to_inside(FlatSpec& s) {
    return s.update(
        "l", "replaceAt", s.b.integer(2),
        s.b.app("append", {s.b.app("List", {s.b.integer(4)}), s.b.app("nth", {s.b.name("l"), s.b.integer(0)})}));
}

// l := append(l, 4), m and t kept.
TavixEx longer_list(FlatSpec& s) {
    return s.b.app("actionAll", {s.b.app("assign", {s.b.name("l"), s.b.app("append", {s.b.name("l"), s.b.integer(4)})}),
                                 s.keep("m"), s.keep("t")});
}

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
         TavixEx m = s.b.name("m");
         m = s.b.app("set", {std::move(m), s.b.integer(1), s.b.integer(5)});
         m = s.b.app("put", {std::move(m), s.b.integer(3), s.b.str("x")});
         m = s.b.app("set", {std::move(m), s.b.integer(1), s.b.integer(6)});
         return s.b.app("actionAll", {s.b.app("assign", {s.b.name("m"), std::move(m)}), s.keep("l"), s.keep("t")});
     },
     true, true, true, true},
    {"an update of an update with an absent key",
     [](FlatSpec& s) {
         TavixEx m = s.b.app("set", {s.b.name("m"), s.b.integer(9), s.b.integer(5)});
         m = s.b.app("set", {std::move(m), s.b.integer(1), s.b.integer(6)});
         return s.b.app("actionAll", {s.b.app("assign", {s.b.name("m"), std::move(m)}), s.keep("l"), s.keep("t")});
     },
     true, true, true, true},
    {"an update of an update that puts a new key",
     [](FlatSpec& s) {
         TavixEx m = s.b.app("put", {s.b.name("m"), s.b.integer(9), s.b.integer(5)});
         m = s.b.app("set", {std::move(m), s.b.integer(9), s.b.integer(6)});
         return s.b.app("actionAll", {s.b.app("assign", {s.b.name("m"), std::move(m)}), s.keep("l"), s.keep("t")});
     },
     true, false, true, true},
    {"an update of an update out of range",
     [](FlatSpec& s) {
         TavixEx l = s.b.app("replaceAt", {s.b.name("l"), s.b.integer(1), s.b.integer(5)});
         l = s.b.app("replaceAt", {std::move(l), s.b.integer(3), s.b.integer(6)});
         return s.b.app("actionAll", {s.b.app("assign", {s.b.name("l"), std::move(l)}), s.keep("m"), s.keep("t")});
     },
     true, true, true, true},
    // Elements that are evaluated, not read where they are held.
    {"a computed element",
     [](FlatSpec& s) {
         return s.update("m", "set", s.b.integer(2), s.b.app("Set", {s.b.app("get", {s.b.name("m"), s.b.integer(1)})}));
     },
     true, true, true, true},
    {"a computed element that fails",
     [](FlatSpec& s) {
         return s.update("m", "set", s.b.integer(1), s.b.app("Set", {s.b.app("get", {s.b.name("m"), s.b.integer(9)})}));
     },
     true, true, true, true},
    {"a record built from a slot",
     [](FlatSpec& s) {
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
         return s.b.app("get", {s.b.name("t"), s.b.integer(6)});
     },
     false, true, true, true},
    {"nth out of range",
     [](FlatSpec& s) {
         return s.b.app("nth", {s.b.name("l"), s.b.integer(3)});
     },
     false, true, true, true},
    {"replaceAt out of range", [](FlatSpec& s) { return s.update("l", "replaceAt", s.b.integer(-1), s.b.integer(1)); },
     true, true, true, true},
    // Keys at the edges of t's span and far outside it (a key near the top of the integers
    // once overflowed the slot lookup).
    {"get at the lowest key",
     [](FlatSpec& s) {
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
         return s.update("m", "set", s.b.app("nth", {s.b.name("l"), s.b.integer(1)}), s.b.integer(5));
     },
     true, true, true, true},
    {"an update to a bound integer plus one",
     [](FlatSpec& s) {
         return s.b.nondet(
             "k", [](B& b) { return b.app("Set", {b.integer(2)}); },
             [&s](B& b) {
                 return s.update("l", "replaceAt", b.integer(1), b.app("iadd", {b.name("k"), b.integer(1)}));
             });
     },
     true, true, true, true},
    {"a sum too large for a word",
     [](FlatSpec& s) {
         return s.b.nondet(
             "k", [](B& b) { return b.app("Set", {b.integer(Value::kInlineMax)}); },
             [&s](B& b) {
                 return s.update("l", "replaceAt", b.integer(1), b.app("iadd", {b.name("k"), b.integer(1)}));
             });
     },
     true, true, true, true},
    {"guards by a quantifier's parameter",
     [](FlatSpec& s) {
         return s.b.app("forall", {s.b.app("Set", {s.b.integer(2), s.b.integer(0)}), s.b.lambda({"k"}, [](B& b) {
                                       return b.app("igte", {b.app("get", {b.name("m"), b.name("k")}), b.integer(0)});
                                   })});
     },
     false, true, true, true},
    {"a guard by a bound name on texts",
     [](FlatSpec& s) {
         return s.b.nondet(
             "k", [](B& b) { return b.app("Set", {b.integer(5)}); },
             [](B& b) {
                 return b.app("neq", {b.app("get", {b.name("t"), b.name("k")}), b.integer(1)});
             });
     },
     false, true, true, true},
    {"a guard by a bound name out of range",
     [](FlatSpec& s) {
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

TEST(FlatState, EveryOperationGivesWhatTheGeneralFormGives) {
    for (const FlatCase& c : kFlatCases) {
        SCOPED_TRACE(c.name);
        FlatSpec spec;
        const TavixEx e = c.make(spec);
        FlatRun flat(spec.b, true);
        FlatRun general(spec.b, false);
        for (FlatRun* r : {&flat, &general}) {
            ASSERT_EQ(error_text(r->step(spec.init)), "value true");
        }
        EXPECT_TRUE(flat.reg("m").flat_live && flat.reg("l").flat_live && flat.reg("t").flat_live);
        EXPECT_FALSE(general.reg("m").flat_live);
        const EvalResult got = c.action ? flat.step(e) : flat.run(e);
        const EvalResult want = c.action ? general.step(e) : general.run(e);
        EXPECT_EQ(error_text(got), error_text(want));
        if (!got && !want) {
            // The same expression named first in the trace (the innermost that failed).
            EXPECT_FALSE(got.error().trace().empty());
            EXPECT_EQ(got.error().trace(), want.error().trace());
        }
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
    const EvalResult first = flat.run(read);
    const EvalResult again = flat.run(read);
    ASSERT_TRUE(first && again);
    EXPECT_TRUE(first->identical(*again));
    EXPECT_TRUE(flat.reg("m").whole()->identical(*first));
    ASSERT_TRUE(flat.step(set));
    const EvalResult changed = flat.run(read);
    ASSERT_TRUE(changed);
    EXPECT_FALSE(changed->identical(*first));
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
        b.def("reset", OpQualifier::Action, {"p"}, [=](B& b) {
            return b.app("actionAll",
                         {b.app("not", {state_is(b, "p", "w")}), store(b, with(b, at(b, "p"), "state", b.str("w")))});
        });
        b.def("count", OpQualifier::Action, {"p"}, [=](B& b) {
            TavixEx n = b.app("iadd", {b.app("field", {at(b, "p"), b.str("n")}), b.integer(1)});
            return store(b, with(b, at(b, "p"), "n", std::move(n)));
        });
        // Literals a waiting participant holds already.
        b.def("again", OpQualifier::Action, {"p"},
              [=](B& b) { return store(b, with(b, with(b, at(b, "p"), "state", b.str("w")), "n", b.integer(0))); });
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
            const EvalResult got = flat.step(e);
            const EvalResult want = general.step(e);
            EXPECT_EQ(error_text(got), error_text(want));
            if (!got && !want) {
                EXPECT_EQ(got.error().trace(), want.error().trace());
            }
            EXPECT_EQ(flat.state(), general.state());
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
    ASSERT_TRUE(flat.run(set));
    VariableRegister& next = flat.reg("m", true);
    ASSERT_TRUE(next.flat_live);
    const Value before = *next.whole();
    const Snapshot s = flat.storage->take_snapshot();
    ASSERT_TRUE(flat.run(put));
    EXPECT_FALSE(next.flat_live);
    flat.storage->restore(s);
    EXPECT_TRUE(next.flat_live);
    EXPECT_TRUE(*next.whole() == before);
    EXPECT_FALSE(next.value.has_value());
}

// Collects fed bytes.
struct FedBytes {
    std::string out;
    void write_usize(std::uint64_t v) { out.append(reinterpret_cast<const char*>(&v), 8); }
    void write_i64(std::int64_t v) { out.append(reinterpret_cast<const char*>(&v), 8); }
    void write_u8(std::uint8_t v) { out.push_back(static_cast<char>(v)); }
    void write_bytes(const char* p, std::size_t n) { out.append(p, n); }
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
        flat_feed(*shape, words, flat);
        EXPECT_EQ(flat.out, general.out);
        const Value back = materialize(*shape, words);
        EXPECT_TRUE(back == v);
        EXPECT_EQ(runtime::display_text(back), runtime::display_text(v));
    }
    // Values a row cannot hold.
    longest.push_back(T(true));
    for (const Value& v : {Value::list_of({}), Value::map_of({{S("k"), I(1)}}),
                           Value::map_of({{I(0), I(1)}, {I(64), I(1)}}), Value::list_of(longest)})
        EXPECT_FALSE(flat_shape_of(v)) << runtime::display_text(v);
}

// A case of a binding over a range, led by a guard on a flat row's slot at the candidate.
struct SlotBindingRow {
    const char* name;
    std::int64_t low, high;
    const char* op; // the action called with the candidate; null: the guard inline
    // The inline guard `t[q] == text` (else `m[q] == 0`), `t[q] != text` where `differs`.
    const char* text = nullptr;
    bool differs = false;
    // t[5] := a text of these bytes in a cell of its own (not the literal's) before the picks.
    const char* fresh = nullptr;
};

// `op(var, p)`.
TavixEx at_p(B& b, const char* op, const char* var) {
    return b.app(op, {b.name(var), b.name("p")});
}

// `op(p)`: `var[p] == literal`, then `target` set at `key` to p.
void def_guarded_action(FlatSpec& spec, const char* op, const char* get, const char* var, const TavixEx& literal,
                        const char* target, const char* update, std::int64_t key) {
    spec.b.def(op, OpQualifier::Action, {"p"}, [=, &spec](B& b) {
        return b.app("actionAll", {b.app("eq", {at_p(b, get, var), literal}),
                                   spec.update(target, update, b.integer(key), b.name("p"))});
    });
}

// exists(k in 0..2, l[k] < v + 1)
TavixEx some_slot_below_v(B& b) {
    return b.app("exists", {b.app("to", {b.integer(0), b.integer(2)}), b.lambda({"k"}, [](B& b) {
                                return b.app("ilt", {b.app("nth", {b.name("l"), b.name("k")}),
                                                     b.app("iadd", {b.name("v"), b.integer(1)})});
                            })});
}

// lowAt(p): let v = m[p] in l[p] < 1, some slot of l below v + 1, m[p] := v + 1.
TavixEx low_at(FlatSpec& spec, B& b) {
    return b.let(
        "v", OpQualifier::Val, [](B& b) { return at_p(b, "get", "m"); },
        [&spec](B& b) {
            TavixEx below = some_slot_below_v(b);
            return b.app("actionAll",
                         {b.app("ilt", {at_p(b, "nth", "l"), b.integer(1)}), std::move(below),
                          spec.update("m", "set", b.name("p"), b.app("iadd", {b.name("v"), b.integer(1)}))});
        });
}

// The binding's body: the call of the row's action at q, or its inline guard and l[2] := q.
TavixEx slot_binding_body(FlatSpec& spec, B& b, const SlotBindingRow& row) {
    if (row.op != nullptr) return b.app(row.op, {b.name("q")});
    TavixEx guard = row.text != nullptr
                        ? b.app(row.differs ? "neq" : "eq", {b.app("get", {b.name("t"), b.name("q")}), b.str(row.text)})
                        : b.app("eq", {b.app("get", {b.name("m"), b.name("q")}), b.integer(0)});
    return b.app("actionAll", {std::move(guard), spec.update("l", "replaceAt", b.integer(2), b.name("q"))});
}

// t[5] := `bytes` as a record's field name, a text in a cell of its own; nothing for null. Built
// before the run is made, as the run compiles the builder's table.
TavixEx fresh_text(FlatSpec& spec, const char* bytes) {
    if (bytes == nullptr) return TavixEx();
    B& b = spec.b;
    return spec.update("t", "set", b.integer(5),
                       b.app("getOnlyElement", {b.app("fieldNames", {b.app("Rec", {b.str(bytes), b.integer(0)})})}));
}

// Steps `run` through the spec's init, `prepare` and `fresh` (unless null): m, l and t flat.
void step_to_flat_rows(FlatRun& run, FlatSpec& spec, const TavixEx& prepare, const TavixEx* fresh) {
    EXPECT_EQ(error_text(run.step(spec.init)), "value true");
    EXPECT_EQ(error_text(run.step(prepare)), "value true");
    if (fresh != nullptr) {
        EXPECT_EQ(error_text(run.step(*fresh)), "value true");
    }
    EXPECT_TRUE(run.reg("m").flat_live && run.reg("l").flat_live && run.reg("t").flat_live);
}

// Every successor of the row's binding, with the fast paths or without.
std::string slot_binding_successors(const SlotBindingRow& row, bool fast) {
    const runtime::ScopedFastPaths paths(runtime::FastPaths{.slot_scans = fast, .let_peeks = fast, .text_scans = fast});
    FlatSpec spec;
    B& b = spec.b;
    def_guarded_action(spec, "zeroAt", "get", "m", b.integer(0), "l", "replaceAt", 0);
    def_guarded_action(spec, "nineAt", "get", "m", b.integer(9), "l", "replaceAt", 0);
    def_guarded_action(spec, "textAt", "get", "t", b.str("b"), "m", "set", 0);
    b.def("lowAt", OpQualifier::Action, {"p"}, [&spec](B& b) { return low_at(spec, b); });
    const TavixEx prepare = spec.set_m1_and_l1();
    const TavixEx binding = b.nondet(
        "q",
        [&row](B& b) {
            return b.app("to", {b.integer(row.low), b.integer(row.high)});
        },
        [&row, &spec](B& b) { return slot_binding_body(spec, b, row); });
    const TavixEx fresh = fresh_text(spec, row.fresh);
    FlatRun run(b, true);
    step_to_flat_rows(run, spec, prepare, row.fresh != nullptr ? &fresh : nullptr);
    run.env.picker = Picker::backtracking();
    const CompiledExpr f = run.interpreter.compile(binding);
    return run.successors(f, 16,
                          [&run] { return fmt::format(" m' {} l' {}; ", run.next_text("m"), run.next_text("l")); });
}

// A binding over a range whose called action leads with a guard on a flat row's slot at the
// candidate, and a let over such a slot: every successor the model checker's picker steps
// through, with its picks, errors and next state, is the same where the row answers for the
// guard over a run of candidates and fills the let on entry (switches `slot_scans` and
// `let_peeks`, with texts compared by `text_scans`) as where each candidate is asked and the
// let evaluated on first read.
TEST(FastPathsEquivalence, BindingsAndLetsOverFlatRowsGiveTheSameSuccessors) {
    const std::vector<SlotBindingRow> rows = {
        {"a list's slots below a bound", 0, 2, "setAt"},
        {"a map's slots equal to a literal, from a range that does not start at 0", 1, 3, "zeroAt"},
        {"a range past the map's keys, the first key it lacks asked", 2, 6, "zeroAt"},
        {"a range past the list's end", 1, 4, "setAt"},
        {"a text map over keys with gaps", -2, 6, "textAt"},
        {"no candidate the row lets through", 0, 3, "nineAt"},
        {"a let over the candidate's slot, read in a quantifier and an update", 0, 2, "lowAt"},
        {"a let whose slot the row lacks", 2, 5, "lowAt"},
        // The binding's body itself led by the guard on its own name.
        {"an inline guard on the binding's name", 0, 3, nullptr},
        {"an inline guard past the map's keys", 1, 5, nullptr},
        // Texts against a text literal: the literal's own word, other literals' words, keys the
        // map lacks, a text of the literal's bytes in another cell.
        {"an inline text guard over keys with gaps", -2, 6, nullptr, "b"},
        {"an inline text guard no slot holds", -2, 5, nullptr, "d"},
        {"an inline text guard that differs", -2, 6, nullptr, "b", true},
        {"an inline text guard that differs, every slot the literal's", 5, 5, nullptr, "b", true},
        {"a text of the literal's bytes in another cell", -2, 6, nullptr, "b", false, "b"},
        {"a text of another hash in another cell, differs", -2, 6, nullptr, "b", true, "x"},
        {"a called text guard over another cell's text", -2, 6, "textAt", nullptr, false, "b"},
    };
    for (const SlotBindingRow& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string general = slot_binding_successors(row, false);
        EXPECT_EQ(slot_binding_successors(row, true), general);
    }
}

// A case of a binding over a range, led by a guard on a field of a flat row's record.
struct RecordBindingRow {
    const char* name;
    std::int64_t low, high;
    const char* state;       // the state the guard looks for
    bool called;             // the guard in a called action, else inline on the binding's name
    std::int64_t integer_at; // the key at which the row holds an integer, which has no field (-1: none)
};

// [state |-> state]
TavixEx state_record(B& b, const char* state) {
    return b.app("Rec", {b.str("state"), b.str(state)});
}

// rm := mapBy(0..3, _ => [state |-> "w"])
TavixEx waiting_records(B& b) {
    return b.app("assign",
                 {b.name("rm"), b.app("mapBy", {b.app("to", {b.integer(0), b.integer(3)}),
                                                b.lambda({"_"}, [](B& b) { return state_record(b, "w"); })})});
}

// The guard on `k`'s record, then its state set to "d".
TavixEx guarded_record(B& b, const RecordBindingRow& row, const char* k) {
    TavixEx read = b.app("get", {b.name("rm"), b.name(k)});
    TavixEx done = b.app("with", {b.app("get", {b.name("rm"), b.name(k)}), b.str("state"), b.str("d")});
    return b.app("actionAll",
                 {b.app("eq", {b.app("field", {std::move(read), b.str("state")}), b.str(row.state)}),
                  b.app("assign", {b.name("rm"), b.app("set", {b.name("rm"), b.name(k), std::move(done)})})});
}

// Every successor of the row's binding, with the fast paths or without.
std::string record_binding_successors(const RecordBindingRow& row, bool fast) {
    runtime::FastPaths switches;
    switches.field_scans = fast;
    const runtime::ScopedFastPaths paths(switches);
    B b;
    b.module("records");
    b.var("rm");
    b.def("init", OpQualifier::Action, waiting_records);
    b.def("moveAt", OpQualifier::Action, {"p"}, [&](B& b) { return guarded_record(b, row, "p"); });
    TavixEx rm = b.app("set", {b.name("rm"), b.integer(1), state_record(b, "p")});
    rm = b.app("set",
               {std::move(rm), b.integer(3), b.app("Rec", {b.str("state"), b.str("p"), b.str("vote"), b.str("y")})});
    if (row.integer_at >= 0) rm = b.app("set", {std::move(rm), b.integer(row.integer_at), b.integer(5)});
    const TavixEx prepare = b.app("assign", {b.name("rm"), std::move(rm)});
    const TavixEx binding = b.nondet(
        "q",
        [&row](B& b) {
            return b.app("to", {b.integer(row.low), b.integer(row.high)});
        },
        [&](B& b) { return row.called ? b.app("moveAt", {b.name("q")}) : guarded_record(b, row, "q"); });
    const TavixEx init = b.name("init");
    FlatRun run(b, true);
    EXPECT_EQ(error_text(run.step(init)), "value true");
    EXPECT_EQ(error_text(run.step(prepare)), "value true");
    EXPECT_TRUE(run.reg("rm").flat_live);
    run.env.picker = Picker::backtracking();
    const CompiledExpr f = run.interpreter.compile(binding);
    // The field of an integer is the operator's panic, which ends the walk.
    return run.successors(f, 16, [&run] { return fmt::format(" rm' {}; ", run.next_text("rm")); });
}

// A binding over a range whose body (or the action it calls) leads with a guard on a field of
// a flat row's record at the candidate: every successor the model checker's picker steps
// through, with its errors and next state, is the same where the row's records answer for the
// guard over a run of candidates (switch `field_scans`) as where each candidate is asked.
TEST(FastPathsEquivalence, BindingsOverRowsOfRecordsGiveTheSameSuccessors) {
    const std::vector<RecordBindingRow> rows = {
        {"records passed over before one the guard accepts", 0, 3, "p", true, -1},
        {"no record the guard accepts", 0, 3, "x", true, -1},
        {"a range past the row's keys", 2, 6, "p", true, -1},
        {"a slot without a record after one accepted fails as the guard fails", 0, 3, "p", true, 2},
        {"an inline guard on the binding's name", 1, 3, "w", false, -1},
        {"an inline guard over a slot without a record", 0, 2, "w", false, 1},
    };
    for (const RecordBindingRow& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string general = record_binding_successors(row, false);
        EXPECT_EQ(record_binding_successors(row, true), general);
        EXPECT_NE(general.find(row.state[0] == 'x' ? "value false" : "value true"), std::string::npos) << general;
        EXPECT_EQ(general.find("panic") != std::string::npos, row.integer_at >= 0) << general;
    }
}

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

// Every successor of a binding over 0..3 led by `guard`, with the fast paths or without.
std::string successors(const Guard& guard, bool fast, bool metadata) {
    const runtime::ScopedFastPaths paths(runtime::FastPaths{.slot_junctions = fast});
    FlatSpec spec;
    B& b = spec.b;
    const TavixEx prepare = spec.set_m1_and_l1();
    const TavixEx binding = b.nondet(
        "q",
        [](B& b) {
            return b.app("to", {b.integer(0), b.integer(3)});
        },
        [&](B& b) {
            return b.app("actionAll", {guard(b), spec.update("l", "replaceAt", b.integer(2), b.name("q"))});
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

// `and` of comparisons and `or`s of comparisons over flat rows' slots at literal keys and a
// bound name, and `or`s of such `and`s and comparisons: each candidate's answer, error (with
// its `#trace` ids), next state and, where step metadata is collected, the branches recorded
// are the same where the row's words answer (switch `slot_junctions`, with
// `junction_alternatives`) as where each conjunct, disjunct and comparison is evaluated.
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
    };
    for (const auto& [name, guard] : rows)
        for (const bool metadata : {false, true}) {
            SCOPED_TRACE(fmt::format("{}{}", name, metadata ? ", with step metadata" : ""));
            const std::string general = successors(guard, false, metadata);
            EXPECT_EQ(successors(guard, true, metadata), general);
        }
}

// Comparisons of sums of `ite`s and held terms (switch `summed_comparisons`) and element reads
// keyed by element reads (switch `nested_reads`), over flat rows and over general values: each
// candidate's answer, error (with its `#trace` ids), next state and, where step metadata is
// collected, the branches recorded are the same where the words answer as where each part is
// evaluated. m = {0: 0, 1: 7, 2: 0, 3: 0}, l = [0, 5, 0], t = {-2: "a", 5: "b", 40: "c"}.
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
        const runtime::ScopedFastPaths paths(runtime::FastPaths{.nested_reads = fast, .summed_comparisons = fast});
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

// A case of a count over a range of a flat row's slots.
struct CountRow {
    const char* name;
    std::int64_t low, high;
    const char* var; // "m" and "t" read by `get`, "l" by `nth`
    const char* op;
    bool text;                   // the literal a text ("b"), else the integer 0
    const char* m2;              // m[2] := this text before the count, or null
    const char* fresh = nullptr; // t[5] := a text of these bytes in a cell of its own
};

// The count of the row's range, or its error with its `#trace` ids, with the fast paths or without.
std::string count_answer(const CountRow& row, bool fast) {
    const runtime::ScopedFastPaths paths(
        runtime::FastPaths{.slot_scans = fast, .text_scans = fast, .counted_scans = fast});
    FlatSpec spec;
    B& b = spec.b;
    const auto guard = [&row](B& b) {
        TavixEx read = b.app(std::string_view(row.var) == "l" ? "nth" : "get", {b.name(row.var), b.name("q")});
        return b.app(row.op, {std::move(read), row.text ? b.str("b") : b.integer(0)});
    };
    const auto count = [&](B& b) {
        return b.app("size", {b.app("filter",
                                    {b.app("to", {b.integer(row.low), b.integer(row.high)}), b.lambda({"q"}, guard)})});
    };
    const TavixEx e = count(b);
    const TavixEx prepare =
        row.m2 == nullptr ? spec.set_m1_and_l1() : spec.update("m", "set", b.integer(2), b.str(row.m2));
    const TavixEx fresh = fresh_text(spec, row.fresh);
    FlatRun run(b, true);
    step_to_flat_rows(run, spec, prepare, row.fresh != nullptr ? &fresh : nullptr);
    const EvalResult r = run.run(e);
    std::string out = error_text(r);
    if (!r) out += fmt::format(" trace [{}]", fmt::join(r.error().trace(), ", "));
    return out;
}

// `size(filter(range, q => guard))` whose guard reads a flat row's slot at `q`: the count, or
// the error with its `#trace` ids, is the same where the row answers for the whole range
// (switch `counted_scans`, with `slot_scans` and `text_scans`) as where each element is asked.
TEST(FastPathsEquivalence, CountsOverFlatRowSlotsGiveWhatTheWalkGives) {
    const std::vector<CountRow> rows = {
        {"a map's slots equal to an integer", 0, 3, "m", "eq", false, nullptr},
        {"a map's slots that differ from an integer", 0, 3, "m", "neq", false, nullptr},
        {"a list's slots below an integer", 0, 2, "l", "ilt", false, nullptr},
        {"a range past the map's keys", 0, 5, "m", "eq", false, nullptr},
        {"a range past the list's end", 1, 3, "l", "ilt", false, nullptr},
        {"an empty range", 3, 1, "m", "eq", false, nullptr},
        {"a text map's one key", 5, 5, "t", "eq", true, nullptr},
        {"a text map's one key, differs", -2, -2, "t", "neq", true, nullptr},
        {"a text map over keys with gaps", -2, 6, "t", "eq", true, nullptr},
        {"a text of the literal's bytes in another cell", 5, 5, "t", "eq", true, nullptr, "b"},
        {"a text of another hash in another cell", 5, 5, "t", "neq", true, nullptr, "x"},
        {"a map holding a text and integers, against the text", 0, 3, "m", "eq", true, "b"},
        {"a map holding a text and integers, against an integer", 0, 3, "m", "eq", false, "b"},
        {"a map holding another text, differs", 0, 3, "m", "neq", true, "c"},
    };
    for (const CountRow& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string general = count_answer(row, false);
        EXPECT_EQ(count_answer(row, true), general);
    }
}

// A fold to the largest or smallest of a flat row's slots, `ite(cmp(x[e], acc), x[e], acc)`
// and its other spellings: the value, or the error with its `#trace` ids, and, where step
// metadata is collected, the branches recorded are the same where the slots are read in the
// set's order (switch `fold_slots`, with `fold_extremes`) as where the body answers each time.
TEST(FastPathsEquivalence, FoldsOverFlatRowSlotsGiveWhatTheBodyGives) {
    struct Row {
        const char* name;
        const char* var; // "m" read by `get`, "l" by `nth`
        const char* cmp;
        bool acc_first; // the accumulator is the comparison's left operand
        bool then_slot; // the then branch is the slot
        std::int64_t init;
        B::Body set;
        std::optional<std::int64_t> m2 = std::nullopt; // m[2] := this integer before the fold
    };
    const auto range = [](std::int64_t low, std::int64_t high) {
        return [=](B& b) { return b.app("to", {b.integer(low), b.integer(high)}); };
    };
    const std::vector<Row> rows = {
        {"the largest of a map's slots", "m", "igt", false, true, 0, range(0, 3)},
        {"the smallest, the branches the other way round", "m", "igte", false, false, 100, range(0, 3)},
        {"the largest, the accumulator on the left", "m", "ilt", true, true, -5, range(0, 3)},
        {"the smallest at most, the accumulator on the left", "m", "ilte", true, false, 3, range(0, 3)},
        {"a list's slots", "l", "igt", false, true, 0, range(0, 2)},
        {"a range past the map's keys", "m", "igt", false, true, 0, range(0, 5)},
        {"a range past the list's end", "l", "igt", false, true, 0, range(1, 3)},
        {"an empty range", "m", "igt", false, true, 4, range(3, 1)},
        {"a set's elements in its order", "m", "igt", false, true, 0,
         [](B& b) {
             return b.app("Set", {b.integer(3), b.integer(1), b.integer(0)});
         }},
        {"an accumulator beyond the inline integers", "m", "igt", false, true, std::int64_t{1} << 62, range(0, 3)},
        {"a slot beyond the inline integers", "m", "igt", false, true, 0, range(0, 3), std::int64_t{1} << 62},
        {"a slot beyond the inline integers, the smallest", "m", "ilt", true, false, 9, range(0, 3),
         -(std::int64_t{1} << 62)},
    };
    const auto folded = [](const Row& row, bool fast, bool metadata) {
        const runtime::ScopedFastPaths paths(runtime::FastPaths{.fold_slots = fast});
        FlatSpec spec;
        B& b = spec.b;
        const auto slot = [&row](B& b) {
            return b.app(std::string_view(row.var) == "l" ? "nth" : "get", {b.name(row.var), b.name("k")});
        };
        const auto acc = [](B& b) { return b.name("a"); };
        const TavixEx e = b.app(
            "fold",
            {row.set(b), b.integer(row.init), b.lambda({"a", "k"}, [&](B& b) {
                 TavixEx cond = row.acc_first ? b.app(row.cmp, {acc(b), slot(b)}) : b.app(row.cmp, {slot(b), acc(b)});
                 return b.app("ite",
                              {std::move(cond), row.then_slot ? slot(b) : acc(b), row.then_slot ? acc(b) : slot(b)});
             })});
        const TavixEx prepare =
            row.m2 ? spec.update("m", "set", b.integer(2), b.integer(*row.m2)) : spec.set_m1_and_l1();
        FlatRun run(b, true);
        EXPECT_EQ(error_text(run.step(spec.init)), "value true");
        EXPECT_EQ(error_text(run.step(prepare)), "value true");
        EXPECT_TRUE(run.reg("m").flat_live && run.reg("l").flat_live);
        run.storage->store_metadata = metadata;
        run.storage->branch_ids.clear();
        const EvalResult r = run.run(e);
        std::string out = error_text(r);
        if (!r) out += fmt::format(" trace [{}]", fmt::join(r.error().trace(), ", "));
        return out + fmt::format(" branches [{}]", fmt::join(run.storage->branch_ids, ", "));
    };
    for (const Row& row : rows)
        for (const bool metadata : {false, true}) {
            SCOPED_TRACE(fmt::format("{}{}", row.name, metadata ? ", with step metadata" : ""));
            const std::string general = folded(row, false, metadata);
            EXPECT_EQ(folded(row, true, metadata), general);
        }
}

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
    switches.computed_let_peeks = switches.held_negations = switches.held_chains = fast;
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
// held, lead the let's conjunction and pass over runs of candidates from the row's words, and
// the chains store held slots (switches `computed_let_peeks`, `held_negations`, `held_guards`,
// `guard_scans`, `led_lets`, `held_chains`) as where each is evaluated.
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

// A choice among bindings over a held range, each led by a guard on a flat row's slot at its
// bound name: an alternative the choice's check finds live is entered at the candidate the
// check found (switch `found_candidates`), or walks the row from its first candidate; every
// successor the model checker's picker steps through, with its answer and next state, is the
// same both ways.
TEST(FastPathsEquivalence, ChoicesEnterTheCandidateTheirCheckFound) {
    struct Alternative {
        const char* op;      // `eq` or `neq` of m[q] and the literal
        std::int64_t number; // the literal, unless `text`
        const char* text = nullptr;
        std::int64_t above = -1; // a later conjunct `q > above`, where not -1
    };
    struct Row {
        const char* name;
        std::int64_t low, high;
        std::vector<Alternative> alternatives;
        bool text_at_2 = false; // m[2] := "b" before the picks
    };
    // m is 0, 7, 0, 0 at keys 0 to 3.
    const std::vector<Row> rows = {
        {"the first candidate accepted", 0, 3, {{"eq", 0}}},
        {"a later candidate, the ones before it rejected", 0, 3, {{"eq", 7}}},
        {"a guard that differs", 0, 3, {{"neq", 0}}},
        {"the found candidate failing a later conjunct, the next ones holding", 0, 3, {{"eq", 0, nullptr, 0}}},
        {"every candidate the guard accepts failing a later conjunct", 0, 3, {{"eq", 0, nullptr, 3}, {"eq", 7}}},
        {"alternatives passed over before a live one", 0, 3, {{"eq", 9}, {"eq", 5}, {"eq", 7}}},
        {"every alternative live", 0, 3, {{"eq", 0}, {"eq", 7}, {"neq", 7}}},
        {"a range that does not start at 0", 1, 3, {{"eq", 0}, {"eq", 7}}},
        {"a range of one candidate", 2, 2, {{"eq", 7}, {"eq", 0}}},
        {"a text among integers", 0, 3, {{"eq", 0, "b"}, {"neq", 0, "b"}, {"eq", 0}}, true},
    };
    const auto successors = [](const Row& row, bool found) {
        runtime::FastPaths paths;
        paths.found_candidates = found;
        const runtime::ScopedFastPaths scoped(paths);
        FlatSpec spec;
        B& b = spec.b;
        b.def("Procs", OpQualifier::Val, [&row](B& b) {
            return b.app("to", {b.integer(row.low), b.integer(row.high)});
        });
        std::vector<TavixEx> alternatives;
        for (const Alternative& a : row.alternatives)
            alternatives.push_back(b.nondet(
                "q", [](B& b) { return b.name("Procs"); },
                [&a, &spec](B& b) {
                    TavixEx literal = a.text != nullptr ? b.str(a.text) : b.integer(a.number);
                    std::vector<TavixEx> parts{
                        b.app(a.op, {b.app("get", {b.name("m"), b.name("q")}), std::move(literal)})};
                    if (a.above >= 0) parts.push_back(b.app("igt", {b.name("q"), b.integer(a.above)}));
                    parts.push_back(spec.update("l", "replaceAt", b.integer(2), b.name("q")));
                    return b.app("actionAll", std::move(parts));
                }));
        const TavixEx choice = b.app("actionAny", std::move(alternatives));
        const TavixEx prepare = spec.set_m1_and_l1();
        const TavixEx text = spec.update("m", "set", b.integer(2), b.str("b"));
        FlatRun run(b, true);
        EXPECT_EQ(error_text(run.step(spec.init)), "value true");
        EXPECT_EQ(error_text(run.step(prepare)), "value true");
        if (row.text_at_2) {
            EXPECT_EQ(error_text(run.step(text)), "value true");
        }
        EXPECT_TRUE(run.reg("m").flat_live && run.reg("l").flat_live);
        run.env.picker = Picker::backtracking();
        const CompiledExpr f = run.interpreter.compile(choice);
        return run.successors(f, 16, [&run] { return fmt::format(" l' {}; ", run.next_text("l")); });
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string walked = successors(row, false);
        EXPECT_NE(walked.find("value true"), std::string::npos);
        EXPECT_EQ(successors(row, true), walked);
    }
}

} // namespace
} // namespace tavix::engine::evaluator::actions_test
