/*
 * Serves an evaluator over lines of JSON: run_repl takes a line from a LineSource, decodes it,
 * lets ReplEvaluator carry it out and writes one answer before it reads on. The evaluator's
 * interpreter and environment share one variable storage, so they are always replaced together,
 * interpreter first. Evaluate works on that storage, and ReplShift moves its next values into the
 * current ones while saving the old state. A bad command or a failed evaluation is answered and
 * the loop goes on; a panic is answered too, but ends it.
 */
#include "engine/simulator/repl.hpp"

#include "common/json/json.hpp"
#include "common/json/text_reader.hpp"
#include "common/json/text_source.hpp"
#include "common/sys.hpp"
#include "common/text.hpp"
#include "common/thread/large_stack.hpp"
#include "engine/evaluator/picker.hpp"
#include "engine/runtime/ktf_conversion.hpp"
#include "engine/runtime/panic.hpp"
#include "engine/runtime/panic_text.hpp"

#include <cerrno>
#include <exception>
#include <unistd.h>

namespace tavix::engine::simulator {

using evaluator::Env;
using evaluator::Interpreter;
using evaluator::Picker;

// ---- decoding ---------------------------------------------------------------------------

std::expected<ReplCommand, std::string> decode_repl_command(std::string_view line) {
    // A table may nest as deep as any other input of the engine.
    json::TextReader reader(line, json::kDeepNestingLimit);
    // The source reads through `reader`, which therefore knows afterwards where reading stopped;
    // both the position fix and the check for trailing text rely on that.
    json::TextSource source(reader);
    ReplCommand command;
    auto read = json::Codec<ReplCommand>::read(source, command);
    // The members after the tag are read from a buffered copy, whose errors have no place
    // of their own: they stand where the reading of the command ended.
    if (!read) return std::unexpected(reader.fix_position(std::move(read.error())).to_string());
    if (auto end = reader.end(); !end) return std::unexpected(end.error().to_string());
    return command;
}

// ---- responses --------------------------------------------------------------------------

namespace {

// Answer for commands that need an interpreter or environment before Initialize or Reset has made
// one.
repl::Error not_initialized() {
    return repl::Error{std::string(kNotInitialized)};
}

// Takes the diagnostics out of the environment: those attached to the states of its trace
// first (the states stay), then the pending ones, so each is reported once.
std::vector<ReplDiagnostic> take_diagnostics(Env& env) {
    // Collected in full before conversion, which keeps the order: trace states from oldest to
    // newest, then pending ones.
    std::vector<runtime::DebugMessage> messages;
    for (runtime::State& state : env.trace) {
        for (runtime::DebugMessage& m : state.diagnostics) messages.push_back(std::move(m));
        state.diagnostics.clear();
    }
    for (runtime::DebugMessage& m : env.pending_diagnostics) messages.push_back(std::move(m));
    env.pending_diagnostics.clear();

    std::vector<ReplDiagnostic> out;
    out.reserve(messages.size());
    for (const runtime::DebugMessage& m : messages) out.push_back(ReplDiagnostic{m.label, runtime::to_ktf(m.value)});
    return out;
}

// An environment on the given storage whose random choices start from `seed`.
Env env_at_seed(evaluator::StorageRef storage, std::uint8_t verbosity, std::uint64_t seed) {
    Env env(std::move(storage), verbosity);
    env.picker = Picker::random(seed);
    return env;
}

} // namespace

std::string response_text(const ReplResponse& response) {
    // Every member has a JSON form that cannot fail to write.
    return json::to_text_ordered(response).value();
}

// ---- commands ---------------------------------------------------------------------------

ReplResponse ReplEvaluator::handle(ReplCommand command) {
    // The command is visited as a mutable reference, so a handler can move a large table out of it
    // instead of copying it.
    return std::visit(
        [&](auto& c) -> ReplResponse {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, repl::Initialize>) {
                return initialize(c);
            } else if constexpr (std::is_same_v<C, repl::UpdateTable>) {
                if (!interpreter) return not_initialized();
                // Definitions compiled before keep their compiled form: the cache is by id.
                interpreter->table = std::move(c.table);
                return repl::TableUpdated{};
            } else if constexpr (std::is_same_v<C, repl::Evaluate>) {
                return evaluate(c);
            } else if constexpr (std::is_same_v<C, repl::ReplShift>) {
                return shift();
            } else if constexpr (std::is_same_v<C, repl::GetTraceStates>) {
                // Needs no initialization: before any shift the answer is simply an empty list.
                repl::TraceStates states;
                states.states.reserve(trace_states.size());
                for (const runtime::Value& s : trace_states) states.states.push_back(runtime::to_ktf(s));
                return states;
            } else if constexpr (std::is_same_v<C, repl::Reset>) {
                return reset();
            } else if constexpr (std::is_same_v<C, repl::GetSeed>) {
                if (!env) return not_initialized();
                // The picker's present state, not the seed it began with. It can be given back as
                // a seed, as reset does.
                return repl::SeedResult{env->picker.get_state()};
            } else if constexpr (std::is_same_v<C, repl::SetSeed>) {
                if (!env) return not_initialized();
                env->picker = Picker::random(c.seed);
                return repl::SeedSet{};
            } else {
                // A command type added to the variant without a branch of its own stops
                // compilation here.
                static_assert(std::is_same_v<C, repl::SetVerbosity>);
                // Accepted before there is an environment and kept for one that Reset makes;
                // Initialize overwrites it with its own level.
                verbosity = c.verbosity.level();
                if (env) env->verbosity = verbosity;
                return repl::VerbositySet{};
            }
        },
        command);
}

