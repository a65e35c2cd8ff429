// Reading a request record from a stream: both record forms, the errors as reported, and
// no reading past the end of the value.
#include "engine/cli/stdin_record.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace tavix::engine::cli::test_records {
// A small record for these tests; the order of its fields is their order in the array form.
struct Probe {
    std::uint64_t count = 0;
    std::string label;
    bool verbose = false;
    friend bool operator==(const Probe&, const Probe&) = default;
};
} // namespace tavix::engine::cli::test_records

namespace tavix::json {
// Tells the JSON codec how to read Probe. The first two fields are required; verbose may be absent
// and then keeps its default, which is why [3,"x"] is a full record.
template <> struct Record<engine::cli::test_records::Probe> {
    using T = engine::cli::test_records::Probe;
    static constexpr std::string_view name = "Probe";
    static constexpr auto fields =
        entries(field<&T::count>("count"), field<&T::label>("label"), field<&T::verbose>("verbose", Absent::Default));
};
} // namespace tavix::json

namespace tavix::engine::cli {
namespace {

using test_records::Probe;

// Feeds `text` through a pipe whose writing end stays open while the record is read.
[[nodiscard]] std::expected<Probe, CommandError> read_from_open_pipe(const std::string& text) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    // The whole text is written before reading starts, on the same thread, so it must fit in the
    // pipe's buffer or the write would block.
    EXPECT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // With the writing end open there is no end of file: a reader that looked past the value for
    // more input would hang here.
    auto got = read_stdin_record<Probe>(fds[0]);
    ::close(fds[0]);
    ::close(fds[1]);
    return got;
}

TEST(StdinRecord, ReadsEitherFormAndStopsAtTheEndOfTheValue) {
    const Probe expected{3, "x", false};
    // The first text also has leading white space and an unknown member, which is skipped.
    for (const std::string text : {" \t\r\n{\"label\":\"x\",\"other\":[1,{}],\"count\":3}", "[3,\"x\"]",
                                   "{\"count\":3,\"label\":\"x\"} trailing text {", "[3,\"x\",false]{\"second\":1}"}) {
        auto got = read_from_open_pipe(text);
        ASSERT_TRUE(got) << text << ": " << got.error().message;
        EXPECT_EQ(*got, expected) << text;
    }
}

TEST(StdinRecord, ReportsTheReadersMessageWithItsPosition) {
    // The column is where reading stopped: in the duplicate case, 18 is the closing quote of the
    // second "count" key.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\"text\"", "invalid type: string \"text\", expected struct Probe at line 1 column 6"},
        {"[3]", "invalid length 1, expected struct Probe with 3 elements at line 1 column 3"},
        {"{\"count\":1}", "missing field `label` at line 1 column 11"},
        {"{\"count\":1,\"count\":2,\"label\":\"\"}", "duplicate field `count` at line 1 column 18"},
    };
    for (const auto& [text, message] : cases) {
        auto got = read_from_open_pipe(text);
        ASSERT_FALSE(got) << text;
        EXPECT_EQ(got.error().message, message) << text;
        EXPECT_TRUE(got.error().location.has_value());
    }
}

} // namespace
} // namespace tavix::engine::cli
