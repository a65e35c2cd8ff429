#include "testing/child.hpp"

#include <gtest/gtest.h>

namespace tavix {
namespace {

using testing::run_child;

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

} // namespace
} // namespace tavix
