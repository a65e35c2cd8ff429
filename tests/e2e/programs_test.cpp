#include "testing/child.hpp"

#include <gtest/gtest.h>

namespace tavix::programs_test {
namespace {

using ::tavix::testing::run_child;

struct Program {
    const char* name;
    const char* path;
    const char* usage_start; // the first line of its usage text
};

const Program kPrograms[] = {{"tavix-engine", TAVIX_ENGINE_PATH, "Usage: tavix-engine"},
                             {"tavix-studio", TAVIX_STUDIO_PATH, "tavix-studio [WORKSPACE]\n"}};

TEST(Programs, ReportTheirVersionAndUsage) {
    for (const auto& p : kPrograms) {
        auto version = run_child({p.path, "--version"});
        EXPECT_EQ(version.exit_code, 0) << p.name;
        EXPECT_EQ(version.out, std::string(p.name) + " " + TAVIX_VERSION + "\n");

        auto help = run_child({p.path, "--help"});
        EXPECT_EQ(help.exit_code, 0) << p.name;
        EXPECT_NE(help.out.find(p.usage_start), std::string::npos) << help.out;
    }
}

// The demo's mock shims run the program that installed them; inside a test that is the test
// program, which must refuse instead of running its whole suite again in each child.
TEST(Programs, ATestProgramDoesNotStandInForTheStudio) {
    for (const char* flag : {"--mock-loops", "--mock-tavix"}) {
        auto r = run_child({"/proc/self/exe", flag, "serve", "--host", "/nowhere", "--exit-with", "stdin"});
        EXPECT_EQ(r.exit_code, 2) << flag;
        EXPECT_NE(r.err.find("is a test program, not tavix-studio"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << flag;
    }
}

} // namespace
} // namespace tavix::programs_test
