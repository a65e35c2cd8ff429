/*
 * Compiles a small action and a failing expression once, then steers the compiled handles by
 * changing site fields in the storage between calls. The sets of guard and mutation sites are
 * fixed before compilation, while the active soft sites, the selected mutation site and the kind
 * of change are read at call time. The tests check results, recorded guard outcomes and next-state
 * values, so they show both what a switch replaces and what it leaves running. One test asks for
 * the assigned expression's handle directly, without compiling.
 */
#include "actions_support.hpp"

#include "engine/evaluator/hooks.hpp"

namespace tavix::engine::evaluator::actions_test {
namespace {

// step = actionAll(guard, assign(x, x + 1), assign(r, r.with("a", 5)))
//   where guard = x > 5, with the sites of every piece kept.
struct Sites {
    // Each id is taken before its node is moved into the enclosing application, because the local
    // is moved-from afterwards. The tests name sites by these ids.
    Sites() {
        b.module("m");
        b.var("x");
        b.var("r");
        b.def("step", OpQualifier::Action, [this](B& b) {
            ir::TavixEx g = b.app("igt", {b.name("x"), b.integer(5)});
            guard = g.id();
            ir::TavixEx sum = b.app("iadd", {b.name("x"), b.integer(1)});
            plus = sum.id();
            ir::TavixEx ax = b.app("assign", {b.name("x"), std::move(sum)});
            assign_x = ax.id();
            ir::TavixEx upd = b.app("with", {b.name("r"), b.str("a"), b.integer(5)});
            update = upd.id();
            ir::TavixEx ar = b.app("assign", {b.name("r"), std::move(upd)});
            return b.app("actionAll", {std::move(g), std::move(ax), std::move(ar)});
        });
        step = b.name("step");
        // A site whose evaluation fails: y is never set.
        b.var("y");
        // The recorded site is the comparison, not the read of y inside it, so a forced comparison
        // can hide the read's error.
        b.def("broken", OpQualifier::Action, [this](B& b) {
            ir::TavixEx e = b.app("eq", {b.name("y"), b.integer(1)});
            failing_site = e.id();
            return e;
        });
        broken = b.name("broken");
    }

    // Compiles `step` and `broken` after the sites were installed.
    std::unique_ptr<Compiled> compile(IdSet soft_guard_sites, IdSet mutation_sites) {
        // Site sets go into the storage before either expression is compiled, since a site
        // registered later stays unwrapped. The starting values make the guard false (0 > 5) and
        // give r.a the value 1, so an update to 5 shows.
        auto c = std::make_unique<Compiled>(b);
        c->storage().soft_guard_sites = std::move(soft_guard_sites);
        c->storage().mutation_sites = std::move(mutation_sites);
        step_fn = c->compile(step);
        broken_fn = c->compile(broken);
        c->set_current("x", I(0));
        c->set_current("r", Value::record_of({{Name("a"), I(1)}}));
        return c;
    }

