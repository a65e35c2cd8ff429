#include "studio/core/mcp/runs/agent_asking.hpp"

#include "common/crypto/crypto.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/paths/compare.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace tavix::studio::mcp::runs {

namespace {
std::string new_request_id() {
    auto hex = crypto::random_hex(16);
    if (!hex) return "question";
    const std::string& h = *hex;
    return fmt::format("{}-{}-{}-{}-{}", h.substr(0, 8), h.substr(8, 4), h.substr(12, 4), h.substr(16, 4),
                       h.substr(20, 12));
}
} // namespace

json::Json AgentAsking::list_locked() const {
    json::Json out = json::Json::array();
    for (const auto& e : entries_)
        out.push_back(json::Json{{"requestId", e.request_id}, {"repoDir", e.repo_dir}, {"question", e.question}});
    return out;
}

json::Json AgentAsking::list_of() const {
    std::lock_guard hold(mutex_);
    return list_locked();
}

std::string AgentAsking::asked(const Ctx& ctx, std::string server_request_id, const std::filesystem::path& project,
                               json::Json question, std::shared_ptr<AskingConnection> connection) {
    std::string id = new_request_id();
    json::Json list;
    {
        std::lock_guard hold(mutex_);
        entries_.push_back(
            {std::move(server_request_id), id, project.string(), std::move(question), std::move(connection)});
        list = list_locked();
    }
    ctx->emit("agent-asking", std::move(list));
    return id;
}

json::Json AgentAsking::of_project(const std::filesystem::path& project) const {
    json::Json out = json::Json::array();
    std::lock_guard hold(mutex_);
    for (const auto& e : entries_)
        if (e.repo_dir == project.string())
            out.push_back(json::Json{{"requestId", e.request_id}, {"question", e.question}});
    return out;
}

std::expected<bool, std::string> AgentAsking::answer(const Ctx& ctx, std::string_view request_id,
                                                     std::string_view answer,
                                                     const std::optional<std::filesystem::path>& project) {
    AskingEntry taken;
    std::size_t position = 0;
    json::Json list;
    {
        std::lock_guard hold(mutex_);
        auto it = std::find_if(entries_.begin(), entries_.end(), [&](const AskingEntry& e) {
            return e.request_id == request_id && (!project || paths::same_path(e.repo_dir, *project));
        });
        if (it == entries_.end()) return false;
        const json::Json& choices = it->question.is_object() && it->question.contains("choices")
                                        ? it->question["choices"]
                                        : json::Json::array();
        bool offered = false;
        for (const auto& c : choices)
            if (c.is_string() && c.get_ref<const std::string&>() == answer) offered = true;
        if (!offered) return std::unexpected(fmt::format("{} is not one of the answers this question offers", answer));
        position = static_cast<std::size_t>(it - entries_.begin());
        taken = std::move(*it);
        entries_.erase(it);
        list = list_locked();
    }
    ctx->emit("agent-asking", std::move(list));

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
            json::Json now;
            {
                std::lock_guard hold(list.mutex_);
                auto at = list.entries_.begin() + static_cast<std::ptrdiff_t>(std::min(position, list.entries_.size()));
                list.entries_.insert(at, std::move(entry));
                now = list.list_locked();
            }
            ctx->emit("agent-asking", std::move(now));
        }
    } guard{*this, ctx, taken, position};

    if (auto took = taken.connection->take(taken.server_request_id); !took) return std::unexpected(took.error());
    if (auto wrote = taken.connection->reply(taken.server_request_id, answer); !wrote)
        return std::unexpected(wrote.error());
    guard.replied = true;
    return true;
}

bool AgentAsking::waiting(const std::string& request_id) const {
    std::lock_guard hold(mutex_);
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const AskingEntry& e) { return e.request_id == request_id; });
}

std::optional<std::string> AgentAsking::withdrawn(const Ctx& ctx, const AskingConnection* connection,
                                                  const std::string& server_request_id) {
    std::optional<std::string> dropped;
    json::Json list;
    {
        std::lock_guard hold(mutex_);
        auto it = std::find_if(entries_.begin(), entries_.end(), [&](const AskingEntry& e) {
            return e.connection.get() == connection && e.server_request_id == server_request_id;
        });
        if (it == entries_.end()) return std::nullopt;
        dropped = it->request_id;
        entries_.erase(it);
        list = list_locked();
    }
    ctx->emit("agent-asking", std::move(list));
    return dropped;
}

void AgentAsking::forget(const Ctx& ctx, const std::vector<std::string>& request_ids) {
    json::Json list;
    {
        std::lock_guard hold(mutex_);
        std::erase_if(entries_, [&](const AskingEntry& e) {
            return std::find(request_ids.begin(), request_ids.end(), e.request_id) != request_ids.end();
        });
        list = list_locked();
    }
    ctx->emit("agent-asking", std::move(list));
}

} // namespace tavix::studio::mcp::runs
