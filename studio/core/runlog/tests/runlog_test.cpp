/*
 * Writes run-log records and checks the files they leave. The fixture gives each test its own
 * temporary base and project folder and a log with boot id "b1"; tests record through it, then
 * parse the raw or anonymized copy, or idmap.json. The first line of a log is its header, so the
 * nth record of an undisturbed log sits at index n. Further Runlog objects on the same base stand
 * for later starts or other processes, while two tests use real processes: one to exit during a
 * write, one to compete for pseudonyms.
 */
#include "studio/core/runlog/idmap.hpp"
#include "studio/core/runlog/runlog.hpp"

#include "common/json/json.hpp"
#include "studio/core/proc/child_process.hpp"
#include "studio/core/store/project_keys.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tavix::studio::runlog {
namespace {

namespace fs = std::filesystem;
using json::Json;
using tavix::testing::read_text;
using tavix::testing::TempDir;
using tavix::testing::write_text;

// Parses a log file line by line. A line that is not JSON fails the test without ending it and is
// left out of the result, so the indexes after it shift down by one.
std::vector<Json> lines_of(const fs::path& file) {
    std::vector<Json> out;
    std::string text = read_text(file);
    std::size_t at = 0;
    while (at < text.size()) {
        auto end = text.find('\n', at);
        auto value = json::parse(text.substr(at, end - at));
        EXPECT_TRUE(value) << text.substr(at, end - at);
        if (value) out.push_back(*value);
        at = end + 1;
    }
    return out;
}

// The log is pointed at a base that SetUp does not create, so a test can tell from the folder's
// absence that nothing was written.
class RunLog : public ::testing::Test {
protected:
    // Must stay the first member: base and project are built from it, and members are initialized
    // in the order of declaration.
    TempDir dir{"tavix-runlog"};
    fs::path base = dir / "data";
    fs::path project = dir / "project";
    Runlog log;

    void SetUp() override {
        fs::create_directories(project);
        log.set_log_base(base);
        log.set_boot_id("b1");
    }
    // The folder is known only after this log has written a record for the project; before that,
    // value() throws. The raw() and anonymized() helpers go through here, so a test has to record
    // through `log` first, even when it reads the files of another boot id.
    fs::path logs() { return log.logs_folder(project).value(); }
    // Rebuilds the file name stem the log uses, so another start's files are found by passing that
    // start's boot id.
    std::string stem(std::string_view boot = "b1") { return store::project_key(project) + "-" + std::string(boot); }
    std::vector<Json> raw(std::string_view boot = "b1") {
        return lines_of(logs() / "raw" / (stem(boot) + ".raw.jsonl"));
    }
    std::vector<Json> anonymized(std::string_view boot = "b1") {
        return lines_of(logs() / "anonymized" / (stem(boot) + ".anonymized.jsonl"));
    }
    // Adds one line to each copy, plus the header if `on` has not written one for the project yet.
    void act(Runlog& on, std::string key) {
        on.record_user_action(project, std::move(key), std::nullopt, UserAction::Start);
    }
};

TEST_F(RunLog, TheFirstRecordFollowsAHeaderInBothCopies) {
    log.record_task_start(project, "cart", 7, 3, "triage", 2, 1700000000);
    for (const auto& lines : {raw(), anonymized()}) {
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0]["type"], "header");
        EXPECT_EQ(lines[0]["seq"], 1);
        EXPECT_EQ(lines[0]["schemaVersion"], 1);
        EXPECT_EQ(lines[0]["tool"], "tavix-studio");
        // The version is spelled out here, so this line has to change together with the tool's
        // version.
        EXPECT_EQ(lines[0]["toolVersion"], "0.3.0");
        EXPECT_EQ(lines[0]["bootId"], "b1");
        EXPECT_EQ(lines[1]["seq"], 2);
        EXPECT_EQ(lines[1]["type"], "task-start");
        EXPECT_EQ(lines[1]["nature"], "loops");
        EXPECT_EQ(lines[1]["tool"], "loops");
        EXPECT_EQ(lines[1]["stage"], "triage");
        EXPECT_EQ(lines[1]["attemptId"], 7);
        EXPECT_EQ(lines[1]["subjectKind"], "component");
    }
    EXPECT_EQ(raw()[1]["subject"], "cart");
    EXPECT_EQ(anonymized()[1]["subject"], "component-1");
    // Looks at the text itself, because the order of the members and the number format no longer
    // show once a line is parsed.
    const std::string text = read_text(logs() / "raw" / (stem() + ".raw.jsonl"));
    EXPECT_TRUE(text.find(R"({"attemptId":7,"nature":"loops","seq":2,"stage":"triage","startedAt":1700000000,)") !=
                std::string::npos)
        << text;
}

