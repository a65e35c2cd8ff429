/*
 * Keeps the permission questions that wait for an answer and carries each answer back over the
 * connection that asked. A question enters through `asked` and leaves when it is answered,
 * withdrawn or forgotten; each such change emits the whole list as it then stands. One mutex
 * guards the list, and the events go out while it is held, so they follow the order of the
 * changes. The calls to a connection in `answer` are made without the lock, with the entry taken
 * out of the list meanwhile.
 */
#include "studio/core/mcp/runs/agent_asking.hpp"

#include "common/check.hpp"
#include "common/json/codec.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/context/events.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/core/telemetry/ids.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace tavix::studio::mcp::runs {

// The caller must hold `mutex_`. The public readers take it and then come here, while the methods
// that change the list call this under the lock they already have.
std::vector<commands::catalog::AgentQuestion> AgentAsking::questions_locked() const {
    std::vector<commands::catalog::AgentQuestion> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_) out.push_back({e.request_id, e.repo_dir, e.question});
    return out;
}

json::Json AgentAsking::list_locked() const {
    auto written = json::to_json(questions_locked());
    // Texts and words only: nothing the writer refuses.
    TAVIX_CHECK(written.has_value());
    return std::move(*written);
}

std::vector<commands::catalog::AgentQuestion> AgentAsking::questions() const {
    std::lock_guard hold(mutex_);
    return questions_locked();
}

json::Json AgentAsking::list_of() const {
    std::lock_guard hold(mutex_);
    return list_locked();
}

std::string AgentAsking::asked(const Ctx& ctx, std::string server_request_id, const std::filesystem::path& project,
                               loops_wire::PermissionQuestion question, std::shared_ptr<AskingConnection> connection) {
    std::string id = telemetry::random_uuid();
    std::lock_guard hold(mutex_);
    // The entry keeps two ids: the server's, which the connection needs for the reply, and the new
    // one, which is returned and by which `answer` finds the question.
    entries_.push_back(
        {std::move(server_request_id), id, project.string(), std::move(question), std::move(connection)});
    ctx->emit(events::kAgentAsking, questions_locked());
    return id;
}

json::Json AgentAsking::of_project(const std::filesystem::path& project) const {
    json::Json out = json::Json::array();
    std::lock_guard hold(mutex_);
    for (const auto& e : entries_)
        if (e.repo_dir == project.string())
            out.push_back(json::Json{{"requestId", e.request_id}, {"question", json::to_json(e.question).value()}});
    return out;
}

// False means that no such question is waiting, an error that the answer is not on offer or did
// not get through, and true that the reply was written. An answer not on offer is refused before
// anything is removed, so the question stays and no event goes out.
std::expected<bool, std::string> AgentAsking::answer(const Ctx& ctx, std::string_view request_id,
                                                     std::string_view answer,
                                                     const std::optional<std::filesystem::path>& project) {
    AskingEntry taken;
    std::size_t position = 0;
    {
        std::lock_guard hold(mutex_);
        auto it = std::find_if(entries_.begin(), entries_.end(), [&](const AskingEntry& e) {
            return e.request_id == request_id && (!project || paths::same_path(e.repo_dir, *project));
        });
        if (it == entries_.end()) return false;
        const auto& choices = it->question.choices;
        const bool offered = std::any_of(choices.begin(), choices.end(),
                                         [&](loops_wire::PermissionAnswer c) { return json::word_of(c) == answer; });
        if (!offered) return std::unexpected(fmt::format("{} is not one of the answers this question offers", answer));
        position = static_cast<std::size_t>(it - entries_.begin());
        // Taking the entry out under the lock means a second answer to the same question finds
        // nothing and gets false, so two callers cannot both reply.
        taken = std::move(*it);
        entries_.erase(it);
        ctx->emit(events::kAgentAsking, questions_locked());
    }

    // Puts the question back in its place unless a reply was written, whatever ends this call
    // (a failed take or reply, or anything thrown on the way).
    struct PutBack {
        AgentAsking& list;
        const Ctx& ctx;
        AskingEntry& entry;
        std::size_t position;
        bool replied = false;
        ~PutBack() {
            if (replied) return;
            std::lock_guard hold(list.mutex_);
            // The list may have shrunk since the entry was taken, so the position is held to its
            // end: taken from 2 with one entry left, it goes back at 1.
            auto at = list.entries_.begin() + static_cast<std::ptrdiff_t>(std::min(position, list.entries_.size()));
            list.entries_.insert(at, std::move(entry));
            ctx->emit(events::kAgentAsking, list.questions_locked());
        }
    } guard{*this, ctx, taken, position};

    // Either early return runs the guard, which takes the mutex itself; that is why the block
    // above has released it by now.
    if (auto took = taken.connection->take(taken.server_request_id); !took) return std::unexpected(took.error());
    if (auto wrote = taken.connection->reply(taken.server_request_id, answer); !wrote)
        return std::unexpected(wrote.error());
    // Set after the reply has been written, as from here on the guard must not put the question
    // back.
    guard.replied = true;
    return true;
}

bool AgentAsking::waiting(const std::string& request_id) const {
    std::lock_guard hold(mutex_);
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const AskingEntry& e) { return e.request_id == request_id; });
}

// Both the connection and the server's id must match, so equal ids on two connections stay apart.
// The pointer is compared, not followed. The result is the list's own id for the dropped question,
// or nothing, with no event, when none matched.
std::optional<std::string> AgentAsking::withdrawn(const Ctx& ctx, const AskingConnection* connection,
                                                  const std::string& server_request_id) {
    std::lock_guard hold(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const AskingEntry& e) {
        return e.connection.get() == connection && e.server_request_id == server_request_id;
    });
    if (it == entries_.end()) return std::nullopt;
    std::string dropped = std::move(it->request_id);
    entries_.erase(it);
    ctx->emit(events::kAgentAsking, questions_locked());
    return dropped;
}

void AgentAsking::forget(const Ctx& ctx, const std::vector<std::string>& request_ids) {
    std::lock_guard hold(mutex_);
    const auto removed = std::erase_if(entries_, [&](const AskingEntry& e) {
        return std::find(request_ids.begin(), request_ids.end(), e.request_id) != request_ids.end();
    });
    // One event covers the whole batch, and ids that match nothing cause none.
    if (removed > 0) ctx->emit(events::kAgentAsking, questions_locked());
}

} // namespace tavix::studio::mcp::runs
