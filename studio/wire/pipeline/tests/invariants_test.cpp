/*
 * Checks the JSON that an `Invariants` document turns into and how `property_checks` collects one
 * check per name from a callback. Whole strings are compared where the exact members matter, so an
 * additional member would fail the test.
 */
#include "studio/wire/pipeline/invariants.hpp"

#include <gtest/gtest.h>

namespace tavix::studio::pipeline {
namespace {

TEST(Invariants, TheDefaultDocumentIsEmpty) {
    EXPECT_EQ(json::to_compact(Invariants{}.to_value()),
              R"({"format":"tavix-invariants","invariants":{},"version":1})");
}

TEST(Invariants, ChecksLeaveAbsentMembersOut) {
    Invariants doc;
    // Seed, triage and reversal are not set here, and the expected text has no trace of them, not
    // even null.
    doc.invariants["plain"] = PropertyCheck{PropertyVerdict::Holds, 100, 20};
    doc.invariants["full"] =
        PropertyCheck{PropertyVerdict::Violated,     5, 9, "42", records::IssueVerdict{"model", "s", "r"},
                      PropertyReversal{"was", "now"}};
    auto value = doc.to_value();
    EXPECT_EQ(json::to_compact(value["invariants"]["plain"]), R"({"maxSteps":20,"samples":100,"verdict":"holds"})");
    const auto& full = value["invariants"]["full"];
    EXPECT_EQ(full["verdict"], "violated");
    EXPECT_EQ(full["seed"], "42");
    EXPECT_EQ(full["triage"]["verdict"], "model");
    EXPECT_EQ(json::to_compact(full["reversal"]), R"({"earlier":"was","proposed":"now"})");
}

TEST(Invariants, EntriesAreByNameInByteOrderTheLaterOfEqualNamesStaying) {
    int calls = 0;
    // The counter shows which call an entry came from: "alpha" is call 1, "Zeta" 2, "skip" 3 and
    // gives no entry, and the second "alpha" is call 4, whose result replaces the first.
    auto checks = property_checks({"alpha", "Zeta", "skip", "alpha"}, [&](const std::string& name) {
        ++calls;
        if (name == "skip") return std::optional<PropertyCheck>{};
        return std::optional<PropertyCheck>{PropertyCheck{PropertyVerdict::Holds, std::uint64_t(calls), 1}};
    });
    ASSERT_EQ(checks.size(), 2u);
    // Upper-case letters come before lower-case ones in byte order, so "Zeta" precedes "alpha".
    EXPECT_EQ(checks.begin()->first, "Zeta");
    EXPECT_EQ(checks.at("alpha").samples, 4u);
}

} // namespace
} // namespace tavix::studio::pipeline
