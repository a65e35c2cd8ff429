#include "engine/ktf/output.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace tavix::engine::ktf {
namespace {

// Records every piece handed on.
class Recorder final : public Output {
public:
    [[nodiscard]] Status write(std::string_view piece) override {
        pieces.emplace_back(piece);
        return {};
    }
    std::vector<std::string> pieces;
};

TEST(BufferedOutput, PassesOnWhenFullAndAtFlush) {
    Recorder inner;
    {
        BufferedOutput out(inner);
        ASSERT_TRUE(out.write("abc"));
        ASSERT_TRUE(out.write(std::string(8000, 'x')));
        EXPECT_TRUE(inner.pieces.empty());
        // Does not fit: what is held goes first, then this piece is held.
        ASSERT_TRUE(out.write(std::string(500, 'y')));
        ASSERT_EQ(inner.pieces.size(), 1u);
        EXPECT_EQ(inner.pieces[0].size(), 8003u);
        // Larger than the buffer: straight through, after what is held.
        ASSERT_TRUE(out.write(std::string(9000, 'z')));
        ASSERT_EQ(inner.pieces.size(), 3u);
        EXPECT_EQ(inner.pieces[1], std::string(500, 'y'));
        EXPECT_EQ(inner.pieces[2].size(), 9000u);
        ASSERT_TRUE(out.write("end"));
        ASSERT_TRUE(out.flush());
        ASSERT_EQ(inner.pieces.size(), 4u);
        EXPECT_EQ(inner.pieces[3], "end");
        ASSERT_TRUE(out.write("left"));
    }
    // Released with text held: it is passed on.
    ASSERT_EQ(inner.pieces.size(), 5u);
    EXPECT_EQ(inner.pieces[4], "left");
}

TEST(FdOutput, ErrorsAreTheSystemsText) {
    int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    FdOutput out(full);
    auto done = out.write("x");
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "No space left on device (os error 28)");

    // Buffered: the failure shows when the buffer is passed on.
    BufferedOutput buffered(out);
    EXPECT_TRUE(buffered.write("y"));
    auto flushed = buffered.flush();
    ASSERT_FALSE(flushed);
    EXPECT_EQ(flushed.error(), "No space left on device (os error 28)");
    ::close(full);

    FdOutput closed(-1);
    EXPECT_EQ(closed.write("x").error(), "Bad file descriptor (os error 9)");
}

TEST(FdOutput, WritesEveryPieceAtOnce) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    FdOutput out(fds[1]);
    ASSERT_TRUE(out.write("{\"a\":"));
    char buf[16] = {};
    EXPECT_EQ(::read(fds[0], buf, sizeof buf), 5);
    EXPECT_EQ(std::string(buf, 5), "{\"a\":");
    ::close(fds[0]);
    ::close(fds[1]);
}

} // namespace
} // namespace tavix::engine::ktf
