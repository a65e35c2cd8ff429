// The compile cache, error origins and site wrapping of the interpreter, and the compiled
// special forms.
#include "engine/evaluator/tests/core/test_support.hpp"
#include "engine/runtime/text.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tavix::engine::evaluator::testing {
namespace {

TEST(Compile, SameExpressionTwiceGivesTheSameHandle) {
    B b;
    b.module("m");
    // use1 refers to d directly and use2 through an addition, so the two reach the same body by
    // different routes.
    b.def("d", OpQualifier::Def, [](B& b) { return b.app("iadd", {b.integer(1), b.integer(2)}); });
    TavixEx use1 = b.name("d");
    TavixEx use2 = b.app("iadd", {b.name("d"), b.integer(0)});
    Context c(b.table());
    CompiledExpr first = c.interp.compile(use1);
    EXPECT_EQ(c.interp.compile(use1), first);
    // The definition's body is compiled once, whichever use reaches it first.
    const OpDef& d = *c.interp.table.find(use1.id())->definition()->as<OpDef>();
    // Compiling the body directly returns the handle that use1 created; compiling use2 afterwards
    // must not replace it.
    CompiledExpr body = c.interp.compile(d.expr);
    c.interp.compile(use2);
    EXPECT_EQ(c.interp.compile(d.expr), body);
    // The two references have different ids, but both resolve to one declaration and therefore to
    // one compiled definition.
    EXPECT_EQ(c.interp.compile_def(*c.interp.table.find(use2.as<ir::TavixApp>()->args[0].id())),
              c.interp.compile_def(*c.interp.table.find(use1.id())));
    EXPECT_EQ(c.value(use2), integer(3));
}

TEST(Compile, ErrorsCarryTheInnermostFailingExpressionFirst) {
    B b;
    b.module("m");
    b.var("x");
    TavixEx unset = b.name("x");
    // The ids are read before the nodes move into their parents, since they are what the traces
    // are compared with.
    const IrId unset_id = unset.id();
    // The unset x lies inside two additions. The trace holds x's id alone, so the enclosing
    // operators add nothing to it.
    TavixEx outer = b.app("iadd", {b.integer(1), b.app("iadd", {b.integer(2), std::move(unset)})});
    TavixEx div = b.app("idiv", {b.integer(1), b.integer(0)});
    const IrId div_id = div.id();
    // The same holds for a failing operator: in 5 + (1 / 0) * 2 the division is the sole entry,
    // although it was reached through a product and a sum.
    TavixEx around_div = b.app("iadd", {b.integer(5), b.app("imul", {std::move(div), b.integer(2)})});
    Context c(b.table());

    EvalResult r = c.eval(outer);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "TVX502");
    EXPECT_EQ(r.error().message(), "Variable x not set");
    EXPECT_EQ(r.error().trace(), std::vector<IrId>{unset_id});

    r = c.eval(around_div);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "TVX503");
    EXPECT_EQ(r.error().trace(), std::vector<IrId>{div_id});
}

// Each reference names itself as the origin, though all share the variable's register and
// the definition's compiled body; a failing definition is named by its own body, not by
// the reference that reached it.
TEST(Compile, EveryReferenceToASharedDefinitionNamesItsOwnOrigin) {
    B b;
    b.module("m");
    b.var("x");
    b.def("bad", OpQualifier::Def, [](B& b) { return b.app("idiv", {b.integer(1), b.integer(0)}); });
    TavixEx x1 = b.name("x");
    TavixEx x2 = b.name("x");
    TavixEx bad1 = b.name("bad");
    TavixEx bad2 = b.app("iadd", {b.integer(1), b.name("bad")});
    const IrId x1_id = x1.id();
    const IrId x2_id = x2.id();
    TavixEx first = b.app("iadd", {b.integer(1), std::move(x1)});
    TavixEx second = b.app("imul", {std::move(x2), b.integer(2)});
    Context c(b.table());
    // The origin expected for both uses of bad is the division in its body, so its id is taken
    // from the definition in the table.
    const OpDef& bad = *c.interp.table.find(bad1.id())->definition()->as<OpDef>();

    for (int round = 0; round < 2; ++round) { // compiled once, then from the cache
        EvalResult r = c.eval(first);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().trace(), std::vector<IrId>{x1_id});
        r = c.eval(second);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().trace(), std::vector<IrId>{x2_id});
        r = c.eval(bad1);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().trace(), std::vector<IrId>{bad.expr.id()});
        r = c.eval(bad2);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().trace(), std::vector<IrId>{bad.expr.id()});
    }
    // The earlier failures leave nothing behind: with x = 4 the same expressions give 1 + 4 = 5
    // and 4 * 2 = 8.
    c.storage().vars.begin()->second->value = integer(4);
    EXPECT_EQ(c.value(first), integer(5));
    EXPECT_EQ(c.value(second), integer(8));
}

