// Compilation of definitions, variables, constants, parameters and instance contexts, and the
// counter fixture run step by step.
#include "common/thread/large_stack.hpp"
#include "engine/evaluator/analyses.hpp"
#include "engine/evaluator/tests/core/test_support.hpp"
#include "testing/ir_builder/fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tavix::engine::evaluator::testing {
namespace {

using tavix::testing::ir::fixtures;
using tavix::testing::ir::ParsedSpec;

// The name has to be one of the fixtures' names, because the iterator found is dereferenced
// directly. The reference points into the list that fixtures() returns.
const tavix::testing::ir::Fixture& fixture(std::string_view name) {
    const auto& all = fixtures();
    return *std::find_if(all.begin(), all.end(), [&](const auto& f) { return f.name == name; });
}

// A missing x becomes a readable string, so a comparison with an integer fails with a clear value
// instead of following a null pointer.
Value x_of(const State& s) {
    const Value* x = s.value.as_record().find("x");
    return x ? *x : Value::str(Name("<unset>"));
}

// Init followed by a shift gives the state x = 0, and five steps add x = 1 to 5, six states in
// total. The invariant holds for 0 to 4 and fails at 5.
TEST(CounterFixture, InitStepAndInvariantGiveXFromZeroToFive) {
    B b;
    ParsedSpec spec = fixture("counter").build(b);
    Context c(b.table());
    CompiledExpr init = c.interp.compile(spec.init);
    CompiledExpr step = c.interp.compile(spec.step);
    CompiledExpr inv = c.interp.compile(spec.invariants[0]);
    // Taken once everything is compiled, so any growth during the run or on recompilation would
    // show at the end.
    const std::size_t compiled = c.interp.compile_cache->size();

    ASSERT_EQ(call(init, c.env), EvalResult(Value::boolean(true)));
    // The shift turns the next values into the current ones and appends the state to the trace.
    // Without it the invariant would have no current x to read.
    c.env.shift();
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(call(inv, c.env), EvalResult(Value::boolean(true))) << i;
        ASSERT_EQ(call(step, c.env), EvalResult(Value::boolean(true)));
        c.env.shift();
    }
    EXPECT_EQ(call(inv, c.env), EvalResult(Value::boolean(false))); // x = 5: the val was emptied by the shift
    ASSERT_EQ(c.env.trace.size(), 6u);
    for (std::int64_t i = 0; i < 6; ++i) EXPECT_EQ(x_of(c.env.trace[i]), integer(i));
    // Compiled once: running added nothing, compiling again adds nothing.
    c.interp.compile(spec.step);
    EXPECT_EQ(c.interp.compile_cache->size(), compiled);
}

// With recording on, one call and its shift yield one action record, and the state itself gains a
// field that names the action.
TEST(CounterFixture, MetadataNamesTheActionAndTheAssignment) {
    B b;
    ParsedSpec spec = fixture("counter").build(b);
    Context c(b.table());
    c.storage().store_metadata = true;
    c.storage().record_actions = true;
    CompiledExpr init = c.interp.compile(spec.init);
    ASSERT_TRUE(call(init, c.env));
    c.env.shift();
    ASSERT_EQ(c.env.action_records.size(), 1u);
    EXPECT_EQ(c.env.action_records[0].action, "init");
    ASSERT_EQ(c.env.action_records[0].assigned_sites.size(), 1u);
    // The rule id starts with the assigned site's id followed by a bar: a site with id 12 gives
    // 12|.
    const std::string rule = std::to_string(c.env.action_records[0].assigned_sites[0]) + "|";
    EXPECT_EQ(c.env.action_records[0].transition_rule_id, rule);
    EXPECT_EQ(*c.env.trace[0].value.as_record().find(kActionTakenField), Value::str(Name("init")));
}

