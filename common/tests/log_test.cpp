/*
 * Captures log lines through a sink to check their format and flattened line breaks.
 */
#include "common/log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavix {
namespace {

TEST(Log, LinesCarryTheirAreaAndNeverSplit) {
    std::vector<std::string> lines;
    auto previous = set_log_sink([&](std::string_view line) { lines.emplace_back(line); });
    log("loops", "connected to {}", "/run/x.sock");
    log("caps", "two\nlines\rhere");
    // Restored before the assertions, as ASSERT_EQ returns early and the sink refers to a local
    // vector.
    set_log_sink(std::move(previous));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[loops] connected to /run/x.sock");
    EXPECT_EQ(lines[1], "[caps] two lines here");
}

} // namespace
} // namespace tavix
