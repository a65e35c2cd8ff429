#pragma once
// One driver for the record tables: each case is an input JSON text and what each source
// makes of it, "ok " + the record written back as compact JSON, or the reading error. Every
// accepted record is also written and read back, from a value and from text, and must come
// back equal.
#include "common/json/codec.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::testing::records {

enum class Source { Value, Text, Content };

inline const char* source_name(Source s) {
    switch (s) {
    case Source::Value:
        return "value";
    case Source::Text:
        return "text";
    case Source::Content:
        return "content";
    }
    return "?";
}

struct Case {
    std::string input;
    std::string_view expect;       // for every source unless overridden
    std::string_view text = {};    // from JSON text, where it differs
    std::string_view content = {}; // from buffered content, where it differs
};

template <typename T> [[nodiscard]] std::expected<T, json::Error> read_from(Source source, std::string_view input) {
    if (source == Source::Text) return json::from_text<T>(input);
    auto value = json::parse(input);
    if (!value) return std::unexpected(json::Error{"test input does not parse: " + value.error().to_string()});
    if (source == Source::Value) return json::from_json<T>(*value);
    return json::from_content<T>(json::Content::from_json(*value));
}

// Writes `record` and reads it back from the written value and from its text.
template <typename T> void expect_round_trip(const T& record, std::string_view context) {
    auto written = json::to_json(record);
    ASSERT_TRUE(written) << context << ": " << written.error();
    auto from_value = json::from_json<T>(*written);
    ASSERT_TRUE(from_value) << context << ": " << from_value.error().to_string();
    EXPECT_TRUE(*from_value == record) << context << ": read(write(x)) != x from a value";
    auto text = json::to_compact(*written);
    auto from_text = json::from_text<T>(text);
    ASSERT_TRUE(from_text) << context << ": " << from_text.error().to_string();
    EXPECT_TRUE(*from_text == record) << context << ": read(write(x)) != x from text";
}

// The outcome as the tables spell it. Errors from text are compared with their position
// only where the expectation names one.
template <typename T> std::string outcome(Source source, std::string_view input, std::string_view expected) {
    auto got = read_from<T>(source, input);
    if (!got) {
        bool positioned = expected.find(" at line ") != std::string_view::npos;
        return positioned ? got.error().to_string() : got.error().message;
    }
    std::string context = std::string(source_name(source)) + ": " + std::string(input);
    expect_round_trip(*got, context);
    auto written = json::to_json(*got);
    if (!written) return "write: " + written.error();
    return "ok " + json::to_compact(*written);
}

template <typename T>
void check_table(const std::vector<Case>& cases,
                 std::initializer_list<Source> sources = {Source::Value, Source::Text}) {
    for (const auto& c : cases) {
        for (Source source : sources) {
            std::string_view expected = c.expect;
            if (source == Source::Text && !c.text.empty()) expected = c.text;
            if (source == Source::Content && !c.content.empty()) expected = c.content;
            EXPECT_EQ(outcome<T>(source, c.input, expected), expected) << source_name(source) << ": " << c.input;
        }
    }
}

// The record written as compact JSON text, or the write error.
template <typename T> std::string written(const T& record) {
    auto value = json::to_json(record);
    if (!value) return "write: " + value.error();
    return json::to_compact(*value);
}

} // namespace tavix::testing::records
