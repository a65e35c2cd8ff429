/*
 * Small chained functions check that the TAVIX_TRY macros yield the value on success and return
 * the error from the enclosing function otherwise.
 */
#include "common/expected.hpp"

#include <gtest/gtest.h>

namespace tavix {
namespace {

[[nodiscard]] Result<int> half(int n) {
    if (n % 2) return fail("odd");
    return n / 2;
}

[[nodiscard]] Result<int> quarter(int n) {
    int h = TAVIX_TRY(half(n));
    return TAVIX_TRY(half(h));
}

[[nodiscard]] Status check_even(int n) {
    TAVIX_TRY_VOID(half(n));
    return {};
}

TEST(Expected, TryPassesValuesOnAndErrorsOut) {
    EXPECT_EQ(quarter(8).value(), 2);
    // 6 halves to 3, so the second step fails; 7 already fails at the first.
    EXPECT_EQ(quarter(6).error(), "odd");
    EXPECT_EQ(quarter(7).error(), "odd");
    EXPECT_TRUE(check_even(2).has_value());
    EXPECT_EQ(check_even(3).error(), "odd");
}

} // namespace
} // namespace tavix