// The controller's exit thread can still be recording a task's end while the process exits.
TEST(ProcessLog, ARecordDuringExitFindsTheLogStillThere) {
    TempDir dir{"tavix-runlog-exit"};
    const fs::path project = dir / "project";
    fs::create_directories(project);
    // The statement runs in a child process, so the process-wide log of the test program keeps its
    // own base and boot id. Exit code 0 shows that the child got through its exit handlers without
    // crashing while the thread was still recording.
    EXPECT_EXIT(
        {
            set_log_base(dir / "data");
            set_boot_id("b1");
            std::atomic<bool> recording{false};
            std::thread([&] {
                // Never ends by itself, so records keep coming until the process is gone. The
                // references it captures stay valid, since std::exit does not unwind the stack
                // that holds `recording` and `project`.
                for (std::uint64_t task = 1;; ++task) {
                    record_task_end(project, std::string("alpha"), std::nullopt, task, std::nullopt, "done", 0, 1);
                    recording = true;
                }
            }).detach();
            while (!recording) std::this_thread::yield();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(RunLog, PseudonymsAreStableWithinAndAcrossStarts) {
    for (std::string key : {"A", "B", "A"}) act(log, key);
    auto anon = anonymized();
    ASSERT_EQ(anon.size(), 4u);
    EXPECT_EQ(anon[1]["subject"], "component-1");
    EXPECT_EQ(anon[2]["subject"], "component-2");
    EXPECT_EQ(anon[3]["subject"], "component-1");
    EXPECT_EQ(raw()[2]["subject"], "B");

    // A second object on the same base has nothing in memory, so it can learn A's name only from
    // idmap.json. C then gets component-3, because 1 and 2 are taken there.
    Runlog restarted;
    restarted.set_log_base(base);
    restarted.set_boot_id("b2");
    act(restarted, "A");
    act(restarted, "C");
    auto again = anonymized("b2");
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again[0]["bootId"], "b2");
    EXPECT_EQ(again[1]["subject"], "component-1");
    EXPECT_EQ(again[2]["subject"], "component-3");
    EXPECT_EQ(anonymized().size(), 4u) << "each start writes its own files";
    auto map = json::parse(read_text(logs() / "idmap.json"));
    ASSERT_TRUE(map);
    EXPECT_EQ((*map)["components"], (Json{{"A", "component-1"}, {"B", "component-2"}, {"C", "component-3"}}));
}

TEST_F(RunLog, RecordMembers) {
    // The key "__new__" is logged as if no component had been given.
    log.record_task_start(project, "__new__", 4, 1, std::nullopt, 2, 10);
    log.record_task_start(project, std::nullopt, 4, 2, std::nullopt, 0, 10);
    log.record_task_end(project, "c", std::nullopt, 3, "generate", "done", std::nullopt, 10);
    // The start lies in the future. A plain unsigned subtraction would wrap to a huge duration, so
    // the expected result is 0.
    log.record_task_end(project, "c", std::nullopt, 4, std::nullopt, "error", -1, 4'000'000'000u);
    log.record_attempt_end(project, "c", 9, false);
    log.record_attempt_end(project, "c", 9, true);
    log.record_stage_change(project, "c", std::nullopt, 3, std::nullopt, "generate");
    log.record_stage_change(project, "c", std::nullopt, 3, "generate", "ready");
    log.record_user_action(project, "c", std::nullopt, UserAction::Remodel);
    log.record_user_action(project, std::nullopt, std::nullopt, UserAction::Survey);
    auto lines = raw();
    ASSERT_EQ(lines.size(), 11u);
    // Without a component the attempt is dropped too: both calls passed attempt 4, yet no
    // attemptId appears.
    for (int i : {1, 2}) {
        EXPECT_FALSE(lines[i].contains("subject")) << lines[i];
        EXPECT_FALSE(lines[i].contains("subjectKind")) << lines[i];
        EXPECT_FALSE(lines[i].contains("attemptId")) << lines[i];
        EXPECT_FALSE(lines[i].contains("stage")) << lines[i];
    }
    EXPECT_EQ(lines[2]["nature"], "agent");
    EXPECT_EQ(lines[3]["outcome"], "success");
    EXPECT_EQ(lines[3]["status"], "done");
    EXPECT_FALSE(lines[3].contains("exitCode"));
    EXPECT_GE(lines[3]["durationSecs"], 1);
    EXPECT_EQ(lines[4]["outcome"], "error");
    EXPECT_EQ(lines[4]["exitCode"], -1);
    EXPECT_EQ(lines[4]["durationSecs"], 0) << "a start after now lasts nothing";
    EXPECT_EQ(lines[5]["outcome"], "completed");
    EXPECT_EQ(lines[6]["outcome"], "stopped");
    EXPECT_EQ(lines[6]["attemptId"], 9);
    EXPECT_FALSE(lines[7].contains("from"));
    EXPECT_EQ(lines[8]["from"], "generate");
    EXPECT_EQ(lines[8]["to"], "ready");
    EXPECT_EQ(lines[9]["trigger"], "user-remodel");
    EXPECT_EQ(lines[9]["triggerLabel"], "Update the model");
    EXPECT_EQ(lines[10]["trigger"], "survey");
    EXPECT_EQ(lines[10]["triggerLabel"], "Scan project");
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i]["seq"], i + 1);
}

TEST_F(RunLog, ADeletedStoreDropsLinesUntilItIsBack) {
    act(log, "A");
    // The folder that holds the logs folder. While it is missing, the log must not create it again
    // just to write a line.
    const fs::path store = logs().parent_path();
    fs::remove_all(store);
    act(log, "B");
    EXPECT_FALSE(fs::exists(logs()));
    fs::create_directories(store);
    act(log, "C");
    auto lines = raw();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["type"], "header");
    // The numbering goes on from memory: the header and A took 1 and 2, the dropped B took none,
    // so the new header is 3 and C is 4.
    EXPECT_EQ(lines[0]["seq"], 3);
    EXPECT_EQ(lines[1]["seq"], 4);
    // B was dropped before it got a pseudonym, so C is component-2. A keeps component-1 although
    // its idmap.json was deleted, because the log still holds the map in memory.
    EXPECT_EQ(anonymized()[1]["subject"], "component-2");
    auto map = json::parse(read_text(logs() / "idmap.json"));
    ASSERT_TRUE(map);
    EXPECT_EQ((*map)["components"], (Json{{"A", "component-1"}, {"C", "component-2"}}));
}

