#pragma once
// The evaluation loop behind `repl-from-stdin`: a front end writes one JSON command per line
// and reads one JSON response per line. Between commands the loop keeps one interpreter and
// one environment alive, so definitions compiled for one command serve the next, state
// variables keep their values, and the front end moves the specification on one step at a
// time with "ReplShift".
//
// The loop is written over a line source and an output so tests drive it from memory;
// `run_repl_from_stdin` runs it over the process's standard input and output.
#include "common/expected.hpp"
#include "common/json/codec.hpp"
#include "engine/evaluator/env.hpp"
#include "engine/evaluator/interpreter.hpp"
#include "engine/ir/lookup_table.hpp"
#include "engine/ir/record_codecs.hpp"
#include "engine/ir/records.hpp"
#include "engine/ir/tavix_error.hpp"
#include "engine/ir/tavix_error_record.hpp"
#include "engine/ktf/output.hpp"
#include "engine/ktf/value.hpp"
#include "engine/ktf/value_codec.hpp"
#include "engine/runtime/value.hpp"
#include "engine/trace/verbosity.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavix::engine::simulator {

// ---- commands ---------------------------------------------------------------------------
namespace repl {

struct Initialize {
    ir::LookupTable table;
    std::optional<std::uint64_t> seed;
    trace::Verbosity verbosity{2};
};
struct UpdateTable {
    ir::LookupTable table;
};
struct Evaluate {
    ir::TavixEx expr;
};
struct ReplShift {};
struct GetTraceStates {};
struct Reset {};
struct GetSeed {};
struct SetSeed {
    std::uint64_t seed = 0;
};
struct SetVerbosity {
    trace::Verbosity verbosity;
};

} // namespace repl

using ReplCommand = std::variant<repl::Initialize, repl::UpdateTable, repl::Evaluate, repl::ReplShift,
                                 repl::GetTraceStates, repl::Reset, repl::GetSeed, repl::SetSeed, repl::SetVerbosity>;

// One command line (without its line feed). Only white space may follow the command; the
// error text is the JSON reader's, with " at line 1 column C".
[[nodiscard]] std::expected<ReplCommand, std::string> decode_repl_command(std::string_view line);

// ---- responses --------------------------------------------------------------------------

struct ReplDiagnostic {
    std::string label;
    ktf::value::Value value;
};

namespace repl {

// "success" is always true: front ends read it.
struct Initialized {
    bool success = true;
};
struct TableUpdated {
    bool success = true;
};
// Exactly one of `ok` and `err`.
struct EvaluationResult {
    std::optional<ktf::value::Value> ok;
    std::optional<ir::TavixErrorData> err;
    std::vector<ReplDiagnostic> diagnostics;
};
struct ReplShiftResult {
    bool shifted = false;
    std::vector<std::string> missing_vars;
    std::optional<ktf::value::Value> old_state;
    std::optional<ktf::value::Value> new_state;
};
struct TraceStates {
    std::vector<ktf::value::Value> states;
};
struct ResetComplete {};
struct SeedResult {
    std::uint64_t seed = 0;
};
struct SeedSet {};
struct VerbositySet {};
struct Error {
    std::string message;
};
struct FatalError {
    std::string message;
};

} // namespace repl

using ReplResponse = std::variant<repl::Initialized, repl::TableUpdated, repl::EvaluationResult, repl::ReplShiftResult,
                                  repl::TraceStates, repl::ResetComplete, repl::SeedResult, repl::SeedSet,
                                  repl::VerbositySet, repl::Error, repl::FatalError>;

// Compact JSON, "response" first, no line feed.
std::string response_text(const ReplResponse& response);

inline constexpr std::string_view kNotInitialized = "Evaluator not initialized";
inline constexpr std::string_view kUnknownPanic = "Unknown panic in REPL";

// ---- the loop state ---------------------------------------------------------------------

class ReplEvaluator {
public:
    // Handles one command. Evaluation faults escape as exceptions (panics); `handle_guarded`
    // turns them into the "FatalError" answer.
    ReplResponse handle(ReplCommand command);
    ReplResponse handle_guarded(ReplCommand command);

    // The state before each shift, oldest first; never the current state.
    std::vector<runtime::Value> trace_states;
    std::optional<evaluator::Interpreter> interpreter;
    // Shares the interpreter's storage and always holds a random picker.
    std::optional<evaluator::Env> env;
    std::uint8_t verbosity = 2;

private:
    ReplResponse initialize(repl::Initialize& command);
    ReplResponse evaluate(const repl::Evaluate& command);
    ReplResponse shift();
    ReplResponse reset();
};