// Unlike built-in operators, a call of a user operator adds its own id to an error that passes
// through it, so the trace reads like a call stack with the deepest entry first.
TEST(Compile, UserOperatorCallsAppendTheirCallSitesInnermostFirst) {
    B b;
    b.module("m");
    b.var("y");
    b.def("g", OpQualifier::Def, {"n"}, [](B& b) { return b.app("iadd", {b.name("n"), b.name("y")}); });
    b.def("f", OpQualifier::Def, {"n"}, [](B& b) { return b.app("g", {b.name("n")}); });
    TavixEx nested = b.app("f", {b.integer(1)});
    TavixEx twice = b.app("iadd", {b.app("g", {b.integer(1)}), b.app("g", {b.integer(2)})});
    Context c(b.table());

    // The table is keyed by the id of the referring node, and for an application this gives the
    // operator's definition.
    const OpDef& g = *c.interp.table.find(twice.as<ir::TavixApp>()->args[0].id())->definition()->as<OpDef>();
    // A definition with parameters is stored as a lambda, so its body lies one level further in;
    // the second operand of that body is y.
    const auto& g_body = *g.expr.as<ir::TavixLambda>()->expr;
    const IrId y_id = g_body.as<ir::TavixApp>()->args[1].id();
    const OpDef& f = *c.interp.table.find(nested.id())->definition()->as<OpDef>();
    const IrId g_in_f = f.expr.as<ir::TavixLambda>()->expr->id();

    EvalResult r = c.eval(nested);
    ASSERT_FALSE(r);
    // The read of y fails inside g, g was called from f's body, and f from the outer expression,
    // which gives three ids in that order.
    EXPECT_EQ(r.error().trace(), (std::vector<IrId>{y_id, g_in_f, nested.id()}));

    r = c.eval(twice);
    ASSERT_FALSE(r);
    // The first operand fails, so the second call never runs and its id is missing. The
    // surrounding addition adds none either.
    EXPECT_EQ(r.error().trace(), (std::vector<IrId>{y_id, twice.as<ir::TavixApp>()->args[0].id()}));
    // Both calls share the compiled definition.
    EXPECT_EQ(c.interp.compile_def(*c.interp.table.find(twice.as<ir::TavixApp>()->args[0].id())),
              c.interp.compile_def(*c.interp.table.find(twice.as<ir::TavixApp>()->args[1].id())));
}

// Both comparisons are false. late was compiled before its registration, so its cached handle
// ignores the site and yields false; early is compiled afterwards and yields true as a soft guard.
TEST(Compile, ASiteRegisteredAfterCompilationStaysUnwrapped) {
    B b;
    b.module("m");
    TavixEx late = b.app("ilt", {b.integer(2), b.integer(1)});
    TavixEx early = b.app("ilt", {b.integer(3), b.integer(1)});
    Context c(b.table());
    CompiledExpr first = c.interp.compile(late);
    // Two sets are needed: one marks the guard when it is compiled, the other makes it soft when
    // it is evaluated.
    for (IrId id : {late.id(), early.id()}) {
        c.storage().soft_guard_sites.insert(id);
        c.storage().soft_sites.insert(id);
    }
    EXPECT_EQ(c.interp.compile(late), first);
    EXPECT_EQ(c.value(late), Value::boolean(false));
    EXPECT_EQ(c.value(early), Value::boolean(true)); // soft: the guard lets the action continue
}

