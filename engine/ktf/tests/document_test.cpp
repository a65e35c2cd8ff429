/*
 * Pins the exact text of trace states and documents, streamed and in memory, and checks that both
 * forms read back to an equal trace. sample_trace() supplies the common input, and its expected
 * texts are spelled out in full, so a change to it must be carried into them. The file tests then
 * check what lands on disk in both write modes, including after a failure partway.
 */
#include "engine/ktf/document_codec.hpp"
#include "engine/ktf/document_writer.hpp"
#include "engine/ktf/tests/test_values.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

namespace tavix::engine::ktf::test {
namespace {

state::State make_state(std::optional<std::uint64_t> index, Value v, std::map<std::string, std::string> extra = {}) {
    state::State s;
    s.meta.index = index;
    s.meta.extra = std::move(extra);
    s.value = std::move(v);
    return s;
}

// Names, set elements and map keys are given out of order (y before x, 2 before 1), so the
// expected texts show which parts get sorted and which, like vars, keep their order. The second
// state's diagnostics hold an escaped quote, which must be escaped again on writing.
trace::Trace sample_trace() {
    trace::Trace t;
    t.meta.format = "KTF";
    t.meta.format_description = "https://example.org/ktf";
    t.meta.source = "spec.tvx";
    t.meta.description = "made here";
    t.meta.var_types = {{"y", "int"}, {"x", "Set[int]"}};
    t.meta.timestamp = 1720184587000;
    t.meta.extra = {{"status", "ok"}, {"actions", "a"}, {"tracks", "t"}, {"pending_diagnostics", "[]"}};
    t.vars = {"y", "x"};
    t.states.push_back(make_state(0, R({{"y", N(2)}, {"x", St({N(2), N(1)})}}), {{"diagnostics", "[]"}}));
    t.states.push_back(make_state(1, R({{"y", M({{N(2), S("b")}, {N(1), S("a")}})}, {"x", St({})}}),
                                  {{"diagnostics", R"([{"label":"q","value":"\""}])"}}));
    return t;
}

// On failure gives the text written so far, a bar and the error, so one comparison covers how far
// the writer got as well as why it stopped.
std::string streamed(const state::State& s, Layout layout = Layout::Compact) {
    std::string text;
    StringOutput sink(text);
    JsonWriter out(sink, layout);
    auto done = write_state(out, s);
    return done ? text : text + " | " + done.error();
}

TEST(TraceStates, StreamedForms) {
    struct Case {
        state::State state;
        std::string_view text;
    };
    // The value's members stand beside "#meta" in one object, so a record, tuple, BigInt or map
    // can be written but a list or a boolean cannot. That comes out after "#meta" is written,
    // which is why the last two rows show an unclosed object.
    const Case cases[] = {
        {make_state(0, R({{"y", N(2)}, {"x", St({N(1), N(2)})}})), R"({"#meta":{"index":0},"x":{"#set":[1,2]},"y":2})"},
        {make_state(std::nullopt, R({})), R"({"#meta":{"index":null}})"},
        {make_state(7, R({{"v", T({})}}), {{"z", "1"}, {"diagnostics", "[]"}}),
         R"({"#meta":{"index":7,"diagnostics":"[]","z":"1"},"v":{"#tup":[]}})"},
        {make_state(0, T({N(1)})), R"({"#meta":{"index":0},"#tup":[1]})"},
        {make_state(0, Big("-3")), R"({"#meta":{"index":0},"#bigint":"-3"})"},
        {make_state(0, M({{N(2), N(0)}, {N(1), N(0)}})), R"({"#meta":{"index":0},"#map":[[1,0],[2,0]]})"},
        {make_state(0, L({N(1)})), R"({"#meta":{"index":0} | can only flatten structs and maps (got a sequence))"},
        {make_state(0, B(true)), R"({"#meta":{"index":0} | can only flatten structs and maps (got a boolean))"},
    };
    for (const auto& c : cases) EXPECT_EQ(streamed(c.state), c.text);
    EXPECT_EQ(streamed(make_state(0, R({{"t", T({})}})), Layout::Pretty),
              "{\n  \"#meta\": {\n    \"index\": 0\n  },\n  \"t\": {\n    \"#tup\": []\n  }\n}");
}

TEST(TraceDocuments, StreamedMemberOrder) {
    auto text = trace_text(sample_trace());
    ASSERT_TRUE(text) << text.error();
    // In "#meta" the named members come in a fixed order, then the extra ones by name. The
    // variable types and the states' records are sorted by name, while vars stays y, x.
    EXPECT_EQ(*text, R"({"#meta":{"format":"KTF","format-description":"https://example.org/ktf","source":"spec.tvx",)"
                     R"("description":"made here","varTypes":{"x":"Set[int]","y":"int"},"timestamp":1720184587000,)"
                     R"("actions":"a","pending_diagnostics":"[]","status":"ok","tracks":"t"},"params":[],)"
                     R"("vars":["y","x"],"loop":null,"states":[{"#meta":{"index":0,"diagnostics":"[]"},)"
                     R"("x":{"#set":[1,2]},"y":2},{"#meta":{"index":1,"diagnostics":"[{\"label\":\"q\",)"
                     R"(\"value\":\"\\\"\"}]"},"x":{"#set":[]},"y":{"#map":[[1,"a"],[2,"b"]]}}]})");

    // Absent members are written as null rather than left out, and empty collections as [] or {}.
    trace::Trace empty;
    EXPECT_EQ(*trace_text(empty), R"({"#meta":{"format":null,"format-description":null,"source":null,)"
                                  R"("description":null,"varTypes":{},"timestamp":null},"params":[],"vars":[],)"
                                  R"("loop":null,"states":[]})");
}

TEST(TraceDocuments, InMemoryDocumentHoldsMembersInNameOrder) {
    auto doc = json::to_json(sample_trace());
    ASSERT_TRUE(doc) << doc.error();
    // Extra members now mix with the named ones, so "actions" precedes "description". "#meta"
    // still leads because # sorts before letters.
    EXPECT_EQ(json::to_compact(*doc),
              R"({"#meta":{"actions":"a","description":"made here","format":"KTF",)"
              R"("format-description":"https://example.org/ktf","pending_diagnostics":"[]","source":"spec.tvx",)"
              R"("status":"ok","timestamp":1720184587000,"tracks":"t","varTypes":{"x":"Set[int]","y":"int"}},)"
              R"("loop":null,"params":[],"states":[{"#meta":{"diagnostics":"[]","index":0},"x":{"#set":[1,2]},"y":2},)"
              R"({"#meta":{"diagnostics":"[{\"label\":\"q\",\"value\":\"\\\"\"}]","index":1},"x":{"#set":[]},)"
              R"("y":{"#map":[[1,"a"],[2,"b"]]}}],"vars":["y","x"]})");

    trace::Trace bad;
    bad.states.push_back(make_state(0, S("x")));
    auto refused = json::to_json(bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "can only flatten structs and maps (got a string)");
}

TEST(TraceDocuments, ReadBack) {
    const trace::Trace t = sample_trace();
    auto text = trace_text(t);
    ASSERT_TRUE(text);
    auto back = json::from_text<trace::Trace>(*text);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, t);
    // And from the in-memory document.
    auto doc = json::to_json(t);
    auto again = json::from_json<trace::Trace>(*doc);
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_EQ(*again, t);

    // Extra members must be strings. The 1 is the 20th character and the error stands at 21, just
    // past it; the missing field below is reported at 34, the brace that closes the object.
    EXPECT_EQ(json::from_text<trace::Trace>(R"({"#meta":{"status":1},"params":[],"vars":[],"states":[]})")
                  .error()
                  .to_string(),
              "invalid type: integer `1`, expected a string at line 1 column 21");
    EXPECT_EQ(json::from_text<trace::Trace>(R"({"#meta":{},"params":[],"vars":[]})").error().to_string(),
              "missing field `states` at line 1 column 34");
}

TEST(TraceFiles, BufferedAndUnbufferedGiveTheSameText) {
    testing::TempDir dir;
    const trace::Trace t = sample_trace();
    const std::string expected = *trace_text(t);
    // Both passes use one path, so the second also shows that an existing file is overwritten and
    // not appended to.
    for (auto mode : {FileWrite::Buffered, FileWrite::Unbuffered}) {
        const auto path = (dir / "out_0.ktf.json").string();
        ASSERT_TRUE(write_trace_file(path, t, mode));
        EXPECT_EQ(testing::read_text(path), expected);
    }
    // A trace larger than the buffer.
    trace::Trace big;
    // The shortest state, {"#meta":{"index":0},"n":0}, takes 27 bytes, so 2000 of them pass
    // 54,000, over six times BufferedOutput::kCapacity.
    for (std::uint64_t i = 0; i < 2000; ++i)
        big.states.push_back(make_state(i, R({{"n", N(static_cast<std::int64_t>(i))}})));
    const auto path = (dir / "big.ktf.json").string();
    ASSERT_TRUE(write_trace_file(path, big));
    EXPECT_EQ(testing::read_text(path), *trace_text(big));

    auto refused = write_trace_file((dir / "missing" / "x.json").string(), t);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "No such file or directory (os error 2)");
}

// A write that fails in the middle of the states leaves the text so far and returns the error.
TEST(TraceFiles, FailureInTheMiddleLeavesATruncatedDocument) {
    testing::TempDir dir;
    trace::Trace t;
    t.states.push_back(make_state(0, R({{"x", N(1)}})));
    // Writing stops at this list, so the valid state after it must not reach the file.
    t.states.push_back(make_state(1, L({})));
    t.states.push_back(make_state(2, R({{"x", N(3)}})));
    for (auto mode : {FileWrite::Buffered, FileWrite::Unbuffered}) {
        const auto path = (dir / "t.json").string();
        auto done = write_trace_file(path, t, mode);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), "can only flatten structs and maps (got a sequence)");
        const std::string text = testing::read_text(path);
        // Nothing follows the second "#meta", not even closing brackets. The text is far shorter
        // than the buffer, so in buffered mode it reaches the file only if the held part is still
        // passed on after the failure.
        EXPECT_TRUE(text.ends_with(R"("states":[{"#meta":{"index":0},"x":1},{"#meta":{"index":1})")) << text;
    }
}

} // namespace
} // namespace tavix::engine::ktf::test
