/*
 * Tests the progress reports: the percentage arithmetic, the reporter that writes a line per
 * sample, the background thread that writes only when the count has changed, and the mutant event
 * lines. Output goes to strings, or to outputs that fail on purpose. A failed write ends the
 * program, so those cases are death tests. The thread tests use a manual pause to run the thread
 * one pass at a time, which makes the lines predictable without sleeping.
 */
#include "engine/io/progress.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tavix::engine::io::progress {
namespace {

// An output whose every write fails, as a closed standard error would.
class FailingOutput final : public ktf::Output {
public:
    [[nodiscard]] Status write(std::string_view) override { return fail("Broken pipe (os error 32)"); }
};

// Fails from the n-th write on (0-based).
class FailingFrom final : public ktf::Output {
public:
    explicit FailingFrom(int n) : n_(n) {}
    [[nodiscard]] Status write(std::string_view) override {
        // The old value is compared before it is lowered. With n = 1 the first write sees 1 and
        // succeeds, the second sees 0 and fails.
        if (n_-- <= 0) return fail("Broken pipe (os error 32)");
        return {};
    }

private:
    int n_;
};

// Splits the text into lines without their line ends. The check on `start` fails when text remains
// after the last line end, so a half-written line cannot go unnoticed.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1)
        lines.push_back(text.substr(start, at - start));
    EXPECT_EQ(start, text.size()) << "text ends inside a line";
    return lines;
}

TEST(Progress, Percentage) {
    struct Case {
        std::uint64_t current, total, percentage;
    };
    // Halves round up: 1 of 8 is 12.5 and gives 13, 1 of 200 is 0.5 and gives 1. Values above 100
    // are kept, as 5 of 2 gives 250. Results too large are held at 4294967295, the largest 32-bit
    // number, and so is any progress against a total of 0, while 0 of 0 gives 0.
    const std::vector<Case> cases = {
        {1, 3, 33},
        {2, 3, 67},
        {3, 3, 100},
        {3, 10, 30},
        {0, 0, 0},
        {1, 0, 4294967295},
        {5, 2, 250},
        {1, 8, 13},
        {1, 200, 1},
        {0, 5, 0},
        {UINT64_MAX, 1, 4294967295},
    };
    for (const auto& c : cases)
        EXPECT_EQ(progress_percentage(c.current, c.total), c.percentage) << c.current << " of " << c.total;
}

TEST(Progress, Objects) {
    EXPECT_EQ(progress_text(3, 10), R"({"current":3,"percentage":30,"total":10,"type":"progress"})");
    EXPECT_EQ(json::to_compact(JsonStdErr::fmt(0, 0)), R"({"current":0,"percentage":0,"total":0,"type":"progress"})");
    const std::vector<std::uint64_t> counts = {0, 4};
    // "observations" appears only when counts are passed; without them the key is left out, not
    // written as an empty list.
    EXPECT_EQ(progress_text(1, 2, &counts),
              R"({"current":1,"observations":[0,4],"percentage":50,"total":2,"type":"progress"})");
}

TEST(JsonStdErr, OneLinePerSample) {
    std::string text;
    ktf::StringOutput out(text);
    JsonStdErr reporter(3, &out);
    // The calls go through the base class, as they would from code that knows only the interface.
    Reporter& as_reporter = reporter;
    for (int i = 0; i < 3; ++i) as_reporter.next_sample();
    EXPECT_EQ(lines_of(text), (std::vector<std::string>{
                                  R"({"current":1,"percentage":33,"total":3,"type":"progress"})",
                                  R"({"current":2,"percentage":67,"total":3,"type":"progress"})",
                                  R"({"current":3,"percentage":100,"total":3,"type":"progress"})",
                              }));
    EXPECT_EQ(reporter.current, 3u);

    std::string zero_text;
    ktf::StringOutput zero_out(zero_text);
    JsonStdErr zero(0, &zero_out);
    zero.next_sample();
    EXPECT_EQ(zero_text, "{\"current\":1,\"percentage\":4294967295,\"total\":0,\"type\":\"progress\"}\n");
}

TEST(JsonStdErrDeathTest, AFailedWriteStopsTheProgram) {
    // In this style the child process runs the test program again from the start instead of
    // continuing from a plain fork, which matters in a program that also starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FailingOutput failing;
    JsonStdErr reporter(3, &failing);
    EXPECT_DEATH(reporter.next_sample(), "failed to write progress to stderr: Broken pipe");
    // The object and its line end are two separate writes. Letting the first succeed makes the
    // second fail, which has its own message.
    FailingFrom line_end(1);
    JsonStdErr second(3, &line_end);
    EXPECT_DEATH(second.next_sample(), "failed to write \n to stderr: Broken pipe");
}

