// Resource caps against fake /proc, cgroup and os-release trees and fake systemctl and
// systemd-run programs that log their argument vectors.
#include "common/json/json.hpp"
#include "studio/core/caps/caps.hpp"
#include "studio/core/caps/commands.hpp"
#include "studio/core/caps/report.hpp"
#include "studio/core/commands/catalog/args.hpp"
#include "testing/log_capture.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

namespace tavix::studio::caps {
namespace {

namespace fs = std::filesystem;
using json::Json;
using tavix::testing::LogCapture;
using tavix::testing::read_text;
using tavix::testing::ScopedEnv;
using tavix::testing::TempDir;
using tavix::testing::write_text;

// The main slice's path below the cgroup root. The fake scope lies two levels deeper, under an
// instance slice, so this directory is the grandparent that `probe` has to find.
constexpr const char* kMainSlicePath = "user.slice/user-1000.slice/user@1000.service/app.slice/tavixstudio.slice";

// Splits the fake programs' log into argument vectors, one per call.
std::vector<std::vector<std::string>> calls_in(const fs::path& log) {
    // One vector is open from the start and each "--end--" opens the next, so the last one is
    // always an unfinished leftover. Two logged calls make three vectors, and the final `pop_back`
    // leaves two. An empty log leaves none.
    std::vector<std::vector<std::string>> calls(1);
    std::istringstream in(read_text(log));
    for (std::string line; std::getline(in, line);) {
        if (line == "--end--")
            calls.emplace_back();
        else
            calls.back().push_back(line);
    }
    calls.pop_back();
    return calls;
}

// Joining with spaces makes expectations readable but hides where one argument ends, so tests that
// care about boundaries index the vector instead.
std::string joined(const std::vector<std::string>& argv) {
    std::string out;
    for (const auto& a : argv) out += (out.empty() ? "" : " ") + a;
    return out;
}

// A machine of 8 processors, 16 GiB of memory and 8 GiB of swap with a cgroup v2 tree, and
// the fake systemd programs first on the search path.
class FakeMachine : public ::testing::Test {
protected:
    // Builds the whole tree before pointing the roots at it. The kill count in memory.events
    // starts at 0, which the later memory kill tests rely on, and the processor count of 8 makes
    // the default core cap 6.
    void SetUp() override {
        fs::create_directories(tmp_ / "proc/self");
        fs::create_directories(tmp_ / "proc/sys/kernel");
        slice_dir_ = tmp_ / "cgroup" / kMainSlicePath;
        fs::create_directories(slice_dir_);
        set_meminfo(16384, 8192);
        scope_line(
            fmt::format("0::/{}/tavixstudio-{}.slice/tavixstudio-{}-0.scope", kMainSlicePath, ::getpid(), ::getpid()));
        write_text(slice_dir_ / "cgroup.controllers", "cpuset cpu io memory pids\n");
        write_text(slice_dir_ / "memory.events", "low 0\nhigh 0\nmax 4\noom 2\noom_kill 0\noom_group_kill 0\n");
        write_text(tmp_ / "os-release",
                   "PRETTY_NAME=\"Debian GNU/Linux 12\"\nID_LIKE=x\nID=debian\nVERSION_ID=\"12\"\n");
        write_text(tmp_ / "proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
        set_roots(SystemRoots{tmp_ / "proc", tmp_ / "cgroup", tmp_ / "os-release", 8});
        // The fake programs go in front of the existing search path and don't replace it, because
        // the runs still need ordinary programs such as `cat`.
        path_.emplace("PATH",
                      (tavix::testing::source_dir() / "testing" / "fake_systemd").string() + ":" + std::getenv("PATH"));
        log_.emplace("TAVIX_FAKE_SYSTEMD_LOG", (tmp_ / "systemd.log").string());
        // The state is shared by the process, so each test starts without one and installs its own
        // when it needs it.
        replace_state_for_tests(nullptr);
    }
    // Roots and state outlive the fixture object. Left in place, they would point later tests at a
    // temporary directory that is gone.
    void TearDown() override {
        replace_state_for_tests(nullptr);
        set_roots(SystemRoots{});
    }

    // Takes MB and writes kB as the kernel does, so 16384 becomes 16777216 kB. An empty argument
    // leaves its line out, which is not the same as a value of 0. The MemFree line comes first so
    // that a reader has to search for its key.
    void set_meminfo(std::optional<std::uint64_t> total_mb, std::optional<std::uint64_t> swap_mb) {
        std::string text = "MemFree:         1000 kB\n";
        if (total_mb) text += fmt::format("MemTotal:       {} kB\n", *total_mb * 1024);
        if (swap_mb) text += fmt::format("SwapTotal:      {} kB\n", *swap_mb * 1024);
        write_text(tmp_ / "proc/meminfo", text);
    }
    void scope_line(const std::string& line) { write_text(tmp_ / "proc/self/cgroup", line + "\n"); }
    std::vector<std::vector<std::string>> calls() { return calls_in(tmp_ / "systemd.log"); }
    void write_settings(const std::string& text) {
        fs::create_directories(tmp_ / "data");
        write_text(tmp_ / "data" / "settings.json", text);
    }
    // The argument is spliced in as raw JSON, which lets cases pass wrong types and arrays as well
    // as objects.
    CapSettings load_with(const std::string& caps) {
        write_settings(R"({"resourceCaps": )" + caps + "}");
        return settings::load(tmp_ / "data");
    }

    TempDir tmp_;
    fs::path slice_dir_;
    // Optional so that `SetUp` can create the overrides once their values are known; they end with
    // the fixture, after `TearDown`.
    std::optional<ScopedEnv> path_, log_;
};

TEST_F(FakeMachine, DefaultsFollowTheMachine) {
    struct CoreCase {
        std::uint32_t n, cores;
    };
    // 3 * n / 4 in whole numbers: 2 gives 6 / 4 = 1, and 1 gives 0, which is raised to one core.
    for (auto [n, cores] : {CoreCase{1, 1}, {2, 1}, {4, 3}, {8, 6}, {16, 12}}) {
        set_roots(SystemRoots{tmp_ / "proc", tmp_ / "cgroup", tmp_ / "os-release", n});
        EXPECT_EQ(settings::defaults().cpu_cores, cores) << n;
    }
    struct MemCase {
        std::uint64_t total, mem;
    };
    // Three quarters, rounded up to a whole GiB and never below 2048: 2000 gives 1500, then 2048;
    // 3000 gives 2250, then 3072; 15872 gives 11904, then 12288. 16384 gives 12288 exactly and is
    // not rounded further.
    for (auto [total, mem] : {MemCase{2000, 2048}, {3000, 3072}, {7820, 6144}, {15872, 12288}, {16384, 12288}}) {
        set_meminfo(total, 0);
        EXPECT_EQ(settings::defaults().mem_mb, mem) << total;
    }
    // `MemCase` is reused here with the swap total and the expected swap cap. 1279 and 1280 sit on
    // either side of the first whole GiB: four fifths are 1023, rounded down to 0, and exactly
    // 1024.
    for (auto [swap, capped] : {MemCase{0, 0}, {1279, 0}, {1280, 1024}, {2048, 1024}, {8192, 6144}}) {
        set_meminfo(16384, swap);
        EXPECT_EQ(settings::defaults().swap_mb, capped) << swap;
    }
    // Without the two lines memory falls back to its floor, while the swap cap is left unset and
    // not set to 0, which would forbid swap on a machine whose swap is unknown.
    set_meminfo(std::nullopt, std::nullopt);
    auto unknown = settings::defaults();
    EXPECT_EQ(unknown.mem_mb, 2048u);
    EXPECT_EQ(unknown.swap_mb, std::nullopt);
    EXPECT_TRUE(unknown.pressure_guard);
    fs::remove(tmp_ / "proc/meminfo");
    EXPECT_EQ(meminfo_mb("MemTotal:"), std::nullopt);
}

TEST_F(FakeMachine, MeminfoReadsTheFirstMatchingLineOnly) {
    // The first MemTotal line has a leading plus, which is accepted, and 2048 kB is 2 MB. The
    // first SwapTotal line has no number, and that ends the search even though a readable line
    // follows.
    write_text(tmp_ / "proc/meminfo",
               "MemTotal:  +2048 kB\nMemTotal: 999999 kB\nSwapTotal: x kB\nSwapTotal: 2048 kB\n");
    EXPECT_EQ(meminfo_mb("MemTotal:"), 2u);
    EXPECT_EQ(meminfo_mb("SwapTotal:"), std::nullopt) << "later lines are not consulted";
}

TEST_F(FakeMachine, LoadReadsEachMemberAndClamps) {
    // What the fixture's machine gives by default: 6 of 8 cores, 12288 of 16384 MB, and 6144 of
    // 8192 MB of swap.
    const CapSettings d{6, 12288, 6144, true};
    struct Case {
        std::string caps;
        CapSettings want;
    };
    // Malformed values and out-of-range values take different paths. A string, a fraction, a
    // negative number or a zero core count falls back to the default, while a positive number that
    // is too large or too small is clamped: 512 MB becomes 1024. Null switches the cap off.
    // 99999999999 doesn't fit 32 bits, so it is cut to the largest 32-bit value while reading and
    // only then to 8 cores.
    const Case cases[] = {
        {"{}", d},
        {R"({"cpuCores": 0})", d},
        {R"({"cpuCores": "4"})", d},
        {R"({"cpuCores": -2})", d},
        {R"({"cpuCores": 2.5})", d},
        {R"({"cpuCores": null})", {std::nullopt, 12288, 6144, true}},
        {R"({"cpuCores": 1000})", {8, 12288, 6144, true}},
        {R"({"cpuCores": 99999999999})", {8, 12288, 6144, true}},
        {R"({"memMb": 512})", {6, 1024, 6144, true}},
        {R"({"memMb": 10000000})", {6, 16384, 6144, true}},
        {R"({"memMb": 0})", d},
        {R"({"memMb": null})", {6, std::nullopt, 6144, true}},
        {R"({"swapMb": 0})", {6, 12288, 0, true}},
        {R"({"swapMb": null})", {6, 12288, std::nullopt, true}},
        {R"({"swapMb": 100000})", {6, 12288, 8192, true}},
        {R"({"pressureGuard": "no"})", d},
        {R"({"pressureGuard": false})", {6, 12288, 6144, false}},
        {R"([1, 2])", d},
    };
    for (const auto& c : cases) EXPECT_EQ(load_with(c.caps), c.want) << c.caps;
    // A file without the member, a file that doesn't parse and no data directory at all must each
    // give the defaults, so a damaged settings file doesn't stop Studio from getting caps.
    write_settings(R"({"other": 1})");
    EXPECT_EQ(settings::load(tmp_ / "data"), d);
    write_settings("{not json");
    EXPECT_EQ(settings::load(tmp_ / "data"), d);
    EXPECT_EQ(settings::load(std::nullopt), d);
}

TEST_F(FakeMachine, DefaultsAreNotClampedButStoredValuesAre) {
    // Three quarters of 1500 is 1125, which rounds up to the 2048 floor and stays there as a
    // default, above the real total. The same 2048 read from the file goes through `clamp` and
    // comes down to 1500.
    set_meminfo(1500, 0);
    write_settings("{}");
    EXPECT_EQ(settings::load(tmp_ / "data").mem_mb, 2048u);
    EXPECT_EQ(load_with(R"({"memMb": 2048})").mem_mb, 1500u);
}

TEST(CapSettingsJson, OffCapsAreNull) {
    // A cap that is off is written as null and not left out. A missing member would be read back
    // as the default, and the user's choice would be lost.
    EXPECT_EQ(json::to_compact(settings::to_json(CapSettings{std::nullopt, std::nullopt, std::nullopt, true})),
              R"({"cpuCores":null,"memMb":null,"pressureGuard":true,"swapMb":null})");
    EXPECT_EQ(json::to_compact(settings::to_json(CapSettings{2, 4096, 0, false})),
              R"({"cpuCores":2,"memMb":4096,"pressureGuard":false,"swapMb":0})");
}

TEST(Summary, Lines) {
    Status both{{6, 12288, 6144, true}, 16384, "tavixstudio.slice", 8, Enforcement::Kernel, Enforcement::Kernel, {}};
    EXPECT_EQ(both.summary(),
              "cpu kernel (6 of 8 cores), memory kernel (12288 MB, swap 6144 MB) via tavixstudio.slice");
    // When memory is not enforced its figures disappear from the line, so the summary doesn't show
    // a cap that has no effect.
    Status no_memory = both;
    no_memory.memory = Enforcement::None;
    no_memory.reason = Unsupported::NoMemoryController;
    EXPECT_EQ(no_memory.summary(),
              "cpu kernel (6 of 8 cores), memory none via tavixstudio.slice (no memory controller)");
    // Without a slice there is no "via" part, and the caps are not shown although the settings
    // still hold them.
    Status v1{{6, 12288, 6144, true}, 16384, std::nullopt, 8, Enforcement::None, Enforcement::None,
              Unsupported::CgroupV1};
    EXPECT_EQ(v1.summary(), "cpu none, memory none (cgroup v1)");
    // Enforcement and settings are separate things: the kernel can be ready to enforce while every
    // cap is off.
    Status off{{std::nullopt, std::nullopt, std::nullopt, true},
               16384,
               "s.slice",
               8,
               Enforcement::Kernel,
               Enforcement::Kernel,
               {}};
    EXPECT_EQ(off.summary(), "cpu kernel (off), memory kernel (off, swap uncapped) via s.slice");
}

TEST_F(FakeMachine, ScopeDirReadsOnlyAPureV2Line) {
    const fs::path root = tmp_ / "cgroup";
    struct Case {
        std::string text;
        std::optional<fs::path> dir;
    };
    // Any numbered hierarchy beside the "0::" line means v1 or a hybrid setup, and the answer is
    // none even when the v2 line is valid. The path must start with a slash, and blank lines are
    // skipped. For "0:://a" all leading slashes must go before joining, because `operator/` of
    // `fs::path` drops the left side when the right side is absolute.
    const Case cases[] = {
        {"0::/user.slice/user-1000.slice/example.scope\n", root / "user.slice/user-1000.slice/example.scope"},
        {"0::/user.slice/user-1000.slice/example.scope\n1:name=systemd:/\n", std::nullopt},
        {"0::/\n", root},
        {"0::\n", std::nullopt},
        {"0::relative\n", std::nullopt},
        {"\n  \n0:://a\n\n", root / "a"},
        {"", std::nullopt},
        {"9:name=systemd:/\n8:pids:/\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(linux::scope_dir(c.text), c.dir) << c.text;
}

TEST(SystemdMajor, Table) {
    // The version is the second word of the first line, and the first word must be exactly
    // "systemd". A leading empty line therefore gives none, even though the next line would match.
    const std::pair<std::string, std::optional<std::uint32_t>> cases[] = {
        {"systemd 255 (255.4-1ubuntu8)\n+PAM", 255},
        {"systemd 252 (252.22-1)", 252},
        {"systemd +253", 253},
        {"systemd", std::nullopt},
        {"systemd x", std::nullopt},
        {"libsystemd 255", std::nullopt},
        {"\nsystemd 255", std::nullopt},
    };
    for (const auto& [text, major] : cases) EXPECT_EQ(linux::systemd_major(text), major) << text;
}

TEST(ScopePrefix, DependsOnTheSystemdVersionAndTheMemoryCap) {
    // The version decides which options are passed: 253 adds the OOMPolicy property and 254 adds
    // --expand-environment=no. Older systemd would refuse options it doesn't know, so the fake
    // backend starts at 252 and is raised step by step.
    Backend b{"tavixstudio.slice", "tavixstudio-4242.slice", "/x", 252, true, true};
    auto [old_args, old_unit] = linux::scope_prefix(b, CapSettings{6, 12288, 0, true});
    EXPECT_TRUE(old_unit.starts_with("tavixstudio-4242-")) << old_unit;
    EXPECT_TRUE(old_unit.ends_with(".scope"));
    // Only the memory cap is repeated on the scope. The core and swap caps are absent here, as
    // they are set on the main slice by `apply`.
    EXPECT_EQ(joined(old_args), fmt::format("systemd-run --user --scope --quiet --collect "
                                            "--slice=tavixstudio-4242.slice --unit={} -p TimeoutStopSec=2000ms "
                                            "-p MemoryMax=12288M --",
                                            old_unit));
    b.systemd = 253;
    // With the memory cap off, the MemoryMax property is left out entirely, and the OOM policy is
    // still passed.
    auto [a253, u253] = linux::scope_prefix(b, CapSettings{6, std::nullopt, 0, true});
    EXPECT_NE(u253, old_unit) << "every scope gets its own number";
    EXPECT_EQ(joined(a253), fmt::format("systemd-run --user --scope --quiet --collect --slice=tavixstudio-4242.slice "
                                        "--unit={} -p TimeoutStopSec=2000ms -p OOMPolicy=continue --",
                                        u253));
    b.systemd = 254;
    auto [a254, u254] = linux::scope_prefix(b, CapSettings{6, 100, 0, true});
    EXPECT_TRUE(joined(a254).ends_with("-p MemoryMax=100M -p OOMPolicy=continue --expand-environment=no --"));
}

TEST_F(FakeMachine, ApplySetsTheThreeProperties) {
    // CPUQuota counts in percent of one processor, so 6 cores become 600%.
    ASSERT_TRUE(linux::apply("tavixstudio.slice", CapSettings{6, 12288, 6144, true}));
    // Caps that are off must still be sent. An empty CPUQuota and "infinity" clear whatever an
    // earlier call set; leaving the properties out would keep the old limits.
    ASSERT_TRUE(linux::apply("tavixstudio.slice", CapSettings{std::nullopt, std::nullopt, std::nullopt, true}));
    auto all = calls();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(joined(all[0]), "systemctl --user set-property --runtime tavixstudio.slice CPUQuota=600% "
                              "MemoryMax=12288M MemorySwapMax=6144M");
    EXPECT_EQ(joined(all[1]), "systemctl --user set-property --runtime tavixstudio.slice CPUQuota= "
                              "MemoryMax=infinity MemorySwapMax=infinity");
    // The text the failing program reports comes back as the error, so callers can show the user
    // systemd's own reason.
    ScopedEnv failing("TAVIX_FAKE_SYSTEMCTL_FAIL", "Access denied");
    auto refused = linux::apply("tavixstudio.slice", CapSettings{});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Access denied");
}

TEST_F(FakeMachine, ProbeFindsTheSliceAndItsControllers) {
    LogCapture captured;
    auto state = probe(CapSettings{6, 12288, 6144, true}, std::nullopt);
    ASSERT_TRUE(state->backend());
    const Backend& b = *state->backend();
    EXPECT_EQ(b.main_slice, "tavixstudio.slice");
    EXPECT_EQ(b.instance_slice, fmt::format("tavixstudio-{}.slice", ::getpid()));
    // Found by taking the scope's path and dropping its last two parts, the scope and the instance
    // slice.
    EXPECT_EQ(b.slice_dir, slice_dir_);
    EXPECT_EQ(b.systemd, 255u);
    EXPECT_TRUE(b.cpu && b.memory);
    EXPECT_EQ(state->status().summary(),
              "cpu kernel (6 of 8 cores), memory kernel (12288 MB, swap 6144 MB) via tavixstudio.slice");
    auto all = calls();
    // The order matters: first the user manager's version, then the caps on the main slice, then a
    // trial scope. The trial runs `cat` on the cgroup file from inside the scope, and its output
    // tells `probe` where systemd really placed it.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(joined(all[0]), "systemctl --user --version");
    EXPECT_EQ(joined(all[1]), "systemctl --user set-property --runtime tavixstudio.slice CPUQuota=600% "
                              "MemoryMax=12288M MemorySwapMax=6144M");
    // The unit name ends in a running number that depends on how many scopes this process has
    // named before, so the test checks only the text on either side of it.
    EXPECT_TRUE(joined(all[2]).starts_with(fmt::format("systemd-run --user --scope --quiet --collect "
                                                       "--slice=tavixstudio-{}.slice --unit=tavixstudio-{}-",
                                                       ::getpid(), ::getpid())))
        << joined(all[2]);
    EXPECT_TRUE(joined(all[2]).ends_with("-p TimeoutStopSec=2000ms -p MemoryMax=12288M -p OOMPolicy=continue "
                                         "--expand-environment=no -- cat " +
                                         (tmp_ / "proc/self/cgroup").string()))
        << joined(all[2]);
    // Success is silent; the log is used only for a setup that can't be used.
    EXPECT_TRUE(captured.lines().empty());
}

TEST_F(FakeMachine, ProbeWithoutTheMemoryController) {
    // Controllers are judged separately. Losing memory keeps the core cap in force, and the reason
    // names the one that is missing.
    write_text(slice_dir_ / "cgroup.controllers", "cpuset cpu io pids\n");
    auto state = probe(CapSettings{6, 12288, 6144, true}, std::nullopt);
    EXPECT_EQ(state->status().summary(),
              "cpu kernel (6 of 8 cores), memory none via tavixstudio.slice (no memory controller)");
    write_text(slice_dir_ / "cgroup.controllers", "memory\n");
    EXPECT_EQ(probe(CapSettings{6, 12288, 6144, true}, std::nullopt)->status().reason, Unsupported::NoCpuController);
    // A controllers file that can't be read counts as having neither controller, which has its own
    // reason.
    fs::remove(slice_dir_ / "cgroup.controllers");
    EXPECT_EQ(probe(CapSettings{6, 12288, 6144, true}, std::nullopt)->status().reason, Unsupported::NoControllers);
}

TEST_F(FakeMachine, CgroupV1IsSilentAndStartsNothing) {
    LogCapture captured;
    // The "0::/" line alone would pass as v2; the numbered lines make this a hybrid tree. The
    // check comes before any program is started, which the empty call log shows.
    write_text(tmp_ / "proc/self/cgroup", "9:name=systemd:/\n8:pids:/\n0::/\n");
    auto state = probe(CapSettings{6, 12288, 6144, true}, std::nullopt);
    EXPECT_FALSE(state->backend());
    EXPECT_EQ(state->status().summary(), "cpu none, memory none (cgroup v1)");
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(captured.lines().empty());
}

TEST(RealMachine, ThisMachineIsCgroupV1) {
    // The test machine mounts cgroup v1 hierarchies; the real roots must see that.
    set_roots(SystemRoots{});
    auto state = probe(CapSettings{6, 12288, 6144, true}, std::nullopt);
    // This test doesn't use the fixture, so no fake programs are put on the search path and
    // `probe` sees the machine as it is. Where the slice works there is no v1 answer to check, so
    // the test is skipped.
    if (state->backend()) GTEST_SKIP() << "this machine has a usable user slice";
    EXPECT_EQ(state->status().reason, Unsupported::CgroupV1);
    EXPECT_TRUE(state->status().summary().ends_with("(cgroup v1)"));
}

TEST_F(FakeMachine, UserManagerFailuresAreLoggedOnce) {
    struct Case {
        const char* env;
        const char* value;
        std::string line;
    };
    // Each case breaks a later step of `probe`: reaching the user bus, reading the version,
    // setting the caps, starting the trial scope. All four end with the same reason, so only the
    // log line tells them apart.
    const Case cases[] = {
        {"TAVIX_FAKE_SYSTEMCTL_NO_USER", "1",
         "[caps] no usable systemd user slice: Failed to connect to bus: No medium found"},
        {"TAVIX_FAKE_SYSTEMD_VERSION", "not systemd",
         "[caps] no usable systemd user slice: systemctl --user --version failed"},
        {"TAVIX_FAKE_SYSTEMCTL_FAIL", "Access denied", "[caps] no usable systemd user slice: Access denied"},
        {"TAVIX_FAKE_SYSTEMD_RUN_FAIL", "Failed to start transient scope unit",
         "[caps] no usable systemd user slice: Failed to start transient scope unit"},
    };
    for (const auto& c : cases) {
        LogCapture captured;
        // Limited to one pass of the loop, so that a failure from one case doesn't hide the step
        // the next case is about.
        ScopedEnv env(c.env, c.value);
        auto state = probe(CapSettings{6, 12288, 6144, true}, std::nullopt);
        EXPECT_FALSE(state->backend()) << c.env;
        EXPECT_EQ(state->status().reason, Unsupported::NoUserManager) << c.env;
        EXPECT_EQ(captured.lines(), std::vector<std::string>{c.line}) << c.env;
    }
}

TEST_F(FakeMachine, TheScopeNeedsAGrandparent) {
    LogCapture captured;
    // The fake scope sits directly below the cgroup root. Its parent is the root itself, so there
    // is no directory two levels up to use as the main slice.
    scope_line("0::/a.scope");
    auto state = probe(CapSettings{}, std::nullopt);
    EXPECT_EQ(state->status().reason, Unsupported::NoUserManager);
    EXPECT_EQ(captured.lines(), std::vector<std::string>{"[caps] no usable systemd user slice: the scope has no "
                                                         "grandparent cgroup"});
}

TEST(SliceName, DefaultDataDirectoryOrAHashOfThePath) {
    EXPECT_EQ(linux::slice_name("/home/u/.local/share/app", "/home/u/.local/share/app"), "tavixstudio.slice");
    // A trailing slash must not turn the default directory into a different one, or the same
    // installation would get two slices.
    EXPECT_EQ(linux::slice_name("/home/u/.local/share/app/", "/home/u/.local/share/app"), "tavixstudio.slice");
    std::string other = linux::slice_name("/tmp/data", "/home/u/.local/share/app");
    EXPECT_EQ(other.size(), std::string("tavixstudio").size() + 8 + std::string(".slice").size());
    EXPECT_TRUE(other.starts_with("tavixstudio") && other.ends_with(".slice"));
    // In systemd a dash in a slice name means nesting: "tavixstudio-42.slice" is a child of
    // "tavixstudio.slice". A dash before the hash would put this main slice inside the default
    // one, under its caps.
    EXPECT_EQ(other.find('-'), std::string::npos);
    // The default directory decides only whether a hash is used; it does not go into the hash.
    EXPECT_EQ(other, linux::slice_name("/tmp/data", "/elsewhere")) << "the same path always gives the same name";
    EXPECT_NE(other, linux::slice_name("/tmp/data2", "/elsewhere"));
}

TEST_F(FakeMachine, ProbeNamesTheMainSliceByDataDirectory) {
    {
        // Without HOME the default data directory is not known, so there is nothing to compare
        // with and the plain name is used. The inner block ends this override before the next one
        // starts.
        ScopedEnv home("HOME", std::nullopt);
        EXPECT_EQ(probe(CapSettings{}, tmp_ / "data")->status().slice, "tavixstudio.slice");
    }
    ScopedEnv home("HOME", (tmp_ / "home").string());
    auto other = probe(CapSettings{}, tmp_ / "data")->status().slice;
    ASSERT_TRUE(other);
    EXPECT_EQ(*other, linux::slice_name(tmp_ / "data", "/nowhere"));
}

// Gives the id of a process that has certainly ended. The child leaves through `_exit` so that it
// doesn't run the test program's exit handlers or flush its buffers a second time. Waiting for it
// matters too: until then it is a zombie and its id still counts as existing.
std::uint32_t dead_pid() {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return static_cast<std::uint32_t>(pid);
}

TEST_F(FakeMachine, SweepStopsOnlyDeadInstancesSlices) {
    std::uint32_t dead = dead_pid();
    // One slice of a dead process, one of this living process, one whose suffix is not a number
    // and one with a foreign prefix. Only the first may be stopped; stopping the second would end
    // this instance's own runs.
    for (auto name : {fmt::format("tavixstudio-{}.slice", dead), fmt::format("tavixstudio-{}.slice", ::getpid()),
                      std::string("tavixstudio-abc.slice"), std::string("other-1.slice")})
        fs::create_directories(slice_dir_ / name);
    Backend b{"tavixstudio.slice", fmt::format("tavixstudio-{}.slice", ::getpid()), slice_dir_, 255, true, true};
    linux::sweep_dead_instances(b);
    auto all = calls();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(joined(all[0]), fmt::format("systemctl --user stop tavixstudio-{}.slice", dead));

    LogCapture captured;
    // The fake stop doesn't remove the directory, so a second sweep finds the same dead slice
    // again. A failed stop is logged and nothing more.
    ScopedEnv failing("TAVIX_FAKE_SYSTEMCTL_FAIL", "Unit not loaded.");
    linux::sweep_dead_instances(b);
    EXPECT_EQ(captured.lines(),
              std::vector<std::string>{fmt::format(
                  "[caps] could not stop tavixstudio-{}.slice, a dead instance's slice: Unit not loaded.", dead)});
}

TEST_F(FakeMachine, OomKillsReadsTheFirstReadableLine) {
    // "oom" is a different counter and must not match by prefix. The unreadable "x" is passed
    // over, unlike in `meminfo_mb`, and the 9 is not reached because 7 was read first.
    write_text(slice_dir_ / "memory.events", "oom 3\noom_kill x\noom_kill  +7 \noom_kill 9\n");
    EXPECT_EQ(linux::oom_kills(slice_dir_), 7u);
    // A file without the counter and a missing file both give none and not 0, which would look
    // like a real count.
    write_text(slice_dir_ / "memory.events", "oom_group_kill 4\n");
    EXPECT_EQ(linux::oom_kills(slice_dir_), std::nullopt);
    EXPECT_EQ(linux::oom_kills(tmp_ / "nowhere"), std::nullopt);
}

// Adds a probed and installed state to the fake machine, so that `command`, `output`, `set` and
// `stop_all` work on a capped instance.
class CappedRuns : public FakeMachine {
protected:
    void SetUp() override {
        FakeMachine::SetUp();
        auto state = probe(CapSettings{6, 12288, 6144, true}, std::nullopt);
        ASSERT_TRUE(state->backend());
        replace_state_for_tests(std::move(state));
        // Drops the three calls `probe` has logged, so tests can count and index their own calls
        // from 0.
        fs::remove(tmp_ / "systemd.log");
    }
    // A shell command that sets the slice's kill count first.
    proc::Command shell(const std::string& script) {
        // `command` puts the program at the end of the systemd-run arguments, so whatever is
        // appended afterwards goes to the shell and not to systemd-run.
        proc::Command c = command("/bin/sh");
        c.args.push_back("-c");
        c.args.push_back(script);
        return c;
    }
    std::string bump(int n) {
        // The script rewrites the counter from inside the run, so the count rises between the
        // start and the end of that run, as it would with a real kill. The doubled backslashes
        // leave "\n" for the shell's `printf` to turn into line ends.
        return fmt::format("printf 'oom 1\\noom_kill {}\\n' > '{}'; ", n, (slice_dir_ / "memory.events").string());
    }
};

TEST_F(CappedRuns, CommandsRunInAScopeOfTheInstanceSlice) {
    proc::Command c = command("/bin/echo");
    EXPECT_EQ(c.program, "systemd-run");
    EXPECT_EQ(c.args.back(), "/bin/echo");
    c.args.push_back("hi");
    auto out = output(c);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->output.out, "hi\n");
    EXPECT_FALSE(out->memory_kill);
    auto all = calls();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0][0], "systemd-run");
    // Index 6 follows the program name, four plain options and the slice option.
    EXPECT_EQ(all[0][6].substr(0, 7), "--unit=");
    auto [args, unit] = prefix();
    ASSERT_TRUE(unit);
    EXPECT_EQ(args.front(), "systemd-run");
}

TEST_F(CappedRuns, AMemoryCapKillIsTold) {
    // Stand for other runs being active. The message below speaks of 2, so neither the entry
    // watched with true nor the run itself is counted.
    guard::watch(777001, false);
    guard::watch(777002, false);
    guard::watch(777003, true);
    // The count goes from 0 to 1 and the shell then kills itself, which gives both conditions: a
    // failed run and a risen count.
    auto out = output(shell(bump(1) + "kill -9 $$"));
    // Done before the first assertion, because a failing ASSERT returns at once and would leave
    // these entries for later tests.
    guard::unwatch(777001);
    guard::unwatch(777002);
    guard::unwatch(777003);
    ASSERT_TRUE(out) << out.error();
    ASSERT_TRUE(out->memory_kill);
    EXPECT_EQ(*out->memory_kill,
              "MEMORY CAP \u2014 this run failed while Studio's memory cap (12288 MB across everything Studio runs) "
              "was killing processes, with 2 other Studio runs active. Call await_studio_idle, then re-run it "
              "unchanged. If it is killed again with nothing else running, the run itself needs less memory: "
              "narrow it (fewer samples, fewer steps) or ask the user to raise the cap in Settings \u2192 Resources.");
}

TEST_F(CappedRuns, OnlyAFailedRunWhileTheCountRoseIsAMemoryKill) {
    auto ok = output(shell(bump(5) + "exit 0"));
    ASSERT_TRUE(ok);
    EXPECT_FALSE(ok->memory_kill) << "a run that succeeded was not killed";
    // The count is still 5 from the run before. It is compared with its value at this run's own
    // start, so an earlier kill is not blamed on a run that simply failed.
    auto same = output(shell("exit 3"));
    ASSERT_TRUE(same);
    EXPECT_FALSE(same->memory_kill) << "the count stayed";
    // The last argument is the count at the start of a run. The count is now 5, so 4 means it has
    // risen, and the two calls after this one show that an end by the caller or a success each
    // rule out a memory kill.
    EXPECT_TRUE(killed_by_memory_cap(false, false, 4));
    EXPECT_FALSE(killed_by_memory_cap(false, true, 4)) << "ended by the caller";
    EXPECT_FALSE(killed_by_memory_cap(true, false, 4));
    // Only the first 200 characters are searched, so the number of other runs has to appear early
    // in the message.
    EXPECT_EQ(memory_kill_reason(0).substr(0, 200).find("no other Studio runs") != std::string::npos, true);
    EXPECT_NE(memory_kill_reason(1).find("with 1 other Studio run active"), std::string::npos);
    // `output` must remove its own entry, or a finished run would go on being counted as active.
    EXPECT_TRUE(guard::roots().empty()) << "finished runs are unwatched";
}

TEST_F(CappedRuns, SetAppliesAndStopAllStopsTheInstanceSlice) {
    ASSERT_TRUE(set(CapSettings{2, 4096, 0, true}));
    EXPECT_EQ(status().settings, (CapSettings{2, 4096, 0, true}));
    {
        ScopedEnv failing("TAVIX_FAKE_SYSTEMCTL_FAIL", "Access denied");
        // The new caps must be applied before the state takes them over. When systemd refuses, the
        // status goes on showing the caps that are really in force.
        auto refused = set(CapSettings{1, 1024, 0, true});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "Access denied");
        EXPECT_EQ(status().settings, (CapSettings{2, 4096, 0, true})) << "the running caps stay";
        LogCapture captured;
        // Stopping returns nothing, so the log line is the only sign of a failure.
        caps::stop_all();
        EXPECT_EQ(captured.lines(), std::vector<std::string>{fmt::format(
                                        "[proc] could not stop tavixstudio-{}.slice: Access denied", ::getpid())});
    }
    // Removes the calls logged so far, so that exactly one stop is left to check.
    fs::remove(tmp_ / "systemd.log");
    caps::stop_all();
    auto all = calls();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(joined(all[0]), fmt::format("systemctl --user stop tavixstudio-{}.slice", ::getpid()));
}

TEST_F(FakeMachine, WithoutStateNothingIsCappedOrStopped) {
    EXPECT_EQ(command("/bin/echo").program, "/bin/echo");
    EXPECT_TRUE(prefix().first.empty());
    // Succeeds although there is nothing to apply the caps to, and the values are not kept: the
    // status further down still shows the defaults.
    EXPECT_TRUE(set(CapSettings{1, 1024, 0, true}));
    // Without a state no run can be a memory kill, so callers need not check first whether caps
    // are in force.
    EXPECT_FALSE(killed_by_memory_cap(false, false, 0));
    EXPECT_EQ(memory_kills(), 0u);
    caps::stop_all();
    EXPECT_TRUE(calls().empty());
    Status s = status();
    EXPECT_EQ(s.settings, settings::defaults());
    EXPECT_EQ(s.cpu, Enforcement::None);
    EXPECT_EQ(s.mem_total_mb, 16384u);
    EXPECT_EQ(s.cores, 8u);
}

TEST_F(FakeMachine, CommandsAnswerTheSettingsPage) {
    // As the page receives them.
    auto page = json::to_json(commands::resource_caps_status(tmp_ / "data")).value();
    // No state is installed yet, so both enforcements are "none" and there is no reason to give.
    // The data directory has no settings file either, so the caps equal the defaults.
    EXPECT_EQ(json::to_compact(page),
              R"({"caps":{"cpuCores":6,"memMb":12288,"pressureGuard":true,"swapMb":6144},"cores":8,"cpu":"none",)"
              R"("defaults":{"cpuCores":6,"memMb":12288,"pressureGuard":true,"swapMb":6144},"memTotalMb":16384,)"
              R"("memory":"none","reason":null,"swapTotalMb":8192})");
    // The directory arrives as a result that may already hold an error, and that error is handed
    // on unchanged.
    auto no_dir =
        commands::resource_caps_set(fail("no app data dir"), {std::nullopt, std::nullopt, std::nullopt, true});
    ASSERT_FALSE(no_dir);
    EXPECT_EQ(no_dir.error(), "no app data dir");

    auto state = probe(CapSettings{6, 12288, 6144, true}, std::nullopt);
    replace_state_for_tests(std::move(state));
    fs::create_directories(tmp_ / "data");
    auto set = commands::resource_caps_set(tmp_ / "data", {100, std::nullopt, std::nullopt, false});
    ASSERT_TRUE(set) << set.error();
    auto set_page = json::to_json(*set);
    // 100 cores are clamped to the machine's 8 before anything is stored or applied, so the
    // answer, the file and the running state agree.
    EXPECT_EQ((*set_page)["caps"],
              (Json{{"cpuCores", 8}, {"memMb", nullptr}, {"pressureGuard", false}, {"swapMb", nullptr}}));
    EXPECT_EQ((*set_page)["cpu"], "kernel");
    auto stored = json::parse(read_text(tmp_ / "data" / "settings.json"));
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["resourceCaps"], (*set_page)["caps"]);
    EXPECT_EQ(status().settings.cpu_cores, 8u);

