/*
 * Checks compile_sampling and the helpers that turn panics into errors. TwoVars builds
 * specifications whose named invariants hold, are violated, fail or aren't boolean, depending on
 * the start values of x and y. Context compiles one of them against a fresh storage, and after
 * start() the compiled invariants can be evaluated on the initial state, both as one conjunction
 * and one by one through violated_invariants. The remaining tests cover the switches left in the
 * storage and the texts of panic and simulation errors.
 */
#include "engine/simulator/sampling.hpp"

#include "engine/evaluator/storage.hpp"
#include "engine/runtime/panic.hpp"
#include "engine/runtime/values.hpp"
#include "testing/ir_builder/ir_builder.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavix::engine::simulator {
namespace {

using B = tavix::testing::ir::IrBuilder;
using evaluator::Storage;
using ir::OpQualifier;
using runtime::Value;

// x and y start at the given values; `step` keeps them; `pick` chooses z from {1, 2}.
struct TwoVars {
    explicit TwoVars(std::int64_t x0 = 1, std::int64_t y0 = 1) {
        b.module("m");
        b.var("x");
        b.var("y");
        b.def("init", OpQualifier::Action, [=](B& b) {
            return b.app(
                "and", {b.app("assign", {b.name("x"), b.integer(x0)}), b.app("assign", {b.name("y"), b.integer(y0)})});
        });
        // The choice of z sits inside step itself. The body doesn't use z, so x and y keep their
        // values whichever element is picked, but the binding gives the compiler a name to
        // register for metadata.
        b.def("step", OpQualifier::Action, [](B& b) {
            return b.nondet(
                "z",
                [](B& b) {
                    return b.app("Set", {b.integer(1), b.integer(2)});
                },
                [](B& b) {
                    return b.app("and", {b.app("assign", {b.name("x"), b.name("x")}),
                                         b.app("assign", {b.name("y"), b.name("y")})});
                });
        });
        b.def("xpos", OpQualifier::Val, [](B& b) { return b.app("igt", {b.name("x"), b.integer(0)}); });
        b.def("ypos", OpQualifier::Val, [](B& b) { return b.app("igt", {b.name("y"), b.integer(0)}); });
        // Dividing by zero makes this invariant fail with an evaluation error (TVX503) before x
        // matters; that is a different outcome from being false.
        b.def("xfails", OpQualifier::Val, [](B& b) {
            return b.app("igt", {b.app("idiv", {b.integer(1), b.integer(0)}), b.name("x")});
        });
        // Yields the integer x where a boolean is needed, which leads to a panic and not to an
        // ordinary evaluation error.
        b.def("number", OpQualifier::Val, [](B& b) { return b.name("x"); });
        // Each reference is built once and copied into the specifications, so an invariant listed
        // twice in one spec is the same expression at two positions.
        for (const char* n : {"init", "step", "xpos", "ypos", "xfails", "number"}) refs.emplace(n, b.name(n));
    }

    ParsedTavix spec(const std::vector<std::string>& invariants) const {
        ParsedTavix p;
        p.init = refs.at("init");
        p.step = refs.at("step");
        for (const auto& inv : invariants) p.invariants.push_back(refs.at(inv));
        p.table = b.table();
        return p;
    }

    B b;
    std::map<std::string, ir::TavixEx> refs;
};

// Ties an environment to the sample compiled against it. Call start() before looking at
// invariants, because they read x and y from the current state, which is unset until the shift.
struct Context {
    explicit Context(const ParsedTavix& spec, bool mbt = false)
        : env(std::make_shared<Storage>(), 0), compiled(compile_sampling(spec, env, mbt)) {}

    // Runs init and shifts: the initial state becomes current.
    void start() {
        // The action must return true, meaning init is enabled; its assignments go to the next
        // state, and the shift then makes that state current. A failed ASSERT leaves start() only,
        // so the calling test goes on.
        ASSERT_EQ((*compiled.sample.initial_action)(env), runtime::EvalResult(Value::boolean(true)));
        env.shift();
    }
    [[nodiscard]] runtime::EvalResult conjunction() { return (*compiled.sample.invariant)(env); }