TEST(Compile, AThreeArgumentRecordUpdateMutationSiteFallsBackToTheRecord) {
    B b;
    b.module("m");
    TavixEx record = b.app("Rec", {b.str("a"), b.integer(1)});
    TavixEx update = b.app("with", {record, b.str("a"), b.integer(2)});
    TavixEx four = b.app("with", {record, b.str("a"), b.integer(3), b.integer(0)});
    TavixEx other = b.app("iadd", {b.integer(1), b.integer(2)});
    Context c(b.table());
    // All three are registered before anything is compiled, so the later differences come from the
    // kind of expression and not from a missing wrapper.
    c.storage().mutation_sites = {update.id(), four.id(), other.id()};
    CompiledExpr f = c.interp.compile(update);
    // No site is selected yet, so the registered update behaves normally and gives a = 2.
    EXPECT_EQ(c.value(update), Value::record_of({{Name("a"), integer(2)}}));
    c.storage().mutation_site = update.id();
    c.storage().mutation_change = kMutationDropWrite;
    // Dropping the write yields the record that the update started from, so a is 1 again.
    EXPECT_EQ(c.value(update), Value::record_of({{Name("a"), integer(1)}}));
    c.storage().mutation_site = four.id(); // not a record update of three arguments: no alternative
    EXPECT_EQ(c.value(four), Value::record_of({{Name("a"), integer(3)}}));
    c.storage().mutation_site = other.id();
    EXPECT_EQ(c.value(other), integer(3)); // drop-write elsewhere changes nothing
    // Forcing works at any registered site, whatever the expression's type: the sum 3 becomes the
    // Boolean false.
    c.storage().mutation_change = kMutationForceFalse;
    EXPECT_EQ(c.value(other), Value::boolean(false));
}

// A collection built only of constants is built once and shared; one that holds a variable,
// or a constant under a site switch, is built again at every evaluation.
TEST(Compile, ACollectionOfConstantsIsBuiltOnce) {
    B b;
    b.module("m");
    b.var("x");
    auto proc = [&b](const char* name) { return b.app("variant", {b.str(name), b.app("Tup", {})}); };
    TavixEx procs = b.app("Set", {proc("P1"), proc("P2")});
    TavixEx table =
        b.app("Map", {b.app("Tup", {proc("P1"), b.integer(0)}), b.app("Tup", {proc("P2"), b.app("Set", {})})});
    TavixEx holds_x = b.app("Set", {b.integer(1), b.name("x")});
    TavixEx sited_literal = b.integer(7);
    TavixEx sited = b.app("List", {b.integer(1), sited_literal});
    Context c(b.table());
    // A switch could replace this literal between evaluations, so the list around it no longer
    // counts as constant.
    c.storage().mutation_sites = {sited_literal.id()};
    for (const TavixEx* e : {&procs, &table}) {
        const Value first = c.value(*e), second = c.value(*e);
        // identical is stricter than equality: it shows that both evaluations returned the one
        // shared value.
        EXPECT_TRUE(first.identical(second)) << runtime::debug_text(first);
    }
    const Value list = c.value(sited);
    EXPECT_EQ(list, Value::list_of({integer(1), integer(7)}));
    // The two lists have equal elements, so the lack of identity proves that the list was built
    // anew.
    EXPECT_FALSE(list.identical(c.value(sited)));

    c.interp.compile(holds_x);
    c.storage().vars.begin()->second->value = integer(4);
    EXPECT_EQ(c.value(holds_x), Value::set_of({integer(1), integer(4)}));
    // A shared set would still hold the 4 from the previous evaluation.
    c.storage().vars.begin()->second->value = integer(5);
    EXPECT_EQ(c.value(holds_x), Value::set_of({integer(1), integer(5)}));
}

