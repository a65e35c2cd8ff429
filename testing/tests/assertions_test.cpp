// The tests' assertions (cmake/pch/test_assertions.hpp) report what GoogleTest's own do: the
// failures below are caught by GoogleTest's test-part reporter and compared with GoogleTest's
// texts. And a test registered the light way (cmake/pch/test_registration.hpp) is what
// GoogleTest would have registered.
#include "cmake/pch/test_assertions.hpp"
#include "cmake/pch/test_registration.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tavix::testing {
namespace assertions_test {

// A caught failure reduced to what the tests compare: whether it was fatal, and its message. File
// and line are left out, so rows can move freely.
struct Reported {
    bool fatal;
    std::string text;
    bool operator==(const Reported&) const = default;
};

// GoogleTest finds this by argument-dependent lookup when a comparison of Reported values fails.
// The text is printed quoted and escaped, which keeps the line breaks inside a message visible.
void PrintTo(const Reported& reported, std::ostream* out) {
    *out << (reported.fatal ? "fatal " : "") << ::testing::PrintToString(reported.text);
}

// Runs `run` and returns the failures it raised, in order, instead of letting them fail the test.
// Only the calling thread is intercepted, so a thread that wants its failures caught must call
// this itself.
std::vector<Reported> reported_by(const std::function<void()>& run) {
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        // The reporter's destructor at the end of this block puts the former one back, so
        // assertions made after it count as real again. A fatal failure in `run` returns from
        // `run` only, not from here.
        run();
    }
    std::vector<Reported> out;
    for (int i = 0; i < results.size(); ++i)
        out.push_back({results.GetTestPartResult(i).fatally_failed(), results.GetTestPartResult(i).message()});
    return out;
}

