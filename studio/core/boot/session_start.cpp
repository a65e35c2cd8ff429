/*
 * Turns the state of the open project into one "session_started" event. The emitter checks consent
 * first and then sends one of three forms: the bare flag without a project, the flag and the
 * project's hash when the view cannot be refreshed, or these with the full counts. The counts come
 * from the component list and map as loose JSON, where a wrong shape counts as nothing. The
 * misbehaviour count also needs the verdicts on findings, so it is a coroutine that the emitter
 * blocks on.
 */
#include "studio/core/boot/session_start.hpp"
#include "studio/core/rt/rt.hpp"

#include "studio/core/context/ctx.hpp"
#include "studio/core/loop_runner/view.hpp"
#include "studio/core/loops_view/component.hpp"
#include "studio/core/loops_view/findings.hpp"
#include "studio/core/loops_view/verdicts.hpp"
#include "studio/core/telemetry/ids.hpp"
#include "studio/core/telemetry/queue.hpp"

namespace tavix::studio::boot {
using json::Json;

namespace {
std::uint64_t list_length(const Json& object) {
    if (!object.is_object()) return 0;
    auto it = object.find("components");
    return it != object.end() && it->is_array() ? it->size() : 0;
}
} // namespace

Json component_entries(const Json& component_list) {
    if (component_list.is_object()) {
        auto it = component_list.find("components");
        // Gives a copy, and below an empty array for every other shape, so callers can loop over
        // the result and take its size without a check.
        if (it != component_list.end() && it->is_array()) return *it;
    }
    return Json::array();
}

ViewFacts view_facts(const Json& component_list, const Json& component_map) {
    ViewFacts facts;
    const Json entries = component_entries(component_list);
    facts.total = entries.size();
    for (const auto& c : entries) {
        if (!c.is_object()) continue;
        auto stage = c.find("stage");
        // The match is exact, so "Ready" does not count. The total was taken from the whole array,
        // so an entry that is no object still counts there.
        if (stage != c.end() && stage->is_string() && stage->get<std::string>() == "ready") ++facts.ready;
    }
    if (component_map.is_object()) {
        auto exists = component_map.find("exists");
        facts.survey_done = exists != component_map.end() && exists->is_boolean() && exists->get<bool>();
    }
    const std::uint64_t in_map = list_length(component_map);
    // The numbers are unsigned, so the comparison must come first: 5 in the map and 3 in the list
    // give 2, while 1 and 3 give 0 and not a huge wrapped number.
    facts.candidates = in_map > facts.total ? in_map - facts.total : 0;
    return facts;
}

// The parameters are taken by value so that the coroutine owns them across its suspensions, even
// when the caller passes a temporary.
rt::Task<Result<std::uint64_t>> components_with_misbehavior(Ctx ctx, std::filesystem::path project, Json components,
                                                            loop_runner::LoopsView view) {
    // Asked for before the loop, so a missing client is an error even when there are no
    // components.
    auto client = co_await ctx->loop_runner().client(ctx, project);
    if (!client) co_return std::unexpected(client.error());
    std::uint64_t count = 0;
    for (const auto& component : components) {
        if (!component.is_object()) continue;
        auto key = component.find("key");
        if (key == component.end() || !key->is_string()) continue;
        auto verdicts = co_await loops_view::given(ctx, project, *client, key->get<std::string>());
        if (!verdicts) co_return std::unexpected(std::move(verdicts.error().message));
        auto not_rejected = [&](const records::IssueRow& issue) {
            auto verdict = verdicts->find(issue.id);
            // A finding without a verdict passes; only the decision "rejected" takes it out.
            return verdict == verdicts->end() || verdict->second.decision != "rejected";
        };
        if (loops_view::misbehaves(view, key->get<std::string>(), not_rejected)) ++count;
    }
    co_return count;
}

void emit_session_started(const Ctx& ctx) {
    // Comes before any read, so with analytics off the project's view is not even refreshed.
    if (!telemetry::ARMED.load() || telemetry::consent::consent() == telemetry::ConsentState::Off) return;
    auto project = ctx->active_project();
    if (!project) {
        telemetry::capture("session_started", Json{{"has_open_project", false}});
        return;
    }
    const std::string salt = telemetry::salt();
    const std::string key = telemetry::project_key_for(*project);
    Json properties{{"has_open_project", true}, {"project_id", telemetry::short_hash({salt, key})}};

    auto view = rt::block_on(ctx->loop_runner().refreshed_view(ctx, *project));
    if (!view) {
        telemetry::capture("session_started", std::move(properties));
        return;
    }
    const Json list = loops_view::components_list(*view, ctx, *project);
    const Json map = loops_view::component_map(*view, ctx, *project);
    const ViewFacts facts = view_facts(list, map);
    auto misbehaving = rt::block_on(components_with_misbehavior(ctx, *project, component_entries(list), *view));

    properties["survey_done"] = facts.survey_done;
    properties["components_total"] = facts.total;
    properties["components_ready"] = facts.ready;
    properties["components_candidates"] = facts.candidates;
    // A failed count is sent as 0, so the full event keeps the same properties and the other
    // counts still go out.
    properties["components_with_misbehavior"] = misbehaving ? *misbehaving : 0;
    telemetry::capture("session_started", std::move(properties));
}

} // namespace tavix::studio::boot
