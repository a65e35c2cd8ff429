#pragma once
// The equivalence tests of the evaluator's fast paths (fast_paths_*_test.cpp): every case is
// compiled and run once with the switches off and once with them on, and everything a caller
// can see must be the same. The specification the cases share, how a case runs, and the pieces
// of several families' cases.
#include "actions_support.hpp"

#include "engine/runtime/fast_paths.hpp"
#include "testing/ir_builder/fn.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace tavix::engine::evaluator::actions_test::fast_paths {
using runtime::FastPaths;
using runtime::ScopedFastPaths;

using runtime::Path;

// Every switch off: the general paths alone.
inline constexpr FastPaths kGeneral = runtime::kNoFastPaths;

inline constexpr FastPaths kFast{.lazy_snapshot = true, .flat_state = false, .fused = true};

inline std::string result_text(const EvalResult& r) {
    if (r) return "value " + runtime::display_text(*r);
    return fmt::format("{}: {} #trace [{}]", r.error().code(), r.error().message(), fmt::join(r.error().trace(), ", "));
}

inline std::string optional_text(const std::optional<Value>& v) {
    return v ? runtime::display_text(*v) : "unset";
}

// A specification of the variables x, y (integers), m (a map from 0..4), l (a list of three)
// and z (never set), with the definitions the cases use; `expr` builds the case's expression.
struct Spec {
    explicit Spec(const tavix::testing::Fn<ir::TavixEx(B&, Spec&)>& expr) {
        b.module("m");
        for (const char* v : {"x", "y", "m", "l", "z"}) b.var(v);
        b.def("guardAction", OpQualifier::Action, [](B& b) { return b.app("eq", {b.name("x"), b.integer(1)}); });
        b.def("isTen", OpQualifier::Def, {"p"}, [this](B& b) {
            return b.app("eq", {mark("inTen", b.app("get", {b.name("m"), b.name("p")})), b.integer(10)});
        });
        // An action of one parameter: a guard on its element, then writes.
        b.def("bump", OpQualifier::Action, {"p"}, [this](B& b) { return bump(b); });
        // An action that calls another; the first one entered names the step.
        b.def("outer", OpQualifier::Action, {"q"}, [](B& b) {
            return b.app("actionAll", {b.app("bump", {b.name("q")}), b.app("eq", {b.name("x"), b.integer(0)})});
        });
        // An action of one parameter whose conjunction sits under a let its guard does not
        // read: the let's definition reads m at p + d (d = 0 reads the guard's element again),
        // a later conjunct is false where it is p + 8 (p = 2).
        for (const auto& [op, d] : {std::pair{"leveled", 0}, std::pair{"leveledOff", 5}})
            b.def(op, OpQualifier::Action, {"p"}, [this, d](B& b) {
                return b.let(
                    "v", OpQualifier::Val, [this, d](B& b) { return leveled_read(b, d); },
                    [this, d](B& b) { return leveled_body(b, d); });
            });
        // The same with a guard that reads the let's name, and an action whose later conjunct
        // fails.
        b.def("letGuarded", OpQualifier::Action, {"p"},
              [](B& b) { return b.let("v", OpQualifier::Val, m_at_p, let_guarded_body); });
        b.def("failsLater", OpQualifier::Action, {"p"}, [this](B& b) { return fails_later(b); });
        // Actions whose guard reads no parameter: whether a variable is in a collection of
        // constants (x is 0; z is never set).
        for (const auto& [op, v, low] :
             {std::tuple{"xInOneTwo", "x", 1}, std::tuple{"xInZeroOne", "x", 0}, std::tuple{"zInOneTwo", "z", 1}})
            b.def(op, OpQualifier::Action, {"p"}, [this, op, v, low](B& b) {
                ir::TavixEx in =
                    b.app("contains", {b.app("Set", {b.integer(low), b.integer(low + 1)}), mark(op, b.name(v))});
                return b.app("actionAll", {std::move(in), b.app("assign", {b.name("y"), b.name("p")})});
            });
        // A let over the parameter, read in a quantifier's body and in a branch.
        b.def("lowest", OpQualifier::Def, {"p"},
              [](B& b) { return b.let("v", OpQualifier::Val, m_at_p, lowest_body); });
        // Operators of several parameters: one that reads an element by its first, an action.
        b.def("pair", OpQualifier::Def, {"a", "b"}, [this](B& b) {
            return b.app("iadd",
                         {b.app("imul", {mark("inPair", b.app("get", {b.name("m"), b.name("a")})), b.integer(100)}),
                          b.name("b")});
        });
        b.def("bumpBy", OpQualifier::Action, {"p", "v"}, bump_by);
        // A definition memoised per state, one that fails, and collections of constants.
        b.def("total", OpQualifier::Val, [](B& b) { return b.app("iadd", {b.name("x"), b.integer(5)}); });
        b.def("missing", OpQualifier::Val, [](B& b) { return b.app("get", {b.name("m"), b.integer(7)}); });
        b.def("ids", OpQualifier::Val, [](B& b) { return b.app("List", {b.integer(7), b.integer(8), b.integer(9)}); });
        b.def("nested", OpQualifier::Val, [](B& b) {
            return b.app("List", {b.app("List", {}), b.app("List", {b.integer(4), b.integer(5)})});
        });
        root = expr(b, *this);
    }
    // Remembers an expression's id under a label and gives it back.
    ir::TavixEx mark(const char* label, ir::TavixEx e) {
        ids[label] = e.id();
        return e;
    }

