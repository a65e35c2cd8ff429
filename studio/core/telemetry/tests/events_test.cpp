// The identifiers events carry, who sends them, the product's own events, the page's analytics
// configuration and the feedback envelope.
#include "common/crypto/crypto.hpp"
#include "studio/core/telemetry/envelope.hpp"
#include "studio/core/telemetry/identity.hpp"
#include "studio/core/telemetry/ids.hpp"
#include "studio/core/telemetry/product.hpp"
#include "studio/core/telemetry/tests/telemetry_world.hpp"
#include "studio/core/telemetry/usage.hpp"
#include "studio/core/telemetry/webview.hpp"
#include "testing/pattern.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

namespace tavix::studio::telemetry::events_test {
namespace {

using json::Json;
using testing::World;

// Returns only the properties, in the order the events were queued. Reading does not empty the
// queue, so a test can call this for several names in turn.
std::vector<Json> events_named(const World& world, std::string_view name) {
    std::vector<Json> out;
    for (auto& event : world.queued())
        if (event["event"] == name) out.push_back(event["properties"]);
    return out;
}

// Ids this process has not held yet: the held user id outlives a test.
std::string fresh_uid() {
    // The result is "u-" and eight hex digits, ten characters in all, which fits the rule for user
    // ids. A fixed id could already be held from an earlier test, and identify would then return
    // false.
    std::string id = random_uuid();
    return "u-" + id.substr(0, 8);
}

// Draws many ids because a wrong version or variant digit could fit by chance: the third group has
// to start with 4 and the fourth with 8, 9, a or b.
TEST(Ids, UuidsAreVersionFourInLowercaseHex) {
    const ::tavix::testing::Pattern form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    for (int i = 0; i < 200; ++i) {
        const std::string id = random_uuid();
        EXPECT_TRUE(form.matches(id)) << id;
    }
    EXPECT_NE(random_uuid(), random_uuid());
}

// The pair is made on first use and then stays the same, so events sent before init_ids still
// share one identity. init_ids replaces both ids, not just the session.
TEST(Ids, FirstUseMakesThePairThatInitReplaces) {
    const Ids first = ids();
    EXPECT_EQ(ids().distinct_id, first.distinct_id);
    EXPECT_EQ(ids().session_id, first.session_id);
    EXPECT_NE(first.distinct_id, first.session_id);
    init_ids();
    const Ids next = ids();
    EXPECT_NE(next.distinct_id, first.distinct_id);
    EXPECT_NE(next.session_id, first.session_id);
}

// Goes through a usable salt, a blank one and a missing file. In the last two a new salt of 32
// characters is made and written back, because hashes would otherwise change at the next start.
TEST(Ids, TheSaltFileIsTrimmedOrReplacedWhenItHoldsNothing) {
    tavix::testing::TempDir dir;
    tavix::testing::write_text(dir / "salt", " abc \n");
    load_salt(dir.path());
    EXPECT_EQ(salt(), "abc");
    for (std::string_view held : {"", "  \n\t"}) {
        tavix::testing::write_text(dir / "salt", std::string(held));
        load_salt(dir.path());
        EXPECT_TRUE(::tavix::testing::Pattern("[0-9a-f]{32}").matches(salt())) << salt();
        EXPECT_EQ(tavix::testing::read_text(dir / "salt"), salt()) << "the new salt is kept for the next start";
    }
    std::filesystem::remove(dir / "salt");
    load_salt(dir.path());
    EXPECT_EQ(salt().size(), 32u);
    EXPECT_EQ(tavix::testing::read_text(dir / "salt"), salt());
}

TEST(Ids, EveryPieceOfAShortHashEndsWithAZeroByte) {
    using namespace std::string_literals;
    // The s suffix is needed: a plain C string would end at the first zero byte. The input is the
    // four bytes a, 0, b, 0, and the hash keeps the first 12 hex digits.
    EXPECT_EQ(short_hash({"a", "b"}), crypto::sha256_hex("a\0b\0"s).substr(0, 12));
    // The closing zero byte keeps the pieces apart. Simply joined, both calls would hash the same
    // "ab".
    EXPECT_NE(short_hash({"a", "b"}), short_hash({"ab"}));
    // An empty piece still adds its zero byte, so leaving a piece out and passing an empty one
    // give different hashes.
    EXPECT_EQ(short_hash({"", "k"}), crypto::sha256_hex("\0k\0"s).substr(0, 12));
}

TEST(Ids, TimeStampsAreUtcToTheMillisecond) {
    const std::string stamp = iso_timestamp();
    EXPECT_TRUE(::tavix::testing::Pattern(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)").matches(stamp)) << stamp;
}

TEST(AnalyticsIdentity, UserIdsAreOneToSixtyFourLettersDigitsOrDashes) {
    // The limits are tried on both sides, 64 characters and 65. The two-byte entry is an accented
    // letter, which shows that only ASCII letters count.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", false},    {std::string(64, 'a'), true}, {std::string(65, 'a'), false}, {"Ab-09", true}, {"a_b", false},
        {"a b", false}, {"\xc3\xa9", false},
    };
    for (const auto& [uid, valid] : cases) {
        EXPECT_EQ(identity::valid_user_id(uid), valid) << uid;
        if (!valid) {
            // identify applies the same rule itself, so a caller that skips valid_user_id still
            // cannot set a malformed id.
            EXPECT_FALSE(identity::identify(uid)) << uid;
        }
    }
}

TEST(AnalyticsIdentity, EachNewIdIsIdentifiedOnceAndLaterEventsCarryIt) {
    World world(true);
    const std::string first = fresh_uid();
    const std::string second = fresh_uid();
    EXPECT_TRUE(identity::identify(first));
    EXPECT_FALSE(identity::identify(first)) << "already held";
    EXPECT_TRUE(identity::identify(second));
    capture("after", Json::object());
    const auto identified = events_named(world, "$identify");
    ASSERT_EQ(identified.size(), 2u);
    // Both events point back to this process's anonymous id. The second one does not name the
    // first user, so the two users are not linked to each other.
    for (const auto& props : identified) EXPECT_EQ(props["$anon_distinct_id"], ids().distinct_id);
    EXPECT_EQ(identified[0]["distinct_id"], first);
    EXPECT_EQ(identified[1]["distinct_id"], second);
    const auto after = events_named(world, "after");
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0]["distinct_id"], second);
    EXPECT_EQ(after[0]["$process_person_profile"], true);

