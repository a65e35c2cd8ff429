#pragma once
// The records of one step that an instrumented test logs: the action it performed, the
// component scopes it belongs to, its arguments and the state values it asserts afterwards.
// All are owned values; a copy is a deep copy. The "value" members are plain JSON as logged.
//
// Reading follows the record codec (object or array form, unknown keys skipped, "missing
// field", "duplicate field" from text). Writing: a step's "scopes" is left out when empty, its
// "arguments" and "assertions" are always written; an argument's "domain" is null when none.
#include "common/expected.hpp"
#include "common/json/codec.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::engine::oracle::store {

struct NamedArg {
    std::string name;
    json::Json value; // JSON null is a present value
    std::optional<std::string> domain;

    bool operator==(const NamedArg&) const = default;
};

struct Assertion {
    std::vector<std::string> path; // where in the state, as a list of names
    json::Json value;

    bool operator==(const Assertion&) const = default;
};

struct LoggedStep {
    std::string action;
    std::vector<std::string> scopes;
    std::vector<NamedArg> arguments;
    std::vector<Assertion> assertions;

    bool operator==(const LoggedStep&) const = default;
};

// The steps of one run that named no scope: counted, not stored.
struct UnscopedEvents {
    std::uint64_t count = 0;
    std::vector<std::string> actions; // distinct, first seen first

    bool operator==(const UnscopedEvents&) const = default;
};

// A logged step from JSON text (the body of POST /test/{name}); the reader's text on failure,
// with its position.
[[nodiscard]] Result<LoggedStep> read_logged_step(std::string_view text);
// A logged step from a parsed value (the steps of a seed document).
[[nodiscard]] Result<LoggedStep> logged_step_from_json(const json::Json& value);
[[nodiscard]] Result<UnscopedEvents> unscoped_from_json(const json::Json& value);

// The JSON value of a step (members in key order, as in generic documents).
json::Json logged_step_to_json(const LoggedStep& step);
json::Json unscoped_to_json(const UnscopedEvents& events);

} // namespace tavix::engine::oracle::store

template <> struct tavix::json::Record<tavix::engine::oracle::store::NamedArg> {
    using T = tavix::engine::oracle::store::NamedArg;
    static constexpr std::string_view name = "NamedArg";
    static constexpr auto fields =
        entries(field<&T::name>("name"), field<&T::value>("value"), field<&T::domain>("domain", Absent::Default));
};

template <> struct tavix::json::Record<tavix::engine::oracle::store::Assertion> {
    using T = tavix::engine::oracle::store::Assertion;
    static constexpr std::string_view name = "Assertion";
    static constexpr auto fields = entries(field<&T::path>("path"), field<&T::value>("value"));
};

template <> struct tavix::json::Record<tavix::engine::oracle::store::LoggedStep> {
    using T = tavix::engine::oracle::store::LoggedStep;
    static constexpr std::string_view name = "LoggedStep";
    static constexpr auto fields = entries(
        field<&T::action>("action"), field<&T::scopes>("scopes", Absent::Default, Write::SkipEmpty),
        field<&T::arguments>("arguments", Absent::Default), field<&T::assertions>("assertions", Absent::Default));
};

template <> struct tavix::json::Record<tavix::engine::oracle::store::UnscopedEvents> {
    using T = tavix::engine::oracle::store::UnscopedEvents;
    static constexpr std::string_view name = "UnscopedEvents";
    static constexpr auto fields = entries(field<&T::count>("count"), field<&T::actions>("actions"));
};