    // The longer definitions' bodies, as functions of their own: clang-format lays out a body
    // nested in the constructor's calls again for every layout it tries for the call.
    ir::TavixEx bump(B& b) {
        ir::TavixEx bumped = mark("bumped", b.app("get", {b.name("m"), b.name("p")}));
        return b.app("actionAll", {mark("bumpGuard", b.app("eq", {std::move(bumped), b.integer(10)})),
                                   b.app("assign", {b.name("y"), b.name("p")}),
                                   b.app("assign", {b.name("x"), b.app("iadd", {b.name("x"), b.integer(1)})})});
    }
    ir::TavixEx leveled_read(B& b, int d) {
        ir::TavixEx read = b.app("get", {b.name("m"), b.app("iadd", {b.name("p"), b.integer(d)})});
        return d != 0 ? mark("letRead", std::move(read)) : read;
    }
    ir::TavixEx leveled_body(B& b, int d) {
        ir::TavixEx guard = b.app("eq", {b.app("get", {b.name("m"), b.name("p")}), b.integer(10)});
        return b.app("actionAll", {d == 0 ? mark("leveledGuard", std::move(guard)) : guard,
                                   b.app("assign", {b.name("y"), b.name("v")}),
                                   b.app("neq", {b.name("v"), b.app("iadd", {b.name("p"), b.integer(8)})}),
                                   b.app("assign", {b.name("x"), b.app("iadd", {b.name("x"), b.integer(1)})})});
    }
    ir::TavixEx fails_later(B& b) {
        ir::TavixEx guard = b.app("eq", {b.app("get", {b.name("m"), b.name("p")}), b.integer(10)});
        ir::TavixEx sets_y = b.app("assign", {b.name("y"), b.name("p")});
        ir::TavixEx x = b.name("x");
        ir::TavixEx later = mark("laterInCall", b.app("get", {b.name("m"), b.integer(9)}));
        return b.app("actionAll",
                     {std::move(guard), std::move(sets_y), b.app("assign", {std::move(x), std::move(later)})});
    }
    // m[p]
    static ir::TavixEx m_at_p(B& b) { return b.app("get", {b.name("m"), b.name("p")}); }
    static ir::TavixEx let_guarded_body(B& b) {
        return b.app("actionAll",
                     {b.app("eq", {b.name("v"), b.integer(10)}), b.app("assign", {b.name("y"), b.name("v")})});
    }
    static ir::TavixEx lowest_body(B& b) {
        auto k_is_p_or_v_at_most = [](B& b) {
            ir::TavixEx k_is_p = b.app("eq", {b.name("k"), b.name("p")});
            return b.app("or",
                         {std::move(k_is_p), b.app("ilte", {b.name("v"), b.app("get", {b.name("m"), b.name("k")})})});
        };
        return b.app("forall", {b.app("to", {b.integer(0), b.integer(4)}), b.lambda({"k"}, k_is_p_or_v_at_most)});
    }
    static ir::TavixEx bump_by(B& b) {
        ir::TavixEx guard = b.app("eq", {b.app("get", {b.name("m"), b.name("p")}), b.integer(10)});
        return b.app("actionAll", {std::move(guard), b.app("assign", {b.name("y"), b.name("v")})});
    }