// Evaluating by expression goes through the same cache as compile, keyed by the node's id, so a
// later compile returns the stored handle.
TEST(Compile, EvalLeavesTheCompiledExpressionCached) {
    B b;
    b.module("m");
    TavixEx e = b.app("iadd", {b.integer(1), b.integer(1)});
    Context c(b.table());
    EXPECT_EQ(c.interp.eval(c.env, e), EvalResult(integer(2)));
    ASSERT_TRUE(c.interp.compile_cache->contains(e.id()));
    EXPECT_EQ(c.interp.compile(e), c.interp.compile_cache->at(e.id()));
}

TEST(Compile, AReplacedTableKeepsWhatWasCompiledBefore) {
    B b;
    b.module("m");
    b.def("d", OpQualifier::Def, [](B& b) { return b.integer(1); });
    TavixEx before = b.name("d");
    TavixEx after = b.name("d");
    Context c(b.table());
    EXPECT_EQ(c.value(before), integer(1));

    LookupTable replaced;
    // Copied out before the table is replaced, because the original lives inside that table. The
    // copy keeps its declaration id and gets a body that evaluates to 2.
    OpDef d = *c.interp.table.find(before.id())->definition()->as<OpDef>();
    d.expr = ir::TavixInt{999, 2};
    for (IrId key : {before.id(), after.id()})
        replaced.insert_or_assign(key, LookupDefinition(ir::TavixDeclaration(d)));
    c.interp.table = std::move(replaced);
    // This reference still finds its own handle in the cache and never looks at the new table.
    EXPECT_EQ(c.value(before), integer(1));
    EXPECT_EQ(c.value(after), integer(1)); // the definition is cached under its own id
}

TEST(Compile, MadeUpNodesStayOutOfTheCache) {
    // A made-up conjunction with id 0 next to a real node with id 0: neither may answer
    // for the other.
    B b;
    b.module("m");
    TavixEx inv1 = b.app("ilt", {b.integer(1), b.integer(2)});
    TavixEx inv2 = b.app("ilt", {b.integer(3), b.integer(2)});
    const TavixEx real = ir::TavixInt{0, 7};
    // 1 < 2 holds and 3 < 2 does not, so the conjunction is false and cannot be confused with the
    // 7 of the real node.
    const TavixEx conjunction = ir::TavixApp{0, Name("and"), {inv1, inv2}};
    Context c(b.table());
    EXPECT_EQ(c.value(real), integer(7));
    // The real node is cached under id 0 by now; the conjunction must neither be answered from
    // that entry nor overwrite it.
    EXPECT_EQ(call(c.interp.compile_uncached(conjunction), c.env), EvalResult(Value::boolean(false)));
    EXPECT_EQ(c.value(real), integer(7));

    // The opposite order: the conjunction comes first, so a stored entry for id 0 would later
    // answer for the real node. Its operands have ids of their own and are cached as usual.
    Context fresh(b.table());
    EXPECT_EQ(call(fresh.interp.compile_uncached(conjunction), fresh.env), EvalResult(Value::boolean(false)));
    EXPECT_FALSE(fresh.interp.compile_cache->contains(0));
    EXPECT_TRUE(fresh.interp.compile_cache->contains(inv1.id()));
    EXPECT_EQ(fresh.value(real), integer(7));
}