    B b;
    ir::TavixEx step, broken;
    IrId guard = 0, plus = 0, assign_x = 0, update = 0, failing_site = 0;
    CompiledExpr step_fn, broken_fn;
};

// With x = 0 the guard 0 > 5 is false, yet the action yields true, records false and sets x to 1.
// With x = 9 it records true and sets x to 10. Without metadata the action still continues but
// records nothing.
TEST(SiteSwitch, ASoftGuardLetsTheActionContinueAndRecordsWhatItWas) {
    Sites s;
    auto c = s.compile({s.guard, s.plus}, {});
    EXPECT_EQ(error_text(call(s.step_fn, c->env)), "value false") << "not soft yet";

    struct Row {
        bool metadata;
        std::int64_t x;
        std::vector<std::pair<IrId, bool>> outcomes;
    };
    for (const Row& row :
         std::vector<Row>{{true, 0, {{s.guard, false}}}, {true, 9, {{s.guard, true}}}, {false, 0, {}}}) {
        // Registration alone left the guard hard in the first call; listing the site here makes it
        // soft without another compilation.
        c->storage().soft_sites = {s.guard, s.plus};
        c->storage().store_metadata = row.metadata;
        // Emptied per row so that the comparison sees the outcomes of this row's call alone.
        c->storage().soft_guard_outcomes.clear();
        c->set_current("x", I(row.x));
        EXPECT_EQ(error_text(call(s.step_fn, c->env)), "value true");
        EXPECT_EQ(c->storage().soft_guard_outcomes, row.outcomes);
        // The soft site that is not a guard passes its integer through.
        EXPECT_EQ(*c->next("x"), I(row.x + 1));
    }
}

TEST(SiteSwitch, ForcedSitesDoNotEvaluateTheirExpression) {
    Sites s;
    auto c = s.compile({}, {s.failing_site, s.assign_x});
    // The site is registered but not selected yet, so the comparison runs normally and fails on y.
    EXPECT_EQ(error_text(call(s.broken_fn, c->env)), "TVX502: Variable y not set");
    c->storage().mutation_site = s.failing_site;
    c->storage().mutation_change = kMutationForceTrue;
    EXPECT_EQ(error_text(call(s.broken_fn, c->env)), "value true");
    c->storage().mutation_change = kMutationForceFalse;
    EXPECT_EQ(error_text(call(s.broken_fn, c->env)), "value false");
    // Dropping a write means nothing for a comparison, so the expression is evaluated again and
    // its error returns.
    c->storage().mutation_change = kMutationDropWrite;
    EXPECT_EQ(error_text(call(s.broken_fn, c->env)), "TVX502: Variable y not set") << "not a write";

    // Forcing an assignment true skips the write itself.
    c->storage().mutation_site = s.assign_x;
    c->storage().mutation_change = kMutationForceTrue;
    // 7 passes the guard, so the action reaches the forced assignment. This is the test's first
    // call of step, so an empty next x shows that the write never happened.
    c->set_current("x", I(7));
    EXPECT_EQ(error_text(call(s.step_fn, c->env)), "value true");
    EXPECT_FALSE(c->next("x").has_value());
}

// A dropped assignment writes the current value: x stays 7 instead of becoming 8, while r is still
// updated. A dropped record update yields the old record, so r keeps a = 1 while x moves to 8. The
// id 9999 matches no registered site, and both writes go through.
TEST(SiteSwitch, DropWriteKeepsTheCurrentValueAndMovesWithoutRecompiling) {
    Sites s;
    auto c = s.compile({}, {s.assign_x, s.update});
    c->set_current("x", I(7));
    c->storage().mutation_change = kMutationDropWrite;

    struct Row {
        IrId site;
        std::int64_t x;
        std::string r;
    };
    for (const Row& row :
         std::vector<Row>{{s.assign_x, 7, "{ a: 5 }"}, {s.update, 8, "{ a: 1 }"}, {9999, 8, "{ a: 5 }"}}) {
        c->storage().mutation_site = row.site;
        EXPECT_EQ(error_text(call(s.step_fn, c->env)), "value true");
        EXPECT_EQ(*c->next("x"), I(row.x)) << row.site;
        EXPECT_EQ(runtime::display_text(*c->next("r")), row.r) << row.site;
    }
    // A selected site has no effect when the change is none: x goes from 7 to 8 as in the plain
    // action.
    c->storage().mutation_change = kMutationNone;
    c->storage().mutation_site = s.assign_x;
    EXPECT_EQ(error_text(call(s.step_fn, c->env)), "value true");
    EXPECT_EQ(*c->next("x"), I(8));
}

// Handles are compared here, not values. An unregistered site returns the second argument's own
// handle, so it adds no wrapper; a registered one returns a different handle.
TEST(SiteSwitch, AssignedValueIsTheAssignedExpressionUnlessTheSiteIsAMutationSite) {
    Storage storage;
    const std::vector<CompiledExpr> args = {konst(I(1)), konst(I(2))};
    EXPECT_EQ(site_switch::assigned_value(storage, 5, args), args[1]);
    storage.mutation_sites = {5};
    EXPECT_NE(site_switch::assigned_value(storage, 5, args), args[1]);
    // The assigned expression sits at index 1, so a list of length 1 panics instead of returning
    // an error.
    EXPECT_EQ(panic_text([&] { site_switch::assigned_value(storage, 5, {args[0]}); }),
              "index out of bounds: the len is 1 but the index is 1");
}

} // namespace
} // namespace tavix::engine::evaluator::actions_test
