// oracle-replay-from-stdin: regenerates the trace of one recorded oracle run from its seed and
// answers {"trace": the KTF document or null}.
#include "common/thread/large_stack.hpp"
#include "engine/cli/commands.hpp"
#include "engine/cli/oracle_seed.hpp"
#include "engine/cli/stdin_record.hpp"
#include "engine/io/oracle_replay_records.hpp"
#include "engine/io/std_streams.hpp"
#include "engine/ktf/document_codec.hpp"
#include "engine/oracle/server/regenerate.hpp"

#include <fmt/format.h>

#include <optional>

namespace tavix::engine::cli {

CommandResult oracle_replay_from_stdin(const OracleReplayArgs&) {
    std::optional<CommandResult> result;
    // The specification inside the request nests deeply.
    auto ran = thread::run_on_large_stack([&] {
        auto input = read_stdin_record<io::OracleReplayInput>();
        if (!input) return result.emplace(std::unexpected(std::move(input).error())), void();
        auto seed = parse_seed(input->seed);
        if (!seed)
            return result.emplace(std::unexpected(
                       CommandError::raise(fmt::format("invalid seed '{}': {}", input->seed, seed.error())))),
                   void();
        auto trace = oracle::regenerate::replay_seed(input->payload, *seed, input->steps, input->track);
        if (!trace) return result.emplace(std::unexpected(CommandError::raise(trace.error()))), void();
        json::Json answer = json::Json::object();
        answer["trace"] = nullptr;
        if (*trace) {
            auto document = json::to_json(**trace);
            if (!document)
                return result.emplace(std::unexpected(
                           CommandError::raise("the regenerated trace has no JSON form", {document.error()}))),
                       void();
            answer["trace"] = std::move(*document);
        }
        if (auto w = io::stdout_output().write(json::to_compact(answer)); !w)
            return result.emplace(std::unexpected(CommandError::raise("failed to write the result", {w.error()}))),
                   void();
        result.emplace();
    });
    if (!ran) return std::unexpected(CommandError::raise(ran.error()));
    return std::move(*result);
}

} // namespace tavix::engine::cli