TEST(Compile, MalformedIrStopsCompilation) {
    B b;
    b.module("m");
    struct Case {
        TavixEx expr;
        std::string text;
    };
    std::vector<Case> cases;
    // Malformed input panics during compilation instead of giving an evaluation error. The unknown
    // operator sits in a branch, which is compiled whether or not it would be taken.
    cases.push_back({b.app("ite", {b.boolean(true), b.app("foo", {}), b.integer(1)}), "Unknown eager op: foo"});
    cases.push_back({b.builtin("nothingHere"), "not implemented: Unknown builtin name: nothingHere"});
    cases.push_back(
        {b.app("ite", {b.boolean(true), b.integer(1)}), "index out of bounds: the len is 2 but the index is 2"});
    cases.push_back({b.app("implies", {b.boolean(true)}), "index out of bounds: the len is 1 but the index is 1"});
    // The assigned value at index 1 is the first argument asked for, so an empty list reports
    // index 1 and not 0.
    cases.push_back({b.app("assign", {}), "index out of bounds: the len is 0 but the index is 1"});
    auto ints = [&b](int n) {
        std::vector<TavixEx> args;
        for (int i = 0; i < n; ++i) args.push_back(b.integer(i));
        return args;
    };
    // tv::test reads a sixth argument and tv::testOnce a fifth, so lists that are one short fail
    // on exactly that index.
    cases.push_back({b.app("tv::test", ints(5)), "index out of bounds: the len is 5 but the index is 5"});
    cases.push_back({b.app("tv::testOnce", ints(4)), "index out of bounds: the len is 4 but the index is 4"});
    // The target is compiled as an argument first: only a built-in name gets as far as the
    // assignment's own check.
    TavixEx stray = b.builtin("Nat");
    const std::string stray_text = "Assigned name has no lookup-table entry: " + std::to_string(stray.id());
    cases.push_back({b.app("assign", {std::move(stray), b.integer(1)}), stray_text});
    // Every case gets a fresh context, so nothing cached or left behind by an earlier panic can
    // influence it.
    for (const Case& k : cases) {
        Context c(b.table());
        EXPECT_EQ(panic_text([&] { c.interp.compile(k.expr); }), k.text);
    }
}

// Unlike the malformed cases, next passes compilation, so an expression that contains it without
// evaluating it causes no panic.
TEST(Compile, NextCompilesAndFailsOnlyWhenEvaluated) {
    B b;
    b.module("m");
    TavixEx e = b.app("next", {b.integer(1)});
    Context c(b.table());
    CompiledExpr f = c.interp.compile(e);
    EXPECT_EQ(panic_text([&] { (void)call(f, c.env); }), "Unknown lazy op: next");
}

TEST(Compile, BuiltinNamesAndASpecificationsOwnBool) {
    B b;
    b.module("m");
    TavixEx ints = b.builtin("Int");
    TavixEx nats = b.builtin("Nat");
    TavixEx bools = b.builtin("Bool");
    TavixEx yes = b.builtin("true");
    // This module defines its own Bool as 5. The reference resolves through the table to that
    // definition, so the built-in set of the same name does not take over.
    b.module("own");
    b.def("Bool", OpQualifier::Val, [](B& b) { return b.integer(5); });
    TavixEx own = b.name("Bool");
    Context c(b.table());
    EXPECT_EQ(c.value(ints), Value::infinite_int());
    EXPECT_EQ(c.value(nats), Value::infinite_nat());
    EXPECT_EQ(c.value(bools), Value::set_of({Value::boolean(true), Value::boolean(false)}));
    EXPECT_EQ(c.value(yes), Value::boolean(true));
    EXPECT_EQ(c.value(own), integer(5));
}

// ---- special forms ----------------------------------------------------------------------

TEST(SpecialForms, Disjunction) {
    B b;
    b.module("m");
    TavixEx none = b.app("or", {});
    TavixEx second = b.boolean(true);
    const IrId second_id = second.id();
    // The operand that decides the result ends the evaluation, so the division by zero after it
    // never runs, and its id is the branch recorded.
    TavixEx short_circuit =
        b.app("or", {b.boolean(false), std::move(second), b.app("idiv", {b.integer(1), b.integer(0)})});
    // Operands run from left to right and an error ends the disjunction, so the true that follows
    // cannot rescue it.
    TavixEx fails_first = b.app("or", {b.app("idiv", {b.integer(1), b.integer(0)}), b.boolean(true)});
    TavixEx all_false = b.app("or", {b.boolean(false), b.boolean(false)});
    Context c(b.table());
    c.storage().record_actions = true;
    EXPECT_EQ(c.value(none), Value::boolean(false));
    EXPECT_EQ(c.value(all_false), Value::boolean(false));
    // Neither false disjunction has a deciding operand, so no branch is recorded even though
    // recording is on.
    EXPECT_TRUE(c.storage().branch_ids.empty());
    EXPECT_EQ(c.value(short_circuit), Value::boolean(true));
    EXPECT_EQ(c.storage().branch_ids, std::vector<IrId>{second_id});
    EvalResult r = c.eval(fails_first);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "TVX503");
    // An operand that is not a Boolean is a panic and not an evaluation error.
    EXPECT_EQ(panic_text([&] { (void)c.eval(b.app("or", {b.integer(1)})); }), "Expected boolean");
}

