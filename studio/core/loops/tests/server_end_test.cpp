// Classifying, explaining and recording how a started model server ended.
#include "studio/core/caps/caps.hpp"
#include "studio/core/loops/server_end.hpp"
#include "studio/core/telemetry/queue.hpp"
#include "studio/core/telemetry/tests/captured.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

namespace tavix::studio::loops::server_end {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavix::testing::LogCapture;
using tavix::testing::TempDir;
using tavix::testing::write_text;

// Closing advice shared by the ServerOutOfMemory and MemoryCap texts. The SystemOutOfMemory text
// words its advice differently, starting with closing other apps, so its table row spells it out
// in full.
constexpr std::string_view kAdvice =
    "Raise the memory Studio may use in Settings \u203a Resources, or open a sub-folder of your project so Studio "
    "has less code to work through, then try again.";

// Builds the raw status that waitpid reports for a normal exit: the code sits in bits 8 to 15 and
// the low seven bits stay zero. exited(3) is 0x300, which decodes to exit code 3.
int exited(int code) {
    return (code & 0xff) << 8;
}
// Builds the raw status of a process ended by a signal, whose number fills the low seven bits. The
// core dump flag is the next bit, 0x80, so a test that wants it must add it itself.
int signalled(int n) {
    return n & 0x7f;
}

// Caps state and telemetry are global to the process, so the fixture resets them around each test.
// Without that, a cap or a queued event from one test would change the texts and event counts of
// the next.
class Ends : public ::testing::Test {
protected:
    void SetUp() override {
        caps::replace_state_for_tests(nullptr);
        telemetry::consent::learn_default(true);
        telemetry::testing::arm_in_memory();
        // Empties the capture queue, since the tests below compare exact event counts.
        telemetry::testing::take_captured();
    }
    void TearDown() override {
        // The state made by memory_cap points into this test's temporary folder, so it must not
        // stay installed after the test.
        caps::replace_state_for_tests(nullptr);
        telemetry::ARMED.store(false);
    }
    // Fills in what the tests share. The quitting flag, the log flag and length and the earlier
    // kill count keep their defaults until a test sets them. The uptime of 1234567891 ns must show
    // up as 1234 ms in the telemetry event: it is cut down, not rounded to 1235.
    ExitFacts facts(std::uint32_t pid, std::optional<int> status) {
        ExitFacts f;
        f.pid = pid;
        f.status = status;
        f.uptime = 1234567891ns;
        f.log = tmp_ / "loops-server.log";
        // Derived from the log path, so the log has to be set first. Each call takes a new number,
        // which gives each set of facts its own file.
        f.fatal_file = fatal_file(f.log);
        return f;
    }
    // A caps state that enforces a memory cap, with the slice's kill count at `kills`.
    void memory_cap(std::optional<std::uint64_t> cap, int kills) {
        fs::create_directories(tmp_ / "slice");
        write_text(tmp_ / "slice" / "memory.events", fmt::format("oom_kill {}\n", kills));
        caps::Backend b{"tavixstudio.slice", "tavixstudio-1.slice", tmp_ / "slice", 255, true, true};
        // The 6144 and 16384 given here come back as swap_cap_mb and mem_total_mb in the event
        // that the memory cap test compares. An empty cap stands for a state that has no limit to
        // name.
        caps::Status s{{6, cap, 6144, true},      16384,       "tavixstudio.slice", 8, caps::Enforcement::Kernel,
                       caps::Enforcement::Kernel, std::nullopt};
        caps::replace_state_for_tests(std::make_unique<caps::State>(b, s));
    }
    TempDir tmp_;
};

TEST_F(Ends, ExplainTable) {
    // Signal 15 and 9 carry a name in brackets while 10 does not; that number means different
    // signals on Linux and macOS.
    const std::pair<ServerEnd, std::string> cases[] = {
        {end::Normal{}, "Studio lost its connection to its background process."},
        {end::SystemOutOfMemory{},
         "Studio ran out of memory: this computer was low on memory, and the system stopped Studio's background "
         "process. Close other apps, raise the memory Studio may use in Settings \u203a Resources, or open a "
         "sub-folder of your project so Studio has less code to work through, then try again."},
        {end::ServerOutOfMemory{"ENOMEM in parser"},
         "Studio ran out of memory. " + std::string(kAdvice) + "\nENOMEM in parser"},
        {end::Fatal{"the store is corrupt"}, "Studio's background process stopped on an error: the store is corrupt"},
        {end::Signal{15}, "Studio's background process was stopped by signal 15 (SIGTERM)."},
        {end::Signal{10}, "Studio's background process was stopped by signal 10."},
        {end::Signal{9}, "Studio's background process was stopped by signal 9 (SIGKILL)."},
        {end::Exit{3}, "Studio's background process exited with code 3."},
        {end::LaunchRefused{"Operation not permitted"},
         "macOS would not run Studio's background process (Operation not permitted). Security software on this "
         "Mac may be blocking it: allow Tavix Studio in it, then retry."},
    };
    for (const auto& [e, text] : cases) EXPECT_EQ(explain(e), text);
    // The reason picks the sentence: "Operation not permitted" points to security software, while
    // another reason advises a reinstall. Only the start is compared, so the text after "then
    // retry: " may vary.
    auto other = explain(end::LaunchRefused{"bad executable"});
    EXPECT_TRUE(other.starts_with("macOS could not run Studio's background process (bad executable). Reinstall "
                                  "Studio, then retry: "))
        << other;
    // Without a caps state the defaults decide the cap part.
    EXPECT_TRUE(explain(end::MemoryCap{})
                    .starts_with("Studio ran out of memory: its background process reached "
                                 "Studio's memory limit ("));
}

TEST_F(Ends, MemoryCapSentenceReadsTheCapWhenExplained) {
    memory_cap(12288, 0);
    EXPECT_EQ(explain(end::MemoryCap{}), "Studio ran out of memory: its background process reached Studio's memory "
                                         "limit (12288 MB) and was stopped. " +
                                             std::string(kAdvice));
    // MemoryCap holds no number itself. The same value explained after the state changes gives a
    // different text, here one without the bracketed limit.
    memory_cap(std::nullopt, 0);
    EXPECT_EQ(explain(end::MemoryCap{}),
              "Studio ran out of memory: its background process reached Studio's memory limit and was stopped. " +
                  std::string(kAdvice));
}

// Several rows give more than one possible cause, and the expected end shows which rule wins:
// quitting first, then the fatal text, then the launch refusal in the log, then the plain signal
// or exit code.
TEST_F(Ends, ReapedClassifiesInRuleOrder) {
    struct Case {
        const char* name;
        int status;
        std::optional<std::string> fatal;
        bool quitting = false;
        std::optional<std::string> log;
        ServerEnd want;
    };
    // Fatal text is trimmed, matched for memory phrases without regard to case, and ignored when
    // blank. A taskpolicy line yields the part after its second ": ", so "taskpolicy: /Apps/loops:
    // Operation not permitted" gives "Operation not permitted"; with one separator the end stays
    // Exit{66}. Signal 9 without a grown kill count is put down to the system. In the last row 11
    // | 0x80 is 139, and the core flag must not turn it into another signal.
    const Case cases[] = {
        {"quitting wins", signalled(9), "boom", true, std::nullopt, end::Normal{}},
        {"fatal memory", exited(1), "  Fatal: ENOMEM while parsing\n", false, std::nullopt,
         end::ServerOutOfMemory{"Fatal: ENOMEM while parsing"}},
        {"fatal cannot allocate", exited(1), "Cannot Allocate Memory", false, std::nullopt,
         end::ServerOutOfMemory{"Cannot Allocate Memory"}},
        {"fatal beats signal", signalled(9), "disk full", false, std::nullopt, end::Fatal{"disk full"}},
        {"white space fatal is none", signalled(15), " \n\t ", false, std::nullopt, end::Signal{15}},
        {"launch refused", exited(66), std::nullopt, false,
         "warming up\r\ntaskpolicy: /Apps/loops: Operation not permitted\r\n",
         end::LaunchRefused{"Operation not permitted"}},
        {"taskpolicy without reason", exited(66), std::nullopt, false, "taskpolicy: no separator here\n",
         end::Exit{66}},
        {"sigkill without cap", signalled(9), std::nullopt, false, std::nullopt, end::SystemOutOfMemory{}},
        {"signal 10", signalled(10), std::nullopt, false, std::nullopt, end::Signal{10}},
        {"exit 2", exited(2), std::nullopt, false, std::nullopt, end::Exit{2}},
        {"exit 0", exited(0), std::nullopt, false, std::nullopt, end::Normal{}},
        {"core dump bit", signalled(11) | 0x80, std::nullopt, false, std::nullopt, end::Signal{11}},
    };
    // Ends are recorded by pid, so each row takes a fresh one and cannot read the result of the
    // row before.
    std::uint32_t pid = 900000;
    for (const auto& c : cases) {
        auto f = facts(++pid, c.status);
        started(f.pid);
        if (c.fatal) write_text(f.fatal_file, *c.fatal);
        f.quitting = c.quitting;
        if (c.log) {
            // The log is shared by successive servers. The length before the start, 27 bytes here,
            // makes the search begin at this server's own output, so an old refusal is not blamed
            // on it.
            write_text(f.log, "earlier servers wrote this\n" + *c.log);
            f.log_length_before = std::string("earlier servers wrote this\n").size();
            f.read_log = true;
        }
        reaped(f);
        EXPECT_EQ(recorded_end(f.pid), c.want) << c.name;
        // The fatal file must be gone even when its text was not used, as in the quitting row.
        EXPECT_FALSE(fs::exists(f.fatal_file)) << c.name;
    }
}

// The log holds a perfect refusal line, but read_log keeps its default, so the line is not
// considered and the exit code alone decides.
TEST_F(Ends, LaunchRefusalNeedsTheReadLogFlag) {
    auto f = facts(910001, exited(66));
    write_text(f.log, "taskpolicy: /Apps/loops: Operation not permitted\n");
    f.log_length_before = 0;
    reaped(f);
    EXPECT_EQ(recorded_end(f.pid), ServerEnd(end::Exit{66}));
}

TEST_F(Ends, SignalNineWithAGrownKillCountIsTheMemoryCap) {
    memory_cap(12288, 0);
    auto f = facts(910002, signalled(9));
    f.kills_before = 0;
    // The count goes from 0 before the start to 1 at the end. That growth is what separates a kill
    // by Studio's own cap from one by the system, as signal 9 alone looks the same in both.
    write_text(tmp_ / "slice" / "memory.events", "oom_kill 1\n");
    LogCapture captured;
    reaped(f);
    ASSERT_EQ(recorded_end(f.pid), ServerEnd(end::MemoryCap{}));
    EXPECT_EQ(captured.lines(), std::vector<std::string>{
                                    "[loops] server 910002 ended (oom_cap): Studio ran out of memory: its background "
                                    "process reached Studio's memory limit (12288 MB) and was stopped. " +
                                    std::string(kAdvice)});
    auto events = telemetry::testing::take_captured();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "loops_server_exited");
    // Comparing the whole compact text also proves that no exit_code member is sent for a signal.
    EXPECT_EQ(json::to_compact(events[0].second),
              R"({"cause":"oom_cap","failure_class":"tool_failed","mem_cap_mb":12288,)"
              R"("mem_total_mb":16384,"memory":"kernel","signal":9,"swap_cap_mb":6144,"uptime_ms":1234})");
}

