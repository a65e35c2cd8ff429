#pragma once
// A panic is a fault that well-typed input never reaches (a lambda compared, a value of the
// wrong kind given to an operation). It abandons the current evaluation, not the process:
// the worker or command that runs the evaluation catches it and reports its text.
#include <stdexcept>
#include <string>

namespace tavix::engine::runtime {

class Panic : public std::runtime_error {
public:
    explicit Panic(const std::string& text) : std::runtime_error(text) {}
    const char* text() const noexcept { return what(); }
};

[[noreturn]] void panic(const std::string& text);

} // namespace tavix::engine::runtime
