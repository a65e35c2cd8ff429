// Cutting outgoing messages into "$/chunk" lines and joining incoming pieces.
#include "common/json/codec.hpp"
#include "studio/core/loops/rpc/chunks.hpp"

#include <gtest/gtest.h>

namespace tavix::studio::loops::rpc {
namespace {

using json::Json;

// A message whose compact text is exactly `size` bytes: {"x":"aaa..."} is 8 bytes around the text.
Json message_of_size(std::size_t size, char fill = 'a') {
    // The size must be at least 8, or the subtraction wraps round. The fill must be a character
    // JSON does not escape, or the text grows past the size asked for: 1,048,576 gives 1,048,568
    // letters and 8 bytes of frame.
    return Json{{"x", std::string(size - 8, fill)}};
}

// EXPECT_TRUE records a failure but does not stop, so the line passed in must be valid JSON for
// the next statement to hold.
std::string data_of(const std::string& line) {
    auto parsed = json::parse(line);
    EXPECT_TRUE(parsed);
    return (*parsed)["params"]["data"].get<std::string>();
}

// Tests both sides of the line limit: exactly 1,048,576 bytes stays one line, and one byte more is
// cut.
TEST(LinesOf, OneLineUpToOneMebibyteThenPieces) {
    auto one = lines_of(message_of_size(1'048'576));
    ASSERT_TRUE(one);
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ((*one)[0].size(), 1'048'576u);

    Json big = message_of_size(1'048'577);
    auto lines = lines_of(big);
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 3u);
    std::string joined;
    std::vector<std::size_t> sizes;
    // Decodes each line as a receiver would, so the sizes compared below are those of the data
    // before escaping.
    for (std::size_t i = 0; i < lines->size(); ++i) {
        auto line = json::parse((*lines)[i]);
        ASSERT_TRUE(line);
        EXPECT_EQ((*line)["method"], "$/chunk");
        EXPECT_EQ((*line)["params"]["index"], i);
        EXPECT_EQ((*line)["params"]["last"], i == 2);
        // The quotes in the first piece are escaped and the wrapper is added, yet the line must
        // stay under the limit.
        EXPECT_LT((*lines)[i].size(), kMaxLineBytes);
        std::string d = (*line)["params"]["data"].get<std::string>();
        sizes.push_back(d.size());
        joined += d;
    }
    // Two full pieces make 786,432 bytes, which leaves 262,145 of the 1,048,577.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{393'216, 393'216, 262'145}));
    EXPECT_EQ(joined, json::to_compact(big));
    // Compact, members in key order.
    EXPECT_TRUE((*lines)[0].starts_with(R"({"jsonrpc":"2.0","method":"$/chunk","params":{"data":")"));
    // Index 2 of three lines is the one that carries last as true.
    EXPECT_TRUE((*lines)[2].ends_with(R"(","index":2,"last":true}})"));
}

// Checks that a cut moves back to the start of a character instead of splitting it.
TEST(LinesOf, NeverCutsInsideACharacter) {
    // "é" is two bytes; place one so that offset 393,216 is its second byte.
    std::string text(393'215 - 6, 'a');
    // The frame's first 6 bytes and the letters fill offsets 0 to 393,214, so this character takes
    // 393,215 and 393,216.
    text += "\xC3\xA9";
    // Long enough to push the text past the line limit; without it the message would travel whole
    // and nothing would be cut.
    text += std::string(1'100'000, 'b');
    Json message{{"x", text}};
    auto lines = lines_of(message);
    ASSERT_TRUE(lines);
    std::string first = data_of((*lines)[0]);
    std::string second = data_of((*lines)[1]);
    // One byte short of a full piece: the cut steps back once, from the second byte of the
    // character to its first.
    EXPECT_EQ(first.size(), 393'215u);
    EXPECT_TRUE(second.starts_with("\xC3\xA9"));
}

// Uses lines_of_text directly, since cutting does not parse: plain letters serve though they are
// not JSON.
TEST(LinesOf, RefusesPastTwoHundredFiftySixMebibytes) {
    const std::size_t limit = 268'435'456;
    auto at = lines_of_text(std::string(limit, 'a'));
    ASSERT_TRUE(at);
    // 682 full pieces hold 268,173,312 bytes, and the remaining 262,144 need one more.
    EXPECT_EQ(at->size(), 683u);
    // A single byte past the limit refuses the whole message before any line is made.
    auto past = lines_of_text(std::string(limit + 1, 'a'));
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().message, "the message exceeds the 256 MiB message limit");
    EXPECT_EQ(past.error().klass, FailureClass::Oversized);
    EXPECT_FALSE(past.error().broke);
}

// Builds a part as a parsed message, the form push takes, with the index and last flag free to be
// wrong.
Json piece(std::uint64_t index, std::string data, bool last) {
    return Json{{"jsonrpc", "2.0"},
                {"method", "$/chunk"},
                {"params", Json{{"index", index}, {"data", std::move(data)}, {"last", last}}}};
}

// One joiner serves the whole test, so each join also shows that the one before it left nothing
// behind.
TEST(Joiner, JoinsPiecesAndPassesOtherMessages) {
    Joiner joiner;
    Json plain{{"jsonrpc", "2.0"}, {"id", "studio:1"}, {"result", 1}};
    auto same = joiner.push(plain);
    ASSERT_TRUE(same);
    EXPECT_EQ(std::get<Json>(*same), plain);

    // Index 0 with last set is a complete join in one step.
    auto whole = joiner.push(piece(0, R"({"id":"a","result":[1]})", true));
    ASSERT_TRUE(whole);
    EXPECT_EQ(std::get<Json>(*whole), (Json{{"id", "a"}, {"result", {1}}}));
    EXPECT_FALSE(joiner.joining());

    // The cuts fall inside the object and inside the key "result", so no part is valid JSON alone;
    // the text is parsed once, after the last part.
    ASSERT_TRUE(std::holds_alternative<NothingYet>(*joiner.push(piece(0, R"({"id":)", false))));
    ASSERT_TRUE(std::holds_alternative<NothingYet>(*joiner.push(piece(1, R"("b","resu)", false))));
    auto done = joiner.push(piece(2, R"(lt":2})", true));
    ASSERT_TRUE(done);
    EXPECT_EQ(std::get<Json>(*done), (Json{{"id", "b"}, {"result", 2}}));
}

// In each case the messages in before must be accepted and the last one refused. joining_after
// tells whether the refusal dropped the parts held so far.
TEST(Joiner, FailureTable) {
    struct Case {
        const char* name;
        std::vector<Json> before;
        Json last;
        std::string message;
        FailureClass klass;
        bool joining_after;
    };
    // Used in the one case that expects the join to survive, because a part that cannot be decoded
    // returns before forget().
    Json no_params{{"jsonrpc", "2.0"}, {"method", "$/chunk"}};
    const Case cases[] = {
        {"missing part",
         {piece(0, "{", false), piece(1, "\"a", false)},
         piece(3, "\":1}", true),
         "a part of a message is missing: part 3 arrived where part 2 belongs",
         FailureClass::Malformed,
         false},
        {"restart inside",
         {piece(0, "{", false), piece(1, "\"a", false)},
         piece(0, "{}", true),
         "a part of a message is missing: part 0 arrived where part 2 belongs",
         FailureClass::Malformed,
         false},
        {"reply inside",
         {piece(0, "{", false)},
         Json{{"id", "x"}, {"result", 1}},
         "a message arrived inside the parts of another",
         FailureClass::Malformed,
         false},
        {"not json",
         {piece(0, "{\"a\"", false)},
         piece(1, "::}", true),
         "a joined message is not JSON",
         FailureClass::Malformed,
         false},
        {"nested part",
         {},
         piece(0, R"({"jsonrpc":"2.0","method":"$/chunk","params":{}})", true),
         "a joined message is itself a part",
         FailureClass::Malformed,
         false},
        {"no params",
         {piece(0, "{", false)},
         no_params,
         "a part of a message is malformed",
         FailureClass::Malformed,
         true},
        {"index not a number",
         {},
         Json{{"method", "$/chunk"}, {"params", Json{{"index", "0"}, {"data", ""}, {"last", true}}}},
         "a part of a message is malformed",
         FailureClass::Malformed,
         false},
    };
    for (const auto& c : cases) {
        // A fresh joiner for each case, so state kept by one cannot reach the next.
        Joiner joiner;
        for (const auto& m : c.before) ASSERT_TRUE(joiner.push(m)) << c.name;
        auto out = joiner.push(c.last);
        ASSERT_FALSE(out) << c.name;
        EXPECT_EQ(out.error().message, c.message) << c.name;
        EXPECT_EQ(out.error().klass, c.klass) << c.name;
        EXPECT_FALSE(out.error().broke) << c.name;
        EXPECT_EQ(joiner.joining(), c.joining_after) << c.name;
    }
}

// The limit applies to the sum of the parts, since no single part here comes near it.
TEST(Joiner, RefusesAJoinedMessagePastTheLimit) {
    Joiner joiner;
    const std::string big(kPieceBytes, 'a');
    std::uint64_t i = 0;
    // Accepts 682 parts, 268,173,312 bytes in all, and stops where one more would pass
    // 268,435,456.
    for (std::size_t total = 0; total + big.size() <= kMaxMessageBytes; total += big.size())
        ASSERT_TRUE(joiner.push(piece(i++, big, false)));
    // Would bring the total to 268,566,528 bytes. It is refused although last is false: the size
    // is checked before the part is appended.
    auto out = joiner.push(piece(i, big, false));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, "a message exceeds 256 MiB");
    EXPECT_EQ(out.error().klass, FailureClass::Oversized);
    // The refusal also gives up the text gathered so far.
    EXPECT_FALSE(joiner.joining());
}

} // namespace
} // namespace tavix::studio::loops::rpc
