// The table of a user operator's results by its arguments' words (`CallMemo`): what it keeps,
// when it forgets, and when it stops.
#include "actions_support.hpp"

#include "engine/evaluator/call_memo.hpp"

#include <array>
#include <cstddef>
#include <memory>

namespace tavix::engine::evaluator::actions_test {
namespace {

Value a_lambda() {
    return Value::lambda(constant_expr(I(1)), {runtime::make_param_register()});
}

struct Memo {
    MemoCellRef alive = std::make_shared<MemoCell>();
    CallMemo memo{2, alive};

    // The kept result of (a, b), or null.
    const Value* find(const Value& a, const Value& b, std::size_t& slot) {
        const std::array<const Value*, 2> at = {&a, &b};
        return memo.find(at.data(), slot);
    }
    // Looks (a, b) up and keeps `result` for it where it was not found.
    void keep(const Value& a, const Value& b, const Value& result) {
        std::size_t slot = 0;
        if (find(a, b, slot) != nullptr) return;
        const std::array<const Value*, 2> at = {&a, &b};
        memo.keep(slot, at.data(), result, memo.epoch());
    }
};

TEST(CallMemo, KeepsResultsByTheArgumentsWords) {
    Memo m;
    const Value text = S("v1");
    // The text's word is its cell's address, so which slots the two argument tuples take varies
    // from run to run; a slot keeps one tuple, the later one.
    std::size_t slot_one = 0;
    std::size_t slot_two = 0;
    ASSERT_EQ(m.find(I(1), text, slot_one), nullptr);
    ASSERT_EQ(m.find(I(2), text, slot_two), nullptr);
    m.keep(I(1), text, Value::boolean(true));
    std::size_t slot = 0;
    const Value* one = m.find(I(1), text, slot);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(*one, Value::boolean(true));
    m.keep(I(2), text, I(7));
    one = m.find(I(1), text, slot);
    if (slot_one == slot_two) {
        EXPECT_EQ(one, nullptr) << "the later tuple took the shared slot";
    } else {
        ASSERT_NE(one, nullptr);
        EXPECT_EQ(*one, Value::boolean(true));
    }
    const Value* two = m.find(I(2), text, slot);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(*two, I(7));
    EXPECT_EQ(m.find(I(3), text, slot), nullptr) << "arguments never kept";
    // An equal text in another cell is another word: a miss, never a wrong answer.
    EXPECT_EQ(m.find(I(1), Value::str(Name("v1")), slot), nullptr);
}

TEST(CallMemo, ForgetsWhenTheStorageEmptiesItsMemoCells) {
    struct Row {
        const char* what;
        bool empty_before_keep; // the cells emptied between the lookup and the keep
    };
    for (const Row row : {Row{"emptied after the keep", false}, Row{"emptied while the body ran", true}}) {
        SCOPED_TRACE(row.what);
        Memo m;
        std::size_t slot = 0;
        ASSERT_EQ(m.find(I(1), I(2), slot), nullptr);
        const std::uint64_t epoch = m.memo.epoch();
        if (row.empty_before_keep) m.alive->reset();
        const Value one = I(1);
        const Value two = I(2);
        const std::array<const Value*, 2> at = {&one, &two};
        m.memo.keep(slot, at.data(), I(3), epoch);
        if (!row.empty_before_keep) {
            ASSERT_NE(m.find(I(1), I(2), slot), nullptr);
            m.alive->reset();
        }
        EXPECT_EQ(m.find(I(1), I(2), slot), nullptr);
    }
}

TEST(CallMemo, KeepsNothingThatHoldsALambda) {
    struct Row {
        const char* what;
        Value argument;
        Value result;
    };
    const Row rows[] = {
        {"a lambda argument", a_lambda(), I(1)},
        {"a lambda inside a record argument", Value::record_of({{Name("f"), a_lambda()}}), I(1)},
        {"a lambda inside a list argument", Value::list_of({I(1), a_lambda()}), I(1)},
        {"a lambda result", I(1), a_lambda()},
        {"a lambda inside a tuple result", I(1), Value::tuple_of({I(1), a_lambda()})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Memo m;
        m.keep(row.argument, I(0), row.result);
        std::size_t slot = 0;
        EXPECT_EQ(m.find(row.argument, I(0), slot), nullptr);
    }
    EXPECT_TRUE(memo_plain(Value::map_of({{I(1), Value::set_of({S("a")})}})));
    EXPECT_TRUE(memo_plain(Value::set_of({})));
}

TEST(CallMemo, StopsAfterATrialOfArgumentsThatRarelyRepeat) {
    struct Row {
        const char* what;
        std::size_t distinct; // arguments cycle through this many values
        bool on;
    };
    for (const Row row : {Row{"every argument new", CallMemo::kTrial, false}, Row{"four arguments again", 4, true}}) {
        SCOPED_TRACE(row.what);
        Memo m;
        for (std::size_t i = 0; i < CallMemo::kTrial; ++i)
            m.keep(I(static_cast<std::int64_t>(i % row.distinct)), I(0), I(1));
        EXPECT_EQ(m.memo.on(), row.on);
    }
}

} // namespace
} // namespace tavix::engine::evaluator::actions_test
