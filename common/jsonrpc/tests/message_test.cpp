/*
 * Tables of JSON texts drive the reading side of the JSON-RPC helpers, and literal compact strings
 * check the writing side. A row goes through `parsed`, then through `classify` or `read_error`
 * with the shared fallback error; for classified messages `summary` flattens the result into one
 * string that is compared with the row. Many messages are classified under two id types, because
 * the type a caller accepts as an id changes what kind of message it sees.
 */
#include "common/jsonrpc/message.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace tavix::jsonrpc {
namespace {

// A text that does not parse is recorded as a failure without ending the test, and a default Json
// goes on to the caller, so the remaining rows of a table still run.
Json parsed(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : Json();
}

// In the tables, -32000 or "refused" in an expected value means that the input's own code or
// message was absent or unusable. The two are replaced separately: {"code":5} reads as 5 with
// "refused".
const Error kFallback{-32000, "refused", std::nullopt};

// A one-line summary of what classify made of a message, so cases fit in a table.
template <typename IdT> std::string summary(const std::optional<BasicMessage<IdT>>& m) {
    // Both branches put string ids in quotes, so one expected text fits either id type and the
    // string "7" stays distinct from the integer 7. The plain string branch does not escape, so
    // ids in the tables should hold no quote or backslash.
    auto id_text = [](const IdT& id) {
        if constexpr (std::is_same_v<IdT, Id>) {
            return id.text();
        } else {
            return "\"" + id + "\"";
        }
    };
    if (!m) return "none";
    if (auto* r = std::get_if<BasicRequest<IdT>>(&*m))
        return "request " + id_text(r->id) + " " + r->method + " " + json::to_compact(r->params);
    if (auto* n = std::get_if<Notification>(&*m))
        return "notification " + n->method + " " + json::to_compact(n->params);
    if (auto* i = std::get_if<InvalidRequest>(&*m)) return "invalid " + i->method;
    // The three other kinds are ruled out by now. std::get throws if the message holds anything
    // else, so a new alternative in the variant needs its own branch above.
    const auto& reply = std::get<BasicReply<IdT>>(*m);
    if (reply.ok()) return "reply " + id_text(reply.id) + " " + json::to_compact(std::get<Json>(reply.outcome));
    const auto& e = std::get<Error>(reply.outcome);
    // Error data is shown only when present, so data that is present but null would print as "
    // null" and absent data as nothing.
    return "error " + id_text(reply.id) + " " + std::to_string(e.code) + " " + e.message +
           (e.data ? " " + json::to_compact(*e.data) : "");
}

// Under string ids an integer id counts as no id at all: a request such as the one with id 7
// becomes a notification, and a reply such as {"id":4} becomes nothing.
TEST(JsonRpc, ClassifiesWithIntegerAndStringIds) {
    struct Case {
        std::string_view message;
        std::string_view with_any_id;  // classify<Id>
        std::string_view with_text_id; // classify<std::string>
    };
    // The rows probe the edges. 9223372036854775807 is the largest signed 64-bit integer and is
    // kept exactly, while one more makes the request invalid instead of being rounded. A method
    // that is not a string leaves an empty name, hence the trailing space in "invalid ". An id
    // with neither result nor error is a reply whose result is null.
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":"a:1","method":"hello","params":{}})", R"(request "a:1" hello {})",
         R"(request "a:1" hello {})"},
        {R"({"jsonrpc":"2.0","id":7,"method":"tools/list"})", "request 7 tools/list null",
         "notification tools/list null"},
        {R"({"id":-3,"method":"m","params":[1]})", "request -3 m [1]", "notification m [1]"},
        {R"({"id":9223372036854775807,"method":"m"})", "request 9223372036854775807 m null", "notification m null"},
        {R"({"id":9223372036854775808,"method":"m"})", "invalid m", "notification m null"},
        {R"({"id":1.5,"method":"m"})", "invalid m", "notification m null"},
        {R"({"id":null,"method":"m"})", "invalid m", "notification m null"},
        {R"({"id":1,"method":7})", "invalid ", "none"},
        {R"({"method":"run.step","params":[1]})", "notification run.step [1]", "notification run.step [1]"},
        {R"({"id":"s:1","result":"once"})", R"(reply "s:1" "once")", R"(reply "s:1" "once")"},
        {R"({"id":4})", "reply 4 null", "none"},
        {R"({"id":3,"result":null})", "reply 3 null", "none"},
        {R"({"id":"s:2","error":{"code":-32601,"message":"m"}})", R"(error "s:2" -32601 m)", R"(error "s:2" -32601 m)"},
        {R"({"id":5,"error":{"code":-32602,"message":"bad","data":{"x":1}}})", R"(error 5 -32602 bad {"x":1})", "none"},
        {R"({"id":6,"error":"boom"})", "error 6 -32000 refused", "none"},
        {R"({"id":{"a":1},"result":1})", "none", "none"},
        {R"({"method":7})", "none", "none"},
        {R"({})", "none", "none"},
        {R"([1,2])", "none", "none"},
        {R"("hello")", "none", "none"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(summary(classify<Id>(parsed(c.message), kFallback)), c.with_any_id) << c.message;
        EXPECT_EQ(summary(classify<std::string>(parsed(c.message), kFallback)), c.with_text_id) << c.message;
    }
}

