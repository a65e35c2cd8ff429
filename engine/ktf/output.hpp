#pragma once
// Where JSON text goes, piece by piece: a string in memory, a file descriptor written at once,
// or a file descriptor through an 8192-byte buffer. The first failed write ends the writing;
// what was written before stays written.
#include "common/expected.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace tavix::engine::ktf {

class Output {
public:
    virtual ~Output() = default;
    // Hands one piece of text on; the error is the output's I/O error text.
    [[nodiscard]] virtual Status write(std::string_view piece) = 0;
    // Passes on whatever is held back.
    [[nodiscard]] virtual Status flush() { return {}; }
};

// Appends to a string; cannot fail.
class StringOutput final : public Output {
public:
    explicit StringOutput(std::string& out) : out_(out) {}
    [[nodiscard]] Status write(std::string_view piece) override {
        out_.append(piece);
        return {};
    }

private:
    std::string& out_;
};

// Every piece goes to the descriptor at once. The descriptor is not owned.
// Errors: the system's text ("Broken pipe (os error 32)"); a write that takes no bytes is
// "failed to write whole buffer"; an interrupted write is retried.
class FdOutput final : public Output {
public:
    explicit FdOutput(int fd) : fd_(fd) {}
    [[nodiscard]] Status write(std::string_view piece) override;

private:
    int fd_;
};

// Collects pieces and passes them on when the buffer is full and at flush(); a piece larger
// than the buffer goes through at once. Call flush() at the end: the destructor passes on what
// is left but can only log a failure.
class BufferedOutput final : public Output {
public:
    static constexpr std::size_t kCapacity = 8192;

    explicit BufferedOutput(Output& inner) : inner_(inner) { buffer_.reserve(kCapacity); }
    BufferedOutput(const BufferedOutput&) = delete;
    BufferedOutput& operator=(const BufferedOutput&) = delete;
    ~BufferedOutput() override;

    [[nodiscard]] Status write(std::string_view piece) override;
    [[nodiscard]] Status flush() override;

private:
    [[nodiscard]] Status drain();

    Output& inner_;
    std::string buffer_;
};

} // namespace tavix::engine::ktf
