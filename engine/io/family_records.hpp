#pragma once
// The "family" member of the simulator's count records, written straight to an output while
// the enclosing object is being written: "," unless it is the first member, then
// "family":[i,j,...] ("[]" for the empty family).
#include "common/expected.hpp"
#include "engine/ktf/output.hpp"

#include <cstdint>
#include <span>

namespace tavix::engine::io {

// An output error is returned as the writing error.
[[nodiscard]] Status write_family_member(ktf::Output& out, std::span<const std::uint32_t> family, bool first);

} // namespace tavix::engine::io
