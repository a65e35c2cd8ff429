/*
 * Checks how the two pick settings are parsed, that they are read from the environment once, and
 * that they reach the random picker. The environment tests run their body in a child process and
 * report through its exit code.
 */
#include "nondet_test_support.hpp"

#include "testing/scoped_env.hpp"

#include <cstdlib>

namespace tavix::engine::nondet {
namespace {

// Accepted text is an optional single plus sign and then decimal digits, with a value up to 65535;
// leading zeros are fine. Other text, spaces included, gives the default of 100, as does an unset
// variable.
TEST(PickSettings, ParseTable) {
    const std::pair<std::optional<std::string_view>, std::uint16_t> cases[] = {
        {std::nullopt, 100}, {"0", 0},         {"7", 7},     {"+7", 7},
        {"007", 7},          {"65535", 65535}, {"-7", 100},  {"65536", 100},
        {"", 100},           {"+", 100},       {"-", 100},   {" 7", 100},
        {"7 ", 100},         {"7a", 100},      {"++7", 100}, {"99999999999999999999", 100},
        {"\xff", 100},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parse_pick_setting(text), expected) << text.value_or("<unset>");
}

// The settings are read once per process: each check runs in a fresh process.
class PickSettingsFromEnvironment : public ::testing::Test {
protected:
    // The threadsafe style runs the test binary again for the child, so values cached in the
    // parent are not inherited by it.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The first reads fix both values, so the later change to 9 must not show. An expectation failing
// in the child would not reach the parent, hence the exit code.
TEST_F(PickSettingsFromEnvironment, ReadOnceOnFirstUse) {
    EXPECT_EXIT(
        {
            ::setenv("TAVIX_NONDET_PICK_ATTEMPTS", "+7", 1);
            ::setenv("TAVIX_NONDET_PICK_SEQUENTIAL", "0", 1);
            const bool first = max_attempts() == 7 && get_sequential_threshold() == 0;
            ::setenv("TAVIX_NONDET_PICK_ATTEMPTS", "9", 1);
            ::setenv("TAVIX_NONDET_PICK_SEQUENTIAL", "9", 1);
            const bool kept = max_attempts() == 7 && get_sequential_threshold() == 0;
            std::exit(first && kept ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(PickSettingsFromEnvironment, UnsetAndInvalidGiveTheDefault) {
    EXPECT_EXIT(
        {
            ::unsetenv("TAVIX_NONDET_PICK_ATTEMPTS");
            ::setenv("TAVIX_NONDET_PICK_SEQUENTIAL", "-7", 1);
            std::exit(max_attempts() == 100 && get_sequential_threshold() == 100 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// With the threshold at 0 no domain is sequential, and with attempts at 0 a pick has its
// first candidate only.
TEST_F(PickSettingsFromEnvironment, ZeroSettingsReachTheRandomPicker) {
    // The pick is called without settings, so it takes them from the environment. Zero attempts
    // still give a first candidate, and the retry then gives nothing.
    EXPECT_EXIT(
        {
            ::setenv("TAVIX_NONDET_PICK_ATTEMPTS", "0", 1);
            ::setenv("TAVIX_NONDET_PICK_SEQUENTIAL", "0", 1);
            RandomPicker picker(5);
            auto s = picker.pick(Bounds::normal(3));
            const bool ok = s && *s && !(*s)->sequential && (*s)->attempts == 0 && !picker.retry(**s);
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace tavix::engine::nondet