TEST_F(RunLog, AnUnreadableMapStartsAtComponentOne) {
    // A wrong top-level type, broken JSON, and a "components" member that is not an object.
    for (std::string_view content : {"[]", "{not json", R"({"components": 3})"}) {
        TempDir other{"tavix-runlog-map"};
        Runlog fresh;
        fresh.set_log_base(other / "data");
        const fs::path p = other / "p";
        fs::create_directories(p);
        // Comes before any record, so it adds nothing to the four lines counted below.
        fresh.record_shutdown();
        fresh.record_user_action(p, "first", std::nullopt, UserAction::Start);
        const fs::path folder = fresh.logs_folder(p).value();
        write_text(folder / "idmap.json", std::string(content));
        // A new writer is needed to make the damaged file count, since `fresh` already holds a
        // good map in memory. "first" had component-1, and Z gets the same name because the
        // numbering starts over.
        Runlog next;
        next.set_log_base(other / "data");
        next.record_user_action(p, "Z", std::nullopt, UserAction::Start);
        auto lines = lines_of(folder / "anonymized" / (store::project_key(p) + "-boot.anonymized.jsonl"));
        ASSERT_EQ(lines.size(), 4u) << content; // both writers shared the "boot" stem
        EXPECT_EQ(lines[3]["subject"], "component-1") << content;
        EXPECT_EQ(lines[2]["bootId"], "boot");
    }
}

