#pragma once
// Test requests of a component's coverage with their answers, and the test claims of its
// covered transitions.
#include "common/json/codec.hpp"
#include "studio/wire/records/test_answer.hpp"

#include <optional>
#include <string>
#include <variant>

namespace tavix::studio::records {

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
