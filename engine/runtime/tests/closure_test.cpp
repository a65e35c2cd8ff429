#include "engine/evaluator/env.hpp"
#include "test_values.hpp"

namespace tavix::engine::runtime {
namespace {
using namespace test;

// The environments a body was called with, in order: values only pass the environment through.
using Seen = std::vector<const Env*>;

Env new_env() {
    return Env::new_with_picker(evaluator::Picker::random(1), 0);
}

// A two-parameter lambda whose body adds its registers and notes the environment of each call.
Value adder(ParamRegisterRef x, ParamRegisterRef y, Seen& seen) {
    auto body = compiled_closure([x, y, &seen](Env& env) -> EvalResult {
        seen.push_back(&env);
        if (!x->slot) return std::unexpected(x->slot.error());
        if (!y->slot) return std::unexpected(y->slot.error());
        return Value::integer(x->slot->int_value() + y->slot->int_value());
    });
    return Value::lambda(std::move(body), {std::move(x), std::move(y)});
}

TEST(Closure, ArgumentsGoToRegistersInOrder) {
    auto x = make_param_register();
    auto y = make_param_register();
    Seen seen;
    const Value f = adder(x, y, seen);
    Env env = new_env();
    const Closure call = f.as_closure();
    EXPECT_EQ(*call.call(env, {I(2), I(40)}), I(42));
    EXPECT_EQ(seen, Seen{&env});
    // Registers keep the latest arguments; with fewer arguments the rest stay.
    EXPECT_EQ(*x->slot, I(2));
    EXPECT_EQ(*call.call(env, {I(10)}), I(50));
    EXPECT_EQ(*y->slot, I(40));
    EXPECT_EQ(debug_text(f), "Lambda([Ok(Int(10)), Ok(Int(40))], <CompiledExpr>)");
}

// The calls without an argument vector store exactly what `call` stores.
TEST(Closure, OneAndTwoArgumentCallsStoreWhatCallStores) {
    auto x = make_param_register();
    auto y = make_param_register();
    Seen seen;
    const Value f = adder(x, y, seen);
    Env env = new_env();
    const Closure call = f.as_closure();
    EXPECT_EQ(*call.call_two(env, I(2), I(40)), I(42));
    EXPECT_EQ(*x->slot, I(2));
    EXPECT_EQ(*y->slot, I(40));
    EXPECT_EQ(*call.call_one(env, I(10)), I(50));
    EXPECT_EQ(*y->slot, I(40));
    EXPECT_EQ(seen, (Seen{&env, &env}));
}

TEST(Closure, ErrorsOfTheBodyComeBack) {
    auto x = make_param_register();
    auto y = make_param_register();
    y->slot = std::unexpected(TavixError::make("TVX502", "Variable y not set"));
    Seen seen;
    Env env = new_env();
    auto r = adder(x, y, seen).as_closure().call(env, {I(1)});
    EXPECT_EQ(seen, Seen{&env});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code(), "TVX502");
}

TEST(Closure, FaultsPanic) {
    Seen seen;
    Env env = new_env();
    EXPECT_EQ(panic_text([] { (void)I(1).as_closure(); }), "Expected lambda");
    const Value f = adder(make_param_register(), make_param_register(), seen);
    EXPECT_EQ(panic_text([&] {
                  (void)f.as_closure().call(env, {I(1), I(2), I(3)});
              }),
              "index out of bounds: the len is 2 but the index is 2");
    EXPECT_TRUE(seen.empty());
    // A lambda of one parameter given two arguments: the first is stored, then the fault.
    auto x = make_param_register();
    const Value one = Value::lambda(compiled_closure([](Env&) -> EvalResult { return I(0); }), {x});
    EXPECT_EQ(panic_text([&] { (void)one.as_closure().call_two(env, I(1), I(2)); }),
              "index out of bounds: the len is 1 but the index is 1");
    EXPECT_EQ(*x->slot, I(1));
    const Value none = Value::lambda(compiled_closure([](Env&) -> EvalResult { return I(0); }), {});
    EXPECT_EQ(panic_text([&] { (void)none.as_closure().call_one(env, I(1)); }),
              "index out of bounds: the len is 0 but the index is 0");
    EXPECT_EQ(panic_text([&] { (void)none.as_closure().call_two(env, I(1), I(2)); }),
              "index out of bounds: the len is 0 but the index is 0");
}

} // namespace
} // namespace tavix::engine::runtime