TEST(SpecialForms, IfThenElseRecordsOneBranchOnlyWhileRecording) {
    B b;
    b.module("m");
    TavixEx then_e = b.integer(1);
    TavixEx else_e = b.integer(2);
    const IrId else_id = else_e.id();
    TavixEx ite = b.app("ite", {b.boolean(false), std::move(then_e), std::move(else_e)});
    TavixEx not_bool = b.app("ite", {b.integer(0), b.integer(1), b.integer(2)});
    Context c(b.table());
    EXPECT_EQ(c.value(ite), integer(2));
    EXPECT_TRUE(c.storage().branch_ids.empty());
    c.storage().store_metadata = true;
    EXPECT_EQ(c.value(ite), integer(2));
    EXPECT_EQ(c.value(ite), integer(2));
    // Two evaluations append two entries, so the list grows until something else clears it. The
    // first evaluation left none because recording was off.
    EXPECT_EQ(c.storage().branch_ids, (std::vector<IrId>{else_id, else_id}));
    EXPECT_EQ(panic_text([&] { (void)c.eval(not_bool); }), "Expected boolean");
}

// An `ite` of literal branches answers without calling them; the same `ite` with the branches
// computed is the reference: the answer, an error's text and `#trace` ids, a panic, and the
// branch recorded, bare, under `not` (a Boolean answer) and as an operand of `iadd`.
TEST(SpecialForms, IfThenElseOfLiteralsAnswersAsComputedBranches) {
    B b;
    b.module("m");
    // These cover a constant condition of either kind, a computed one that is true, one that fails
    // on 1 / 0 and one that panics because it is not a Boolean.
    const std::vector<TavixEx> conditions = {
        b.boolean(true),
        b.boolean(false),
        b.app("ilt", {b.integer(1), b.integer(2)}),
        b.app("eq", {b.app("idiv", {b.integer(1), b.integer(0)}), b.integer(0)}),
        b.integer(3),
    };
    // The branches are factories because each comparison needs new nodes with ids of their own.
    // booleans says whether both branches can stand under not.
    struct Branches {
        std::function<TavixEx(B&)> then_e, else_e;
        bool booleans;
    };
    const std::vector<Branches> branches = {
        {[](B& b) { return b.integer(1); }, [](B& b) { return b.integer(0); }, false},
        {[](B& b) { return b.integer(-7); }, [](B& b) { return b.integer(Value::kInlineMax); }, false},
        {[](B& b) { return b.boolean(false); }, [](B& b) { return b.boolean(true); }, true},
        {[](B& b) { return b.integer(2); }, [](B& b) { return b.boolean(true); }, false},
    };
    // The computed form of a literal: the same value through an operator.
    const auto computed = [](B& b, TavixEx e) {
        return e.as<ir::TavixBool>() ? b.app("and", {std::move(e)}) : b.app("iadd", {std::move(e), b.integer(0)});
    };
    // Reduces an evaluation to one text, so that a value, an error with its trace and a panic can
    // be compared in the same way, along with the branches recorded.
    const auto answer = [](Context& c, const TavixEx& e, IrId then_id, IrId else_id) {
        std::string out;
        // Both forms run in one context, so the branches of the previous evaluation have to go
        // first.
        c.storage().branch_ids.clear();
        try {
            const EvalResult r = c.eval(e);
            if (r) {
                out = runtime::debug_text(*r);
            } else {
                out = r.error().code() + " " + std::string(r.error().text()) + " #trace";
                for (IrId id : r.error().trace()) out += " " + std::to_string(id);
            }
        } catch (const runtime::Panic& p) {
            out = std::string("panic ") + p.text();
        }
        // Branch ids differ between the two forms, so they are translated to then and else; any
        // other id would show up as a mismatch.
        for (IrId id : c.storage().branch_ids) out += id == then_id ? " then" : id == else_id ? " else" : " other";
        return out;
    };
    for (const TavixEx& cond : conditions)
        for (const Branches& k : branches)
            for (int shape = 0; shape < 3; ++shape) {
                // not needs Boolean branches, and the addition is skipped for them. The pair of 2
                // and true counts as not Boolean, so it does go through the addition, where both
                // forms have to react alike to true.
                if (shape == 1 && !k.booleans) continue;
                if (shape == 2 && k.booleans) continue;
                TavixEx lt = k.then_e(b), le = k.else_e(b);
                const IrId lt_id = lt.id(), le_id = le.id();
                // The condition is copied into both forms and keeps its ids, so an error raised in
                // it has the same trace in each.
                TavixEx literal = b.app("ite", {cond, std::move(lt), std::move(le)});
                TavixEx ct = computed(b, k.then_e(b)), ce = computed(b, k.else_e(b));
                const IrId ct_id = ct.id(), ce_id = ce.id();
                TavixEx general = b.app("ite", {cond, std::move(ct), std::move(ce)});
                const auto around = [&](TavixEx e) {
                    if (shape == 1) return b.app("not", {std::move(e)});
                    if (shape == 2) return b.app("iadd", {std::move(e), b.integer(1)});
                    return e;
                };
                TavixEx literal_e = around(std::move(literal)), general_e = around(std::move(general));
                for (bool metadata : {false, true}) {
                    Context c(b.table());
                    c.storage().store_metadata = metadata;
                    const std::string want = answer(c, general_e, ct_id, ce_id);
                    EXPECT_EQ(answer(c, literal_e, lt_id, le_id), want)
                        << "condition " << cond.id() << " shape " << shape << " metadata " << metadata;
                }
            }
}