    const std::string quiet = fresh_uid();
    // Changes the id that later events carry, as identify does, but queues no event of its own.
    identity::send_as(quiet);
    capture("as", Json::object());
    EXPECT_EQ(events_named(world, "as").at(0)["distinct_id"], quiet);
    EXPECT_EQ(events_named(world, "$identify").size(), 2u) << "send_as sends no $identify";
}

// The component hash depends on the folder as well as the key, so "cart" in two projects gives two
// ids. Equal input gives equal ids as long as the salt stays the same.
TEST(ScopeIds, ProjectAndComponentHashesFollowTheSaltFolderAndKey) {
    tavix::testing::TempDir one, two;
    const Json a = scope_ids(one.path(), std::string("cart"));
    EXPECT_EQ(a, scope_ids(one.path(), std::string("cart")));
    EXPECT_EQ(a["project_id"].get<std::string>().size(), 12u);
    EXPECT_EQ(a["component_id"].get<std::string>().size(), 12u);
    const Json b = scope_ids(two.path(), std::string("cart"));
    EXPECT_NE(a["component_id"], b["component_id"]) << "the same key in another project";
    EXPECT_NE(a["project_id"], b["project_id"]);
    // An empty key is treated like no key at all: the member is left out and not filled with the
    // hash of an empty text.
    EXPECT_EQ(scope_ids(one.path(), std::string()), (Json{{"project_id", a["project_id"]}}));
    EXPECT_EQ(scope_ids(one.path(), std::nullopt), (Json{{"project_id", a["project_id"]}}));
}