::testing::AssertionResult is_even(int n) {
    if (n % 2 == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << n << " is odd";
}

// It has no printer, so GoogleTest falls back to the bytes of the object; the expected text below
// shows four of them, with the lowest first.
enum class Colour { Red, Green };

// No pointer or non-const reference can be bound to a bit-field, so an assertion that took its
// operands that way would not compile. Three bits hold 0 to 7, enough for the 5 used below.
struct Bits {
    unsigned low : 3;
};

// Reports its own failure while the message of another assertion is still being built. The table
// expects the inner failure first and complete, then the outer one with "outer" as its message.
std::string noting_an_inner_failure() {
    EXPECT_EQ(1, 2) << "inner";
    return "outer";
}

// Returns void because a fatal assertion leaves the function with a plain return. `went_on` tells
// the caller whether the line after the assertion was reached.
void fails_fatally_then_would_go_on(int x, bool& went_on) {
    ASSERT_EQ(x, 3) << "x " << x;
    went_on = true;
}

TEST(Assertions, FailuresReadAsGoogleTestWritesThem) {
    struct Case {
        const char* name;
        std::function<void()> run;
        // An empty list means that the assertion must pass.
        std::vector<Reported> expected;
    };
    // The names of these variables are part of the expected texts ("n\n    Which is: 4"), so
    // renaming one means changing its rows too.
    const int n = 4;
    const std::string text = "abc";
    const std::optional<int> none;
    const Bits bits{5};
    const int* const null = nullptr;
    const std::vector<Case> cases = {
        {"an int and a literal",
         [&] { EXPECT_EQ(n, 5); },
         {{false, "Expected equality of these values:\n  n\n    Which is: 4\n  5"}}},
        {"a string and a literal, with a message",
         [&] { EXPECT_EQ(text, "abd") << "with " << 42; },
         {{false, "Expected equality of these values:\n  text\n    Which is: \"abc\"\n  \"abd\"\nwith 42"}}},
        {"a literal first",
         [&] { EXPECT_EQ("x", text); },
         {{false, "Expected equality of these values:\n  \"x\"\n  text\n    Which is: \"abc\""}}},
        {"a bit-field",
         [&] { EXPECT_EQ(bits.low, 4u); },
         {{false, "Expected equality of these values:\n  bits.low\n    Which is: 5\n  4u\n    Which is: 4"}}},
        {"nullptr and a pointer", [&] { EXPECT_NE(nullptr, &n) << "is set"; }, {}},
        {"a null pointer", [&] { EXPECT_EQ(nullptr, null); }, {}},
        {"an enum",
         [&] { EXPECT_EQ(Colour::Red, Colour::Green); },
         {{false, "Expected equality of these values:\n  Colour::Red\n    Which is: 4-byte object <00-00 00-00>\n"
                  "  Colour::Green\n    Which is: 4-byte object <01-00 00-00>"}}},
        {"vectors",
         [&] {
             // The preprocessor splits macro arguments at commas inside braces but not inside
             // parentheses. That is why the second vector is wrapped, and the parentheses then
             // show up in the expected text.
             EXPECT_EQ(std::vector<int>({1, 2}), (std::vector<int>{1, 3}));
         },
         {{false, "Expected equality of these values:\n  std::vector<int>({1, 2})\n    Which is: { 1, 2 }\n"
                  "  (std::vector<int>{1, 3})\n    Which is: { 1, 3 }"}}},
        {"an empty optional",
         [&] { EXPECT_TRUE(none) << "none"; },
         {{false, "Value of: none\n  Actual: false\nExpected: true\nnone"}}},
        {"a predicate's own message",
         [&] { EXPECT_TRUE(is_even(3)); },
         {{false, "Value of: is_even(3)\n  Actual: false (3 is odd)\nExpected: true"}}},
        {"a negated predicate",
         [&] { EXPECT_FALSE(is_even(4)); },
         {{false, "Value of: is_even(4)\n  Actual: true\nExpected: false"}}},
        {"a bool",
         [&] { EXPECT_FALSE(1 + 1 == 2); },
         {{false, "Value of: 1 + 1 == 2\n  Actual: true\nExpected: false"}}},
        {"a fatal truth",
         [&] { ASSERT_TRUE(null) << "fatal"; },
         {{true, "Value of: null\n  Actual: false\nExpected: true\nfatal"}}},
        {"a failure streamed into another's message",
         [&] { EXPECT_EQ(n, 5) << noting_an_inner_failure(); },
         {{false, "Expected equality of these values:\n  1\n  2\ninner"},
          {false, "Expected equality of these values:\n  n\n    Which is: 4\n  5\nouter"}}},
        {"GoogleTest's own failures", [&] { ADD_FAILURE() << "added"; }, {{false, "Failed\nadded"}}},
        {"a comparison GoogleTest checks", [&] { EXPECT_LT(n, 3); }, {{false, "Expected: (n) < (3), actual: 4 vs 3"}}},
    };
    // This assertion runs after reported_by has put the real reporter back, so a mismatch fails
    // this test rather than being caught.
    for (const auto& c : cases) EXPECT_EQ(reported_by(c.run), c.expected) << c.name;
    // Whatever the assertions hold back while a message is built must be gone once they finish,
    // also after the nested failure and the rows that pass.
    EXPECT_TRUE(test_assertions::pending().texts.empty());
    EXPECT_TRUE(test_assertions::pending().messages.empty());
}

TEST(Assertions, AFatalFailureReturnsAndEachOperandIsEvaluatedOnce) {
    bool went_on = false;
    EXPECT_EQ(reported_by([&] { fails_fatally_then_would_go_on(2, went_on); }),
              (std::vector<Reported>{{true, "Expected equality of these values:\n  x\n    Which is: 2\n  3\nx 2"}}));
    EXPECT_FALSE(went_on);
    // The same function with a passing value shows that `went_on` stayed false above because of
    // the return, not because it is never set.
    fails_fatally_then_would_go_on(3, went_on);
    EXPECT_TRUE(went_on);

    int calls = 0;
    // The operands have side effects on purpose. Were ++calls evaluated twice here, calls would be
    // 2 afterwards and the next line would compare 3 with 2.
    EXPECT_EQ(++calls, 1);
    EXPECT_TRUE(++calls == 2);
    EXPECT_EQ(calls, 2);
}

TEST(Assertions, AnotherThreadKeepsItsOwn) {
    std::vector<Reported> in_thread;
    // The thread installs its own reporter and stores its failures in a local of this test, which
    // may be read only after the join.
    std::thread thread([&] { in_thread = reported_by([] { EXPECT_TRUE(0 == 1) << "in a thread"; }); });
    thread.join();
    EXPECT_EQ(in_thread,
              (std::vector<Reported>{{false, "Value of: 0 == 1\n  Actual: false\nExpected: true\nin a thread"}}));
}

class RegisteredFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ++set_up_runs; }
    void SetUp() override { fixture_set_up = true; }
    // Counts runs for the whole suite, while `fixture_set_up` belongs to the object made for one
    // test. Together they show that both the suite's and the test's set-up were called.
    static inline int set_up_runs = 0;
    bool fixture_set_up = false;
};

// Must stand directly above the TEST_F line: the offset of one is what makes it the line of the
// registration.
constexpr int kTestLine = __LINE__ + 1;
TEST_F(RegisteredFixture, KeepsItsNamesPlaceAndFixture) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Fatal, because the checks below dereference `info`.
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->test_suite_name(), "RegisteredFixture");
    EXPECT_STREQ(info->name(), "KeepsItsNamesPlaceAndFixture");
    // Only the end is compared, since the leading folders depend on the path the compiler was
    // given.
    EXPECT_TRUE(std::string_view(info->file()).ends_with("testing/tests/assertions_test.cpp")) << info->file();
    EXPECT_EQ(info->line(), kTestLine);
    EXPECT_TRUE(fixture_set_up);
    EXPECT_EQ(set_up_runs, 1);
}

} // namespace assertions_test
} // namespace tavix::testing