// The reporter thread driven pass by pass.
class ReporterThreadTest : public ::testing::Test {
protected:
    ReporterThread start(std::uint64_t total, std::size_t counters) {
        return spawn_reporter_thread(total, counters, pause, &out);
    }
    // Lets the thread make one more pass and waits until it is done.
    void pass() {
        // One tick releases the thread from its pause; the pass is over when the thread arrives at
        // the next one. `passes` counts pauses since the start, so it must grow by one per tick.
        pause->tick();
        pause->await_pauses(++passes);
    }
    // The thread reaches its first pause without a tick. Tests wait for it before they count
    // samples, otherwise that first pass might already report some of them.
    void first_pass() { pause->await_pauses(passes = 1); }

    std::shared_ptr<ManualPause> pause = std::make_shared<ManualPause>();
    std::size_t passes = 0;
    std::string text;
    ktf::StringOutput out{text};
};

TEST_F(ReporterThreadTest, StoppedBeforeAnySampleWritesNothing) {
    auto thread = start(10, 2);
    first_pass();
    // Even a full pass writes nothing while the count is still 0.
    pass();
    thread.stop();
    EXPECT_EQ(text, "");
}

TEST_F(ReporterThreadTest, WritesOnlyWhenCurrentChanged) {
    auto thread = start(10, 0);
    auto shared = thread.reporter();
    first_pass();
    // Three samples between two passes give a single line with the count 3, since the thread
    // reports the state it finds and not each sample.
    for (int i = 0; i < 3; ++i) shared->sample_finished();
    pass();
    pass(); // nothing new: nothing written
    shared->sample_finished();
    pass();
    shared->sample_finished(); // after the last pass: never reported
    thread.stop();
    EXPECT_EQ(lines_of(text), (std::vector<std::string>{
                                  R"({"current":3,"percentage":30,"total":10,"type":"progress"})",
                                  R"({"current":4,"percentage":40,"total":10,"type":"progress"})",
                              }));
}

TEST_F(ReporterThreadTest, ListsEveryObservationCounter) {
    auto thread = start(4, 2);
    auto shared = thread.reporter();
    first_pass();
    shared->sample_finished();
    pass();
    // The counters are raised in the order 1, 1, 0 and show up as [1,2] only in the line that the
    // next sample causes.
    shared->observation_held(1);
    shared->observation_held(1);
    shared->observation_held(0);
    pass(); // counters alone do not make a line
    shared->sample_finished();
    pass();
    thread.stop();
    EXPECT_EQ(lines_of(text), (std::vector<std::string>{
                                  R"({"current":1,"observations":[0,0],"percentage":25,"total":4,"type":"progress"})",
                                  R"({"current":2,"observations":[1,2],"percentage":50,"total":4,"type":"progress"})",
                              }));
}

TEST_F(ReporterThreadTest, RunsAsANamedThreadAndStopsOnce) {
    auto thread = start(1, 0);
    first_pass();
    bool named = false;
    // Linux lists each thread of the process here, with its name in `comm`. Names are limited to
    // 15 characters, and "reporter-thread" uses all of them, so a longer name could not be found
    // this way.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        named = named || name == "reporter-thread";
    }
    EXPECT_TRUE(named);
    thread.stop();
    // A second stop must do nothing, because a handle may be stopped by hand and then again when
    // it is destroyed.
    thread.stop();
    ReporterThread moved = std::move(thread); // a stopped handle moves and ends quietly
}

TEST(ReporterThread, TheSteadyPauseStartsAndStops) {
    std::string text;
    ktf::StringOutput out(text);
    {
        auto thread = spawn_reporter_thread(2, 1, nullptr, &out);
        thread.reporter()->sample_finished();
        thread.reporter()->observation_held(0);
    } // stopped and joined here, whether or not a pass saw the sample
    // The test does not control when a pass happens here, so an empty output is accepted too.
    for (const auto& line : lines_of(text))
        EXPECT_EQ(line, R"({"current":1,"observations":[1],"percentage":50,"total":2,"type":"progress"})");
}

TEST(MutantEvents, OneLineEach) {
    std::string text;
    ktf::StringOutput out(text);
    json_std_err_event({MutantStarted{0}}, out);
    // The event goes through the same conversion as in the record tests, so {3, 0, 0} becomes
    // [0,3]; this function adds the line end.
    json_std_err_event({MutantFinished::of(0, {3, 0, 0}, {1, 0}, 2, MutantEnd::Sampled)}, out);
    EXPECT_EQ(text, "{\"type\":\"mutant-started\",\"index\":0}\n"
                    "{\"type\":\"mutant\",\"index\":0,\"broke\":[0,3],\"observingTraces\":[1,0],\"samples\":2,"
                    "\"end\":\"sampled\"}\n");
}

TEST(MutantEventsDeathTest, AFailedWriteStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FailingOutput failing;
    EXPECT_DEATH(json_std_err_event({MutantStarted{1}}, failing), "failed to write event to stderr: Broken pipe");
    // The event text gets through and the line end fails, so the message names the line end
    // instead of the event.
    FailingFrom line_end(1);
    EXPECT_DEATH(json_std_err_event({MutantStarted{1}}, line_end), "failed to write \n to stderr");
}

} // namespace
} // namespace tavix::engine::io::progress
