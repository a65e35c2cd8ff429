/*
 * Checks the document written for a run: its creation date, its metadata and its list of states.
 * Traces are built by hand, moved through to_ktf_with_pending_diagnostics with a fixed creation
 * time, and compared as JSON text, so those results do not depend on the clock. The date test
 * alone reads the current time, and checks its shape and a lower limit. Values that cannot be
 * written surface as panics, whose text is compared.
 */
#include "engine/ktf/document_writer.hpp"
#include "engine/runtime/ktf_trace.hpp"
#include "test_values.hpp"
#include "testing/pattern.hpp"

namespace tavix::engine::runtime {
namespace {
using namespace test;

// std::tm counts years from 1900 and months from 0, so both are shifted and the cases can use
// calendar numbers. The weekday counts from Sunday as 0 and is not derived from the date: the
// caller must pass the matching one.
std::tm local_time(int year, int month, int day, int wday, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_wday = wday;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

TEST(TraceDate, Rfc2822Shape) {
    struct Case {
        std::tm local;
        long offset;
        std::string_view text;
    };
    // Offsets are given in seconds and written as sign, hours and minutes: -12600 is 210 minutes,
    // so -0330. In the rounding cases, -3629 is 60.48 minutes and gives -0100, while -3631 is
    // 60.52 and gives -0101.
    const Case cases[] = {
        {local_time(2003, 7, 1, 2, 10, 52, 37), 7200, "Tue, 1 Jul 2003 10:52:37 +0200"},
        {local_time(2024, 7, 5, 5, 9, 3, 7), -5 * 3600, "Fri, 5 Jul 2024 09:03:07 -0500"},
        {local_time(2024, 12, 31, 2, 23, 59, 59), 0, "Tue, 31 Dec 2024 23:59:59 +0000"},
        {local_time(2025, 1, 12, 0, 0, 0, 0), 19800, "Sun, 12 Jan 2025 00:00:00 +0530"},
        {local_time(2025, 2, 8, 6, 1, 2, 3), -12600, "Sat, 8 Feb 2025 01:02:03 -0330"},
        // The offset is rounded to the nearest minute.
        {local_time(1999, 3, 4, 4, 5, 6, 7), 31, "Thu, 4 Mar 1999 05:06:07 +0001"},
        {local_time(1999, 3, 4, 4, 5, 6, 7), 29, "Thu, 4 Mar 1999 05:06:07 +0000"},
        {local_time(1999, 3, 4, 4, 5, 6, 7), -3629, "Thu, 4 Mar 1999 05:06:07 -0100"},
        {local_time(1999, 3, 4, 4, 5, 6, 7), -3631, "Thu, 4 Mar 1999 05:06:07 -0101"},
        {local_time(33, 3, 4, 4, 5, 6, 7), 0, "Thu, 4 Mar 0033 05:06:07 +0000"},
    };
    for (const auto& c : cases) EXPECT_EQ(rfc2822_date(c.local, c.offset), c.text);

    // The current date has no fixed text to compare with, so a pattern checks its form. Its
    // seconds may start with 6 because tm_sec can reach 60 in a leap second.
    const CreationTime now = creation_time_now();
    EXPECT_TRUE(::tavix::testing::Pattern(R"((Sun|Mon|Tue|Wed|Thu|Fri|Sat), [1-9][0-9]? )"
                                          R"((Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) )"
                                          R"([0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [+-][0-9]{4})")
                    .matches(now.date))
        << now.date;
    // A timestamp counted in seconds would be a thousand times too small and fail here.
    EXPECT_GT(now.timestamp_ms, 1'700'000'000'000u);
}

// The two fields are written separately: the number as "timestamp", the date as part of the
// description.
const CreationTime kMade{1720184587123, "Fri, 5 Jul 2024 09:03:07 -0500"};

// Takes the trace by value because the conversion is called on an rvalue; callers move theirs in
// and do not use it afterwards.
std::string document_text(Trace trace, std::vector<DebugMessage> pending = {}) {
    auto doc = std::move(trace).to_ktf_with_pending_diagnostics("spec.tvx", std::move(pending), kMade);
    return *ktf::trace_text(doc);
}

TEST(TraceDocument, FromARun) {
    Trace run;
    const Value first = rec({{Name("b"), I(1)}, {Name("a"), set({I(2), I(1)})}});
    run.states.push_back({first, {}});
    run.states.push_back(
        {rec({{Name("b"), I(2)}, {Name("a"), var("Some", I(3))}}), {{"said", S("q\"uote")}, {"n", I(7)}}});
    std::vector<DebugMessage> pending;
    pending.push_back({"x", I(1)});

    // "vars" follows the first record's own iteration order; states list variables by name.
    const std::string vars = first.fields().at(0).name == "a" ? R"(["a","b"])" : R"(["b","a"])";
    // Messages are stored as JSON text inside a JSON string, so quotes are escaped twice: q"uote
    // becomes q\"uote in the inner text and q\\\"uote in the document. A state without messages
    // still carries the string "[]".
    EXPECT_EQ(document_text(std::move(run), std::move(pending)),
              R"({"#meta":{"format":"KTF","format-description":"https://tavix.dev/docs/ktf-format",)"
              R"("source":"spec.tvx","description":")" +
                  description_text(kMade.date) +
                  R"(","varTypes":{},"timestamp":1720184587123,)"
                  R"("pending_diagnostics":"[{\"label\":\"x\",\"value\":1}]","status":"ok"},"params":[],"vars":)" +
                  vars +
                  R"(,"loop":null,"states":[{"#meta":{"index":0,"diagnostics":"[]"},"a":{"#set":[1,2]},"b":1},)"
                  R"({"#meta":{"index":1,"diagnostics":"[{\"label\":\"said\",\"value\":\"q\\\"uote\"},)"
                  R"({\"label\":\"n\",\"value\":7}]"},"a":{"tag":"Some","value":3},"b":2}]})");
}