// Init draws v and assigns it to x, while a step draws d and adds it. The test recomputes each
// pick from the values of x in the trace and compares it with the recorded one.
TEST(ChoiceFixture, TheBoundValueIsTheOneAssignedAndRecorded) {
    B b;
    ParsedSpec spec = fixture("choice").build(b);
    Context c(b.table());
    c.storage().store_metadata = true;
    CompiledExpr init = c.interp.compile(spec.init);
    CompiledExpr step = c.interp.compile(spec.step);
    CompiledExpr inv = c.interp.compile(spec.invariants[0]);
    // Compilation collects the names of the nondeterministic bindings, so this set is complete
    // only after init and step are compiled.
    EXPECT_EQ(c.interp.nondet_names, (std::unordered_set<Name>{Name("v"), Name("d")}));
    // Has to follow compilation, which supplies the names, and precede the first call, so that a
    // binding not reached in a step still appears as None.
    c.storage().initialize_nondet_picks(c.interp.nondet_names);
    ASSERT_EQ(call(init, c.env), EvalResult(Value::boolean(true)));
    c.env.shift();
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(call(inv, c.env), EvalResult(Value::boolean(true)));
        ASSERT_EQ(call(step, c.env), EvalResult(Value::boolean(true)));
        c.env.shift();
    }
    const Value none = Value::unit_variant(Name("None"));
    for (std::size_t i = 0; i < c.env.trace.size(); ++i) {
        const runtime::RecordMap& record = c.env.trace[i].value.as_record();
        const runtime::RecordMap& picks = record.find(kNondetPicksField)->as_record();
        const Value& x = *record.find("x");
        if (i == 0) {
            EXPECT_EQ(*picks.find("v"), Value::variant(Name("Some"), x));
            EXPECT_EQ(*picks.find("d"), none);
        } else {
            const Value& before = *c.env.trace[i - 1].value.as_record().find("x");
            // A step from x = 4 to x = 6 must have recorded d as Some(2). v has to be None again,
            // so init's pick must not leak into later states.
            EXPECT_EQ(*picks.find("d"), Value::variant(Name("Some"), integer(x.as_int() - before.as_int())));
            EXPECT_EQ(*picks.find("v"), none);
        }
    }
}

// The invariant is evaluated before each step, so the last state is checked through its fields
// alone.
TEST(StructuresFixture, RecordsMapsVariantsAndUserOperatorsRun) {
    B b;
    ParsedSpec spec = fixture("structures").build(b);
    Context c(b.table());
    CompiledExpr init = c.interp.compile(spec.init);
    CompiledExpr step = c.interp.compile(spec.step);
    CompiledExpr small = c.interp.compile(spec.invariants[0]);
    ASSERT_EQ(call(init, c.env), EvalResult(Value::boolean(true)));
    c.env.shift();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(call(small, c.env), EvalResult(Value::boolean(true)));
        ASSERT_EQ(call(step, c.env), EvalResult(Value::boolean(true)));
        c.env.shift();
    }
    const runtime::RecordMap& last = c.env.trace.back().value.as_record();
    EXPECT_EQ(*last.find("r")->as_record().find("a"), integer(4));
    EXPECT_EQ(*last.find("s"), Value::variant(Name("Some"), integer(2)));
    EXPECT_EQ(last.find("m")->as_map().size(), 2u);
}

TEST(InstanceFixture, TheOverrideIsTheConstantsValueUnlessPinned) {
    B b;
    ParsedSpec spec = fixture("instance").build(b);
    // Only the instance's entries (the instantiated module's own are never used), and the
    // entry by which the compiler's table resolves an override's id to the instance's
    // constant: the builder leaves that one out.
    LookupTable table;
    // Keeps the constant's entry until it can also be stored under the id of the parameter it
    // overrides.
    std::optional<std::pair<IrId, LookupDefinition>> override_entry;
    for (const auto& [key, entry] : b.table()) {
        const ir::TavixDeclaration* d = entry.definition();
        if (!d) continue;
        // The return type is spelled out because the two branches would otherwise deduce different
        // types, a pointer and nullptr_t, and visit needs a single one.
        const std::optional<ir::ImportedFrom>* origin = std::visit(
            [](const auto& decl) -> const std::optional<ir::ImportedFrom>* {
                if constexpr (requires { decl.imported_from; })
                    return &decl.imported_from;
                else
                    return nullptr;
            },
            d->decl);
        // Two cases are skipped: a declaration kind that has no origin field, where the pointer is
        // null, and a declaration that was not imported, where the optional is empty.
        if (!origin || !*origin) continue;
        table.insert_or_assign(key, entry);
        // A constant kept here must come from an instance with at least one override; std::get and
        // at(0) throw otherwise.
        if (d->kind() == ir::DeclKind::Const)
            override_entry.emplace(std::get<ir::InstanceOrigin>((*origin)->kind).overrides.at(0).param.id, entry);
    }
    ASSERT_TRUE(override_entry);
    // The constant is now reachable both by its own key and by the overridden parameter's id, and
    // both lead to the same entry.
    table.insert_or_assign(override_entry->first, override_entry->second);
    Context c(table);
    CompiledExpr init = c.interp.compile(spec.init);
    CompiledExpr step = c.interp.compile(spec.step);
    ASSERT_TRUE(call(init, c.env));
    c.env.shift();
    ASSERT_TRUE(call(step, c.env));
    c.env.shift();
    EXPECT_EQ(x_of(c.env.trace[1]), integer(3));

    c.interp.set_const_by_name("N", integer(10)); // pinned: preferred to the override
    // The step is not compiled again, so the pin has to reach the existing handle: x goes from 3
    // to 13, up by the pinned 10 rather than by the override.
    ASSERT_TRUE(call(step, c.env));
    c.env.shift();
    EXPECT_EQ(x_of(c.env.trace[2]), integer(13));
}

