/*
 * Asks the loops client for a component's verdicts and turns the answer into a map keyed by
 * subject.
 */
#include "studio/core/stand_in/verdicts.hpp"

#include "studio/core/ctx.hpp"
#include "studio/core/loops/client.hpp"

namespace tavix::studio::loops_verdicts {

using json::Json;

// The client is taken by value so that the coroutine shares its ownership while suspended in the
// call.
rt::Task<Result<Verdicts>> given(std::shared_ptr<loops::LoopsClient> client, Ctx, std::filesystem::path,
                                 std::string key) {
    Json params = Json::object();
    params["component"] = key;
    auto answered = co_await client->call<Json>("read.verdicts", std::move(params));
    if (!answered) co_return std::unexpected(answered.error());
    Verdicts verdicts;
    // An answer that is not an array gives an empty map, not an error, and a malformed row is
    // skipped without losing the others.
    if (answered->is_array()) {
        for (const auto& row : *answered) {
            if (!row.is_object()) continue;
            auto subject = row.find("subject");
            auto verdict = row.find("verdict");
            if (subject == row.end() || !subject->is_string() || verdict == row.end() || !verdict->is_object())
                continue;
            auto decision = verdict->find("decision");
            if (decision == verdict->end() || !decision->is_string()) continue;
            // A later row with the same subject replaces the earlier one.
            verdicts[subject->get<std::string>()] =
                lock::FindingVerdict{.subject = subject->get<std::string>(), .decision = decision->get<std::string>()};
        }
    }
    co_return verdicts;
}

} // namespace tavix::studio::loops_verdicts