    // Must be declared before compiled: members are initialised in declaration order, and
    // compile_sampling takes this environment.
    Env env;
    SampleCompilation compiled;
};

TEST(CompiledSample, WithoutInvariantsTheConjunctionIsTrue) {
    TwoVars s(-1, -1);
    Context c(s.spec({}));
    c.start();
    EXPECT_EQ(c.conjunction(), runtime::EvalResult(Value::boolean(true)));
    EXPECT_TRUE(c.compiled.sample.invariants.empty());
    EXPECT_TRUE(c.compiled.sample.violated_invariants(c.env).empty());
    // The empty conjunction is a literal true node with the id 0, so it holds even here, where x
    // and y are both negative.
    EXPECT_EQ(invariant_conjunction({}), ir::TavixEx(ir::TavixBool{0, true}));
}

TEST(CompiledSample, ViolatedInvariantsListsTheFalseOnesOnly) {
    struct Case {
        std::int64_t x, y;
        std::vector<std::string> invariants;
        std::vector<std::size_t> violated;
        std::optional<bool> conjunction; // none: the conjunction fails
    };
    // The violated list holds positions in the order the invariants were given. With x = 1, y = -1
    // and {ypos, xpos, ypos} it is {0, 2}, so a repeated invariant is reported at both places. For
    // {xfails, ypos} the conjunction ends in the division error, yet violated_invariants carries
    // on past it and still reports position 1.
    const std::vector<Case> cases = {
        {1, 1, {"xpos", "ypos"}, {}, true},
        {1, -1, {"xpos", "ypos"}, {1}, false},
        {-1, -1, {"xpos", "ypos"}, {0, 1}, false},
        {1, -1, {"xfails", "ypos"}, {1}, std::nullopt}, // a failing invariant is not a violated one
        {1, 1, {"ypos", "xpos", "ypos"}, {}, true},
        {1, -1, {"ypos", "xpos", "ypos"}, {0, 2}, false},
    };
    for (const Case& k : cases) {
        TwoVars s(k.x, k.y);
        Context c(s.spec(k.invariants));
        c.start();
        EXPECT_EQ(c.compiled.sample.violated_invariants(c.env), k.violated) << k.x << "," << k.y;
        ASSERT_EQ(c.compiled.sample.invariants.size(), k.invariants.size());
        const auto all = c.conjunction();
        // Whether there is a value is compared first, so a case that expects a failure never
        // dereferences the result.
        ASSERT_EQ(all.has_value(), k.conjunction.has_value());
        if (k.conjunction) {
            EXPECT_EQ(*all, Value::boolean(*k.conjunction));
        }
    }
}

TEST(CompiledSample, TheConjunctionStopsAtTheFirstFailingInvariant) {
    TwoVars s(1, 1);
    Context c(s.spec({"ypos", "xfails", "number"}));
    c.start();
    auto r = c.conjunction();
    ASSERT_FALSE(r.has_value());
    // TVX503 is the division error of the second invariant. Had evaluation gone on to "number",
    // the third, its type mismatch would have shown up as a panic instead.
    EXPECT_EQ(r.error().code(), "TVX503");
}

TEST(CompiledSample, AnInvariantThatIsNotBooleanPanicsExpectedBoolean) {
    TwoVars s(1, 1);
    Context c(s.spec({"xpos", "number"}));
    c.start();
    // xpos holds, then "number" gives 1. violated_invariants skips an evaluation error but panics
    // on a value of the wrong type, and catching_panics turns that into a TVX500 error.
    auto r = catching_panics([&] { return c.compiled.sample.violated_invariants(c.env); });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), TavixError::make("TVX500", "Expected boolean"));
}

TEST(CompiledSample, AnInvariantIsCheckedNextToARealNodeWithIdZero) {
    // The conjunction's made-up nodes carry the id 0; a node of the specification with the
    // same id, compiled before the conjunction (in init) or after it (an observation), must
    // neither answer for the conjunction nor be answered by it.
    TwoVars s(1, -1); // the second invariant is false
    // Has the same id 0 as the made-up nodes but the value true, while the conjunction has to be
    // false. Mixing up the two would therefore flip one of the results checked below.
    const ir::TavixEx real_true = ir::TavixBool{0, true};
    for (const bool in_init : {true, false}) {
        ParsedTavix spec = s.spec({"xpos", "ypos"});
        // The wrapper's id lies 100 above the last one the builder gave out, so it doesn't collide
        // with the specification's own nodes. A true conjunct leaves the effect of init unchanged.
        if (in_init) spec.init = ir::TavixApp{s.b.last_id() + 100, ir::Name("and"), {real_true, spec.init}};
        spec.observations = {real_true};

        Context c(spec);
        c.start();
        EXPECT_EQ(c.conjunction(), runtime::EvalResult(Value::boolean(false))) << in_init;
        EXPECT_EQ(c.compiled.sample.violated_invariants(c.env), std::vector<std::size_t>{1}) << in_init;
        ASSERT_EQ(c.compiled.observations.size(), 1u);
        EXPECT_EQ((*c.compiled.observations[0])(c.env), runtime::EvalResult(Value::boolean(true))) << in_init;
    }
}

