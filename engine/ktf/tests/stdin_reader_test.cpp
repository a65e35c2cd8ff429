/*
 * Fixes what the state reader and the value-list reader accept, and the exact error text with line
 * and column. A state is an object whose "#meta" member is split off while the other members form
 * the value under the usual shape rules; a list applies those rules to its elements. state_of and
 * values_of fold building the reader, reading and describing into one string, so success and
 * failure fit the same table. The later tests read from a pipe that stays open and from deeply
 * nested broken input.
 */
#include "engine/ktf/stdin_reader.hpp"
#include "engine/ktf/tests/test_values.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

namespace tavix::engine::ktf::test {
namespace {

// Extras are printed in the container's own order, which the table below shows to be by name: "d"
// given before "c" comes out as {c: x, d: b}. A null index and an absent one both print as none.
std::string describe_state(const state::State& s) {
    std::string out = "index=" + (s.meta.index ? std::to_string(*s.meta.index) : std::string("none")) + " extra={";
    bool first = true;
    for (const auto& [k, v] : s.meta.extra) {
        out += (first ? "" : ", ") + k + ": " + v;
        first = false;
    }
    return out + "} value=" + describe(s.value);
}

std::string state_of(std::string_view text) {
    // Input after the state is not looked at here; the stream test further down depends on
    // read_state leaving it alone.
    json::TextReader reader(text, json::kDeepNestingLimit);
    auto s = read_state(reader);
    return s ? describe_state(*s) : s.error().to_string();
}

std::string values_of(std::string_view text) {
    json::TextReader reader(text, json::kDeepNestingLimit);
    auto list = read_value_list(reader);
    if (!list) return list.error().to_string();
    // Wrapping the elements in a list value lets describe() print them with brackets and
    // separators.
    return describe(Value::list(*list));
}

TEST(StdinState, Reading) {
    struct Case {
        std::string_view text;
        std::string_view read;
    };
    // Columns are part of the expectation. A missing "#meta" is known only at the closing brace,
    // so {"x":1} reports column 7, its last character. A repeated "#meta" is reported once its
    // second name has been read, at column 19, before its content matters. Inside "#meta" a
    // repeated index is an error, while a repeated extra keeps its last value.
    const Case cases[] = {
        {R"({"#meta":{"index":3},"x":1,"y":{"#set":[2,1]}})", "index=3 extra={} value={x: 1, y: set(1, 2)}"},
        {R"({"x":1,"y":{"#set":[2,1]},"#meta":{"index":3}})", "index=3 extra={} value={x: 1, y: set(1, 2)}"},
        {R"( {"#meta":{}} )", "index=none extra={} value={}"},
        {R"({"#meta":{"index":null}})", "index=none extra={} value={}"},
        {R"({"#meta":{"index":18446744073709551615}})", "index=18446744073709551615 extra={} value={}"},
        {R"({"#meta":{"d":"a","index":0,"d":"b","c":"x"}})", "index=0 extra={c: x, d: b} value={}"},
        {R"({"#meta":{},"#set":[1,2]})", "index=none extra={} value=set(1, 2)"},
        {R"({"#meta":{},"#bigint":"12","x":1})", "index=none extra={} value=big(12)"},
        {R"({"#meta":{},"#bigint":"12","x":null})", "index=none extra={} value=big(12)"},
        {R"({"#meta":{},"x":1,"x":2})", "index=none extra={} value={x: 2}"},
        {R"({"#meta":{},"x":["5"]})", "index=none extra={} value={x: big(5)}"},
        // The record row comes before the unserializable row.
        {R"({"#meta":{},"#unserializable":"Int"})", R"(index=none extra={} value={#unserializable: "Int"})"},
        // Failures.
        {R"({"x":1})", "missing field `#meta` at line 1 column 7"},
        {R"({"#meta":{},"#meta":{}})", "duplicate field `#meta` at line 1 column 19"},
        {R"({"#meta":null})", "invalid type: null, expected struct Meta at line 1 column 13"},
        {R"({"#meta":[]})", "invalid type: sequence, expected struct Meta at line 1 column 9"},
        {R"({"#meta":{"index":-1}})", "invalid value: integer `-1`, expected u64 at line 1 column 20"},
        {R"({"#meta":{"index":1.5}})", "invalid type: floating point `1.5`, expected u64 at line 1 column 21"},
        {R"({"#meta":{"index":"1"}})", "invalid type: string \"1\", expected u64 at line 1 column 21"},
        {R"({"#meta":{"index":1,"index":2}})", "duplicate field `index` at line 1 column 27"},
        {R"({"#meta":{"note":5}})", "invalid type: integer `5`, expected a string at line 1 column 19"},
        {R"([{"#meta":{}}])", "invalid type: sequence, expected struct State at line 1 column 0"},
        {R"("state")", "invalid type: string \"state\", expected struct State at line 1 column 7"},
        {R"({"#meta":{},"x":1.5})", "data did not match any variant of untagged enum Value at line 1 column 20"},
        {R"({"#meta":{},"x":{"y":[null]}})",
         "data did not match any variant of untagged enum Value at line 1 column 29"},
        {R"({"#meta":{},"x":1)", "EOF while parsing an object at line 1 column 17"},
        {R"({"#meta":{},"x":1,})", "trailing comma at line 1 column 19"},
    };
    for (const auto& c : cases) EXPECT_EQ(state_of(c.text), c.read) << c.text;
}

TEST(StdinValues, Reading) {
    struct Case {
        std::string_view text;
        std::string_view read;
    };
    // One bad element fails the whole list: [1,2.5,3] gives an error at column 7, the comma after
    // 2.5, not a shortened list. 9223372036854775808 is one above the largest 64-bit signed
    // number, so it fails as a plain number but is accepted as text under "#bigint".
    const Case cases[] = {
        {"[]", "[]"},
        {R"([1,"a",["5"],{"#tup":[]}])", R"([1, "a", big(5), tup()])"},
        {"[1,2.5,3]", "data did not match any variant of untagged enum Value at line 1 column 7"},
        {"[1, 2.5 , 3]", "data did not match any variant of untagged enum Value at line 1 column 10"},
        {"[9223372036854775808]", "data did not match any variant of untagged enum Value at line 1 column 21"},
        {R"([{"#bigint":"9223372036854775808"}])", "[big(9223372036854775808)]"},
        // A trace state here is a plain record: "#meta" is one more field.
        {R"([{"#meta":{"index":0},"x":1}])", "[{#meta: {index: 0}, x: 1}]"},
        {"{}", "invalid type: map, expected a sequence at line 1 column 0"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
    };
    for (const auto& c : cases) EXPECT_EQ(values_of(c.text), c.read) << c.text;
}

// The readers take what they need from a stream as it arrives: the state is read before the
// writer has finished (or closed) its end.
TEST(StdinState, ReadsFromAStreamAsItArrives) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The first piece stops inside the set, so the reader has to wait for more in the middle of a
    // value.
    const std::string first = R"({"#meta":{"index":1},"x":{"#set":[3,)";
    // Completes the state and then starts another object that is left unfinished. The write end
    // stays open during the read, so a reader that waited for the end of input would hang here.
    const std::string second = R"(1]}} {"rest":)";
    ASSERT_EQ(::write(fds[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
    std::thread writer([&] {
        // The pause makes it likely that the reader has used up the first piece and is waiting
        // when the second arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        (void)::write(fds[1], second.data(), second.size());
    });
    auto reader = json::TextReader::from_fd(fds[0], json::kDeepNestingLimit);
    auto s = read_state(reader);
    // Joined before the assertion, because a failing ASSERT returns from the test and destroying a
    // thread that is still joinable terminates the process.
    writer.join();
    ASSERT_TRUE(s) << s.error().to_string();
    EXPECT_EQ(describe_state(*s), "index=1 extra={} value={x: set(1, 3)}");
    ::close(fds[1]);
    ::close(fds[0]);
}

// A failure deep inside a deep request leaves nothing behind that would recurse per level.
TEST(StdinState, DeepInputEndsInAnError) {
    constexpr std::size_t kDepth = json::kDeepNestingLimit - 2;
    // One closing bracket is missing and an "x" stands in its place, so the error comes after the
    // number has been read and nearly all lists have been closed.
    std::string text = R"({"#meta":{},"x":)" + std::string(kDepth, '[') + "1" + std::string(kDepth - 1, ']') + "x";
    // The comparison stops before the position, whose column depends on the nesting limit.
    EXPECT_EQ(state_of(text).substr(0, 22), "expected `,` or `]` at");
    std::string list = "[" + std::string(kDepth, '[') + "null" + std::string(kDepth, ']') + "]";
    // The first 53 characters hold the message without the position that follows it.
    EXPECT_EQ(values_of(list).substr(0, 53), kNoMatchingShape);
}

} // namespace
} // namespace tavix::engine::ktf::test