// The id of a request as MCP clients send it: a string or an integer is a request; anything
// else is a request still, answered as invalid with the id null, never taken for a notification.
TEST(JsonRpc, EveryMessageWithAMethodAndAnIdIsARequestWhateverItsId) {
    struct Case {
        std::string_view id;
        std::string_view kind;
    };
    const Case cases[] = {
        {"7", "request 7 tools/list null"},   {R"("seven")", R"(request "seven" tools/list null)"},
        {"1.5", "invalid tools/list"},        {"18446744073709551616", "invalid tools/list"},
        {R"({"a":1})", "invalid tools/list"}, {"[1]", "invalid tools/list"},
        {"true", "invalid tools/list"},       {"null", "invalid tools/list"},
    };
    for (const auto& c : cases) {
        // The id is spliced in as raw JSON, so the row `null` yields "id":null and not a string.
        // Doubled braces are how fmt writes a literal brace.
        const std::string message = fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/list"}})", c.id);
        EXPECT_EQ(summary(classify<Id>(parsed(message), kFallback)), c.kind) << c.id;
    }
    // A nullptr id is written as an explicit null; the member is not dropped.
    EXPECT_EQ(json::to_compact(error_message(nullptr, error_code::kInvalidRequest, "Invalid Request")),
              R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})");
}

TEST(JsonRpc, ReadingErrorObjects) {
    struct Case {
        std::string_view error;
        std::int64_t code;
        std::string_view message;
    };
    // A code is taken only if it is an integer that fits in 64 signed bits. That rules out
    // -32601.0 although its value is whole, and 9223372036854775808, but admits INT64_MIN. An
    // error that is not an object, such as "boom", takes both fields from the fallback.
    const Case cases[] = {
        {R"({})", -32000, "refused"},
        {R"({"code":-32602,"message":"invalid run parameters"})", -32602, "invalid run parameters"},
        {R"({"code":5})", 5, "refused"},
        {R"({"code":-32601.5,"message":"x"})", -32000, "x"},
        {R"({"code":-32601.0,"message":"x"})", -32000, "x"},
        {R"({"code":9223372036854775807})", 9223372036854775807, "refused"},
        {R"({"code":9223372036854775808})", -32000, "refused"},
        {R"({"code":-9223372036854775808})", INT64_MIN, "refused"},
        {R"({"code":"-32600","message":7})", -32000, "refused"},
        {R"("boom")", -32000, "refused"},
    };
    for (const auto& c : cases) {
        auto e = read_error(parsed(c.error), kFallback);
        EXPECT_EQ(e.code, c.code) << c.error;
        EXPECT_EQ(e.message, c.message) << c.error;
        EXPECT_FALSE(e.data) << c.error;
    }
    // Data that is present but null must survive as a null value, distinct from the empty optional
    // that the rows above expect.
    auto with_data = read_error(parsed(R"({"code":1,"message":"m","data":null})"), kFallback);
    ASSERT_TRUE(with_data.data);
    EXPECT_TRUE(with_data.data->is_null());
}

// Ids compare by type as well as by value, so 7 and "7" differ. A peer that sent one must not be
// matched with the other.
TEST(JsonRpc, Ids) {
    EXPECT_EQ(Id(7).text(), "7");
    EXPECT_EQ(Id("a\"b").text(), R"("a\"b")");
    EXPECT_TRUE(Id(7) == 7);
    EXPECT_FALSE(Id("7") == 7);
    EXPECT_TRUE(Id("7") == "7");
    EXPECT_FALSE(Id(7) == "7");
    EXPECT_NE(Id(7), Id("7"));
    EXPECT_EQ(read_id<Id>(parsed(R"({"id":-1})")), Id(-1));
    // The integer is not turned into the text "-1"; for string ids it simply is no id.
    EXPECT_EQ(read_id<std::string>(parsed(R"({"id":-1})")), std::nullopt);
    EXPECT_EQ(read_id<std::string>(parsed(R"({"id":"x"})")), "x");
    // An id inside an array element does not count as the id of the array.
    EXPECT_EQ(read_id<Id>(parsed(R"([{"id":1}])")), std::nullopt);
}

// The expected texts list keys alphabetically, not in the order of the arguments: "data" stands
// between "code" and "message", and "id" before "jsonrpc". A Json type that kept insertion order
// would fail here even though the messages were equivalent.
TEST(JsonRpc, WrittenMessages) {
    EXPECT_EQ(json::to_compact(request_message(3, "tools/call", Json::object())),
              R"({"id":3,"jsonrpc":"2.0","method":"tools/call","params":{}})");
    EXPECT_EQ(json::to_compact(request_message("c:3", "status", nullptr)),
              R"({"id":"c:3","jsonrpc":"2.0","method":"status","params":null})");
    EXPECT_EQ(json::to_compact(notification_message("$/cancelRequest", Json{{"id", "c:3"}})),
              R"({"jsonrpc":"2.0","method":"$/cancelRequest","params":{"id":"c:3"}})");
    EXPECT_EQ(json::to_compact(success_message(Id(1), Json::array())), R"({"id":1,"jsonrpc":"2.0","result":[]})");
    EXPECT_EQ(json::to_compact(error_message(Id(2), error_code::kMethodNotFound, "no such method")),
              R"({"error":{"code":-32601,"message":"no such method"},"id":2,"jsonrpc":"2.0"})");
    EXPECT_EQ(json::to_compact(error_message(nullptr, error_code::kParseError, "not JSON", Json{{"at", 3}})),
              R"({"error":{"code":-32700,"data":{"at":3},"message":"not JSON"},"id":null,"jsonrpc":"2.0"})");

    // What is written reads back as the same kind.
    auto back = classify<Id>(error_message(Id(2), -32000, "x", Json(1)), kFallback);
    EXPECT_EQ(summary(back), "error 2 -32000 x 1");
}

} // namespace
} // namespace tavix::jsonrpc
