#pragma once
// Flat rows for the tests: the variables m (a map over 0..3), l (a list of three) and t (a map
// over {-2, 5, 40} of texts), a run over a storage whose registers may be flat, and the steps
// that leave every variable in a flat row. Shared by the flat registers' own tests and the
// equivalence tests of the paths over rows (fast_paths_*_test.cpp).
#include "engine/evaluator/tests/actions/actions_support.hpp"

#include <fmt/format.h>

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::engine::evaluator::actions_test::flat_rows {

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

// t[5] := `bytes` as a record's field name, a text in a cell of its own; nothing for null. Built
// before the run is made, as the run compiles the builder's table.
inline TavixEx fresh_text(FlatSpec& spec, const char* bytes) {
    if (bytes == nullptr) return TavixEx();
    B& b = spec.b;
    return spec.update("t", "set", b.integer(5),
                       b.app("getOnlyElement", {b.app("fieldNames", {b.app("Rec", {b.str(bytes), b.integer(0)})})}));
}

// Steps `run` through the spec's init, `prepare` and `fresh` (unless null): m, l and t flat.
inline void step_to_flat_rows(FlatRun& run, FlatSpec& spec, const TavixEx& prepare, const TavixEx* fresh) {
    EXPECT_EQ(error_text(run.step(spec.init)), "value true");
    EXPECT_EQ(error_text(run.step(prepare)), "value true");
    if (fresh != nullptr) {
        EXPECT_EQ(error_text(run.step(*fresh)), "value true");
    }
    EXPECT_TRUE(run.reg("m").flat_live && run.reg("l").flat_live && run.reg("t").flat_live);
}

} // namespace tavix::engine::evaluator::actions_test::flat_rows
