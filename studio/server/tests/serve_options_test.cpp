/*
 * Pins down the command line of the serve command and the limits its HTTP server starts with.
 * `parse_args` gives either the options or one sentence naming the first thing wrong, and the
 * tests compare that sentence word for word. The rest covers the help text, the question whether a
 * bind address is reachable from other machines, and the relations that must hold between the
 * server's limits.
 */
#include "studio/server/serve.hpp"

#include <gtest/gtest.h>

namespace tavix::studio::server {
namespace {

TEST(ServeOptions, ReadsTheOptionsAndNamesEachError) {
    struct Case {
        std::vector<std::string> args;
        std::string error; // "" for success
    };
    // A value may follow its option or be joined with "=", and a switch refuses one. 70000 is a
    // number but lies above 65535, the highest port, and gets the same words as 'x'.
    const std::vector<Case> cases = {
        {{"--port", "0"}, ""},
        {{"--port=7001", "--bind", "::1", "--no-auth", "--trust-folder", "ws"}, ""},
        {{"--port", "+80"}, ""},
        {{"--port", "x"}, "--port must be a number (got 'x')"},
        {{"--port", "70000"}, "--port must be a number (got '70000')"},
        {{"--port"}, "--port needs a value"},
        {{"--no-auth=yes"}, "--no-auth takes no value"},
        {{"--verbose"}, "unknown option '--verbose' (see --help)"},
        {{"a", "b"}, "one workspace at most (got 'a' and 'b')"},
    };
    for (const auto& c : cases) {
        auto got = parse_args(c.args);
        if (c.error.empty()) {
            // The text after `<<` is evaluated only on failure, so `error()` is not called on a
            // result that holds options. Each row needs at least one argument because of
            // `front()`.
            EXPECT_TRUE(got) << c.args.front() << ": " << got.error();
        } else {
            ASSERT_FALSE(got) << c.args.front();
            EXPECT_EQ(got.error(), c.error);
        }
    }
    auto full = parse_args({"--port=7001", "--bind", "::1", "--no-auth", "--trust-folder", "ws"}).value();
    EXPECT_EQ(full.port, 7001);
    EXPECT_EQ(full.bind, "::1");
    EXPECT_TRUE(full.no_auth && full.trust_preset);
    EXPECT_EQ(full.workspace, "ws");
    // Help is found even though "--port x" would not parse, so it can be asked about before
    // parsing.
    EXPECT_TRUE(asks_for_help({"--port", "x", "-h"}));
}

// The second line is indented by 19 characters, the length of "tavix-studio serve " with its
// space, so the indent has to follow the command given.
TEST(ServeOptions, UsageLinesUpUnderTheCommand) {
    const auto text = usage("tavix-studio serve");
    EXPECT_TRUE(text.starts_with("tavix-studio serve [--port N] [--bind ADDR] [--no-auth] [--trust-folder]\n"
                                 "                   [WORKSPACE]\n\n"));
    EXPECT_TRUE(text.ends_with("shows up on the Chromebook.\n"));
}

TEST(ServeOptions, OnlyLoopbackBindsStayOnThisMachine) {
    for (const char* local : {"127.0.0.1", "127.1.2.3", "::1", "[::1]", "localhost"})
        EXPECT_FALSE(reaches_network(local)) << local;
    for (const char* open : {"0.0.0.0", "::", "192.168.1.5", "myhost.example"})
        EXPECT_TRUE(reaches_network(open)) << open;
    EXPECT_TRUE(every_interface("0.0.0.0"));
    EXPECT_TRUE(every_interface("::"));
    EXPECT_FALSE(every_interface("0.0.0.00"));
}

TEST(ServeOptions, RequestsAreHeldToCaps) {
    const auto o = server_options();
    EXPECT_LE(o.max_body_bytes, std::size_t{16} << 20);
    EXPECT_LE(o.max_header_bytes, std::size_t{64} << 10);
    EXPECT_GT(o.read_deadline.count(), 0);
    // A head comes at once or holds a slot for nothing; bodies in progress share a budget.
    ASSERT_TRUE(o.head_deadline);
    EXPECT_LT(*o.head_deadline, o.read_deadline);
    // A shared budget smaller than one full-sized body would leave no room for a request that the
    // body limit allows.
    EXPECT_GE(o.body_budget_bytes, o.max_body_bytes);
    EXPECT_LE(o.body_budget_bytes, std::size_t{64} << 20);
    // Sized from the open-file limit, never below a few.
    EXPECT_GE(o.max_waiting_connections, 16u);
}

} // namespace
} // namespace tavix::studio::server
