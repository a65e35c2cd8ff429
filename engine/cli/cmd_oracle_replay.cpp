// oracle-replay-from-stdin: regenerates the trace of one recorded oracle run from its seed and
// answers {"trace": the KTF document or null}.
#include "engine/cli/commands.hpp"
#include "engine/cli/large_stack.hpp"
#include "engine/cli/oracle_seed.hpp"
#include "engine/cli/stdin_record.hpp"
#include "engine/io/oracle_replay_records.hpp"
#include "engine/io/std_streams.hpp"
#include "engine/ktf/document_codec.hpp"
#include "engine/oracle/server/regenerate.hpp"

#include <fmt/format.h>

namespace tavix::engine::cli {

// Replays one recorded run: the request supplies a payload, a seed as text, a step count and a
// tracking setting, and the regenerated trace is written as one compact JSON object. A bad seed, a
// failed replay or a trace that cannot be encoded returns an error before anything is written.
CommandResult oracle_replay_from_stdin(const OracleReplayArgs&) {
    return on_large_stack([]() -> CommandResult {
        auto input = read_stdin_record<io::OracleReplayInput>();
        if (!input) return std::unexpected(std::move(input).error());
        auto seed = parse_seed(input->seed);
        if (!seed)
            return std::unexpected(
                CommandError::raise(fmt::format("invalid seed '{}': {}", input->seed, seed.error())));
        auto trace = oracle::regenerate::replay_seed(input->payload, *seed, input->steps, input->track);
        if (!trace) return std::unexpected(CommandError::raise(trace.error()));
        json::Json answer = json::Json::object();
        // Set first so that the key is present even when the replay succeeds without a trace.
        answer["trace"] = nullptr;
        // The result has two layers: the check above handles a failed replay, this one a
        // successful replay that produced no trace.
        if (*trace) {
            auto document = json::to_json(**trace);
            if (!document)
                return std::unexpected(
                    CommandError::raise("the regenerated trace has no JSON form", {document.error()}));
            answer["trace"] = std::move(*document);
        }
        if (auto w = io::stdout_output().write(json::to_compact(answer)); !w)
            return std::unexpected(CommandError::raise("failed to write the result", {w.error()}));
        return {};
    });
}

} // namespace tavix::engine::cli
