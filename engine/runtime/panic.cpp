/*
 * Raises panics as C++ exceptions, so unwinding runs destructors.
 */
#include "engine/runtime/panic.hpp"

namespace tavix::engine::runtime {

void panic(const std::string& text) {
    throw Panic(text);
}

} // namespace tavix::engine::runtime