TEST(CompileSampling, SetsTheStorageSwitchesAndBindingNames) {
    TwoVars s;
    ParsedTavix spec = s.spec({"xpos"});
    spec.transition_rules.resize(2);
    spec.transition_rules[0].branch_ids = {4, 7};
    spec.transition_rules[1].branch_ids = {7, 9};

    Env env(std::make_shared<Storage>(), 0);
    // A leftover id from before. The expected set is the union of both rules, {4, 7} and {7, 9},
    // without the 1, so compiling replaces the set and doesn't add to it.
    env.storage->guard_branch_ids = {1};
    compile_sampling(spec, env, true);
    EXPECT_TRUE(env.storage->store_metadata);
    EXPECT_EQ(env.storage->guard_branch_ids, (evaluator::IdSet{4, 7, 9}));
    EXPECT_EQ(env.storage->nondet_picks.size(), 1u);
    EXPECT_TRUE(env.storage->nondet_picks.contains(ir::Name("z")));

    // A second compilation over the same storage replaces what the first set.
    ParsedTavix plain = s.spec({});
    compile_sampling(plain, env, false);
    EXPECT_FALSE(env.storage->store_metadata);
    EXPECT_TRUE(env.storage->guard_branch_ids.empty());

    // Without metadata the binding z isn't registered at all. This is checked on a new storage,
    // because the first one has already been given the name.
    Env fresh(std::make_shared<Storage>(), 0);
    compile_sampling(plain, fresh, false);
    EXPECT_TRUE(fresh.storage->nondet_picks.empty());
}

TEST(CompileSampling, StatesCarryTheMetadataWhenAskedFor) {
    TwoVars s;
    for (bool mbt : {false, true}) {
        Context c(s.spec({}), mbt);
        c.start();
        ASSERT_EQ(c.env.trace.size(), 1u);
        const auto fields = c.env.trace[0].value.as_record();
        // The field is there exactly when mbt is on; find gives a null pointer for a missing
        // field.
        EXPECT_EQ(fields.find("mbt::nondetPicks") != nullptr, mbt);
    }
}

// Throws a copy of the argument with its own static type and captures it, so each payload reaches
// panic_error as the type written in the case table.
std::exception_ptr thrown(auto payload) {
    try {
        throw payload;
    } catch (...) {
        return std::current_exception();
    }
}

TEST(PanicError, TellsThePanicsText) {
    struct Case {
        std::exception_ptr payload;
        std::string message;
    };
    const std::vector<Case> cases = {
        {thrown(runtime::Panic("Expected boolean")), "Expected boolean"},
        {thrown(static_cast<const char*>("static text")), "static text"},
        {thrown(std::string("owned text")), "owned text"},
        {thrown(std::runtime_error("standard")), "standard"},
        {thrown(42), "Unknown panic in thread"},
        {nullptr, "Unknown panic in thread"},
    };
    for (const Case& c : cases) {
        const TavixError e = panic_error(c.payload);
        EXPECT_EQ(e.code(), "TVX500");
        EXPECT_EQ(e.message(), c.message);
        EXPECT_TRUE(e.trace().empty());
    }
}

TEST(CatchingPanics, FlattensResultsAndTurnsPanicsIntoErrors) {
    EXPECT_EQ(catching_panics([] { return 3; }), (std::expected<int, TavixError>(3)));
    auto failed =
        catching_panics([]() -> runtime::Outcome<int> { return std::unexpected(TavixError::make("TVX503", "d")); });
    // A callable that already returns an Outcome isn't wrapped a second time: the type stays
    // Outcome<int>, while the plain int above becomes an expected holding 3.
    static_assert(std::is_same_v<decltype(failed), runtime::Outcome<int>>);
    EXPECT_EQ(failed.error().code(), "TVX503");
    // A callable returning void works too; its result carries either success or the error made
    // from the panic.
    auto v = catching_panics([]() -> void { runtime::panic("Cannot convert Lambda to KTF"); });
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().message(), "Cannot convert Lambda to KTF");
}

TEST(SimulationError, DisplaysAsItsError) {
    const SimulationError e{{}, TavixError::make("TVX501", "Infinite set Int is non-enumerable"), {}, 5};
    // The text is the code in brackets followed by the message; the other members of the struct
    // don't appear in it.
    EXPECT_EQ(e.text(), "[TVX501] Infinite set Int is non-enumerable");
    EXPECT_EQ(e.text(), e.error.text());
}

} // namespace
} // namespace tavix::engine::simulator