    B b;
    ir::TavixEx root;
    std::map<std::string, IrId> ids;
};

struct Setup {
    bool metadata = false;
    std::vector<const char*> soft;     // labels of soft guard sites (soft now)
    std::vector<const char*> mutation; // labels of mutation sites
    const char* mutated = nullptr;     // the active mutation's site
    std::uint8_t change = kMutationNone;
    bool backtracking = false; // the model checker's picker, in place of a random one
};

inline Setup soft_at(const char* label) {
    Setup s;
    s.soft = {label};
    return s;
}
// A mutation site that is not the active mutation: its closure is wrapped, nothing changed.
inline Setup sited_at(const char* label) {
    Setup s;
    s.mutation = {label};
    return s;
}
inline Setup mutated_at(const char* label, std::uint8_t change) {
    Setup s;
    s.mutation = {label};
    s.mutated = label;
    s.change = change;
    return s;
}

// Everything a caller sees after one evaluation, as text.
inline std::string run(const Spec& spec, const Setup& setup, FastPaths paths) {
    ScopedFastPaths scope(paths);
    Compiled c(spec.b, setup.backtracking ? Picker::backtracking() : Picker::random(1));
    Storage& s = c.storage();
    for (const char* label : setup.soft) {
        s.soft_guard_sites.insert(spec.ids.at(label));
        s.soft_sites.insert(spec.ids.at(label));
    }
    for (const char* label : setup.mutation) s.mutation_sites.insert(spec.ids.at(label));
    if (setup.mutated) s.mutation_site = spec.ids.at(setup.mutated);
    s.mutation_change = setup.change;
    s.store_metadata = setup.metadata;
    CompiledExpr f = c.compile(spec.root);
    s.initialize_nondet_picks(c.interpreter.nondet_names);

    c.set_current("x", I(0));
    c.set_current("y", I(0));
    c.set_current("m", Value::map_of({{I(0), I(10)}, {I(1), I(11)}, {I(2), I(10)}, {I(3), I(13)}, {I(4), I(10)}}));
    c.set_current("l", Value::list_of({I(3), I(1), S("a")}));
    // What the step had written before this evaluation, which a roll-back must give back.
    for (const auto& [key, reg] : s.next_vars)
        if (reg->name == "y") reg->value = I(99);
    if (setup.metadata) {
        s.branch_ids = {1000};
        s.assigned_sites = {2000};
    }

    EvalResult r = call(f, c.env);
    std::string out = result_text(r);
    for (const auto& [key, reg] : s.next_vars)
        out += fmt::format("\n{}' = {}", reg->name.view(), optional_text(reg->value));
    out +=
        fmt::format("\nassigned [{}] branches [{}]", fmt::join(s.assigned_sites, ", "), fmt::join(s.branch_ids, ", "));
    for (const auto& [site, value] : s.soft_guard_outcomes) out += fmt::format("\nsoft {} was {}", site, value);
    out += fmt::format("\naction {}", s.action_taken ? s.action_taken->view() : "-");
    std::vector<std::string> picks;
    for (const auto& [name, value] : s.nondet_picks)
        picks.push_back(fmt::format("{}={}", name.view(), optional_text(value)));
    std::sort(picks.begin(), picks.end());
    out += fmt::format("\npicks [{}]", fmt::join(picks, ", "));
    // A lambda handed to itself stays in its own parameter's register (registers keep their
    // last argument), a cycle of handles: emptied here so that the case frees what it made.
    for (const auto& [id, reg] : c.interpreter.param_registers) reg->slot = Value();
    return out;
}

struct Case {
    const char* name;
    tavix::testing::Fn<ir::TavixEx(B&, Spec&)> expr;
    Setup setup;
    std::string result; // the first line of the outcome; empty: only the same on both paths
};

