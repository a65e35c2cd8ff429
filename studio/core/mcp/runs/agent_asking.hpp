#pragma once
// The questions that runs started by outside agents wait on: the process's one list (held by
// the context), its lock and its "agent-asking" event, and the answering of one question. A
// run's driver records each folder question here and drops it when the model server withdraws
// it or the run ends; the person answers through the desktop or an agent pane. The connection
// that asked is reached through `AskingConnection` (ClientAsking over a loops client).
#include "common/json/json.hpp"
#include "studio/core/commands/catalog/task_answers.hpp"
#include "studio/wire/loops_wire/permission.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::mcp::runs {

class AskingConnection {
public:
    virtual ~AskingConnection() = default;
    // Takes the request out of the connection's table of questions it asked. Error: the
    // text of the connection's end when it has closed.
    [[nodiscard]] virtual std::expected<void, std::string> take(const std::string& server_request_id) = 0;
    // Writes {"jsonrpc":"2.0","id":...,"result": answer}. Error: the write failure.
    [[nodiscard]] virtual std::expected<void, std::string> reply(const std::string& server_request_id,
                                                                 std::string_view answer) = 0;
};

struct AskingEntry {
    std::string server_request_id;
    std::string request_id; // shown to agents and the interface
    std::string repo_dir;
    loops_wire::PermissionQuestion question;
    std::shared_ptr<AskingConnection> connection;
};

class AgentAsking {
public:
    // Appends a question and emits "agent-asking"; the new question's requestId.
    std::string asked(const Ctx& ctx, std::string server_request_id, const std::filesystem::path& project,
                      loops_wire::PermissionQuestion question, std::shared_ptr<AskingConnection> connection);
    // [{"requestId", "question"}] of the project's open questions, oldest first.
    json::Json of_project(const std::filesystem::path& project) const;
    // The open questions, oldest first (the answer of agent_asking).
    std::vector<commands::catalog::AgentQuestion> questions() const;
    // The "agent-asking" payload: the questions as written.
    json::Json list_of() const;

    // True when answered, false when no such open question of the project. Error: the answer
    // is not offered, or the reply could not be written (the question is then back in its
    // place).
    [[nodiscard]] std::expected<bool, std::string> answer(const Ctx& ctx, std::string_view request_id,
                                                          std::string_view answer,
                                                          const std::optional<std::filesystem::path>& project);

    // While the question is still open.
    bool waiting(const std::string& request_id) const;
    // Drops the question that `connection` raised as `server_request_id` (the model server took
    // it back) and emits "agent-asking"; its requestId, or none when there was none.
    std::optional<std::string> withdrawn(const Ctx& ctx, const AskingConnection* connection,
                                         const std::string& server_request_id);
    // Drops these questions (their run ended) and emits "agent-asking" when any was listed.
    void forget(const Ctx& ctx, const std::vector<std::string>& request_ids);

private:
    std::vector<commands::catalog::AgentQuestion> questions_locked() const;
    json::Json list_locked() const;
    // Never held across a write to the model server. Each change emits "agent-asking" while
    // holding it, so the events leave in the order of the changes.
    mutable std::mutex mutex_;
    std::vector<AskingEntry> entries_;
};

} // namespace tavix::studio::mcp::runs