TEST(ProductEvents, FindingsShownToAnAgentAreReportedWhenTheirCountChanges) {
    World world(true);
    tavix::testing::TempDir project;
    const McpCaller caller{std::string("claude-code"), std::string("2.0"), std::string("m")};
    // Five reads give three events. The first 4 is sent, the second is a repeat, 5 is a change, 0
    // sends nothing but clears the memory, and so the last 4 is sent again.
    for (std::uint64_t count : {4, 4, 5, 0, 4}) findings_shown_to_agent(project.path(), "cart", count, caller);
    const auto shown = events_named(world, "findings_shown");
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0]["count"], 4);
    EXPECT_EQ(shown[1]["count"], 5);
    EXPECT_EQ(shown[2]["count"], 4) << "after a read of none the same count is news again";
    EXPECT_EQ(shown[0]["via"], "mcp");
    EXPECT_EQ(shown[0]["mcp_client"], "claude-code");
    EXPECT_EQ(shown[0]["mcp_client_version"], "2.0");
    EXPECT_EQ(shown[0]["model"], "m");
    EXPECT_FALSE(shown[0].contains("project_id")) << "findings shown name no project";
}

// If the read made without consent were remembered, the same count would look like a repeat
// afterwards and the first allowed event would be lost.
TEST(ProductEvents, WithoutConsentNothingIsSentOrRemembered) {
    World world(true);
    tavix::testing::TempDir project;
    consent::learn_default(false);
    findings_shown_to_agent(project.path(), "cart", 4, McpCaller{});
    finding_marked(project.path(), "cart", "finding", "accepted");
    consent::learn_default(true);
    EXPECT_TRUE(world.queued().empty());
    findings_shown_to_agent(project.path(), "cart", 4, McpCaller{});
    EXPECT_EQ(events_named(world, "findings_shown").size(), 1u) << "the read without consent was not remembered";
}

TEST(ProductEvents, MembersOfTheDecisionAndDiscoveryEvents) {
    World world(true);
    tavix::testing::TempDir project;
    // Computed up front with the same folder and key as the calls below, so the expected events
    // can start from it and add only their own members.
    const Json scope = scope_ids(project.path(), std::string("cart"));
    finding_marked(project.path(), "cart", "reproduction", "rejected");
    custom_component_started(project.path(), "cart", "  abc \n", std::nullopt);
    custom_component_started(project.path(), "cart", "\xc3\xa9\xc3\xa9", std::string("mcp"));
    custom_component_ended(project.path(), "cart", "found", 42, std::nullopt);
    Json marked = scope;
    marked["kind"] = "reproduction";
    marked["disposition"] = "rejected";
    // Takes out the members that each event gets in common, so that the rest can be compared
    // exactly. An unexpected extra member then fails the test.
    auto strip = [](Json props) {
        for (const char* added : {"$geoip_disable", "$process_person_profile", "$session_id", "app_version",
                                  "distinct_id", "os", "surface"})
            props.erase(added);
        return props;
    };
    EXPECT_EQ(strip(events_named(world, "finding_marked").at(0)), marked);
    const auto started = events_named(world, "custom_component_started");
    ASSERT_EQ(started.size(), 2u);
    // The spaces and the newline around "abc" are not counted.
    EXPECT_EQ(started[0]["description_chars"], 3);
    EXPECT_FALSE(started[0].contains("via"));
    // The text is two accented letters in four bytes, so a count of bytes would give 4.
    EXPECT_EQ(started[1]["description_chars"], 2) << "characters, not bytes";
    EXPECT_EQ(started[1]["via"], "mcp");
    Json ended = scope;
    ended["outcome"] = "found";
    ended["seconds"] = 42;
    EXPECT_EQ(strip(events_named(world, "custom_component_ended").at(0)), ended);
}