    ScopedEnv failing("TAVIX_FAKE_SYSTEMCTL_FAIL", "Access denied");
    // The file is written before the caps are applied. When systemd refuses, the file holds 2
    // cores while the running caps stay at 8, and the caller still gets the error.
    auto refused = commands::resource_caps_set(tmp_ / "data", {2, std::nullopt, std::nullopt, true});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Access denied");
    auto kept = json::parse(read_text(tmp_ / "data" / "settings.json"));
    EXPECT_EQ((*kept)["resourceCaps"]["cpuCores"], 2) << "stored even though it could not be applied";
    EXPECT_EQ(status().settings.cpu_cores, 8u);
}

TEST(OsRelease, Table) {
    // An empty value and one of 65 characters are refused, while 64 is the longest accepted. A
    // refused line lets a later one answer, as "second" shows. Spaces around the value are trimmed
    // before the quotes, or the quotes of "fedora" would not be at the ends.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"ID=\"ubuntu\"\n", "ubuntu"},
        {"ID=''\n", std::nullopt},
        {"ID=" + std::string(65, 'a') + "\n", std::nullopt},
        {"ID=" + std::string(64, 'a') + "\n", std::string(64, 'a')},
        {"ID_LIKE=debian\nID=arch\n", "arch"},
        {"ID=has space\nID=second\n", "second"},
        {"ID= 'fedora' \n", "fedora"},
        {"NAME=x\n", std::nullopt},
    };
    for (const auto& [text, id] : cases) EXPECT_EQ(report::os_release(text, "ID"), id) << text;
}

