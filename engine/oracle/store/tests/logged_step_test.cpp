/*
 * Pins the JSON forms of logged steps and unscoped counts in both directions. A table feeds texts
 * to the reader and compares the exact error, position included; further tests look at defaults,
 * null values, written key order and a round trip. The error texts are produced by the codec from
 * the record's name and field list, so renaming a record or adding a field changes them.
 */
#include "engine/oracle/store/logged_step.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavix::engine::oracle::store {
namespace {

using json::Json;

// One table row; the error doubles as the switch between the accepting and the refusing branch of
// the loop.
struct ReadCase {
    const char* text;
    const char* error; // empty: accepted
};

// Rows: a body as a test logs it, and the reader's text (position included) when refused.
const ReadCase kReadCases[] = {
    {R"({"action":"pay"})", ""},
    {R"({"action":"pay","scopes":["cart"],"arguments":[{"name":"n","value":null}],"extra":1})", ""},
    {R"(["pay",["cart"]])", ""},
    {R"(["pay",["cart"],[["n",1,"Amount"]],[[["x","y"],3]]])", ""},
    {R"({})", "missing field `action` at line 1 column 2"},
    {R"({"action":"a","action":"b"})", "duplicate field `action` at line 1 column 22"},
    {R"({"action":"a","arguments":[{"name":"n"}]})", "missing field `value` at line 1 column 39"},
    {R"({"action":"a","arguments":[{"name":"n","value":1,"domain":3}]})",
     "invalid type: integer `3`, expected a string at line 1 column 59"},
    {R"([])", "invalid length 0, expected struct LoggedStep with 4 elements at line 1 column 2"},
    {R"(["a",[],[],[],5])", "trailing characters at line 1 column 15"},
    {R"(["a",[],[["n"]]])", "invalid length 1, expected struct NamedArg with 3 elements at line 1 column 14"},
    {R"(["a",[],[],[[["p"]]]])", "invalid length 1, expected struct Assertion with 2 elements at line 1 column 19"},
    {R"("pay")", "invalid type: string \"pay\", expected struct LoggedStep at line 1 column 5"},
};

TEST(LoggedStep, ReadsEveryFormAndNamesTheFault) {
    for (const auto& c : kReadCases) {
        auto step = read_logged_step(c.text);
        if (*c.error == '\0') {
            EXPECT_TRUE(step.has_value()) << c.text << ": " << step.error();
        } else {
            // Must stop the test here, since the next line reads an error that exists only when
            // the read failed.
            ASSERT_FALSE(step.has_value()) << c.text;
            EXPECT_EQ(step.error(), c.error) << c.text;
        }
    }
}

// A null argument value is kept as a present JSON null, while a null domain reads as no domain at
// all.
TEST(LoggedStep, DefaultsAndPresentNull) {
    auto only_action = read_logged_step(R"({"action":"pay"})");
    ASSERT_TRUE(only_action.has_value());
    EXPECT_TRUE(only_action->scopes.empty());
    EXPECT_TRUE(only_action->arguments.empty());
    EXPECT_TRUE(only_action->assertions.empty());

    auto with_null = read_logged_step(R"({"action":"pay","arguments":[{"name":"n","value":null,"domain":null}]})");
    ASSERT_TRUE(with_null.has_value());
    ASSERT_EQ(with_null->arguments.size(), 1u);
    EXPECT_TRUE(with_null->arguments[0].value.is_null());
    EXPECT_FALSE(with_null->arguments[0].domain.has_value());

    // The array form may stop early: the fields left off the end take their defaults, as absent
    // keys do in an object.
    auto array = read_logged_step(R"(["pay",["cart"]])");
    ASSERT_TRUE(array.has_value());
    EXPECT_EQ(array->scopes, std::vector<std::string>{"cart"});
}

TEST(LoggedStep, WritesScopesOnlyWhenPresentAndDomainAsNull) {
    // Going through a JSON value sorts the keys, so "domain" comes before "name" although it is
    // declared last. The empty scopes vanish while the empty assertions remain.
    LoggedStep step{"pay", {}, {NamedArg{"n", Json(1), std::nullopt}}, {}};
    EXPECT_EQ(json::to_compact(logged_step_to_json(step)),
              R"({"action":"pay","arguments":[{"domain":null,"name":"n","value":1}],"assertions":[]})");
    step.scopes = {"cart"};
    step.assertions = {Assertion{{"cart", "total"}, Json(3)}};
    // Writing the record straight to text keeps the declared field order instead, with scopes
    // second and domain last.
    auto ordered = json::to_text_ordered(step);
    ASSERT_TRUE(ordered.has_value());
    EXPECT_EQ(*ordered, R"({"action":"pay","scopes":["cart"],"arguments":[{"name":"n","value":1,"domain":null}],)"
                        R"("assertions":[{"path":["cart","total"],"value":3}]})");
    // What is written reads back as the same step.
    auto again = logged_step_from_json(logged_step_to_json(step));
    ASSERT_TRUE(again.has_value());
    // Compares by value through all nested members, so a field lost in either direction fails
    // here.
    EXPECT_EQ(*again, step);
}

// These errors carry no line or column, because they come from an already parsed value and not
// from text.
TEST(UnscopedEvents, CountIsANonNegativeInteger) {
    EXPECT_TRUE(unscoped_from_json(Json::parse(R"({"count":2,"actions":["a"]})")).has_value());
    auto negative = unscoped_from_json(Json::parse(R"({"count":-1,"actions":[]})"));
    ASSERT_FALSE(negative.has_value());
    // The count is unsigned, so -1 is refused instead of wrapping to a huge number.
    EXPECT_EQ(negative.error(), "invalid value: integer `-1`, expected u64");
    auto missing = unscoped_from_json(Json::parse(R"({"count":1})"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "missing field `actions`");
    EXPECT_EQ(json::to_compact(unscoped_to_json(UnscopedEvents{2, {"a"}})), R"({"actions":["a"],"count":2})");
}

} // namespace
} // namespace tavix::engine::oracle::store