TEST(UsageLimitReached, ModelsAreNamedByProviderOnlyWhenCatalogued) {
    World world(true);
    struct Case {
        usage::ModelRef model;
        std::string provider;
        std::string name;
    };
    // The id is split at its first slash, so "anthropic/claude/x" gives "anthropic" and
    // "claude/x". Without a slash, or with the flag off, both members say "custom" and the id
    // itself is not sent.
    const std::vector<Case> cases = {
        {{"anthropic/claude/x", true}, "anthropic", "claude/x"},
        {{"plain", true}, "custom", "custom"},
        {{"openai/gpt", false}, "custom", "custom"},
    };
    // A folder for each case keeps the projects apart, so one report cannot affect the next.
    std::vector<tavix::testing::TempDir> projects(cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        usage::usage_limit_reached(projects[i].path(), false,
                                   loops_wire::UsageStanding{19, 20, loops_wire::UsagePeriod::Day}, std::nullopt, "fix",
                                   std::nullopt, cases[i].model);
    const auto reached = events_named(world, "usage_limit_reached");
    ASSERT_EQ(reached.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(reached[i]["provider"], cases[i].provider) << cases[i].model.id;
        EXPECT_EQ(reached[i]["model"], cases[i].name) << cases[i].model.id;
        EXPECT_FALSE(reached[i].contains("component_id"));
    }
}

// The page gets its whole configuration even when analytics is off. The enabled flag and the
// opt-out are separate members: the first follows the argument, the second follows consent.
TEST(WebviewConfig, CarriesTheKeyHostAndIdsAlsoWhenDisabled) {
    tavix::testing::ScopedEnv key("TAVIX_STUDIO_ANALYTICS_KEY", testing::kTestKey);
    tavix::testing::ScopedEnv host("TAVIX_STUDIO_ANALYTICS_HOST", "https://analytics.example.test");
    consent::learn_default(true);
    // As the page receives it.
    const Json config = json::to_json(webview_config(false)).value();
    EXPECT_EQ(config["enabled"], false);
    EXPECT_EQ(config["key"], testing::kTestKey);
    EXPECT_EQ(config["host"], "https://analytics.example.test");
    EXPECT_EQ(config["distinctId"], ids().distinct_id);
    EXPECT_EQ(config["sessionId"], ids().session_id);
    EXPECT_EQ(config["optOut"], false);
    EXPECT_EQ(config["tags"], envelope::launch_envelope());
    consent::learn_default(false);
    EXPECT_EQ(webview_config(true).opt_out, true);
    consent::learn_default(true);
    const std::string script = webview_config_script(true);
    // The script is one assignment to a window property. The checks at both ends make sure that
    // the object is closed and the statement ended.
    EXPECT_TRUE(script.starts_with("window.__TAVIX_TELEMETRY__={")) << script;
    EXPECT_TRUE(script.ends_with("};")) << script;
}

TEST(FeedbackEnvelope, ItemLengthCountsBytesAndThePayloadEndsIt) {
    // The payload is "a" and a two-byte letter, so the length is 3. No newline follows it.
    const std::string envelope = feedback_envelope("e1", "2026-01-01T00:00:00.000Z", "a\xc3\xa9");
    EXPECT_EQ(envelope, "{\"event_id\":\"e1\",\"sent_at\":\"2026-01-01T00:00:00.000Z\"}\n"
                        "{\"content_type\":\"application/json\",\"length\":3,\"type\":\"feedback\"}\n"
                        "a\xc3\xa9");
    // A newline that belongs to the payload is counted and kept: "x\n" has length 2.
    EXPECT_TRUE(feedback_envelope("e", "t", "x\n").ends_with("\"length\":2,\"type\":\"feedback\"}\nx\n"));
}

} // namespace
} // namespace tavix::studio::telemetry::events_test