// The switches a table of cases is for, named beside the table: each case runs with every
// switch off, with every one on, and with each of these off in turn (and what needs it), so a
// wrong answer names its path. `FastPathsEquivalence.EverySwitchHasCases` fails on a switch of
// the evaluator's families that no table names.
struct Covers {
    Covers(const char* table, std::initializer_list<Path> paths) : table(table), paths(paths) { all().push_back(this); }
    Covers(const Covers&) = delete;
    Covers& operator=(const Covers&) = delete;
    // Every table's, as the test program's files declared them.
    static std::vector<const Covers*>& all() {
        static std::vector<const Covers*> tables;
        return tables;
    }
    const char* table;
    std::vector<Path> paths;
};

// `paths` with `off` (and what needs it) off.
inline FastPaths without(FastPaths paths, Path off) {
    paths.set(off, false);
    return runtime::effective(paths);
}

inline void expect_same_on_both_paths(const std::vector<Case>& cases, const Covers& covers) {
    for (const Case& row : cases) {
        for (bool metadata : {false, true}) {
            SCOPED_TRACE(fmt::format("{} (metadata {})", row.name, metadata));
            Spec spec(row.expr);
            Setup setup = row.setup;
            setup.metadata = setup.metadata || metadata;
            const std::string general = run(spec, setup, kGeneral);
            const std::string fast = run(spec, setup, kFast);
            EXPECT_EQ(fast, general);
            for (const Path off : covers.paths) {
                SCOPED_TRACE(fmt::format("{} off", runtime::path_row(off).name));
                EXPECT_EQ(run(spec, setup, without(kFast, off)), general);
            }
            std::string want = row.result;
            for (const auto& [label, id] : spec.ids) {
                const std::string placeholder = "{" + label + "}";
                for (std::size_t at; (at = want.find(placeholder)) != std::string::npos;)
                    want.replace(at, placeholder.size(), std::to_string(id));
            }
            if (!want.empty()) {
                EXPECT_EQ(general.substr(0, general.find('\n')), want);
            }
        }
    }
}

inline ir::TavixEx x_is(B& b, std::int64_t v) {
    return b.app("eq", {b.name("x"), b.integer(v)});
}
inline ir::TavixEx set_y(B& b, std::int64_t v) {
    return b.app("assign", {b.name("y"), b.integer(v)});
}

inline Setup backtracking(Setup s = {}) {
    s.backtracking = true;
    return s;
}

// `Set(values)`.
inline ir::TavixEx set_of(B& b, const std::vector<std::int64_t>& values) {
    std::vector<ir::TavixEx> elements;
    for (std::int64_t v : values) elements.push_back(b.integer(v));
    return b.app("Set", std::move(elements));
}

// `nondet w = oneOf(Set(values)); op(w)`.
inline ir::TavixEx choice_of(B& b, Spec& spec, std::vector<std::int64_t> values, const char* op) {
    return b.nondet(
        "w", [&](B& b) { return set_of(b, values); },
        [&spec, op](B& b) { return spec.mark("choiceCall", b.app(op, {b.name("w")})); });
}

// `nondet w = oneOf(Set(values)); actionAll(m[w] == 10, conjuncts...)`, the guard spelled inline.
inline ir::TavixEx guarded_choice(B& b, Spec& spec, std::vector<std::int64_t> values,
                                  const tavix::testing::Fn<std::vector<ir::TavixEx>(B&)>& conjuncts) {
    return b.nondet(
        "w", [&](B& b) { return set_of(b, values); },
        [&](B& b) {
            ir::TavixEx guard =
                b.app("eq", {spec.mark("inlineRead", b.app("get", {b.name("m"), b.name("w")})), b.integer(10)});
            std::vector<ir::TavixEx> all{spec.mark("inlineGuard", std::move(guard))};
            for (ir::TavixEx& c : conjuncts(b)) all.push_back(std::move(c));
            return spec.mark("inlineAll", b.app("actionAll", std::move(all)));
        });
}

inline std::vector<ir::TavixEx> y_is_w(B& b) {
    return {b.app("assign", {b.name("y"), b.name("w")}),
            b.app("assign", {b.name("x"), b.app("iadd", {b.name("x"), b.integer(1)})})};
}

} // namespace tavix::engine::evaluator::actions_test::fast_paths