TEST_F(Ends, NormalEndsAreRecordedButNotReported) {
    LogCapture captured;
    auto f = facts(910003, exited(0));
    reaped(f);
    EXPECT_EQ(recorded_end(f.pid), ServerEnd(end::Normal{}));
    EXPECT_TRUE(captured.lines().empty());
    EXPECT_TRUE(telemetry::testing::take_captured().empty());

    auto g = facts(910004, exited(7));
    reaped(g);
    // The first end queued nothing, so the single event and the single log line below belong to
    // the second server. The log capture spans both.
    auto events = telemetry::testing::take_captured();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].second["exit_code"], 7);
    EXPECT_FALSE(events[0].second.contains("signal")) << "a null member is not sent";
    EXPECT_EQ(captured.lines(), std::vector<std::string>{"[loops] server 910004 ended (exit): Studio's background "
                                                         "process exited with code 7."});
}

// Without a status there is nothing to classify. The pid goes from Running to Unknown instead of
// staying Running for good, and the fatal file is still removed.
TEST_F(Ends, AFailedWaitLeavesNoEntry) {
    auto f = facts(910005, std::nullopt);
    started(f.pid);
    EXPECT_TRUE(std::holds_alternative<Running>(lookup(f.pid)));
    write_text(f.fatal_file, "text");
    reaped(f);
    EXPECT_TRUE(std::holds_alternative<Unknown>(lookup(f.pid)));
    EXPECT_FALSE(fs::exists(f.fatal_file));
    EXPECT_EQ(recorded_end(f.pid), std::nullopt);
}

