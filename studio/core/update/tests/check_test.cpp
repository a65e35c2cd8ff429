/*
 * Exercises the update check against a fake HTTP server and temporary data folders, from the
 * request address to the notice text. The fixture points TAVIX_STUDIO_UPDATE_ENDPOINT at its own
 * server before each test, and check_now then asks that server. The variable belongs to the whole
 * process and stays set afterwards, so a test that needs a certain address sets it itself. Most
 * checks go through the record file: one call writes it and the next reads it back.
 */
#include "studio/core/rt/rt.hpp"
#include "studio/core/update/check.hpp"

#include "common/time.hpp"
#include "studio/core/build_info/build_info.hpp"
#include "testing/fake_http.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

namespace tavix::studio::update {
namespace {
namespace fs = std::filesystem;
using tavix::testing::FakeHttpServer;
using tavix::testing::HttpReply;
using tavix::testing::HttpRequest;
using tavix::testing::read_text;
using tavix::testing::TempDir;
using tavix::testing::write_text;

// Only the path; the server's base address goes in front. The piece after "/update/" makes the
// record's file name end in "stable".
constexpr const char* kTemplate = "/update/stable/{{target}}-{{arch}}-{{bundle_type}}/{{current_version}}";

std::uint64_t now() {
    return tavix::now_ms() / 1000;
}

struct UpdateCheck : ::testing::Test {
    TempDir data;
    // Declared before the server, whose handler uses it: members are built in this order and
    // destroyed in reverse, so the reply outlives the server.
    HttpReply reply{200, "OK", {{"Content-Type", "application/json"}}, R"({"version": "99.0.0", "notes": "x"})"};
    // The handler reads `reply` at each request, so a test changes the next answer by assigning to
    // the member.
    FakeHttpServer server{[this](const HttpRequest&) { return reply; }};