// ---- the loop ---------------------------------------------------------------------------

// Where command lines come from: each call gives the next line with its line feed (and a
// carriage return before it) removed, nothing at the end of the input, or the I/O error.
class LineSource {
public:
    virtual ~LineSource() = default;
    [[nodiscard]] virtual Result<std::optional<std::string>> next_line() = 0;
};

// Lines of a descriptor, read as they arrive. A line that is not UTF-8 is the error
// "stream did not contain valid UTF-8".
class FdLineSource final : public LineSource {
public:
    explicit FdLineSource(int fd) : fd_(fd) {}
    [[nodiscard]] Result<std::optional<std::string>> next_line() override;

private:
    int fd_;
    std::string buffer_;
    std::size_t start_ = 0;
    bool at_end_ = false;
};

// Lines of a text in memory, for tests; the same line rules as the descriptor source.
class StringLineSource final : public LineSource {
public:
    explicit StringLineSource(std::string text) : text_(std::move(text)) {}
    [[nodiscard]] Result<std::optional<std::string>> next_line() override;

private:
    std::string text_;
    std::size_t pos_ = 0;
};

// Answers every line until the end of the input or a "FatalError" (success), or until a line
// cannot be read or an answer cannot be written (that error). Each answer is one line,
// flushed before the next line is read.
[[nodiscard]] Status run_repl(LineSource& input, ktf::Output& output);

// Over standard input and output, on a thread with a stack large enough for deep IR.
[[nodiscard]] Status run_repl_from_stdin();

} // namespace tavix::engine::simulator