TEST(TraceDocument, StatusAndEmptyRuns) {
    Trace empty;
    const std::string text = document_text(std::move(empty));
    EXPECT_TRUE(text.find(R"("status":"ok"},"params":[],"vars":[],"loop":null,"states":[]})") != std::string::npos)
        << text;
    // Without pending messages the key is left out altogether, unlike the diagnostics of a state.
    EXPECT_EQ(text.find("pending_diagnostics"), std::string::npos);

    Trace violated;
    violated.violation = true;
    violated.states.push_back({rec({}), {}});
    // The closing brace in the searched text pins "status" as the last key of the metadata.
    EXPECT_NE(document_text(std::move(violated)).find(R"("status":"violation"})"), std::string::npos);

    EXPECT_EQ(description_text("D"), "Created by Tavix (tavix-engine " TAVIX_TEST_VERSION ") on D");
}

TEST(TraceDocument, Faults) {
    EXPECT_EQ(panic_text([] {
                  Trace t;
                  // The first state has to be a record, since its fields supply the variable
                  // names.
                  t.states.push_back({I(5), {}});
                  (void)document_text(std::move(t));
              }),
              "Expected a record, got 5");
    EXPECT_EQ(panic_text([] {
                  Trace t;
                  t.states.push_back({rec({{Name("f"), identity_lambda()}}), {}});
                  (void)document_text(std::move(t));
              }),
              "Cannot convert Lambda to KTF");
    EXPECT_EQ(panic_text([] {
                  Trace t;
                  std::vector<DebugMessage> pending;
                  // The trace has no states here, so the panic comes from converting the pending
                  // message itself.
                  pending.push_back({"l", identity_lambda()});
                  (void)document_text(std::move(t), std::move(pending));
              }),
              "Cannot convert Lambda to KTF");
    // Later states are not looked at for the variable names.
    Trace later;
    // The first record is empty and the second has x, yet "vars" stays [].
    later.states.push_back({rec({}), {}});
    later.states.push_back({rec({{Name("x"), I(1)}}), {}});
    EXPECT_NE(document_text(std::move(later)).find(R"("vars":[],)"), std::string::npos);
}

} // namespace
} // namespace tavix::engine::runtime