    // The final 1 makes setenv overwrite the value that an earlier test left.
    void SetUp() override { ::setenv("TAVIX_STUDIO_UPDATE_ENDPOINT", (server.base_url() + kTemplate).c_str(), 1); }
    Result<std::optional<std::string>> check() { return rt::block_on(check_now(data.path())); }
};

TEST(UpdateCheckBasics, EndpointAndRecordPath) {
    ::setenv("TAVIX_STUDIO_UPDATE_ENDPOINT",
             "https://u.example/update/beta/{{target}}-{{arch}}-{{bundle_type}}/"
             "{{current_version}}?again={{arch}}",
             1);
    // The template holds the arch placeholder twice, which shows that every occurrence is filled
    // in, not just the first.
    EXPECT_EQ(endpoint_url(), "https://u.example/update/beta/linux-x86_64-appimage/" +
                                  std::string(build_info::product_version()) + "?again=x86_64");
    EXPECT_EQ(record_path("/d"), fs::path("/d/update-check-beta.json"));
    ::setenv("TAVIX_STUDIO_UPDATE_ENDPOINT", "https://u.example/releases/latest", 1);
    // An address without "/update/" names no channel, so the record falls back to "stable".
    EXPECT_EQ(record_path("/d"), fs::path("/d/update-check-stable.json"));
}

TEST(UpdateCheckBasics, IsNewerFollowsSemanticVersionPrecedence) {
    struct Case {
        const char* a;
        const char* b;
        bool newer;
    };
    // "rc.10" against "rc.9" needs a numeric comparison, as text order would put "10" first. "1"
    // against "alpha" shows that numeric identifiers rank lower. The rows from "v0.4.0" on hold a
    // text that does not parse, on one side or the other, and expect false.
    const Case cases[] = {
        {"0.4.0", "0.3.0", true},
        {"0.3.0", "0.3.0", false},
        {"0.2.9", "0.3.0", false},
        {"0.3.10", "0.3.9", true},
        {"1.0.0", "0.99.99", true},
        {"0.3.0", "0.3.0-rc.1", true},
        {"0.3.0-rc.1", "0.3.0", false},
        {"0.3.0-rc.2", "0.3.0-rc.1", true},
        {"0.3.0-rc.10", "0.3.0-rc.9", true},
        {"0.3.0-beta", "0.3.0-alpha", true},
        {"0.3.0-alpha.1", "0.3.0-alpha", true},
        {"0.3.0-1", "0.3.0-alpha", false},
        {"0.3.0+2", "0.3.0+1", true},
        {"0.3.0+1", "0.3.0", true},
        {"v0.4.0", "0.3.0", false},
        {"0.4", "0.3.0", false},
        {"not-a-version", "0.3.0", false},
        {"0.4.0", "garbage", false},
        {"01.4.0", "0.3.0", false},
        {"0.4.0-01", "0.3.0", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(UpdateCheckBasics, RecordReadingAndWriting) {
    TempDir data;
    EXPECT_EQ(read(data.path()), Record{});
    // The two times differ, and so do the two flags, so that a mix-up between members would show
    // in the text and in the record read back.
    ASSERT_TRUE(write(data.path(), Record{10, 20, "1.2.3", true, false}));
    EXPECT_EQ(read_text(record_path(data.path())),
              "{\n  \"checkedAt\": 10,\n  \"attemptedAt\": 20,\n  \"latest\": \"1.2.3\",\n  \"shownCli\": true,\n"
              "  \"shownMcp\": false\n}");
    EXPECT_EQ(read(data.path()), (Record{10, 20, "1.2.3", true, false}));

    struct Case {
        const char* text;
        Record record;
    };
    // A bad record is dropped whole: in the first row the valid 5 and true do not survive the
    // missing `shownMcp`. The row with "extra" is accepted, since unknown members are ignored and
    // the absent `attemptedAt` and `latest` keep their defaults.
    const Case cases[] = {
        {R"({"checkedAt": 5, "shownCli": true})", Record{}},
        {R"({"shownCli": true, "shownMcp": true})", Record{}},
        {R"({"checkedAt": 5, "shownCli": true, "shownMcp": true, "extra": 1})", Record{5, 0, std::nullopt, true, true}},
        {R"({"checkedAt": -5, "shownCli": true, "shownMcp": true})", Record{}},
        {R"({"checkedAt": 5, "shownCli": true, "shownMcp": true} x)", Record{}},
        {"[]", Record{}},
    };
    for (const auto& c : cases) {
        write_text(record_path(data.path()), c.text);
        EXPECT_EQ(read(data.path()), c.record) << c.text;
    }
}

TEST_F(UpdateCheck, ANewerReleaseIsAnsweredAndRecorded) {
    auto got = check();
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, std::optional<std::string>("99.0.0"));
    auto record = read(data.path());
    EXPECT_EQ(record.latest, "99.0.0");
    EXPECT_EQ(record.attempted_at, 0u);
    // Five seconds of slack cover the time between the check and this line.
    EXPECT_NEAR(static_cast<double>(record.checked_at), static_cast<double>(now()), 5.0);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target,
              "/update/stable/linux-x86_64-appimage/" + std::string(build_info::product_version()));
}

TEST_F(UpdateCheck, TheOwnOrAnUnreadableVersionIsStoredButNotNewer) {
    // An equal, a lower and an unreadable version: each is stored as the latest, yet neither the
    // check nor the notice offers it.
    for (const std::string& version :
         {std::string(build_info::product_version()), std::string("0.0.1"), std::string("nightly")}) {
        reply.body = R"({"version": ")" + version + R"("})";
        EXPECT_EQ(check().value(), std::nullopt);
        EXPECT_EQ(read(data.path()).latest, version);
        EXPECT_EQ(take_notice(data.path(), Audience::Cli), std::nullopt);
    }
}

TEST_F(UpdateCheck, FailuresOfTheService) {
    reply = HttpReply{404, "Gone Fishing", {}, "nothing"};
    // The message carries the standard text for status 404, not the reason phrase that the server
    // sent.
    EXPECT_EQ(check().error(), "the update service answered 404 Not Found");
    reply = HttpReply{200, "OK", {}, "{not json"};
    EXPECT_TRUE(check().error().starts_with("the update service's answer does not parse: ")) << check().error();
    reply = HttpReply{200, "OK", {}, R"({"notes": "no version"})"};
    EXPECT_TRUE(check().error().starts_with("the update service's answer does not parse: "));
    // None of the failed checks above wrote a record, so reading still gives the default.
    EXPECT_EQ(read(data.path()), Record{});
}

TEST_F(UpdateCheck, RefreshOnlyWhenStaleAndNoRecentAttempt) {
    struct Case {
        const char* what;
        std::optional<Record> record;
        bool asks;
    };
    // Taken once for all rows; they lie at least half an hour from the limits, so the seconds that
    // the test itself takes do not matter.
    const std::uint64_t t = now();
    // The last row stands for a clock that was set back: the distance to a stamp an hour ahead is
    // 3,600 s, less than a day, so the record counts as fresh.
    const Case cases[] = {
        {"no record", std::nullopt, true},
        {"checked 23 hours ago", Record{t - 23 * 3600, 0, "1.0.0", false, false}, false},
        {"checked 25 hours ago, attempt 30 minutes ago", Record{t - 25 * 3600, t - 1800, "1.0.0", false, false}, false},
        {"checked 25 hours ago, attempt 2 hours ago", Record{t - 25 * 3600, t - 7200, "1.0.0", false, false}, true},
        {"checked in the future by an hour", Record{t + 3600, 0, "1.0.0", false, false}, false},
    };
    for (const auto& c : cases) {
        // Each row gets its own folder, or the attempt stamped by one row would hold off the next.
        TempDir dir;
        if (c.record) {
            ASSERT_TRUE(write(dir.path(), *c.record));
        }
        // The server is shared by the rows, so only the growth of its request count is compared.
        const auto before = server.requests().size();
        rt::block_on(refresh_if_stale(dir.path()));
        EXPECT_EQ(server.requests().size() - before, c.asks ? 1u : 0u) << c.what;
    }
}

TEST_F(UpdateCheck, AFailedRefreshKeepsCheckedAtAndRecordsTheAttempt) {
    reply = HttpReply{404, "Not Found", {}, ""};
    // Thirty hours is past the one-day limit, and no attempt is recorded, so the first refresh
    // does ask.
    const std::uint64_t old = now() - 30 * 3600;
    ASSERT_TRUE(write(data.path(), Record{old, 0, "1.0.0", true, true}));
    rt::block_on(refresh_if_stale(data.path()));
    auto record = read(data.path());
    EXPECT_EQ(record.checked_at, old);
    EXPECT_NEAR(static_cast<double>(record.attempted_at), static_cast<double>(now()), 5.0);
    EXPECT_EQ(record.latest, "1.0.0");
    // The next attempt waits an hour.
    rt::block_on(refresh_if_stale(data.path()));
    // Still one request: the second refresh found an attempt only moments old and returned before
    // asking.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(UpdateCheck, EachAudienceIsToldOncePerSuccessfulCheck) {
    // With no record there is no known release, so there is nothing to tell.
    EXPECT_EQ(take_notice(data.path(), Audience::Cli), std::nullopt);
    ASSERT_TRUE(check());
    const std::string notice = "Tavix Studio 99.0.0 is available (you have " +
                               std::string(build_info::product_version()) + "): run tavix-studio upgrade";
    EXPECT_EQ(take_notice(data.path(), Audience::Cli), notice);
    EXPECT_EQ(take_notice(data.path(), Audience::Cli), std::nullopt);
    // The command line's flag does not silence the other audience; each has its own.
    EXPECT_EQ(take_notice(data.path(), Audience::Mcp), notice);
    EXPECT_EQ(take_notice(data.path(), Audience::Mcp), std::nullopt);
    // The same version again, but a successful check clears both flags, so the notice returns.
    ASSERT_TRUE(check());
    EXPECT_EQ(take_notice(data.path(), Audience::Cli), notice);
}

TEST(UpdateCheckLimit, AServiceThatNeverAnswersIsGivenUpAfterTheRequestLimit) {
    TempDir data;
    FakeHttpServer silent([](const HttpRequest&) { return HttpReply{200, "OK", {}, "", true}; });
    ::setenv("TAVIX_STUDIO_UPDATE_ENDPOINT", (silent.base_url() + kTemplate).c_str(), 1);
    // Runs against the real limit of 15,000 ms, so this test takes about fifteen seconds.
    auto got = rt::block_on(check_now(data.path()));
    ASSERT_FALSE(got.has_value());
    // A timeout is not a failure of kind Client, so it gets the wording for an unreachable
    // service.
    EXPECT_TRUE(got.error().starts_with("could not reach the update service: ")) << got.error();
    EXPECT_NE(got.error().find("timed out after 15"), std::string::npos) << got.error();
}

} // namespace
} // namespace tavix::studio::update
