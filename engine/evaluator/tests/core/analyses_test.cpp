// Walks over the IR: storage keys, references, actionAny, symmetry classes and the aliases of
// nondeterministic bindings.
#include "engine/evaluator/analyses.hpp"
#include "engine/evaluator/tests/core/test_support.hpp"

#include <gtest/gtest.h>

namespace tavix::engine::evaluator::testing {
namespace {

// Namespaces follow the id in the order given, each after a hash sign. Two instances of one
// declaration therefore get different storage keys.
TEST(Analyses, VarWithNamespaces) {
    EXPECT_EQ(var_with_namespaces(42, {}), "42");
    EXPECT_EQ(var_with_namespaces(42, {Name("a"), Name("b")}), "42#a#b");
}

TEST(Analyses, ReferencesAndActionAny) {
    B b;
    b.module("m");
    b.var("x");
    b.def("d", OpQualifier::Def, [](B& b) { return b.integer(1); });
    // The literal 1 and the definition d took the two ids after x's declaration, so stepping back
    // two from the last id lands on x.
    const IrId x_decl = b.last_id() - 2;
    TavixEx e = b.lambda({"p"}, [](B& b) {
        return b.let(
            "l", OpQualifier::Val, [](B& b) { return b.name("d"); },
            [](B& b) {
                return b.app("iadd", {b.name("x"), b.app("actionAny", {b.name("p")})});
            });
    });
    // The reference to d sits in the let's bound expression and the others in its body, so the
    // count shows that both parts are walked.
    IdSet names;
    collect_name_refs(e, names);
    EXPECT_EQ(names.size(), 3u); // d, x, p
    IdSet defs;
    // References are resolved through the table to declaration ids; the parameter p counts as a
    // definition as well, which makes three.
    collect_def_refs(e, b.table(), defs);
    EXPECT_TRUE(defs.contains(x_decl));
    EXPECT_EQ(defs.size(), 3u);
    EXPECT_TRUE(expr_contains_action_any(e));
    EXPECT_FALSE(expr_contains_action_any(b.app("iadd", {b.integer(1), b.name("d")})));

    // An export carries no id to collect, so reaching one through a name panics instead of being
    // skipped.
    LookupTable odd;
    odd.insert_or_assign(1, LookupDefinition(ir::TavixDeclaration(ir::TavixExport{})));
    IdSet none;
    EXPECT_EQ(panic_text([&] {
                  collect_def_refs(ir::TavixName{1, Name("e")}, odd, none);
              }),
              "This import-like declaration doesn't have an id");
}

// Builds a set of variants. A label without a payload gets an empty tuple, which is the flat form
// that symmetry accepts; a number makes the variant carry data.
TavixEx constructors(B& b, std::vector<std::pair<std::string, std::optional<std::int64_t>>> items) {
    std::vector<TavixEx> elements;
    for (auto& [label, payload] : items)
        elements.push_back(b.app("variant", {b.str(label), payload ? b.integer(*payload) : b.app("Tup", {})}));
    return b.app("Set", std::move(elements));
}

TEST(Analyses, SymmetryClasses) {
    B b;
    b.module("m");
    b.def("S", OpQualifier::Val, [](B& b) {
        return b.app("permutations", {constructors(b, {{"p1", {}}, {"p2", {}}})});
    });
    TavixEx two = b.app("union", {b.app("permutations", {constructors(b, {{"A", {}}, {"B", {}}})}),
                                  b.app("permutations", {constructors(b, {{"C", {}}})})});
    // The walk has to follow this name to the definition of S to find the permutations.
    TavixEx by_name = b.name("S");
    TavixEx payload = b.app("permutations", {constructors(b, {{"Some", 1}})});
    TavixEx not_a_tree = b.app("Set", {});
    // A union with a single operand is refused, although that operand would be valid by itself.
    TavixEx short_union = b.app("union", {b.app("permutations", {constructors(b, {{"A", {}}})})});
    Context c(b.table());

    SymmetryClasses classes;
    ASSERT_TRUE(walk_symmetry_expr(c.interp, c.env, two, classes));
    // Every permutations call in the union gives its own class, in operand order: A and B share
    // the first, C is alone in the second.
    ASSERT_EQ(classes.size(), 2u);
    EXPECT_EQ(classes[0].size(), 2u);
    EXPECT_TRUE(std::find(classes[0].begin(), classes[0].end(), Name("A")) != classes[0].end());
    EXPECT_EQ(classes[1], std::vector<Name>{Name("C")});

    classes.clear();
    ASSERT_TRUE(walk_symmetry_expr(c.interp, c.env, by_name, classes));
    ASSERT_EQ(classes.size(), 1u);
    EXPECT_EQ(classes[0].size(), 2u);

    // Some(1) carries a payload, so it fails with its own code and message, unlike an expression
    // of the wrong shape.
    auto r = walk_symmetry_expr(c.interp, c.env, payload, classes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "TVX518");
    EXPECT_EQ(r.error().message(), "Symmetry set element is not of flat sum type: Some(1)");
    for (const TavixEx* bad : {&not_a_tree, &short_union}) {
        r = walk_symmetry_expr(c.interp, c.env, *bad, classes);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "Symmetry declaration must be a tree of permutations(...) and union(...)");
    }
}

TEST(Analyses, AlternativeAliases) {
    B b;
    b.module("m");
    b.var("x");
    b.def("A", OpQualifier::Action, {"p"}, [](B& b) { return b.app("assign", {b.name("x"), b.name("p")}); });
    auto set = [](B& b) { return b.app("Set", {b.integer(1)}); };
    // v is passed to A in both alternatives, yet it must be listed as a binding once, with A's
    // parameter p aliased to v.
    TavixEx bound = b.nondet("v", set, [](B& b) {
        return b.app("actionAny", {b.app("A", {b.name("v")}), b.app("A", {b.name("v")})});
    });
    TavixEx literal = b.app("A", {b.integer(3)});
    TavixEx plain_let = b.let("w", OpQualifier::Val, set, [](B& b) { return b.app("A", {b.name("w")}); });

    AlternativeAliases aliases;
    record_alternative_aliases(bound, b.table(), {}, aliases);
    EXPECT_EQ(aliases.binding_names, std::vector<std::string>{"v"});
    EXPECT_EQ(aliases.parameter_aliases.at("A"), (std::map<std::string, std::string>{{"p", "v"}}));

    // Neither a literal argument nor an ordinary val is a nondeterministic binding, so no alias
    // results.
    AlternativeAliases other;
    record_alternative_aliases(literal, b.table(), {}, other);
    record_alternative_aliases(plain_let, b.table(), {}, other);
    EXPECT_TRUE(other.binding_names.empty());
    // A is still entered, with an empty map: the call was seen but had nothing to alias.
    ASSERT_TRUE(other.parameter_aliases.contains("A"));
    EXPECT_TRUE(other.parameter_aliases.at("A").empty());
}

} // namespace
} // namespace tavix::engine::evaluator::testing
