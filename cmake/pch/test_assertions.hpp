#pragma once
// GoogleTest's equality assertions, with a string literal passed on as the `const char*` it
// decays to. GoogleTest takes its operands by reference, so a comparison with a literal is a
// template instance per literal length (`"ab"` and `"abc"` are `char[3]` and `char[4]`), and each
// compiles the comparison and its failure report again: 1.9 MB of code across the tests. The
// literal is printed the same either way (GoogleTest formats an array as the pointer it decays
// to, as a string beside a `std::string`), and the operands' texts in a failure report are
// the same, since the macros pass them through one level as GoogleTest's own do.
#include <cstddef>
#include <gtest/gtest.h>

namespace tavix::test_assertions {

template <typename T> [[gnu::always_inline]] inline constexpr const T& operand(const T& value) noexcept {
    return value;
}

template <std::size_t N> [[gnu::always_inline]] inline constexpr const char* operand(const char (&text)[N]) noexcept {
    return text;
}

} // namespace tavix::test_assertions

#define TAVIX_ASSERT_EQUAL_(val1, val2, on_failure)                                                                    \
    GTEST_ASSERT_(::testing::internal::EqHelper::Compare(#val1, #val2, ::tavix::test_assertions::operand(val1),        \
                                                         ::tavix::test_assertions::operand(val2)),                     \
                  on_failure)

#undef EXPECT_EQ
#define EXPECT_EQ(val1, val2) TAVIX_ASSERT_EQUAL_(val1, val2, GTEST_NONFATAL_FAILURE_)
#undef GTEST_ASSERT_EQ
#define GTEST_ASSERT_EQ(val1, val2) TAVIX_ASSERT_EQUAL_(val1, val2, GTEST_FATAL_FAILURE_)