TEST_F(FakeMachine, PlatformDetectReadsItsFacts) {
    auto p = report::Platform::detect();
    // The file ends with a newline, which has to be trimmed first because `safe_fact` accepts no
    // white space.
    EXPECT_EQ(p.kernel, "6.1.0-18-amd64");
    EXPECT_EQ(p.distro, "debian");
    EXPECT_EQ(p.distro_version, "12");
    EXPECT_EQ(p.systemd, 255u);
    EXPECT_EQ(p.arch, "x86_64");
    // A space inside the text makes the whole fact disappear; it is not cut to "6.1". The slash
    // further down has the same effect.
    write_text(tmp_ / "proc/sys/kernel/osrelease", "6.1 custom\n");
    fs::remove(tmp_ / "os-release");
    auto q = report::Platform::detect();
    EXPECT_EQ(q.kernel, std::nullopt);
    EXPECT_EQ(q.distro, std::nullopt);
    write_text(tmp_ / "proc/sys/kernel/osrelease", "6.1/x\n");
    EXPECT_EQ(report::Platform::detect().kernel, std::nullopt);

    Status st{{}, 1, std::nullopt, 1, Enforcement::None, Enforcement::None, Unsupported::CgroupV1};
    // Uses `p`, read before the files were changed. The reason is the machine-readable
    // "cgroup-v1", not the "cgroup v1" of the summary, and the systemd version is sent as a
    // number.
    EXPECT_EQ(json::to_compact(report::caps_status_properties(st, p)),
              R"({"arch":"x86_64","cpu":"none","distro":"debian","distro_version":"12","memory":"none",)"
              R"("os_version":"6.1.0-18-amd64","reason":"cgroup-v1","systemd":255})");
}

} // namespace
} // namespace tavix::studio::caps
