/*
 * Values are packed with to_portable on the test's thread and rebuilt with from_portable on a
 * second one, then compared by kind, debug text, fingerprint and equality. The cases range from
 * plain integers and strings to lazy set forms. A lambda cannot make the trip, even as a list
 * element inside a map, and shows up as an empty optional.
 */
#include "engine/runtime/portable.hpp"

#include "engine/runtime/hashing.hpp"
#include "engine/runtime/text.hpp"
#include "test_values.hpp"

#include <thread>

namespace tavix::engine::runtime {
namespace {
using namespace test;

// Every form a state can hold, rebuilt on another thread: equal, of the same kind, in the
// same iteration order (the same debug text) and with the same fingerprint hash.
TEST(PortableValue, EveryFormComesBackEqualOnAnotherThread) {
    std::vector<std::pair<Name, Value>> wide;
    for (int i = 0; i < 40; ++i) wide.emplace_back(Name("field" + std::to_string(i)), I(i));
    const std::vector<Value> cases = {
        I(0),
        I(-7),
        I(Value::kInlineMax + 1),
        I(Value::kInlineMin - 1),
        B(true),
        Value::infinite_int(),
        Value::infinite_nat(),
        S("short"),
        S("a text longer than fifteen bytes"),
        ints(1, 100),
        tup({I(1), S("x"), tup({})}),
        lst({I(3), I(2), I(1)}),
        rec(std::move(wide)),
        map({{var("P1", tup({})), I(0)}, {var("P2", tup({})), set({I(1), I(2)})}}),
        var("Some", rec({{"a", I(1)}, {"b", lst({})}})),
        iv(-3, 9),
        Value::cross_product({ints(1, 2), set({B(false)})}),
        Value::power_set(ints(1, 3)),
        Value::map_set(ints(1, 2), set({S("a"), S("b")})),
        Value::permutations(ints(1, 3)),
    };
    for (const Value& v : cases) {
        SCOPED_TRACE(debug_text(v));
        std::optional<PortableValue> p = to_portable(v);
        ASSERT_TRUE(p.has_value());
        std::string text;
        std::uint64_t hash = 0;
        // The join on this temporary thread comes before text and hash are read below, so the two
        // captured variables need no lock.
        std::thread([&] {
            const Value back = from_portable(*p);
            text = debug_text(back);
            hash = fingerprint(back);
            EXPECT_EQ(back.kind(), v.kind());
        }).join();
        EXPECT_EQ(text, debug_text(v));
        EXPECT_EQ(hash, fingerprint(v));
        // This is a second rebuild from the same p, so from_portable must leave its source usable.
        EXPECT_TRUE(from_portable(*p) == v);
    }
}

TEST(PortableValue, ALambdaAnywhereCannotBeCarried) {
    EXPECT_FALSE(to_portable(identity_lambda()).has_value());
    EXPECT_FALSE(to_portable(map({{I(1), lst({identity_lambda()})}})).has_value());
}

} // namespace
} // namespace tavix::engine::runtime