TEST_F(RunLog, ShutdownEndsOnlyLogsWithAHeader) {
    Runlog quiet;
    quiet.set_log_base(base);
    // Has to run before `log` writes, which creates the base folder.
    quiet.record_shutdown();
    EXPECT_FALSE(fs::exists(base)) << "nothing written";
    act(log, "A");
    log.record_shutdown();
    auto lines = raw();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2]["type"], "shutdown");
    EXPECT_EQ(lines[2]["seq"], 3);
    // A shutdown names no component, so there is nothing to replace and both copies are equal.
    EXPECT_EQ(anonymized()[2], lines[2]);
}

TEST_F(RunLog, TwoProcessesWritingAtOnceNameComponentsAlike) {
    // 43 keys, 42 of them distinct. Both writers ask for A, then B, then the rest, so A and B get
    // the first two numbers whichever process is ahead.
    std::vector<std::string> keys{"A", "B", "A"};
    for (int i = 0; i < 40; ++i) keys.push_back("K" + std::to_string(i));
    auto writer = [&](std::string boot) {
        proc::Command command{.program = TAVIX_RUNLOG_WRITER};
        command.arg(base.string()).arg(project.string()).arg(boot);
        for (const auto& key : keys) command.arg(key);
        auto out = proc::run(command);
        EXPECT_TRUE(out && out->success()) << (out ? out->err : out.error());
    };
    std::thread first(writer, "p1");
    std::thread second(writer, "p2");
    write_text(base / "go", "");
    first.join();
    second.join();
    // A already has a pseudonym, so this adds no entry to the map counted below.
    act(log, "A"); // only to learn the logs folder
    auto map = json::parse(read_text(logs() / "idmap.json"));
    ASSERT_TRUE(map);
    const Json& comps = (*map)["components"];
    EXPECT_EQ(comps.size(), keys.size() - 1); // "A" twice
    EXPECT_EQ(comps["A"], "component-1");
    EXPECT_EQ(comps["B"], "component-2");
    std::set<std::string> names;
    for (const auto& [key, value] : comps.items()) names.insert(value.get<std::string>());
    EXPECT_EQ(names.size(), comps.size()) << "no pseudonym names two components";
    for (std::string boot : {"p1", "p2"}) {
        auto raw_lines = raw(boot);
        auto anon_lines = anonymized(boot);
        // One line per key plus header and shutdown, 45 in all. The loop skips the first and the
        // last, which have no subject.
        ASSERT_EQ(raw_lines.size(), keys.size() + 2) << boot;
        for (std::size_t i = 1; i + 1 < raw_lines.size(); ++i)
            EXPECT_EQ(anon_lines[i]["subject"], comps[raw_lines[i]["subject"].get<std::string>()]) << boot << i;
    }
}

// The file's names win, since other processes may already have written them to their logs. Here X
// and the file's B both claim component-2, so B keeps it and X moves to the next free number, 3.
TEST(IdMap, MergingKeepsTheFilesNamesAndRenamesClashes) {
    Json memory{{"components", {{"A", "component-1"}, {"X", "component-2"}}}};
    idmap::merge_from(memory, Json{{"components", {{"A", "component-1"}, {"B", "component-2"}}}});
    EXPECT_EQ(memory["components"], (Json{{"A", "component-1"}, {"B", "component-2"}, {"X", "component-3"}}));
    // A map of the wrong type is replaced by an empty one, and the return value reports the
    // change.
    Json odd = Json::array();
    EXPECT_TRUE(idmap::repair(odd));
    EXPECT_EQ(odd, (Json{{"components", Json::object()}}));
}

} // namespace
} // namespace tavix::studio::runlog
