#pragma once
// One driver for the record tables: each case is an input JSON text and what each source
// makes of it, "ok " + the record written back as compact JSON, or the reading error. Every
// accepted record is also written and read back, from a value and from text, and must come
// back equal.
//
// Only the reading, writing and comparing of a record are templates; the tables' loops, the
// outcome texts and the assertions are compiled once in record_table.cpp. A test file of
// twenty record types then compiles twenty small readers, not twenty copies of the driver.
#include "common/json/codec.hpp"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tavix::testing::records {

enum class Source { Value, Text, Content };

const char* source_name(Source s);

struct Case {
    std::string input;
    std::string_view expect;       // for every source unless overridden
    std::string_view text = {};    // from JSON text, where it differs
    std::string_view content = {}; // from buffered content, where it differs
};

// A table whose sources include buffered content says so, `check_table<T, WithContent>(...)`:
// a record type's content reader, the largest of its three, is then compiled only for the types
// whose tables read content.
struct WithContent {};
struct WithoutContent {};

template <typename T, bool content = true>
[[nodiscard]] std::expected<T, json::Error> read_from(Source source, std::string_view input) {
    if (source == Source::Text) return json::from_text<T>(input);
    auto value = json::parse(input);
    if (!value) return std::unexpected(json::Error{"test input does not parse: " + value.error().to_string()});
    if (source == Source::Value) return json::from_json<T>(*value);
    if constexpr (content)
        return json::from_content<T>(json::Content::from_json(*value));
    else
        return std::unexpected(json::Error{"this table does not read buffered content"});
}

namespace detail {

// Why a record did not come back equal: each entry one failure, a fatal one last.
using Failures = std::vector<std::string>;

// "ok " + the written value as compact JSON, or "write: " + the write error.
std::string outcome_of_write(const Result<json::Json>& value);

// Writes `record` and reads it back from the written value and from its text. `written`, when
// given, gets the outcome of the write as the tables spell it.
template <typename T> Failures round_trip(const T& record, std::string* written = nullptr) {
    Failures failures;
    auto value = json::to_json(record);
    if (written) *written = outcome_of_write(value);
    if (!value) {
        failures.push_back(std::move(value.error()));
        return failures;
    }
    auto from_value = json::from_json<T>(*value);
    if (!from_value) {
        failures.push_back(from_value.error().to_string());
        return failures;
    }
    if (!(*from_value == record)) failures.emplace_back("read(write(x)) != x from a value");
    auto from_text = json::from_text<T>(json::to_compact(*value));
    if (!from_text) {
        failures.push_back(from_text.error().to_string());
        return failures;
    }
    if (!(*from_text == record)) failures.emplace_back("read(write(x)) != x from text");
    return failures;
}

// What one source made of one input: the reading error, or the record written back ("ok " +
// compact JSON, or "write: " + the write error) and its round trip's failures.
struct Reading {
    std::optional<json::Error> error;
    std::string written;
    Failures round_trip;
};

template <typename T, bool content> Reading reading(Source source, std::string_view input) {
    auto got = read_from<T, content>(source, input);
    if (!got) return Reading{std::move(got.error()), {}, {}};
    Reading out;
    out.round_trip = round_trip(*got, &out.written);
    return out;
}

using Reader = Reading (*)(Source, std::string_view);

// Reports each failure as a test failure naming `context`.
void report(std::string_view context, const Failures& failures);
std::string outcome(const Reading& reading, Source source, std::string_view input, std::string_view expected);
void check_table(Reader read, bool reads_content, const std::vector<Case>& cases,
                 std::initializer_list<Source> sources);
std::string written(const Result<json::Json>& value);

} // namespace detail

// Writes `record` and reads it back from the written value and from its text.
template <typename T> void expect_round_trip(const T& record, std::string_view context) {
    detail::report(context, detail::round_trip(record));
}

// The outcome as the tables spell it. Errors from text are compared with their position
// only where the expectation names one.
template <typename T> std::string outcome(Source source, std::string_view input, std::string_view expected) {
    return detail::outcome(detail::reading<T, true>(source, input), source, input, expected);
}

template <typename T, typename Content = WithoutContent>
void check_table(const std::vector<Case>& cases,
                 std::initializer_list<Source> sources = {Source::Value, Source::Text}) {
    constexpr bool content = std::is_same_v<Content, WithContent>;
    detail::check_table(&detail::reading<T, content>, content, cases, sources);
}

// The record written as compact JSON text, or the write error.
template <typename T> std::string written(const T& record) {
    return detail::written(json::to_json(record));
}

} // namespace tavix::testing::records
