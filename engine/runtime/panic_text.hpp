#pragma once
// The text a caught panic carries, for the commands and workers that turn a panic into an
// error value.
#include <exception>
#include <optional>
#include <string>

namespace tavix::engine::runtime {

// The text of a `Panic`, of any standard exception, of a thrown C string or std::string;
// nothing for another payload or an empty pointer. The payload is consumed.
std::optional<std::string> panic_payload_text(std::exception_ptr payload);

} // namespace tavix::engine::runtime
