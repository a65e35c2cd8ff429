/*
 * Checks the log's text and JSON forms, first through the pure formatter and then through the
 * logging calls themselves. The output target and the JSON mode are global to the log, so a
 * fixture redirects them for a test and puts them back afterwards.
 */
#include "engine/io/log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavix::engine::io {
namespace {

TEST(EngineLog, EntryTexts) {
    struct Case {
        std::string header, message;
        bool json, colour;
        std::string text;
    };
    // Headers are right-aligned to 12 columns: "Parsing" has 7 characters and gets 5 spaces.
    // Longer headers are kept whole and push the message right. The JSON form ignores the colour
    // flag and adds no line end.
    const std::vector<Case> cases = {
        {"Parsing", "spec.tvx", false, false, "     Parsing spec.tvx\n"},
        {"Result", "ok", false, false, "      Result ok\n"},
        {"TwelveChars!", "m", false, false, "TwelveChars! m\n"},
        {"FourteenChars!", "m", false, false, "FourteenChars! m\n"},
        {"", "", false, false, "             \n"},
        {"Parsing", "spec.tvx", false, true, "\x1b[33m     Parsing\x1b[0m spec.tvx\n"},
        {"Trace", "a \"quoted\"\nline", true, false, R"({"header":"Trace","message":"a \"quoted\"\nline"})"},
        {"Elapsed", "3 ms", true, true, R"({"header":"Elapsed","message":"3 ms"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(log::entry_text(c.header, c.message, c.json, c.colour), c.text) << c.header;
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override { previous = log::set_output(&out); }
    // The log must let go of `out` before the fixture destroys it, and the next test expects to
    // start in text mode.
    void TearDown() override {
        log::set_output(previous);
        log::set_json_mode(false);
    }
    std::string text;
    ktf::StringOutput out{text};
    ktf::Output* previous = nullptr;
};

TEST_F(LogTest, JsonModeWritesObjectsWithoutLineEnds) {
    EXPECT_FALSE(log::json_mode());
    log::set_json_mode(true);
    log::log("Simulation", "{} samples of {}", 10, "spec");
    log::log("Result", "ok");
    EXPECT_EQ(text, R"({"header":"Simulation","message":"10 samples of spec"}{"header":"Result","message":"ok"})");
}

TEST_F(LogTest, TextModeWritesAlignedLines) {
    log::log("Error", "{}", "no such file");
    // The test does not fix whether colour is on, so the expected line is built with the log's own
    // answer.
    EXPECT_EQ(text, log::entry_text("Error", "no such file", false, log::colour_enabled()));
}

} // namespace
} // namespace tavix::engine::io
