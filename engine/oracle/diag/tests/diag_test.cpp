#include "engine/oracle/diag/diag.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace tavix::engine::oracle::diag {
namespace {

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
    ~Pipe() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    // Everything written so far (the read end is made non-blocking).
    std::string drain() {
        ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
        std::string out;
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }
};

// Fills the pipe's buffer to its last byte, so that the next write to it blocks.
void fill(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const std::string chunk(4096, 'p');
    while (::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    while (::write(fd, "p", 1) > 0) {
    }
    ::fcntl(fd, F_SETFL, flags);
}

// Whether the printer's thread sits in a write (the kernel's view of the thread named so).
bool printer_in_write() {
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return false;
    bool in_write = false;
    while (const dirent* e = ::readdir(tasks)) {
        const std::string dir = std::string("/proc/self/task/") + e->d_name;
        std::string comm;
        std::getline(std::ifstream(dir + "/comm"), comm);
        if (comm != "oracle-diag") continue;
        long call = -1;
        std::ifstream(dir + "/syscall") >> call;
        in_write = call == SYS_write;
    }
    ::closedir(tasks);
    return in_write;
}

TEST(DiagPrinter, LinesArriveInOrderAndFlushWaitsForThem) {
    Pipe pipe;
    Printer printer(pipe.fds[1]);
    printer.line("[oracle] one\n");
    printer.line("[oracle] two\n");
    ASSERT_TRUE(printer.flush(std::chrono::seconds(30)));
    EXPECT_EQ(pipe.drain(), "[oracle] one\n[oracle] two\n");
    EXPECT_EQ(printer.dropped(), 0u);
}

TEST(DiagPrinter, AStalledReaderCostsLinesNotTime) {
    Pipe pipe;
    Printer printer(pipe.fds[1]);
    // Nobody reads the pipe: its buffer is full and the printer blocks on its first line, so the
    // queue fills to its capacity and every further line is dropped at once. (Were the printer
    // slow to start, it could take its first line after drops began and report them early.)
    const std::string text(1000, 'x');
    fill(pipe.fds[1]);
    printer.line(text + "\n");
    for (int waited = 0; !printer_in_write(); ++waited) {
        ASSERT_LT(waited, 30'000) << "the printer never wrote its first line";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::size_t sent = 4 * kQueueCapacity;
    for (std::size_t i = 1; i < sent; ++i) printer.line(text + "\n");
    const std::size_t dropped = printer.dropped();
    EXPECT_EQ(dropped, sent - 1 - kQueueCapacity);
    // A flush request does not fit either.
    EXPECT_FALSE(printer.flush(std::chrono::milliseconds(0)));
    EXPECT_EQ(printer.dropped(), dropped);

    // The reader catches up: the first queued line the printer handles next is preceded by
    // one report of exactly the lines dropped.
    std::string out;
    while (out.find("dropped") == std::string::npos) {
        out += pipe.drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Room comes back as the reader goes on; then the printer answers a flush.
    while (!printer.flush(std::chrono::milliseconds(20))) out += pipe.drain();
    printer.line("[oracle] after\n");
    ASSERT_TRUE(printer.flush(std::chrono::seconds(30)));
    out += pipe.drain();
    const auto report_at = out.find(drop_report(dropped));
    ASSERT_NE(report_at, std::string::npos);
    EXPECT_EQ(out.find("dropped", report_at + drop_report(dropped).size()), std::string::npos) << "one report only";
    EXPECT_TRUE(out.ends_with(text + "\n[oracle] after\n"));
    EXPECT_EQ(printer.dropped(), 0u);
}

TEST(DiagPrinter, ReportTextNamesTheCount) {
    EXPECT_EQ(drop_report(3), "[oracle] … 3 diagnostic line(s) dropped: output was not being consumed fast enough "
                              "(validation is unaffected)\n");
}

} // namespace
} // namespace tavix::engine::oracle::diag