namespace tavix::json {

template <> struct Record<engine::simulator::repl::Initialize> {
    using T = engine::simulator::repl::Initialize;
    static constexpr std::string_view name = "Initialize";
    static constexpr auto fields = entries(field<&T::table>("table"), field<&T::seed>("seed").defaulted(),
                                           field<&T::verbosity>("verbosity").defaulted());
};
template <> struct Record<engine::simulator::repl::UpdateTable> {
    using T = engine::simulator::repl::UpdateTable;
    static constexpr std::string_view name = "UpdateTable";
    static constexpr auto fields = entries(field<&T::table>("table"));
};
template <> struct Record<engine::simulator::repl::Evaluate> {
    using T = engine::simulator::repl::Evaluate;
    static constexpr std::string_view name = "Evaluate";
    static constexpr auto fields = entries(field<&T::expr>("expr"));
};
template <> struct Record<engine::simulator::repl::ReplShift> {
    static constexpr std::string_view name = "ReplShift";
    static constexpr auto fields = entries();
};
template <> struct Record<engine::simulator::repl::GetTraceStates> {
    static constexpr std::string_view name = "GetTraceStates";
    static constexpr auto fields = entries();
};
template <> struct Record<engine::simulator::repl::Reset> {
    static constexpr std::string_view name = "Reset";
    static constexpr auto fields = entries();
};
template <> struct Record<engine::simulator::repl::GetSeed> {
    static constexpr std::string_view name = "GetSeed";
    static constexpr auto fields = entries();
};
template <> struct Record<engine::simulator::repl::SetSeed> {
    using T = engine::simulator::repl::SetSeed;
    static constexpr std::string_view name = "SetSeed";
    static constexpr auto fields = entries(field<&T::seed>("seed"));
};
template <> struct Record<engine::simulator::repl::SetVerbosity> {
    using T = engine::simulator::repl::SetVerbosity;
    static constexpr std::string_view name = "SetVerbosity";
    static constexpr auto fields = entries(field<&T::verbosity>("verbosity"));
};

template <> struct Tagged<engine::simulator::ReplCommand> {
    static constexpr std::string_view name = "ReplCommand";
    static constexpr std::string_view tag = "cmd";
    // Front ends read the refusal of a too-long array command by the variant it names.
    static constexpr bool length_errors_name_the_variant = true;
    static constexpr auto variants =
        entries(variant_of<engine::simulator::repl::Initialize>("Initialize", "Initialize"),
                variant_of<engine::simulator::repl::UpdateTable>("UpdateTable", "UpdateTable"),
                variant_of<engine::simulator::repl::Evaluate>("Evaluate", "Evaluate"),
                variant_of<engine::simulator::repl::ReplShift>("ReplShift", "ReplShift"),
                variant_of<engine::simulator::repl::GetTraceStates>("GetTraceStates", "GetTraceStates"),
                variant_of<engine::simulator::repl::Reset>("Reset", "Reset"),
                variant_of<engine::simulator::repl::GetSeed>("GetSeed", "GetSeed"),
                variant_of<engine::simulator::repl::SetSeed>("SetSeed", "SetSeed"),
                variant_of<engine::simulator::repl::SetVerbosity>("SetVerbosity", "SetVerbosity"));
};

template <> struct Record<engine::simulator::ReplDiagnostic> {
    using T = engine::simulator::ReplDiagnostic;
    static constexpr std::string_view name = "ReplDiagnostic";
    static constexpr auto fields = entries(field<&T::label>("label"), field<&T::value>("value"));
};
template <> struct Record<engine::simulator::repl::Initialized> {
    using T = engine::simulator::repl::Initialized;
    static constexpr std::string_view name = "Initialized";
    static constexpr auto fields = entries(field<&T::success>("success"));
};
template <> struct Record<engine::simulator::repl::TableUpdated> {
    using T = engine::simulator::repl::TableUpdated;
    static constexpr std::string_view name = "TableUpdated";
    static constexpr auto fields = entries(field<&T::success>("success"));
};
template <> struct Record<engine::simulator::repl::EvaluationResult> {
    using T = engine::simulator::repl::EvaluationResult;
    static constexpr std::string_view name = "EvaluationResult";
    static constexpr auto fields = entries(field<&T::ok>("ok").skip_none(), field<&T::err>("err").skip_none(),
                                           field<&T::diagnostics>("diagnostics"));
};
template <> struct Record<engine::simulator::repl::ReplShiftResult> {
    using T = engine::simulator::repl::ReplShiftResult;
    static constexpr std::string_view name = "ReplShiftResult";
    static constexpr auto fields = entries(field<&T::shifted>("shifted"), field<&T::missing_vars>("missing_vars"),
                                           field<&T::old_state>("old_state"), field<&T::new_state>("new_state"));
};
template <> struct Record<engine::simulator::repl::TraceStates> {
    using T = engine::simulator::repl::TraceStates;
    static constexpr std::string_view name = "TraceStates";
    static constexpr auto fields = entries(field<&T::states>("states"));
};
template <> struct Record<engine::simulator::repl::ResetComplete> {
    static constexpr std::string_view name = "ResetComplete";
    static constexpr auto fields = entries();
};
template <> struct Record<engine::simulator::repl::SeedResult> {
    using T = engine::simulator::repl::SeedResult;
    static constexpr std::string_view name = "SeedResult";
    static constexpr auto fields = entries(field<&T::seed>("seed"));
};
template <> struct Record<engine::simulator::repl::SeedSet> {
    static constexpr std::string_view name = "SeedSet";
    static constexpr auto fields = entries();
};
template <> struct Record<engine::simulator::repl::VerbositySet> {
    static constexpr std::string_view name = "VerbositySet";
    static constexpr auto fields = entries();
};
template <> struct Record<engine::simulator::repl::Error> {
    using T = engine::simulator::repl::Error;
    static constexpr std::string_view name = "Error";
    static constexpr auto fields = entries(field<&T::message>("message"));
};
template <> struct Record<engine::simulator::repl::FatalError> {
    using T = engine::simulator::repl::FatalError;
    static constexpr std::string_view name = "FatalError";
    static constexpr auto fields = entries(field<&T::message>("message"));
};

// The answers: compact, "response" first, then the members in declaration order.
template <> struct Tagged<engine::simulator::ReplResponse> {
    static constexpr std::string_view name = "ReplResponse";
    static constexpr std::string_view tag = "response";
    static constexpr auto variants =
        entries(variant_of<engine::simulator::repl::Initialized>("Initialized", "Initialized"),
                variant_of<engine::simulator::repl::TableUpdated>("TableUpdated", "TableUpdated"),
                variant_of<engine::simulator::repl::EvaluationResult>("EvaluationResult", "EvaluationResult"),
                variant_of<engine::simulator::repl::ReplShiftResult>("ReplShiftResult", "ReplShiftResult"),
                variant_of<engine::simulator::repl::TraceStates>("TraceStates", "TraceStates"),
                variant_of<engine::simulator::repl::ResetComplete>("ResetComplete", "ResetComplete"),
                variant_of<engine::simulator::repl::SeedResult>("SeedResult", "SeedResult"),
                variant_of<engine::simulator::repl::SeedSet>("SeedSet", "SeedSet"),
                variant_of<engine::simulator::repl::VerbositySet>("VerbositySet", "VerbositySet"),
                variant_of<engine::simulator::repl::Error>("Error", "Error"),
                variant_of<engine::simulator::repl::FatalError>("FatalError", "FatalError"));
};

} // namespace tavix::json
