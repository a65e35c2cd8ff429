#pragma once
// GoogleTest's equality and truth assertions, and the failure branch of every assertion, written
// so that an assertion compiles to little more than a call. At -O0 with AddressSanitizer an
// assertion in GoogleTest's own form cost about 900 bytes of code where it stands: a stack slot
// for every operand bound to a reference (a literal, a size, a bool), AddressSanitizer's checks
// of each store to it and of its scope, the result object and its destructor's cleanup, and the
// failure branch's two objects (`AssertHelper`, `Message`) with theirs. Here:
// - an operand of scalar type is passed by value and a character array as the `const char*` it
//   decays to (GoogleTest took both by reference, an instance per literal length); the rest by
//   reference as before;
// - the comparison runs out of line, in one instance per pair of operand types, and hands back
//   the failure text or null, so no result object lives where the assertion stands;
// - the failure branch builds one trivially destructible record and streams into a message kept
//   by the test kit; the report goes through GoogleTest's `AssertHelper` out of line.
// What a test sees is GoogleTest's: each operand is evaluated once, a failure's text and the
// streamed message are the same byte for byte, `ASSERT_*` returns from the function, and an
// assertion that fails while another one's message is streamed reports its own text (the texts
// and messages are kept last in, first out, per thread).
#include <cstddef>
#include <deque>
#include <gtest/gtest.h>
#include <string>
#include <type_traits>

namespace tavix::test_assertions {

// How an operand reaches the comparison: a scalar by value, a character array as its pointer,
// anything else by reference.
template <typename T> struct Passed {
    using type = std::conditional_t<std::is_scalar_v<std::remove_cvref_t<T>>, std::remove_cvref_t<T>,
                                    const std::remove_reference_t<T>&>;
};
template <std::size_t N> struct Passed<const char (&)[N]> { using type = const char*; };
template <std::size_t N> struct Passed<char (&)[N]> { using type = const char*; };
template <typename T> using passed_t = typename Passed<T>::type;

// The failure texts and user messages of the assertions failing on this thread, innermost last.
struct Pending {
    std::deque<std::string> texts;
    std::deque<::testing::Message> messages;
};

inline Pending& pending() {
    thread_local Pending kept;
    return kept;
}

inline const char* hold(std::string text) {
    auto& texts = pending().texts;
    texts.push_back(std::move(text));
    return texts.back().c_str();
}

// The message a failing assertion's `<<` operands stream into.
inline ::testing::Message& message() {
    return pending().messages.emplace_back();
}

struct FailureAt {
    ::testing::TestPartResult::Type type;
    const char* file;
    int line;
    const char* text;
};

// Reports the failure with the streamed message, as GoogleTest's `AssertHelper(...) = Message()`
// does, then lets go of what this assertion kept. A compound assignment, so that it binds looser
// than the `<<` that follow it and may be a function of its own.
inline void operator&=(FailureAt at, const ::testing::Message& user) {
    ::testing::internal::AssertHelper(at.type, at.file, at.line, at.text) = user;
    auto& kept = pending();
    if (!kept.texts.empty() && kept.texts.back().c_str() == at.text) kept.texts.pop_back();
    if (!kept.messages.empty() && &kept.messages.back() == &user) kept.messages.pop_back();
}

template <typename A, typename B> const char* equality_failure(const char* a_text, const char* b_text, A a, B b) {
    const ::testing::AssertionResult result = ::testing::internal::EqHelper::Compare(a_text, b_text, a, b);
    if (result) return nullptr;
    return hold(result.failure_message());
}

template <typename A> const char* truth_failure(A value, const char* text, const char* actual, const char* expected) {
    if constexpr (std::is_convertible_v<A, const ::testing::AssertionResult&>) {
        const ::testing::AssertionResult& result = value;
        if (result) return nullptr;
        return hold(::testing::internal::GetBoolAssertionFailureMessage(result, text, actual, expected));
    } else {
        if (static_cast<bool>(value)) return nullptr;
        return hold(::testing::internal::GetBoolAssertionFailureMessage(::testing::AssertionResult(false), text, actual,
                                                                        expected));
    }
}

} // namespace tavix::test_assertions

#define TAVIX_FAILURE_AT_(text, type)                                                                                  \
    ::tavix::test_assertions::FailureAt{type, __FILE__, __LINE__, text} &= ::tavix::test_assertions::message()

#undef GTEST_NONFATAL_FAILURE_
#define GTEST_NONFATAL_FAILURE_(message) TAVIX_FAILURE_AT_(message, ::testing::TestPartResult::kNonFatalFailure)
#undef GTEST_FATAL_FAILURE_
#define GTEST_FATAL_FAILURE_(message) return TAVIX_FAILURE_AT_(message, ::testing::TestPartResult::kFatalFailure)

#define TAVIX_ASSERT_EQUAL_(val1, val2, on_failure)                                                                    \
    GTEST_AMBIGUOUS_ELSE_BLOCKER_                                                                                      \
    if (const char* const tavix_failure_ =                                                                             \
            ::tavix::test_assertions::equality_failure<::tavix::test_assertions::passed_t<decltype((val1))>,           \
                                                       ::tavix::test_assertions::passed_t<decltype((val2))>>(          \
                #val1, #val2, val1, val2);                                                                             \
        tavix_failure_ == nullptr)                                                                                     \
        ;                                                                                                              \
    else                                                                                                               \
        on_failure(tavix_failure_)

#undef EXPECT_EQ
#define EXPECT_EQ(val1, val2) TAVIX_ASSERT_EQUAL_(val1, val2, GTEST_NONFATAL_FAILURE_)
#undef GTEST_ASSERT_EQ
#define GTEST_ASSERT_EQ(val1, val2) TAVIX_ASSERT_EQUAL_(val1, val2, GTEST_FATAL_FAILURE_)

#undef GTEST_TEST_BOOLEAN_
#define GTEST_TEST_BOOLEAN_(expression, text, actual, expected, fail)                                                  \
    GTEST_AMBIGUOUS_ELSE_BLOCKER_                                                                                      \
    if (const char* const tavix_failure_ =                                                                             \
            ::tavix::test_assertions::truth_failure<::tavix::test_assertions::passed_t<decltype((expression))>>(       \
                expression, text, #actual, #expected);                                                                 \
        tavix_failure_ == nullptr)                                                                                     \
        ;                                                                                                              \
    else                                                                                                               \
        fail(tavix_failure_)
