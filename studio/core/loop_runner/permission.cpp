// The open permission questions of a run: kept on the live run and shown under "asking" in
// the task's result, withdrawn, dropped at the run's end, answered through the project's
// client; and the folder questions the run went on without, kept for a retry.
//
// Lock order: the controller's lock is taken inside the run lock when "asking" is merged;
// the controller never calls into the runner while holding its own lock.
#include "studio/core/context/ctx.hpp"
#include "studio/core/controller/controller.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/loops/client.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tavix::studio::loop_runner {

namespace fs = std::filesystem;
using json::Json;

inline constexpr std::string_view kNoConnectionText = "the run's connection to Studio's background process has closed";

// A run that is no longer live gets no entry under "asking", but the activity line is still added
// to its task.
void LoopRunner::asked(const Ctx& ctx, std::uint64_t task, std::string request_id, lw::PermissionQuestion question) {
    // Built first because the block below moves the question into the list, which would leave its
    // strings unusable here.
    const std::string line =
        fmt::format("Waiting for your answer: {} {} wants to reach {}", question.loop, question.scope, question.folder);
    {
        auto runs = runs_.lock();
        auto it = runs->find(task);
        if (it != runs->end()) {
            it->second.asking.push_back(Asking{std::move(request_id), std::move(question)});
            // Merged while the run lock is still held, so two threads changing the list cannot
            // publish their versions in the wrong order. The whole list is sent each time, not
            // just the change.
            ctx->pipeline_controller().merge_task_result(ctx, task, Json{{"asking", asking_json(it->second.asking)}});
        }
    }
    ctx->pipeline_controller().add_task_activity_from(ctx, task, line, controller::ActivityOrigin{});
}

void LoopRunner::withdrawn(const Ctx& ctx, std::uint64_t task, const std::string& request_id) {
    auto runs = runs_.lock();
    auto it = runs->find(task);
    if (it == runs->end()) return;
    auto& asking = it->second.asking;
    // Nothing erased means the question was already answered, withdrawn or never listed, so the
    // task's result is left as it is.
    if (std::erase_if(asking, [&](const Asking& a) { return a.request_id == request_id; }) == 0) return;
    ctx->pipeline_controller().merge_task_result(ctx, task, Json{{"asking", asking_json(asking)}});
}

void LoopRunner::clear_asking(const Ctx& ctx, std::uint64_t task) {
    auto runs = runs_.lock();
    auto it = runs->find(task);
    // The empty check saves a result update for a run that has nothing open.
    if (it == runs->end() || it->second.asking.empty()) return;
    it->second.asking.clear();
    ctx->pipeline_controller().merge_task_result(ctx, task, Json{{"asking", Json::array()}});
}

// Has three outcomes: an error when the question does not offer this answer, nullopt when the run
// or question is gone, and otherwise the project's folder, the question and its place in the list.
// The question leaves the list before anything is sent, so a second answer to the same request
// finds nothing to take.
std::expected<std::optional<std::tuple<fs::path, Asking, std::size_t>>, std::string>
LoopRunner::take_asking(const Ctx& ctx, std::uint64_t task, const std::string& request_id,
                        lw::PermissionAnswer answer) {
    auto runs = runs_.lock();
    auto it = runs->find(task);
    if (it == runs->end()) return std::nullopt;
    auto& asking = it->second.asking;
    for (std::size_t i = 0; i < asking.size(); ++i) {
        if (asking[i].request_id != request_id) continue;
        // The page may send any word; a run only takes the answers its question offers.
        const auto& choices = asking[i].question.choices;
        // Checked before the question is moved out, so a refused answer leaves it open and still
        // shown.
        if (std::find(choices.begin(), choices.end(), answer) == choices.end())
            return std::unexpected(
                fmt::format("{} is not one of the answers this question offers", json::word_of(answer)));
        Asking taken = std::move(asking[i]);
        asking.erase(asking.begin() + static_cast<std::ptrdiff_t>(i));
        ctx->pipeline_controller().merge_task_result(ctx, task, Json{{"asking", asking_json(asking)}});
        return std::tuple{it->second.dir, std::move(taken), i};
    }
    return std::nullopt;
}

// Undoes take_asking when the answer could not be delivered. If the run has ended meanwhile, the
// question is dropped.
void LoopRunner::put_back_asking(const Ctx& ctx, std::uint64_t task, Asking asking, std::size_t index) {
    auto runs = runs_.lock();
    auto it = runs->find(task);
    if (it == runs->end()) return;
    auto& list = it->second.asking;
    // The list may have shrunk while the answer was being sent. A question taken from index 2 of
    // three goes back to index 2 if the others remain, but to index 0 if both were withdrawn;
    // without the clamp the iterator would point past the end.
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(std::min(index, list.size())), std::move(asking));
    ctx->pipeline_controller().merge_task_result(ctx, task, Json{{"asking", asking_json(list)}});
}

rt::Task<Status> LoopRunner::answer_permission(Ctx ctx, std::uint64_t task, std::string request_id,
                                               lw::PermissionAnswer answer) {
    // take_asking releases the run lock when it returns, so the lock is not held while this
    // coroutine waits for the client.
    auto taken = take_asking(ctx, task, request_id, answer);
    if (!taken) co_return fail(std::move(taken.error()));
    // An answer to a question that is no longer open counts as success, so a repeated click shows
    // no error.
    if (!*taken) co_return Status{};
    auto [dir, asking, index] = std::move(**taken);
    ClientPtr client = stored_client(dir);
    if (!client) {
        put_back_asking(ctx, task, std::move(asking), index);
        co_return fail(std::string(kNoConnectionText));
    }
    auto sent = co_await client->answer_permission(request_id, answer);
    if (!sent) {
        put_back_asking(ctx, task, std::move(asking), index);
        co_return std::unexpected(std::move(sent.error()));
    }
    // Reached only once the client has accepted the answer. The question was not moved on this
    // path, so its folder can still be read.
    settled_unanswered(task, asking.question.folder, answer);
    co_return Status{};
}

void LoopRunner::note_unanswered(std::uint64_t task, std::vector<lw::Unanswered> list) {
    if (list.empty()) return;
    auto runs = runs_.lock();
    auto it = runs->find(task);
    if (it == runs->end()) return;
    lw::merge_unanswered(it->second.unanswered, std::move(list));
}

void LoopRunner::settled_unanswered(std::uint64_t task, const std::string& folder, lw::PermissionAnswer answer) {
    auto runs = runs_.lock();
    auto it = runs->find(task);
    if (it == runs->end()) return;
    auto& list = it->second.unanswered;
    // Run settles every folder the run went on without. Another answer removes only the entries
    // that paths::starts_with matches to the answered folder, and keeps the rest for a retry.
    if (answer == lw::PermissionAnswer::Run) {
        list.clear();
        return;
    }
    std::erase_if(list, [&](const lw::Unanswered& u) { return paths::starts_with(u.folder, folder); });
}

} // namespace tavix::studio::loop_runner
