// Reading from a stream: the value is complete without the end of the stream, bytes arrive
// in pieces of any size, and positions and errors are those of the same text in memory.
#include "common/json/json.hpp"
#include "common/sys.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tavix::json {
namespace {

using namespace std::chrono_literals;

struct Pipe {
    sys::Fd read, write;
    Pipe() {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        read = sys::Fd(fds[0]);
        write = sys::Fd(fds[1]);
    }
};

std::string outcome(const std::expected<Json, Error>& doc) {
    return doc ? to_compact(*doc) : "error: " + doc.error().to_string();
}

// The document at the start of the pipe while its writer keeps the pipe open; the write
// end is closed after the deadline at the latest, so a reader that waits for more cannot
// hang the test.
std::string read_while_open(std::string_view text) {
    Pipe pipe;
    EXPECT_TRUE(sys::write_all(pipe.write.get(), text));
    auto reading = std::async(std::launch::async, [fd = pipe.read.get()] {
        auto reader = TextReader::from_fd(fd);
        return outcome(parse_value(reader));
    });
    bool in_time = reading.wait_for(10s) == std::future_status::ready;
    pipe.write.reset();
    std::string got = reading.get();
    return in_time ? got : "still waiting for input after the value";
}

TEST(TextStream, ValueIsReadWhileTheWriterKeepsThePipeOpen) {
    EXPECT_EQ(read_while_open("{\"a\":[1,2,\"x\"]}"), "{\"a\":[1,2,\"x\"]}");
    EXPECT_EQ(read_while_open("  [true, null] and more text"), "[true,null]");
    EXPECT_EQ(read_while_open("\"s\"{"), "\"s\"");
    EXPECT_EQ(read_while_open("null"), "null");
    // A number ends only at the byte after it.
    EXPECT_EQ(read_while_open("123\n"), "123");
}

// Writes the text to the pipe in pieces of `piece` bytes, each only after the reader took
// the one before, so every read returns exactly one piece. Stops when the reader is done.
void feed(int fd, const std::string& text, std::size_t piece, const std::atomic<bool>& done) {
    for (std::size_t at = 0; at < text.size() && !done; at += piece) {
        if (!sys::write_all(fd, std::string_view(text).substr(at, piece))) return;
        for (;;) {
            int queued = 0;
            if (done || ::ioctl(fd, FIONREAD, &queued) != 0 || queued == 0) break;
            std::this_thread::sleep_for(10us);
        }
    }
}

std::string read_in_pieces(const std::string& text, std::size_t piece, std::uint32_t limit = kDefaultNestingLimit) {
    // A reader that stops early closes its end; the writer then gets EPIPE, not a signal.
    ::signal(SIGPIPE, SIG_IGN);
    Pipe pipe;
    std::atomic<bool> done = false;
    // The writer closes its end when it has written everything.
    std::thread writer([&, w = std::move(pipe.write)] { feed(w.get(), text, piece, done); });
    std::string got;
    {
        auto reader = TextReader::from_fd(pipe.read.get(), limit);
        auto doc = parse_value(reader);
        got = outcome(doc);
        if (doc) {
            auto end_ok = reader.end();
            if (!end_ok) got = "error: " + end_ok.error().to_string();
        }
    }
    done = true;
    pipe.read.reset();
    writer.join();
    return got;
}

std::string read_in_memory(const std::string& text, std::uint32_t limit = kDefaultNestingLimit) {
    auto doc = parse(text, limit);
    return outcome(doc);
}

TEST(TextStream, BytePiecesGiveTheSameResultsAsMemory) {
    const std::string texts[] = {
        "{\"key\": [1, -2, 3.25e-3, 18446744073709551616, -0, \"a\\u00e9\\ud83d\\ude00\\n\", true, false, null]}",
        "[\"\\uD800\\u0041\"]",
        "{\n  \"a\": 1,\n  \"b\": x\n}",
        "[1,\n2,\n]",
        "[12345678901234567890123.5e-3",
        "\"abc\\u12",
        "[\"\xFF\"]",
        "[1e400]",
        "tru",
        "{\"a\" 1}",
        "  [  ]  x",
    };
    for (const auto& t : texts) {
        std::string expected = read_in_memory(t);
        EXPECT_EQ(read_in_pieces(t, 1), expected) << t;
        EXPECT_EQ(read_in_pieces(t, 3), expected) << t;
    }
}

TEST(TextStream, LargeDocumentAcrossManyBuffers) {
    // Tokens of all kinds, a string far longer than one buffer, and many lines.
    std::string text = "{\"list\": [\n";
    for (int i = 0; i < 20000; ++i) {
        text += "  {\"id\": " + std::to_string(i) + ", \"name\": \"item \\\"" + std::to_string(i) +
                "\\\" \xC3\xA9\", \"ratio\": " + std::to_string(i) + ".5e-1, \"on\": " + (i % 2 ? "true" : "false") +
                "},\n";
    }
    text += "  null],\n\"long\": \"" + std::string(300000, 'z') + "\\t" + std::string(100000, 'y') + "\"}";
    std::string expected = read_in_memory(text);
    ASSERT_EQ(expected.substr(0, 6), "{\"list");
    EXPECT_EQ(read_in_pieces(text, 4096), expected);
    EXPECT_EQ(read_in_pieces(text, 100000), expected);

    // An error far into the stream has the place it has in memory.
    std::string broken = text.substr(0, text.size() - 2) + "\n\n ,]";
    std::string broken_expected = read_in_memory(broken);
    ASSERT_EQ(broken_expected.substr(0, 6), "error:");
    EXPECT_EQ(read_in_pieces(broken, 4096), broken_expected);
    std::string late = text.substr(0, 300000) + "@";
    EXPECT_EQ(read_in_pieces(late, 4096), read_in_memory(late));
}

TEST(TextStream, DeepNestingFromAStream) {
    std::size_t depth = 5000;
    std::string text = std::string(depth, '[') + std::string(depth, ']');
    EXPECT_EQ(read_in_pieces(text, 1000, kDeepNestingLimit), text);
    EXPECT_EQ(read_in_pieces(text, 1000), "error: recursion limit exceeded at line 1 column 128");
}

TEST(TextStream, EndOfStreamInsideAValue) {
    Pipe pipe;
    ASSERT_TRUE(sys::write_all(pipe.write.get(), "[1,\n {\"a\""));
    pipe.write.reset();
    auto reader = TextReader::from_fd(pipe.read.get());
    EXPECT_EQ(outcome(parse_value(reader)), "error: EOF while parsing an object at line 2 column 5");
}

TEST(TextStream, ReadFailureIsAnErrorWithThePlace) {
    // Reading a directory fails with EISDIR.
    auto dir = sys::open("/", O_RDONLY | O_DIRECTORY);
    ASSERT_TRUE(dir);
    auto reader = TextReader::from_fd(dir->get());
    auto doc = parse_value(reader);
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().to_string(), sys::error_text(EISDIR) + " at line 1 column 0");
    // The reader's own steps give the stream's error without a place.
    auto again = TextReader::from_fd(dir->get());
    auto ws = again.parse_whitespace();
    ASSERT_FALSE(ws);
    EXPECT_EQ(ws.error().to_string(), sys::error_text(EISDIR));
}

} // namespace
} // namespace tavix::json