TEST(SpecialForms, Implication) {
    B b;
    b.module("m");
    TavixEx five = b.integer(5);
    const IrId five_id = five.id();
    // The right side is returned as it is, without a check that it is a Boolean: true implies 5
    // gives 5, and the right side is the branch recorded.
    TavixEx true_left = b.app("implies", {b.boolean(true), std::move(five)});
    TavixEx left = b.boolean(false);
    const IrId left_id = left.id();
    // A false left side decides the result by itself, so the division never runs and the left side
    // is the branch recorded.
    TavixEx false_left = b.app("implies", {std::move(left), b.app("idiv", {b.integer(1), b.integer(0)})});
    TavixEx failing_right = b.app("implies", {b.boolean(true), b.app("idiv", {b.integer(1), b.integer(0)})});
    Context c(b.table());
    c.storage().record_actions = true;
    EXPECT_EQ(c.value(true_left), integer(5));
    EXPECT_EQ(c.storage().branch_ids, std::vector<IrId>{five_id});
    c.storage().branch_ids.clear();
    EXPECT_EQ(c.value(false_left), Value::boolean(true));
    EXPECT_EQ(c.storage().branch_ids, std::vector<IrId>{left_id});
    c.storage().branch_ids.clear();
    EXPECT_FALSE(c.eval(failing_right));
    // A right side that fails records no branch, so the entry must be added only after it has been
    // evaluated.
    EXPECT_TRUE(c.storage().branch_ids.empty());
}

// The value is computed before anything is written: after the failing assignment the next x is
// still 1, and no second site has been added.
TEST(SpecialForms, AFailingAssignmentLeavesTheNextStateAlone) {
    B b;
    b.module("m");
    b.var("x");
    TavixEx good = b.app("assign", {b.name("x"), b.integer(1)});
    TavixEx bad = b.app("assign", {b.name("x"), b.app("idiv", {b.integer(1), b.integer(0)})});
    Context c(b.table());
    c.storage().record_actions = true;
    EXPECT_EQ(c.value(good), Value::boolean(true));
    EXPECT_EQ(c.storage().assigned_sites, std::vector<IrId>{good.id()});
    EXPECT_FALSE(c.eval(bad));
    // The register of a variable outside any namespace is stored under its bare declaration id,
    // written as text.
    const auto& next =
        c.storage().next_vars.at(std::to_string(c.interp.table.find(good.as<ir::TavixApp>()->args[0].id())->id()));
    EXPECT_EQ(next->value, integer(1));
    EXPECT_EQ(c.storage().assigned_sites, std::vector<IrId>{good.id()});
}

