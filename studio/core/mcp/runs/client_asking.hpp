#pragma once
// A loops client as the connection an agent question is answered on.
#include "studio/core/mcp/runs/agent_asking.hpp"

#include <memory>

namespace tavix::studio::loops {
class LoopsClient;
}

namespace tavix::studio::mcp::runs {

class ClientAsking final : public AskingConnection {
public:
    explicit ClientAsking(std::shared_ptr<loops::LoopsClient> client) : client_(std::move(client)) {}
    [[nodiscard]] std::expected<void, std::string> take(const std::string& server_request_id) override;
    // Waits for the write, except on one of the runtime's own threads, where it is only queued.
    [[nodiscard]] std::expected<void, std::string> reply(const std::string& server_request_id,
                                                         std::string_view answer) override;

private:
    std::shared_ptr<loops::LoopsClient> client_;
};

} // namespace tavix::studio::mcp::runs
