#pragma once
// Error records inside the engine's JSON results on standard output: one record, and the
// member "errors" of a result object that is already open.
#include "common/expected.hpp"
#include "engine/ir/tavix_error.hpp"

#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace tavix::engine::ir {

// Where a result's text goes, piece by piece. The first failed write ends the result: what
// was written stays, nothing is retried.
class OutputSink {
public:
    virtual ~OutputSink() = default;
    [[nodiscard]] virtual Status write(std::string_view piece) = 0;
};

// Collects the pieces (tests, results built before they are sent).
class StringSink final : public OutputSink {
public:
    [[nodiscard]] Status write(std::string_view piece) override {
        text_ += piece;
        return {};
    }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// Writes to a file descriptor (standard output), each piece at once. Each write holds the
// process's output lock for itself alone, so concurrent writers never interleave inside a
// piece. A write to a closed pipe fails with EPIPE only while SIGPIPE is ignored: the
// engine's main() must ignore it.
class FdSink final : public OutputSink {
public:
    explicit FdSink(int fd) : fd_(fd) {}
    [[nodiscard]] Status write(std::string_view piece) override;

private:
    int fd_;
};

// One error record: {"code":…,"message":…,"#trace":[…]}.
[[nodiscard]] Status write_error_record(OutputSink& out, const TavixError& error);

// The member "errors" of an open result object: a comma first when a member was written
// before (`has_members`, which is then set), the key, and the records in list order. An empty
// list is written as [].
[[nodiscard]] Status write_errors_member(OutputSink& out, bool& has_members, std::span<const TavixError> errors);

} // namespace tavix::engine::ir
