/*
 * Checks the code, message and empty trace that `cast_panic_to_tavix_error` gives for payloads of
 * several thrown types and for a null pointer.
 */
#include "engine/checker/error.hpp"

#include "engine/runtime/panic.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tavix::engine::checker {
namespace {

// The returned pointer keeps the thrown object alive after the handler ends, so the cases can be
// built first and read later.
template <typename T> std::exception_ptr thrown(T value) {
    try {
        throw value;
    } catch (...) {
        return std::current_exception();
    }
}

TEST(CastPanicToTavixError, TellsThePanicsTextUnderThePanicCode) {
    struct Case {
        std::exception_ptr payload;
        std::string message;
    };
    // The int and the null pointer carry no text, so both expect the same fixed message.
    const std::vector<Case> cases = {
        {thrown(runtime::Panic("Cannot hash lambda")), "Cannot hash lambda"},
        {thrown(static_cast<const char*>("static text")), "static text"},
        {thrown(std::string("owned text")), "owned text"},
        {thrown(std::runtime_error("standard")), "standard"},
        {thrown(42), "Unknown panic when processing boolean expression"},
        {nullptr, "Unknown panic when processing boolean expression"},
    };
    for (const Case& c : cases) {
        const TavixError e = cast_panic_to_tavix_error(c.payload);
        EXPECT_EQ(e.code(), "TAVIX500");
        EXPECT_EQ(e.message(), c.message);
        EXPECT_TRUE(e.trace().empty());
    }
}

} // namespace
} // namespace tavix::engine::checker
