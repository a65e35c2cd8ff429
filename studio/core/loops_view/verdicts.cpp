/*
 * Combines verdicts from two sources, a "read.verdicts" request to the model server and the
 * project store's document, into one map keyed by subject, and copies decisions from such a map
 * onto suggestion cards. given sends the request, checks the answer with server_verdicts and then
 * lays over it what recorded finds in the store. record writes the entries that recorded reads
 * back later. The decide_cards overloads do no reading of their own: they work on whatever map the
 * caller passes.
 */
#include "studio/core/loops_view/verdicts.hpp"

#include "common/json/codec.hpp"
#include "common/white_space.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/loops/client.hpp"
#include "studio/core/loops_view/bundle.hpp"
#include "studio/core/store/project_document.hpp"
#include "studio/core/store/project_store.hpp"
#include "studio/wire/records/verdicts.hpp"

#include <chrono>
#include <vector>

#include <fmt/format.h>

namespace tavix::studio::loops_view {

using json::Json;

namespace {
constexpr std::string_view kMethod = "read.verdicts";
} // namespace

// Reads in two stages: the answer must read as a list of rows or the whole call fails, and after
// that each verdict is read by itself.
Result<FindingVerdicts> server_verdicts(const Json& answer) {
    auto rows = json::from_json<std::vector<records::FindingVerdictRow>>(answer);
    if (!rows) return fail(rows.error().to_string());
    std::vector<std::pair<std::string, FindingVerdict>> pairs;
    for (auto& row : *rows) {
        // The verdict is still unread JSON inside its row, so one bad value costs only that row
        // and the remaining verdicts stay usable.
        auto verdict = json::from_json<FindingVerdict>(row.verdict);
        if (verdict) pairs.emplace_back(std::move(row.subject), std::move(*verdict));
    }
    return lock::verdict_set(std::move(pairs));
}

// The parameters are taken by value because the coroutine suspends while it waits for the answer,
// and project and key are needed again after that.
rt::Task<std::expected<FindingVerdicts, loops::rpc::LoopsFailure>>
given(Ctx ctx, std::filesystem::path project, std::shared_ptr<loops::LoopsClient> client, std::string key) {
    Json params = Json::object();
    params["component"] = key;
    auto [id, reply] = co_await client->answer(std::string(kMethod), std::move(params));
    if (auto* error = std::get_if<loops::ErrorTriple>(&reply))
        co_return std::unexpected(client->failure_of(std::move(error->message), error->data));
    // The request is finished only after its rows have been read, so a reply that arrived but does
    // not read is counted as Malformed, not as succeeded.
    auto verdicts = server_verdicts(std::get<Json>(reply));
    if (!verdicts) {
        client->finish(id, loops::rpc::outcome_of(loops_wire::FailureClass::Malformed));
        co_return std::unexpected(loops::rpc::LoopsFailure{
            fmt::format("Studio's background process returned an invalid {} result: {}", kMethod, verdicts.error()),
            true, loops_wire::FailureClass::Malformed});
    }
    client->finish(id, loops::rpc::kSucceeded);
    // insert_or_assign is needed here: a plain insert would keep the server's verdict for a
    // subject both sides know. If the store yields nothing, the server's verdicts stand unchanged.
    for (auto& [subject, verdict] : recorded(ctx, project, key)) verdicts->insert_or_assign(subject, verdict);
    co_return std::move(*verdicts);
}

// Walks the document from "findingVerdicts" to the component key. With {"findingVerdicts":
// {"cache": {"bug-1": ...}}} and the key "cache", the result holds the one subject "bug-1". A
// caller cannot tell an unreadable store from a component without verdicts.
FindingVerdicts recorded(const Ctx& ctx, const std::filesystem::path& project, std::string_view key) {
    auto data_dir = ctx->host().app_data_dir();
    if (!data_dir) return {};
    auto store = store::layout(*data_dir, project);
    if (!store) return {};
    const Json document = store->load();
    if (!document.is_object()) return {};
    auto all = document.find("findingVerdicts");
    if (all == document.end() || !all->is_object()) return {};
    auto of_component = all->find(std::string(key));
    if (of_component == all->end()) return {};
    // The component's map is read in one piece: if this read fails, none of its verdicts are
    // returned.
    auto read = json::from_json<FindingVerdicts>(*of_component);
    if (!read) return {};
    return std::move(*read);
}

Status record(const Ctx& ctx, const std::filesystem::path& project, std::string_view key, std::string_view subject,
              const FindingDecision& decision) {
    if (subject.empty()) return fail(std::string(kNoSubjectKey));
    FindingVerdict verdict;
    verdict.subject = subject;
    verdict.decision = decision.decision;
    verdict.by = decision.by;
    // A missing via is stored as empty text, as are a missing reason and seed. A reason of white
    // space alone is trimmed to the same empty text.
    verdict.via = decision.via.value_or("");
    verdict.reason = decision.reason ? std::string(trim_white_space(*decision.reason)) : std::string();
    verdict.seed = decision.seed.value_or("");
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives a negative count, which the unsigned cast would turn into a
    // huge time: -1 second would become 18446744073709551615. Such a clock is recorded as 0.
    verdict.at =
        since_epoch.count() < 0
            ? 0
            : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());

    const auto data_dir = TAVIX_TRY(ctx->host().app_data_dir());
    const auto store = TAVIX_TRY(store::layout(data_dir, project));
    return store.update(key, subject, verdict);
}

void decide_cards(Json& component, const FindingVerdicts& verdicts) {
    if (!component.is_object()) return;
    auto suggestions = component.find("suggestions");
    if (suggestions == component.end() || !suggestions->is_array()) return;
    for (auto& card : *suggestions) {
        if (!card.is_object()) continue;
        auto subject = card.find("subjectKey");
        if (subject == card.end() || !subject->is_string()) continue;
        auto verdict = verdicts.find(subject->get<std::string>());
        // A verdict with an empty decision counts as undecided, so the card keeps whatever
        // "decision" it already has.
        if (verdict == verdicts.end() || verdict->second.decision.empty()) continue;
        card["decision"] = store::verdict_value(verdict->second);
    }
}

void decide_cards(ComponentBundle& bundle, const loop_runner::LoopsView& view, std::string_view key,
                  const FindingVerdicts& verdicts) {
    for (auto& card : bundle.suggestions) {
        auto verdict = verdicts.find(card.subject_key);
        if (verdict != verdicts.end() && !verdict->second.decision.empty()) card.decision = verdict->second;
    }
    // The count is made from the same map as the cards, so the two agree. dismissed goes over
    // every verdict in the map, including those on subjects that have no card in the bundle.
    bundle.unfixed_bugs = unfixed_bugs(view, key, dismissed(verdicts));
}

std::set<std::string, std::less<>> dismissed(const FindingVerdicts& verdicts) {
    std::set<std::string, std::less<>> out;
    for (const auto& [subject, verdict] : verdicts)
        if (verdict.decision == "rejected") out.insert(subject);
    return out;
}

} // namespace tavix::studio::loops_view
