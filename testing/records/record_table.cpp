/*
 * Runs the part of the record tables that does not depend on the record type. For each case and
 * each source, check_table calls the typed reader through a function pointer, outcome turns the
 * reading into one line of text, and that line is compared with the expected one. Round-trip
 * failures are reported on the side, so a case can fail although its line matches.
 */
#include "testing/records/record_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tavix::testing::records {

const char* source_name(Source s) {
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

namespace detail {

void report(std::string_view context, const Failures& failures) {
    for (const auto& failure : failures) ADD_FAILURE() << context << ": " << failure;
}

std::string outcome(const Reading& reading, Source source, std::string_view input, std::string_view expected) {
    if (reading.error) {
        bool positioned = expected.find(" at line ") != std::string_view::npos;
        return positioned ? reading.error->to_string() : reading.error->message;
    }
    // The round trip is no part of the returned line: its failures are added here, and the caller
    // still compares what was written.
    report(std::string(source_name(source)) + ": " + std::string(input), reading.round_trip);
    return reading.written;
}

void check_table(Reader read, bool reads_content, const std::vector<Case>& cases,
                 std::initializer_list<Source> sources) {
    // Without the content reader, each content row would yield the same fixed error, so one
    // failure stands for the whole table.
    if (!reads_content && std::find(sources.begin(), sources.end(), Source::Content) != sources.end()) {
        ADD_FAILURE() << "a table that reads buffered content is checked with check_table<T, WithContent>";
        return;
    }
    for (const auto& c : cases) {
        for (Source source : sources) {
            std::string_view expected = c.expect;
            // An empty override means none: `expect` then holds for this source too.
            if (source == Source::Text && !c.text.empty()) expected = c.text;
            if (source == Source::Content && !c.content.empty()) expected = c.content;
            EXPECT_EQ(outcome(read(source, c.input), source, c.input, expected), expected)
                << source_name(source) << ": " << c.input;
        }
    }
}

std::string outcome_of_write(const Result<json::Json>& value) {
    if (!value) return "write: " + value.error();
    return "ok " + json::to_compact(*value);
}

std::string written(const Result<json::Json>& value) {
    if (!value) return "write: " + value.error();
    return json::to_compact(*value);
}

} // namespace detail
} // namespace tavix::testing::records