// A panic may leave the evaluator halfway through a command, so no further command should be given
// to it after this answer.
ReplResponse ReplEvaluator::handle_guarded(ReplCommand command) {
    try {
        return handle(std::move(command));
    } catch (...) {
        // Reported, not swallowed: the answer ends the loop.
        return repl::FatalError{
            runtime::panic_payload_text(std::current_exception()).value_or(std::string(kUnknownPanic))};
    }
}

// Starts over with a new table, dropping variables, compiled definitions and saved states.
ReplResponse ReplEvaluator::initialize(repl::Initialize& command) {
    verbosity = command.verbosity.level();
    // Must come before the environment is made, which takes its storage from this interpreter. In
    // the other order the environment would hold the previous storage and miss the variables of
    // newly compiled expressions.
    interpreter.emplace(std::move(command.table));
    if (command.seed)
        env.emplace(env_at_seed(interpreter->var_storage, verbosity, *command.seed));
    else
        env.emplace(interpreter->var_storage, verbosity);
    trace_states.clear();
    return repl::Initialized{};
}

// Compiles the expression and runs it in the kept environment, so values it assigns are there for
// later commands. An evaluation error becomes part of the answer and is not a "FatalError".
ReplResponse ReplEvaluator::evaluate(const repl::Evaluate& command) {
    if (!interpreter || !env) return not_initialized();
    runtime::EvalResult result = evaluator::call(interpreter->compile(command.expr), *env);
    repl::EvaluationResult answer;
    if (result)
        answer.ok = runtime::to_ktf(*result);
    else
        answer.err = ir::TavixErrorData{result.error().code(), result.error().message(), result.error().trace()};
    // Taken after failures as well; otherwise messages from a failed expression would turn up in
    // the next answer.
    answer.diagnostics = take_diagnostics(*env);
    return answer;
}

// Moves the specification on by one step if at least one variable has a next value. With x' set
// and y' not, it shifts and reports y as missing.
ReplResponse ReplEvaluator::shift() {
    if (!env) return not_initialized();
    evaluator::Storage& storage = *env->storage;
    std::vector<std::string> missing;
    for (const auto& [key, reg] : storage.next_vars)
        if (!reg->value) missing.push_back(reg->name.str());
    // With no next variables, or none of them set, nothing changes and the default answer says
    // shifted false. That answer lists no missing variables, even though all of them are.
    if (storage.next_vars.empty() || missing.size() == storage.next_vars.size()) return repl::ReplShiftResult{};

    // Recorded before shift_vars overwrites the current values; the same record goes to the
    // history and into the answer.
    runtime::Value old_state = storage.as_record();
    trace_states.push_back(old_state);
    storage.shift_vars();
    repl::ReplShiftResult answer;
    answer.shifted = true;
    answer.missing_vars = std::move(missing);
    answer.old_state = runtime::to_ktf(old_state);
    answer.new_state = runtime::to_ktf(storage.as_record());
    return answer;
}

// Leaves a working evaluator with an empty table, even if Initialize never came, so UpdateTable
// and Evaluate are accepted afterwards. Verbosity is kept.
ReplResponse ReplEvaluator::reset() {
    std::optional<std::uint64_t> seed;
    // Read before the environment is replaced, so random choices carry on from where they were and
    // do not repeat.
    if (env) seed = env->picker.get_state();
    interpreter.emplace(ir::LookupTable{});
    if (seed)
        env.emplace(env_at_seed(interpreter->var_storage, verbosity, *seed));
    else
        env.emplace(interpreter->var_storage, verbosity);
    trace_states.clear();
    return repl::ResetComplete{};
}

