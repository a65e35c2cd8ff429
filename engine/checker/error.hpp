#pragma once
// The model checker's failure values and the services every search shares: the default
// worker count, the guarded evaluation of boolean expressions and the conversion of a caught
// panic into an evaluation error.
#include "engine/evaluator/env.hpp"
#include "engine/ir/tavix_error.hpp"
#include "engine/runtime/compiled_expr.hpp"

#include <cstddef>
#include <exception>
#include <expected>
#include <string>
#include <variant>

namespace tavix::engine::checker {

using ir::TavixError;

// A failure of an evidence store file.
struct StoreError {
    enum class Kind { Io, EntryTooLarge, Serialization };
    Kind kind = Kind::Io;
    std::string detail; // the system's or the archive's text

    static StoreError io(std::string detail) { return {Kind::Io, std::move(detail)}; }
    // "IO error: ...", "Entry is too large (> u32::MAX)", "Serialization error: ..."
    std::string text() const;
};

// A failure of the evidence report.
struct ReportError {
    enum class Kind { Io, Serialization, Deserialization };
    Kind kind = Kind::Io;
    std::string detail;

    // "IO error: ...", "Serialization error: ...", "Deserialization error: ..."
    std::string text() const;
};

// Why a model check could not start or go on before any worker result was used (a refused
// worker count or set budget, a directory or thread that could not be made); the text names
// the condition.
struct SetupError {
    std::string text;
};

struct FingerprintSetFull {};

class Error {
public:
    using Form = std::variant<TavixError, StoreError, FingerprintSetFull, ReportError, SetupError>;

    Error(TavixError e) : form(std::move(e)) {}  // NOLINT(google-explicit-constructor)
    Error(StoreError e) : form(std::move(e)) {}  // NOLINT(google-explicit-constructor)
    Error(FingerprintSetFull e) : form(e) {}     // NOLINT(google-explicit-constructor)
    Error(ReportError e) : form(std::move(e)) {} // NOLINT(google-explicit-constructor)
    Error(SetupError e) : form(std::move(e)) {}  // NOLINT(google-explicit-constructor)

    // The display text the command line prints as the "message" of its fatal result.
    std::string text() const;

    Form form;
};

template <typename T> using Outcome = std::expected<T, Error>;

// TAVIX_MAX_WORKERS when it is a valid non-zero count, else the number of CPUs this process
// may run on (its affinity mask; 1 when unknown). Read on every call.
std::size_t max_workers();

// The "TAVIX500" error of a caught panic: its text, or "Unknown panic when processing
// boolean expression" for a payload that is not text.
[[nodiscard]] TavixError cast_panic_to_tavix_error(std::exception_ptr payload);

// Evaluates with panics caught; a non-boolean result is the "TAVIX500" error "Expected boolean".
[[nodiscard]] std::expected<bool, TavixError> safe_eval_bool(evaluator::Env& env, const runtime::CompiledExpr& expr);

} // namespace tavix::engine::checker
