#pragma once
// Test requests of a component's coverage with their answers, and the test claims of its
// covered transitions.
#include "common/json/codec.hpp"

#include <optional>
#include <string>
#include <variant>

namespace tavix::studio::records {

// The variants of a test answer.
namespace test_answer {

struct Written {
    std::string file{};
    std::string test{};
    bool operator==(const Written&) const = default;
};

// The written test fails against the current code and was left out.
struct Failing {
    std::string file{};
    std::string test{};
    std::string why{};
    std::string source{};
    bool operator==(const Failing&) const = default;
};

// No test can drive the transition.
struct Skipped {
    std::string why{};
    std::optional<std::string> obstacle{};
    bool operator==(const Skipped&) const = default;
};

} // namespace test_answer

// Tagged by "kind": "written", "failing", "skipped".
using TestAnswer = std::variant<test_answer::Written, test_answer::Failing, test_answer::Skipped>;

enum class TestDelivery { Waiting, Applied, Refused };

// The model server's request for a test of one transition, named by its fingerprint.
struct TestRequest {
    std::string fingerprint{};
    std::string requested_at{};
    std::optional<TestAnswer> answer{};
    std::optional<std::string> answered_at{};
    std::optional<std::string> not_applied{};
    std::optional<TestDelivery> delivery{};
    std::optional<bool> changed_since{};
    bool removed = false;
    bool operator==(const TestRequest&) const = default;
};

// One existing test that reaches a transition.
struct TestClaim {
    std::string file{};
    std::string test{};
    std::string reason{};
    bool operator==(const TestClaim&) const = default;
};

} // namespace tavix::studio::records

namespace tavix::json {

template <> struct Record<studio::records::test_answer::Written> {
    using T = studio::records::test_answer::Written;
    static constexpr std::string_view name = "Written";
    static constexpr auto fields = entries(field<&T::file>("file"), field<&T::test>("test"));
};

template <> struct Record<studio::records::test_answer::Failing> {
    using T = studio::records::test_answer::Failing;
    static constexpr std::string_view name = "Failing";
    static constexpr auto fields =
        entries(field<&T::file>("file"), field<&T::test>("test"), field<&T::why>("why"), field<&T::source>("source"));
};

template <> struct Record<studio::records::test_answer::Skipped> {
    using T = studio::records::test_answer::Skipped;
    static constexpr std::string_view name = "Skipped";
    static constexpr auto fields =
        entries(field<&T::why>("why"), field<&T::obstacle>("obstacle", Absent::Default, Write::SkipNone));
};

template <> struct Tagged<studio::records::TestAnswer> {
    static constexpr std::string_view name = "TestAnswer";
    static constexpr std::string_view tag = "kind";
    static constexpr auto variants = entries(variant_of<studio::records::test_answer::Written>("written", "Written"),
                                             variant_of<studio::records::test_answer::Failing>("failing", "Failing"),
                                             variant_of<studio::records::test_answer::Skipped>("skipped", "Skipped"));
};

template <> struct Words<studio::records::TestDelivery> {
    using E = studio::records::TestDelivery;
    static constexpr std::array<std::pair<std::string_view, E>, 3> words{
        {{"waiting", E::Waiting}, {"applied", E::Applied}, {"refused", E::Refused}}};
};

template <> struct Record<studio::records::TestRequest> {
    using T = studio::records::TestRequest;
    static constexpr std::string_view name = "TestRequest";
    // `answer` has no default: the array form needs its element (null for none).
    static constexpr auto fields = entries(
        field<&T::fingerprint>("fingerprint"), field<&T::requested_at>("requestedAt"), field<&T::answer>("answer"),
        field<&T::answered_at>("answeredAt", Absent::Default), field<&T::not_applied>("notApplied", Absent::Default),
        field<&T::delivery>("delivery", Absent::Default), field<&T::changed_since>("changedSince", Absent::Default),
        field<&T::removed>("removed", Absent::Default));
};

template <> struct Record<studio::records::TestClaim> {
    using T = studio::records::TestClaim;
    static constexpr std::string_view name = "TestClaim";
    static constexpr auto fields =
        entries(field<&T::file>("file"), field<&T::test>("test"), field<&T::reason>("reason"));
};

} // namespace tavix::json