TEST(Constants, PinnedBeforeOrAfterCompilationAndReplacedByALaterPin) {
    B b;
    b.module("m");
    b.constant("N");
    b.constant("M");
    TavixEx n1 = b.name("N");
    TavixEx m = b.name("M");
    Context c(b.table());
    // An unset constant is an ordinary error, not a panic, and the failure is not remembered: the
    // same expression succeeds once M is pinned.
    EvalResult r = c.eval(m);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "TVX500");
    EXPECT_EQ(r.error().message(), "Uninitialized const M. Use: import <moduleName>(M=<value>).*");
    c.interp.set_const_by_name("M", integer(1)); // after compilation
    EXPECT_EQ(c.value(m), integer(1));
    c.interp.set_const_by_name("N", integer(2)); // before
    EXPECT_EQ(c.value(n1), integer(2));
    c.interp.set_const_by_name("N", integer(3));
    EXPECT_EQ(c.value(n1), integer(3));
    // Pinning a name that no constant has is silently ignored and leaves the others as they were.
    c.interp.set_const_by_name("nobody", integer(4));
    EXPECT_EQ(c.value(m), integer(1));
}

// Both modules declare N, but a pin goes by bare name and stops at the first match, so the second
// constant still fails as uninitialized.
TEST(Constants, OnlyTheFirstConstantOfANameInTableOrderIsPinned) {
    B b;
    b.module("one");
    b.constant("N");
    TavixEx first = b.name("N");
    b.module("two");
    b.constant("N");
    TavixEx second = b.name("N");
    Context c(b.table());
    c.interp.set_const_by_name("N", integer(1));
    EXPECT_EQ(c.value(first), integer(1));
    EXPECT_FALSE(c.eval(second));
}

TEST(Memoisation, ByQualifier) {
    // pureval: once per interpreter; val: once per state; def: at every use. Counted by the
    // diagnostics the body records.
    struct Case {
        OpQualifier qualifier;
        // Both counts are totals since the start, not per state. A val thus goes from 1 to 2 when
        // the shift empties its memo, while a def goes from 2 to 4.
        std::size_t after_two_uses;
        std::size_t after_a_shift_and_two_more;
    };
    const std::vector<Case> cases = {
        {OpQualifier::PureVal, 1, 1}, {OpQualifier::Val, 1, 2},     {OpQualifier::Invariant, 1, 2},
        {OpQualifier::Def, 2, 4},     {OpQualifier::PureDef, 2, 4},
    };
    for (const Case& k : cases) {
        B b;
        b.module("m");
        b.def("d", k.qualifier, [](B& b) { return b.app("tv::debug", {b.str("hit"), b.integer(1)}); });
        // Two references in one expression make a single evaluation use d twice.
        TavixEx use = b.app("iadd", {b.name("d"), b.name("d")});
        Context c(b.table(), 3);
        // The shift moves pending diagnostics into the new state, so both places are added up;
        // counting the pending ones alone would lose the earlier hits.
        auto hits = [&] {
            std::size_t n = c.env.pending_diagnostics.size();
            for (const State& s : c.env.trace) n += s.diagnostics.size();
            return n;
        };
        EXPECT_EQ(c.value(use), integer(2));
        EXPECT_EQ(hits(), k.after_two_uses) << ir::qualifier_name(k.qualifier);
        c.env.shift();
        EXPECT_EQ(c.value(use), integer(2));
        EXPECT_EQ(hits(), k.after_a_shift_and_two_more) << ir::qualifier_name(k.qualifier);
    }
}

