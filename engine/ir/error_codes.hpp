#pragma once
// The engine's error codes. Each text filed under a code is a function of the header of the
// part that raises it, so that a new text recompiles only the files that raise texts of that
// part: operator_errors.hpp (the built-in operators), value_errors.hpp (the value layer),
// definition_errors.hpp (a specification's definitions and its symmetry) and run_errors.hpp
// (simulation, tests, checks, behaviour comparison). Peers and reports compare the texts, so
// each exists once, in the .cpp beside its header. A new code is a constant here, in the
// codes' order, and a heading for it where its texts go (engine/README.md, "Adding an error
// code").
#include <string_view>

namespace tavix::engine::ir::errors::code {

inline constexpr std::string_view kInternal = "TVX500";
inline constexpr std::string_view kUnsupported = "TVX501";
inline constexpr std::string_view kVariableNotSet = "TVX502";
inline constexpr std::string_view kArithmetic = "TVX503";
inline constexpr std::string_view kEmptyOrNoMatch = "TVX505";
inline constexpr std::string_view kSlice = "TVX506";
inline constexpr std::string_view kMissingKey = "TVX507";
inline constexpr std::string_view kAssertion = "TVX508";
inline constexpr std::string_view kEmptyChoice = "TVX509";
inline constexpr std::string_view kOutOfBounds = "TVX510";
inline constexpr std::string_view kTestFalse = "TVX511";
inline constexpr std::string_view kDiffTooLarge = "TVX512";
inline constexpr std::string_view kCannotContinue = "TVX513";
inline constexpr std::string_view kSymmetry = "TVX518";
inline constexpr std::string_view kOverflow = "TVX601";
inline constexpr std::string_view kCheckerPanic = "TAVIX500";

} // namespace tavix::engine::ir::errors::code
