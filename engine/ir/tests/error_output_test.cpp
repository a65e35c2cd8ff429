// Error records in results: the member "errors" and write failures.
#include "engine/ir/error_output.hpp"

#include "engine/ir/operator_errors.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace tavix::engine::ir {
namespace {

TEST(ErrorOutput, ErrorsMemberInItsPlace) {
    const std::vector<TavixError> three = {TavixError::make("TVX503", "Division by zero"), errors::one_of_empty_set(),
                                           errors::then_step_false(7)};
    StringSink out;
    bool has_members = false;
    ASSERT_TRUE(out.write("{"));
    ASSERT_TRUE(out.write("\"status\":\"error\""));
    has_members = true;
    ASSERT_TRUE(write_errors_member(out, has_members, three));
    ASSERT_TRUE(write_errors_member(out, has_members, {}));
    ASSERT_TRUE(out.write("}"));
    EXPECT_EQ(
        out.text(),
        R"({"status":"error","errors":[{"code":"TVX503","message":"Division by zero","#trace":[]},)"
        R"({"code":"TVX509","message":"Applied oneOf on an empty set","#trace":[]},)"
        R"({"code":"TVX513","message":"Cannot continue in `then` because the highlighted expression evaluated to false","#trace":[7]}],)"
        R"("errors":[]})");

    // As the first member: no comma, and the object then has members.
    StringSink first;
    bool none_yet = false;
    ASSERT_TRUE(write_errors_member(first, none_yet, {}));
    EXPECT_TRUE(none_yet);
    EXPECT_EQ(first.text(), R"("errors":[])");
}

// Fails from the nth write on: the writing stops at the first failure.
class FailingSink final : public OutputSink {
public:
    explicit FailingSink(int ok_writes) : left_(ok_writes) {}
    [[nodiscard]] Status write(std::string_view piece) override {
        ++attempts;
        if (left_-- <= 0) return fail("Broken pipe (os error 32)");
        text += piece;
        return {};
    }
    std::string text;
    int attempts = 0;

private:
    int left_;
};

TEST(ErrorOutput, FirstFailedWriteEndsTheRecord) {
    FailingSink sink(2);
    auto r = write_error_record(sink, errors::division_by_zero());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Broken pipe (os error 32)");
    EXPECT_EQ(sink.attempts, 3);
    EXPECT_EQ(sink.text, R"({"code":"TVX503")");
}

TEST(ErrorOutput, ClosedStandardOutputFailsTheWrite) {
    // The engine ignores SIGPIPE, so a reader that went away is a write error.
    auto previous = std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    FdSink sink(fds[1]);
    auto r = write_error_record(sink, errors::division_by_zero());
    ::close(fds[1]);
    std::signal(SIGPIPE, previous);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("Broken pipe"), std::string::npos) << r.error();
}

} // namespace
} // namespace tavix::engine::ir
