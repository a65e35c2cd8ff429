// A new component by discovery, and a component's removal, discard and restore: the keys of
// described components, the wait for the new component, the wind-down of live runs before a
// deletion and the mark that keeps a second deletion out.
#include "common/crypto/crypto.hpp"
#include "studio/core/commands/discovery.hpp"
#include "studio/core/commands/tests/command_fixture.hpp"
#include "studio/core/store/project_keys.hpp"
#include "studio/core/store/setup_record.hpp"

#include <gmock/gmock.h>

#include <future>

namespace tavix::studio::testing {
namespace {

namespace discovery = commands::discovery;
using ::testing::MatchesRegex;

// Gives the suffix a key should end in: the first six hex digits of the SHA-256 of the text. Pass
// the description already trimmed, because outer white space would change the digest.
std::string digits(std::string_view trimmed) {
    return crypto::sha256_hex(trimmed).substr(0, 6);
}

TEST(LifecycleDiscoveryKeys, WordsOfTheDescriptionThenSixDigitsOfItsDigest) {
    // The article is dropped and the remaining words are put in lower case and joined with dashes.
    EXPECT_EQ(discovery::discovery_key("The payment retry queue"),
              "payment-retry-queue-" + digits("The payment retry queue"));
    // Three leading articles are skipped whatever their case, punctuation separates words, and
    // four words are kept, so "extra" is missing from the key. The digest still covers the full
    // text.
    EXPECT_EQ(discovery::discovery_key("an A the Ledger: API, v2 (old) extra"),
              "ledger-api-v2-old-" + digits("an A the Ledger: API, v2 (old) extra"));
    const std::string long_words = "abcdefghijklmnopqrstuvwxyz0123 abcdefghij klm";
    const std::string key = discovery::discovery_key(long_words);
    // The word part is cut at 40 characters: 30 for the first word, one dash, and 9 of the second
    // word's 10 letters. The digest and its dash come after that limit.
    EXPECT_EQ(key, "abcdefghijklmnopqrstuvwxyz0123-abcdefghi-" + digits(long_words));
    // Here the 40th character is the dash itself: 39 letters plus "-". It is dropped at the cut,
    // otherwise the key would hold two dashes in a row before the digest.
    const std::string cut_at_dash = std::string(39, 'x') + " yz";
    EXPECT_EQ(discovery::discovery_key(cut_at_dash), std::string(39, 'x') + "-" + digits(cut_at_dash))
        << "no '-' is left at the cut";
    // The bytes are two accented letters in UTF-8. They yield no usable word, so the key falls
    // back to "component"; the next case, made of articles alone, does the same.
    EXPECT_EQ(discovery::discovery_key("\xc3\xa9\xc3\xa9 !!"), "component-" + digits("\xc3\xa9\xc3\xa9 !!"));
    EXPECT_EQ(discovery::discovery_key("the a an"), "component-" + digits("the a an"));
    EXPECT_EQ(discovery::discovery_key("Same words"), discovery::discovery_key("Same words"));
    // Both texts give the words "same-words", so the digest is what keeps the two keys apart.
    EXPECT_NE(discovery::discovery_key("Same words"), discovery::discovery_key("same words"))
        << "the digest is of the description as written";
    auto blank = discovery::discovery_command(" \t\n");
    ASSERT_FALSE(blank);
    // The text starts with an ideographic space, which a trim limited to ASCII would leave in
    // place. Trimming comes before the key is made, so the scope equals that of the plain
    // description.
    auto described = discovery::discovery_command("\u3000 The payment retry queue \n");
    ASSERT_TRUE(described);
    EXPECT_EQ(described->definition, "The payment retry queue") << "Unicode white space is trimmed";
    EXPECT_EQ(described->scope, "payment-retry-queue-" + digits("The payment retry queue"));
}

TEST(LifecycleDiscoveryKeys, AChoosingRunTakesThePendingUserRowOrAFreshKey) {
    // Each of the first two rows misses one condition: "scanned" has no definition but was not
    // marked as the user's, and "described" is the user's but has text. The third meets both, as a
    // definition of blanks counts as empty.
    std::vector<records::ComponentRow> rows(3);
    rows[0].key = "scanned";
    rows[0].definition = "";
    rows[1].key = "described";
    rows[1].origin = records::ComponentOrigin::User;
    rows[1].definition = "the queue";
    rows[2].key = "pending";
    rows[2].origin = records::ComponentOrigin::User;
    rows[2].definition = "  ";
    EXPECT_EQ(discovery::choosing_key(rows), "pending");
    rows.pop_back();
    // With the pending row gone no row qualifies, so a new key with a fixed prefix and six hex
    // digits is made instead.
    auto fresh = discovery::choosing_key(rows);
    ASSERT_TRUE(fresh);
    EXPECT_THAT(*fresh, MatchesRegex("studio-pick-[0-9a-f]{6}"));
    EXPECT_EQ(discovery::choosing_command("pending").definition, "");
}

// Base for the component tests: the fake server lists one component, "alpha", and accepts
// deletion, discard and restore. A test replaces one of these answers when it needs a refusal or
// another list.
class Lifecycle : public CommandTest {
protected:
    void SetUp() override {
        CommandTest::SetUp();
        serve_reads();
        answer_view(Json::array({row("alpha")}), {"alpha"});
        answer("component.delete", Json(nullptr));
        answer("component.discard", Json(nullptr));
        // The content of this reply is arbitrary on purpose. The restore test expects the
        // component list as its answer, which shows that these fields are not passed on.
        answer("component.restore", Json{{"anything", true}});
    }
    // Returns the names of the captured telemetry events and drops their properties. It takes them
    // from the capture, so keep the result if several checks need the same events.
    std::vector<std::string> events() {
        std::vector<std::string> out;
        for (auto& [event, properties] : telemetry::testing::take_captured()) out.push_back(event);
        return out;
    }
};

TEST_F(Lifecycle, AChoosingRunTakesThePendingRowAndAnswersOnceItIsListed) {
    record_launches();
    Json pending = row("pending");
    pending["origin"] = "user";
    pending["definition"] = "";
    answer_view(Json::array({row("alpha"), pending}));
    // A description of nothing but white space asks for a choosing run. Its key is that of the
    // pending row, which the server lists already, so the call can return without another thread
    // changing the view.
    auto added = call("component_add", repo({{"description", " \n\t"}}));
    ASSERT_TRUE(added.ok) << added.value.dump();
    ASSERT_EQ(launched().size(), 1u);
    EXPECT_EQ(launched()[0].title, "Choose a component and find its files");
    EXPECT_EQ(launched()[0].commands[0].scope, "pending");
    EXPECT_EQ(launched()[0].commands[0].definition, "");
    // The command answers with the task id, which is used here to look up the page the task leads
    // back to.
    EXPECT_EQ(task(added.value.get<std::uint64_t>())["returnHash"], "#component/pending");
    auto recorded = events();
    EXPECT_THAT(recorded, ::testing::Contains("custom_component_started"));
    EXPECT_THAT(recorded, ::testing::Contains("user_action"));
}

TEST_F(Lifecycle, ADescribedComponentWaitsUntilTheServerListsIt) {
    record_launches();
    const std::string key = discovery::discovery_key("The payment retry queue");
    // The command blocks until the new component is listed, so it runs on another thread while
    // this one plays the server's part.
    auto pending = std::async(std::launch::async, [&] {
        return call("component_add", repo({{"description", "The payment retry queue"}}));
    });
    ASSERT_TRUE(eventually([&] { return !launched().empty(); }));
    const auto asked_before = asked("read.components").size();
    // Asking for at least two further reads rules out a single read that was already under way
    // when the count was taken.
    EXPECT_TRUE(eventually([&] { return asked("read.components").size() > asked_before + 1; }))
        << "the wait keeps reading the view";
    // A zero wait only polls the future: timeout here means that the command has not answered yet.
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
        << "the run is live and the component not listed";
    // From now on a read of the view contains the new key, which is what lets the waiting command
    // finish.
    answer_view(Json::array({row("alpha"), row(key)}));
    auto added = pending.get();
    ASSERT_TRUE(added.ok) << added.value.dump();
    EXPECT_EQ(added.value, launched()[0].task_id);
    // Every page names the run by what was asked from its first update, and reads the map once
    // the row is listed.
    ASSERT_FALSE(emitted("task-update").empty());
    // The first update is the one that counts: the description must be there from the start and
    // not arrive with a later update.
    EXPECT_EQ(emitted("task-update").front()["result"], (Json{{"definition", "The payment retry queue"}}));
    EXPECT_THAT(emitted("lock-changed"),
                ::testing::Contains(Json{{"repoDir", project()}, {"synced", Json::array({key})}}));

    // The same description while the run lives: the same task, and the event again.
    (void)events();
    // No second thread is needed this time, because the row is already listed. The launch count
    // stays at one since the live run is reused.
    auto again = call("component_add", repo({{"description", "The payment retry queue"}}));
    EXPECT_EQ(again.value, added.value);
    EXPECT_EQ(launched().size(), 1u);
    EXPECT_THAT(events(), ::testing::Contains("custom_component_started"));
}

TEST_F(Lifecycle, TheWaitEndsWithTheRun) {
    record_launches();
    auto pending = std::async(std::launch::async, [&] {
        return call("component_add", repo({{"description", "Never listed"}}));
    });
    ASSERT_TRUE(eventually([&] { return !launched().empty(); }));
    // The run fails without its component ever being listed. The wait must end all the same, and
    // the answer is still the task id and not an error.
    finish(launched()[0].task_id, 1);
    auto added = pending.get();
    ASSERT_TRUE(added.ok);
    EXPECT_TRUE(added.value.is_number());
}

TEST_F(Lifecycle, AnUntrustedProjectAddsNothingAndRecordsNoEvent) {
    const fs::path other = tmp_ / "other";
    fs::create_directories(other);
    auto refused = call("component_add", Json{{"repoDir", other.string()}, {"description", "a queue"}});
    EXPECT_EQ(refused.value, (Json{{"error", "trust this project before Studio can open or run anything in '" +
                                                 other.string() + "'"}}));
    // The refusal has to come before telemetry is recorded, so a refused project leaves no trace
    // of a started component.
    EXPECT_TRUE(events().empty());
    // Discard and restore refuse with the very same text, and the checks below show that neither
    // request reached the server.
    for (const char* command : {"component_discard", "component_restore"}) {
        auto no = call(command, Json{{"repoDir", other.string()}, {"key", "alpha"}});
        EXPECT_EQ(no.value, refused.value) << command;
    }
    EXPECT_TRUE(asked("component.discard").empty());
    EXPECT_TRUE(asked("component.restore").empty());
}

TEST_F(Lifecycle, RemovingWaitsForTheRunToStopThenDeletes) {
    record_launches();
    // An unfinished setup is stored first, so that the end of the test can show the deletion
    // clearing it.
    store::setup_record::set(ctx()->host(), project_, "alpha",
                             store::setup_record::Unfinished::paused(store::setup_record::PauseCause::Crash));
    auto proof = runner().start_proof(ctx(), project_, "alpha");
    ASSERT_TRUE(proof) << proof.error();
    // The run stops 200 ms after it is asked to.
    std::thread stops([&] {
        if (!eventually([&] { return runner().stopped(*proof); })) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        finish(*proof, 130);
    });
    const auto before = std::chrono::steady_clock::now();
    auto pending = std::async(std::launch::async, [&] { return served("component_remove", keyed("alpha")); });
    // Once the run has been asked to stop, the removal has begun and is waiting. The refusals
    // below depend on that moment, since the mark on "alpha" must already be set.
    ASSERT_TRUE(eventually([&] { return runner().stopped(*proof); }));

    // While it waits: no new run, and no second removal of the same component.
    auto start = call("component_fix_start", keyed("alpha"));
    EXPECT_EQ(start.value, (Json{{"error", "alpha is being deleted"}}));
    // Removal and discard respect the same mark, so neither can start on a component while it is
    // being deleted.
    for (const char* command : {"component_remove", "component_discard"}) {
        auto second = call(command, keyed("alpha"));
        EXPECT_EQ(second.value, (Json{{"error", "alpha is already being deleted"}})) << command;
    }
    EXPECT_TRUE(asked("component.delete").empty()) << "nothing is deleted while the run works";

    EXPECT_TRUE(emitted("lock-changed").empty()) << "nothing changed yet";

    auto removed = pending.get();
    // The thread is joined before the next ASSERT can leave the test, because destroying a
    // std::thread that is still joinable ends the process.
    stops.join();
    ASSERT_TRUE(removed) << removed.error().message;
    // The stop is requested after the clock was read and the run ends 200 ms later, so a shorter
    // time would mean the command did not wait for it.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(200));
    EXPECT_EQ(asked("component.delete"), (std::vector<Json>{Json{{"component", "alpha"}}}));
    EXPECT_EQ((*removed)["projectDir"], project_.string());
    EXPECT_EQ((*removed)["projectKey"], store::project_key(project_));
    EXPECT_TRUE((*removed)["components"].is_array());
    EXPECT_FALSE(store::setup_record::read(ctx()->host(), project_).contains("alpha"))
        << "the unfinished setup is gone";
    EXPECT_TRUE(actions_recorded().empty()) << "removal has no analytics action";
    // The matching event is searched for among those sent, so other "lock-changed" events do not
    // disturb the check.
    bool told = false;
    for (const auto& sent : emitted("lock-changed"))
        told = told || sent == Json{{"repoDir", project()}, {"synced", Json::array({"alpha"})}};
    EXPECT_TRUE(told) << "the pages read the map again";

    // The mark went with the answer.
    auto again = call("component_remove", keyed("alpha"));
    EXPECT_TRUE(again.ok) << again.value.dump();
}

TEST_F(Lifecycle, ARefusedDeletionKeepsTheRecordsAndTakesTheMarkAway) {
    store::setup_record::set(ctx()->host(), project_, "alpha",
                             store::setup_record::Unfinished::paused(store::setup_record::PauseCause::Crash));
    // The server refuses while the setup record exists locally. Keeping the record shows that it
    // is cleared after a successful deletion and not ahead of it.
    answer_error("component.delete", "alpha is locked");
    auto refused = call("component_remove", keyed("alpha"));
    EXPECT_EQ(refused.value, (Json{{"error", "alpha is locked"}}));
    EXPECT_TRUE(store::setup_record::read(ctx()->host(), project_).contains("alpha"));
    answer_error("component.discard", "alpha is busy");
    auto discard = call("component_discard", keyed("alpha"));
    EXPECT_EQ(discard.value, (Json{{"error", "alpha is busy"}}));
    EXPECT_TRUE(emitted("lock-changed").empty()) << "a refused change tells no page";
    // Setting the mark by hand works only if neither failed command left it behind. It is taken
    // away again below, as whoever begins a removal must also end it.
    auto mark = runner().begin_removal(project_, "alpha");
    EXPECT_TRUE(mark) << "no mark was left behind";
    runner().end_removal(project_, "alpha");
}

TEST_F(Lifecycle, DiscardAndRestoreSendTheKeyUnchangedAndAnswerTheList) {
    // The blanks around the key must reach the server and the event as they are; unlike a
    // description, a key is not trimmed.
    auto discarded = call("component_discard", keyed(" alpha "));
    ASSERT_TRUE(discarded.ok) << discarded.value.dump();
    EXPECT_EQ(asked("component.discard"), (std::vector<Json>{Json{{"component", " alpha "}}}));
    EXPECT_EQ(discarded.value["projectDir"], project_.string());
    EXPECT_EQ(discarded.value["components"].size(), 1u);
    auto restored = call("component_restore", keyed("alpha"));
    ASSERT_TRUE(restored.ok) << restored.value.dump();
    // The view served by the fake does not change between the calls, so both commands answer with
    // the same list of one component.
    EXPECT_EQ(restored.value, discarded.value);
    EXPECT_EQ(asked("component.restore"), (std::vector<Json>{Json{{"component", "alpha"}}}));
    EXPECT_EQ(actions_recorded(), (std::vector<std::string>{"discard_component", "restore_component"}));
    // Each tells every page and window which component to read again.
    EXPECT_THAT(emitted("lock-changed"),
                ::testing::ElementsAre(Json{{"repoDir", project()}, {"synced", Json::array({" alpha "})}},
                                       Json{{"repoDir", project()}, {"synced", Json::array({"alpha"})}}));
}

} // namespace
} // namespace tavix::studio::testing
