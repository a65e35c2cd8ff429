/*
 * Checks the protocol helpers by calling them directly, with no server running. Tables of headers
 * and request targets go through the version reader and the test-name decoder; the other tests
 * cover status bodies, ready-made responses, body reading and decimal writing. Expected texts are
 * written out literally, so a reworded message fails here.
 */
#include "engine/oracle/server/protocol.hpp"

#include <gtest/gtest.h>

namespace tavix::engine::oracle::server {
namespace {

TEST(OracleProtocol, ClientVersionTable) {
    struct Case {
        http::Headers headers;
        std::optional<std::uint32_t> version;
    };
    // The header name matches in any case, and outer spaces, a plus sign and leading zeros are
    // accepted. 4294967295 is the largest 32-bit value, so 4294967296 gives none instead of
    // wrapping to 0. When the header is repeated, the first value counts.
    const Case cases[] = {
        {{{"Tavix-Oracle-Protocol", "1"}}, 1},
        {{{"tavix-oracle-protocol", "1"}}, 1},
        {{{"Tavix-Oracle-Protocol", " +1 "}}, 1},
        {{{"Tavix-Oracle-Protocol", "01"}}, 1},
        {{{"Tavix-Oracle-Protocol", "1.0"}}, std::nullopt},
        {{{"Tavix-Oracle-Protocol", "-1"}}, std::nullopt},
        {{{"Tavix-Oracle-Protocol", "01x"}}, std::nullopt},
        {{{"Tavix-Oracle-Protocol", ""}}, std::nullopt},
        {{{"Tavix-Oracle-Protocol", "+"}}, std::nullopt},
        {{{"Tavix-Oracle-Protocol", "4294967295"}}, 4294967295u},
        {{{"Tavix-Oracle-Protocol", "4294967296"}}, std::nullopt},
        {{{"Tavix-Oracle-Protocol", "2"}, {"Tavix-Oracle-Protocol", "1"}}, 2},
        {{{"Other", "1"}}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(client_protocol_version(c.headers), c.version) << (c.headers.empty() ? "" : c.headers[0].value);
    EXPECT_EQ(protocol_mismatch_message(std::nullopt),
              "protocol version mismatch: daemon speaks 1, request sent none — stale oracle client or tavix CLI; "
              "re-vendorise the client / rebuild tavix-engine");
    // Stops after 53 characters, before the part that depends on the version sent.
    EXPECT_EQ(protocol_mismatch_message(2u).substr(0, 53), "protocol version mismatch: daemon speaks 1, request s");
}

TEST(OracleProtocol, TestNamesArePercentDecoded) {
    struct Case {
        const char* target;
        const char* name;
    };
    // A plus stays a plus, a broken escape such as %2 or %zz is kept as written, and a byte that
    // is not UTF-8 becomes U+FFFD.
    const Case cases[] = {
        {"/test/a%20b%2", "a b%2"},    {"/test/a+b", "a+b"},     {"/test/%C3%A9", "\xC3\xA9"},
        {"/test/%FF", "\xEF\xBF\xBD"}, {"/test/", ""},           {"/test//test/a", "a"},
        {"/test/a?x=%41", "a?x=A"},    {"/test/%zz%4", "%zz%4"},
    };
    for (const auto& c : cases) EXPECT_EQ(test_name_of(c.target), c.name) << c.target;
}

TEST(OracleProtocol, TestStatusWords) {
    EXPECT_EQ(read_test_status(R"({"status":"ok"})"), TestStatus::Ok);
    EXPECT_EQ(read_test_status(R"({"status":"ok","extra":1})"), TestStatus::Ok);
    EXPECT_EQ(read_test_status(R"({"status":"failed"})"), TestStatus::Failed);
    // A wrong case, a missing key, a non-text value and broken JSON all give none, which callers
    // can tell apart from Failed.
    for (const char* body : {R"({"status":"OK"})", R"({})", "not json", R"({"status":1})", ""})
        EXPECT_EQ(read_test_status(body), std::nullopt) << body;
}

TEST(OracleProtocol, AnswerForms) {
    auto json = error_response(400, "event body required");
    EXPECT_EQ(json.status, 400);
    EXPECT_EQ(json.headers, (http::Headers{{"Content-Type", "application/json"}}));
    EXPECT_EQ(json.body, R"({"error":"event body required"})");
    auto empty = empty_response(204);
    EXPECT_TRUE(empty.headers.empty());
    EXPECT_TRUE(empty.body.empty());
    http::Request request;
    // The byte 0xFF cannot occur in UTF-8, so this body gives none.
    request.body = "\xFF";
    EXPECT_EQ(read_body(request), std::nullopt);
    request.body = "{}";
    EXPECT_EQ(read_body(request), "{}");
    EXPECT_EQ(to_decimal(0), "0");
    // 2^64 is one more than 64 bits can hold, so a writer that narrowed its argument would print
    // 0.
    EXPECT_EQ(to_decimal(static_cast<unsigned __int128>(1) << 64), "18446744073709551616");
}

} // namespace
} // namespace tavix::engine::oracle::server
