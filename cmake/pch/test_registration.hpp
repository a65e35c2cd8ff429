#pragma once
// How a `TEST` or `TEST_F` registers itself. GoogleTest's macro gives every test a factory class
// of its own (`TestFactoryImpl<T>`: a vtable, its type info, a creating function and two
// destructors) and builds the test's source location, a `std::string`, where the test stands, in
// the unit's one static initializer: at -O0 with AddressSanitizer about 12 ms of compile time and
// 1.7 KB of code a test, most of a small test's cost. Here the test class is GoogleTest's, byte
// for byte, and its registration is one call with constants: the factory is one class for every
// test, holding a function that creates the test, and the location is built out of line.
// GoogleTest registers the same `TestInfo` either way (names, fixture id, set-up and tear-down,
// file and line), so listing, filtering, death tests and output are unchanged.
#include <gtest/gtest.h>

namespace tavix::test_registration {

using Create = ::testing::Test* (*)();

class Factory final : public ::testing::internal::TestFactoryBase {
public:
    explicit Factory(Create create) : create_(create) {}
    ::testing::Test* CreateTest() override { return create_(); }

private:
    Create create_;
};

inline ::testing::TestInfo* add(const char* suite, const char* name, const char* file, int line,
                                ::testing::internal::TypeId fixture, ::testing::internal::SetUpTestSuiteFunc set_up,
                                ::testing::internal::TearDownTestSuiteFunc tear_down, Create create) {
    return ::testing::internal::MakeAndRegisterTestInfo(suite, name, nullptr, nullptr,
                                                        ::testing::internal::CodeLocation(file, line), fixture, set_up,
                                                        tear_down, new Factory(create));
}

template <typename T>::testing::Test* create() {
    return new T;
}

} // namespace tavix::test_registration

// GoogleTest's test class, registered through the function above.
#undef GTEST_TEST_
#define GTEST_TEST_(test_suite_name, test_name, parent_class, parent_id)                                               \
    static_assert(sizeof(GTEST_STRINGIFY_(test_suite_name)) > 1, "test_suite_name must not be empty");                 \
    static_assert(sizeof(GTEST_STRINGIFY_(test_name)) > 1, "test_name must not be empty");                             \
    class GTEST_TEST_CLASS_NAME_(test_suite_name, test_name) : public parent_class {                                   \
    public:                                                                                                            \
        GTEST_TEST_CLASS_NAME_(test_suite_name, test_name)() = default;                                                \
        ~GTEST_TEST_CLASS_NAME_(test_suite_name, test_name)() override = default;                                      \
        GTEST_TEST_CLASS_NAME_(test_suite_name, test_name)                                                             \
        (const GTEST_TEST_CLASS_NAME_(test_suite_name, test_name) &) = delete;                                         \
        GTEST_TEST_CLASS_NAME_(test_suite_name, test_name) &                                                           \
        operator=(const GTEST_TEST_CLASS_NAME_(test_suite_name, test_name) &) = delete;                                \
        GTEST_TEST_CLASS_NAME_(test_suite_name, test_name)                                                             \
        (GTEST_TEST_CLASS_NAME_(test_suite_name, test_name) &&) noexcept = delete;                                     \
        GTEST_TEST_CLASS_NAME_(test_suite_name, test_name) &                                                           \
        operator=(GTEST_TEST_CLASS_NAME_(test_suite_name, test_name) &&) noexcept = delete;                            \
                                                                                                                       \
    private:                                                                                                           \
        void TestBody() override;                                                                                      \
        static ::testing::TestInfo* const test_info_ GTEST_ATTRIBUTE_UNUSED_;                                          \
    };                                                                                                                 \
                                                                                                                       \
    ::testing::TestInfo* const GTEST_TEST_CLASS_NAME_(test_suite_name, test_name)::test_info_ =                        \
        ::tavix::test_registration::add(                                                                               \
            #test_suite_name, #test_name, __FILE__, __LINE__, (parent_id),                                             \
            ::testing::internal::SuiteApiResolver<parent_class>::GetSetUpCaseOrSuite(__FILE__, __LINE__),              \
            ::testing::internal::SuiteApiResolver<parent_class>::GetTearDownCaseOrSuite(__FILE__, __LINE__),           \
            &::tavix::test_registration::create<GTEST_TEST_CLASS_NAME_(test_suite_name, test_name)>);                  \
    void GTEST_TEST_CLASS_NAME_(test_suite_name, test_name)::TestBody()
