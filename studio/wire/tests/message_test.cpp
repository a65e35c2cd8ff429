/*
 * Exercises the JSON-RPC layer of the loops connection in both directions. Incoming JSON is sorted
 * into requests, notifications and answers; an error answer is then read into a code, a message
 * and optional data, from which a failure class or a project open failure may be drawn. Outgoing
 * messages are compared as exact compact text, then as one framed line. The last test checks the
 * table of client methods and the parameter check that an entry may carry.
 */
#include "studio/wire/loops_wire/message.hpp"
#include "studio/wire/loops_wire/methods.hpp"
#include "studio/wire/loops_wire/open_failure.hpp"

#include <gtest/gtest.h>

#include <set>

namespace tavix::studio::loops_wire {
namespace {

// Bad test input is reported with its text but does not stop the test; the caller goes on with a
// default Json.
Json parsed(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : Json();
}

// The variant's index tells the kind: 0 is a request, 1 a notification, 2 an answer. The index is
// asserted before std::get where the content is read, because std::get throws on the wrong
// alternative.
TEST(LoopsMessages, Kinds) {
    auto request = classify(parsed(R"({"jsonrpc":"2.0","id":"studio:1","method":"hello","params":{}})"));
    ASSERT_TRUE(request);
    ASSERT_EQ(request->index(), 0u);
    EXPECT_EQ(std::get<Request>(*request).id, "studio:1");
    EXPECT_EQ(std::get<Request>(*request).method, "hello");
    EXPECT_EQ(std::get<Request>(*request).params, Json::object());

    // A method without an id makes a notification, and its params may be an array as well as an
    // object.
    auto note = classify(parsed(R"({"jsonrpc":"2.0","method":"run.step","params":[1]})"));
    ASSERT_TRUE(note);
    ASSERT_EQ(note->index(), 1u);
    EXPECT_EQ(std::get<Notification>(*note).params, Json::array({1}));

    // An id that is not a string counts as none.
    auto numeric = classify(parsed(R"({"jsonrpc":"2.0","id":7,"method":"hello","params":{}})"));
    ASSERT_TRUE(numeric);
    EXPECT_EQ(numeric->index(), 1u);

    auto success = classify(parsed(R"({"jsonrpc":"2.0","id":"srv:1","result":"once"})"));
    ASSERT_TRUE(success);
    ASSERT_EQ(success->index(), 2u);
    EXPECT_TRUE(std::get<Answer>(*success).ok());
    EXPECT_EQ(std::get<Json>(std::get<Answer>(*success).outcome), Json("once"));

    // The outcome of an answer holds either the result as Json or an RpcError, and ok() tells
    // which.
    auto failed = classify(parsed(R"({"jsonrpc":"2.0","id":"studio:2","error":{"code":-32601,"message":"m"}})"));
    ASSERT_TRUE(failed);
    ASSERT_EQ(failed->index(), 2u);
    const auto& error = std::get<RpcError>(std::get<Answer>(*failed).outcome);
    EXPECT_EQ(error.code, -32601);
    EXPECT_EQ(error.message, "m");
    // Absent error data stays unset, so callers can tell that the server sent none.
    EXPECT_FALSE(error.data);

    // An answer with a numeric id is refused outright. A method message with such an id can still
    // pass as a notification, but an answer without a usable id matches no request.
    EXPECT_FALSE(classify(parsed(R"({"jsonrpc":"2.0","id":3,"result":null})")));
    EXPECT_FALSE(classify(parsed(R"([1,2])")));
    EXPECT_FALSE(classify(parsed(R"("hello")")));
}

// Reading an error always yields something usable. Code and message fall back separately, to
// -32000 and the refusal text, so a bad code does not cost a good message, nor the reverse.
TEST(LoopsMessages, ReadingErrorAnswers) {
    struct Case {
        std::string_view error;
        std::int64_t code;
        std::string_view message;
    };
    // The rows hold string views into this string, so it must outlive them.
    const std::string refused(kRefusedText);
    // The code must be written as an integer within 64 signed bits. So -32601.0 falls back to
    // -32000 despite its whole value, 9223372036854775807 is kept, and one more falls back too. A
    // code sent as a string is not converted.
    const Case cases[] = {
        {R"({})", -32000, refused},
        {R"({"code":-32602,"message":"invalid run parameters"})", -32602, "invalid run parameters"},
        {R"({"code":5})", 5, refused},
        {R"({"code":-32601.5,"message":"x"})", -32000, "x"},
        {R"({"code":-32601.0,"message":"x"})", -32000, "x"},
        {R"({"code":9223372036854775807})", 9223372036854775807, refused},
        {R"({"code":9223372036854775808})", -32000, refused},
        {R"({"code":-9223372036854775808})", INT64_MIN, refused},
        {R"({"code":"-32600","message":7})", -32000, refused},
        {R"("boom")", -32000, refused},
    };
    for (const auto& c : cases) {
        auto e = read_error(parsed(c.error));
        EXPECT_EQ(e.code, c.code) << c.error;
        EXPECT_EQ(e.message, c.message) << c.error;
    }
    // The data is kept as it came, and the failure class is drawn from it in a separate step.
    auto with_data = read_error(parsed(R"({"code":-32000,"message":"m","data":{"failureClass":"rejected"}})"));
    ASSERT_TRUE(with_data.data);
    EXPECT_EQ(failure_class_of(with_data.data), FailureClass::Rejected);
}

// No class is the result for an unknown word, a wrong type or missing data alike, so callers
// cannot tell these apart. The word "other" also gives none.
TEST(LoopsMessages, FailureClassOfErrorData) {
    struct Case {
        std::string_view data;
        std::optional<FailureClass> expected;
    };
    // The class may be a bare word or a map with a single key, as in {"lost_race":null}. Other
    // members beside it do not matter. The array ["rejected"] gives none.
    const Case cases[] = {
        {R"({"failureClass":"timed_out"})", FailureClass::TimedOut},
        {R"({"failureClass":{"lost_race":null},"code":"usage-limit"})", FailureClass::LostRace},
        {R"({"failureClass":"other"})", std::nullopt},
        {R"({"failureClass":"unheard_of"})", std::nullopt},
        {R"({"failureClass":true})", std::nullopt},
        {R"({"failureClass":null})", std::nullopt},
        {R"({"code":"git-failed","gitVersion":"2"})", std::nullopt},
        {R"(["rejected"])", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(failure_class_of(parsed(c.data)), c.expected) << c.data;
    EXPECT_EQ(failure_class_of(std::nullopt), std::nullopt);
}

// Failure data counts only under the code -32000: the same "database-failed" under -32010 gives
// nothing. A bare "sqlite-too-old" gives nothing either, whereas the array below, which also
// carries the version, is read.
TEST(LoopsMessages, RefusedProjectOpenFailureData) {
    struct Case {
        std::string_view error;
        std::string_view code; // empty: no failure data
    };
    const Case cases[] = {
        {R"({"code":-32000,"message":"m","data":{"code":"git-failed","gitVersion":"2.1","failureClass":"tool_failed"}})",
         "git-failed"},
        {R"({"code":-32000,"message":"m","data":{"code":"database-failed"}})", "database-failed"},
        {R"({"code":-32010,"message":"held","data":{"code":"database-failed"}})", ""},
        {R"({"code":-32000,"message":"m","data":{"code":"sqlite-too-old"}})", ""},
        {R"({"code":-32000,"message":"m","data":{"failureClass":"tool_failed"}})", ""},
        {R"({"code":-32000,"message":"m"})", ""},
    };
    for (const auto& c : cases) {
        auto data = open_failure_of(read_error(parsed(c.error)));
        EXPECT_EQ(data ? code_of(*data) : std::string_view(), c.code) << c.error;
    }
    // The array form names the failure first and its version second. The missing message does not
    // matter, since it has its own fallback.
    auto failed = open_failure_of(read_error(parsed(R"({"code":-32000,"data":["sqlite-too-old","3.31.1"]})")));
    ASSERT_TRUE(failed);
    EXPECT_EQ(std::get<open_failure::SqliteTooOld>(*failed).sqlite_version, "3.31.1");
}

// The texts can be compared exactly because keys are written in alphabetical order whatever the
// order of building.
TEST(LoopsMessages, WrittenMessages) {
    EXPECT_EQ(json::to_compact(request_message(client_request_id(3), "status", Json::object())),
              R"({"id":"studio:3","jsonrpc":"2.0","method":"status","params":{}})");
    // The id of the request to cancel travels inside params; the message has no id of its own and
    // so expects no answer.
    EXPECT_EQ(json::to_compact(notification_message("$/cancelRequest", Json{{"id", "studio:3"}})),
              R"({"jsonrpc":"2.0","method":"$/cancelRequest","params":{"id":"studio:3"}})");
    // A null result is still written, as the `result` member is what marks the message as a
    // success.
    EXPECT_EQ(json::to_compact(success_message("srv:1", nullptr)), R"({"id":"srv:1","jsonrpc":"2.0","result":null})");
    EXPECT_EQ(json::to_compact(error_message("studio:4", error_code::kInvalidParams, invalid_params_text("run"))),
              R"({"error":{"code":-32602,"message":"invalid run parameters"},"id":"studio:4","jsonrpc":"2.0"})");
    EXPECT_EQ(
        json::to_compact(cancelled_message("studio:5", cancel::CancelledBy::Person)),
        R"({"error":{"code":-32800,"data":{"by":"person","code":"cancelled"},"message":"request cancelled"},"id":"studio:5","jsonrpc":"2.0"})");
    // The data has the shape that failure_class_of reads, so the other side can recognise this
    // answer as rejected.
    EXPECT_EQ(
        json::to_compact(unknown_run_answer("srv:9")),
        R"({"error":{"code":-32000,"data":{"failureClass":"rejected"},"message":"no run of this client asks that"},"id":"srv:9","jsonrpc":"2.0"})");
    EXPECT_EQ(unsupported_method_text("read.component"), "unsupported client method read.component");
    EXPECT_EQ(std::string(kAlreadyOpenText), "a project is already open on this connection");
    EXPECT_EQ(std::string(kNoProjectText), "no project is open on this connection");

    // One message, one line: a newline inside a text is escaped.
    auto line = frame(notification_message("run.step", Json{{"note", "a\nb"}}));
    EXPECT_EQ(line.back(), '\n');
    // The first newline found is also the last character, which proves there is no other in the
    // line.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
}

// Names must be unique, since a lookup by name returns a single entry.
TEST(LoopsMethods, TableOfClientMethods) {
    std::set<std::string_view> names;
    for (const auto& m : client_methods()) {
        EXPECT_FALSE(m.name.empty());
        EXPECT_TRUE(names.insert(m.name).second) << m.name;
    }
    // Adding or removing a client method means changing this number too.
    EXPECT_EQ(names.size(), 51u);
    EXPECT_EQ(find_client_method("nope"), nullptr);
    ASSERT_NE(find_client_method(method::kReadComponent), nullptr);
    // Being in the table does not mean being served: this method is found, yet marked as not
    // served.
    EXPECT_FALSE(find_client_method(method::kReadComponent)->served);

    struct Case {
        std::string_view method, params;
        bool fit;
    };
    // An optional parameter may be left out but is not always allowed to be null: project.open
    // fits without `siblings` and fails with null. A negative revision does not fit, nor does an
    // unknown period. For usage.report {} fits, but the array [null,null] does not.
    const Case cases[] = {
        {"run", R"("scan")", false},
        {"run", R"({"name":"scan"})", true},
        {"run", R"({})", false},
        {"project.open", R"({"repo":"/p","out":"/o"})", true},
        {"project.open", R"({"repo":"/p","out":"/o","siblings":null})", false},
        {"snapshot.export", R"({"path":"/p"})", false},
        {"snapshot.import", R"({"path":"/p","ownerPid":1})", true},
        {"server.pull", R"({"replaceLocal":true,"explicit":true,"ownerPid":1})", true},
        {"server.snapshotFor", R"({})", false},
        {"usage.report", R"({})", true},
        {"usage.report", R"({"period":"week"})", true},
        {"usage.report", R"({"period":"year"})", false},
        {"usage.report", R"([null,null])", false},
        {"scan.scope.set", R"({"revision":3,"changes":[]})", true},
        {"scan.scope.set", R"({"revision":3})", false},
        {"scan.scope.start", R"({"revision":3})", true},
        {"scan.scope.start", R"({"revision":-3})", false},
    };
    for (const auto& c : cases) {
        const auto* m = find_client_method(c.method);
        ASSERT_NE(m, nullptr) << c.method;
        // The checker is a pointer that is null for some methods, so it has to be tested before
        // the call.
        ASSERT_NE(m->params_fit, nullptr) << c.method;
        EXPECT_EQ(m->params_fit(parsed(c.params)), c.fit) << c.method << " " << c.params;
    }
    // Members read as text take any params.
    EXPECT_EQ(find_client_method("read.issues")->params_fit, nullptr);
    EXPECT_EQ(find_client_method("hello")->params_fit, nullptr);
}

} // namespace
} // namespace tavix::studio::loops_wire
