#pragma once
// The script language of the fake model server: one JSON object per line, so tests read as
// tables of cases. Blank lines and lines starting with "#" or "//" are ignored.
//
// Steps run in order, once for each connection the server accepts:
//   {"expect": "run", "params": {"name": "scan"}, "as": "r1", "within": 5000}
//       wait for the client's first request (or notification) of that method whose params
//       contain "params" (objects member by member, other values equal); others stay queued.
//       It becomes the current request, also known by "as".
//   {"reply": RESULT, "to": "r1", "chunks": 64}
//       answer the current request (or the one named by "to") with RESULT; "chunks" sends
//       the answer as "$/chunk" pieces of at most that many bytes of text.
//   {"error": {"code": -32000, "message": "text", "data": {...}}, "to": "r1"}
//   {"notify": "run.step", "params": {...}, "chunks": 64}
//   {"request": "run.permission", "params": {...}, "as": "q1", "id": "loops:1"}
//       send a request to the client (the id defaults to "loops:N").
//   {"await-answer": "q1", "result": "once", "within": 5000}
//       wait for the client's answer to the request named "q1"; "result", when given, must
//       equal the answer's result; {"error": true} instead expects an error answer.
//   {"await-close": true, "within": 5000}   wait until the client closes the connection
//   {"sleep": 50}                             pause, in milliseconds
//   {"raw": "{\"jsonrpc\"", "newline": false} write text as it is
//   {"cut": true}                             close the connection
//   {"exit": 3}                               the server ends with that code
//   {"kill": true}                            the server ends as if killed (SIGKILL)
//   {"unpublish": true}                       remove the descriptors and the socket file, as a
//       server that is going away does (the connections stay)
//   {"fatal": "text"}                         write text to $TAVIX_LOOPS_FATAL_FILE, as a dying
//       server leaves its last error
//   {"cancellation": "answer"}                how "$/cancelRequest" is met from here on:
//       "answer" ends the request at once with -32800, "defer" ends it with -32800 at its next
//       scripted answer, "ignore" leaves it open.
// Rules answer every request of a method on arrival, unless an "expect" waits for it:
//   {"on": "read.issues", "reply": []}      {"on": "auth.login", "error": {...}}
//   {"on": "read.cards", "reply": [...], "chunks": 393216}   (answered in pieces)
// In every value sent, a string that is exactly "$id" (the current request's id),
// "$id:NAME", "$projectId", "$instanceId" or "$pid" (a number) is replaced by its value.
//
// The protocol's own answers need no script: "hello" and "project.open" are answered from
// the descriptor unless the script names them; requests out of order get -32600, unknown
// methods -32601, params that do not form the method's record -32602, and a known method the
// script does not name -32000. A server of protocol 5 or below (the older protocol) answers
// every request without an open project.
#include "common/expected.hpp"
#include "common/json/json.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::testing::loops {

using json::Json;

struct Step {
    enum class Kind {
        Expect,
        Reply,
        Error,
        Notify,
        Request,
        AwaitAnswer,
        AwaitClose,
        Sleep,
        Raw,
        Cut,
        Exit,
        Kill,
        Cancellation,
        Unpublish,
        Fatal
    };
    Kind kind = Kind::Sleep;
    std::size_t line = 0;       // in the script text, from 1
    std::string method;         // expect, notify, request
    std::optional<Json> params; // expect: the expected part; notify, request: what is sent
    std::string name;           // expect/request "as"; reply/error "to"; await-answer's request
    std::optional<Json> value;  // reply: the result; error: the error object; await-answer: the result
    bool expect_error = false;  // await-answer
    std::optional<std::size_t> chunks;
    std::optional<std::string> id; // request
    std::optional<std::chrono::milliseconds> within;
    std::chrono::milliseconds duration{0}; // sleep
    std::string text;                      // raw; cancellation mode; fatal
    bool newline = true;                   // raw
    int code = 0;                          // exit
};

struct Rule {
    std::string method;
    bool error = false;
    Json value; // the result, or the error object
    std::optional<std::size_t> chunks;
};

struct Script {
    std::vector<Step> steps;
    std::vector<Rule> rules;
    std::set<std::string, std::less<>> expected_methods; // named by an "expect" step

    const Rule* rule_for(std::string_view method) const;
    bool names(std::string_view method) const { return expected_methods.count(method) || rule_for(method); }
};

// Errors name the line: "script line 3: ...".
[[nodiscard]] Result<Script> parse_script(std::string_view text);
[[nodiscard]] Result<Script> load_script(const std::filesystem::path& path);

} // namespace tavix::testing::loops
