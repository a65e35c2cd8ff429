/*
 * Builds a LoopsView from a JSON test file and compares results with stored JSON. view_file parses
 * the file and view_from fills the view one member at a time. Problems in reading are recorded as
 * test failures while a default value is returned, so the calling test goes on.
 */
#pragma once
// Loops views for the dashboard tests, read from a JSON file of the server's reads
// ({"components", "specs", "issues", "coverage", "fixes", "fixedBugs"}), and golden files
// compared as JSON (TAVIX_UPDATE_GOLDENS=1 writes them instead).
#include "common/json/codec.hpp"
#include "studio/core/loop_runner/view.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tavix::studio::testing {

inline std::filesystem::path testdata(const std::string& name) {
    return tavix::testing::source_dir() / "studio/core/loops_view/tests/testdata" / name;
}

// A missing key quietly gives an empty value, so a test file may list just what it needs. A key
// that is present but cannot be read fails the test.
template <typename T> T member(const json::Json& doc, const char* key) {
    if (!doc.contains(key)) return T{};
    auto read = json::from_json<T>(doc.at(key));
    EXPECT_TRUE(read.has_value()) << key << ": " << read.error().to_string();
    return read ? std::move(*read) : T{};
}

inline loop_runner::LoopsView view_from(const json::Json& doc) {
    loop_runner::LoopsView view;
    view.components = member<std::vector<records::ComponentRow>>(doc, "components");
    view.specs = member<std::map<std::string, records::SpecRow<json::Json>>>(doc, "specs");
    view.issues = member<std::map<std::string, std::vector<records::IssueRow>>>(doc, "issues");
    view.coverage = member<std::map<std::string, records::CoverageView>>(doc, "coverage");
    view.fixes = member<std::map<std::string, records::FixesView>>(doc, "fixes");
    view.fixed_bugs = member<std::map<std::string, std::vector<records::FixedBugRow>>>(doc, "fixedBugs");
    return view;
}

inline loop_runner::LoopsView view_file(const std::string& name) {
    auto doc = json::parse(tavix::testing::read_text(testdata(name)));
    EXPECT_TRUE(doc.has_value()) << name;
    return doc ? view_from(*doc) : loop_runner::LoopsView{};
}

inline void expect_golden(const std::string& name, const json::Json& actual) {
    const auto file = testdata(name);
    // Being set is enough, even to an empty value. Nothing is compared in this mode.
    if (std::getenv("TAVIX_UPDATE_GOLDENS")) {
        tavix::testing::write_text(file, json::to_pretty(actual) + "\n");
        return;
    }
    auto expected = json::parse(tavix::testing::read_text(file));
    // Leaves this function only; the calling test continues.
    ASSERT_TRUE(expected.has_value()) << name << " is missing or not JSON";
    EXPECT_EQ(*expected, actual) << "golden " << name << " differs; the document is:\n" << json::to_pretty(actual);
}

} // namespace tavix::studio::testing
