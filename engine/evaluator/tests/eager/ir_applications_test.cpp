// Eager operators reached the way a specification reaches them: IR built with the IR
// builder, compiled by the interpreter, lambdas with real parameter registers.
#include "engine/evaluator/env.hpp"
#include "engine/evaluator/interpreter.hpp"
#include "engine/runtime/values.hpp"
#include "testing/ir_builder/ir_builder.hpp"

#include <gtest/gtest.h>

namespace tavix::engine::evaluator::test::ir_applications_test {
namespace {

using B = tavix::testing::ir::IrBuilder;
using runtime::Value;

// `interp` must stay declared before `env`: members are initialized in declaration order, and env
// is built from interp.var_storage.
struct IrRun {
    Interpreter interp;
    Env env;
    explicit IrRun(const LookupTable& table) : interp(table), env(interp.var_storage, 0) {}
    [[nodiscard]] EvalResult eval(const TavixEx& e) { return call(interp.compile(e), env); }
};

// Builds a "Set" application, not a list, so an operator applied to it works on a set expression.
TavixEx ints(B& b, std::vector<std::int64_t> v) {
    std::vector<TavixEx> args;
    for (std::int64_t i : v) args.push_back(b.integer(i));
    return b.app("Set", std::move(args));
}

TEST(EagerThroughIr, FoldAndFoldlApplyTheirLambdasInOrder) {
    B b;
    b.module("M");
    const TavixEx sum = b.app("fold", {ints(b, {1, 2, 3, 4}), b.integer(0), b.lambda({"acc", "x"}, [](B& b) {
                                           return b.app("iadd", {b.name("acc"), b.name("x")});
                                       })});
    // Subtraction makes the accumulator's place matter: ((0 - 1) - 2) - 3 = -6. The sum above is
    // 10 in whatever order the set is walked.
    const TavixEx minus = b.app("foldl", {b.app("List", {b.integer(1), b.integer(2), b.integer(3)}), b.integer(0),
                                          b.lambda({"acc", "x"}, [](B& b) {
                                              return b.app("isub", {b.name("acc"), b.name("x")});
                                          })});
    IrRun run(b.table());
    EXPECT_EQ(run.eval(sum)->int_value(), 10);
    EXPECT_EQ(run.eval(minus)->int_value(), -6);
}

TEST(EagerThroughIr, ALambdasErrorIsTheApplicationsResult) {
    B b;
    b.module("M");
    // 10 / 1 succeeds and 10 / 0 fails, so one good element must not turn into a partial set: the
    // lambda's error becomes the result of the whole `map`.
    const TavixEx e = b.app("map", {ints(b, {1, 0}), b.lambda({"x"}, [](B& b) {
                                        return b.app("idiv", {b.integer(10), b.name("x")});
                                    })});
    IrRun run(b.table());
    EvalResult r = run.eval(e);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code(), "TVX503");
    EXPECT_EQ(r.error().message(), "Division by zero");
}

TEST(EagerThroughIr, MapLookupByALazyKey) {
    B b;
    b.module("M");
    // The one key is the set {1, 2}, and its value is its size, 2.
    const TavixEx m = b.app(
        "mapBy", {b.app("Set", {ints(b, {1, 2})}), b.lambda({"s"}, [](B& b) { return b.app("size", {b.name("s")}); })});
    // The key is written as the range 1 to 2, not as the set that was stored. The lookup succeeds
    // only if both forms are treated as the same key; otherwise it would end in the missing-key
    // error.
    const TavixEx e = b.app("get", {m, b.app("to", {b.integer(1), b.integer(2)})});
    IrRun run(b.table());
    EvalResult r = run.eval(e);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(r->int_value(), 2);
}

} // namespace
} // namespace tavix::engine::evaluator::test::ir_applications_test