TEST_F(Ends, FatalFilesAreNumberedAndStaleOnesCleared) {
    fs::path log = tmp_ / "host" / "loops-server.log";
    fs::create_directories(log.parent_path());
    fs::path a = fatal_file(log);
    fs::path b = fatal_file(log);
    auto number = [](const fs::path& p) {
        std::string n = p.filename().string();
        // Cuts the number out between the 13 characters of "loops-server-" and the 6 of ".fatal".
        // For "loops-server-42.fatal", 21 characters long, 21 - 13 - 6 leaves the two digits of
        // 42.
        return std::stoull(n.substr(13, n.size() - 13 - 6));
    };
    EXPECT_EQ(a.parent_path(), log.parent_path());
    EXPECT_TRUE(a.filename().string().starts_with("loops-server-"));
    EXPECT_EQ(number(b), number(a) + 1);
    // Plants a file under the name that the next call will hand out. It must be deleted, or its
    // old text would be read as the new server's fatal error.
    fs::path next = log.parent_path() / fmt::format("loops-server-{}.fatal", number(b) + 1);
    write_text(next, "old");
    EXPECT_EQ(fatal_file(log), next);
    EXPECT_FALSE(fs::exists(next));
}

TEST_F(Ends, ReadFromIsBoundedAndTrimmed) {
    write_text(tmp_ / "f", "xxxx  hello \n" + std::string(5000, 'a'));
    auto text = read_from(tmp_ / "f", 4);
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with("hello"));
    // Reading starts after the four x and takes at most 4096 bytes. The two leading spaces are
    // then trimmed, leaving 4094, while the space and line break after "hello" stay because they
    // are inside the text.
    EXPECT_EQ(text->size(), 4096u - 2);
    EXPECT_EQ(read_from(tmp_ / "missing", 0), std::nullopt);
    // Text that is blank after trimming counts as no text, just like a missing file.
    write_text(tmp_ / "blank", "   \n ");
    EXPECT_EQ(read_from(tmp_ / "blank", 0), std::nullopt);
}

} // namespace
} // namespace tavix::studio::loops::server_end
