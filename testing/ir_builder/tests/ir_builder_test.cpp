#include "testing/ir_builder/fixtures.hpp"
#include "testing/ir_builder/fn.hpp"
#include "testing/ir_builder/ir_builder.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

namespace tavix::testing::ir {
namespace {

using namespace tavix::engine::ir;

// Every id of a tree, in visiting order.
void collect_ids(const TavixEx& e, std::vector<IrId>& out);

void collect_ids(const OpDef& d, std::vector<IrId>& out) {
    out.push_back(d.id);
    collect_ids(d.expr, out);
}

void collect_ids(const TavixEx& e, std::vector<IrId>& out) {
    out.push_back(e.id());
    if (auto* a = e.as<TavixApp>())
        for (const auto& arg : a->args) collect_ids(arg, out);
    if (auto* l = e.as<TavixLambda>()) {
        for (const auto& p : l->params) out.push_back(p.id);
        collect_ids(*l->expr, out);
    }
    if (auto* l = e.as<TavixLet>()) {
        collect_ids(*l->opdef, out);
        collect_ids(*l->expr, out);
    }
}

TEST(IrBuilder, IdsStartAtOneAndAreUniqueAcrossTheSpec) {
    for (const auto& f : fixtures()) {
        IrBuilder b;
        ParsedSpec spec = f.build(b);
        std::vector<IrId> ids;
        for (const auto& m : b.output().modules)
            for (const auto& d : m.declarations) {
                if (auto* op = d.as<OpDef>())
                    collect_ids(*op, ids);
                else if (auto id = d.id())
                    ids.push_back(*id);
            }
        for (const auto* e : {&spec.init, &spec.step}) collect_ids(*e, ids);
        for (const auto& e : spec.invariants) collect_ids(e, ids);
        std::set<IrId> unique(ids.begin(), ids.end());
        EXPECT_EQ(unique.size(), ids.size()) << f.name;
        EXPECT_EQ(*unique.begin(), 1u) << f.name;
        EXPECT_EQ(unique.count(0), 0u) << f.name;
    }
}

TEST(IrBuilder, TableIsKeyedByTheReferringNode) {
    IrBuilder b;
    b.module("M");
    const IrId x = b.var("x");
    const IrId y = b.def("y", OpQualifier::Val, [](IrBuilder& b) { return b.name("x"); });
    // The example document: var x (1), the name x (2), def y (3).
    EXPECT_EQ(x, 1u);
    EXPECT_EQ(y, 3u);
    EXPECT_EQ(b.output_json(),
              R"({"modules":[{"name":"M","declarations":[{"kind":"var","id":1,"name":"x"},)"
              R"({"kind":"def","id":3,"name":"y","qualifier":"val","expr":{"kind":"name","id":2,"name":"x"}}]}],)"
              R"("table":{"2":{"kind":"var","id":1,"name":"x"}},"main":"M"})");

    // An application of a defined operator gets an entry; a built-in one does not.
    TavixEx use = b.app("y", {});
    TavixEx plus = b.app("iadd", {b.integer(1), b.builtin("Int")});
    ASSERT_NE(b.table().find(use.id()), nullptr);
    EXPECT_EQ(b.table().find(use.id())->id(), y);
    EXPECT_EQ(b.table().find(plus.id()), nullptr);
}

TEST(IrBuilder, ScopesResolveInnermostFirst) {
    IrBuilder b;
    b.module("M");
    b.var("x");
    TavixEx e = b.lambda({"x"}, [](IrBuilder& b) {
        return b.let(
            "y", OpQualifier::Val, [](IrBuilder& b) { return b.name("x"); },
            [](IrBuilder& b) {
                return b.nondet(
                    "z", [](IrBuilder& b) { return b.app("Set", {b.name("y")}); },
                    [](IrBuilder& b) { return b.name("z"); });
            });
    });
    const auto& lambda = *e.as<TavixLambda>();
    const IrId param = lambda.params[0].id;
    const auto& let = *lambda.expr->as<TavixLet>();
    // x inside the lambda is its parameter: {"id","name"}.
    const auto* x_entry = b.table().find(let.opdef->expr.id());
    ASSERT_NE(x_entry, nullptr);
    ASSERT_TRUE(x_entry->is_param());
    EXPECT_EQ(x_entry->id(), param);
    EXPECT_EQ(let.opdef->depth, 1u);

    const auto& inner = *let.expr->as<TavixLet>();
    EXPECT_EQ(inner.opdef->qualifier, OpQualifier::Nondet);
    EXPECT_EQ(inner.opdef->depth, 2u);
    const auto& one_of = *inner.opdef->expr.as<TavixApp>();
    EXPECT_EQ(one_of.opcode, "oneOf");
    // y refers to the let's definition, carried with its depth.
    const auto* y_entry = b.table().find(one_of.args[0].as<TavixApp>()->args[0].id());
    ASSERT_NE(y_entry, nullptr);
    EXPECT_EQ(y_entry->definition()->as<OpDef>()->depth, 1u);
    const auto* z_entry = b.table().find(inner.expr->id());
    ASSERT_NE(z_entry, nullptr);
    EXPECT_EQ(z_entry->id(), inner.opdef->id);
}

TEST(IrBuilder, InstanceCarriesItsOverrides) {
    IrBuilder b;
    const auto spec = fixtures()[3].build(b);
    const TavixOutput out = b.output();
    ASSERT_EQ(out.modules.size(), 2u);
    EXPECT_EQ(out.main, "main");
    const auto& main = out.modules[0];
    ASSERT_EQ(main.declarations[0].kind(), DeclKind::Instance);
    const auto* n = main.declarations[1].as<TavixConst>();
    ASSERT_NE(n, nullptr);
    ASSERT_TRUE(n->imported_from);
    const auto& origin = std::get<ImportedFrom::Instance>(n->imported_from->kind);
    ASSERT_EQ(origin.overrides.size(), 1u);
    EXPECT_EQ(origin.overrides[0].param.name, "N");
    EXPECT_EQ(origin.overrides[0].param.id, *out.modules[1].declarations[0].id());
    EXPECT_EQ(origin.overrides[0].expr.as<TavixInt>()->value, 3);
    // Names in the instance's copies resolve to the copies.
    EXPECT_EQ(b.table().find(spec.init.id())->definition()->as<OpDef>()->imported_from, n->imported_from);
}

int doubled(int x) {
    return 2 * x;
}

// How a builder's body is held: a body without captures (a lambda, a generic one, a function) as
// the plain function pointer, so that every such body shares std::function's one handler for
// that pointer; one with captures that can be called as const, behind one shared holder (its
// copy made once, released with the last copy of the body); a `mutable` one as itself, each copy
// with its own state as std::function keeps it. `{}` and nullptr give an empty body.
TEST(IrBuilder, BodiesAreHeldByWhatTheyCapture) {
    using Body = tavix::testing::Fn<int(int)>;
    using Pointer = int (*)(int);
    enum class Held : std::uint8_t { AsPointer, Shared, AsItself };
    std::string word = "four";
    const int offset = 5;
    const auto plus_offset = [offset](int x) { return x + offset; };
    const auto minus_offset = [&offset](int x) { return x - offset; };
    const auto plus_length = [word](int x) { return x + static_cast<int>(word.size()); };
    const auto negated = [](int x) { return -x; };
    const auto counting = [n = 0](int x) mutable { return x + ++n; };
    struct Case {
        std::string name;
        Body body;
        const std::type_info* own;
        Held held;
        int of_three;
    };
    const std::vector<Case> cases = {
        {"lambda", [](int x) { return x + 1; }, nullptr, Held::AsPointer, 4},
        {"generic lambda", [](auto x) { return x * x; }, nullptr, Held::AsPointer, 9},
        {"function", doubled, nullptr, Held::AsPointer, 6},
        {"capture by value", plus_offset, &typeid(plus_offset), Held::Shared, 8},
        {"capture by reference", minus_offset, &typeid(minus_offset), Held::Shared, -2},
        {"captured text", plus_length, &typeid(plus_length), Held::Shared, 7},
        {"mutable", counting, &typeid(counting), Held::AsItself, 4},
        {"a std::function of a lambda", std::function<int(int)>(negated), &typeid(negated), Held::AsItself, -3},
    };
    word = "changed after the body was made";
    for (const auto& c : cases) {
        ASSERT_TRUE(static_cast<bool>(c.body)) << c.name;
        const std::type_info& type = c.body.target_type();
        EXPECT_EQ(type == typeid(Pointer), c.held == Held::AsPointer) << c.name;
        if (c.own != nullptr) {
            EXPECT_EQ(type == *c.own, c.held == Held::AsItself) << c.name;
        }
        const Body copy = c.body;
        EXPECT_TRUE(copy.target_type() == type) << c.name;
        EXPECT_EQ(c.body(3), c.of_three) << c.name;
        EXPECT_EQ(copy(3), c.of_three) << c.name;
    }

    // A mutable body's copies count apart; the original counts on.
    Body counter = counting;
    EXPECT_EQ(counter(0), 1);
    Body counter_copy = counter;
    EXPECT_EQ(counter_copy(0), 2);
    EXPECT_EQ(counter(0), 2);
    EXPECT_EQ(counter(0), 3);

    // A held body's captures live as long as its last copy.
    auto token = std::make_shared<int>(7);
    {
        Body body = [token](int x) { return x + *token; };
        EXPECT_EQ(token.use_count(), 2);
        {
            const Body copy = body;
            EXPECT_EQ(token.use_count(), 2);
            body = nullptr;
            EXPECT_EQ(copy(3), 10);
        }
        EXPECT_EQ(token.use_count(), 1);
    }
    EXPECT_EQ(token.use_count(), 1);

    EXPECT_FALSE(static_cast<bool>(Body{}));
    EXPECT_FALSE(static_cast<bool>(Body(nullptr)));
}

// The committed files are the fixtures' output; TAVIX_UPDATE_FIXTURES=1 writes them anew.
TEST(BuilderFixtures, CommittedFilesAreCurrent) {
    const bool update = std::getenv("TAVIX_UPDATE_FIXTURES") != nullptr;
    for (const auto& f : fixtures()) {
        const auto texts = fixture_texts(f);
        const auto compiled = fixtures_dir() / (f.name + ".compiled.json");
        const auto parsed = fixtures_dir() / (f.name + ".parsed.json");
        if (update) {
            write_text(compiled, texts.compiled);
            write_text(parsed, texts.parsed);
        }
        EXPECT_EQ(read_text(compiled), texts.compiled) << compiled << " (TAVIX_UPDATE_FIXTURES=1 rewrites it)";
        EXPECT_EQ(read_text(parsed), texts.parsed) << parsed;
    }
}

} // namespace
} // namespace tavix::testing::ir
