/*
 * Evaluates a list of expressions against a state written as a KTF record and checks that each
 * gets its own result in order, and that an unreadable state panics even when the list is empty.
 */
#include "actions_support.hpp"

#include "engine/evaluator/eval_at_state.hpp"

namespace tavix::engine::evaluator::actions_test {
namespace {

namespace kv = ktf::value;

struct Exprs {
    Exprs() {
        b.module("m");
        b.var("x");
        b.var("y");
        divide = b.app("idiv", {b.name("x"), b.integer(0)});
        plus = b.app("iadd", {b.name("x"), b.integer(1)});
        read_y = b.name("y");
        // The set has one element, so the choice has one outcome and the expected value is
        // certain.
        pick = b.app("oneOf", {b.app("Set", {b.name("x")})});
    }
    B b;
    ir::TavixEx divide, plus, read_y, pick;
};

kv::Value state_x(std::int64_t x) {
    return kv::Value::record(kv::Record::of({{"x", kv::Value::number(x)}}));
}

TEST(EvalAtState, ResultsPerExpressionInOrder) {
    Exprs e;
    // The division by zero does not stop the later expressions: 3 + 1 still gives 4. The variable
    // y is declared but absent from the state, so only its own read fails.
    auto results = evaluate_at_state(state_x(3), e.b.table(), {e.divide, e.plus, e.read_y, e.pick});
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(error_text(results[0]), "TVX503: Division by zero");
    EXPECT_EQ(results[0].error().trace(), std::vector<IrId>{e.divide.id()});
    EXPECT_EQ(error_text(results[1]), "value 4");
    EXPECT_EQ(error_text(results[2]), "TVX502: Variable y not set");
    EXPECT_EQ(error_text(results[3]), "value 3");
}

TEST(EvalAtState, TheStateIsCheckedEvenWithoutExpressions) {
    Exprs e;
    EXPECT_TRUE(evaluate_at_state(state_x(1), e.b.table(), {}).empty());
    // A record of the right shape whose field cannot be converted, unlike the plain number below,
    // which is no record.
    const kv::Value unconvertible = kv::Value::record(kv::Record::of({{"x", kv::Value::unserializable("Int")}}));
    EXPECT_EQ(panic_text([&] { evaluate_at_state(unconvertible, e.b.table(), {}); }),
              "cannot convert KTF value to Value");
    EXPECT_EQ(panic_text([&] { evaluate_at_state(kv::Value::number(1), e.b.table(), {e.plus}); }), "Expected record");
    EXPECT_EQ(panic_text([&] { evaluate_at_state(kv::Value::number(1), e.b.table(), {}); }), "Expected record");
}

} // namespace
} // namespace tavix::engine::evaluator::actions_test