// A val that reads nothing a step changes keeps its memo across states (`state_free_memos`);
// one that reads a variable, a constant or an effect, itself or through what it calls, does not.
TEST(Memoisation, AValOfNothingThatChangesIsKeptAcrossStates) {
    struct Case {
        const char* what;
        B::Body body;
        bool kept;
    };
    auto plus_one = [](B& b, TavixEx k) { return b.app("iadd", {std::move(k), b.integer(1)}); };
    // With x = 4 and N = 1 the bodies give, in order, {3, 4, 5}, {3}, {5}, {5}, {2} and the empty
    // set. All of them succeed, so the cases differ only in whether the memo outlives a shift.
    const std::vector<Case> cases = {
        {"a filter of a range",
         [](B& b) {
             return b.app("filter", {b.app("to", {b.integer(1), b.integer(5)}), b.lambda({"k"}, [](B& b) {
                                         return b.app("igt", {b.name("k"), b.integer(2)});
                                     })});
         },
         true},
        {"a pure operator's call and a let",
         [=](B& b) {
             return b.let(
                 "t", OpQualifier::Val, [](B& b) { return b.integer(2); },
                 [=](B& b) {
                     return b.app("Set", {b.app("f", {b.name("t")}), plus_one(b, b.name("t"))});
                 });
         },
         true},
        {"a variable", [=](B& b) { return b.app("Set", {plus_one(b, b.name("x"))}); }, false},
        {"an operator that reads a variable", [](B& b) { return b.app("Set", {b.app("g", {b.integer(1)})}); }, false},
        {"a constant", [=](B& b) { return b.app("Set", {plus_one(b, b.name("N"))}); }, false},
        {"an effect",
         [](B& b) {
             // The set is constant, but the debug call around it has an effect, and a kept memo
             // would suppress that effect in later states.
             return b.app("tv::debug", {b.str("hit"), b.app("Set", {})});
         },
         false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        B b;
        b.module("m");
        b.var("x");
        b.constant("N");
        b.def("f", OpQualifier::Def, {"k"}, [=](B& b) { return plus_one(b, b.name("k")); });
        b.def("g", OpQualifier::Def, {"k"}, [=](B& b) { return b.app("iadd", {b.name("k"), b.name("x")}); });
        b.def("d", OpQualifier::Val, k.body);
        TavixEx use = b.name("d");
        Context c(b.table());
        c.interp.set_const_by_name("N", integer(1));
        const CompiledExpr compiled = c.interp.compile(use);
        // Registers come into being during compilation, so values can be given only now. Without
        // them the cases that read x would fail and hold no memo.
        for (auto& [key, reg] : c.storage().vars) reg->value = integer(4);
        ASSERT_TRUE(call(compiled, c.env));
        // Asking for the definition again yields the handle that the use already runs through, and
        // that handle leads to its memo cell.
        const auto cell =
            c.interp.held_value(c.interp.compile_def(*c.interp.table.find(use.as<ir::TavixName>()->id)).get());
        // The cell must exist and be filled before the shift; otherwise an empty cell afterwards
        // would prove nothing.
        ASSERT_TRUE(cell && *cell);
        c.env.shift();
        EXPECT_EQ(cell->has_value(), k.kept);
    }
}

// An error is not memoised: once x has a value, the same val succeeds within the same state,
// without a shift.
TEST(Memoisation, AFailingValIsEvaluatedAgain) {
    B b;
    b.module("m");
    b.var("x");
    b.def("v", OpQualifier::Val, [](B& b) { return b.name("x"); });
    TavixEx use = b.name("v");
    Context c(b.table());
    EXPECT_FALSE(c.eval(use));
    // The failed evaluation has already compiled the reference and so created the register. x is
    // the sole variable, so the first entry is its own.
    c.storage().vars.begin()->second->value = integer(4);
    EXPECT_EQ(c.value(use), integer(4));
}

TEST(Actions, TheReplayGuideIsConsultedOnlyWhenArmed) {
    B b;
    b.module("m");
    b.var("x");
    b.def("A", OpQualifier::Action, [](B& b) { return b.app("assign", {b.name("x"), b.integer(1)}); });
    TavixEx use = b.name("A");
    Context c(b.table());
    c.storage().record_actions = true;
    auto guide = std::make_shared<ReplayGuidance>();
    // Only B is allowed, so A is refused as soon as the guide is consulted.
    guide->allowed_actions = std::vector<std::string>{"B"};
    c.env.replay_guide = guide;

    EXPECT_EQ(c.value(use), Value::boolean(true)); // not armed
    EXPECT_EQ(guide->stats.pruned, 0u);
    EXPECT_EQ(c.storage().action_taken, Name("A"));
    c.env.shift();

    // Arming lasts for one consultation: the refusal disarms the guide, makes the action yield
    // false and counts one pruned action.
    c.env.guide_armed = true;
    EXPECT_EQ(c.value(use), Value::boolean(false));
    EXPECT_FALSE(c.env.guide_armed);
    EXPECT_EQ(guide->stats.pruned, 1u);
    EXPECT_TRUE(c.storage().assigned_sites.empty()); // the body did not run
    EXPECT_FALSE(c.storage().action_taken);

    guide->allowed_actions = std::vector<std::string>{"A"};
    // Armed again because the refusal used up the previous arming. A is allowed this time, so it
    // runs and the pruned count stays at 1.
    c.env.guide_armed = true;
    EXPECT_EQ(c.value(use), Value::boolean(true));
    EXPECT_EQ(guide->stats.pruned, 1u);
}

TEST(Variables, TwoInstancesOfOneVariableGetTheirOwnRegisters) {
    // The same declaration (id 17) reached through the namespaces a and b.
    auto through = [](IrId instance, const char* ns) {
        ir::TavixVar v{17, Name("x"), ir::ImportedFrom{ir::InstanceOrigin{instance, {}}}, std::vector<Name>{Name(ns)}};
        return LookupDefinition(ir::TavixDeclaration(v));
    };
    // The keys 1 and 2 are reference ids; both entries carry declaration id 17 and differ in their
    // namespace and instance.
    LookupTable table;
    table.insert_or_assign(1, through(100, "a"));
    table.insert_or_assign(2, through(200, "b"));
    Context c(table);
    const TavixEx ref_a = ir::TavixName{1, Name("x")};
    const TavixEx ref_b = ir::TavixName{2, Name("x")};
    c.interp.compile(ref_a);
    c.interp.compile(ref_b);
    Storage& s = c.storage();
    ASSERT_EQ(s.vars.size(), 2u);
    // The storage key joins the declaration id and the namespace, and the register's name is
    // qualified the same way. The error message further down still uses the plain name x.
    EXPECT_EQ(s.vars.at("17#a")->name, Name("a::x"));
    EXPECT_EQ(s.vars.at("17#b")->name, Name("b::x"));
    EXPECT_NE(s.vars.at("17#a"), s.vars.at("17#b"));
    // Setting the register of a must leave b unset, which shows that the two share no storage.
    s.vars.at("17#a")->value = integer(1);
    EXPECT_EQ(c.value(ref_a), integer(1));
    EvalResult unset = c.eval(ref_b);
    ASSERT_FALSE(unset);
    EXPECT_EQ(unset.error().message(), "Variable x not set");
    EXPECT_TRUE(c.interp.namespaces.empty()); // the context was put back
}

// An assumption and an import can both be looked up but stand for no value, so compiling a
// reference to one panics. For the assumption just the start of the text is compared.
TEST(Definitions, EntriesThatAreNoValues) {
    B b;
    b.module("m");
    b.assume("a", [](B& b) { return b.boolean(true); });
    TavixEx assumption = b.name("a");
    Context c(b.table());
    EXPECT_EQ(panic_text([&] { c.interp.compile(assumption); }).rfind("not implemented: ", 0), 0u);

    LookupTable table;
    table.insert_or_assign(1, LookupDefinition(ir::TavixDeclaration(ir::TavixImport{})));
    Context d(table);
    EXPECT_EQ(panic_text([&] {
                  d.interp.compile(ir::TavixName{1, Name("i")});
              }),
              "This import-like declaration doesn't have an id");
}

TEST(Definitions, ASelfReferringDefinitionStopsCompilation) {
    LookupTable table;
    // The body of loop is the name with id 6, which leads back to loop itself. Compiling name 7
    // enters the definition, reaches name 6 and meets the same definition while it is still being
    // compiled.
    ir::OpDef loop{
        5, Name("loop"), OpQualifier::Def, ir::TavixName{6, Name("loop")}, std::nullopt, std::nullopt, std::nullopt};
    table.insert_or_assign(6, LookupDefinition(ir::TavixDeclaration(loop)));
    table.insert_or_assign(7, LookupDefinition(ir::TavixDeclaration(loop)));
    Context c(table);
    EXPECT_EQ(panic_text([&] {
                  c.interp.compile(ir::TavixName{7, Name("loop")});
              }),
              "Cyclic definition: loop refers to itself");
    // The namespace context has to be restored even when compilation leaves by an exception.
    EXPECT_TRUE(c.interp.namespaces.empty());
}

TEST(ActionNames, ForReplayArguments) {
    B b;
    b.module("m");
    b.var("x");
    b.def("A", OpQualifier::Action, [](B& b) { return b.app("assign", {b.name("x"), b.integer(1)}); });
    b.def("C", OpQualifier::Action, [](B& b) { return b.app("assign", {b.name("x"), b.integer(2)}); });
    b.def("Any", OpQualifier::Action, [](B& b) { return b.app("actionAny", {b.name("A"), b.name("C")}); });
    b.def("P", OpQualifier::Action, {"v"}, [](B& b) { return b.app("assign", {b.name("x"), b.name("v")}); });
    struct Case {
        TavixEx expr;
        std::optional<Name> expected;
    };
    std::vector<Case> cases;
    // Both branches name A, so the condition does not matter; the next case differs in one branch
    // and has no single name.
    cases.push_back({b.app("ite", {b.boolean(true), b.name("A"), b.name("A")}), Name("A")});
    cases.push_back({b.app("ite", {b.boolean(true), b.name("A"), b.name("C")}), std::nullopt});
    // Any is an action itself, but its body chooses between A and C, so its own name is not given.
    cases.push_back({b.name("Any"), std::nullopt});
    cases.push_back({b.app("P", {b.integer(1)}), Name("P")});
    // The search passes through the let's body and takes the last step of the then chain, which is
    // C; the literal before it is ignored.
    cases.push_back({b.let(
                         "l", OpQualifier::Val, [](B& b) { return b.integer(1); },
                         [](B& b) {
                             return b.app("then", {b.integer(0), b.name("C")});
                         }),
                     Name("C")});
    // An empty actionAll and a plain integer contain no action to name, so both give no result.
    cases.push_back({b.app("actionAll", {}), std::nullopt});
    cases.push_back({b.integer(3), std::nullopt});
    Context c(b.table());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(c.interp.action_name_for_replay_arg(cases[i].expr), cases[i].expected) << i;
}

TEST(DeepIr, CompilesAndEvaluatesOnALargeStack) {
    constexpr std::int64_t kDepth = 50000;
    // Starts as a value the sum cannot have, so a lambda that never ran would be noticed.
    EvalResult r = integer(-1);
    ASSERT_TRUE(thread::run_on_large_stack([&] {
        // Built by hand: the builder's argument lists copy their elements.
        IrId next_id = 1;
        TavixEx e = ir::TavixInt{next_id++, 0};
        // Every round wraps the previous expression as the left operand and adds 1, so the nesting
        // depth equals the final value, 50000. Moving the operand avoids copying the growing tree.
        for (std::int64_t i = 0; i < kDepth; ++i) {
            ir::TavixApp app{0, Name("iadd"), {}};
            app.args.push_back(std::move(e));
            app.args.push_back(ir::TavixInt{next_id++, 1});
            app.id = next_id++;
            e = std::move(app);
        }
        // The context and the tree are local to the lambda, so their deeply nested destruction
        // also happens on the large stack.
        Context c{LookupTable{}};
        r = c.eval(e);
    }));
    EXPECT_EQ(r, EvalResult(integer(kDepth)));
}

} // namespace
} // namespace tavix::engine::evaluator::testing