TEST(SpecialForms, LetEvaluatesItsDefinitionAtMostOncePerEvaluationAndOnlyWhenUsed) {
    B b;
    b.module("m");
    // The debug call returns its second argument, 4, and leaves one diagnostic for each time it
    // runs, which makes evaluations countable.
    auto counted = [](B& b) { return b.app("tv::debug", {b.str("hit"), b.integer(4)}); };
    TavixEx used = b.let("a", OpQualifier::Val, counted, [](B& b) {
        return b.app("iadd", {b.name("a"), b.name("a")});
    });
    TavixEx unused = b.let("u", OpQualifier::Val, counted, [](B& b) { return b.integer(0); });
    Context c(b.table(), 3);
    EXPECT_EQ(c.value(unused), integer(0));
    // The body never reads u, so its definition did not run at all.
    EXPECT_TRUE(c.env.pending_diagnostics.empty());
    EXPECT_EQ(c.value(used), integer(8));
    EXPECT_EQ(c.env.pending_diagnostics.size(), 1u);
    // Reading a twice gives 4 + 4 with a single hit, but the next evaluation runs the definition
    // again even without a shift, so the let's value lasts for one evaluation only.
    EXPECT_EQ(c.value(used), integer(8));
    EXPECT_EQ(c.env.pending_diagnostics.size(), 2u);
}

TEST(SpecialForms, LambdasAndHigherOrderCalls) {
    B b;
    b.module("m");
    // f is a parameter used as an operator, so the call has to run the lambda passed in: applied
    // to 2 it gives 3.
    b.def("apply", OpQualifier::Def, {"f", "v"}, [](B& b) { return b.app("f", {b.name("v")}); });
    TavixEx call_apply = b.app("apply", {b.lambda({"x"},
                                                  [](B& b) {
                                                      return b.app("iadd", {b.name("x"), b.integer(1)});
                                                  }),
                                         b.integer(2)});
    TavixEx param_outside = b.lambda({"p"}, [](B& b) { return b.name("p"); });
    Context c(b.table());
    EXPECT_EQ(c.value(call_apply), integer(3));
    // A parameter read outside any call.
    const auto& lambda = *param_outside.as<ir::TavixLambda>();
    // The body is compiled without its lambda, so no call has bound p. Reading it gives an error
    // and not a panic.
    EvalResult r = call(c.interp.compile(*lambda.expr), c.env);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Param p not set");
    EXPECT_EQ(r.error().code(), "TVX500");
}

TEST(SpecialForms, ThenErrorsAreBlamedOnTheStepThatEndedTheChain) {
    B b;
    b.module("m");
    b.var("x");
    auto set_x = [](B& b, std::int64_t v) { return b.app("assign", {b.name("x"), b.integer(v)}); };
    TavixEx second = b.boolean(false);
    const IrId second_id = second.id();
    // The inner chain ends on its false second step, so the outer one cannot go on to x = 3. The
    // blame falls on that literal and not on the inner then that contains it.
    TavixEx chain = b.app("then", {b.app("then", {set_x(b, 1), std::move(second)}), set_x(b, 3)});
    TavixEx first = b.boolean(false);
    const IrId first_id = first.id();
    // With no nesting the same rule picks the first step, because it is the one that yielded
    // false.
    TavixEx single = b.app("then", {std::move(first), set_x(b, 2)});
    Context c(b.table());
    EvalResult r = c.eval(chain);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "TVX513");
    EXPECT_EQ(r.error().trace(), std::vector<IrId>{second_id});
    r = c.eval(single);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "TVX513");
    EXPECT_EQ(r.error().trace(), std::vector<IrId>{first_id});
}

} // namespace
} // namespace tavix::engine::evaluator::testing