// ---- lines ------------------------------------------------------------------------------

namespace {

constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// Checks a raw line and strips its ending. A carriage return goes only together with a line feed:
// "a\r\n" gives "a", while a last line "a\r" keeps it. An empty line is an empty string, distinct
// from the empty optional that means end of input.
[[nodiscard]] Result<std::optional<std::string>> finish_line(std::string line) {
    if (!is_valid_utf8(line)) return fail(std::string(kNotUtf8));
    if (!line.empty() && line.back() == '\n') {
        line.pop_back();
        if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    return std::optional<std::string>(std::move(line));
}

} // namespace

Result<std::optional<std::string>> FdLineSource::next_line() {
    for (;;) {
        // Lines already buffered are served before any read. One read can bring several commands,
        // and reading again first could block while the front end waits for an answer.
        if (auto nl = buffer_.find('\n', start_); nl != std::string::npos) {
            // The line feed is included because finish_line needs it to recognize the ending.
            std::string line = buffer_.substr(start_, nl + 1 - start_);
            start_ = nl + 1;
            return finish_line(std::move(line));
        }
        // The last line may lack a line feed. It is handed out once, and the next call finds
        // start_ at the end and reports the end of input.
        if (at_end_) {
            if (start_ == buffer_.size()) return std::optional<std::string>();
            std::string line = buffer_.substr(start_);
            start_ = buffer_.size();
            return finish_line(std::move(line));
        }
        // Keep only the unfinished line before reading more.
        buffer_.erase(0, start_);
        // After "ab\ncd" has given "ab", start_ is 3; the erase leaves "cd", and start_ must
        // return to 0 to match.
        start_ = 0;
        char chunk[8192];
        ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n < 0) {
            // A signal interrupted the read before any data arrived, which is no error: try again.
            if (errno == EINTR) continue;
            return fail(sys::error_text(errno));
        }
        // End of input only sets the flag; the next round of the loop hands out what is still
        // buffered.
        if (n == 0)
            at_end_ = true;
        else
            buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

// A final line feed does not start another line: "a\n" gives "a" and then the end.
Result<std::optional<std::string>> StringLineSource::next_line() {
    if (pos_ == text_.size()) return std::optional<std::string>();
    std::size_t nl = text_.find('\n', pos_);
    std::size_t end = nl == std::string::npos ? text_.size() : nl + 1;
    std::string line = text_.substr(pos_, end - pos_);
    pos_ = end;
    return finish_line(std::move(line));
}

// ---- the loop ---------------------------------------------------------------------------

Status run_repl(LineSource& input, ktf::Output& output) {
    // One evaluator for the whole loop, which is what lets state carry over from command to
    // command.
    ReplEvaluator evaluator;
    for (;;) {
        auto line = TAVIX_TRY(input.next_line());
        if (!line) return {};

        ReplResponse response;
        if (auto command = decode_repl_command(*line); !command) {
            // The evaluator never sees a line that does not decode, so its state is unchanged and
            // the next line is handled as usual.
            response = repl::Error{"Invalid command JSON: " + command.error()};
        } else {
            response = evaluator.handle_guarded(std::move(*command));
        }
        const bool fatal = std::holds_alternative<repl::FatalError>(response);

        std::string text = response_text(response);
        text += '\n';
        TAVIX_TRY_VOID(output.write(text));
        // The front end may wait for this answer before it sends more; an answer left in a buffer
        // would then block both sides.
        TAVIX_TRY_VOID(output.flush());
        // Checked only after the answer is out, so the front end learns the reason before the loop
        // ends.
        if (fatal) return {};
    }
}

Status run_repl_from_stdin() {
    // Holds the loop's own outcome, set from the other thread; a failure of run_on_large_stack
    // itself is returned separately by the macro.
    Status result;
    // Compiling and evaluating recurse once per IR level, and the loop's state (with its
    // compiled closures) must be released on the same deep stack.
    TAVIX_TRY_VOID(thread::run_on_large_stack([&] {
        FdLineSource input(STDIN_FILENO);
        ktf::FdOutput output(STDOUT_FILENO);
        result = run_repl(input, output);
    }));
    return result;
}

} // namespace tavix::engine::simulator
